// An answer of 44 000 short header lines (under 256 KiB, 676 names) read by
// the plain-http client, beside curl reading the same answer from the same
// loopback server; curl with a small answer shows what its start costs.
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QUrl>
#include <atomic>
#include <string>
#include <thread>

#include "CPlainHttpTransport.h"
#include "bench_loopback.h"
#include "bench_ratio.h"

namespace {
// Each line takes 5 bytes (two letters, a colon, CR and LF), so 44 000 of them make 220 000 bytes;
// the status line, the two closing headers and the body add 59 more.
const int kLines = 44000;
// main fills both strings before the serving thread starts and nothing changes them afterwards, so
// that thread reads them without a lock.
std::string s_big, s_small;
int s_port = 0;

std::string Answer(int lines) {
    std::string out = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < lines; ++i) {
        out += char('a' + i % 26);
        out += char('a' + i / 26 % 26);
        out += ":\r\n";
    }
    return out + "Content-Length: 2\r\nConnection: close\r\n\r\nhi";
}

// Serves each connection: reads the request head, writes the answer for
// its path ("/big" or another), closes. Ends with the process.
void Serve(int listener) {
    for (;;) {
        const int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        std::string request;
        char buf[4096];
        // A request head may arrive in several pieces, so the search runs over all that was
        // gathered so far. If the peer closes early the loop ends and the answer is sent anyway.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0)
                break;
            request.append(buf, size_t(n));
        }
        const std::string& answer = request.find("/big") != std::string::npos ? s_big : s_small;
        size_t at = 0;
        // write may take only part of a large answer, so the loop goes on from the count of bytes
        // already accepted.
        while (at < answer.size()) {
            const ssize_t n = write(c, answer.data() + at, answer.size() - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        // The write side is closed first and the peer's remaining input drained until it closes
        // too: closing a socket with unread input can reset the connection and lose the end of the
        // answer. Connections are served one after another, so the next one waits for this drain.
        shutdown(c, SHUT_WR);
        while (read(c, buf, sizeof buf) > 0) {
        }
        close(c);
    }
}

// False if curl can't be started, is ended by a signal or exits with a code other than 0. The cast
// only fits posix_spawnp's parameter type.
bool Curl(const char* path) {
    const std::string url = "http://127.0.0.1:" + std::to_string(s_port) + path;
    const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The reply finishes through this thread's event loop, so the wait has to process events;
// WaitForMoreEvents sleeps between them rather than spinning. Comparing the body with "hi" shows
// that the reader got past every header line and found where the body starts.
void BM_ClientHeaders(benchmark::State& state) {
    const QUrl url(QString("http://127.0.0.1:%1/big").arg(s_port));
    for (auto _ : state) {
        CPlainHttpReply* r = CPlainHttpTransport::Instance().Send(QNetworkRequest(url), "GET", {});
        while (!r->isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (r->error() != QNetworkReply::NoError || r->readAll() != "hi") {
            state.SkipWithError("the answer was not read");
            delete r;
            break;
        }
        delete r;
    }
}
// Wall time is used because part of the work happens outside this thread, in the server or, for
// the curl runs, in another process, and CPU time would leave it out.
BENCHMARK(BM_ClientHeaders)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlHeaders(benchmark::State& state) {
    for (auto _ : state)
        if (!Curl("/big")) {
            state.SkipWithError("curl failed");
            break;
        }
}
BENCHMARK(BM_CurlHeaders)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlSmall(benchmark::State& state) {
    for (auto _ : state)
        if (!Curl("/small")) {
            state.SkipWithError("curl failed");
            break;
        }
}
BENCHMARK(BM_CurlSmall)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    s_big = Answer(kLines);
    s_small = Answer(0);
    const int listener = KV_LoopbackListener(&s_port);
    if (listener < 0)
        return 1;
    std::thread(Serve, listener).detach();
    // The 2 stands for Content-Length and Connection, which Answer adds after the generated lines.
    printf("answer: %d header lines, %zu bytes\n", kLines + 2, s_big.size());
    KV_InitializeRepeated(argc, argv, 5);
    CKV_RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Time("BM_ClientHeaders");
    const double curl = reporter.Time("BM_CurlHeaders");
    const double start = reporter.Time("BM_CurlSmall");
    printf(
        "\n44 000 header lines: client %.2f ms, curl %.2f ms (curl with a small answer "
        "%.2f ms, so %.2f ms of reading)\n",
        ours, curl, start, curl - start);
    printf("client / curl: %.2f (goal: at most 1; curl's time includes its start)\n",
           reporter.Ratio("BM_ClientHeaders", "BM_CurlHeaders"));
    benchmark::Shutdown();
    return 0;
}
