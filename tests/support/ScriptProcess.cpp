/*
 * Drives a child process by writing one line to its stdin and reading the reply from its stdout
 * with a bounded wait. readLine() is the single place that reads stdout, and start(), ask() and
 * listing() build on it. Each reply has to be read in full before the next command, since a
 * left-over line would be taken for the next answer.
 */
#include "ScriptProcess.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

#include "TestWait.h"

ScriptProcess::ScriptProcess() {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
}

ScriptProcess::~ScriptProcess() {
    stop();
}

bool ScriptProcess::start(const QString& script, const QStringList& args, QString* firstLine) {
    m_process.start(QStringLiteral(KV_PYTHON3), QStringList{script} + args);
    if (!m_process.waitForStarted(TestWait::kOuterLimitMs)) {
        m_error = "python3 did not start: " + m_process.errorString();
        return false;
    }
    QString line;
    // On failure the process may still be running; stop() or the destructor ends it.
    if (!readLine(&line, TestWait::kOuterLimitMs)) {
        m_error = "no first line from " + script + ": " + errorOutput();
        return false;
    }
    *firstLine = line;
    return true;
}

int ScriptProcess::startServer(const QString& script, const QStringList& args) {
    QString line;
    if (!start(script, args, &line))
        return 0;
    // For "PORT 40123", mid(5) gives "40123". toInt() yields 0 for text that is no number, so that
    // fails as well.
    if (!line.startsWith("PORT ") || line.mid(5).toInt() <= 0) {
        m_error = "no port from " + script + ": " + line + " " + errorOutput();
        return 0;
    }
    return line.mid(5).toInt();
}

void ScriptProcess::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    // Closing stdin also ends a script that reads until the end of its input.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Reading empties the buffer, so each call returns only what arrived since the last one, including
// calls made to build an error text.
QString ScriptProcess::errorOutput() {
    return QString::fromLocal8Bit(m_process.readAllStandardError());
}

bool ScriptProcess::readLine(QString* line, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The buffer is checked before the process state, so a full line written just before the
    // script ended is still returned. The wait is cut into slices of at most 1 s, after which
    // state and deadline are looked at again.
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
            if (!m_process.canReadLine())
                return false;
            break;
        }
        m_process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
    }
    *line = QString::fromUtf8(m_process.readLine()).trimmed();
    return true;
}

QString ScriptProcess::ask(const QString& line) {
    m_process.write((line + "\n").toUtf8());
    QString answer;
    readLine(&answer, TestWait::kOuterLimitMs);
    return answer;
}

bool ScriptProcess::command(const QString& line) {
    const QString answer = ask(line);
    if (answer != "OK") {
        m_error = "command '" + line + "' answered: " + answer + " " + errorOutput();
        return false;
    }
    return true;
}

QList<QJsonObject> ScriptProcess::listing(const QString& command) {
    QList<QJsonObject> out;
    m_process.write((command + "\n").toUtf8());
    QString line;
    // A time-out or the script's end also stops the loop, and the rows read so far are returned.
    while (readLine(&line, TestWait::kOuterLimitMs) && line != "END")
        out.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return out;
}
