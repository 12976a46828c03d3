// Downloads a large body (256 MB by default) over HTTPS from the loopback add-on
// service stand-in with QHttpDownLoadS, and beside it with `curl -o` from the same
// server and URL. Each run happens in a child process, so that wall time and peak
// resident size (wait4's ru_maxrss) are that run's alone. The downloader runs as
// the updater starts it (Qt's own Unix event dispatcher chosen for the
// application object only), and for comparison on Qt's default glib dispatcher
// and with QT_NO_GLIB=1 for the whole process: on Linux the cost of waking the
// glib loop for every piece the network thread hands over decides most of the
// difference to curl.
//
//   bench_download [--benchmark_repetitions=N]   (environment DOWNLOAD_BENCH_MB, default 256)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MyApplication.h"
#include "QHttpDownLoadS.h"

// Times whole downloads, one child process each, and checks that the full body arrived.
// makeFixture issues a throwaway CA and host certificate with openssl, starts the server on
// loopback and builds the URL; BM_Download then has oneRun start, time and reap one child per
// iteration. Times and peaks gather in the shared Fixture, indexed by the Run value, because main
// needs them for its own table after the benchmark library has finished. main sets g_fixture
// before the runs and stops the server on both its failure and its normal path.
extern char** environ;

namespace {

// server is -1 while no server runs. serverIn is our end of the server's stdin and must stay open
// for as long as the server is needed. The arrays have one slot per Run value, so a new Run needs
// them enlarged.
struct Fixture {
    std::string dir, ca, cert, key, url, out;
    long long bytes = 0;
    pid_t server = -1;
    int serverIn = -1;
    std::vector<double> seconds[4];
    long peakKiB[4] = {0, 0, 0, 0};
};

// Registered benchmark functions receive only the state, so the fixture reaches them through this
// pointer.
Fixture* g_fixture = nullptr;

// Starts a program found through PATH and does not wait: the caller must reap pid. If in or out is
// given, it receives our end of a pipe to the child's stdin or stdout, which the caller closes.
bool run(const std::vector<std::string>& args, pid_t* pid, int* in = nullptr, int* out = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in) {
        if (pipe(inPipe) != 0)
            return false;
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
        // The child must not keep the write end of its own stdin, or it would never see end of
        // file when we close ours.
        posix_spawn_file_actions_addclose(&actions, inPipe[1]);
    }
    if (out) {
        if (pipe(outPipe) != 0)
            return false;
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    }
    const int rc = posix_spawnp(pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (in) {
        close(inPipe[0]);
        *in = inPipe[1];
    }
    if (out) {
        // With our copy of the write end closed, a reader gets end of file once the child exits,
        // instead of blocking.
        close(outPipe[1]);
        *out = outPipe[0];
    }
    // posix_spawnp returns the error number itself, so 0 is success.
    return rc == 0;
}

bool runAndWait(const std::vector<std::string>& args, rusage* usage = nullptr) {
    pid_t pid;
    if (!run(args, &pid))
        return false;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        return false;
    if (usage)
        *usage = ru;
    // A child killed by a signal counts as failed, as does a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool makeFixture(Fixture& f) {
    // An unset, non-numeric, zero or negative value gives the default: 256 * 1024 * 1024 =
    // 268435456 bytes.
    const long long mb = qEnvironmentVariableIntValue("DOWNLOAD_BENCH_MB") > 0
                             ? qEnvironmentVariableIntValue("DOWNLOAD_BENCH_MB")
                             : 256;
    f.bytes = mb * 1024 * 1024;
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-download.XXXXXX";
    // mkdtemp replaces the X's in place, so templ holds the real directory name afterwards.
    if (!mkdtemp(templ.data()))
        return false;
    f.dir = templ;
    f.ca = f.dir + "/ca.pem";
    f.cert = f.dir + "/host.pem";
    f.key = f.dir + "/host.key";
    f.out = f.dir + "/body.bin";
    const std::string ext = f.dir + "/host.ext";
    if (FILE* e = fopen(ext.c_str(), "w")) {
        // TLS clients match an IP address against subjectAltName, so the address in the URL has to
        // be listed here; the common name alone is not enough.
        fputs("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n", e);
        fclose(e);
    }
    // Shared by both key-making calls. -nodes leaves the keys unencrypted, so openssl asks for no
    // passphrase.
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
    auto with = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), ec.begin(), ec.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Order matters: the self-signed CA first, then the host key and request, then the CA's
    // signature on that request. The chain stops at the first failure.
    if (!runAndWait(with({"openssl", "req", "-x509"},
                         {"-keyout", f.dir + "/ca.key", "-out", f.ca, "-days", "2", "-subj",
                          "/CN=Bench CA", "-addext", "basicConstraints=critical,CA:TRUE"})) ||
        !runAndWait(with({"openssl", "req"}, {"-keyout", f.key, "-out", f.dir + "/host.csr",
                                              "-subj", "/CN=127.0.0.1"})) ||
        !runAndWait({"openssl", "x509", "-req", "-in", f.dir + "/host.csr", "-CA", f.ca, "-CAkey",
                     f.dir + "/ca.key", "-CAcreateserial", "-out", f.cert, "-days", "2", "-extfile",
                     ext}))
        return false;

    int out = -1;
    if (!run({KV_PYTHON3, KV_SOURCE_DIR "/tests/servers/addon_service.py", "--cert", f.cert,
              "--key", f.key},
             &f.server, &f.serverIn, &out))
        return false;
    char line[64] = {0};
    size_t n = 0;
    // Reads the server's first line byte by byte, so it stops at the newline without waiting for
    // more. The bound keeps the last byte of line zero for sscanf.
    while (n + 1 < sizeof line) {
        const ssize_t got = read(out, line + n, 1);
        if (got <= 0 || line[n] == '\n')
            break;
        ++n;
    }
    close(out);
    int port = 0;
    if (sscanf(line, "PORT %d", &port) != 1 || port <= 0)
        return false;
    f.url = "https://127.0.0.1:" + std::to_string(port) + "/gen?size=" + std::to_string(f.bytes);
    return true;
}

void stopServer(Fixture& f) {
    if (f.server <= 0)
        return;
    close(f.serverIn);  // the stand-in stops when its stdin ends
    int status = 0;
    // Waits up to 100 * 50 ms = 5 s. If the server was reaped here, the next waitpid returns -1
    // rather than 0, so the kill is skipped.
    for (int i = 0; i < 100 && waitpid(f.server, &status, WNOHANG) == 0; ++i)
        usleep(50000);
    if (waitpid(f.server, &status, WNOHANG) == 0) {
        kill(f.server, SIGKILL);
        waitpid(f.server, &status, 0);
    }
    f.server = -1;
}

enum Run { AsTheUpdater = 0, Curl = 1, Glib = 2, NoGlibThroughout = 3 };

// Child side of one QHttpDownLoadS run: an application object as the updater
// makes it (offscreen), trust the bench CA, download synchronously.
[[noreturn]] void downloadInChild(const Fixture& f, int which) {
    // QApplication keeps references to argc and argv, so they are declared outside the block in
    // which it lives.
    int argc = 1;
    char name[] = "bench_download_child";
    char* argv[] = {name, nullptr};
    int code = 1;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (which == NoGlibThroughout)
        setenv("QT_NO_GLIB", "1", 1);
    else
        unsetenv("QT_NO_GLIB");
    {
        // Qt picks the main thread's dispatcher while QApplication is being built, so the choice
        // must be in force, or already released, before that line.
        UnixEventDispatcherChoice dispatcher;
        if (which != AsTheUpdater)
            dispatcher.release();
        QApplication app(argc, argv);
        dispatcher.release();
        QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
        // Adds the bench CA to the default set before the downloader exists, so certificate
        // checking stays on.
        cfg.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(f.ca)));
        QSslConfiguration::setDefaultConfiguration(cfg);
        QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
        bool ok = false;
        QObject::connect(&d, &QHttpDownLoadS::oneDownLoadFinish, [&ok] { ok = true; });
        // code becomes 0 only if the calls succeed, the finish signal has come and the file has
        // the full size.
        if (d.setUrlAndFilePath(QUrl(QString::fromStdString(f.url)),
                                QString::fromStdString(f.out)) &&
            d.startDownLoads(true) && ok && QFile(QString::fromStdString(f.out)).size() == f.bytes)
            code = 0;
    }
    // The block has already destroyed the Qt objects. _exit skips the exit handlers and stdio
    // buffers copied from the parent by fork.
    _exit(code);
}

bool oneRun(Fixture& f, int which, double* seconds, long* peakKiB) {
    // Removes the previous body, so that a leftover file cannot pass the size check.
    unlink(f.out.c_str());
    // The clock starts before the child does, so process and Qt startup count in the time, as
    // curl's own startup does.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (which != Curl) {
        pid = fork();
        if (pid == 0) {
            // Quiet child: the downloader writes a debug line per progress report.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            downloadInChild(f, which);
        }
    } else {
        if (!run({"curl", "-s", "-S", "-o", f.out, "--cacert", f.ca, f.url}, &pid))
            return false;
    }
    // Only a failed fork gets here with no pid, since downloadInChild does not return.
    if (pid <= 0)
        return false;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        return false;
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *peakKiB = ru.ru_maxrss;
    struct stat st {};
    // Exit status alone is not enough: without -f, curl also ends with 0 after saving an HTTP
    // error page.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(f.out.c_str(), &st) == 0 &&
           st.st_size == f.bytes;
}

void BM_Download(benchmark::State& state) {
    Fixture& f = *g_fixture;
    const int which = int(state.range(0));
    for (auto _ : state) {
        double seconds = 0;
        long peak = 0;
        if (!oneRun(f, which, &seconds, &peak)) {
            state.SkipWithError(which == Curl ? "curl run failed" : "QHttpDownLoadS run failed");
            break;
        }
        // Supplies the time that UseManualTime expects. Each repetition adds one entry to seconds,
        // while the peak kept is the highest so far.
        state.SetIterationTime(seconds);
        f.seconds[which].push_back(seconds);
        f.peakKiB[which] = std::max(f.peakKiB[which], peak);
        state.counters["peak_rss_MiB"] = double(f.peakKiB[which]) / 1024.0;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.bytes);
    state.SetLabel(which == AsTheUpdater ? "QHttpDownLoadS, as the updater starts"
                   : which == Curl       ? "curl -o"
                   : which == Glib       ? "QHttpDownLoadS, glib dispatcher"
                                         : "QHttpDownLoadS, QT_NO_GLIB=1 throughout");
}
BENCHMARK(BM_Download)
    ->Arg(AsTheUpdater)
    ->Arg(Curl)
    ->Arg(Glib)
    ->Arg(NoGlibThroughout)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Takes a copy because it sorts. With an even count it returns the upper middle value: 3 for {1,
// 2, 3, 4}.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    if (!makeFixture(fixture)) {
        fprintf(stderr, "bench_download: cannot set up the CA or the stand-in\n");
        // makeFixture can fail before or after starting the server; stopServer returns at once
        // while server is still -1.
        stopServer(fixture);
        return 1;
    }
    g_fixture = &fixture;
    benchmark::RunSpecifiedBenchmarks();
    stopServer(fixture);
    unlink(fixture.out.c_str());
    runAndWait({"rm", "-rf", fixture.dir});

    const double ours = median(fixture.seconds[AsTheUpdater]);
    const double curl = median(fixture.seconds[Curl]);
    const double mb = double(fixture.bytes) / (1024.0 * 1024.0);
    // If a filter left out either run, its median is 0 and the table is skipped, which also avoids
    // dividing by zero.
    if (ours > 0 && curl > 0) {
        printf("\n%.0f MiB over HTTPS on loopback (median wall time):\n", mb);
        printf("  curl -o                                 %8.1f MiB/s  peak RSS %7.1f MiB\n",
               mb / curl, fixture.peakKiB[Curl] / 1024.0);
        const struct {
            int which;
            const char* label;
        } rows[] = {{AsTheUpdater, "QHttpDownLoadS, as the updater starts"},
                    {Glib, "QHttpDownLoadS, glib dispatcher      "},
                    {NoGlibThroughout, "QHttpDownLoadS, QT_NO_GLIB=1 always "}};
        for (const auto& r : rows) {
            // Throughput is the inverse of time, so the ratio is curl / t: 1.0 s for curl and 1.25
            // s for the downloader give 0.80.
            const double t = median(fixture.seconds[r.which]);
            if (t > 0)
                printf("  %s    %8.1f MiB/s  peak RSS %7.1f MiB  ratio %.2f\n", r.label, mb / t,
                       fixture.peakKiB[r.which] / 1024.0, curl / t);
        }
        printf(
            "  throughput ratio QHttpDownLoadS (as the updater starts) / curl = %.2f "
            "(goal >= 0.90)\n",
            curl / ours);
    }
    benchmark::Shutdown();
    return 0;
}
