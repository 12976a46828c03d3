// Where a transfer's time goes, as seen from outside the engine: a probe that,
// while it runs, counts how often the main thread's event loop wakes, the
// queued calls delivered to network replies (each a wake-up that the network
// thread caused), the reads the largest reply's readyRead offered (size at
// each signal, read before the engine's own slot runs, which connects later)
// and the minor page faults; and the CPU time of the main thread and of the
// other threads (the network thread). A file whose writes are timed; the
// requests of a road, timed by the engine's debug lines.
#ifndef KV_BENCH_TRANSFER_H
#define KV_BENCH_TRANSFER_H

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

// CPU seconds of the main thread and of all other threads of this process.
struct KV_ThreadCpu {
    double main = 0, others = 0;
    static KV_ThreadCpu Now() {
        KV_ThreadCpu t;
        const long tick = sysconf(_SC_CLK_TCK);
        const QString self = QString::number(getpid());
        for (const QString& tid :
             QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f("/proc/self/task/" + tid + "/stat");
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray s = f.readAll();
            // the fields after the command, which is in parentheses
            const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
            if (fields.size() < 13)
                continue;
            const double cpu = (fields[11].toLongLong() + fields[12].toLongLong()) / double(tick);
            (tid == self ? t.main : t.others) += cpu;
        }
        return t;
    }
};

class KV_TransferProbe : public QObject {
public:
    struct ReplyCounts {
        long queuedCalls = 0;
        long readyReads = 0;
        long progress = 0;   // downloadProgress signals
        qint64 offered = 0;  // bytes available at the readyRead signals, summed
        qint64 largest = 0;  // the largest of them
    };

    void Start() {
        m_wakes = 0;
        m_allCalls = 0;
        m_metaCalls = 0;
        m_largest = ReplyCounts();
        m_replies.clear();
        m_cpu = KV_ThreadCpu::Now();
        m_faults = Faults();
        m_timer.start();
        QCoreApplication::instance()->installEventFilter(this);
        if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
            m_awake = connect(d, &QAbstractEventDispatcher::awake, this, [this] { ++m_wakes; });
    }

    void Stop() {
        m_seconds = m_timer.nsecsElapsed() / 1e9;
        QCoreApplication::instance()->removeEventFilter(this);
        disconnect(m_awake);
        const KV_ThreadCpu now = KV_ThreadCpu::Now();
        m_cpu.main = now.main - m_cpu.main;
        m_cpu.others = now.others - m_cpu.others;
        m_faults = Faults() - m_faults;
        for (const ReplyCounts& c : m_replies)
            Retire(c);
        m_replies.clear();
    }

    // "what: N reads offered (mean, largest); the replies woke the loop ..."
    void Print(const char* what) const {
        const ReplyCounts& r = m_largest;
        printf(
            "%s: %ld readyRead signals offering %.0f KB on average (largest %.0f KB), %ld "
            "progress signals, %ld queued calls to the reply (%ld to all replies, %ld in the main "
            "thread); the main loop woke %ld times; %ld minor page faults; CPU %.0f ms main "
            "thread, %.0f ms other threads, in %.0f ms\n",
            what, r.readyReads, r.readyReads ? r.offered / 1024.0 / r.readyReads : 0.0,
            r.largest / 1024.0, r.progress, r.queuedCalls, m_allCalls, m_metaCalls, m_wakes,
            m_faults, m_cpu.main * 1000, m_cpu.others * 1000, m_seconds * 1000);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::MetaCall)
            return false;
        ++m_metaCalls;
        auto* reply = qobject_cast<QNetworkReply*>(o);
        if (!reply)
            return false;
        auto it = m_replies.find(reply);
        if (it == m_replies.end()) {
            it = m_replies.insert(reply, ReplyCounts());
            // connected before the engine's reader, so the size is what it will read
            connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
                auto c = m_replies.find(reply);
                if (c == m_replies.end())
                    return;
                const qint64 n = reply->bytesAvailable();
                ++c->readyReads;
                c->offered += n;
                c->largest = qMax(c->largest, n);
            });
            connect(reply, &QNetworkReply::downloadProgress, this, [this, reply] {
                auto c = m_replies.find(reply);
                if (c != m_replies.end())
                    ++c->progress;
            });
            connect(reply, &QObject::destroyed, this, [this, reply] {
                auto c = m_replies.find(reply);
                if (c == m_replies.end())
                    return;
                Retire(*c);
                m_replies.erase(c);
            });
        }
        ++it->queuedCalls;
        return false;
    }

private:
    void Retire(const ReplyCounts& c) {
        m_allCalls += c.queuedCalls;
        if (c.offered >= m_largest.offered)
            m_largest = c;
    }
    static long Faults() {
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        return ru.ru_minflt;
    }

    QMap<QNetworkReply*, ReplyCounts> m_replies;
    ReplyCounts m_largest;
    QMetaObject::Connection m_awake;
    QElapsedTimer m_timer;
    KV_ThreadCpu m_cpu;
    long m_wakes = 0;
    long m_allCalls = 0;
    long m_metaCalls = 0;
    long m_faults = 0;
    double m_seconds = 0;
};

// A file whose writes (the system calls under QFile's buffer) are counted and timed.
class KV_TimedFile : public QFile {
public:
    using QFile::QFile;
    long writes = 0;
    qint64 written = 0;
    double seconds = 0;

protected:
    qint64 writeData(const char* data, qint64 len) override {
        QElapsedTimer t;
        t.start();
        const qint64 n = QFile::writeData(data, len);
        seconds += t.nsecsElapsed() / 1e9;
        ++writes;
        written += qMax<qint64>(0, n);
        return n;
    }
};

// The requests of one road, from the engine's debug lines: one at each request
// ("GetHpptObjectName <path> http math <method>") and one when the wait for its
// answer ends ("reply error ..."; a download's wait ends with its head).
class KV_RequestClock {
public:
    struct Request {
        QString method, path;
        double startMs = 0;
        double answeredMs = -1;  // -1: no wait ended (an upload)
    };

    static KV_RequestClock& Instance() {
        static KV_RequestClock s_clock;
        return s_clock;
    }
    void Start() {
        m_requests.clear();
        m_timer.start();
        m_on = true;
    }
    double Stop() {
        m_on = false;
        return m_timer.nsecsElapsed() / 1e6;
    }
    const std::vector<Request>& Requests() const { return m_requests; }

    // For qInstallMessageHandler: everything else stays quiet.
    static void Handler(QtMsgType, const QMessageLogContext&, const QString& text) {
        KV_RequestClock& c = Instance();
        if (!c.m_on)
            return;
        static const QString kStart = QStringLiteral("GetHpptObjectName ");
        static const QString kMethod = QStringLiteral(" http math ");
        const double now = c.m_timer.nsecsElapsed() / 1e6;
        if (text.startsWith(kStart)) {
            const int at = text.lastIndexOf(kMethod);
            Request r;
            r.path = text.mid(kStart.size(), at - kStart.size());
            r.method = text.mid(at + kMethod.size());
            r.startMs = now;
            c.m_requests.push_back(r);
        } else if (text.startsWith(QStringLiteral("reply error")) && !c.m_requests.empty() &&
                   c.m_requests.back().answeredMs < 0) {
            c.m_requests.back().answeredMs = now;
        }
    }

private:
    std::vector<Request> m_requests;
    QElapsedTimer m_timer;
    bool m_on = false;
};

#endif  // KV_BENCH_TRANSFER_H
