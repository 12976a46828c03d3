// Starts tests/servers/addon_service.py (the add-on service stand-in) on 127.0.0.1
// with a port chosen at run time, talks to it over its stdin/stdout and stops it
// when the object goes away.
//
//   TestCA ca;  ca.trustInQt();
//   AddonServer server(ca.host());            // or {cert, key}
//   ASSERT_TRUE(server.start()) << server.error();
//   server.setFixture(replyXmlPath);          // what /addons/get_addons.php answers
//   server.setFault("404");                   // ... or a fault (see the script's help)
//   server.holdNextQuery(); ...; server.waitForHeldQuery(); ...; server.release();
//   QUrl u = server.url("/files/pkg.bin");    // https://127.0.0.1:<port>/files/pkg.bin
//   QList<AddonServer::Query> q = server.queries();   // decoded with urllib.parse
//
// Every wait is bounded; a failure is reported through error() and the result.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include "ScriptProcess.h"
#include "TestCA.h"

class AddonServer {
public:
    struct Options {
        QString cert;
        QString key;
        QString root;  // directory served under /files/
        bool tlsSilent = false;
    };
    struct Query {
        QString raw;                            // the query text as it reached the server
        QList<QPair<QString, QString>> pairs;   // urllib.parse.parse_qsl of it (UTF-8)
        QList<QPair<QString, QString>> latin1;  // the same, decoding the bytes as Latin-1
    };

    explicit AddonServer(const Options& options);
    explicit AddonServer(const TestCA::Pair& pair)
        : AddonServer(Options{pair.cert, pair.key, QString(), false}) {}
    ~AddonServer();
    AddonServer(const AddonServer&) = delete;
    AddonServer& operator=(const AddonServer&) = delete;

    bool start();
    void stop();
    int port() const { return m_port; }
    QString hostPort() const { return QString("127.0.0.1:%1").arg(m_port); }
    QUrl url(const QString& pathAndQuery) const;
    QString error() const { return m_process.error(); }

    struct Request {
        QString path;            // path and query as sent
        QString range;           // the Range header, null when there was none
        QString acceptEncoding;  // the Accept-Encoding header, null when there was none
    };

    bool setFixture(const QString& path) { return command("fixture " + path); }
    bool setFault(const QString& how) { return command("fault " + how); }
    // The next query is recorded, then left unanswered until release().
    bool holdNextQuery() { return command("hold"); }
    // Returns once a query waits after holdNextQuery() (bounded).
    bool waitForHeldQuery() { return command("held"); }
    bool release() { return command("release"); }
    // Each of the next n file downloads sends half of its file, then waits for
    // releaseFile() (the earliest first).
    bool holdFiles(int n) { return command(QStringLiteral("holdfiles %1").arg(n)); }
    // Returns once n file downloads have sent their first half (bounded).
    bool waitForHeldFiles(int n) { return command(QStringLiteral("fileheld %1").arg(n)); }
    bool releaseFile() { return command("releasefile"); }
    QList<Query> queries();
    QList<Request> requests();

    static QString script();

private:
    bool command(const QString& line) { return m_process.command(line); }

    Options m_options;
    ScriptProcess m_process;
    int m_port = 0;
};
