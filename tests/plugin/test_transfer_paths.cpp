// The request line of GET, HEAD, PUT and PROPFIND against a real WebDAV server
// (apache2 with mod_dav, its access log writing each request line as it came):
// a document or folder named with an encoded "/", "+", ";", "&", "=", "%",
// blank, "#" or non-ASCII is asked for with the encoding it was named with, and
// an encoded ".." segment, which the network layer would resolve to the
// parent's resource, is not sent at all.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "ApacheServer.h"
#include "CDownloadFileCmd.h"
#include "CMetaInfoCommands.h"
#include "CPropfindCmd.h"
#include "CSPDocument.h"
#include "CUploadFileCmd.h"
#include "TestWait.h"
#include "protocol_test_util.h"

namespace {
std::string Text(const QStringList& lines) {
    return lines.join('\n').toStdString();
}

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    // the server's children may run as nobody: they replace it on a PUT
    return f.setPermissions(QFileDevice::Permissions(0x6666));
}

bool MakeFolder(const QString& path) {
    return QDir().mkpath(path) && QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
}

class TransferPathsTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        ApacheServer::Options o;
        // "%2F" reaches the file system as it came, so that a document may
        // hold it in its name; every other escape is decoded as usual.
        o.serverConfig = "AllowEncodedSlashes NoDecode\nCustomLog requests.log \"%r\"\n";
        apache.reset(new ApacheServer(o));
        ASSERT_TRUE(apache->start()) << apache->error().toStdString();
        docs = apache->root() + "/Docs";
        ASSERT_TRUE(MakeFolder(docs));
    }
    void TearDown() override {
        CSPDocsManager::GetInstance().Clean();
        apache.reset();
        ProtocolTest::TearDown();
    }
    QString Url(const QString& encodedPath) const {
        return QString("http://127.0.0.1:%1%2").arg(apache->port()).arg(encodedPath);
    }
    // The request lines logged so far, without the protocol.
    QStringList Lines() const {
        QStringList out;
        const QString log = QString::fromLatin1(Read(apache->dir() + "/requests.log"));
        for (const QString& line : log.split('\n', Qt::SkipEmptyParts))
            out << line.section(' ', 0, 1);
        return out;
    }
    // The lines after the first `from`, once there are `count` of them (the
    // server writes its line after the answer).
    QStringList LinesAfter(int from, int count) const {
        TestWait::until([&] { return Lines().size() >= from + count; });
        return Lines().mid(from);
    }

    std::unique_ptr<ApacheServer> apache;
    QString docs;
};

TEST_F(TransferPathsTest, EachRequestLineKeepsTheNamesEncoding) {
    struct Name {
        const char* encoded;  // as listed or typed
        const char* onDisk;   // what the server makes of it
    } const names[] = {
        {"a%2Fb", "a%2Fb"}, {"a%2Bb", "a+b"}, {"a%3Bb", "a;b"},
        {"a%26b", "a&b"},   {"a%3Db", "a=b"}, {"100%25%20sure", "100% sure"},
        {"a%20b", "a b"},   {"x%23y", "x#y"}, {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
        {"a+b;c", "a+b;c"},
    };
    // What a decoded "/" would reach instead: another document and folder.
    ASSERT_TRUE(MakeFolder(docs + "/a/b"));
    ASSERT_TRUE(Write(docs + "/a/b.pdf", "%PDF-1.4 another document\n"));
    const QString local = QDir::temp().filePath("edited.pdf");
    for (const Name& n : names) {
        SCOPED_TRACE(n.encoded);
        const QString disk = docs + "/" + QString::fromUtf8(n.onDisk);
        const QByteArray served = "%PDF-1.4 " + QByteArray(n.onDisk) + "\n";
        ASSERT_TRUE(Write(disk + ".pdf", served));
        ASSERT_TRUE(MakeFolder(disk));
        const QString doc = QString("/Docs/") + n.encoded + ".pdf";
        const QString folder = QString("/Docs/") + n.encoded;
        const int before = Lines().size();

        CURLanalyzer url(Url(doc));
        CDownloadFileCmd get(url);
        ASSERT_TRUE(CHttpCommand::FakeExecute(get, nullptr)) << apache->errorLog().toStdString();
        EXPECT_EQ(Read(get.GetLocalPath()).toStdString(), served.toStdString());

        CGetContentLengthCmd head(url);
        ASSERT_TRUE(CHttpCommand::FakeExecute(head, nullptr));
        EXPECT_EQ(head.GetContentLength(), served.size());

        const QByteArray edited = served + "edited\n";
        ASSERT_TRUE(Write(local, edited));
        CUploadFileCmd put(url, local);
        ASSERT_TRUE(CHttpCommand::FakeExecute(put, nullptr)) << apache->errorLog().toStdString();
        EXPECT_EQ(Read(disk + ".pdf").toStdString(), edited.toStdString());

        CPropfindCmd probe(url, 0);
        ASSERT_TRUE(CHttpCommand::FakeExecute(probe, nullptr));
        EXPECT_FALSE(probe.IsFolder());

        CURLanalyzer folderUrl(Url(folder + "/"));
        CPropfindCmd list(folderUrl, 1);
        ASSERT_TRUE(CHttpCommand::FakeExecute(list, nullptr));

        EXPECT_EQ(Text(LinesAfter(before, 5)), Text({"GET " + doc, "HEAD " + doc, "PUT " + doc,
                                                     "PROPFIND " + doc, "PROPFIND " + folder}));
        // curl asks for the same target
        if (!QStandardPaths::findExecutable("curl").isEmpty()) {
            EXPECT_EQ(QProcess::execute("curl", {"-s", "-o", "/dev/null", Url(doc)}), 0);
            EXPECT_EQ(Text(LinesAfter(before + 5, 1)), Text({"GET " + doc}));
        }
        EXPECT_TRUE(host->MessageBoxes().isEmpty());
    }
    EXPECT_EQ(Read(docs + "/a/b.pdf").toStdString(), "%PDF-1.4 another document\n");
}

TEST_F(TransferPathsTest, AnEncodedParentSegmentIsNotSent) {
    // The parent's document and folder, which the resolved path would reach.
    ASSERT_TRUE(MakeFolder(docs + "/sub"));
    ASSERT_TRUE(Write(docs + "/a.pdf", "%PDF-1.4 the parent's\n"));
    const int before = Lines().size();
    for (const char* path : {"/Docs/sub/%2e%2e/a.pdf", "/Docs/sub/%2E%2E/a.pdf"}) {
        SCOPED_TRACE(path);
        host->ExpectMessageBox("Could not connect to the server", KR_ICON_ERROR, KR_MB_OK);
        CURLanalyzer url(Url(path));
        CDownloadFileCmd get(url);
        EXPECT_FALSE(CHttpCommand::FakeExecute(get, nullptr));
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
    }
    host->ExpectMessageBox("Could not connect to the server", KR_ICON_ERROR, KR_MB_OK);
    CURLanalyzer folder(Url("/Docs/sub/%2e%2e/"));
    CPropfindCmd list(folder, 1);
    EXPECT_FALSE(CHttpCommand::FakeExecute(list, nullptr));
    EXPECT_EQ(host->PendingMessageBoxes(), 0);

    // A "." names the same folder: sent, resolved. It is the first request
    // the server sees.
    CURLanalyzer sub(Url("/Docs/sub/%2e/"));
    CPropfindCmd probe(sub, 0);
    ASSERT_TRUE(CHttpCommand::FakeExecute(probe, nullptr));
    EXPECT_EQ(Text(LinesAfter(before, 1)), Text({"PROPFIND /Docs/sub/"}));
}
}  // namespace
