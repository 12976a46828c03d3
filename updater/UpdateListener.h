#pragma once

#include <QObject>

class QTcpServer;
class QTcpSocket;

// Lets the reader see a running updater: every connection to 127.0.0.1:8999
// gets the 13 bytes "UpdaterRuning" and is then reset.
class UpdateListener : public QObject {
    Q_OBJECT
public:
    explicit UpdateListener(QObject* parent = nullptr);
    ~UpdateListener() override;

    static constexpr quint16 kPort = 8999;

    // The write wait; tests shorten it.
    void setWriteTimeout(int msecs) { m_writeTimeoutMs = msecs; }
    bool isListening() const;

public slots:
    void startListener();
    void newLocalConnection();

private:
    QTcpServer* m_tcpServer;
    QTcpSocket* m_socket;
    int m_writeTimeoutMs = 60000;
};
