// The plug-in loaded by reader-host, as the reader would load it: exit status,
// debug lines, sanitizer silence and the journal read with python3's json.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ReaderHostRun.h"

namespace {
// What a host run returns to the tests: the exit code, or -1 if the process did not end, its
// stderr text, and the path of the journal, not its content. RunHost fills it for good and bad
// scripts alike; CheckCleanRun passes the path on to ReadJournal, while the failure tests look at
// the exit code and stderr.
struct HostRun {
    int exitCode;
    QString err;
    QString journal;
};

HostRun RunHost(const QString& script, const QStringList& extra = {}, bool xvfb = false,
                const QString& plugin = KV_PLUGIN_PATH) {
    // Gives each call in this process its own directory, /road1, /road2 and so on, so the many
    // short runs of the failure test keep their scripts and journals apart.
    static int counter = 0;
    const QString dir = QDir::tempPath() + QString("/road%1").arg(++counter);
    QDir().mkpath(dir);
    QFile s(dir + "/script.txt");
    EXPECT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(script.toUtf8());
    s.close();
    const QString journal = dir + "/journal.jsonl";
    QStringList args = {"--plugin",  plugin,  "--script",  s.fileName(),
                        "--journal", journal, "--timeout", ReaderHostRun::scriptLimitArg()};
    args += extra;
    QProcess p;
    // Relative paths used by the host resolve inside the run's own directory.
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (xvfb) {
        env.insert("QT_QPA_PLATFORM", "xcb");
        // No OpenGL: the GL driver it would load leaks at exit under LeakSanitizer.
        env.insert("QT_XCB_GL_INTEGRATION", "none");
        p.setProcessEnvironment(env);
        p.start(
            "xvfb-run",
            QStringList{"-a", "-s", "-screen 0 1024x768x24 -nolisten tcp", KV_READER_HOST} + args);
    } else {
        p.setProcessEnvironment(env);
        p.start(KV_READER_HOST, args);
    }
    QString why;
    const bool ended = ReaderHostRun::waitForEnd(p, &why);
    EXPECT_TRUE(ended) << why.toStdString();
    return {ended ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError()), journal};
}

// Condenses the journal with python's parser, which is independent of Qt. A line that is not valid
// JSON raises an exception there, so the exit code check below doubles as a format check. The
// script prints a single object: all function names in order, plus the argument lists of the
// KZHFTRegister and handshake.names calls.
QJsonObject ReadJournal(const QString& path) {
    QProcess p;
    p.start(KV_PYTHON3,
            {"-c",
             "import json,sys\n"
             "calls = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]\n"
             "print(json.dumps({'fns': [c['fn'] for c in calls],"
             " 'register': [c['args'] for c in calls if c['fn'] == 'KZHFTRegister'],"
             " 'names': [c['args'] for c in calls if c['fn'] == 'handshake.names']}))\n",
             path});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The name doc.pdf is a placeholder that the tests replace with a full path. Besides the leading
// comment there are 13 steps, the number CheckCleanRun expects in the journal; adding or removing
// a step means changing that count too.
const char kScript[] =
    "# a run through the host's own places\n"
    "expect-call KZHFTRegister\n"
    "open doc.pdf\n"
    "modify doc.pdf \"%PDF-1.4 changed\"\n"
    "save doc.pdf\n"
    "update\n"
    "save-as-dialog\n"
    "wait-dialog HostSaveAsDialog\n"
    "click CancelButton\n"
    "preferences\n"
    "wait-dialog QDialog\n"
    "click OkButton\n"
    "close doc.pdf\n"
    "quit\n";

// Holds for runs of kScript only: the saved text, the journal order and the step count below all
// follow from that script.
void CheckCleanRun(const HostRun& run, const QString& docDir) {
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("Tarnwick Plugin PIInit CurrentTime: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("Tarnwick Plugin PIInit true, pluginInitTime: "));
    const QStringList problems = ReaderHostRun::problems(run.err);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString() << "\n"
                                    << run.err.toStdString();
    QFile doc(docDir + "/doc.pdf");
    ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
    // WriteDocument left "%PDF-1.4 first" in the file, so this text shows that the modify and save
    // steps reached the disk.
    EXPECT_EQ(doc.readAll(), QByteArray("%PDF-1.4 changed"));

    const QJsonObject j = ReadJournal(run.journal);
    QStringList fns;
    for (const QJsonValue& v : j["fns"].toArray())
        fns << v.toString();
    // The expected order of the plug-in's life, from load to unload. These names must appear in
    // this sequence, but other entries, such as the step records, may stand between them.
    const QStringList order = {"PIMain",
                               "PISetupSDK",
                               "setup.getCoreHFTMgr",
                               "setup.registerHandshake",
                               "setup.setFlags",
                               "PIHandshake",
                               "handshake.names",
                               "handshake.PIExportHFTs",
                               "handshake.PIImportReplaceAndRegister",
                               "handshake.PIInit",
                               "handshake.PIUnload",
                               "PIExportHFTs",
                               "KZHFTNew",
                               "KZHFTRegister",
                               "PIImportReplaceAndRegister",
                               "PIInit",
                               "save-as dialog",
                               "preference dialog",
                               "PIUnload"};
    // Starting at -1 makes the first search begin at index 0.
    int at = -1;
    for (const QString& fn : order) {
        // Searches after the previous hit. With PIMain, step, PISetupSDK in the journal, PIMain is
        // found at 0, the next search starts at 1 and finds PISetupSDK at 2. Whole entries are
        // compared, so handshake.PIInit does not count as PIInit.
        const int next = fns.indexOf(fn, at + 1);
        EXPECT_GT(next, at) << fn.toStdString() << " out of order in "
                            << fns.join(' ').toStdString();
        // After a miss this is -1 again, so the next name is searched from the front; the first
        // failure reported is the one to look at.
        at = next;
    }
    EXPECT_EQ(fns.last(), "PIUnload");
    EXPECT_FALSE(fns.contains("fault"));
    // One entry for each step of kScript, the comment line not counted.
    EXPECT_EQ(fns.count("step"), 13);
    // Fatal, as the next line takes the first element; it also requires that the table was
    // registered exactly once.
    ASSERT_EQ(j["register"].toArray().size(), 1);
    // Each element of "register" is the argument list of one call, so at(1) and at(2) are the
    // second and third arguments of that single call.
    const QJsonArray reg = j["register"].toArray().at(0).toArray();
    EXPECT_EQ(reg.at(1).toString(), "SharePoint Extension HFT");
    EXPECT_EQ(reg.at(2).toInt(), 1);
    EXPECT_EQ(j["names"].toArray().at(0).toArray(),
              QJsonArray({"KavriInnerPluginTarnwick", "Tarnwick"}));
}

// Puts a fresh doc.pdf in a directory named after the test and returns that directory. WriteOnly
// truncates, so the changed text of an earlier run is gone before the next one starts. The QFile
// destructor flushes and closes the file on return, before the host opens it.
QString WriteDocument(const char* name) {
    const QString dir = QDir::tempPath() + "/" + name;
    QDir().mkpath(dir);
    QFile doc(dir + "/doc.pdf");
    doc.open(QIODevice::WriteOnly);
    doc.write("%PDF-1.4 first");
    return dir;
}

TEST(RoadReaderHost, OffscreenRunIsCleanAndJournaled) {
    const QString docs = WriteDocument("offscreen");
    // Replaces each mention in open, modify, save and close. Inserted text is not scanned again,
    // so the doc.pdf at the end of the new path does no harm.
    const HostRun run = RunHost(QString(kScript).replace("doc.pdf", docs + "/doc.pdf"));
    CheckCleanRun(run, docs);
}

TEST(RoadReaderHost, UnderXvfb) {
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty())
        GTEST_SKIP() << "xvfb-run is missing (scripts/deps installs it)";
    const QString docs = WriteDocument("xvfb");
    const HostRun run = RunHost(QString(kScript).replace("doc.pdf", docs + "/doc.pdf"), {}, true);
    CheckCleanRun(run, docs);
}

TEST(RoadReaderHost, AnUnmetStepOrAFaultFailsTheRun) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"frobnicate\n", "line 1: unknown step frobnicate"},
        {"fill \"unclosed\n", "unclosed quote"},
        {"update\nwait-dialog NoSuchDialog 100\nquit\n", "line 2: no dialog NoSuchDialog"},
        {"answer \"never shown\" ok\nquit\n", "an expected message box never came"},
        {"open /nonexistent/x.pdf\n", "cannot open /nonexistent/x.pdf"},
        {"click NoSuchButton\n", "nothing to click: NoSuchButton"},
        {"expect-call KRDocSave\n", "no call of KRDocSave"},
    };
    for (const Case& c : cases) {
        const HostRun run = RunHost(c.script);
        // Exactly 1 is required, which tells an orderly failure from the -1 that RunHost returns
        // for a host that did not end.
        EXPECT_EQ(run.exitCode, 1) << c.script;
        EXPECT_TRUE(run.err.contains(c.message)) << c.script << "\n" << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("AddressSanitizer")) << run.err.toStdString();
        // PIUnload runs whatever the script did.
        EXPECT_TRUE(QFile(run.journal).open(QIODevice::ReadOnly));
    }
}

TEST(RoadReaderHost, ALibraryThatIsNoReaderPlugInIsRefused) {
    // A shared library without the plug-in's entry points, at the place Debian-like x86_64 systems
    // keep it. The script is just quit, so no step can be the reason for the failure, and the
    // message check tells a refusal from other errors that end in 1.
    const HostRun run = RunHost("quit\n", {}, false, "/usr/lib/x86_64-linux-gnu/libz.so.1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("is not a reader plug-in")) << run.err.toStdString();
}
}  // namespace
