#include "UpdateListener.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

UpdateListener::UpdateListener(QObject* parent)
    : QObject(parent), m_tcpServer(new QTcpServer(this)), m_socket(nullptr) {
    connect(m_tcpServer, &QTcpServer::newConnection, this, &UpdateListener::newLocalConnection);
}

UpdateListener::~UpdateListener() {
    delete m_tcpServer;
}

bool UpdateListener::isListening() const {
    return m_tcpServer && m_tcpServer->isListening();
}

void UpdateListener::startListener() {
    // A taken port is not an error: the updater then runs without the listener.
    m_tcpServer->listen(QHostAddress(QHostAddress::LocalHost), kPort);
}

void UpdateListener::newLocalConnection() {
    qDebug() << "UpdateListener newLocalConnection()";
    m_socket = m_tcpServer->nextPendingConnection();
    if (!m_socket)
        return;
    static const char kAnswer[] = "UpdaterRuning";
    m_socket->write(kAnswer, sizeof(kAnswer) - 1);
    if (m_socket->waitForBytesWritten(m_writeTimeoutMs)) {
        // A zero linger makes the close a reset, as the reader expects,
        // instead of an orderly shutdown.
        const qintptr fd = m_socket->socketDescriptor();
        if (fd >= 0) {
            struct linger lg;
            lg.l_onoff = 1;
            lg.l_linger = 0;
            ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        }
        m_socket->abort();
    }
    delete m_socket;
    m_socket = nullptr;
}
