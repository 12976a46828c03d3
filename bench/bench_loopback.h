// A listening TCP socket on 127.0.0.1 with a port chosen by the system, for
// the benchmarks' own small servers.
#ifndef KV_BENCH_LOOPBACK_H
#define KV_BENCH_LOOPBACK_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The socket, its port in *port; -1 when it could not be made.
inline int KV_LoopbackListener(int* port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (listener >= 0)
            close(listener);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return listener;
}

#endif  // KV_BENCH_LOOPBACK_H
