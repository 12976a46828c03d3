// Opening a large document (100 MB by default, OPEN_BENCH_MB) from the
// SharePoint stand-in (plain http on loopback):
//   ours: the open-document command's whole road (OPTIONS, site and metadata
//         requests, the GET streamed into the private copy, HEAD, versioning,
//         the record and its recent entry), under a host whose calls go
//         straight to their implementations; the host's open is a stub that
//         does not read the file, so only the plug-in's memory counts;
//   peer: `curl -s -o` of the document's URL from the same server.
// Then the peak resident growth of one open of ours, in a child of its own.
// Before the runs, one open is taken apart: the requests before the download,
// the download's head and body, the requests after it; and for the body, the
// reads offered, the wake-ups and the CPU of each thread (bench_transfer.h).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

#include "CHttpRequestHandler.h"
#include "CKRHost.h"
#include "COpenSPDocCmd.h"
#include "CSPDocument.h"
#include "CURLCommands.h"
#include "KRHostCalls.h"
#include "SharePointServer.h"
#include "bench_ratio.h"
#include "bench_transfer.h"

extern char** environ;

namespace kvhost {
#define KR_HOST_FN(name, cat, sel, ret, params, args) ret name params;
#include "KRHostSelectors.h"
#undef KR_HOST_FN
}  // namespace kvhost

namespace {
struct Fixture {
    QString url;
    QString dir;
    qint64 bytes = 0;
};
Fixture* g_fixture = nullptr;

_t_KR_Document g_shown;
_t_KR_Document* OpenWithoutReading(const wchar_t* path, const wchar_t*, int, int) {
    g_shown.path = QString::fromWCharArray(path);
    return &g_shown;
}

bool Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One open; the size of the copy the record holds (0 on failure).
qint64 OpenOnce() {
    COpenSPDocCmd& cmd = COpenSPDocCmd::GetInstance();
    cmd.SetDocumentURL(g_fixture->url);
    cmd.SetLocalFilePath(QString());
    cmd.Execute();
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    const qint64 size = docs.Documents().size() == 1
                            ? QFile(docs.Documents().front()->GetLocalFilePath()).size()
                            : 0;
    docs.Clean();  // the host does not show it: the copy goes too
    return size;
}

void BM_OpenRoad(benchmark::State& state) {
    for (auto _ : state)
        if (OpenOnce() != g_fixture->bytes) {
            state.SkipWithError("the open failed");
            break;
        }
}

void BM_Curl(benchmark::State& state) {
    const std::string out = (g_fixture->dir + "/curl.pdf").toStdString();
    for (auto _ : state)
        if (!Spawn({"curl", "-s", "-f", "-o", out, g_fixture->url.toStdString()}) ||
            QFile(QString::fromStdString(out)).size() != g_fixture->bytes) {
            state.SkipWithError("curl failed");
            break;
        }
}

// One open, timed by its requests.
void PrintSplit() {
    KV_RequestClock& clock = KV_RequestClock::Instance();
    KV_TransferProbe probe;
    qInstallMessageHandler(&KV_RequestClock::Handler);
    clock.Start();
    probe.Start();
    const bool ok = OpenOnce() == g_fixture->bytes;
    probe.Stop();
    const double total = clock.Stop();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const std::vector<KV_RequestClock::Request>& rs = clock.Requests();
    size_t get = 0;
    while (get < rs.size() && rs[get].method != "GET")
        ++get;
    if (!ok || get == rs.size() || rs[get].answeredMs < 0) {
        printf("split: the traced open failed\n");
        return;
    }
    const double bodyEnd = get + 1 < rs.size() ? rs[get + 1].startMs : total;
    printf("one open, %.1f ms:\n", total);
    for (size_t i = 0; i < rs.size(); ++i) {
        const double end = i + 1 < rs.size() ? rs[i + 1].startMs : total;
        printf("  %7.1f ms  %-8s %s%s\n", end - rs[i].startMs, qPrintable(rs[i].method),
               qPrintable(rs[i].path), i == get ? "  (head, then the body)" : "");
    }
    printf(
        "split: before the download %.1f ms (%zu requests), GET head %.1f ms, GET body %.1f ms, "
        "after it %.1f ms (%zu requests)\n",
        rs[get].startMs, get, rs[get].answeredMs - rs[get].startMs, bodyEnd - rs[get].answeredMs,
        total - bodyEnd, rs.size() - get - 1);
    probe.Print("the download's reply, and during the whole open");
}

// The model with one large document, written piece by piece.
bool WriteModel(const QString& path, qint64 bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(R"({"sites": [{"path": "/sites/s"}], "lists": [{"path": "/sites/s/Docs"}],)"
            R"( "documents": [{"path": "/sites/s/Docs/large.pdf", "text": "%PDF-1.4\n)");
    const QByteArray piece(1 << 20, 'x');
    qint64 left = bytes - 9;
    while (left > 0) {
        const qint64 n = qMin<qint64>(left, piece.size());
        f.write(piece.constData(), n);
        left -= n;
    }
    f.write(R"("}]})");
    return f.error() == QFileDevice::NoError;
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toLocal8Bit());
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
#define KR_HOST_FN(name, cat, sel, ret, params, args) \
    host.Override(cat, sel, reinterpret_cast<void*>(&kvhost::name));
#include "KRHostSelectors.h"
#undef KR_HOST_FN
    host.Override(63, 0, reinterpret_cast<void*>(&OpenWithoutReading));
    KRRegistryWriteInt(L"SPSetting", L"HowOpen", 2);  // open only: no prompt
    IURLLookup::install(&CCommandURLLookup::Instance());

    const qint64 mb = qEnvironmentVariableIsSet("OPEN_BENCH_MB")
                          ? qEnvironmentVariable("OPEN_BENCH_MB").toLongLong()
                          : 100;
    Fixture fixture;
    fixture.bytes = mb << 20;
    fixture.dir = dir.path();
    if (!WriteModel(dir.filePath("model.json"), fixture.bytes))
        return 1;
    SharePointServer::Options so = SharePointServer::plain();
    so.model = dir.filePath("model.json");
    SharePointServer server(so);
    if (!server.start()) {
        fprintf(stderr, "the stand-in did not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    QFile::remove(dir.filePath("model.json"));
    fixture.url = server.url("/sites/s/Docs/large.pdf").toString();
    g_fixture = &fixture;

    // Memory first, before the parent made any request: one open in a child.
    const long idle = KV_StatusKb("VmRSS:");
    const long growth = KV_PeakGrowthKb([] { OpenOnce(); });
    server.clearRequests();
    if (OpenOnce() != fixture.bytes) {
        fprintf(stderr, "the open road failed\n");
        return 1;
    }
    printf("%lld MB document; one open sent %d requests\n", mb, int(server.requests().size()));
    PrintSplit();

    benchmark::RegisterBenchmark("open_road", BM_OpenRoad)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
    benchmark::RegisterBenchmark("curl", BM_Curl)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
    KV_InitializeRepeated(argc, argv, 3);
    CKV_RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    CHttpRequestHandler::GetInstance().Clean();

    printf("\nopen road over loopback http, %lld MB (median ms): ours %.1f, curl -o %.1f\n", mb,
           r.Time("open_road"), r.Time("curl"));
    printf("ours / curl: %.2f (goal <= 1.3)\n", r.Ratio("open_road", "curl"));
    printf(
        "peak resident growth of one open: %.1f MB above the idle process (%.1f MB)"
        " (goal <= 64)\n",
        growth / 1024.0, idle / 1024.0);
    benchmark::Shutdown();
    _gpCoreHFTMgr = nullptr;
    return 0;
}
