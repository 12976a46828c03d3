// The limits of a reader-host run started by a test, and what its standard error
// says about the run.
//
//   p.start(KV_READER_HOST, {..., "--timeout", ReaderHostRun::scriptLimitArg()});
//   QString why;
//   const bool ended = ReaderHostRun::waitForEnd(p, &why);   // kills a hung host
//   EXPECT_TRUE(ended) << why.toStdString();
//   const QStringList bad = ReaderHostRun::problems(err);
//   EXPECT_TRUE(bad.isEmpty()) << bad.join('\n').toStdString();
//
// The host's own limit on its script comes first and ends a slow run with the
// host's report of the step it was at; the test's wait for the process lasts
// well beyond it and only ends a host that no longer runs its event loop.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class ReaderHostRun {
public:
    // --timeout of a script, in seconds.
    static constexpr int kScriptLimitSeconds = 240;
    // How long a test waits for the process: past the script's limit, its
    // unload and the sanitizers' report at exit.
    static constexpr int kProcessLimitMs = (kScriptLimitSeconds + 90) * 1000;

    static QString scriptLimitArg() { return QString::number(kScriptLimitSeconds); }

    // Waits for the started process to end (blocking, up to limitMs). A host
    // still running then is killed and *why says so; what it wrote stays in
    // the process's channels for the caller to read and show.
    static bool waitForEnd(QProcess& p, QString* why, int limitMs = kProcessLimitMs);

    // Lines of the host's own fault reports ("host fault: ...", "reader-host:
    // fault: ..."); other lines that mention a fault (a library's warning, a
    // debug line of the plug-in) are not the host's.
    static QStringList faultLines(const QString& err);
    // Reports of AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer.
    static QStringList sanitizerLines(const QString& err);
    // Both of the above, in the order they were written.
    static QStringList problems(const QString& err);
};
