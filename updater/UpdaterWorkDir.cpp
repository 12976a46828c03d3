/*
 * Keeps concurrent updater runs of one user from deleting each other's working files. A run makes
 * a folder named after its pid and holds an flock on it through a descriptor kept in one
 * process-wide record. A sweep then judges other run folders by pid and lock, deletes those whose
 * run has ended and reports whether another may be live; the shared unpack folder is emptied only
 * when none is. The run's own folder must exist before the sweep, so that a run starting meanwhile
 * can see it.
 */
#include "UpdaterWorkDir.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Comm.h"

QString getUpdaterWorkDir() {
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
           QStringLiteral("/Library/Application Support/Kavri Software/updater");
}

QString getUncompressDir() {
    return getUpdaterWorkDir() + QStringLiteral("/uncompress/");
}

// Halves are integer divisions: centre (500, 300) with size 401 x 200 gives (300, 200).
QPoint centeredTopLeft(const QPoint& centre, const QSize& size) {
    return QPoint(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
}

// Never waits: a lock held elsewhere returns false at once. ENOLCK counts as success but sets
// refused, so a caller that needs the lock as proof must check that flag. The lock lasts until the
// descriptor is closed.
bool lockWorkFile(int fd, bool* refused) {
    if (refused)
        *refused = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno == ENOLCK) {
        if (refused)
            *refused = true;
        return true;
    }
    return false;
}

// Compares device and inode. lstat does not follow links, so a symlink put in place of the file
// does not match.
bool pathNamesOpenFile(const QByteArray& nativePath, int fd) {
    struct stat byPath, byFd;
    return ::lstat(nativePath.constData(), &byPath) == 0 && ::fstat(fd, &byFd) == 0 &&
           byPath.st_dev == byFd.st_dev && byPath.st_ino == byFd.st_ino;
}

// Doubt counts as live: EPERM means the process exists, and a pid out of range is not probed,
// since kill() gives zero and negative values a group meaning.
bool runMayBeLive(qlonglong pid) {
    if (pid <= 0 || pid > 0x7fffffff)
        return true;
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

bool removeEndedRunEntry(const QString& path, bool lockRequired) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps a FIFO of this name from hanging the open; O_NOFOLLOW makes a symlink fail.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat st;
    bool refused = false;
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
        lockWorkFile(fd, &refused) && !(refused && lockRequired) && pathNamesOpenFile(native, fd)) {
        // The name may have been given to a new file after it was opened: only
        // what is locked here goes.
        if (S_ISDIR(st.st_mode))
            removed = Comm::deleteDir(path);
        else
            removed = ::unlink(native.constData()) == 0;
    }
    ::close(fd);
    return removed;
}

namespace {

const char kRunPrefix[] = "run-";

struct RunFolder {
    QString path;
    int fd = -1;
};

RunFolder& runFolder() {
    static RunFolder folder;
    return folder;
}

}  // namespace

QString currentRunFolder() {
    RunFolder& run = runFolder();
    // The folder is reused only while its name still leads to the locked directory; otherwise a
    // new one is made.
    if (run.fd >= 0 && pathNamesOpenFile(QFile::encodeName(run.path), run.fd))
        return run.path;
    if (run.fd >= 0)
        ::close(run.fd);
    run.fd = -1;
    run.path.clear();

    const QString work = getUpdaterWorkDir();
    if (!QDir().mkpath(work))
        return QString();
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Pid 4242 and random value 0x1a2b give "run-4242-1a2b"; the pattern in sweepEndedRuns()
        // must keep matching this form.
        const QString path = work + QLatin1Char('/') + QLatin1String(kRunPrefix) +
                             QString::number(::getpid()) + QLatin1Char('-') +
                             QString::number(QRandomGenerator::system()->generate(), 16);
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return QString();
        }
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || !lockWorkFile(fd)) {
            if (fd >= 0)
                ::close(fd);
            ::rmdir(native.constData());
            return QString();
        }
        run.path = path;
        run.fd = fd;
        return path;
    }
    return QString();
}

void removeRunFolder() {
    RunFolder& run = runFolder();
    if (run.fd < 0)
        return;
    // Deleted before the descriptor is closed, so the lock still covers the folder while it goes.
    if (pathNamesOpenFile(QFile::encodeName(run.path), run.fd))
        Comm::deleteDir(run.path);
    ::close(run.fd);
    run.fd = -1;
    run.path.clear();
}

bool sweepEndedRuns() {
    static const QRegularExpression name(QStringLiteral("^run-([1-9][0-9]{0,9})-[0-9a-f]{1,8}$"));
    const QString work = getUpdaterWorkDir();
    const QString own = QFileInfo(runFolder().path).fileName();
    bool otherLive = false;
    const QStringList entries = QDir(work).entryList(
        {QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        if (entry == own)
            continue;
        const QRegularExpressionMatch m = name.match(entry);
        if (!m.hasMatch())
            continue;
        const QString path = work + QLatin1Char('/') + entry;
        // Another process of this pid ran before this one, or runs where this
        // process cannot see it: only its lock tells.
        const qlonglong pid = m.captured(1).toLongLong();
        // Probing our own pid would always find a live process, so here the lock decides, and a
        // refused lock is not enough to delete.
        const bool samePid = pid == ::getpid();
        if (!samePid && runMayBeLive(pid)) {
            otherLive = true;
            continue;
        }
        if (removeEndedRunEntry(path, samePid))
            qDebug().noquote() << "removed the working folder of an ended run:" << path;
        else if (QFileInfo::exists(path))
            otherLive = true;  // its lock is held: a run beyond what this process can see
    }
    return otherLive;
}

// Returns false with nothing removed when another run may be live; an empty callback skips that
// question.
bool emptyUncompressDir(const std::function<bool()>& otherRunMayBeLive) {
    const QString dir = getUncompressDir();
    // Listed before the runs are looked at: a run that starts after that look
    // (and so is not seen) makes its entries after this listing, and they stay.
    const QStringList entries =
        QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (otherRunMayBeLive && otherRunMayBeLive())
        return false;
    for (const QString& entry : entries) {
        const QString path = dir + entry;
        const QFileInfo info(path);
        // isDir() follows links, so a link to a directory is sent to QFile::remove, which takes
        // the link and leaves its target.
        if (info.isDir() && !info.isSymLink())
            Comm::deleteDir(path);
        else
            QFile::remove(path);
    }
    return true;
}
