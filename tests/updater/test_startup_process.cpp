// The real updater program, run out of process in homes of its own: single
// instance over the per-user local socket, the stale-name case, the start of the
// run; and the local-host listener answered to a python3 client.
#include <gtest/gtest.h>

#include <QLocalServer>
#include <QTest>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "MyApplication.h"
#include "CSetup_CommandLine.h"
#include "UpdateListener.h"
#include "UpdaterApp.h"
#include "UpdaterWorkDir.h"
#include "test_startup_support.h"

using namespace startup_test;

namespace {

MyApplication* g_app = nullptr;
bool g_staleBefore = false;
QStringList g_log;

void captureMessages(QtMsgType, const QMessageLogContext&, const QString& msg) {
    g_log.append(msg);
    fprintf(stderr, "%s\n", qPrintable(msg));
}

bool logHas(const QString& line) {
    return g_log.contains(line);
}

// Leaves a socket file with nobody listening on it, as a crashed updater does.
const char kMakeStale[] =
    "import socket,sys\n"
    "s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.close()\n";

// A first instance of our own: listens on the name and prints what it receives.
const char kFirstInstance[] = R"PY(
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1]); s.listen(1); s.settimeout(60)
print("READY", flush=True)
c, _ = s.accept(); c.settimeout(60)
data = b""
while True:
    b = c.recv(4096)
    if not b: break
    data += b
print("GOT", repr(data), flush=True)
)PY";

// Connects to the listener three times, the second time sending first; prints
// what came back and how each connection ended. It says when it is connected,
// so that the test lets the listener accept only then: a connection answered
// and reset before connect() returns would fail inside connect().
const char kProbe[] = R"PY(
import socket
for i in range(3):
    s = socket.socket()
    s.settimeout(60)
    s.connect(("127.0.0.1", 8999))
    print("CONNECTED", i, flush=True)
    if i == 1:
        s.sendall(b"hello updater\n")
    data, end = b"", "EOF"
    try:
        while True:
            b = s.recv(4096)
            if not b: break
            data += b
    except ConnectionResetError:
        end = "RESET"
    except socket.timeout:
        end = "TIMEOUT"
    print(repr(data), end, flush=True)
    s.close()
)PY";

mode_t fileMode(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

TEST(SingleInstance, FirstInstanceTakesOverAStaleName) {
    ASSERT_NE(g_app, nullptr);
    EXPECT_TRUE(g_staleBefore);
    EXPECT_FALSE(g_app->isRunning());
    ASSERT_NE(g_app->localServer(), nullptr);
    EXPECT_TRUE(g_app->localServer()->isListening());
    const QString path =
        qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Kavri Reader Update");
    EXPECT_EQ(MyApplication::serverName(), QStringLiteral("Kavri Reader Update"));
    EXPECT_EQ(g_app->localServer()->fullServerName(), path);
    const mode_t mode = fileMode(path);
    EXPECT_TRUE(S_ISSOCK(mode));
    EXPECT_EQ(mode & 077, 0u) << std::oct << mode;
    EXPECT_TRUE(logHas(QStringLiteral("Kavri Reader Updater is not running ,start One!")));
}

TEST(SingleInstance, SecondUpdaterHandsItsLastArgumentToTheFirst) {
    struct Case {
        QStringList args;
        QString logged;
    };
    const Case cases[] = {
        {{QStringLiteral("-x"), QStringLiteral("hello")}, QStringLiteral("The value is: hello")},
        {{QStringLiteral("first"), QStringLiteral("two words")},
         QStringLiteral("The value is: two")},
        {{}, QStringLiteral("The value is: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char('|')).toStdString());
        // Its own home, but the runtime directory of this process, where our
        // application holds the name.
        ChildHome child;
        ASSERT_TRUE(child.valid());
        child.env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                         qEnvironmentVariable("XDG_RUNTIME_DIR"));
        g_log.clear();
        const RunResult r = runUpdater(child.env, c.args);
        ASSERT_TRUE(r.finished) << r.out.toStdString();
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        EXPECT_TRUE(
            r.out.contains(QStringLiteral("Kavri Reader Updater is already running ,quit!")))
            << r.out.toStdString();
        // Nothing else happens in a second instance.
        EXPECT_FALSE(r.out.contains(QStringLiteral("Updater Param:"))) << r.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(child.workDir()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return logHas(c.logged); }, 30000))
            << g_log.join(QLatin1Char('\n')).toStdString();
        // The first instance carries on.
        EXPECT_TRUE(g_app->localServer()->isListening());
    }
}

TEST(SingleInstance, SecondUpdaterWritesToAnIndependentFirstInstance) {
    struct Case {
        QStringList args;
        QString received;
    };
    const Case cases[] = {
        {{QStringLiteral("a"), QStringLiteral("WORD")}, QStringLiteral("GOT b'WORD'")},
        {{QStringLiteral("--name"), QStringLiteral("two words")},
         QStringLiteral("GOT b'two words'")},
        {{}, QStringLiteral("GOT b''")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char('|')).toStdString());
        ChildHome child;
        ASSERT_TRUE(child.valid());
        QProcess first;
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(QStringLiteral(KV_PYTHON3),
                    {QStringLiteral("-c"), QString::fromUtf8(kFirstInstance), child.serverPath()});
        ASSERT_TRUE(first.waitForReadyRead(60000));
        ASSERT_EQ(first.readLine().trimmed(), QByteArray("READY"));

        const RunResult r = runUpdater(child.env, c.args);
        ASSERT_TRUE(r.finished) << r.out.toStdString();
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(child.workDir()));

        const RunResult got = runToEnd(first);
        ASSERT_TRUE(got.finished) << got.out.toStdString();
        EXPECT_EQ(got.out.trimmed(), c.received);
    }
}

struct FirstRunCase {
    const char* name;
    void (*prepare)(ChildHome&);
    const char* expectLine;  // a line the run must log
    void (*check)(const ChildHome&);
};

const FirstRunCase kFirstRuns[] = {
    {"no parameters", [](ChildHome&) {}, "Updater Param: ",
     [](const ChildHome& h) {
         EXPECT_TRUE(QFileInfo(h.workDir() + QStringLiteral("/uncompress")).isDir());
     }},
    {"stale socket name",
     [](ChildHome& h) {
         const RunResult r = runPython(QString::fromUtf8(kMakeStale), {h.serverPath()});
         ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
         ASSERT_TRUE(S_ISSOCK(fileMode(h.serverPath())));
     },
     "Kavri Reader Updater is not running ,start One!",
     [](const ChildHome& h) {
         // It took the name and gave it back when it ended.
         EXPECT_FALSE(QFileInfo::exists(h.serverPath()));
     }},
    {"leftovers are cleared",
     [](ChildHome& h) {
         const QString u = h.workDir() + QStringLiteral("/uncompress/1700000000");
         ASSERT_TRUE(QDir().mkpath(u));
         QFile f(u + QStringLiteral("/Setup.xml"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("<setup/>");
         f.close();
         f.setPermissions(QFile::ReadOwner);
         h.setSetting(QStringLiteral("UpdateParam"), QString());
     },
     "Updater Param: ",
     [](const ChildHome& h) {
         QDir u(h.workDir() + QStringLiteral("/uncompress"));
         EXPECT_TRUE(u.exists());
         EXPECT_TRUE(u.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
     }},
    {"working directory cannot be made",
     [](ChildHome& h) {
         QFile f(h.home + QStringLiteral("/Library"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
     },
     nullptr, [](const ChildHome&) {}},
};

class FirstRun : public ::testing::TestWithParam<FirstRunCase> {};

TEST_P(FirstRun, EndsAtOnceWithZero) {
    const FirstRunCase& c = GetParam();
    ChildHome child;
    ASSERT_TRUE(child.valid());
    c.prepare(child);
    if (::testing::Test::HasFatalFailure())
        return;
    // The run ends without an event loop: with no window open, an event loop
    // would never return and the bounded wait would fail.
    const RunResult r = runUpdater(child.env);
    ASSERT_TRUE(r.finished) << r.out.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Kavri Reader Updater is not running ,start One!")))
        << r.out.toStdString();
    const QString expected = c.expectLine
                                 ? QString::fromUtf8(c.expectLine)
                                 : QStringLiteral("can not make path for uncompress the updater:") +
                                       child.workDir() + QStringLiteral("/uncompress/");
    EXPECT_TRUE(lines.contains(expected)) << r.out.toStdString();
    c.check(child);
}

INSTANTIATE_TEST_SUITE_P(Startup, FirstRun, ::testing::ValuesIn(kFirstRuns),
                         [](const ::testing::TestParamInfo<FirstRunCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Listener, AnswersEveryConnectionAndResetsIt) {
    UpdateListener listener;
    listener.startListener();
    ASSERT_TRUE(listener.isListening());
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(KV_PYTHON3), {QStringLiteral("-c"), QString::fromUtf8(kProbe)});
    QByteArray buf;
    const auto takeLine = [&buf](QByteArray& line) {
        const int nl = buf.indexOf('\n');
        if (nl < 0)
            return false;
        line = buf.left(nl);
        buf.remove(0, nl + 1);
        return true;
    };
    for (int i = 0; i < 3; ++i) {
        QByteArray line;
        // Blocking waits deliver no events: the listener cannot accept yet.
        while (!takeLine(line) && probe.waitForReadyRead(60000))
            buf += probe.readAll();
        ASSERT_EQ(line, "CONNECTED " + QByteArray::number(i)) << buf.toStdString();
        line.clear();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                buf += probe.readAll();
                return takeLine(line);
            },
            60000));
        EXPECT_EQ(line, QByteArray("b'UpdaterRuning' RESET")) << "connection " << i;
    }
    const RunResult r = runToEnd(probe);
    ASSERT_TRUE(r.finished) << r.out.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
}

TEST(Run, ReadsTheParametersStartsTheListenerAndFinishes) {
    QSettings s(QStringLiteral("Kavri Software"), QStringLiteral("Kavri Reader"));
    const QString param = QStringLiteral(
        "version:\"10.1.0.37527\",product:\"Reader\",mainframerect:\"0,23,1440,877\"");
    s.setValue(QStringLiteral("UpdateParam"), param);
    s.sync();
    const QString stale = getUncompressDir() + QStringLiteral("1700000000/Setup.xml");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(stale).path()));
    QFile f(stale);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    g_log.clear();
    UpdaterApp app;
    EXPECT_FALSE(app.m_bFinished);
    EXPECT_FALSE(app.m_pUpdateListener->isListening());
    app.runUpdate(42, 82);
    EXPECT_EQ(app.m_nLanguage, 42);
    EXPECT_EQ(app.m_nCountry, 82);
    EXPECT_TRUE(logHas(QStringLiteral("Updater Param: ") + param));
    EXPECT_EQ(app.m_pCommandLine->getVersion(), QStringLiteral("10.1.0.37527"));
    EXPECT_EQ(app.m_pCommandLine->getMainFrameRect(), QRect(0, 23, 1440, 877));
    EXPECT_TRUE(app.m_pUpdateListener->isListening());
    // No type: nothing to do, the run is over.
    EXPECT_TRUE(app.m_bFinished);
    EXPECT_TRUE(QFileInfo(getUncompressDir()).isDir());
    EXPECT_FALSE(QFileInfo::exists(stale));
    s.remove(QStringLiteral("UpdateParam"));
}

TEST(Listener, TakenPortIsNotAnError) {
    UpdateListener first;
    first.startListener();
    ASSERT_TRUE(first.isListening());
    UpdateListener second;
    second.startListener();
    EXPECT_FALSE(second.isListening());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const QString path =
        qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Kavri Reader Update");
    const std::string cmd =
        std::string("'") + KV_PYTHON3 + "' -c '" + kMakeStale + "' '" + path.toStdString() + "'";
    g_staleBefore = std::system(cmd.c_str()) == 0 && S_ISSOCK(fileMode(path));
    qInstallMessageHandler(captureMessages);
    MyApplication app(argc, argv);
    g_app = &app;
    const int rc = RUN_ALL_TESTS();
    g_app = nullptr;
    return rc;
}
