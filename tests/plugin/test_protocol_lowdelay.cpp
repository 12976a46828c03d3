// Nagle's algorithm off before a request with a body: only on the connections
// to the request's own server (address and port), and each connection found
// once, not by a scan of the descriptors on every request.
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CLowDelaySockets.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
int NoDelayOf(int fd) {
    int on = -1;
    socklen_t length = sizeof on;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length);
    return on;
}

// This process's TCP connections to address:port.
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
    // A PUT of a few bytes, or of a file, to the stand-in.
    void Put(QFile* from) {
        CURLanalyzer url(server->url("/sites/a/Shared%20Documents/up.pdf").toString());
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

TEST_F(LowDelayTest, EachConnectionIsFoundOnce) {
    const int before = CLowDelaySockets::Scans();
    // The first request opens the connection after the check; the second finds
    // it; the later ones have nothing new to look for.
    for (int round = 0; round < 4; ++round)
        Put(nullptr);
    const QList<SharePointServer::Request> seen = server->requests();
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0].connection(), seen[3].connection()) << "the connection was not kept";
    EXPECT_EQ(CLowDelaySockets::Scans() - before, 1);
    for (int fd : ConnectionsTo("127.0.0.1", server->port()))
        EXPECT_EQ(NoDelayOf(fd), 1);
}
}  // namespace
