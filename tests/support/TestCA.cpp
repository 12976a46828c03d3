/*
 * Runs the openssl tool step by step to fill a temporary directory with a CA, two certificates
 * signed by it and a self-signed one. The constructor does all of this, and ok() becomes true only
 * if each step succeeded. After a failure, error() holds the failed command with its output, or
 * the file or directory problem.
 */
#include "TestCA.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {
// With -nodes the private keys are written unencrypted, so openssl does not stop to ask for a
// passphrase.
const QStringList kEcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
}

TestCA::TestCA() {
    if (!m_dir.isValid()) {
        m_error = "no temporary directory";
        return;
    }
    // The CA has to come first, since leaf() signs with its key and certificate. The chain stops
    // at the first failure, which keeps that step's message in m_error.
    m_ok = openssl(QStringList{"req", "-x509"} + kEcKey +
                   QStringList{"-keyout", m_dir.filePath("ca.key"), "-out", caFile(), "-days", "2",
                               "-subj", "/CN=Throwaway Test CA", "-addext",
                               "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"}) &&
           leaf("host", "IP:127.0.0.1,DNS:localhost") &&
           leaf("wronghost", "DNS:wrong-host.invalid") &&
           openssl(QStringList{"req", "-x509"} + kEcKey +
                   QStringList{"-keyout", selfSigned().key, "-out", selfSigned().cert, "-days", "2",
                               "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
}

bool TestCA::leaf(const QString& name, const QString& san) {
    const QString csr = m_dir.filePath(name + ".csr");
    const QString ext = m_dir.filePath(name + ".ext");
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly)) {
        m_error = "cannot write " + ext;
        return false;
    }
    // The request carries no subject alternative name; the signing step takes it and the usages
    // from this file.
    f.write(QString("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
                .arg(san)
                .toUtf8());
    f.close();
    return openssl(QStringList{"req"} + kEcKey +
                   QStringList{"-keyout", pair(name).key, "-out", csr, "-subj", "/CN=" + name}) &&
           openssl({"x509", "-req", "-in", csr, "-CA", caFile(), "-CAkey", m_dir.filePath("ca.key"),
                    "-CAcreateserial", "-out", pair(name).cert, "-days", "2", "-extfile", ext});
}

bool TestCA::openssl(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("openssl", args);
    // waitForFinished() also returns false when openssl could not be started, so a missing tool
    // ends here too.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = "openssl " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

bool TestCA::trustInQt() const {
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(caFile());
    if (certs.isEmpty())
        return false;
    // This is a copy; the CA takes effect only when it is set back as the default.
    QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
    cfg.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(cfg);
    return true;
}
