// A python3 script run as a test's helper process: started with its arguments, then
// driven line by line over stdin/stdout. The first line it prints is read by start();
// commands are answered "OK" (or anything else, reported through error()), listings
// end with a line "END". Every wait ends when the script does, and is bounded by
// the tests' outer limit (TestWait::kOuterLimitMs) for a script that hangs.
//
//   ScriptProcess p;
//   QString first;
//   ASSERT_TRUE(p.start(script, args, &first)) << p.error();   // e.g. "PORT 40123"
//   ASSERT_TRUE(p.command("fault /x 404")) << p.error();
//   QList<QJsonObject> rows = p.listing("requests");
//
// The process gets "quit" and the end of its stdin when stop() runs or the object
// goes away, and is killed if it has not ended 10 s later.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class ScriptProcess {
public:
    ScriptProcess();
    ~ScriptProcess();
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    bool start(const QString& script, const QStringList& args, QString* firstLine);
    // start() for a server script whose first line is "PORT <n>"; the port, 0 on failure.
    int startServer(const QString& script, const QStringList& args);
    void stop();
    bool running() const { return m_process.state() == QProcess::Running; }

    // Sends one line; true when the answer is "OK".
    bool command(const QString& line);
    // Sends one line and returns its one-line answer (empty after a time-out).
    QString ask(const QString& line);
    // Sends one line and collects the JSON lines answered up to "END".
    QList<QJsonObject> listing(const QString& line);
    QString error() const { return m_error; }
    // What the script wrote to stderr so far.
    QString errorOutput();

private:
    bool readLine(QString* line, int timeoutMs);

    QProcess m_process;
    QString m_error;
};
