// The transfer commands against a real WebDAV server (apache2 with mod_dav):
// the download compared with the served file and with curl's copy of the
// same URL, the HEAD length, and PUT answered 201 and then 204.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "ApacheServer.h"
#include "CDownloadFileCmd.h"
#include "CMetaInfoCommands.h"
#include "CSPDocument.h"
#include "CUploadFileCmd.h"
#include "protocol_test_util.h"

namespace {
class TransferApacheTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        apache.reset(new ApacheServer(ApacheServer::Options()));
        ASSERT_TRUE(apache->start()) << apache->error().toStdString();
        ASSERT_TRUE(QDir(apache->root()).mkpath("Docs"));
        QFile::setPermissions(apache->root() + "/Docs", QFileDevice::Permissions(0x7777));
        // a body of every byte value, past a few network reads
        QByteArray body = "%PDF-1.7\n";
        for (int i = 0; i < 3 * 1024 * 1024 / 256; ++i)
            for (int b = 0; b < 256; ++b)
                body += char(b);
        QFile f(apache->root() + "/Docs/big file.pdf");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        size = body.size();
    }
    void TearDown() override {
        CSPDocsManager::GetInstance().Clean();
        apache.reset();
        ProtocolTest::TearDown();
    }
    std::unique_ptr<ApacheServer> apache;
    qint64 size = 0;
};

TEST_F(TransferApacheTest, DownloadHeadAndPut) {
    const QUrl url = apache->url("/Docs/big%20file.pdf");
    CURLanalyzer doc(url.toString());
    CDownloadFileCmd get(doc);
    ASSERT_TRUE(CHttpCommand::FakeExecute(get, nullptr)) << apache->errorLog().toStdString();
    EXPECT_EQ(QFileInfo(get.GetLocalPath()).fileName(), "big file.pdf");
    EXPECT_EQ(QProcess::execute("cmp", {get.GetLocalPath(), apache->root() + "/Docs/big file.pdf"}),
              0);
    if (!QStandardPaths::findExecutable("curl").isEmpty()) {
        const QString peer = QDir::temp().filePath("curl-copy.pdf");
        ASSERT_EQ(QProcess::execute("curl", {"-s", "-o", peer, url.toString(QUrl::FullyEncoded)}),
                  0);
        EXPECT_EQ(QProcess::execute("cmp", {get.GetLocalPath(), peer}), 0);
    }

    CGetContentLengthCmd head(doc);
    EXPECT_TRUE(CHttpCommand::FakeExecute(head, nullptr));
    EXPECT_EQ(head.GetContentLength(), size);

    // The first PUT creates (201), the second replaces (204): both succeed.
    CURLanalyzer target(apache->url("/Docs/put.pdf").toString());
    for (int status : {201, 204}) {
        SCOPED_TRACE(status);
        CUploadFileCmd put(target, get.GetLocalPath());
        EXPECT_TRUE(CHttpCommand::FakeExecute(put, nullptr)) << apache->errorLog().toStdString();
        _http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord();
        ASSERT_TRUE(r && r->pReply);
        EXPECT_EQ(r->pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        EXPECT_EQ(put.GetUploadedLength(), quint64(size));
        EXPECT_EQ(QProcess::execute("cmp", {apache->root() + "/Docs/put.pdf", get.GetLocalPath()}),
                  0);
    }
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}
}  // namespace
