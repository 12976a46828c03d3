#include "LocalPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>
#include <QTcpServer>

#include "TestWait.h"

bool LocalPort::isFree(quint16 port) {
    QTcpServer probe;
    const bool ok = probe.listen(QHostAddress(QHostAddress::LocalHost), port);
    probe.close();
    return ok;
}

namespace {
// Inodes of the sockets listening on the port, from the kernel's tables.
QSet<QString> listeningInodes(quint16 port) {
    QSet<QString> inodes;
    // The tables show ports as four upper-case hex digits: 8080 is 1F90, and 80 is padded to 0050.
    const QString hexPort = QString("%1").arg(port, 4, 16, QChar('0')).toUpper();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine();  // the heading
        while (!f.atEnd()) {
            const QStringList field =
                QString::fromLatin1(f.readLine()).split(' ', Qt::SkipEmptyParts);
            // local address "ADDR:PORT", state 0A (listening), inode in field 9
            if (field.size() > 9 && field.at(1).endsWith(":" + hexPort) && field.at(3) == "0A")
                inodes.insert(field.at(9));
        }
    }
    return inodes;
}
}  // namespace

QString LocalPort::holder(quint16 port) {
    const QSet<QString> inodes = listeningInodes(port);
    if (inodes.isEmpty())
        return "no listening socket found (the port may be bound without listening)";
    QStringList holders;
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        const qint64 n = pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QDir fds("/proc/" + pid + "/fd");
        bool holds = false;
        // QDir::System is needed because these links point at names such as socket:[12345] that
        // exist nowhere as files, and QDir leaves such links out by default. The listing is empty
        // for a process whose descriptors this user may not read.
        for (const QString& fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            // symLinkTarget() puts a directory in front of the relative target, hence endsWith()
            // below.
            const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
            for (const QString& inode : inodes)
                holds = holds || target.endsWith("socket:[" + inode + "]");
            if (holds)
                break;
        }
        if (!holds)
            continue;
        if (n == self) {
            holders << "this test process";
            continue;
        }
        QFile comm("/proc/" + pid + "/comm");
        const QString name =
            comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : "?";
        holders << QString("pid %1 (%2)").arg(pid, name);
    }
    if (holders.isEmpty())
        return "a process outside this test's view (another user's, or one in another "
               "container on the same network)";
    return holders.join(", ");
}

bool LocalPort::waitUntilFree(quint16 port, QString* message, int limitMs) {
    if (message)
        message->clear();
    if (isFree(port))
        return true;
    // Asked before the wait, since a freed port no longer has a holder to name.
    const QString first = holder(port);
    QElapsedTimer waited;
    waited.start();
    const bool freed = TestWait::until([port] { return isFree(port); }, limitMs);
    // The message stays empty only if the port was free at once; a true result after a wait also
    // carries one. The failure text asks holder() again, as the port may have changed hands.
    if (message) {
        *message = freed ? QString(
                               "127.0.0.1:%1 was held by %2 outside this test; it was free "
                               "after %3 s")
                               .arg(port)
                               .arg(first)
                               .arg(waited.elapsed() / 1000.0, 0, 'f', 1)
                         : QString(
                               "127.0.0.1:%1 is held by %2, outside this test, and was not "
                               "let go within %3 s: the test needs that fixed port")
                               .arg(port)
                               .arg(holder(port))
                               .arg(limitMs / 1000);
    }
    return freed;
}
