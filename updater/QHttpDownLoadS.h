// One HTTP GET into one local file, with a stall watchdog and a no-response check.
// The body is asked for without a transfer coding; a download succeeds only when
// the length the server announced arrived in full, and fails as soon as more
// than that arrives.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QFile;
class QTimer;
class QProgressBar;
class QLabel;
class QTimerEvent;

class QHttpDownLoadS : public QObject {
    Q_OBJECT
public:
    QHttpDownLoadS(QObject* parent, QProgressBar* bar, QLabel* label, qint64* resumeOffset);
    ~QHttpDownLoadS() override;

    bool setUrlAndFilePath(QUrl url, QString filePath);
    // The download goes into this open file (a copy of the descriptor is kept)
    // instead of one opened by the name: a file the caller created exclusively
    // stays the one written, whatever the name comes to refer to. -1 goes back
    // to opening by the name.
    void setTargetFile(int fd);
    // False when the target file cannot be opened: then nothing is requested and
    // no end signal follows. Otherwise exactly one of oneDownLoadFinish and
    // errorfinish follows, delivered from the event loop (a synchronous start
    // returns after it).
    bool startDownLoads(bool sync);
    void stopDownLoads();
    void setProgressBar(QProgressBar* bar);

    // Both limits default to 90000 ms; tests shorten them. They apply to downloads
    // started after the call.
    static void setTimeLimits(int watchdogMs, int responseMs);
    static int watchdogInterval() { return s_watchdogMs; }
    static int responseInterval() { return s_responseMs; }

    // True once oneDownLoadFinish or errorfinish has been decided for this download.
    bool hasEnded() const { return m_ended; }

    // A download whose file would grow past this many bytes stops there: the
    // file keeps its first limit + 1 bytes and errorfinish follows, with
    // passedSizeLimit() true. 0 (the default) sets no limit. Applies to
    // downloads started after the call.
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes > 0 ? bytes : 0; }
    bool passedSizeLimit() const { return m_passedLimit; }

public slots:
    void readyRead();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void slotError(QNetworkReply::NetworkError errorCode);
    void replyFinished();
    void slotsHasHttpReponse();

signals:
    void oneDownLoadFinish(QString filePath);
    void errorfinish(QString filePath);
    void signal_updateProgress(qlonglong receiveSize, qlonglong totalSize);
    // Emitted right after either end signal; ends the local loop of a synchronous start.
    void downloadEnded();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void endDownload(bool success);
    bool replyAcceptable() const;
    // Fails the download when more than the announced total has arrived.
    bool exceedsAnnounced(qint64 received);
    // Fails the download once its file has passed the size limit.
    void stopAtSizeLimit();
    bool statusUsable() const;
    void dropReply();
    void waitForEnd();
    void restartIfRangeIgnored();
    void writeAvailable();
    bool openTarget(QIODevice::OpenMode mode);

    QNetworkAccessManager* m_manager = nullptr;
    QNetworkReply* m_reply = nullptr;
    QString m_filePath;
    QFile* m_file = nullptr;
    QUrl m_url;
    qint64 m_totalSize = 0;
    qint64 m_receivedSize = 0;
    qint64* m_resumeOffset = nullptr;
    QTimer* m_responseTimer = nullptr;
    bool m_responded = false;
    int m_progressCount = -1;
    int m_timerId = -1;

    // Not part of the watchdog counter: a download ends exactly once.
    bool m_running = false;
    bool m_ended = false;
    bool m_endDelivered = false;
    bool m_writeFailed = false;
    // Offset the body actually continues from (0 when the server ignored the Range).
    qint64 m_startOffset = 0;
    qint64 m_bodyBytes = 0;
    // One buffer for all reads of a download; time of the last read.
    QByteArray m_piece;
    QElapsedTimer m_sinceRead;
    // Set once the reply's unread data has been bounded.
    bool m_bounded = false;
    qint64 m_sizeLimit = 0;
    bool m_passedLimit = false;
    int m_targetFd = -1;

    static int s_watchdogMs;
    static int s_responseMs;
};
