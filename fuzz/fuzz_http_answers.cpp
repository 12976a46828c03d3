// Arbitrary answers of a server read by the plain-http client: the first
// byte chooses the method (HEAD or GET), a read bound and how many pieces the
// rest comes in; the rest is the answer, written by a loopback peer that then
// closes. Every answer ends (the peer's close ends any framing), and nothing
// read is more than was sent.
#include <stdint.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <functional>

#include "CPlainHttpTransport.h"
#include "fuzz_input.h"

namespace {
// Runs events until done, for at most limitMs (a hang is a finding).
bool Spin(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    static QTcpServer* server = [] {
        auto* s = new QTcpServer;
        s->listen(QHostAddress::LocalHost);
        return s;
    }();
    (void)app;
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const QByteArray answer(reinterpret_cast<const char*>(data + 1), int(size - 1));
    CPlainHttpTransport& transport = CPlainHttpTransport::Instance();
    QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1/a").arg(server->serverPort())));
    CPlainHttpReply* reply = transport.Send(request, (mode & 1) ? "HEAD" : "GET", QByteArray());
    if (mode & 2)
        reply->setReadBufferSize(64);
    QByteArray body;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        // a slow reader: a little at a time
        body += reply->read((mode & 2) ? 16 : 1 << 20);
    });
    FuzzCheck(Spin([] { return server->hasPendingConnections(); }, 5000));
    QTcpSocket* peer = server->nextPendingConnection();
    FuzzCheck(Spin([&] { return peer->bytesAvailable() > 0; }, 5000));
    const int pieces = 1 + ((mode >> 2) & 3);
    const int step = answer.size() / pieces + 1;
    for (int at = 0; at < answer.size() && peer->state() == QAbstractSocket::ConnectedState;
         at += step) {
        peer->write(answer.mid(at, step));
        peer->flush();
        Spin([&] { return peer->bytesToWrite() == 0; }, 5000);
        QCoreApplication::processEvents();
    }
    peer->disconnectFromHost();
    FuzzCheck(Spin([&] { return reply->isFinished(); }, 5000));
    body += reply->readAll();
    FuzzCheck(body.size() <= answer.size());
    if (reply->error() == QNetworkReply::NoError)
        FuzzCheck(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 200);
    delete reply;
    transport.CloseAll();
    delete peer;
    return 0;
}
