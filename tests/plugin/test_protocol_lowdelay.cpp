// Nagle's algorithm off for a request with a body: only on the connections to
// the request's own server (address and port), on the first request of a new
// connection too, each connection switched once, and a named server's
// addresses never looked up on the thread that waits for the request.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "CLowDelaySockets.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
// Lookups of the name made on the main thread, counted by the resolver below.
const char* const kNamedHost = "localhost";
std::atomic<int> s_mainThreadLookups{0};
}  // namespace

// Every lookup of this process passes here (Qt's resolver calls getaddrinfo):
// those of the named host on the main thread are counted, then the system
// answers.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Real s_real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && strcmp(node, kNamedHost) == 0 && getpid() == gettid())
        ++s_mainThreadLookups;
    return s_real ? s_real(node, service, hints, res) : EAI_SYSTEM;
}

namespace {
int NoDelayOf(int fd) {
    int on = -1;
    socklen_t length = sizeof on;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length);
    return on;
}

// This process's TCP connections to address:port.
QList<int> ConnectionsTo(const char* address, int port);

// Whether every connection of this process to the port has TCP_NODELAY, once
// events have run for at most a few seconds (a named server's addresses come
// from a lookup that answers through the event loop).
bool AllSwitchedSoon(int port) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QList<int> own = ConnectionsTo("127.0.0.1", port);
        bool all = !own.isEmpty();
        for (int fd : own)
            all = all && NoDelayOf(fd) == 1;
        if (all || waited.elapsed() > 5000)
            return all;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

QList<int> ConnectionsTo(const char* address, int port) {
    QList<int> found;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return found;
    while (const dirent* e = readdir(fds)) {
        const int fd = atoi(e->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        char text[INET_ADDRSTRLEN] = {};
        if (fd == dirfd(fds) || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port ||
            !inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) || strcmp(text, address) != 0)
            continue;
        found << fd;
    }
    closedir(fds);
    return found;
}

// A listener on another loopback address with the stand-in's port number, and
// a connection of this process to it.
struct OtherHost {
    int listener = -1, client = -1, accepted = -1;
    bool Open(int port) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(quint16(port));
        inet_pton(AF_INET, "127.0.0.2", &at.sin_addr);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            listen(listener, 1) != 0 ||
            connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
            return false;
        accepted = accept(listener, nullptr, nullptr);
        return accepted >= 0;
    }
    ~OtherHost() {
        for (int fd : {accepted, client, listener})
            if (fd >= 0)
                close(fd);
    }
};

class LowDelayTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        // over https: plain-http connections are the engine's own sockets,
        // which it sets itself
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
        server.reset(new SharePointServer(ca.host()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    // A PUT of a few bytes, or of a file, to the stand-in, by its address or
    // by a name of it.
    void Put(QFile* from, const QString& host = QString()) {
        QUrl at = server->url("/sites/a/Shared%20Documents/up.pdf");
        if (!host.isEmpty())
            at.setHost(host);
        CURLanalyzer url(at.toString());
        TestVerbCmd put(url, CRPCpkgHeadHelper::kPutFile);
        if (from)
            put.uploadFrom = from;
        else
            put.body = QByteArray(3000, 'b');
        put.Execute();
        EXPECT_FALSE(put.IsFailed());
    }
    TestCA ca;
    std::unique_ptr<SharePointServer> server;
};

TEST_F(LowDelayTest, OnlyTheRequestsOwnServerIsTouched) {
    OtherHost other;
    ASSERT_TRUE(other.Open(server->port())) << "127.0.0.2 cannot be bound here";
    ASSERT_EQ(NoDelayOf(other.client), 0);
    QTemporaryDir dir;
    QFile upload(dir.filePath("up.pdf"));
    ASSERT_TRUE(upload.open(QIODevice::ReadWrite));
    upload.write(QByteArray(3000, 'f'));
    for (QFile* from : {static_cast<QFile*>(nullptr), &upload, static_cast<QFile*>(nullptr)})
        Put(from);
    const QList<int> own = ConnectionsTo("127.0.0.1", server->port());
    ASSERT_FALSE(own.isEmpty());
    for (int fd : own)
        EXPECT_EQ(NoDelayOf(fd), 1) << "the request's own connection";
    EXPECT_EQ(NoDelayOf(other.client), 0) << "another host on the same port";
    EXPECT_EQ(NoDelayOf(other.accepted), 0);
}

TEST_F(LowDelayTest, EachConnectionIsSwitchedOnce) {
    const int before = CLowDelaySockets::Switched();
    for (int round = 0; round < 4; ++round)
        Put(nullptr);
    const QList<SharePointServer::Request> seen = server->requests();
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0].connection(), seen[3].connection()) << "the connection was not kept";
    EXPECT_EQ(CLowDelaySockets::Switched() - before, 1);
    for (int fd : ConnectionsTo("127.0.0.1", server->port()))
        EXPECT_EQ(NoDelayOf(fd), 1);
}

// Qt opens the connection after the request is handed to it: the first
// request's body goes on the new connection, and that connection is switched
// while it goes (bytes and a file alike).
TEST_F(LowDelayTest, TheFirstRequestOfANewConnectionIsCovered) {
    QTemporaryDir dir;
    QFile upload(dir.filePath("up.pdf"));
    ASSERT_TRUE(upload.open(QIODevice::ReadWrite));
    upload.write(QByteArray(3000, 'f'));
    for (QFile* from : {static_cast<QFile*>(nullptr), &upload}) {
        SCOPED_TRACE(from ? "file body" : "bytes body");
        SharePointServer fresh(ca.host());
        ASSERT_TRUE(fresh.start()) << fresh.error().toStdString();
        CURLanalyzer url(fresh.url("/sites/a/Shared%20Documents/up.pdf").toString());
        TestVerbCmd put(url, CRPCpkgHeadHelper::kPutFile);
        if (from)
            put.uploadFrom = from;
        else
            put.body = QByteArray(3000, 'b');
        put.Execute();
        EXPECT_FALSE(put.IsFailed());
        ASSERT_EQ(fresh.requests().size(), 1);
        const QList<int> own = ConnectionsTo("127.0.0.1", fresh.port());
        ASSERT_FALSE(own.isEmpty());
        for (int fd : own)
            EXPECT_EQ(NoDelayOf(fd), 1) << "the connection of the first request";
    }
}

// A server named by its host name: its addresses come from a lookup that runs
// off the main thread (which waits for the request, and with it the window).
TEST_F(LowDelayTest, ANamedServerIsNotLookedUpOnTheMainThread) {
    s_mainThreadLookups = 0;
    Put(nullptr, kNamedHost);
    Put(nullptr, kNamedHost);
    EXPECT_EQ(s_mainThreadLookups.load(), 0);
    EXPECT_TRUE(AllSwitchedSoon(server->port()));
}
}  // namespace
