#include "QHttpDownLoadS.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QTimerEvent>

#include <fcntl.h>
#include <unistd.h>

namespace {
// A bound on what the reply holds unread makes Qt's network thread wake itself
// for every piece it hands over, which costs a quarter of the throughput. So the
// reply starts unbounded and is bounded only once this thread falls behind (a
// slow disk, a busy window); memory then stays within a few times the bound.
const qint64 kBacklogLimit = 8 * 1024 * 1024;
const qint64 kReadBufferSize = 8 * 1024 * 1024;
// Every read from a bounded reply is a message to the network thread: data is
// taken in pieces of this size (well below the bound, which would otherwise
// stop the flow) or after this long.
const qint64 kReadPiece = 1024 * 1024;
const int kReadIntervalMs = 100;
}  // namespace

int QHttpDownLoadS::s_watchdogMs = 90000;
int QHttpDownLoadS::s_responseMs = 90000;

void QHttpDownLoadS::setTimeLimits(int watchdogMs, int responseMs) {
    s_watchdogMs = watchdogMs > 0 ? watchdogMs : 90000;
    s_responseMs = responseMs > 0 ? responseMs : 90000;
}

QHttpDownLoadS::QHttpDownLoadS(QObject* parent, QProgressBar* bar, QLabel* label,
                               qint64* resumeOffset)
    : QObject(parent), m_resumeOffset(resumeOffset) {
    Q_UNUSED(bar);
    Q_UNUSED(label);
    m_manager = new QNetworkAccessManager(this);
}

QHttpDownLoadS::~QHttpDownLoadS() {
    if (m_reply) {
        // Going away mid-download reports nothing.
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply = nullptr;
    }
    delete m_manager;
    m_manager = nullptr;
    if (m_file) {
        if (m_file->isOpen())
            m_file->close();
        delete m_file;
        m_file = nullptr;
    }
    delete m_responseTimer;
    m_responseTimer = nullptr;
    setTargetFile(-1);
    m_progressCount = -1;
    if (m_timerId > 0)
        killTimer(m_timerId);
    m_timerId = -1;
}

bool QHttpDownLoadS::setUrlAndFilePath(QUrl url, QString filePath) {
    if (!url.isValid() || url.path(QUrl::FullyDecoded).isEmpty() || filePath.isEmpty())
        return false;
    m_url = url;
    m_filePath = filePath;
    if (QFile::exists(m_filePath))
        QFile::remove(m_filePath);
    return true;
}

void QHttpDownLoadS::setTargetFile(int fd) {
    if (m_targetFd >= 0)
        ::close(m_targetFd);
    m_targetFd = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
}

bool QHttpDownLoadS::openTarget(QIODevice::OpenMode mode) {
    if (m_targetFd < 0)
        return m_file->open(mode);
    const int fd = ::fcntl(m_targetFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Opened from a descriptor, the file ignores Truncate: cut it here.
    if (!m_file->open(fd, mode & ~QIODevice::Truncate, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    if ((mode & QIODevice::Truncate) && !m_file->resize(0)) {
        m_file->close();
        return false;
    }
    return m_file->seek(0);
}

void QHttpDownLoadS::setProgressBar(QProgressBar* bar) {
    Q_UNUSED(bar);
}

bool QHttpDownLoadS::startDownLoads(bool sync) {
    // One downloader serves one download; a second start drops the first quietly.
    dropReply();
    if (m_file) {
        if (m_file->isOpen())
            m_file->close();
        delete m_file;
        m_file = nullptr;
    }
    m_totalSize = 0;
    m_receivedSize = 0;
    m_responded = false;
    m_ended = false;
    m_writeFailed = false;
    m_passedLimit = false;
    m_bodyBytes = 0;
    m_sinceRead.invalidate();
    m_startOffset = m_resumeOffset ? *m_resumeOffset : 0;
    if (m_startOffset < 0)
        m_startOffset = 0;
    m_endDelivered = false;
    m_running = true;

    m_file = new QFile(m_filePath);
    bool opened = false;
    if (m_resumeOffset) {
        // Appending would ignore the seek, so the file is opened for writing in
        // place and cut back to the offset the server is asked to continue from.
        opened = openTarget(QIODevice::ReadWrite | QIODevice::Unbuffered);
        if (opened && m_file->size() < m_startOffset) {
            m_file->close();
            opened = false;
        }
        if (opened && m_file->size() > m_startOffset)
            opened = m_file->resize(m_startOffset);
        if (opened)
            opened = m_file->seek(m_startOffset);
    } else {
        // Unbuffered: each piece goes to the file as it arrives, and a failed write
        // shows at once rather than at a flush nobody looks at.
        opened = openTarget(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    }
    if (!opened) {
        qDebug() << "Error:Cannot open file: " << m_filePath;
        if (m_file->isOpen())
            m_file->close();
        // No request and no end signal: the caller learns of it from the result.
        m_running = false;
        m_ended = true;
        m_endDelivered = true;
        return false;
    }

    QNetworkRequest request(m_url);
    qDebug() << "url:" << m_url;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    if (m_resumeOffset)
        request.setRawHeader("Range", tr("bytes=%1-").arg(m_startOffset).toUtf8());
    // Left alone, the network layer asks for gzip and expands it without bound,
    // and the announced length then no longer describes the body.
    request.setRawHeader("Accept-Encoding", "identity");

    m_reply = m_manager->get(request);
    m_bounded = false;
    connect(m_reply, &QNetworkReply::readyRead, this, &QHttpDownLoadS::readyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &QHttpDownLoadS::downloadProgress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &QHttpDownLoadS::slotError);
    connect(m_reply, &QNetworkReply::finished, this, &QHttpDownLoadS::replyFinished);

    if (m_timerId < 0)
        m_timerId = startTimer(s_watchdogMs, Qt::CoarseTimer);

    // Both guards run before a synchronous wait, so a silent server cannot hold it.
    if (!m_responseTimer) {
        m_responseTimer = new QTimer(this);
        connect(m_responseTimer, &QTimer::timeout, this, &QHttpDownLoadS::slotsHasHttpReponse);
    }
    m_progressCount = 0;
    m_responseTimer->start(s_responseMs);

    if (sync)
        waitForEnd();  // may return with this object deleted: touch nothing after
    return true;
}

void QHttpDownLoadS::waitForEnd() {
    if (m_endDelivered)
        return;
    // The end signals are queued, so this also covers a start that failed at once.
    QEventLoop loop;
    connect(this, &QHttpDownLoadS::downloadEnded, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
}

void QHttpDownLoadS::stopDownLoads() {
    if (m_reply && m_running && m_reply->isRunning())
        m_reply->abort();
}

bool QHttpDownLoadS::statusUsable() const {
    if (!m_reply)
        return false;
    const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return false;
    const int status = code.toInt();
    if (status == 200)
        return true;
    if (status != 206 || !m_resumeOffset)
        return false;
    // A partial answer counts only when it continues exactly where the file ends
    // and runs to the end of the resource.
    static const QRegularExpression range(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"));
    const QString header = QString::fromLatin1(m_reply->rawHeader("Content-Range")).trimmed();
    const QRegularExpressionMatch m = range.match(header);
    if (!m.hasMatch())
        return false;
    const qint64 first = m.captured(1).toLongLong();
    const qint64 last = m.captured(2).toLongLong();
    if (first != *m_resumeOffset || last < first)
        return false;
    if (m.captured(3) != QLatin1String("*") && last + 1 != m.captured(3).toLongLong())
        return false;
    return true;
}

void QHttpDownLoadS::restartIfRangeIgnored() {
    if (m_startOffset <= 0 || !m_reply)
        return;
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;
    // The server ignored the Range and sends the whole file again.
    if (m_file && m_file->isOpen()) {
        m_file->resize(0);
        m_file->seek(0);
    }
    m_startOffset = 0;
    m_totalSize = 0;
    m_receivedSize = 0;
}

void QHttpDownLoadS::readyRead() {
    m_responded = true;
    if (!m_reply)
        return;
    if (m_ended || !statusUsable()) {
        // An error page or a redirect body is not the file asked for.
        m_reply->readAll();
        return;
    }
    restartIfRangeIgnored();
    const qint64 available = m_reply->bytesAvailable();
    if (!m_bounded && available > kBacklogLimit) {
        // The network thread is faster than the file: it waits from now on
        // instead of piling the body up in memory.
        m_bounded = true;
        m_reply->setReadBufferSize(kReadBufferSize);
    }
    if (available < kReadPiece && m_sinceRead.isValid() && !m_sinceRead.hasExpired(kReadIntervalMs))
        return;
    writeAvailable();
}

void QHttpDownLoadS::writeAvailable() {
    if (!m_reply || m_ended || !statusUsable())
        return;
    restartIfRangeIgnored();
    m_sinceRead.start();
    for (;;) {
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            return;
        // A small reply (the add-on query's XML) needs no full-size buffer.
        const qint64 want = qMin(available, kReadPiece);
        if (m_piece.size() < want)
            m_piece.resize(int(want));
        const qint64 n = m_reply->read(m_piece.data(), want);
        if (n <= 0)
            return;
        m_bodyBytes += n;
        if (exceedsAnnounced(m_startOffset + m_bodyBytes))
            return;
        if (!m_file || !m_file->isOpen())
            continue;
        // The piece that passes the limit is written up to one byte past it.
        const qint64 end = m_startOffset + m_bodyBytes;
        const bool passes = m_sizeLimit > 0 && end > m_sizeLimit;
        const qint64 keep = passes ? n - (end - m_sizeLimit - 1) : n;
        if (m_file->write(m_piece.constData(), keep) != keep) {
            qDebug() << "Error:Cannot write file: " << m_filePath;
            m_writeFailed = true;
            m_file->close();
            // Aborting ends the reply at once; nothing of it may be touched after.
            m_reply->abort();
            return;
        }
        if (passes) {
            stopAtSizeLimit();
            return;
        }
    }
}

void QHttpDownLoadS::stopAtSizeLimit() {
    qDebug() << "download passed its size limit of" << m_sizeLimit << "bytes:" << m_filePath;
    m_passedLimit = true;
    dropReply();
    if (m_file && m_file->isOpen())
        m_file->close();
    endDownload(false);
}

void QHttpDownLoadS::downloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
    ++m_progressCount;
    m_responded = true;
    if (bytesTotal <= 0)
        return;
    // Totals of an answer that is not the file (an error page) say nothing about it.
    if (m_reply && !statusUsable())
        return;
    // At the end of a reply without a length the network layer reports what came
    // as the total; that is no announcement and proves nothing.
    if (m_reply && !m_reply->header(QNetworkRequest::ContentLengthHeader).isValid())
        return;
    if (m_reply)
        restartIfRangeIgnored();
    const qint64 base =
        m_running || m_ended ? m_startOffset : (m_resumeOffset ? *m_resumeOffset : 0);
    if (m_totalSize == 0)
        m_totalSize = base + bytesTotal;
    if (exceedsAnnounced(base + bytesReceived))
        return;
    m_receivedSize = base + bytesReceived;
    const QString name = m_filePath.mid(m_filePath.lastIndexOf('/') + 1);
    qDebug().noquote() << "Downloading " + name + ":" +
                              QString("%1 of %2 = %3%")
                                  .arg(m_receivedSize)
                                  .arg(m_totalSize)
                                  .arg(double(m_receivedSize) * 100.0 / double(m_totalSize), 0, 'g',
                                       6);
    emit signal_updateProgress(m_receivedSize, m_totalSize);
}

void QHttpDownLoadS::slotError(QNetworkReply::NetworkError errorCode) {
    qDebug() << "error:" << errorCode;
    // What arrived before the error still goes to the file.
    writeAvailable();
    if (m_file && m_file->isOpen())
        m_file->close();
}

bool QHttpDownLoadS::exceedsAnnounced(qint64 received) {
    if (m_totalSize <= 0 || received <= m_totalSize || !m_running || m_ended)
        return false;
    qDebug() << "more bytes than announced:" << received << "of" << m_totalSize << m_filePath;
    dropReply();
    if (m_file && m_file->isOpen())
        m_file->close();
    endDownload(false);
    return true;
}

bool QHttpDownLoadS::replyAcceptable() const {
    if (!m_reply || !m_reply->isFinished())
        return false;
    if (m_reply->error() != QNetworkReply::NoError || m_writeFailed)
        return false;
    if (!statusUsable())
        return false;
    // Only a body whose announced length arrived in full counts: a clean end of a
    // reply without a length may still be a connection cut short.
    return m_totalSize != 0 && m_receivedSize == m_totalSize;
}

void QHttpDownLoadS::replyFinished() {
    qDebug() << "replyFinished()";
    m_responded = true;
    writeAvailable();
    m_piece = QByteArray();
    if (m_file && m_file->isOpen()) {
        if (!m_file->flush())
            m_writeFailed = true;
        m_file->close();
    }
    if (m_ended || !m_running) {
        dropReply();
        return;
    }
    const bool success = replyAcceptable();
    dropReply();
    if (m_resumeOffset)
        *m_resumeOffset = m_receivedSize;
    endDownload(success);
}

void QHttpDownLoadS::slotsHasHttpReponse() {
    qDebug() << "slotsHasHttpReponse:" << (m_responded ? "true" : "false");
    if (!m_responded)
        replyFinished();
    if (m_responseTimer)
        m_responseTimer->stop();
}

void QHttpDownLoadS::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timerId) {
        QObject::timerEvent(event);
        return;
    }
    if (!m_running || m_ended)
        return;
    if (m_progressCount > 3)
        m_progressCount = 2;
    --m_progressCount;
    // An interval without a single report (the first one included) is a stall.
    if (m_progressCount <= 0) {
        qDebug() << "download stalled:" << m_filePath;
        writeAvailable();
        m_piece = QByteArray();
        dropReply();
        if (m_file && m_file->isOpen())
            m_file->close();
        endDownload(false);
    }
}

void QHttpDownLoadS::dropReply() {
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

void QHttpDownLoadS::endDownload(bool success) {
    if (m_ended)
        return;
    m_ended = true;
    m_running = false;
    m_progressCount = -1;
    if (m_responseTimer)
        m_responseTimer->stop();
    if (m_file && m_file->isOpen())
        m_file->close();
    // Delivered from the event loop: a receiver may delete this downloader (or start
    // the next one) without network or timer code of ours still on the stack.
    // Deleting the downloader first drops the pending end.
    QMetaObject::invokeMethod(
        this,
        [this, success]() {
            QPointer<QHttpDownLoadS> self(this);
            m_endDelivered = true;
            const QString path = m_filePath;
            if (success)
                emit oneDownLoadFinish(path);
            else
                emit errorfinish(path);
            if (self)
                emit self->downloadEnded();
        },
        Qt::QueuedConnection);
}
