// Starts tests/servers/sharepoint_service.py (the SharePoint stand-in) on 127.0.0.1
// with a port chosen at run time, drives it over its stdin and stops it when the
// object goes away. The script's help lists the commands behind each call.
//
//   TestCA ca;  ca.trustInQt();
//   SharePointServer server(ca.host());             // HTTPS; SharePointServer::plain() for http
//   ASSERT_TRUE(server.start()) << server.error();
//   server.addUser("STANDIN\\alice", "pw");
//   server.setAuth("/sites/a", "basic,digest,ntlm");  // longest prefix holds
//   server.setFault("/sites/a/_vti_bin", "500", "Cannot complete this action", 1);
//   QUrl u = server.url("/sites/a/Shared%20Documents/a.pdf");
//   for (const SharePointServer::Request& r : server.requests())
//       qDebug() << r.method() << r.path() << r.authScheme() << r.authUser() << r.status();
//
// The default content (no loadModel): the sites "/" and "/sites/a", a library
// "Shared Documents" in each, "/sites/a/Shared Documents/Sub Folder", and the
// documents "/Shared Documents/readme.pdf", "/sites/a/Shared Documents/a.pdf" and
// "/sites/a/Shared Documents/Sub Folder/b c.pdf" (checked out by "STANDIN\bob").
// Prefixes and document paths are given decoded ("/sites/a/Shared Documents").
// The request log holds no password, digest or cookie value.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "ScriptProcess.h"
#include "TestCA.h"

class SharePointServer {
public:
    struct Options {
        QString cert;
        QString key;
        bool plain = false;  // http instead of https (cert and key unused)
        QString model;       // a JSON model file, loaded before the port is printed
    };

    // One request as the stand-in saw it.
    struct Request {
        QJsonObject json;  // the whole record (see sharepoint/server.py)
        QString method() const { return json.value("method").toString(); }
        QString path() const { return json.value("path").toString(); }  // as sent, encoded
        QString decodedPath() const { return json.value("decoded_path").toString(); }
        int status() const { return json.value("status").toInt(); }
        int connection() const { return json.value("conn").toInt(); }
        // Scheme and user name of the Authorization header; empty when there was none.
        QString authScheme() const {
            return json.value("auth").toObject().value("scheme").toString();
        }
        QString authUser() const { return json.value("auth").toObject().value("user").toString(); }
        // The user the server accepted for this request; empty when none.
        QString user() const { return json.value("user").toString(); }
        QStringList cookieNames() const;
        // The first header of that name (ignoring case); null when absent. Authorization
        // reads "<scheme> *", Cookie "name=*;...".
        QString header(const QString& name) const;
        // The header lines exactly as received ("Name: value"), redacted as above.
        QStringList rawHeaders() const;
        // SOAP: the operation element's name and namespace and the parameters in order.
        QString soapOperation() const {
            return json.value("soap").toObject().value("operation").toString();
        }
        QJsonArray soapParams() const {
            return json.value("soap").toObject().value("params").toArray();
        }
    };

    explicit SharePointServer(const Options& options);
    explicit SharePointServer(const TestCA::Pair& pair)
        : SharePointServer(Options{pair.cert, pair.key, false, QString()}) {}
    static Options plain() { return Options{QString(), QString(), true, QString()}; }

    bool start();
    void stop() { m_process.stop(); }
    int port() const { return m_port; }
    QString scheme() const { return m_options.plain ? "http" : "https"; }
    QString hostPort() const {
        return QString(m_host.contains(':') ? "[%1]:%2" : "%1:%2").arg(m_host).arg(m_port);
    }
    // The address to listen on, before start(): "127.0.0.1" (the default) or "::1".
    void setListenAddress(const QString& host) { m_host = host; }
    // scheme://127.0.0.1:<port> followed by the encoded path (and query).
    QUrl url(const QString& pathAndQuery) const;
    QString error() const { return m_error.isEmpty() ? m_process.error() : m_error; }

    bool addUser(const QString& name, const QString& password);
    bool setAuth(const QString& prefix, const QString& schemes);  // "none" lifts it
    bool setForms(const QString& prefix, bool on);
    // times 0: until clearFault.
    bool setFault(const QString& prefix, const QString& kind, const QString& arg = QString(),
                  int times = 0);
    // The same for the requests of one method only (e.g. "PUT"); the others
    // under the prefix are answered as usual. It comes before a fault by path
    // and is lifted by "method-fault METHOD PREFIX none" or clearFaults().
    bool setMethodFault(const QString& prefix, const QString& method, const QString& kind,
                        const QString& arg = QString(), int times = 0);
    bool clearFault(const QString& prefix);
    bool clearFaults() { return command("faults-clear"); }
    // "name: value" on every answer under the prefix (name without blanks).
    bool addHeader(const QString& prefix, const QString& name, const QString& value);
    // A valid sign-in cookie, "StandInAuth=<value>"; empty on failure.
    QString newSession();
    QStringList signInTokens();  // the FedAuth values the web sign-in handed out
    bool useCertificate(const TestCA::Pair& pair) {
        return command("cert " + pair.cert + " " + pair.key);
    }
    bool setTlsSilent(bool on) { return command(QString("tls-silent ") + (on ? "on" : "off")); }
    bool setDavPrefix(const QString& prefix);  // empty: the default namespace
    bool setPutReplaceStatus(int status) { return command(QString("putreplace %1").arg(status)); }
    bool setWebHost(const QString& hostPort);  // empty: the Host header
    bool loadModel(const QString& path);
    // The model's document: {"exists", "size", "sha256", "version", "checkout", "list", "item"}.
    QJsonObject document(const QString& decodedPath);
    QList<Request> requests();
    bool clearRequests() { return command("clear"); }
    bool releaseHeld() { return command("release"); }
    bool command(const QString& line) { return m_process.command(line); }
    QString errorOutput() { return m_process.errorOutput(); }

    static QString script();

private:
    Options m_options;
    ScriptProcess m_process;
    int m_port = 0;
    QString m_host = QStringLiteral("127.0.0.1");
    QString m_error;
};
