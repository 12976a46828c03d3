// Who holds a fixed port: a listener of another process named by its id and
// name, our own named as such, and the wait for the port to be let go.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>

#include "LocalPort.h"
#include "TestApp.h"

namespace {

// Listens on a port the system chooses, prints it, and holds it until its
// stdin closes.
const char kHolder[] =
    "import socket, sys\n"
    "s = socket.socket()\n"
    "s.bind(('127.0.0.1', 0))\n"
    "s.listen(1)\n"
    "print(s.getsockname()[1], flush=True)\n"
    "sys.stdin.read()\n";

TEST(LocalPort, NamesTheProcessHoldingThePortAndWaitsForIt) {
    kvTestApp();
    QProcess holder;
    holder.start(KV_PYTHON3, {"-c", kHolder});
    ASSERT_TRUE(holder.waitForStarted(60000));
    ASSERT_TRUE(holder.waitForReadyRead(60000));
    const quint16 port = quint16(holder.readLine().trimmed().toUInt());
    ASSERT_GT(port, 0);

    EXPECT_FALSE(LocalPort::isFree(port));
    const QString name = QString("pid %1 (python3").arg(holder.processId());
    EXPECT_TRUE(LocalPort::holder(port).startsWith(name)) << LocalPort::holder(port).toStdString();
    QString message;
    EXPECT_FALSE(LocalPort::waitUntilFree(port, &message, 500));
    EXPECT_TRUE(message.contains(QString("127.0.0.1:%1 is held by %2").arg(port).arg(name)))
        << message.toStdString();

    // Let go while the wait runs.
    QTimer::singleShot(300, [&holder] { holder.closeWriteChannel(); });
    EXPECT_TRUE(LocalPort::waitUntilFree(port, &message, 60000)) << message.toStdString();
    EXPECT_TRUE(message.contains(QString("127.0.0.1:%1 was held by %2").arg(port).arg(name)))
        << message.toStdString();
    EXPECT_TRUE(message.contains("was free after")) << message.toStdString();
    EXPECT_TRUE(holder.state() == QProcess::NotRunning || holder.waitForFinished(60000));
    EXPECT_TRUE(LocalPort::isFree(port));
    message.clear();
    EXPECT_TRUE(LocalPort::waitUntilFree(port, &message, 500));
    EXPECT_TRUE(message.isEmpty());
}

TEST(LocalPort, OurOwnListenerIsNamedAsSuch) {
    kvTestApp();
    QTcpServer own;
    ASSERT_TRUE(own.listen(QHostAddress(QHostAddress::LocalHost), 0));
    EXPECT_FALSE(LocalPort::isFree(own.serverPort()));
    EXPECT_EQ(LocalPort::holder(own.serverPort()), "this test process");
}

}  // namespace
