// What counts against a reader-host run in its standard error: the host's own
// fault lines and the sanitizers' reports, not every line that holds "fault".
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "ReaderHostRun.h"

namespace {

TEST(ReaderHostRun, OnlyTheHostsFaultLinesAndSanitizerReportsCount) {
    struct Row {
        const char* line;
        bool fault;
        bool sanitizer;
    } const rows[] = {
        {"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'", false,
         false},
        {"GetHpptObjectName /sites/s http math PROPFIND", false, false},
        {"reply: <soap:Fault><faultstring>Boom</faultstring></soap:Fault>", false, false},
        {"host fault: handle still alive at the end: WideString", true, false},
        {"reader-host: fault: 1 progress indicator(s) created and never destroyed", true, false},
        {"  host fault: indented by a message pattern", true, false},
        {"==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020", false, true},
        {"==4242==ERROR: LeakSanitizer: detected memory leaks", false, true},
        {"CSPDocument.cpp:12:3: runtime error: load of null pointer", false, true},
    };
    // The rows are also collected for one combined run: six of the nine count, three as host
    // faults and three as sanitizer reports.
    QStringList all;
    QStringList expected;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        // Each row goes through both filters, so a host fault must not be taken for a sanitizer
        // report, nor the reverse.
        EXPECT_EQ(ReaderHostRun::faultLines(r.line).size(), r.fault ? 1 : 0);
        EXPECT_EQ(ReaderHostRun::sanitizerLines(r.line).size(), r.sanitizer ? 1 : 0);
        all << r.line;
        if (r.fault || r.sanitizer)
            expected << r.line;
    }
    // Joined with CRLF and ended with a bare LF, so problems() has to cope with both line endings,
    // return the lines without a carriage return, keep leading spaces and preserve the order.
    EXPECT_EQ(ReaderHostRun::problems(all.join("\r\n") + "\n"), expected);
}

#if defined(KV_READER_HOST) && defined(KV_PLUGIN_PATH)
// The real host, started without a runtime directory (Qt then warns with
// "defaulting"), reporting one fault of its own at the end of its script.
TEST(ReaderHostRun, TheRealHostsWarningAndFault) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile script(dir.filePath("script.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script announces a message box and quits before one appears, which leaves an unmet
    // expectation for the host to report at its end.
    script.write("answer \"a box that never comes\" ok\nquit\n");
    // Closing flushes the text to disk before the host reads it.
    script.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    // Configuration looked up through this variable lands in the temporary directory instead of
    // the caller's home.
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(KV_READER_HOST, {"--plugin", KV_PLUGIN_PATH, "--script", script.fileName(), "--timeout",
                             ReaderHostRun::scriptLimitArg()});
    QString why;
    // The exit code and the complete error output are read only after the process has ended.
    ASSERT_TRUE(ReaderHostRun::waitForEnd(p, &why)) << why.toStdString();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("XDG_RUNTIME_DIR not set, defaulting")) << err.toStdString();
    const QStringList faults = ReaderHostRun::faultLines(err);
    // One unmet expectation gives two lines, one with each prefix, and faultLines() keeps both in
    // the order they were written.
    EXPECT_EQ(faults,
              QStringList({"host fault: an expected message box never came: \"a box that never "
                           "comes\"",
                           "reader-host: fault: an expected message box never came: \"a box "
                           "that never comes\""}))
        << err.toStdString();
    // Equality shows two things at once: the runtime directory warning is not counted, and no
    // sanitizer report came with the faults.
    EXPECT_EQ(ReaderHostRun::problems(err), faults) << err.toStdString();
}

// A host that is still running at the test's limit is ended and named.
TEST(ReaderHostRun, AHostPastTheLimitIsKilledAndSaysSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile script(dir.filePath("script.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The named dialog does not come, so the host is still waiting when the much shorter limit
    // given to waitForEnd() runs out.
    script.write("wait-dialog NoSuchDialog 600000\n");
    script.close();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(KV_READER_HOST, {"--plugin", KV_PLUGIN_PATH, "--script", script.fileName(), "--timeout",
                             ReaderHostRun::scriptLimitArg()});
    QString why;
    // The limit is in milliseconds; 3000 appears as "3 s" in the message below.
    EXPECT_FALSE(ReaderHostRun::waitForEnd(p, &why, 3000));
    // waitForEnd() must not return until the killed process is really gone, or the QProcess would
    // be destroyed with its child still running.
    EXPECT_EQ(p.state(), QProcess::NotRunning);
    // The message names both limits, the test's and the script's, so that a reader can tell which
    // one ended the run.
    EXPECT_EQ(why.toStdString(),
              "reader-host was still running 3 s after its start (its own limit on the script "
              "is " +
                  std::to_string(ReaderHostRun::kScriptLimitSeconds) + " s) and was killed");
}
#endif

}  // namespace
