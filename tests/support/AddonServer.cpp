/*
 * Runs the add-on service script as a child process and turns its replies into Qt values. start()
 * passes the options as arguments and keeps the port it gets back, which url() then builds on, so
 * url() is of use only after a successful start(). queries() and requests() each ask the script
 * for a listing anew and convert its JSON objects.
 */
#include "AddonServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString AddonServer::script() {
    return QStringLiteral(KV_SOURCE_DIR "/tests/servers/addon_service.py");
}

AddonServer::AddonServer(const Options& options) : m_options(options) {}

AddonServer::~AddonServer() {
    stop();
}

bool AddonServer::start() {
    QStringList args{"--cert", m_options.cert, "--key", m_options.key};
    if (!m_options.root.isEmpty())
        args << "--root" << m_options.root;
    if (m_options.tlsSilent)
        args << "--tls-silent";
    m_port = m_process.startServer(script(), args);
    // A result of 0 or below counts as a failed start.
    return m_port > 0;
}

void AddonServer::stop() {
    m_process.stop();
}

QUrl AddonServer::url(const QString& pathAndQuery) const {
    // The path goes in last, so a %20 or %1 inside it is not taken as a place marker by a later
    // arg().
    return QUrl(QString("https://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

QList<AddonServer::Query> AddonServer::queries() {
    QList<Query> out;
    for (const QJsonObject& o : m_process.listing("queries")) {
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
    for (const QJsonObject& o : m_process.listing("requests")) {
        const QJsonValue r = o.value("range");
        const QJsonValue e = o.value("accept_encoding");
        out.append({o.value("path").toString(), r.isString() ? r.toString() : QString(),
                    e.isString() ? e.toString() : QString()});
    }
    return out;
}
