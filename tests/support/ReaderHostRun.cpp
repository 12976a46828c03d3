/*
 * Waits for a started process to end, putting a hang, a failed start or a crash into words, and
 * picks the fault and sanitizer reports out of its error output.
 */
#include "ReaderHostRun.h"

#include <QRegularExpression>

bool ReaderHostRun::waitForEnd(QProcess& p, QString* why, int limitMs) {
    QString reason;
    // waitForFinished() also returns false for a process that is no longer running, so the state
    // is asked again before the run counts as hung. This case comes first because a killed process
    // would otherwise read as a crash.
    if (p.state() != QProcess::NotRunning && !p.waitForFinished(limitMs) &&
        p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
        reason = QString(
                     "reader-host was still running %1 s after its start (its own limit on "
                     "the script is %2 s) and was killed")
                     .arg(limitMs / 1000)
                     .arg(kScriptLimitSeconds);
    } else if (p.error() == QProcess::FailedToStart) {
        reason = "reader-host did not start: " + p.errorString();
    } else if (p.exitStatus() != QProcess::NormalExit) {
        reason = "reader-host crashed: " + p.errorString();
    }
    // The exit code is not judged: an empty reason means only that the process started and ended
    // without crashing.
    if (why)
        *why = reason;
    return reason.isEmpty();
}

namespace {
QStringList lines(const QString& err) {
    return err.split(QRegularExpression("\r?\n"));
}
}  // namespace

QStringList ReaderHostRun::faultLines(const QString& err) {
    QStringList out;
    for (const QString& line : lines(err)) {
        const QString l = line.trimmed();
        if (l.startsWith("host fault:") || l.startsWith("reader-host: fault:"))
            out << line;
    }
    return out;
}

QStringList ReaderHostRun::sanitizerLines(const QString& err) {
    QStringList out;
    for (const QString& line : lines(err))
        if (line.contains("AddressSanitizer") || line.contains("LeakSanitizer") ||
            line.contains("runtime error"))
            out << line;
    return out;
}

// Testing line by line keeps the written order and lists a line that fits both filters once, which
// joining the two lists would not.
QStringList ReaderHostRun::problems(const QString& err) {
    QStringList out;
    for (const QString& line : lines(err))
        if (!faultLines(line).isEmpty() || !sanitizerLines(line).isEmpty())
            out << line;
    return out;
}
