/*
 * Writes an apache2 configuration into a temporary directory, runs the server on it as a child
 * process and waits until it takes connections. start() picks a port, has writeConfig() build the
 * folders, password file and configuration around it, and then relies on waitUntilListening(); a
 * server that does not listen in time is stopped and tried again on a new port. These steps share
 * the port, the process and the directory, so url() and the log readers describe the latest
 * attempt.
 */
#include "ApacheServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include "TestWait.h"

namespace {
const char kModules[] = "/usr/lib/apache2/modules/";

bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Children running as nobody must reach the served folder through every directory
// above it. Only the test's own directories under /tmp are opened (o+x: passing
// through, no listing); any other closed directory is reported.
bool makeTraversable(const QString& path, QString* closed) {
    QDir d(path);
    do {
        struct stat st;
        const QString abs = d.absolutePath();
        const QByteArray p = QFile::encodeName(abs);
        // In a do-while, continue goes on to the cdUp() test, so a directory that is already
        // passable, or cannot be examined, just moves the walk to its parent.
        if (::stat(p.constData(), &st) != 0 || (st.st_mode & S_IXOTH))
            continue;
        // The slash after /tmp keeps /tmp itself from being changed. The mask keeps the permission
        // and sticky bits and drops the file type, so 0700 becomes 0701.
        if (!abs.startsWith("/tmp/") || st.st_uid != ::geteuid() ||
            ::chmod(p.constData(), (st.st_mode & 07777) | S_IXOTH) != 0) {
            *closed = abs;
            return false;
        }
    } while (d.cdUp());
    return true;
}

// Port 0 lets the system choose. The probe closes on return, which frees the number for apache2; a
// result of 0 means that nothing could be bound.
int freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}
}  // namespace

ApacheServer::ApacheServer() : ApacheServer(Options()) {}

ApacheServer::ApacheServer(const Options& options) : m_options(options) {
    // Start-up complaints on stderr then arrive in the readAll() that start() puts into its error
    // text.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ApacheServer::~ApacheServer() {
    stop();
}

QUrl ApacheServer::url(const QString& encodedPath) const {
    return QUrl(QString("%1://127.0.0.1:%2%3").arg(scheme()).arg(m_port).arg(encodedPath),
                QUrl::StrictMode);
}

QString ApacheServer::errorLog() const {
    QFile f(m_dir.filePath("error.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString ApacheServer::wireLogConfig() {
    return "LogFormat \"%m %>s %I\" wire\nCustomLog \"wire.log\" wire\n";
}

qint64 ApacheServer::wireBytes(qint64 from, const QString& last, QStringList* lines) const {
    QStringList seen;
    qint64 bytes = 0;
    QDeadlineTimer deadline(5000);
    for (;;) {
        QFile f(wireLog());
        // Each pass reads again from the same offset, so the lines and the sum start over;
        // otherwise a line seen twice would count twice.
        seen.clear();
        bytes = 0;
        if (f.open(QIODevice::ReadOnly) && f.seek(from)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (line.isEmpty())
                    continue;
                seen << QString::fromLatin1(line);
                bytes += line.split(' ').value(2).toLongLong();
            }
        }
        // On timeout the caller gets whatever was logged so far, with no sign but the missing line
        // in lines. An empty last matches on the first pass.
        if (seen.join('\n').contains(last) || deadline.hasExpired())
            break;
        QThread::msleep(50);
    }
    if (lines)
        *lines = seen;
    return bytes;
}

bool ApacheServer::writeConfig() {
    const QString d = m_dir.path();
    const bool root = ::geteuid() == 0;
    QDir(d).mkpath("htdocs");
    QDir(d).mkpath("lock");
    QDir(d).mkpath("run");
    // mkpath() leaves the modes to the umask, so as root the folders the children write to are
    // opened with an explicit chmod.
    if (root) {
        QString closed;
        if (!makeTraversable(d, &closed)) {
            m_error = "the server's children (nobody) cannot pass through " + closed;
            return false;
        }
        ::chmod(QFile::encodeName(m_dir.filePath("htdocs")).constData(), 0777);
        ::chmod(QFile::encodeName(m_dir.filePath("lock")).constData(), 0777);
    }
    // No mod_dir: a collection named without its trailing slash is answered, not
    // redirected, as WebDAV clients expect.
    QStringList modules{"mpm_event", "authz_core", "authn_core", "dav", "dav_fs", "mime"};
    const bool tls = !m_options.tls.cert.isEmpty();
    if (tls)
        modules << "ssl"
                << "socache_shmcb";
    if (!m_options.users.isEmpty())
        modules << (m_options.digest ? "auth_digest" : "auth_basic") << "authn_file"
                << "authz_user";

    QString conf;
    conf += QString(
                "ServerRoot \"%1\"\nDefaultRuntimeDir \"%1/run\"\nPidFile \"%1/run/httpd.pid\"\n"
                "ErrorLog \"%1/error.log\"\nLogLevel warn\nServerName 127.0.0.1\n"
                "Listen 127.0.0.1:%2\n")
                .arg(d)
                .arg(m_port);
    if (root)
        conf += "User nobody\nGroup nogroup\n";
    // "dav_fs" becomes "LoadModule dav_fs_module /usr/lib/apache2/modules/mod_dav_fs.so". These
    // lines come before the directives of the loaded modules, which apache2 would otherwise reject
    // as unknown.
    for (const QString& m : modules)
        conf += QString("LoadModule %1_module %2mod_%1.so\n").arg(m, kModules);
    conf +=
        "KeepAlive On\nMaxKeepAliveRequests 0\nKeepAliveTimeout 30\nTimeout 60\n"
        "TypesConfig /etc/mime.types\n";
    conf += QString("DAVLockDB \"%1/lock/DAVLock\"\nDocumentRoot \"%1/htdocs\"\n").arg(d);
    if (tls)
        conf += QString(
                    "SSLEngine on\nSSLCertificateFile \"%1\"\nSSLCertificateKeyFile \"%2\"\n"
                    "SSLSessionCache \"shmcb:%3/run/ssl_scache(512000)\"\n")
                    .arg(m_options.tls.cert, m_options.tls.key, d);
    conf += m_options.serverConfig + "\n";
    conf += QString("<Directory \"%1/htdocs\">\n  Dav On\n  Options None\n  AllowOverride None\n")
                .arg(d);
    if (m_options.users.isEmpty()) {
        conf += "  Require all granted\n";
    } else {
        QByteArray passwords;
        for (const auto& u : m_options.users) {
            // Digest stores the MD5 of user:realm:password in hex, so the realm here must equal
            // the AuthName below or no password matches. For alice the line is "alice:apache
            // test:" and 32 hex digits; Basic stores "alice:{SHA}" and the Base64 of the
            // password's SHA-1.
            if (m_options.digest)
                passwords +=
                    u.first.toUtf8() + ":" + realm().toUtf8() + ":" +
                    QCryptographicHash::hash((u.first + ":" + realm() + ":" + u.second).toUtf8(),
                                             QCryptographicHash::Md5)
                        .toHex() +
                    "\n";
            else
                passwords += u.first.toUtf8() + ":{SHA}" +
                             QCryptographicHash::hash(u.second.toUtf8(), QCryptographicHash::Sha1)
                                 .toBase64() +
                             "\n";
        }
        if (!writeFile(m_dir.filePath("passwords"), passwords)) {
            m_error = "cannot write the password file";
            return false;
        }
        // The children read this file as nobody while they answer requests, so it must be readable
        // whatever the umask.
        if (root)
            ::chmod(QFile::encodeName(m_dir.filePath("passwords")).constData(), 0644);
        conf += QString("  AuthType %1\n  AuthName \"%2\"\n  %3 \"%4\"\n  Require valid-user\n")
                    .arg(m_options.digest ? "Digest" : "Basic", realm(), "AuthUserFile",
                         m_dir.filePath("passwords"));
        if (m_options.digest)
            conf += "  AuthDigestProvider file\n";
        else
            conf += "  AuthBasicProvider file\n";
    }
    conf += m_options.extraConfig;
    conf += "\n</Directory>\n";
    if (!writeFile(m_dir.filePath("apache2.conf"), conf.toUtf8())) {
        m_error = "cannot write the configuration";
        return false;
    }
    return true;
}

bool ApacheServer::start() {
    if (!m_dir.isValid()) {
        m_error = "no temporary directory";
        return false;
    }
    // The port is free when probed; another process may take it before apache binds
    // it, so a failed start tries again with a new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freePort();
        if (m_port == 0)
            continue;
        // Every attempt writes the configuration anew because Listen holds the port. A failure
        // here would not go away with another port, so it ends the loop.
        if (!writeConfig())
            return false;
        QFile::remove(m_dir.filePath("error.log"));
        // -DFOREGROUND keeps apache2 from detaching, so m_process stays the server itself and its
        // state and signals mean what the code below expects.
        m_process.start("/usr/sbin/apache2",
                        {"-f", m_dir.filePath("apache2.conf"), "-DFOREGROUND"});
        if (!m_process.waitForStarted(10000)) {
            m_error = "apache2 did not start: " + m_process.errorString();
            return false;
        }
        if (waitUntilListening())
            return true;
        m_error =
            "apache2 did not listen: " + QString::fromLocal8Bit(m_process.readAll()) + errorLog();
        stop();
    }
    return false;
}

bool ApacheServer::waitUntilListening() {
    // Ends at once when apache2 does; the limit is for one that hangs.
    QDeadlineTimer deadline(TestWait::kOuterLimitMs);
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running)
            return false;
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        if (s.waitForConnected(500))
            return true;
        // Serves as the pause between tries after a refused connection, and notices an apache2
        // that exits meanwhile.
        if (m_process.waitForFinished(50))
            return false;
    }
    return false;
}

void ApacheServer::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
