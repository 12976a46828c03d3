// A small tmpfs that a test mounts (root only) and fills until a given number
// of bytes is free: a disk that is full, or nearly. Unmounted when it goes.
//
//   SmallDisk disk(QDir::tempPath() + "/my-cache");
//   ASSERT_TRUE(disk.Mount("size=256k,mode=0755"));
//   disk.Fill(0);   // nothing free
#pragma once

#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QString>

class SmallDisk {
public:
    explicit SmallDisk(const QString& path) : m_path(path) {}
    ~SmallDisk() { Unmount(); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mount(const QString& options) {
        if (!QDir().mkpath(m_path))
            return false;
        if (::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", 0,
                    options.toLatin1().constData()) != 0)
            return false;
        m_mounted = true;
        return true;
    }
    // Writes filler files until at most leaveFree bytes are free (4 KiB pages).
    void Fill(qint64 leaveFree) {
        QFile filler(m_path + "/filler" + QString::number(++m_fillers));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'f');
        for (qint64 left = Free() - leaveFree; left > 0; left -= block.size())
            if (filler.write(block.constData(), qMin<qint64>(left, block.size())) <= 0)
                break;
    }
    // Gives the filler back.
    void Empty() {
        for (; m_fillers > 0; --m_fillers)
            QFile::remove(m_path + "/filler" + QString::number(m_fillers));
    }
    qint64 Free() const { return QStorageInfo(m_path).bytesAvailable(); }
    bool Unmount() {
        if (!m_mounted)
            return true;
        m_mounted = ::umount(QFile::encodeName(m_path).constData()) != 0;
        return !m_mounted;
    }
    QString Path() const { return m_path; }

private:
    QString m_path;
    bool m_mounted = false;
    int m_fillers = 0;
};
