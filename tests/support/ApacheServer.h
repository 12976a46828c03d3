// A real apache2 (mod_dav) on 127.0.0.1 for one test: the configuration, the served
// folder, the DAV lock database and the logs live in a directory of the test's own;
// the port is chosen at run time. Plain http, or HTTPS with a TestCA pair.
//
//   TestCA ca;
//   ApacheServer::Options o;
//   o.tls = ca.host();                        // leave empty for plain http
//   o.users = {{"alice", "pw"}};              // Basic (or o.digest = true) on the whole tree
//   ApacheServer apache(o);
//   ASSERT_TRUE(apache.start()) << apache.error();
//   QUrl u = apache.url("/Docs/a.pdf");       // the served folder apache.root() is "/"
//
// Started as root, the children run as nobody/nogroup: the served folder and the lock
// database are made writable for them and the directories above the test's own
// directory traversable (o+x, no listing). The server is stopped (SIGTERM, then kill)
// when the object goes away; every wait is bounded.
#pragma once

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include "TestCA.h"

class ApacheServer {
public:
    struct Options {
        TestCA::Pair tls;                      // empty: plain http
        QList<QPair<QString, QString>> users;  // empty: no authentication
        bool digest = false;                   // Digest instead of Basic for the users
        QString extraConfig;                   // appended inside the served <Directory>
        QString serverConfig;                  // at server level; relative paths are in dir()
    };

    ApacheServer();
    explicit ApacheServer(const Options& options);
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    bool start();
    void stop();
    int port() const { return m_port; }
    QString scheme() const { return m_options.tls.cert.isEmpty() ? "http" : "https"; }
    QUrl url(const QString& encodedPath) const;
    // The folder served as "/".
    QString root() const { return m_dir.filePath("htdocs"); }
    QString dir() const { return m_dir.path(); }
    QString error() const { return m_error; }
    // The server's error log so far.
    QString errorLog() const;
    // Server configuration that logs each request's method, status and the
    // bytes the server read for it, head and body (mod_logio's %I), to
    // wireLog(); for serverConfig.
    static QString wireLogConfig();
    QString wireLog() const { return m_dir.filePath("wire.log"); }
    // The bytes of the requests logged from that offset on, once a line
    // holding last is there (a line is written as its request ends; 5 s at
    // most); the lines in lines.
    qint64 wireBytes(qint64 from, const QString& last, QStringList* lines = nullptr) const;

    static QString realm() { return QStringLiteral("apache test"); }

private:
    bool writeConfig();
    bool waitUntilListening();

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};
