// The transfer commands against a real WebDAV server (apache2 with mod_dav):
// the download compared with the served file and with curl's copy of the
// same URL, the HEAD length, and PUT answered 201 and then 204; how the
// engine's file writer streams a body (the pieces it writes, the reply's read
// bound while the file keeps up and while it falls behind).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

#include "ApacheServer.h"
#include "CDownloadFileCmd.h"
#include "CMetaInfoCommands.h"
#include "CSPDocument.h"
#include "CUploadFileCmd.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
// A file that records each write the engine makes, the read bound of the
// reply at that moment and what the reply then held unread; its first write
// can hold the thread for a while, as a slow disk does.
class RecordingFile : public QFile {
public:
    using QFile::QFile;
    QList<qint64> writes;
    QList<qint64> bounds;
    QList<qint64> unread;
    int firstWriteMs = 0;

protected:
    qint64 writeData(const char* data, qint64 len) override {
        writes << len;
        _http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord();
        bounds << (r && r->pReply ? r->pReply->readBufferSize() : -1);
        unread << (r && r->pReply ? r->pReply->bytesAvailable() : -1);
        if (writes.size() == 1 && firstWriteMs > 0)
            QThread::msleep(firstWriteMs);
        return QFile::writeData(data, len);
    }
};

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
        secure.reset();
        ca.reset();
        apache.reset();
        ProtocolTest::TearDown();
    }
    // A second apache, over https with a throwaway CA that Qt trusts, with its
    // "Docs" folder.
    void StartSecure() {
        ca.reset(new TestCA);
        ASSERT_TRUE(ca->ok()) << ca->error().toStdString();
        ca->trustInQt();
        ApacheServer::Options tls;
        tls.tls = ca->host();
        secure.reset(new ApacheServer(tls));
        ASSERT_TRUE(secure->start()) << secure->error().toStdString();
        ASSERT_TRUE(QDir(secure->root()).mkpath("Docs"));
    }
    std::unique_ptr<ApacheServer> apache;
    std::unique_ptr<TestCA> ca;
    std::unique_ptr<ApacheServer> secure;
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

// The writer collects the pieces the reply offers (whatever one network read
// brought; a few KB over TLS) into whole megabytes before it writes, from a
// reply bounded from its first byte.
TEST_F(TransferApacheTest, DownloadWritesWholeMegabytesFromABoundedReply) {
    ASSERT_NO_FATAL_FAILURE(StartSecure());
    ASSERT_TRUE(QFile::copy(apache->root() + "/Docs/big file.pdf", secure->root() + "/Docs/a.pdf"));
    QFile::setPermissions(secure->root() + "/Docs/a.pdf", QFileDevice::Permissions(0x6444));
    const struct {
        const char* name;
        QUrl url;
        QString served;
    } cases[] = {
        {"http", apache->url("/Docs/big%20file.pdf"), apache->root() + "/Docs/big file.pdf"},
        {"https", secure->url("/Docs/a.pdf"), secure->root() + "/Docs/a.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        RecordingFile file(dir.filePath("copy.pdf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        CURLanalyzer doc(c.url.toString());
        TestVerbCmd get(doc, CRPCpkgHeadHelper::kGetFile);
        get.downloadInto = &file;
        get.Execute();
        file.close();
        ASSERT_TRUE(get.saved);
        EXPECT_EQ(QProcess::execute("cmp", {file.fileName(), c.served}), 0);
        ASSERT_GE(file.writes.size(), 2);
        const qint64 last = file.writes.takeLast();
        EXPECT_EQ(file.writes.count(1 << 20), file.writes.size())
            << "writes of other sizes than 1 MB before the last (" << last << ")";
        EXPECT_EQ(file.bounds.count(CHttpRequestHandler::kDownloadBound), file.bounds.size())
            << "a write with the reply not bounded";
    }
}

// A file that falls behind (its first write holds the thread for a second
// while the rest of the body could pile up) never has more than the bound
// waiting unread in the reply, from the first byte on; the copy is still whole.
// Over https: there Qt's network thread keeps reading while this thread is
// held (over plain http the engine's own connection reads nothing meanwhile,
// and the system's socket buffer is the bound).
TEST_F(TransferApacheTest, DownloadHoldsItsBoundBehindASlowFile) {
    ASSERT_NO_FATAL_FAILURE(StartSecure());
    QByteArray body(32 << 20, Qt::Uninitialized);
    char* p = body.data();
    for (int i = 0; i < body.size(); ++i)
        p[i] = char(i ^ (i >> 11) ^ (i >> 19));
    {
        QFile f(secure->root() + "/Docs/larger.pdf");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(body), body.size());
    }
    QTemporaryDir dir;
    RecordingFile file(dir.filePath("copy.pdf"));
    file.firstWriteMs = 1000;
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    CURLanalyzer doc(secure->url("/Docs/larger.pdf").toString());
    TestVerbCmd get(doc, CRPCpkgHeadHelper::kGetFile);
    get.downloadInto = &file;
    get.Execute();
    file.close();
    ASSERT_TRUE(get.saved);
    EXPECT_EQ(QProcess::execute("cmp", {file.fileName(), secure->root() + "/Docs/larger.pdf"}), 0);
    ASSERT_FALSE(file.bounds.isEmpty());
    EXPECT_EQ(file.bounds.first(), CHttpRequestHandler::kDownloadBound)
        << "the reply was not bounded at the first write";
    EXPECT_LE(*std::max_element(file.unread.begin(), file.unread.end()),
              CHttpRequestHandler::kDownloadBound)
        << "more than the bound piled up unread behind the slow file";
}
}  // namespace
