// What a download holds in memory, whatever the speed of the disk: engine GETs
// of a large file over HTTPS from a loopback apache2 into a file whose writes
// are held to a rate (the thread that writes waits, as it waits on a slow
// disk behind the page cache), at two rates, and into an ordinary file; each
// run in a child process started anew, its peak resident size against that of
// a child that only starts up (idle). Beside: the same with the reply left
// unbounded (Qt's own way), the throttled writer's own time for the size
// (measured; the engine should keep it busy), and curl -o of the same URL into
// an ordinary file. Runs interleaved; medians of the times, the highest peak.
//
//   bench_download_memory   (environment DOWNLOAD_MEMORY_BENCH_MB, default 200;
//                            DOWNLOAD_MEMORY_BENCH_RATES, MB/s, default "20,60";
//                            DOWNLOAD_MEMORY_BENCH_RUNS, default 3;
//                            DOWNLOAD_MEMORY_BENCH_BOUND_KB, the engine's bound)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ApacheServer.h"
#include "CHttpCommand.h"
#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "CURLanalyzer.h"
#include "TestCA.h"
#include "bench_host.h"

namespace {
const int kAheadMB = 16;

// A file whose writes keep to `rate` bytes per second since its first write,
// as a slow disk behind the page cache does: a write returns at once while the
// writer is less than `ahead` bytes ahead of that rate, and once it gets that
// far it waits until the disk has caught up with all of it.
class ThrottledFile : public QFile {
public:
    ThrottledFile(const QString& name, double rate, qint64 ahead)
        : QFile(name), m_rate(rate), m_ahead(ahead) {}

protected:
    qint64 writeData(const char* data, qint64 len) override {
        if (!m_clock.isValid())
            m_clock.start();
        const qint64 n = QFile::writeData(data, len);
        if (n > 0 && m_rate > 0) {
            m_written += n;
            const qint64 due = qint64(m_written / m_rate * 1e9) - m_clock.nsecsElapsed();
            if (due > 0 && due >= qint64(m_ahead / m_rate * 1e9)) {
                timespec ts{time_t(due / 1000000000), long(due % 1000000000)};
                nanosleep(&ts, nullptr);
            }
        }
        return n;
    }

private:
    double m_rate;
    qint64 m_ahead;
    qint64 m_written = 0;
    QElapsedTimer m_clock;
};

class GetCmd : public CHttpRPCCommand {
public:
    GetCmd(CURLanalyzer& url, QFile* into) : CHttpRPCCommand(url), m_into(into) {}
    bool IsDownloadFile() override { return true; }
    void Execute() override {
        CRPCpkgHeadHelper head(CRPCpkgHeadHelper::kGetFile);
        CRPCpkgBuilder body;
        CHttpRequestHandler& e = CHttpRequestHandler::GetInstance();
        if (!e.ProcessHttpRequest(this, m_pURLanalyzer, &head, &body, false) ||
            !e.WriteServerResponseToFile(m_into, this))
            m_bFailed = true;
    }

private:
    QFile* m_into;
};

// Runs argv, waits; seconds, or -1 when it did not end with 0.
double Run(const QStringList& args) {
    std::vector<std::string> argv;
    for (const QString& a : args)
        argv.push_back(a.toLocal8Bit().toStdString());
    fflush(stdout);
    QElapsedTimer t;
    t.start();
    const bool ok = KV_Spawn(argv);
    const double s = t.nsecsElapsed() / 1e9;
    return ok ? s : -1;
}

// The high-water mark of this process's resident size, in KiB.
long PeakKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Child: argv: self child URL FILE CAFILE PEAKFILE RATE BOUND (RATE in MB/s, 0
// unthrottled, -1 idle; BOUND in KiB, -1 the engine's own). Writes its peak
// (KiB) to PEAKFILE.
int Child(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    KV_BenchHost host(false);
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(argv[4]);
    QSslConfiguration::setDefaultConfiguration(c);
    const double rate = QByteArray(argv[6]).toDouble();
    const qint64 bound = QByteArray(argv[7]).toLongLong();
    if (bound >= 0)
        CHttpRequestHandler::SetDownloadBound(bound << 10);
    int rc = 0;
    if (rate >= 0) {
        CURLanalyzer url(argv[2]);
        QFile::remove(argv[3]);
        ThrottledFile file(argv[3], rate * 1e6, qint64(kAheadMB) << 20);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return 1;
        GetCmd get(url, &file);
        get.Execute();
        file.close();
        rc = get.IsFailed() ? 1 : 0;
    }
    CHttpRequestHandler::GetInstance().Clean();
    QFile out(argv[5]);
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(QByteArray::number(qlonglong(PeakKiB())));
    return rc;
}

// Seconds the throttled writer takes for `size` bytes in pieces of 1 MiB, as
// the engine writes them, with nothing else to do.
double WriterAlone(const QString& path, qint64 size, double rate) {
    QFile::remove(path);
    ThrottledFile file(path, rate * 1e6, qint64(kAheadMB) << 20);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return -1;
    const QByteArray piece(1 << 20, 'w');
    QElapsedTimer t;
    t.start();
    for (qint64 done = 0; done < size; done += piece.size())
        file.write(piece.constData(), qMin<qint64>(piece.size(), size - done));
    file.close();
    return t.nsecsElapsed() / 1e9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long ReadPeak(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toLong() : 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "child")
        return Child(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const int mb = qEnvironmentVariableIntValue("DOWNLOAD_MEMORY_BENCH_MB") > 0
                       ? qEnvironmentVariableIntValue("DOWNLOAD_MEMORY_BENCH_MB")
                       : 200;
    const int runs = qEnvironmentVariableIntValue("DOWNLOAD_MEMORY_BENCH_RUNS") > 0
                         ? qEnvironmentVariableIntValue("DOWNLOAD_MEMORY_BENCH_RUNS")
                         : 3;
    QList<double> rates;
    const QString rateList = qEnvironmentVariableIsSet("DOWNLOAD_MEMORY_BENCH_RATES")
                                 ? qEnvironmentVariable("DOWNLOAD_MEMORY_BENCH_RATES")
                                 : QString("20,60");
    for (const QString& r : rateList.split(',', Qt::SkipEmptyParts))
        if (r.toDouble() > 0)
            rates << r.toDouble();
    TestCA ca;
    if (!ca.ok()) {
        fprintf(stderr, "%s\n", qPrintable(ca.error()));
        return 1;
    }
    ApacheServer::Options ao;
    ao.tls = ca.host();
    ApacheServer apache(ao);
    if (!apache.start()) {
        fprintf(stderr, "apache: %s\n", qPrintable(apache.error()));
        return 1;
    }
    {
        QFile big(apache.root() + "/big.pdf");
        if (!big.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 + (i >> 9));
        for (int i = 0; i < mb; ++i)
            big.write(block);
    }
    QFile::setPermissions(apache.root() + "/big.pdf", QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadOther | QFile::ReadGroup);
    const QString self = QCoreApplication::applicationFilePath();
    const QString url = apache.url("/big.pdf").toString();
    QTemporaryDir dir;
    const QString local = dir.filePath("big.pdf"), peak = dir.filePath("peak");
    const qint64 size = qint64(mb) << 20;
    // -1: the engine's own bound, or DOWNLOAD_MEMORY_BENCH_BOUND_KB
    const qint64 bound = qEnvironmentVariableIsSet("DOWNLOAD_MEMORY_BENCH_BOUND_KB")
                             ? qEnvironmentVariableIntValue("DOWNLOAD_MEMORY_BENCH_BOUND_KB")
                             : -1;
    auto child = [&](double rate, qint64 kb, long* kib) {
        const double s = Run({self, "child", url, local, ca.caFile(), peak, QString::number(rate),
                              QString::number(kb)});
        *kib = qMax(*kib, ReadPeak(peak));
        return s >= 0 && (rate < 0 || QFile(local).size() == size) ? s : -1;
    };
    struct Writer {
        double rate;  // MB/s, 0 unthrottled
        qint64 bound;
        std::vector<double> times;
        long peak = 0;
    };
    // the ordinary file, bounded and unbounded (Qt's own way, for reference);
    // then each rate, and the first rate unbounded
    std::vector<Writer> writers = {{0, bound, {}}, {0, 0, {}}};
    for (double r : rates)
        writers.push_back({r, bound, {}});
    if (!rates.isEmpty())
        writers.push_back({rates.first(), 0, {}});
    long idleKiB = 0;
    std::vector<double> idle, curl;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        idle.push_back(child(-1, -1, &idleKiB));
        for (Writer& w : writers) {
            const double s = child(w.rate, w.bound, &w.peak);
            ok = ok && s >= 0;
            w.times.push_back(s);
        }
        curl.push_back(
            Run({"curl", "-s", "--cacert", ca.caFile(), "-o", dir.filePath("curl.pdf"), url}));
    }
    const double idleS = Median(idle);
    printf(
        "GET %d MB over HTTPS, each run in a child process (median of %d runs, interleaved; idle "
        "child %.3f s, peak %.1f MB)\n",
        mb, runs, idleS, idleKiB / 1024.0);
    const double fast = Median(writers[0].times), unbounded = Median(writers[1].times),
                 curlS = Median(curl);
    printf(
        "  onto an ordinary file: engine %.3f s, curl -o %.3f s, ratio %.2f (goal <= 1.2); peak "
        "RSS %.1f MB above idle (goal <= 32)\n",
        fast, curlS, fast / curlS, (writers[0].peak - idleKiB) / 1024.0);
    printf(
        "  onto an ordinary file, the reply unbounded (for reference): %.3f s, the bounded one "
        "%.2f of it (goal <= 1.05); peak RSS %.1f MB above idle\n",
        unbounded, fast / unbounded, (writers[1].peak - idleKiB) / 1024.0);
    for (size_t i = 2; i < writers.size(); ++i) {
        const Writer& w = writers[i];
        const double t = Median(w.times) - idleS, own = WriterAlone(local, size, w.rate);
        if (w.bound == 0) {
            printf(
                "  onto a writer held to %.0f MB/s, the reply unbounded (for reference): %.3f s; "
                "peak RSS %.1f MB above idle\n",
                w.rate, t, (w.peak - idleKiB) / 1024.0);
            continue;
        }
        printf(
            "  onto a writer held to %.0f MB/s (%d MB ahead at most): engine %.3f s, the writer "
            "alone %.3f s, ratio %.2f (goal <= 1.1); peak RSS %.1f MB above idle (goal <= 32)\n",
            w.rate, kAheadMB, t, own, t / own, (w.peak - idleKiB) / 1024.0);
    }
    if (!ok)
        printf("  SOME DOWNLOADS FAILED\n");
    return ok ? 0 : 1;
}
