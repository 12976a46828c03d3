// Two sessions of one user run the updater at once: the same home and settings,
// a runtime folder each (so both pass the single-instance check), one add-on
// stand-in. Each session is a process of its own (session_child: the program's
// own start, every dialog answered with yes).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <memory>

#include "AddonServer.h"
#include "CReaderModuleManager.h"
#include "TestCA.h"
#include "test_startup_support.h"

using namespace startup_test;

namespace {

// Writes a package with make_kzip.py: Setup.xml naming one installer, and it.
bool makePackage(const QString& out, const QString& installer, const QByteArray& body) {
    const QString layout = out + QStringLiteral(".json");
    QFile f(layout);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QStringLiteral(
                R"({"entries": [{"name": "Setup.xml", "text": "<setup><file name=\"%1\"/></setup>"},
                                           {"name": "%1", "hex": "%2"}]})")
                .arg(installer, QString::fromLatin1(body.toHex()))
                .toUtf8());
    f.close();
    QProcess make;
    make.start(QStringLiteral(KV_PYTHON3),
               {QStringLiteral(KV_SOURCE_DIR) + QStringLiteral("/tests/fixtures/make_kzip.py"),
                layout, out});
    return make.waitForFinished(60000) && make.exitCode() == 0;
}

const char kWriteReply[] = R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.Element("addons")
ET.SubElement(root, "module", {"name": "Pack", "version": "2.0.0.0", "result": "true",
                               "url": sys.argv[2], "size": sys.argv[3] + "B",
                               "description": "the pack"})
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
)PY";

// One session's process and everything it has written so far.
struct Session {
    QProcess process;
    QString out;

    void start(const QProcessEnvironment& env) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(KV_SESSION_CHILD), QStringList());
        process.waitForStarted(30000);
    }
    // Until one of the lines has been written or the process ended; bounded.
    bool waitForAny(const QStringList& texts) {
        QElapsedTimer t;
        t.start();
        const auto seen = [&] {
            for (const QString& text : texts)
                if (out.contains(text))
                    return true;
            return false;
        };
        while (!seen() && t.elapsed() < TestWait::kOuterLimitMs &&
               process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(1000);
            out += QString::fromUtf8(process.readAll());
        }
        out += QString::fromUtf8(process.readAll());
        return seen();
    }
    // What it has written so far, for a failure's message.
    std::string log() {
        while (process.waitForReadyRead(2000))
            out += QString::fromUtf8(process.readAll());
        out += QString::fromUtf8(process.readAll());
        return out.toStdString();
    }
    RunResult end() {
        RunResult r = runToEnd(process);
        out += r.out;
        r.out = out;
        return r;
    }
    ~Session() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

// Two sessions download the same package at once, each past the other's start
// of it: the first finishes while the second's download is only half there, and
// unpacks and offers its own. While the first waits at its "Install" prompt, a
// third session installs another package: the first session's unpacked files
// stay, and it opens them whole. Every session ends with its folder removed;
// one whole package is kept for later runs, and no temporary file remains, not
// even those of a run killed before.
TEST(Sessions, OverlappingRunsKeepTheirOwnPackagesAndUnpackedFiles) {
    TestCA ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    QByteArray body;
    for (int i = 0; i < 400; ++i)
        body += "echo pack line " + QByteArray::number(i) + "\n";
    const QString package = files.filePath(QStringLiteral("pack.kzip"));
    ASSERT_TRUE(makePackage(package, QStringLiteral("pack.sh"), body));
    const QByteArray soloBody = "echo solo\n";
    const QString solo = files.filePath(QStringLiteral("solo.kzip"));
    ASSERT_TRUE(makePackage(solo, QStringLiteral("solo.sh"), soloBody));

    AddonServer server(AddonServer::Options{ca.host().cert, ca.host().key, files.path()});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString reply = files.filePath(QStringLiteral("reply.xml"));
    const RunResult written =
        runPython(QString::fromUtf8(kWriteReply),
                  {reply, server.url(QStringLiteral("/files/pack.kzip")).toString(),
                   QString::number(QFileInfo(package).size())});
    ASSERT_EQ(written.exitCode, 0) << written.out.toStdString();
    ASSERT_TRUE(server.setFixture(reply));

    ChildHome home;
    ASSERT_TRUE(home.valid());
    home.setSetting(CReaderModuleManager::serviceHostKey(), server.hostPort());
    home.setSetting(QStringLiteral("UpdateParam"), QStringLiteral("type:\"Pack\""));
    home.env.insert(QStringLiteral("SSL_CERT_FILE"), ca.caFile());
    const auto session = [&](const QString& runtime) {
        QProcessEnvironment env = home.env;
        const QString dir = home.dir.filePath(runtime);
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        return env;
    };
    const QString go = home.dir.filePath(QStringLiteral("go"));
    QProcessEnvironment firstEnv = session(QStringLiteral("runtime1"));
    firstEnv.insert(QStringLiteral("KV_SESSION_GO"), go);

    // What a run killed earlier left: its folder (no process has its pid) and an
    // unpacking's temporary files.
    const QString killed = home.workDir() + QStringLiteral("/run-2147483646-1f");
    ASSERT_TRUE(QDir().mkpath(killed));
    QFile(killed + QStringLiteral("/pack.kzip")).open(QIODevice::WriteOnly);
    const QString oldTemp = home.workDir() + QStringLiteral("/uncompress/kzip-Ab12Cd");
    ASSERT_TRUE(QDir().mkpath(oldTemp));
    QFile(oldTemp + QStringLiteral("/infile_tmp")).open(QIODevice::WriteOnly);

    ASSERT_TRUE(server.holdFiles(2));
    Session first, second;
    first.start(firstEnv);
    ASSERT_TRUE(server.waitForHeldFiles(1)) << first.log();
    second.start(session(QStringLiteral("runtime2")));
    ASSERT_TRUE(server.waitForHeldFiles(2)) << second.log();

    // The first download ends while the second is half there.
    ASSERT_TRUE(server.releaseFile());
    ASSERT_TRUE(first.waitForAny({QStringLiteral("PROMPT"), QStringLiteral("END")})) << first.log();
    ASSERT_TRUE(first.out.contains(QStringLiteral("PROMPT"))) << first.out.toStdString();
    EXPECT_FALSE(first.out.contains(QStringLiteral("Uncompress Failed")))
        << first.out.toStdString();

    // A third session installs a package of its own meanwhile.
    home.setSetting(QStringLiteral("UpdateParam"), QStringLiteral("install:\"%1\"").arg(solo));
    Session third;
    third.start(session(QStringLiteral("runtime3")));
    const RunResult t = third.end();
    ASSERT_TRUE(t.finished) << t.out.toStdString();
    EXPECT_EQ(t.exitCode, 0) << t.out.toStdString();
    EXPECT_TRUE(t.out.contains(QStringLiteral("OPENED ")) &&
                t.out.contains(QString::fromLatin1(soloBody.toHex())))
        << t.out.toStdString();

    // The first session's files are there, whole, when it installs.
    QFile(go).open(QIODevice::WriteOnly);
    const RunResult a = first.end();
    ASSERT_TRUE(a.finished) << a.out.toStdString();
    EXPECT_EQ(a.exitCode, 0) << a.out.toStdString();
    const QString u = home.workDir() + QStringLiteral("/uncompress/");
    const int at = a.out.indexOf(QStringLiteral("OPENED ") + u);
    ASSERT_GE(at, 0) << a.out.toStdString();
    const QString line = a.out.mid(at).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(line.endsWith(QStringLiteral("/pack.sh ") + QString::fromLatin1(body.toHex())))
        << line.toStdString();

    ASSERT_TRUE(server.releaseFile());
    const RunResult b = second.end();
    ASSERT_TRUE(b.finished) << b.out.toStdString();
    EXPECT_EQ(b.exitCode, 0) << b.out.toStdString();
    EXPECT_FALSE(b.out.contains(QStringLiteral("Uncompress Failed"))) << b.out.toStdString();
    EXPECT_TRUE(b.out.contains(QStringLiteral("/pack.sh ") + QString::fromLatin1(body.toHex())))
        << b.out.toStdString();

    // Nothing of the runs remains but the kept package and the unpacked files.
    const QStringList runs =
        QDir(home.workDir()).entryList({QStringLiteral("run-*")}, QDir::AllEntries | QDir::Hidden);
    EXPECT_TRUE(runs.isEmpty()) << runs.join(QLatin1Char(' ')).toStdString();
    const QStringList temps =
        QDir(u).entryList({QStringLiteral("kzip-*")}, QDir::AllEntries | QDir::Hidden);
    EXPECT_TRUE(temps.isEmpty()) << temps.join(QLatin1Char(' ')).toStdString();
    QFile kept(home.workDir() + QStringLiteral("/pack.kzip"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    QFile served(package);
    ASSERT_TRUE(served.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), served.readAll());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
