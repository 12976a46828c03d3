// reader-host with a plug-in that makes one mistake on purpose: a dead or
// made-up widget or object, a missing record. The run ends by itself, fails,
// and names the mistake; without a mistake it passes. Its journal is written
// as it goes, for the user alone; a journal that cannot be written fails the
// run.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ReaderHostRun.h"
#include "TestApp.h"

namespace {

struct HostRun {
    bool ended = false;
    int exitCode = -1;
    QString err;
};

// The host noted the plug-in's calls even without keeping a journal.
const char kQuickScript[] = "expect-call KRToolbarAddPanel\nquit\n";

// More journal than a pipe holds: a reader that leaves early leaves the host
// lines still to write.
QString LongScript() {
    QString script;
    for (int i = 0; i < 3000; ++i)
        script += "update\n";
    return script + "quit\n";
}

struct Faulty {
    QString does = "nothing";
    QString script = kQuickScript;
    QStringList extra;  // "@script" stands for the script's path
    int limitMs = ReaderHostRun::kProcessLimitMs;
    std::function<void(QProcess&)> whileRunning;
};

HostRun RunFaulty(const Faulty& run, QTemporaryDir& dir) {
    const QString script = dir.filePath("script.txt");
    QFile f(script);
    f.open(QIODevice::WriteOnly);
    f.write(run.script.toUtf8());
    f.close();
    QStringList extra = run.extra;
    extra.replaceInStrings("@script", script);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_FAULTY_PLUGIN_DOES", run.does);
    p.setProcessEnvironment(env);
    p.start(KV_READER_HOST, QStringList{"--plugin", KV_FAULTY_PLUGIN, "--script", script,
                                        "--timeout", ReaderHostRun::scriptLimitArg()} +
                                extra);
    if (run.whileRunning)
        run.whileRunning(p);
    HostRun r;
    QString why;
    r.ended = ReaderHostRun::waitForEnd(p, &why, run.limitMs);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromUtf8(p.readAllStandardError()) + why;
    return r;
}

HostRun RunFaulty(const QString& does, const QStringList& extra = {}) {
    QTemporaryDir dir;
    Faulty run;
    run.does = does;
    run.extra = extra;
    return RunFaulty(run, dir);
}

// Ended by itself, failed with rc 1 and named the fault; nothing for the
// sanitizers.
void ExpectFault(const HostRun& r, const QString& fault) {
    ASSERT_TRUE(r.ended) << r.err.toStdString();
    EXPECT_TRUE(ReaderHostRun::sanitizerLines(r.err).isEmpty()) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(ReaderHostRun::faultLines(r.err).contains("reader-host: fault: " + fault))
        << r.err.toStdString();
}

TEST(ReaderHostFaults, EachMistakeIsANamedFault) {
    struct Row {
        const char* does;
        QString fault;  // empty: none
        QString script = kQuickScript;
        QStringList extra = {};
    };
    const Row rows[] = {
        {"dead-tab", "KRToolbarAddPanel on a tool-bar tab the host never handed out"},
        {"made-up-widget", "KRToolbarPanelAddWidget with a widget that is not alive"},
        {"null-action", "KRRibbonAddAction without an action record"},
        {"null-widget", "KRToolbarPanelAddWidget without a widget"},
        {"null-start-page", "KRAppAddStartPageWidget without a widget"},
        {"dead-pref-page", "KRAppAddPreferencePage with a widget that is not alive",
         "preferences\nclick OkButton\nquit\n"},
        {"dead-progress-parent", "KRProgressCreate with a widget that is not alive"},
        {"made-up-update-object", "KRUIRegisterUpdateHandler with an object that is not alive"},
        {"dead-receiver", "KRRibbonAddAction with a receiver that is not alive"},
        // Shown for a moment, as an answered box is with --show-boxes.
        {"dead-box-parent",
         "KRSysShowMessageBox with a widget that is not alive",
         "answer \"Faulty box\" ok\nupdate\nquit\n",
         {"--show-boxes", "1"}},
        {"nothing", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.does);
        QTemporaryDir dir;
        Faulty run;
        run.does = row.does;
        run.script = row.script;
        run.extra = row.extra;
        const HostRun r = RunFaulty(run, dir);
        if (row.fault.isEmpty()) {
            ASSERT_TRUE(r.ended) << r.err.toStdString();
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(ReaderHostRun::problems(r.err).isEmpty()) << r.err.toStdString();
            continue;
        }
        ExpectFault(r, row.fault);
    }
}

// With --journal every call goes to the file as it comes, the mistaken one
// included, its widget given by address.
TEST(ReaderHostFaults, TheJournalFileHoldsEveryCall) {
    QTemporaryDir dir;
    const QString journal = dir.filePath("journal.jsonl");
    const HostRun r = RunFaulty("made-up-widget", {"--journal", journal});
    ASSERT_TRUE(r.ended) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("\"fn\":\"KRToolbarGetTab\"")) << text.constData();
    EXPECT_TRUE(text.contains("\"fn\":\"KRToolbarPanelAddWidget\"")) << text.constData();
    EXPECT_TRUE(text.contains("\"fn\":\"fault\"")) << text.constData();
    EXPECT_TRUE(text.contains("\"0x")) << text.constData();
}

// The journal copies every step of the script: only its user may read it,
// also when the file was there before with a wider mode.
TEST(ReaderHostJournal, IsForTheUserAlone) {
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "there before" : "new");
        QTemporaryDir dir;
        const QString journal = dir.filePath("journal.jsonl");
        if (existed) {
            QFile f(journal);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old\n");
            f.close();
            ASSERT_EQ(::chmod(QFile::encodeName(journal).constData(), 0644), 0);
        }
        Faulty run;
        run.extra = QStringList{"--journal", journal};
        const HostRun r = RunFaulty(run, dir);
        ASSERT_TRUE(r.ended) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(journal).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        EXPECT_FALSE(text.startsWith("old")) << text.constData();
        EXPECT_TRUE(text.contains("\"fn\":\"step\"")) << text.constData();
    }
}

// A journal named as the script would truncate it before it is read: the run
// is refused and the script kept, also when it is named through a link.
TEST(ReaderHostJournal, TheScriptIsNeverTheJournal) {
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "through a link" : "by its name");
        QTemporaryDir dir;
        const QString linked = dir.filePath("linked.txt");
        if (link) {
            ASSERT_TRUE(QFile::link(dir.filePath("script.txt"), linked));
        }
        Faulty run;
        run.extra = QStringList{"--journal", link ? linked : QString("@script")};
        const HostRun r = RunFaulty(run, dir);
        ASSERT_TRUE(r.ended) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("reader-host: --journal names the script file"))
            << r.err.toStdString();
        QFile f(dir.filePath("script.txt"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray(kQuickScript));
    }
}

// A journal that cannot be written: a device that is always full, a FIFO
// with no reader (not waited for: the run ends by itself) and a small full
// tmpfs. Each is a named fault and a failed run.
TEST(ReaderHostJournal, AJournalThatCannotBeWrittenFailsTheRun) {
    struct Row {
        const char* name;
        std::function<QString(QTemporaryDir&)> make;  // the journal's path; empty: skip
    };
    QString mounted;
    const Row rows[] = {
        {"always full", [](QTemporaryDir&) { return QString("/dev/full"); }},
        {"FIFO without a reader",
         [](QTemporaryDir& dir) {
             const QString fifo = dir.filePath("journal.fifo");
             EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
             return fifo;
         }},
        {"full tmpfs",
         [&mounted](QTemporaryDir& dir) {
             if (geteuid() != 0)
                 return QString();  // mounting needs root
             mounted = dir.filePath("small");
             EXPECT_EQ(::mkdir(QFile::encodeName(mounted).constData(), 0700), 0);
             EXPECT_EQ(::mount("tmpfs", QFile::encodeName(mounted).constData(), "tmpfs", 0,
                               "size=64k,mode=0700"),
                       0)
                 << errno;
             return mounted + "/journal.jsonl";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString journal = row.make(dir);
        if (journal.isEmpty())
            continue;
        Faulty run;
        run.script = LongScript();
        run.extra = QStringList{"--journal", journal};
        run.limitMs = 60000;  // the whole run takes a second or two
        const HostRun r = RunFaulty(run, dir);
        if (!mounted.isEmpty()) {
            EXPECT_EQ(::umount(QFile::encodeName(mounted).constData()), 0) << errno;
            mounted.clear();
        }
        ExpectFault(r, "cannot write the journal " + journal);
    }
}

// A reader of a FIFO journal that goes away while the host still writes: a
// named fault, not the end of the host by SIGPIPE.
TEST(ReaderHostJournal, AReaderThatLeavesIsANamedFault) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("journal.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Not inherited: the host must not hold a reader of its own.
    const int reader =
        ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    QByteArray first;
    Faulty run;
    run.script = LongScript();
    run.extra = QStringList{"--journal", fifo};
    run.limitMs = 60000;
    run.whileRunning = [&](QProcess&) {
        pollfd p{reader, POLLIN, 0};
        if (::poll(&p, 1, 30000) == 1) {
            char buffer[256];
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0)
                first = QByteArray(buffer, int(n));
        }
        ::close(reader);
    };
    const HostRun r = RunFaulty(run, dir);
    EXPECT_TRUE(first.startsWith("{")) << first.constData();
    ExpectFault(r, "cannot write the journal " + fifo);
}

}  // namespace
