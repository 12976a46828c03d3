// The request engine beside curl, against one loopback apache2 over HTTPS:
//   1000 sequential HEAD requests (curl: one process, one kept-alive connection);
//   a GET of a large file into a file (curl -o) and its PUT back (curl -T),
//   each repeated interleaved with its peer (medians), each run in a child
//   process so that its peak resident size is its own, compared with a child
//   that only starts up (idle). The GET child splits its time (start-up,
//   request and head, body) and shows the body's reads, wake-ups, file writes
//   and CPU per thread (bench_transfer.h); it runs once more on Qt's own event
//   dispatcher (QT_NO_GLIB=1) beside the glib one the reader uses. The PUT
//   runs once more with Qt alone, from the file and from a byte array.
//
//   bench_protocol            (environment PROTOCOL_BENCH_MB, default 200)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ApacheServer.h"
#include "CHttpCommand.h"
#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "CKRHost.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"
#include "TestCA.h"
#include "bench_transfer.h"

extern char** environ;

namespace {
class VerbCmd : public CHttpRPCCommand {
public:
    VerbCmd(CURLanalyzer& url, CRPCpkgHeadHelper::RPC_TYPE type)
        : CHttpRPCCommand(url), m_type(type) {}
    bool IsDownloadFile() override { return into != nullptr; }
    void Execute() override {
        CRPCpkgHeadHelper head(m_type);
        Body body;
        body.file = from;
        CHttpRequestHandler& e = CHttpRequestHandler::GetInstance();
        QElapsedTimer t;
        t.start();
        if (!e.ProcessHttpRequest(this, m_pURLanalyzer, &head, &body, false))
            m_bFailed = true;
        requestMs = t.nsecsElapsed() / 1e6;
        if (!m_bFailed && into && !e.WriteServerResponseToFile(into, this))
            m_bFailed = true;
        bodyMs = t.nsecsElapsed() / 1e6 - requestMs;
    }
    KV_TimedFile* into = nullptr;
    QFile* from = nullptr;
    double requestMs = 0, bodyMs = 0;

private:
    struct Body : CHttpPkgBuilder {
        QFile* file = nullptr;
        bool PkgBodyContainsPDFFile() override { return file != nullptr; }
        QFile* GetPkgBodyFile() override { return file; }
    };
    CRPCpkgHeadHelper::RPC_TYPE m_type;
};

// Runs argv, waits, returns seconds; peak resident KiB of the child in *kib.
// `extra` ("NAME=value") is added to the environment; the child's CPU seconds
// (user and system, all threads) go to *cpu.
double Spawn(const QStringList& args, long* kib, const char* extra = nullptr,
             double* cpu = nullptr) {
    std::vector<QByteArray> bytes;
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    if (extra)
        env.push_back(const_cast<char*>(extra));
    env.push_back(nullptr);
    fflush(stdout);
    QElapsedTimer t;
    t.start();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0)
        return -1;
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    if (kib)
        *kib = ru.ru_maxrss;
    if (cpu)
        *cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
               (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fprintf(stderr, "failed: %s\n", argv[0]);
    return t.nsecsElapsed() / 1e9;
}

// Child: one engine transfer. argv: self child get|put|idle URL FILE CAFILE PEAKFILE
// [SPLITFILE, where a GET writes where its time went]
int Child(int argc, char** argv) {
    QElapsedTimer life;
    life.start();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    CKRHost::Options o;
    o.loadSettings = false;
    o.strict = false;
    CKRHost host(o);
    static char pid;
    host.SetPID(&pid);
    _gPID = &pid;
    _gpCoreHFTMgr = host.Manager();
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(argv[5]);
    QSslConfiguration::setDefaultConfiguration(c);
    const QString mode = argv[2];
    int rc = 0;
    if (mode == "qt-device" || mode == "qt-bytes") {
        // Qt alone, without the engine: a PUT of the file from the file
        // itself, or from a byte array over a read-only mapping of it.
        QFile file(argv[4]);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        QNetworkAccessManager manager;
        QNetworkRequest request{QUrl(argv[3])};
        QNetworkReply* reply;
        if (mode == "qt-bytes") {
            const uchar* map = file.map(0, file.size());
            if (!map)
                return 1;
            reply = manager.put(request, QByteArray::fromRawData(reinterpret_cast<const char*>(map),
                                                                 int(file.size())));
        } else {
            reply = manager.put(request, &file);
        }
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        rc = reply->error() == QNetworkReply::NoError ? 0 : 1;
        delete reply;
    } else if (mode != "idle") {
        CURLanalyzer url(argv[3]);
        VerbCmd cmd(url, mode == "get" ? CRPCpkgHeadHelper::kGetFile : CRPCpkgHeadHelper::kPutFile);
        KV_TimedFile file(argv[4]);
        if (mode == "get") {
            QFile::remove(argv[4]);
            file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
            cmd.into = &file;
        } else {
            file.open(QIODevice::ReadOnly);
            cmd.from = &file;
        }
        const double setupMs = life.nsecsElapsed() / 1e6;
        KV_TransferProbe probe;
        probe.Start();
        cmd.Execute();
        probe.Stop();
        file.close();
        rc = cmd.IsFailed() ? 1 : 0;
        if (mode == "get" && argc > 7 && freopen(argv[7], "w", stdout)) {
            const char* dispatcher =
                qEnvironmentVariableIsSet("QT_NO_GLIB") ? "Qt's own" : "the glib";
            printf(
                "  on %s event dispatcher (ms): start-up %.1f, request and head %.1f, "
                "body %.1f; the file: %ld writes of %.0f KB on average, %.1f ms in them\n",
                dispatcher, setupMs, cmd.requestMs, cmd.bodyMs, file.writes,
                file.writes ? file.written / 1024.0 / file.writes : 0.0, file.seconds * 1000);
            probe.Print("  its reply");
            fflush(stdout);
        }
    }
    CHttpRequestHandler::GetInstance().Clean();
    _gpCoreHFTMgr = nullptr;
    // the high-water mark of this image alone (wait4's figure keeps the parent's)
    QFile status("/proc/self/status"), out(argv[6]);
    status.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            out.write(line.mid(6).trimmed().split(' ').value(0));
    return rc;
}

QByteArray ReadFile(const QString& file) {
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

long PeakOf(const QString& file) {
    return ReadFile(file).toLong();
}

// The index of the median of v.
size_t MedianAt(const std::vector<double>& v) {
    std::vector<size_t> at(v.size());
    for (size_t i = 0; i < at.size(); ++i)
        at[i] = i;
    std::sort(at.begin(), at.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
    return at[at.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QString(argv[1]) == "child")
        return Child(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const int mb = qEnvironmentVariableIntValue("PROTOCOL_BENCH_MB") > 0
                       ? qEnvironmentVariableIntValue("PROTOCOL_BENCH_MB")
                       : 200;
    TestCA ca;
    if (!ca.ok()) {
        fprintf(stderr, "%s\n", qPrintable(ca.error()));
        return 1;
    }
    ca.trustInQt();
    ApacheServer::Options ao;
    ao.tls = ca.host();
    ApacheServer apache(ao);
    if (!apache.start()) {
        fprintf(stderr, "apache: %s\n", qPrintable(apache.error()));
        return 1;
    }
    {
        QFile small(apache.root() + "/small.pdf");
        small.open(QIODevice::WriteOnly);
        small.write(QByteArray(1000, 's'));
        QFile big(apache.root() + "/big.pdf");
        big.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'b');
        for (int i = 0; i < mb; ++i)
            big.write(block);
    }
    QFile::setPermissions(apache.root() + "/big.pdf", QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadOther | QFile::ReadGroup);
    QFile::setPermissions(apache.root() + "/small.pdf", QFile::ReadOwner | QFile::WriteOwner |
                                                            QFile::ReadOther | QFile::ReadGroup);

    // 1000 HEAD requests
    CKRHost::Options o;
    o.loadSettings = false;
    o.strict = false;
    CKRHost host(o);
    static char pid;
    host.SetPID(&pid);
    _gPID = &pid;
    _gpCoreHFTMgr = host.Manager();
    const int n = 1000;
    const QString smallUrl = apache.url("/small.pdf").toString();
    QElapsedTimer t;
    t.start();
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        CURLanalyzer url(smallUrl);
        VerbCmd head(url, CRPCpkgHeadHelper::kHeadFile);
        head.Execute();
        failed += head.IsFailed();
    }
    const double engineHead = t.nsecsElapsed() / 1e9;
    CHttpRequestHandler::GetInstance().Clean();
    QTemporaryDir dir;
    QFile config(dir.filePath("curl.conf"));
    config.open(QIODevice::WriteOnly);
    for (int i = 0; i < n; ++i)
        config.write(("url = \"" + smallUrl + "\"\noutput = \"/dev/null\"\n").toUtf8());
    config.close();
    const double curlHead =
        Spawn({"curl", "-s", "--head", "--cacert", ca.caFile(), "-K", config.fileName()}, nullptr);
    printf("HEAD x%d: engine %.3f s, curl %.3f s, ratio %.2f (goal <= 2)%s\n", n, engineHead,
           curlHead, engineHead / curlHead, failed ? " FAILED REQUESTS" : "");

    // GET and PUT of the large file, each in its own process
    const QString self = QCoreApplication::applicationFilePath();
    const QString bigUrl = apache.url("/big.pdf").toString();
    const QString local = dir.filePath("big.pdf");
    long idleKiB = 0, getKiB = 0, putKiB = 0;
    const QString peak = dir.filePath("peak");
    const double idle = Spawn({self, "child", "idle", bigUrl, local, ca.caFile(), peak}, nullptr);
    idleKiB = PeakOf(peak);
    // The engine on glib (the reader's loop), curl, and the engine on Qt's own
    // dispatcher, interleaved, PROTOCOL_BENCH_RUNS times (5); medians.
    const int runs = qEnvironmentVariableIntValue("PROTOCOL_BENCH_RUNS") > 0
                         ? qEnvironmentVariableIntValue("PROTOCOL_BENCH_RUNS")
                         : 5;
    const QString split = dir.filePath("split");
    std::vector<double> glibGet, curlGet, qtGet, glibCpu, curlCpu;
    std::vector<QByteArray> glibSplit, qtSplit;
    bool sizeOk = true;
    for (int run = 0; run < runs; ++run) {
        double cpu = 0;
        glibGet.push_back(Spawn({self, "child", "get", bigUrl, local, ca.caFile(), peak, split},
                                nullptr, nullptr, &cpu));
        glibCpu.push_back(cpu);
        getKiB = qMax(getKiB, PeakOf(peak));
        glibSplit.push_back(ReadFile(split));
        sizeOk = sizeOk && QFile(local).size() == qint64(mb) << 20;
        curlGet.push_back(
            Spawn({"curl", "-s", "--cacert", ca.caFile(), "-o", dir.filePath("curl.pdf"), bigUrl},
                  nullptr, nullptr, &cpu));
        curlCpu.push_back(cpu);
        qtGet.push_back(Spawn({self, "child", "get", bigUrl, local, ca.caFile(), peak, split},
                              nullptr, "QT_NO_GLIB=1"));
        qtSplit.push_back(ReadFile(split));
    }
    const double engineGet = glibGet[MedianAt(glibGet)], curl = curlGet[MedianAt(curlGet)];
    printf("GET %d MB, where the time goes (the median runs):\n%s%s", mb,
           glibSplit[MedianAt(glibGet)].constData(), qtSplit[MedianAt(qtGet)].constData());
    printf(
        "  whole child (median of %d): %.3f s on glib, %.3f s on Qt's dispatcher; an idle child "
        "%.3f s\n",
        runs, engineGet, qtGet[MedianAt(qtGet)], idle);
    printf("  CPU (user and system, median): engine %.3f s, curl %.3f s\n",
           glibCpu[MedianAt(glibCpu)], curlCpu[MedianAt(curlCpu)]);
    printf(
        "GET %d MB: engine %.3f s, curl %.3f s, ratio %.2f (goal <= 1.2); peak RSS %.1f MB "
        "above idle (goal <= 32)%s\n",
        mb, engineGet, curl, engineGet / curl, (getKiB - idleKiB) / 1024.0,
        sizeOk ? "" : " WRONG SIZE");
    printf("peak RSS: idle %.1f MB, engine GET %.1f MB\n", idleKiB / 1024.0, getKiB / 1024.0);
    // The PUT back beside curl -T, interleaved as the GETs are, the one that
    // goes first alternating; each run to a name of its own, as a PUT over an
    // existing document is answered 204; medians.
    std::vector<double> enginePuts, curlPuts;
    bool putOk = true;
    for (int run = 0; run < runs; ++run) {
        const QString name = QString("/up%1.pdf").arg(run),
                      curlName = QString("/curl%1.pdf").arg(run);
        auto engine = [&] {
            enginePuts.push_back(
                Spawn({self, "child", "put", apache.url(name).toString(), local, ca.caFile(), peak},
                      nullptr));
            putKiB = qMax(putKiB, PeakOf(peak));
        };
        auto peer = [&] {
            curlPuts.push_back(Spawn({"curl", "-s", "-o", "/dev/null", "--cacert", ca.caFile(),
                                      "-T", local, apache.url(curlName).toString()},
                                     nullptr));
        };
        if (run % 2 == 0) {
            engine();
            peer();
        } else {
            peer();
            engine();
        }
        putOk = putOk && QFile(apache.root() + name).size() == qint64(mb) << 20;
        QFile::remove(apache.root() + name);
        QFile::remove(apache.root() + curlName);
    }
    // Qt alone: the body from the file, and from a byte array over a mapping
    // of it; Qt 5 passes either to its network thread through the reply's
    // thread, 16 KiB at a time.
    std::vector<double> qtDevice, qtBytes;
    for (int run = 0; run < runs; ++run) {
        const QString name = QString("/qt%1.pdf").arg(run);
        for (const char* kind : {"qt-device", "qt-bytes"}) {
            (kind[3] == 'd' ? qtDevice : qtBytes)
                .push_back(Spawn(
                    {self, "child", kind, apache.url(name).toString(), local, ca.caFile(), peak},
                    nullptr));
            putOk = putOk && QFile(apache.root() + name).size() == qint64(mb) << 20;
            QFile::remove(apache.root() + name);
        }
    }
    const double enginePut = enginePuts[MedianAt(enginePuts)],
                 curlPut = curlPuts[MedianAt(curlPuts)];
    printf("PUT runs (s), engine and curl:");
    for (size_t i = 0; i < enginePuts.size(); ++i)
        printf(" %.3f/%.3f", enginePuts[i], curlPuts[i]);
    printf("\npeak RSS: engine PUT %.1f MB\n", putKiB / 1024.0);
    printf(
        "PUT %d MB (median of %d, interleaved): engine %.3f s, curl %.3f s, ratio %.2f (goal <= "
        "1.2); peak RSS %.1f MB above idle (goal <= 32)%s\n",
        mb, runs, enginePut, curlPut, enginePut / curlPut, (putKiB - idleKiB) / 1024.0,
        putOk ? "" : " NOT STORED");
    printf(
        "PUT %d MB with Qt alone (median of %d): the body from the file %.3f s, from a byte "
        "array over a mapping of it %.3f s\n",
        mb, runs, qtDevice[MedianAt(qtDevice)], qtBytes[MedianAt(qtBytes)]);
    _gpCoreHFTMgr = nullptr;
    return failed || !sizeOk || !putOk ? 1 : 0;
}
