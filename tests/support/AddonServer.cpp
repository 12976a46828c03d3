#include "AddonServer.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString AddonServer::script() {
    return QStringLiteral(KV_SOURCE_DIR "/tests/servers/addon_service.py");
}

AddonServer::AddonServer(const Options& options) : m_options(options) {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
}

AddonServer::~AddonServer() {
    stop();
}

bool AddonServer::start() {
    QStringList args{script(), "--cert", m_options.cert, "--key", m_options.key};
    if (!m_options.root.isEmpty())
        args << "--root" << m_options.root;
    if (m_options.tlsSilent)
        args << "--tls-silent";
    m_process.start(QStringLiteral(KV_PYTHON3), args);
    if (!m_process.waitForStarted(20000)) {
        m_error = "python3 did not start: " + m_process.errorString();
        return false;
    }
    QString line;
    if (!readLine(&line, 30000) || !line.startsWith("PORT ")) {
        m_error = "no port from the stand-in: " + line + " " +
                  QString::fromLocal8Bit(m_process.readAllStandardError());
        return false;
    }
    m_port = line.mid(5).toInt();
    return m_port > 0;
}

void AddonServer::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QUrl AddonServer::url(const QString& pathAndQuery) const {
    return QUrl(QString("https://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

bool AddonServer::readLine(QString* line, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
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

bool AddonServer::command(const QString& line) {
    m_process.write((line + "\n").toUtf8());
    QString answer;
    if (!readLine(&answer, 20000) || answer != "OK") {
        m_error = "command '" + line + "' answered: " + answer;
        return false;
    }
    return true;
}

QList<QJsonObject> AddonServer::listing(const char* command) {
    QList<QJsonObject> out;
    m_process.write(QByteArray(command) + "\n");
    QString line;
    while (readLine(&line, 20000) && line != "END")
        out.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return out;
}

QList<AddonServer::Query> AddonServer::queries() {
    QList<Query> out;
    for (const QJsonObject& o : listing("queries")) {
        Query q;
        q.raw = o.value("raw").toString();
        for (const QJsonValue& v : o.value("pairs").toArray()) {
            const QJsonArray kv = v.toArray();
            q.pairs.append({kv.at(0).toString(), kv.at(1).toString()});
        }
        for (const QJsonValue& v : o.value("latin1").toArray()) {
            const QJsonArray kv = v.toArray();
            q.latin1.append({kv.at(0).toString(), kv.at(1).toString()});
        }
        out.append(q);
    }
    return out;
}

QList<AddonServer::Request> AddonServer::requests() {
    QList<Request> out;
    for (const QJsonObject& o : listing("requests")) {
        const QJsonValue r = o.value("range");
        const QJsonValue e = o.value("accept_encoding");
        out.append({o.value("path").toString(), r.isString() ? r.toString() : QString(),
                    e.isString() ? e.toString() : QString()});
    }
    return out;
}
