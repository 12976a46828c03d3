#include "UpdateListener.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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
            // A reset drops whatever the kernel has not sent yet: let the answer
            // leave first (bounded, so that a stuck peer cannot hold the updater).
            for (int i = 0; i < 250; ++i) {
                int unsent = 0;
                if (::ioctl(static_cast<int>(fd), SIOCOUTQ, &unsent) != 0 || unsent == 0)
                    break;
                ::usleep(2000);
            }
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
