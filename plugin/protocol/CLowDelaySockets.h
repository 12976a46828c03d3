// Nagle's algorithm off on this process's connections to one server.
//
// Qt's HTTP connections keep the algorithm on and write a request's head and
// its body in two sends: on a kept-alive connection the body then waits for
// the server's delayed acknowledgement of the head (40 ms here, up to 200 ms
// on other systems), on every request that has a body. The network layer has
// no option for it and does not show its sockets, so before such a request
// the engine finds its connections to the server among the process's
// descriptors and sets TCP_NODELAY on them itself.
#pragma once

#include <QtGlobal>

class QUrl;

class CLowDelaySockets {
public:
    // Switches TCP_NODELAY on for this process's TCP connections to the
    // server of url: its host's addresses with its port (the scheme's port
    // when it names none), nothing else. Each connection is handled once: the
    // descriptors are scanned only when the system shows a connection to that
    // server that was not there at an earlier call.
    static void ForServerOf(const QUrl& url);

    // How many times this process's descriptors were scanned so far.
    static int Scans();
};
