// Nagle's algorithm off on this process's connections to one server.
//
// Qt's HTTP connections keep the algorithm on and write a request's head and
// its body in two sends: the body then waits for the server's delayed
// acknowledgement of the head (40 ms here, up to 200 ms on other systems), on
// every request that has a body. The network layer has no option for it and
// does not show its sockets, so the engine finds its connections to the server
// among the process's own descriptors and sets TCP_NODELAY on them itself.
// Qt opens a connection only after the request is handed over, so this is done
// when the body starts to leave: a body the algorithm holds back then leaves
// at once, on the first request of a new connection as on a kept one.
#pragma once

#include <QtGlobal>

class QNetworkReply;
class QUrl;

class CLowDelaySockets {
public:
    // For a request with a body: ForServerOf the reply's URL when its body is
    // first reported leaving (the reply's uploadProgress), and again at each
    // new start of it.
    static void ForReply(QNetworkReply* reply);

    // Switches TCP_NODELAY on for this process's TCP connections to the
    // server of url: its host's addresses with its port (the scheme's port
    // when it names none), nothing else. Costs a look at this process's
    // descriptors; a connection already met is not asked about again. A host
    // name is never looked up here while the caller waits: its addresses come
    // from an asynchronous lookup (answered from Qt's own cache once Qt has
    // connected), and the connections are switched when it answers.
    static void ForServerOf(const QUrl& url);

    // How many connections were switched so far.
    static int Switched();
};
