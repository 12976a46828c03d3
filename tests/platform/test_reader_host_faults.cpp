// reader-host with a plug-in that makes one mistake on purpose: a dead or
// made-up widget, a missing record. The run ends by itself, fails, and names
// the mistake; without a mistake it passes. Its journal is written as it goes.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "ReaderHostRun.h"
#include "TestApp.h"

namespace {

struct HostRun {
    bool ended = false;
    int exitCode = -1;
    QString err;
};

HostRun RunFaulty(const QString& does, const QStringList& extra = {}) {
    QTemporaryDir dir;
    const QString script = dir.filePath("script.txt");
    QFile f(script);
    f.open(QIODevice::WriteOnly);
    // The host noted the plug-in's calls even without keeping a journal.
    f.write("expect-call KRToolbarAddPanel\nquit\n");
    f.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_FAULTY_PLUGIN_DOES", does);
    p.setProcessEnvironment(env);
    p.start(KV_READER_HOST, QStringList{"--plugin", KV_FAULTY_PLUGIN, "--script", script,
                                        "--timeout", ReaderHostRun::scriptLimitArg()} +
                                extra);
    HostRun r;
    QString why;
    r.ended = ReaderHostRun::waitForEnd(p, &why);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromUtf8(p.readAllStandardError()) + why;
    return r;
}

TEST(ReaderHostFaults, EachMistakeIsANamedFault) {
    struct Row {
        const char* does;
        QString fault;  // empty: none
    };
    const Row rows[] = {
        {"dead-tab", "KRToolbarAddPanel on a tool-bar tab the host never handed out"},
        {"made-up-widget", "KRToolbarPanelAddWidget with a widget that is not alive"},
        {"null-action", "KRRibbonAddAction without an action record"},
        {"null-widget", "KRToolbarPanelAddWidget without a widget"},
        {"null-start-page", "KRAppAddStartPageWidget without a widget"},
        {"nothing", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.does);
        const HostRun r = RunFaulty(row.does);
        ASSERT_TRUE(r.ended) << r.err.toStdString();
        EXPECT_TRUE(ReaderHostRun::sanitizerLines(r.err).isEmpty()) << r.err.toStdString();
        const QStringList faults = ReaderHostRun::faultLines(r.err);
        if (row.fault.isEmpty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(faults.isEmpty()) << r.err.toStdString();
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(faults.contains("reader-host: fault: " + row.fault)) << r.err.toStdString();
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

}  // namespace
