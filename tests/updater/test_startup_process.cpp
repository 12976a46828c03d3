// The real updater program, run out of process in homes of its own: single
// instance over the per-user local socket, the stale-name case, the start of the
// run; the local-host listener answered to a python3 client, also while the real
// program waits in a dialog; and the extra CA file the program trusts.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "AddonServer.h"
#include "CReaderModuleManager.h"
#include "MyApplication.h"
#include "CSetup_CommandLine.h"
#include "LocalPort.h"
#include "TestCA.h"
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

// The updater's fixed port is free for this test. ctest keeps the suites of this
// run off it (RESOURCE_LOCK port8999); a program outside the run (another
// checkout's tests, a real updater) may hold it for a while.
::testing::AssertionResult listenerPortFree() {
    QString note;
    if (!LocalPort::waitUntilFree(UpdateListener::kPort, &note))
        return ::testing::AssertionFailure() << note.toStdString();
    if (!note.isEmpty())
        fprintf(stderr, "%s\n", qPrintable(note));
    return ::testing::AssertionSuccess();
}

std::string portHolder() {
    return "127.0.0.1:8999 is held by " + LocalPort::holder(UpdateListener::kPort).toStdString();
}

// Whether a program other than this test process holds the port.
bool heldOutside() {
    return !LocalPort::isFree(UpdateListener::kPort) &&
           LocalPort::holder(UpdateListener::kPort) != QStringLiteral("this test process");
}

// Runs an attempt with the port free at its start. attempt() tells whether the
// port went where the test wanted it; an outside program may still take it
// between the check and the bind (another checkout's tests on a shared machine),
// and the attempt is then made again, three times at most.
::testing::AssertionResult withListenerPort(const std::function<bool()>& attempt) {
    std::string taken;
    for (int i = 0; i < 3; ++i) {
        const ::testing::AssertionResult free = listenerPortFree();
        if (!free)
            return free;
        if (attempt())
            return ::testing::AssertionSuccess();
        taken = portHolder();
        fprintf(stderr, "an outside program took 127.0.0.1:8999 before the test's listener (%s)\n",
                taken.c_str());
    }
    return ::testing::AssertionFailure()
           << "three times an outside program took 127.0.0.1:8999 before the test's listener; "
           << taken;
}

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
    child.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess xrun;
    xrun.setProcessEnvironment(child.env);
    xrun.setProcessChannelMode(QProcess::MergedChannels);
    xrun.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral(KV_UPDATER_BIN)});
    const RunResult r = runToEnd(xrun);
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
    ASSERT_TRUE(withListenerPort([&] {
        listener.startListener();
        return listener.isListening() || !heldOutside();
    }));
    ASSERT_TRUE(listener.isListening()) << portHolder();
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
    std::unique_ptr<UpdaterApp> run;
    bool finishedBefore = true, listeningBefore = true;
    ASSERT_TRUE(withListenerPort([&] {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(stale).path()));
        QFile f(stale);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        g_log.clear();
        run = std::make_unique<UpdaterApp>();
        finishedBefore = run->m_bFinished;
        listeningBefore = run->m_pUpdateListener->isListening();
        run->runUpdate(42, 82);
        return run->m_pUpdateListener->isListening() || !heldOutside();
    }));
    UpdaterApp& app = *run;
    EXPECT_FALSE(finishedBefore);
    EXPECT_FALSE(listeningBefore);
    EXPECT_EQ(app.m_nLanguage, 42);
    EXPECT_EQ(app.m_nCountry, 82);
    EXPECT_TRUE(logHas(QStringLiteral("Updater Param: ") + param));
    EXPECT_EQ(app.m_pCommandLine->getVersion(), QStringLiteral("10.1.0.37527"));
    EXPECT_EQ(app.m_pCommandLine->getMainFrameRect(), QRect(0, 23, 1440, 877));
    EXPECT_TRUE(app.m_pUpdateListener->isListening()) << portHolder();
    // No type: nothing to do, the run is over.
    EXPECT_TRUE(app.m_bFinished);
    EXPECT_TRUE(QFileInfo(getUncompressDir()).isDir());
    EXPECT_FALSE(QFileInfo::exists(stale));
    s.remove(QStringLiteral("UpdateParam"));
}

TEST(Listener, TakenPortIsNotAnError) {
    UpdateListener first;
    ASSERT_TRUE(withListenerPort([&] {
        first.startListener();
        return first.isListening() || !heldOutside();
    }));
    ASSERT_TRUE(first.isListening()) << portHolder();
    UpdateListener second;
    second.startListener();
    EXPECT_FALSE(second.isListening());
}

// Connects to the listener of the process argv[1] as soon as it listens
// (bounded), prints what came back and how the connection ended, then whether
// that process is the one holding the port (another program may have it).
const char kProbeWhenUp[] = R"PY(
import os, socket, sys, time
deadline = time.monotonic() + 60
while True:
    s = socket.socket()
    s.settimeout(60)
    try:
        s.connect(("127.0.0.1", 8999))
        break
    except OSError:
        s.close()
        if time.monotonic() > deadline:
            print("NO LISTENER", flush=True)
            sys.exit(1)
        time.sleep(0.05)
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
listening = set()
with open("/proc/net/tcp") as f:
    for line in f.read().splitlines()[1:]:
        field = line.split()
        if field[1] == "0100007F:2327" and field[3] == "0A":
            listening.add("socket:[%s]" % field[9])
fd_dir = "/proc/%s/fd" % sys.argv[1]
held = set()
for fd in os.listdir(fd_dir):
    try:
        held.add(os.readlink(os.path.join(fd_dir, fd)))
    except OSError:
        pass
print("OWNER", "yes" if listening & held else "no", flush=True)
)PY";

// Writes an add-on reply with one module, by xml.etree.
const char kWriteReply[] = R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.Element("addons")
ET.SubElement(root, "module", {"name": "Spell Checker", "version": "2.0.0.0", "result": "true",
                               "url": "https://127.0.0.1/files/spell.kzip", "size": "10B"})
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
)PY";

// Waits, without this process's events, until the child has written a line
// holding the text; everything read so far lands in out. Bounded.
bool waitForOutput(QProcess& p, const QString& text, QString& out,
                   int limitMs = TestWait::kOuterLimitMs) {
    QElapsedTimer t;
    t.start();
    while (!out.contains(text) && t.elapsed() < limitMs && p.state() == QProcess::Running) {
        p.waitForReadyRead(1000);
        out += QString::fromUtf8(p.readAll());
    }
    out += QString::fromUtf8(p.readAll());
    return out.contains(text);
}

void endChild(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.kill();
    p.waitForFinished(10000);
}

// While the real updater waits in its component dialog, the listener answers a
// client with the 13 bytes and resets the connection; the run is still waiting.
TEST(RealRun, ListenerAnswersWhileTheComponentDialogWaits) {
    ChildHome child;
    ASSERT_TRUE(child.valid());
    child.setSetting(QStringLiteral("UpdateParam"),
                     QStringLiteral("type:\"Spell Checker\",version:\"10.1.0.37527\""));
    // The system's whole CA store is not needed here, and slow to load.
    child.env.remove(QStringLiteral("SSL_CERT_FILE"));
    QProcess updater;
    QString out;
    RunResult probe;
    ASSERT_TRUE(withListenerPort([&] {
        endChild(updater);
        out.clear();
        updater.setProcessEnvironment(child.env);
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(QStringLiteral(KV_UPDATER_BIN), QStringList());
        // The listener starts right after this line.
        if (!updater.waitForStarted(30000) ||
            !waitForOutput(updater, QStringLiteral("Updater Param: type:"), out))
            return true;  // reported below
        probe = runPython(QString::fromUtf8(kProbeWhenUp), {QString::number(updater.processId())});
        // "OWNER no": the probe reached a listener that is not the updater's.
        return !probe.out.trimmed().endsWith(QStringLiteral("OWNER no")) || !heldOutside();
    }));
    ASSERT_TRUE(out.contains(QStringLiteral("Updater Param: type:"))) << out.toStdString();
    out += QString::fromUtf8(updater.readAll());
    EXPECT_TRUE(probe.finished) << probe.out.toStdString();
    EXPECT_EQ(probe.exitCode, 0) << probe.out.toStdString();
    EXPECT_EQ(probe.out.trimmed(), QStringLiteral("b'UpdaterRuning' RESET\nOWNER yes"))
        << out.toStdString() << "\n"
        << portHolder();
    // No answer to the dialog: the run has not gone past it.
    EXPECT_EQ(updater.state(), QProcess::Running) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("need to download now..."))) << out.toStdString();
    endChild(updater);
}

// The variable is there only between the choice and its release, and a value
// the user set is kept.
TEST(DispatcherChoice, SetsTheVariableOnlyUntilReleased) {
    const QByteArray saved = qgetenv("QT_NO_GLIB");
    const bool wasSet = qEnvironmentVariableIsSet("QT_NO_GLIB");
    for (const char* before : {static_cast<const char*>(nullptr), "0", "1"}) {
        SCOPED_TRACE(before ? before : "unset");
        if (before)
            qputenv("QT_NO_GLIB", before);
        else
            qunsetenv("QT_NO_GLIB");
        {
            UnixEventDispatcherChoice choice;
            EXPECT_EQ(qgetenv("QT_NO_GLIB"), QByteArray(before ? before : "1"));
            choice.release();
            EXPECT_EQ(qEnvironmentVariableIsSet("QT_NO_GLIB"), before != nullptr);
            choice.release();
            EXPECT_EQ(qEnvironmentVariableIsSet("QT_NO_GLIB"), before != nullptr);
        }
        EXPECT_EQ(qgetenv("QT_NO_GLIB"), QByteArray(before));
    }
    if (wasSet)
        qputenv("QT_NO_GLIB", saved);
    else
        qunsetenv("QT_NO_GLIB");
}

// The system call the main thread of a process is blocked in, as the kernel
// reports it; -1 while it runs.
int blockedSyscall(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const int nr = f.readAll().split(' ').value(0).trimmed().toInt(&ok);
    return ok ? nr : -1;
}

// The real updater waits on Qt's own Unix event dispatcher (it blocks in ppoll,
// where the glib one blocks in poll), and the programs it opens do not inherit
// the variable that chose it.
TEST(RealRun, WaitsOnQtsOwnDispatcherAndDoesNotPassTheChoiceOn) {
    const int kPoll = 7, kPpoll = 271;  // x86-64 system call numbers
    {
        ChildHome child;
        ASSERT_TRUE(child.valid());
        child.setSetting(QStringLiteral("UpdateParam"),
                         QStringLiteral("type:\"Spell Checker\",version:\"10.1.0.37527\""));
        child.env.remove(QStringLiteral("SSL_CERT_FILE"));
        child.env.remove(QStringLiteral("QT_NO_GLIB"));
        QProcess updater;
        updater.setProcessEnvironment(child.env);
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(QStringLiteral(KV_UPDATER_BIN), QStringList());
        ASSERT_TRUE(updater.waitForStarted(30000));
        QString out;
        ASSERT_TRUE(waitForOutput(updater, QStringLiteral("Updater Param: type:"), out))
            << out.toStdString();
        // The component dialog waits for an answer: sample where it waits.
        int polls = 0, ppolls = 0;
        QElapsedTimer t;
        t.start();
        while (polls + ppolls < 10 && t.elapsed() < 20000) {
            const int nr = blockedSyscall(updater.processId());
            polls += nr == kPoll;
            ppolls += nr == kPpoll;
            QThread::msleep(50);
        }
        EXPECT_EQ(polls, 0);
        EXPECT_EQ(ppolls, 10);
        endChild(updater);
    }

    // The install-only road opens the package's file through a stand-in of
    // xdg-open that writes down what it inherited. Only a desktop platform opens
    // files, so this run is on an X server of its own.
    ChildHome child;
    ASSERT_TRUE(child.valid());
    const QString bin = child.dir.filePath(QStringLiteral("bin"));
    const QString seen = child.dir.filePath(QStringLiteral("seen.txt"));
    ASSERT_TRUE(QDir().mkpath(bin));
    {
        QFile opener(bin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\necho \"QT_NO_GLIB=${QT_NO_GLIB-unset} $1\" > '" + seen.toUtf8() +
                     ".part' && mv '" + seen.toUtf8() + ".part' '" + seen.toUtf8() + "'\n");
        opener.close();
        opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner);
    }
    const QString layout = child.dir.filePath(QStringLiteral("p.json"));
    const QString package = child.dir.filePath(QStringLiteral("p.kzip"));
    {
        QFile f(layout);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            R"({"entries": [{"name": "Setup.xml", "text": "<setup><file name=\"notes.txt\"/></setup>"},
                                {"name": "notes.txt", "text": "notes"}]})");
    }
    QProcess make;
    make.start(QStringLiteral(KV_PYTHON3),
               {QStringLiteral(KV_SOURCE_DIR) + QStringLiteral("/tests/fixtures/make_kzip.py"),
                layout, package});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    child.setSetting(QStringLiteral("UpdateParam"), QStringLiteral("install:\"%1\"").arg(package));
    child.env.remove(QStringLiteral("QT_NO_GLIB"));
    child.env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + child.env.value("PATH"));
    child.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess xrun;
    xrun.setProcessEnvironment(child.env);
    xrun.setProcessChannelMode(QProcess::MergedChannels);
    xrun.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral(KV_UPDATER_BIN)});
    const RunResult r = runToEnd(xrun);
    ASSERT_TRUE(r.finished) << r.out.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(seen) && t.elapsed() < 30000)
        QThread::msleep(50);
    QFile f(seen);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << r.out.toStdString();
    const QString line = QString::fromUtf8(f.readAll()).trimmed();
    EXPECT_TRUE(line.startsWith(QStringLiteral("QT_NO_GLIB=unset "))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("/notes.txt"))) << line.toStdString();
}

// The add-on service over https, certified by a throwaway CA, answering each
// query with the reply kWriteReply writes.
struct ReplyService {
    TestCA ca;
    QTemporaryDir files;
    std::unique_ptr<AddonServer> server;

    void start() {
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ASSERT_TRUE(files.isValid());
        const QString reply = files.filePath(QStringLiteral("reply.xml"));
        const RunResult written = runPython(QString::fromUtf8(kWriteReply), {reply});
        ASSERT_EQ(written.exitCode, 0) << written.out.toStdString();
        server.reset(new AddonServer(ca.host()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->setFixture(reply));
    }

    // A run that asks this service, and not as a manual check: after the
    // reply it ends without asking.
    void configure(ChildHome& child) const {
        child.setSetting(CReaderModuleManager::serviceHostKey(), server->hostPort());
        child.setSetting(QStringLiteral("UpdateParam"),
                         QStringLiteral("type:\"Update List\",version:\"10.1.0.37527\""));
    }
};

// The real updater trusts the certificates of the file SSL_CERT_FILE names, in
// addition to the system's: with the throwaway CA there, the query reaches the
// stand-in and the run ends by itself; without it the TLS check fails and no
// request is ever read by the stand-in.
TEST(RealRun, TrustsTheCertificateFileOfTheEnvironment) {
    ReplyService service;
    ASSERT_NO_FATAL_FAILURE(service.start());
    const TestCA& ca = service.ca;
    AddonServer& server = *service.server;

    for (const bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "with SSL_CERT_FILE" : "without SSL_CERT_FILE");
        const int before = server.requests().size();
        ChildHome child;
        ASSERT_TRUE(child.valid());
        service.configure(child);
        if (withFile)
            child.env.insert(QStringLiteral("SSL_CERT_FILE"), ca.caFile());
        else
            child.env.remove(QStringLiteral("SSL_CERT_FILE"));

        QProcess updater;
        updater.setProcessEnvironment(child.env);
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(QStringLiteral(KV_UPDATER_BIN), QStringList());
        ASSERT_TRUE(updater.waitForStarted(30000));
        if (withFile) {
            const RunResult r = runToEnd(updater);
            ASSERT_TRUE(r.finished) << r.out.toStdString();
            EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
            EXPECT_TRUE(r.out.contains(QStringLiteral("xml path:"))) << r.out.toStdString();
            const QList<AddonServer::Query> q = server.queries();
            ASSERT_FALSE(q.isEmpty());
            EXPECT_TRUE(
                q.last().pairs.contains({QStringLiteral("addon"), QStringLiteral("Update List")}));
            EXPECT_EQ(server.requests().size(), before + 1);
        } else {
            // The failure is shown in a box nobody answers here: wait for the
            // downloader's error line, then end the process.
            QString out;
            EXPECT_TRUE(waitForOutput(
                updater, QStringLiteral("error: QNetworkReply::SslHandshakeFailedError"), out))
                << out.toStdString();
            EXPECT_FALSE(out.contains(QStringLiteral("xml path:"))) << out.toStdString();
            endChild(updater);
            EXPECT_EQ(server.requests().size(), before);
        }
    }
}

// Two runs of one user at once, in sessions with runtime folders of their own
// (so both pass the single-instance check), each read their own reply: the
// first run's query and end, while the second's reply is still on its way,
// leave the second's reply alone. A run that is killed leaves its reply
// behind; the next run removes it, and only it.
TEST(RealRun, OverlappingRunsOfOneUserKeepTheirOwnReplies) {
    ReplyService service;
    ASSERT_NO_FATAL_FAILURE(service.start());
    const TestCA& ca = service.ca;
    AddonServer& server = *service.server;

    ChildHome first;
    ASSERT_TRUE(first.valid());
    service.configure(first);
    first.env.insert(QStringLiteral("SSL_CERT_FILE"), ca.caFile());
    // The second session: the same home and settings, a runtime folder of its own.
    QProcessEnvironment second = first.env;
    const QString runtime = first.dir.filePath(QStringLiteral("runtime2"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    second.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

    const auto replies = [&] {
        return QDir(first.workDir())
            .entryList({QStringLiteral("update_tmpfile*")}, QDir::AllEntries | QDir::System);
    };
    const auto startHeld = [&](QProcess& run) {
        if (!server.holdNextQuery())
            return false;
        run.setProcessEnvironment(first.env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral(KV_UPDATER_BIN), QStringList());
        return run.waitForStarted(30000) && server.waitForHeldQuery();
    };
    const QString own = QStringLiteral("update_tmpfile-%1-1.xml");

    // The first run's query waits at the stand-in while the second runs whole.
    QProcess waiting;
    ASSERT_TRUE(startHeld(waiting)) << server.error().toStdString();
    const QString waitingReply = own.arg(waiting.processId());
    EXPECT_EQ(replies(), QStringList{waitingReply});
    const RunResult other = runUpdater(second);
    ASSERT_TRUE(other.finished) << other.out.toStdString();
    EXPECT_EQ(other.exitCode, 0) << other.out.toStdString();
    EXPECT_TRUE(other.out.contains(QStringLiteral("Spell Checker"))) << other.out.toStdString();
    EXPECT_EQ(replies(), QStringList{waitingReply});

    ASSERT_TRUE(server.release());
    const RunResult held = runToEnd(waiting);
    ASSERT_TRUE(held.finished) << held.out.toStdString();
    EXPECT_EQ(held.exitCode, 0) << held.out.toStdString();
    EXPECT_FALSE(held.out.contains(QStringLiteral("Open Reply Xml File failed.")))
        << held.out.toStdString();
    const int read = held.out.indexOf(QStringLiteral("inerfile: "));
    ASSERT_GE(read, 0) << held.out.toStdString();
    EXPECT_TRUE(held.out.mid(read).contains(QStringLiteral("Spell Checker")))
        << held.out.toStdString();
    EXPECT_TRUE(replies().isEmpty()) << replies().join(' ').toStdString();

    // A run killed while its query waits leaves its reply behind.
    QProcess killed;
    ASSERT_TRUE(startHeld(killed)) << server.error().toStdString();
    const QString left = own.arg(killed.processId());
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(30000));
    ASSERT_TRUE(server.release());
    EXPECT_EQ(replies(), QStringList{left});

    const RunResult next = runUpdater(second);
    ASSERT_TRUE(next.finished) << next.out.toStdString();
    EXPECT_EQ(next.exitCode, 0) << next.out.toStdString();
    EXPECT_TRUE(next.out.contains(QStringLiteral("removing the reply of an ended run:")))
        << next.out.toStdString();
    EXPECT_TRUE(next.out.contains(QStringLiteral("Spell Checker"))) << next.out.toStdString();
    EXPECT_TRUE(replies().isEmpty()) << replies().join(' ').toStdString();
}

bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Where flock is refused, or a name is replaced right at its lock, the real
// updater still runs its check, and touches no file it did not create: with
// locks refused (ENOLCK) the query goes on; a stale reply that another file has
// replaced by the time it is locked stays; a reply whose name has become a link
// by the time it is locked is written where it was created, not through the link.
TEST(RealRun, LocksRefusedOrNamesReplacedAtTheLock) {
    ReplyService service;
    ASSERT_NO_FATAL_FAILURE(service.start());
    const TestCA& ca = service.ca;

    enum Case { Refused, StaleReplaced, ReplyLinked };
    for (const Case c : {Refused, StaleReplaced, ReplyLinked}) {
        SCOPED_TRACE(c == Refused         ? "locks refused"
                     : c == StaleReplaced ? "stale reply replaced at its lock"
                                          : "reply name made a link at its lock");
        ChildHome child;
        ASSERT_TRUE(child.valid());
        service.configure(child);
        child.env.insert(QStringLiteral("SSL_CERT_FILE"), ca.caFile());
        child.env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KV_FLOCK_SHIM));
        // The shim comes before the sanitizers' runtime.
        child.env.insert(QStringLiteral("ASAN_OPTIONS"),
                         child.env.value(QStringLiteral("ASAN_OPTIONS")) +
                             QStringLiteral(":verify_asan_link_order=0"));
        ASSERT_TRUE(QDir().mkpath(child.workDir()));
        // No process has this pid: the reply is a stale one.
        const QString stale = child.workDir() + QStringLiteral("/update_tmpfile-2147483646-1.xml");
        const QString other = child.dir.filePath(QStringLiteral("other"));
        const QString victim = child.dir.filePath(QStringLiteral("victim"));
        ASSERT_TRUE(writeFile(victim, "not the updater's"));
        if (c == Refused) {
            child.env.insert(QStringLiteral("KV_FLOCK_ENOLCK"), QStringLiteral("1"));
        } else if (c == StaleReplaced) {
            ASSERT_TRUE(writeFile(stale, "stale reply"));
            ASSERT_TRUE(writeFile(other, "another run's file"));
            child.env.insert(QStringLiteral("KV_FLOCK_SWAP"), stale);
            child.env.insert(QStringLiteral("KV_FLOCK_SWAP_WITH"), other);
        } else {
            ASSERT_TRUE(QFile::link(victim, other));
            child.env.insert(QStringLiteral("KV_FLOCK_SWAP"),
                             child.workDir() + QStringLiteral("/update_tmpfile-"));
            child.env.insert(QStringLiteral("KV_FLOCK_SWAP_WITH"), other);
        }

        QProcess updater;
        updater.setProcessEnvironment(child.env);
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(QStringLiteral(KV_UPDATER_BIN), QStringList());
        ASSERT_TRUE(updater.waitForStarted(30000));
        // A query that cannot start shows its failure in a box nobody answers here.
        QString out;
        const QString failed = QStringLiteral("Cannot create the reply file");
        QElapsedTimer t;
        t.start();
        while (!out.contains(QStringLiteral("xml path:")) && !out.contains(failed) &&
               t.elapsed() < TestWait::kOuterLimitMs && updater.state() == QProcess::Running) {
            updater.waitForReadyRead(1000);
            out += QString::fromUtf8(updater.readAll());
        }
        if (out.contains(failed))
            endChild(updater);
        const RunResult r = runToEnd(updater);
        out += r.out;
        ASSERT_TRUE(r.finished) << out.toStdString();
        EXPECT_EQ(r.exitCode, 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("xml path:"))) << out.toStdString();
        EXPECT_EQ(readFile(victim), QByteArray("not the updater's"));
        if (c == Refused) {
            EXPECT_TRUE(out.contains(QStringLiteral("Spell Checker"))) << out.toStdString();
        } else if (c == StaleReplaced) {
            EXPECT_EQ(readFile(stale), QByteArray("another run's file")) << out.toStdString();
        }
    }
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
