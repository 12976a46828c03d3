#include "CLowDelaySockets.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QSet>
#include <QUrl>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#ifdef Q_OS_LINUX
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#endif

namespace {
int s_scans = 0;

// By port: the connections (inodes) of the last listing that were switched
// or found not to be this process's.
QHash<int, QSet<quint64>> s_handled;

// Host names resolved here, kept as long as Qt keeps its own lookups.
struct Resolved {
    QList<QHostAddress> addresses;
    qint64 at = 0;
};
QHash<QString, Resolved> s_resolved;
const qint64 kResolvedMs = 60 * 1000;

QList<QHostAddress> AddressesOf(const QString& host) {
    QHostAddress literal;
    if (literal.setAddress(host))
        return {literal};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    auto it = s_resolved.find(host);
    if (it != s_resolved.end() && now - it->at < kResolvedMs)
        return it->addresses;
    // Asked only when a connection to the port is new.
    Resolved r{QHostInfo::fromName(host).addresses(), now};
    s_resolved.insert(host, r);
    return r.addresses;
}

// The peer as the system stores it: 4 or 16 bytes in network order.
bool PeerBytes(const QHostAddress& a, int& family, QByteArray& bytes) {
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = htonl(a.toIPv4Address());
        family = AF_INET;
        bytes = QByteArray(reinterpret_cast<const char*>(&v4), 4);
        return true;
    }
    if (a.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR v6 = a.toIPv6Address();
        family = AF_INET6;
        bytes = QByteArray(reinterpret_cast<const char*>(v6.c), 16);
        return true;
    }
    return false;
}

#ifdef Q_OS_LINUX
struct Connection {
    int family;
    QByteArray peer;
    quint64 inode;
};

// This user's established TCP connections of the family to the port, as the
// kernel's socket diagnostics list them; false when they cannot be asked.
bool ConnectionsAt(int family, quint16 port, QList<Connection>& out) {
    const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return false;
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
    if (sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        ssize_t(sizeof ask)) {
        close(nl);
        return false;
    }
    const uid_t uid = geteuid();
    const quint16 wantedPort = htons(port);
    const int length = family == AF_INET ? 4 : 16;
    alignas(nlmsghdr) char buffer[32768];
    bool ok = false, done = false;
    while (!done) {
        const ssize_t got = recv(nl, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        int left = int(got);
        for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                ok = done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (m->idiag_uid == uid && m->id.idiag_dport == wantedPort)
                out.append({family,
                            QByteArray(reinterpret_cast<const char*>(m->id.idiag_dst), length),
                            m->idiag_inode});
        }
    }
    close(nl);
    return ok;
}
#endif

// Scans the descriptors once: TCP_NODELAY on for those whose socket is one of
// the inodes (Linux), or whose peer is the address and port (elsewhere).
void SetOnDescriptors(const QSet<quint64>* inodes, int family, const QByteArray& peer,
                      quint16 port) {
    ++s_scans;
#ifdef Q_OS_LINUX
    DIR* fds = opendir("/proc/self/fd");
#else
    DIR* fds = opendir("/dev/fd");
#endif
    if (!fds)
        return;
    const int own = dirfd(fds);
    int left = inodes ? inodes->size() : -1;
    while (left != 0) {
        const dirent* entry = readdir(fds);
        if (!entry)
            break;
        char* end = nullptr;
        const long fd = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end || fd == own)
            continue;
        struct stat st;
        if (fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        if (inodes) {
            if (!inodes->contains(quint64(st.st_ino)))
                continue;
            --left;
        } else {
            sockaddr_storage at{};
            socklen_t length = sizeof at;
            if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&at), &length) != 0 ||
                at.ss_family != family)
                continue;
            const void* bytes = nullptr;
            quint16 atPort = 0;
            if (family == AF_INET) {
                const auto* v4 = reinterpret_cast<const sockaddr_in*>(&at);
                bytes = &v4->sin_addr;
                atPort = ntohs(v4->sin_port);
            } else {
                const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&at);
                bytes = &v6->sin6_addr;
                atPort = ntohs(v6->sin6_port);
            }
            int type = 0;
            length = sizeof type;
            if (atPort != port || std::memcmp(bytes, peer.constData(), size_t(peer.size())) != 0 ||
                getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
                type != SOCK_STREAM)
                continue;
        }
        int on = 1;
        setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    closedir(fds);
}
}  // namespace

void CLowDelaySockets::ForServerOf(const QUrl& url) {
    const int port = url.port(url.scheme().compare("https", Qt::CaseInsensitive) == 0 ? 443 : 80);
    if (port <= 0 || port > 65535)
        return;
#ifdef Q_OS_LINUX
    QList<Connection> listed;
    if (ConnectionsAt(AF_INET, quint16(port), listed) &&
        ConnectionsAt(AF_INET6, quint16(port), listed)) {
        // Only a connection not met before makes the server's addresses and
        // the descriptors worth a look.
        QSet<quint64>& handled = s_handled[port];
        QSet<quint64> now;
        QList<Connection> fresh;
        for (const Connection& c : listed) {
            now.insert(c.inode);
            if (!handled.contains(c.inode))
                fresh.append(c);
        }
        handled.intersect(now);  // the closed ones are forgotten
        if (fresh.isEmpty())
            return;
        QSet<quint64> wanted;
        for (const QHostAddress& address : AddressesOf(url.host())) {
            int family = 0;
            QByteArray peer;
            if (!PeerBytes(address, family, peer))
                continue;
            for (const Connection& c : fresh)
                if (c.family == family && c.peer == peer)
                    wanted.insert(c.inode);
        }
        if (wanted.isEmpty())
            return;
        SetOnDescriptors(&wanted, 0, QByteArray(), quint16(port));
        // Switched, or not this process's: either way done with.
        handled.unite(wanted);
        return;
    }
#endif
    for (const QHostAddress& address : AddressesOf(url.host())) {
        int family = 0;
        QByteArray peer;
        if (PeerBytes(address, family, peer))
            SetOnDescriptors(nullptr, family, peer, quint16(port));
    }
}

int CLowDelaySockets::Scans() {
    return s_scans;
}
