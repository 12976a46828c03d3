// The low-delay switch (CLowDelaySockets): what it costs, and what it saves.
//
// Cost: one switch for this process's four kept connections to a server, with
// other processes holding many loopback connections (LOWDELAY_BENCH_CROWD,
// default "0,20000"; each connection is two established sockets), and with this
// process holding 1000 idle connections of its own to another port. Beside it,
// the kernel's list of the machine's established TCP sockets (socket
// diagnostics, as `ss -t` asks for it), which the switch read on every request
// before: its cost grows with every socket of the machine, the switch's should
// not.
//
// Saving: POSTs of 2000 bytes to a server that delays its acknowledgements
// from a connection's first segment on (TCP_QUICKACK off before each read, as
// servers that start with delayed acknowledgements do) and answers at once:
// each on a new connection (the server closes after each answer) and all on
// one kept connection; through the engine, through Qt alone (the head and the
// body in two sends with Nagle's algorithm on: the body waits for the
// acknowledgement), and with curl (which switches the algorithm off itself).
// Medians of LOWDELAY_BENCH_POSTS (40) requests.
//
//   bench_lowdelay
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CHttpCommand.h"
#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "CLowDelaySockets.h"
#include "CURLanalyzer.h"
#include "bench_host.h"

namespace {
const int kBody = 2000;
// connections per process of the crowd (two descriptors each, within the usual
// limit of descriptors)
const int kPerProcess = 4000;

int Listener(quint16* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(fd, 4096) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return -1;
    *port = ntohs(at.sin_port);
    return fd;
}

int Connect(quint16 port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Connections of its own (both ends) for a worker of the crowd; false when
// they cannot be made.
bool HoldConnections(int n, std::vector<int>& fds) {
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    quint16 port = 0;
    const int listener = Listener(&port);
    if (listener < 0)
        return false;
    for (int i = 0; i < n; ++i) {
        const int client = Connect(port);
        const int accepted = client < 0 ? -1 : accept(listener, nullptr, nullptr);
        if (accepted < 0) {
            fprintf(stderr, "crowd: %d connections of %d: %s\n", i, n, strerror(errno));
            return false;
        }
        fds.push_back(client);
        fds.push_back(accepted);
    }
    return true;
}

// Child "crowd N": N loopback connections held by workers of its own (at most
// kPerProcess each), "ready" on stdout once they all stand; it ends, and its
// workers with it, when its input closes.
int Crowd(int n) {
    int ready[2], stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0)
        return 1;
    int workers = 0;
    for (int left = n; left > 0; left -= kPerProcess, ++workers) {
        const pid_t pid = fork();
        if (pid < 0)
            return 1;
        if (pid == 0) {
            close(stop[1]);
            std::vector<int> fds;
            const char ok = HoldConnections(qMin(left, kPerProcess), fds) ? 1 : 0;
            if (write(ready[1], &ok, 1) != 1)
                _exit(1);
            char c;
            while (read(stop[0], &c, 1) > 0) {
            }
            _exit(0);
        }
    }
    close(stop[0]);
    for (int i = 0; i < workers; ++i) {
        char ok = 0;
        if (read(ready[0], &ok, 1) != 1 || !ok)
            return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    close(stop[1]);
    while (wait(nullptr) > 0) {
    }
    return 0;
}

// Child "server MODE": an HTTP server on 127.0.0.1 that acknowledges late;
// MODE "close" closes each connection after its answer. Prints its port.
void Serve(int fd, bool closeEach) {
    std::string got;
    char buffer[65536];
    for (;;) {
        int off = 0;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off);
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
        const size_t end = got.find("\r\n\r\n");
        if (end == std::string::npos)
            continue;
        size_t length = 0;
        const size_t at = got.find("ontent-Length:");
        if (at != std::string::npos && at < end)
            length = size_t(atol(got.c_str() + at + 14));
        if (got.size() < end + 4 + length)
            continue;
        got.erase(0, end + 4 + length);
        const char* answer =
            closeEach
                ? "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                  "Connection: close\r\n\r\nok"
                : "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
        if (send(fd, answer, strlen(answer), MSG_NOSIGNAL) < 0 || closeEach)
            break;
    }
    close(fd);
}

int Server(bool closeEach) {
    quint16 port = 0;
    const int listener = Listener(&port);
    if (listener < 0)
        return 1;
    printf("%d\n", port);
    fflush(stdout);
    for (;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 || p[1].revents)
            return 0;  // input closed: done
        const int fd = accept(listener, nullptr, nullptr);
        if (fd >= 0) {
            int off = 0;
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off);
            std::thread(Serve, fd, closeEach).detach();
        }
    }
}

// A child of this program with its input on a pipe, kept until stopped.
class Child {
public:
    bool Start(const QStringList& args) {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        return m_process.waitForStarted(10000);
    }
    QByteArray Line(int ms) {
        QElapsedTimer t;
        t.start();
        while (!m_process.canReadLine() && t.elapsed() < ms)
            if (!m_process.waitForReadyRead(ms - int(t.elapsed())))
                break;
        return m_process.readLine().trimmed();
    }
    void CloseOutput() { m_process.closeReadChannel(QProcess::StandardOutput); }
    ~Child() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

// The machine's established TCP sockets over IPv4 and IPv6, as the kernel's
// socket diagnostics list them; their number.
int ListEstablished() {
    int count = 0;
    for (int family : {AF_INET, AF_INET6}) {
        const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (nl < 0)
            return -1;
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } ask{};
        ask.header.nlmsg_len = sizeof ask;
        ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        ask.request.sdiag_family = quint8(family);
        ask.request.sdiag_protocol = IPPROTO_TCP;
        ask.request.idiag_states = 1u << TCP_ESTABLISHED;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
        alignas(nlmsghdr) char buffer[32768];
        bool done = false;
        while (!done) {
            const ssize_t got = recv(nl, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            int left = int(got);
            for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                ++count;
            }
        }
        close(nl);
    }
    return count;
}

double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Microseconds per call of f, the median of 15 rounds of `calls` calls.
template <class F>
double MicrosPerCall(int calls, F f) {
    std::vector<double> rounds;
    for (int r = 0; r < 15; ++r) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < calls; ++i)
            f();
        rounds.push_back(t.nsecsElapsed() / 1e3 / calls);
    }
    return MedianOf(rounds);
}

class PostCmd : public CHttpRPCCommand {
public:
    explicit PostCmd(CURLanalyzer& url) : CHttpRPCCommand(url) {}
    void Execute() override {
        CRPCpkgHeadHelper head(CRPCpkgHeadHelper::kPostFolder);
        Body body;
        if (!CHttpRequestHandler::GetInstance().ProcessHttpRequest(this, m_pURLanalyzer, &head,
                                                                   &body, false))
            m_bFailed = true;
    }

private:
    struct Body : CHttpPkgBuilder {
        Body() { KZByteStringConcat(m_bsHttpPkgBody, QByteArray(kBody, 'p').constData(), kBody); }
    };
};

// Milliseconds of each of n POSTs to url.
std::vector<double> EnginePosts(const QString& url, int n, int* failed) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        CURLanalyzer target(url);
        PostCmd post(target);
        QElapsedTimer t;
        t.start();
        post.Execute();
        ms.push_back(t.nsecsElapsed() / 1e6);
        *failed += post.IsFailed();
    }
    return ms;
}

std::vector<double> QtPosts(const QString& url, int n, int* failed) {
    QNetworkAccessManager manager;
    std::vector<double> ms;
    const QByteArray body(kBody, 'p');
    for (int i = 0; i < n; ++i) {
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
        QElapsedTimer t;
        t.start();
        QNetworkReply* reply = manager.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        ms.push_back(t.nsecsElapsed() / 1e6);
        *failed += reply->error() != QNetworkReply::NoError;
        delete reply;
    }
    return ms;
}

// curl, one process for all n (new connections when the server closes them).
std::vector<double> CurlPosts(const QString& url, int n, const QString& dir, int* failed) {
    QFile body(dir + "/body"), config(dir + "/curl.conf");
    body.open(QIODevice::WriteOnly);
    body.write(QByteArray(kBody, 'p'));
    body.close();
    config.open(QIODevice::WriteOnly);
    for (int i = 0; i < n; ++i)
        config.write(("url = \"" + url + "\"\noutput = \"/dev/null\"\n").toUtf8());
    config.close();
    QProcess curl;
    curl.start("curl", {"-s", "-H", "Content-Type: text/plain", "--data-binary",
                        "@" + body.fileName(), "-w", "%{time_total}\\n", "-K", config.fileName()});
    std::vector<double> ms;
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
        ++*failed;
        return ms;
    }
    for (const QByteArray& line : curl.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            ms.push_back(line.trimmed().toDouble() * 1000);
    return ms;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && QByteArray(argv[1]) == "crowd")
        return Crowd(atoi(argv[2]));
    if (argc > 2 && QByteArray(argv[1]) == "server")
        return Server(QByteArray(argv[2]) == "close");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    KV_BenchHost host(false);
    QTemporaryDir dir;
    bool ok = true;

    // ---- cost
    QList<int> crowds;
    const QString crowdList = qEnvironmentVariableIsSet("LOWDELAY_BENCH_CROWD")
                                  ? qEnvironmentVariable("LOWDELAY_BENCH_CROWD")
                                  : QString("0,20000");
    for (const QString& c : crowdList.split(',', Qt::SkipEmptyParts))
        crowds << c.toInt();
    // this process's four connections to "the server", a listener of its own
    quint16 serverPort = 0;
    const int listener = Listener(&serverPort);
    std::vector<int> own;
    for (int i = 0; i < 4; ++i) {
        own.push_back(Connect(serverPort));
        own.push_back(accept(listener, nullptr, nullptr));
    }
    const QUrl server(QString("http://127.0.0.1:%1/").arg(serverPort));
    const int switchedBefore = CLowDelaySockets::Switched();
    CLowDelaySockets::ForServerOf(server);
    ok = ok && CLowDelaySockets::Switched() - switchedBefore == 4;
    printf(
        "The switch for 4 kept connections (already switched; us per request), beside the "
        "machine's list of established TCP sockets that it read before:\n");
    double first = -1;
    for (int crowd : crowds) {
        // a crowd of no connections as well, so that each row has the same
        // descriptors of this process
        Child children;
        if (!children.Start({"crowd", QString::number(crowd)}) ||
            children.Line(120000) != "ready") {
            fprintf(stderr, "the crowd of %d connections did not start\n", crowd);
            return 1;
        }
        children.CloseOutput();
        const double us = MicrosPerCall(2000, [&] { CLowDelaySockets::ForServerOf(server); });
        int listed = 0;
        const double list = MicrosPerCall(20, [&] { listed = ListEstablished(); });
        if (first < 0)
            first = us;
        printf(
            "  %5d connections of other processes (%d established sockets listed): the switch "
            "%.1f us, %.2f of the first row (goal <= 1.3); the list %.1f us\n",
            crowd, listed, us, us / first, list);
    }
    ok = ok && CLowDelaySockets::Switched() - switchedBefore == 4;
    {
        std::vector<int> idle;
        quint16 otherPort = 0;
        const int other = Listener(&otherPort);
        for (int i = 0; i < 500; ++i) {
            idle.push_back(Connect(otherPort));
            idle.push_back(accept(other, nullptr, nullptr));
        }
        CLowDelaySockets::ForServerOf(server);  // meets the new sockets once
        const double us = MicrosPerCall(200, [&] { CLowDelaySockets::ForServerOf(server); });
        printf(
            "  this process with 1000 more sockets of its own (500 idle connections): the switch "
            "%.1f us (no goal: its cost follows this process's descriptors)\n",
            us);
        for (int fd : idle)
            close(fd);
        close(other);
    }
    ok = ok && CLowDelaySockets::Switched() - switchedBefore == 4;
    for (int fd : own)
        close(fd);
    close(listener);

    // ---- saving
    const int n = qEnvironmentVariableIntValue("LOWDELAY_BENCH_POSTS") > 0
                      ? qEnvironmentVariableIntValue("LOWDELAY_BENCH_POSTS")
                      : 40;
    printf("POST of %d bytes to a server that acknowledges late (median ms of %d):\n", kBody, n);
    for (const char* mode : {"close", "keep"}) {
        Child late;
        if (!late.Start({"server", mode})) {
            fprintf(stderr, "the server did not start\n");
            return 1;
        }
        const QString url = QString("http://127.0.0.1:%1/Docs/").arg(late.Line(10000).toInt());
        int failed = 0;
        const double engine = MedianOf(EnginePosts(url, n, &failed));
        CHttpRequestHandler::GetInstance().Clean();
        const double qt = MedianOf(QtPosts(url, n, &failed));
        const double curl = MedianOf(CurlPosts(url, n, dir.path(), &failed));
        printf(
            "  %s: engine %.2f ms, Qt alone %.2f ms, curl %.2f ms; engine - curl %.2f ms (goal <= "
            "5, a tenth of the 40 ms the acknowledgement waits)%s\n",
            mode[0] == 'c' ? "each on a new connection" : "on one kept connection", engine, qt,
            curl, engine - curl, failed ? " FAILED REQUESTS" : "");
        ok = ok && !failed;
    }
    if (!ok)
        printf("SOME STEP FAILED\n");
    return ok ? 0 : 1;
}
