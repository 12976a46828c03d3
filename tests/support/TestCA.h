// A throwaway certificate authority made with the openssl tool for one test process:
// a certificate for 127.0.0.1 (and localhost) signed by it, one signed by it for another host name,
// and a self-signed one for 127.0.0.1.
//
//   TestCA ca;                         // files under a temporary directory
//   ASSERT_TRUE(ca.ok()) << ca.error();
//   ca.trustInQt();                    // Qt's default SSL configuration trusts the CA
//   AddonServer server({ca.host().cert, ca.host().key});
//
// trustInQt() changes only this process's default configuration, the same way a
// program would add a CA; nothing switches verification off.
#pragma once

#include <QString>
#include <QTemporaryDir>

class TestCA {
public:
    struct Pair {
        QString cert;
        QString key;
    };

    TestCA();

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QString dir() const { return m_dir.path(); }
    QString caFile() const { return m_dir.filePath("ca.pem"); }
    Pair host() const { return pair("host"); }
    Pair wrongHost() const { return pair("wronghost"); }
    Pair selfSigned() const { return pair("selfsigned"); }

    // Adds the CA to QSslConfiguration::defaultConfiguration().
    bool trustInQt() const;

private:
    Pair pair(const QString& name) const {
        return {m_dir.filePath(name + ".pem"), m_dir.filePath(name + ".key")};
    }
    bool openssl(const QStringList& args);
    bool leaf(const QString& name, const QString& san);

    QTemporaryDir m_dir;
    bool m_ok = false;
    QString m_error;
};
