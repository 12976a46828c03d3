#include "CLowDelaySockets.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {
int s_switched = 0;

// What a socket of this process was found to be, by inode: a TCP connection
// to a peer, or nothing to switch (another kind, a listener).
struct Socket {
    QHostAddress peer;  // null: nothing to switch
    quint16 port = 0;
    bool switched = false;
    unsigned walk = 0;  // the last look that found it open
};
QHash<quint64, Socket> s_sockets;
unsigned s_walk = 0;

// Host names looked up here, kept as long as Qt keeps its own lookups.
struct Resolved {
    QList<QHostAddress> addresses;
    qint64 at = 0;  // 0: never answered
    bool pending = false;
    QSet<quint16> waiting;  // ports to switch when the answer comes
};
QHash<QString, Resolved> s_resolved;
const qint64 kResolvedMs = 60 * 1000;

void SwitchConnections(const QList<QHostAddress>& addresses, quint16 port);

// The lookups' answers come to this thread through it. A slot, not a functor:
// an answer that comes after the plug-in is gone (this object with it) meets
// no code of the plug-in.
class CLookupAnswers : public QObject {
    Q_OBJECT
public slots:
    void Answered(const QHostInfo& info) {
        const QString host = m_pending.take(info.lookupId());
        if (host.isEmpty())
            return;
        Resolved& answered = s_resolved[host];
        answered.pending = false;
        answered.addresses = info.addresses();
        answered.at = QDateTime::currentMSecsSinceEpoch();
        const QSet<quint16> ports = answered.waiting;
        answered.waiting.clear();
        for (quint16 port : ports)
            SwitchConnections(answered.addresses, port);
    }

public:
    void Ask(const QString& host) {
        m_pending.insert(QHostInfo::lookupHost(host, this, SLOT(Answered(QHostInfo))), host);
    }

private:
    QHash<int, QString> m_pending;  // lookup id -> host
};

CLookupAnswers& Context() {
    static CLookupAnswers s_context;
    return s_context;
}

// What the socket is, or false while that cannot be told yet (a TCP socket
// still connecting).
bool Examine(int fd, Socket& out) {
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return true;
    sockaddr_storage at{};
    length = sizeof at;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        int listening = 0;
        length = sizeof listening;
        return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
    }
    if (at.ss_family == AF_INET)
        out.port = ntohs(reinterpret_cast<const sockaddr_in*>(&at)->sin_port);
    else if (at.ss_family == AF_INET6)
        out.port = ntohs(reinterpret_cast<const sockaddr_in6*>(&at)->sin6_port);
    else
        return true;  // a local socket
    out.peer = QHostAddress(reinterpret_cast<const sockaddr*>(&at));
    return true;
}

bool IsServer(const Socket& s, const QList<QHostAddress>& addresses, quint16 port) {
    if (s.peer.isNull() || s.port != port)
        return false;
    for (const QHostAddress& a : addresses)
        if (s.peer.isEqual(a, QHostAddress::TolerantConversion))
            return true;
    return false;
}

// One look at this process's descriptors: TCP_NODELAY on for the connections
// to one of the addresses at the port that are not switched yet.
void SwitchConnections(const QList<QHostAddress>& addresses, quint16 port) {
    if (addresses.isEmpty())
        return;
#ifdef Q_OS_LINUX
    DIR* fds = opendir("/proc/self/fd");
#else
    DIR* fds = opendir("/dev/fd");
#endif
    if (!fds)
        return;
    const int own = dirfd(fds);
    ++s_walk;
    while (const dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end || fd == own)
            continue;
        struct stat st;
        if (fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        const quint64 inode = quint64(st.st_ino);
        auto known = inode ? s_sockets.find(inode) : s_sockets.end();
        Socket fresh;
        Socket* s = nullptr;
        if (known != s_sockets.end()) {
            s = &known.value();
        } else if (Examine(int(fd), fresh)) {
            s = inode ? &s_sockets.insert(inode, fresh).value() : &fresh;
        } else {
            continue;
        }
        s->walk = s_walk;
        if (s->switched || !IsServer(*s, addresses, port))
            continue;
        int on = 1;
        if (setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) {
            s->switched = true;
            ++s_switched;
        }
    }
    closedir(fds);
    // closed sockets are forgotten: their inodes may come again
    for (auto it = s_sockets.begin(); it != s_sockets.end();)
        it = it->walk == s_walk ? std::next(it) : s_sockets.erase(it);
}

void Lookup(const QString& host) {
    Resolved& r = s_resolved[host];
    if (r.pending)
        return;
    r.pending = true;
    Context().Ask(host);
}
}  // namespace

void CLowDelaySockets::ForReply(QNetworkReply* reply) {
    if (!reply)
        return;
    const QUrl url = reply->url();
    // The body's first report, and the first of each time it is sent again
    // (a sign-in may send it on another connection); not every report of a
    // large body.
    auto last = std::make_shared<qint64>(-1);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &Context(),
                     [url, last](qint64 sent, qint64) {
                         if (*last < 0 || sent <= *last)
                             ForServerOf(url);
                         *last = sent;
                     });
}

void CLowDelaySockets::ForServerOf(const QUrl& url) {
    const int port = url.port(url.scheme().compare("https", Qt::CaseInsensitive) == 0 ? 443 : 80);
    if (port <= 0 || port > 65535 || url.host().isEmpty())
        return;
    const QString host = url.host();
    QHostAddress literal;
    if (literal.setAddress(host)) {
        SwitchConnections({literal}, quint16(port));
        return;
    }
    Resolved& r = s_resolved[host];
    if (r.at == 0 || QDateTime::currentMSecsSinceEpoch() - r.at >= kResolvedMs) {
        r.waiting.insert(quint16(port));
        Lookup(host);
    }
    // the addresses known so far serve until the new answer comes
    SwitchConnections(r.addresses, quint16(port));
}

int CLowDelaySockets::Switched() {
    return s_switched;
}

#include "CLowDelaySockets.moc"
