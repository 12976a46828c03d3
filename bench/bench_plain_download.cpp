// CPU per GiB of a plain-http download (PLAIN_DOWNLOAD_BENCH_MB, 1024) read
// as the engine reads one (a reply bounded to 4 MiB, read 1 MiB at a time
// once half the bound is there): through CPlainHttpTransport, through Qt's
// network layer (its own thread included) and by curl -o /dev/null, each
// PLAIN_DOWNLOAD_BENCH_RUNS (3) times interleaved, medians. The server is a
// process of its own, started before anything else, that answers each
// request on a kept connection with the file through sendfile(2), a
// process for each connection. With PLAIN_DOWNLOAD_BENCH_CHUNKED set the
// answer is chunked instead of having a length.
#include <netinet/in.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <string>
#include <vector>

#include "CPlainHttpTransport.h"
#include "bench_loopback.h"

namespace {
// A forked server process hands out one unlinked temporary file over loopback, and the parent
// fetches it in turn with each of the three clients, noting CPU and wall time. The two in-process
// clients go through Drain, which counts the bytes, and are charged by the difference of two
// CpuSelf readings; curl runs as a child and is charged by what wait4 reports for it. The server's
// CPU is in neither figure. The order in main matters: file, listener, fork, and only then the Qt
// application. A failed fetch ends the rounds and no figures are printed.
const qint64 kBound = 4 << 20;
const int kPiece = 1 << 20;

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// User plus system time of every thread in this process, so a network thread of Qt's is included;
// child processes, the server and curl, are not.
double CpuSelf() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

void Serve(int listener, int fd, qint64 size, bool chunked) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int conns = 0; conns < 1000; ++conns) {
        const int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        // a process for each connection: a kept one holds up no other
        if (fork() != 0) {
            // The child has its own copy of the socket; while this one stayed open the client
            // would not see the connection end.
            close(c);
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            continue;
        }
        std::string request;
        char buf[4096];
        for (int answers = 0; answers < 100; ++answers) {
            size_t end;
            // Reads up to the blank line that ends the request head. Bytes past it stay in
            // request, as the start of the next one.
            while ((end = request.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, size_t(n));
            }
            if (end == std::string::npos)
                break;
            request.erase(0, end + 4);
            if (chunked) {
                // chunks of 1 MiB, each its size line, the file's bytes, a line end
                if (write(c, chunkedHead.data(), chunkedHead.size()) != ssize_t(chunkedHead.size()))
                    break;
                off_t off = 0;
                bool ok = true;
                while (ok && off < size) {
                    const off_t end = std::min<off_t>(off + (1 << 20), off_t(size));
                    char line[32];
                    // A full piece is 1 MiB, so its size line is 100000 in hex; the size in main
                    // is whole MiB, so no shorter piece comes last.
                    const int n = snprintf(line, sizeof line, "%lx\r\n", long(end - off));
                    ok = write(c, line, size_t(n)) == n;
                    // sendfile may send less than asked and moves off on by what it sent. With off
                    // passed in, the file position that the forked processes share is neither used
                    // nor changed.
                    while (ok && off < end)
                        ok = sendfile(c, fd, &off, size_t(end - off)) > 0;
                    ok = ok && write(c, "\r\n", 2) == 2;
                }
                // A chunk of size zero ends the body; the client needs it to know that the answer
                // is complete.
                if (!ok || write(c, "0\r\n\r\n", 5) != 5)
                    break;
                continue;
            }
            if (write(c, head.data(), head.size()) != ssize_t(head.size()))
                break;
            off_t off = 0;
            while (off < size)
                if (sendfile(c, fd, &off, size_t(size - off)) <= 0)
                    break;
        }
        close(c);
        // Ends the child here, so it never goes back to accept; _exit also skips the exit handlers
        // and stdio buffers inherited from the parent.
        _exit(0);
    }
}

// Reads the reply as the engine's download does; the bytes read.
qint64 Drain(QNetworkReply* r) {
    r->setReadBufferSize(kBound);
    QByteArray piece(kPiece, Qt::Uninitialized);
    qint64 total = 0;
    auto drain = [&](bool all) {
        // Below 2 MiB the signal is ignored, which gathers small arrivals into fewer, larger
        // reads. What is left at the end, perhaps under 2 MiB, is taken by drain(true).
        if (!all && r->bytesAvailable() < kBound / 2)
            return;
        for (;;) {
            const qint64 n = r->read(piece.data(), piece.size());
            if (n <= 0)
                return;
            total += n;
        }
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, [&] { drain(false); });
    while (!r->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    drain(true);
    return r->error() == QNetworkReply::NoError ? total : -1;
}

// Takes a copy, so the sort leaves the caller's list alone. Three values give the middle one; four
// give the third, the upper of the two in the middle.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    const char* mbEnv = getenv("PLAIN_DOWNLOAD_BENCH_MB");
    const char* runsEnv = getenv("PLAIN_DOWNLOAD_BENCH_RUNS");
    // atoi gives 0 for text that is not a number, so that, 0 and negatives all fall back to the
    // default.
    const qint64 mb = mbEnv && atoi(mbEnv) > 0 ? atoi(mbEnv) : 1024;
    const int runs = runsEnv && atoi(runsEnv) > 0 ? atoi(runsEnv) : 3;
    const qint64 size = mb << 20;
    const bool chunked = getenv("PLAIN_DOWNLOAD_BENCH_CHUNKED") != nullptr;
    char path[] = "/tmp/plain_download_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 1;
    // The name goes at once; the data lives on while a process holds the descriptor, which the
    // fork passes to the server.
    unlink(path);
    {
        std::vector<char> block(1 << 20, 'd');
        for (qint64 i = 0; i < mb; ++i)
            if (write(fd, block.data(), block.size()) != ssize_t(block.size()))
                return 1;
    }
    int port = 0;
    const int listener = KV_LoopbackListener(&port);
    if (listener < 0)
        return 1;
    // the server forks before this process has any thread
    const pid_t server = fork();
    if (server == 0) {
        Serve(listener, fd, size, chunked);
        _exit(0);
    }
    close(listener);
    QCoreApplication app(argc, argv);
    const QUrl url(QString("http://127.0.0.1:%1/file").arg(port));
    QNetworkAccessManager manager;
    std::vector<double> client, qt, curl, clientWall, qtWall, curlWall;
    bool ok = true;
    for (int run = 0; run < runs && ok; ++run) {
        QElapsedTimer wall;
        {
            const double before = CpuSelf();
            wall.start();
            QNetworkReply* r =
                CPlainHttpTransport::Instance().Send(QNetworkRequest(url), "GET", {});
            ok = Drain(r) == size && ok;
            delete r;
            clientWall.push_back(wall.elapsed() / 1000.0);
            client.push_back(CpuSelf() - before);
        }
        {
            const double before = CpuSelf();
            wall.start();
            QNetworkReply* r = manager.get(QNetworkRequest(url));
            ok = Drain(r) == size && ok;
            delete r;
            qtWall.push_back(wall.elapsed() / 1000.0);
            qt.push_back(CpuSelf() - before);
        }
        {
            const std::string u = url.toString().toStdString();
            const char* args[] = {"curl", "-s", "-o", "/dev/null", u.c_str(), nullptr};
            wall.start();
            pid_t pid;
            int status = 0;
            rusage use{};
            if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(args), environ) !=
                    0 ||
                wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0)
                ok = false;
            curlWall.push_back(wall.elapsed() / 1000.0);
            curl.push_back(Seconds(use.ru_utime) + Seconds(use.ru_stime));
        }
    }
    CPlainHttpTransport::Instance().CloseAll();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    if (!ok) {
        printf("SOME DOWNLOAD FAILED\n");
        return 1;
    }
    // CPU is scaled to a GiB, wall time is not: 512 MiB makes gib 0.5, which doubles the CPU
    // seconds shown.
    const double gib = double(size) / double(1 << 30);
    printf("plain-http download of %lld MiB%s, median of %d runs (CPU s per GiB, wall s):\n", mb,
           chunked ? " in chunks of 1 MiB" : "", runs);
    printf("  CPlainHttpTransport  %.3f  %.3f\n", Median(client) / gib, Median(clientWall));
    printf("  Qt's network layer   %.3f  %.3f\n", Median(qt) / gib, Median(qtWall));
    printf("  curl -o /dev/null    %.3f  %.3f\n", Median(curl) / gib, Median(curlWall));
    printf("client / curl CPU: %.2f (goal: at most 1.5); client / Qt: %.2f\n",
           Median(client) / Median(curl), Median(client) / Median(qt));
    return 0;
}
