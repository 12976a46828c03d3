// A download's reply is bounded for streaming from its first byte; an answer
// that is no body to save (a redirect, a refusal) is read whole instead, so a
// long one still ends and is judged by its status.
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include "protocol_test_util.h"

namespace {
// Answers every request on 127.0.0.1 with a 302 whose body is `size` bytes.
class LongRedirectServer : public QTcpServer {
public:
    explicit LongRedirectServer(int size) : m_size(size) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_head += s->readAll();
                    if (!m_head.contains("\r\n\r\n"))
                        return;
                    m_head.clear();
                    s->write(
                        "HTTP/1.1 302 Found\r\nLocation: /elsewhere.pdf\r\n"
                        "Content-Type: text/html\r\nContent-Length: " +
                        QByteArray::number(m_size) + "\r\n\r\n");
                    s->write(QByteArray(m_size, 'm'));
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

private:
    int m_size;
    QByteArray m_head;
};

class TransferBoundTest : public ProtocolTest {};

TEST_F(TransferBoundTest, ALongAnswerThatIsNoDocumentEndsAndShowsItsStatus) {
    LongRedirectServer server(3 * int(CHttpRequestHandler::kDownloadBound));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // far beyond what the answer takes; only a reply that never ends meets it
    CHttpRequestHandler::SetTimeout(20000);
    CURLanalyzer doc(QString("http://127.0.0.1:%1/Docs/a.pdf").arg(server.serverPort()));
    host->ExpectMessageBox("server 302", KR_ICON_ERROR, KR_MB_OK);
    TestVerbCmd get(doc, CRPCpkgHeadHelper::kGetFile);
    get.downloadTo = QDir::temp().filePath("a.pdf");
    get.Execute();
    EXPECT_TRUE(get.IsFailed());
    EXPECT_FALSE(QFile::exists(get.downloadTo));
    EXPECT_EQ(get.GetHttpStatusCode(), 302u);
    EXPECT_EQ(get.GetLocalErrorCode(), 0u) << "the answer did not end by itself";
}
}  // namespace
