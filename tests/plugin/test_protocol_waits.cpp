// Waits that run out, against the SharePoint stand-in with the engine's limit
// shortened: an answer (to a GET, PROPFIND, RPC, PUT or SOAP call) whose head
// came and whose body then stalls is a time-out, as one that never began, and
// one cut after its head a closed connection; and an upload whose HEAD
// found no server (a time-out, a refused connection) ends with its own box, without a PUT.
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>

#include "CMetaInfoCommands.h"
#include "CPlainHttpTransport.h"
#include "CUploadFileCmd.h"
#include "SharePointServer.h"
#include "protocol_test_util.h"

namespace {
const char* const kDoc = "/sites/a/Shared%20Documents/a.pdf";

class WaitsTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        server.reset(new SharePointServer(SharePointServer::plain()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        lookup.web = server->url("/sites/a").toString();
    }
    void TearDown() override {
        server->releaseHeld();
        server.reset();
        ProtocolTest::TearDown();
    }
    QString Url(const char* path) { return server->url(path).toString(QUrl::FullyEncoded); }
    std::unique_ptr<SharePointServer> server;
    TestLookup lookup;
};

TEST_F(WaitsTest, AStallAfterTheHeadIsATimeOut) {
    using R = CRPCpkgHeadHelper;
    const unsigned timedOut = QNetworkReply::OperationCanceledError;
    struct Case {
        const char* name;
        const char* path;    // of the request
        const char* prefix;  // where the stand-in fails, decoded
        const char* fault;
        const char* arg;
        int times;  // a cut answer may have the request sent again
        R::RPC_TYPE rpc;
        int depth;
        unsigned local;  // shown in "net %d"
    } const cases[] = {
        // the head, 1 KiB of the 20000 bytes it announces, then nothing
        {"GET", kDoc, "/sites/a/Shared Documents/a.pdf", "stall", "20000", 0, R::kGetFile, -1,
         timedOut},
        {"PROPFIND", "/sites/a/Shared%20Documents/", "/sites/a/Shared Documents", "stall", "20000",
         0, R::kPropfindBase, 1, timedOut},
        {"RPC", kDoc, "/sites/a/_vti_bin/_vti_aut/author.dll", "stall", "20000", 0, R::kAuthorDll,
         -1, timedOut},
        {"PUT", "/sites/a/Shared%20Documents/new.pdf", "/sites/a/Shared Documents/new.pdf", "stall",
         "20000", 0, R::kPutFile, -1, timedOut},
        // a chunked answer stalled after its first chunk
        {"GET, chunked", kDoc, "/sites/a/Shared Documents/a.pdf", "stall-chunked", "20000", 0,
         R::kGetFile, -1, timedOut},
        // no head at all: the same box
        {"GET, silent", kDoc, "/sites/a/Shared Documents/a.pdf", "silent", nullptr, 0, R::kGetFile,
         -1, timedOut},
        // the head, half the body, the connection closed: the network's failure
        {"GET, cut", kDoc, "/sites/a/Shared Documents/a.pdf", "cut", "4000000", 3, R::kGetFile, -1,
         QNetworkReply::RemoteHostClosedError},
    };
    QTemporaryDir dir;
    QFile upload(dir.filePath("up.pdf"));
    ASSERT_TRUE(upload.open(QIODevice::ReadWrite));
    upload.write(QByteArray(5000, 'u'));
    const int engineLimit = CHttpRequestHandler::Timeout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a stalled or silent server ends by the engine's limit.
        CHttpRequestHandler::SetTimeout(c.local == timedOut ? 1500 : engineLimit);
        ASSERT_TRUE(server->clearFaults());
        ASSERT_TRUE(server->setFault(c.prefix, c.fault, c.arg, c.times));
        CURLanalyzer url(Url(c.path));
        TestVerbCmd cmd(url, c.rpc, c.depth);
        if (c.rpc == R::kAuthorDll)
            cmd.body = "method=open+service%3a12.0.0.0";
        if (c.rpc == R::kPutFile)
            cmd.uploadFrom = &upload;
        host->ExpectMessageBox(QString("net %1").arg(c.local), KR_ICON_ERROR, KR_MB_OK);
        cmd.Execute();
        EXPECT_TRUE(cmd.IsFailed());
        EXPECT_EQ(cmd.GetHttpStatusCode(), 0u);
        EXPECT_EQ(cmd.GetLocalErrorCode(), c.local);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        ASSERT_TRUE(server->releaseHeld());
    }

    // A SOAP answer: the command's own network text with the time-out.
    CHttpRequestHandler::SetTimeout(1500);
    ASSERT_TRUE(server->clearFaults());
    ASSERT_TRUE(server->setFault("/sites/a/_vti_bin/Versions.asmx", "stall", "20000"));
    CURLanalyzer doc(Url(kDoc));
    CGetDocVersionsCmd versions(doc);
    host->ExpectMessageBox(
        "Could not get the file versions from the server due to a network error.\nPlease check "
        "your network connection or contact the server administrator.\nThe error code is 5.",
        KR_ICON_ERROR, KR_MB_OK);
    EXPECT_FALSE(CHttpCommand::FakeExecute(versions, nullptr));
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(host->MessageBoxes().size(), int(sizeof cases / sizeof cases[0]) + 1);
}

TEST_F(WaitsTest, AnUploadWhoseHeadFindsNoServerEndsWithItsOwnBox) {
    QTemporaryDir dir;
    const QString local = dir.filePath("edited.pdf");
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 edited\n");
    f.close();
    // A port that refuses: one that was free a moment ago.
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed = probe.serverPort();
    }
    struct Case {
        const char* name;
        QString url;
        const char* fault;  // on the document, every method
        unsigned local;
    } const cases[] = {
        {"time-out", Url(kDoc), "silent", QNetworkReply::OperationCanceledError},
        {"refused", QString("http://127.0.0.1:%1/sites/a/Shared%20Documents/a.pdf").arg(closed),
         nullptr, QNetworkReply::ConnectionRefusedError},
    };
    CHttpRequestHandler::SetTimeout(1500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server->clearFaults());
        if (c.fault) {
            ASSERT_TRUE(server->setFault("/sites/a/Shared Documents/a.pdf", c.fault));
        }
        // what the engine sent, as the plain-http transport saw each reply end
        QList<QNetworkAccessManager::Operation> sent;
        QObject scope;
        QObject::connect(&CPlainHttpTransport::Instance(), &CPlainHttpTransport::finished, &scope,
                         [&sent](QNetworkReply* r) { sent << r->operation(); });
        host->ExpectMessageBox(
            QString("The document could not be uploaded due to a network error.\nPlease check "
                    "your network connection or contact the server administrator.\nThe error "
                    "code is %1.")
                .arg(c.local),
            KR_ICON_ERROR, KR_MB_OK);
        CURLanalyzer url(c.url);
        CUploadFileCmd put(url, local);
        EXPECT_FALSE(CHttpCommand::FakeExecute(put, nullptr));
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_EQ(put.GetLocalErrorCode(), c.local);
        EXPECT_EQ(sent,
                  QList<QNetworkAccessManager::Operation>{QNetworkAccessManager::HeadOperation});
        ASSERT_TRUE(server->releaseHeld());
    }
    EXPECT_EQ(host->MessageBoxes().size(), 2);
}
}  // namespace
