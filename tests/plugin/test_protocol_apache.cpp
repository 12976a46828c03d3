// The commands' transport against a real WebDAV server (apache2 with mod_dav):
// folder and file probes, the HEAD length, GET and PUT compared with the disk,
// and both sign-in realms through the credential dialog.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <memory>

#include "ApacheServer.h"
#include "CMetaInfoCommands.h"
#include "CPropfindCmd.h"
#include "ModalAnswerer.h"
#include "protocol_test_util.h"

namespace {

class ApacheTransportTest : public ProtocolTest {
protected:
    void Start(ApacheServer::Options o = ApacheServer::Options()) {
        apache.reset(new ApacheServer(o));
        ASSERT_TRUE(apache->start()) << apache->error().toStdString();
        ASSERT_TRUE(QDir(apache->root()).mkpath("Docs"));
        // the server's children may run as another user
        QFile::setPermissions(apache->root() + "/Docs", QFileDevice::Permissions(0x7777));
        QFile f(apache->root() + "/Docs/a.pdf");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        content = QByteArray("%PDF-1.4\n") + QByteArray(70000, 'x') + "\n%%EOF\n";
        f.write(content);
        f.close();
        QFile::setPermissions(f.fileName(), QFile::permissions(f.fileName()) |
                                                QFileDevice::WriteOther | QFileDevice::ReadOther);
    }
    int LastStatus() {
        _http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord();
        return r && r->pReply
                   ? r->pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                   : 0;
    }
    QString Url(const char* path) { return apache->url(path).toString(); }

    std::unique_ptr<ApacheServer> apache;
    QByteArray content;
};

TEST_F(ApacheTransportTest, Table) {
    Start();
    CURLanalyzer folder(Url("/Docs"));
    CPropfindCmd list(folder, 1);
    EXPECT_TRUE(CHttpCommand::FakeExecute(list, nullptr)) << apache->errorLog().toStdString();
    EXPECT_EQ(LastStatus(), 207);
    DirectoryListing listing;
    EXPECT_TRUE(list.GetDirectoryInfo(listing));  // no display names: nothing to list

    CURLanalyzer doc(Url("/Docs/a.pdf"));
    CPropfindCmd probe(doc, 0);
    EXPECT_TRUE(CHttpCommand::FakeExecute(probe, nullptr));
    EXPECT_EQ(LastStatus(), 207);
    EXPECT_FALSE(probe.IsFolder());

    CURLanalyzer missing(Url("/Docs/none.pdf"));
    CPropfindCmd gone(missing, 0);
    gone.LetErrorEscape();
    EXPECT_FALSE(CHttpCommand::FakeExecute(gone, nullptr));
    EXPECT_EQ(gone.GetHttpStatusCode(), 404u);
    EXPECT_TRUE(host->MessageBoxes().isEmpty());

    CGetContentLengthCmd length(doc);
    EXPECT_TRUE(CHttpCommand::FakeExecute(length, nullptr));
    EXPECT_EQ(length.GetContentLength(), content.size());

    const QString copy = QDir::temp().filePath("a-copy.pdf");
    TestVerbCmd get(doc, CRPCpkgHeadHelper::kGetFile);
    get.downloadTo = copy;
    EXPECT_TRUE(CHttpCommand::FakeExecute(get, nullptr));
    EXPECT_EQ(QProcess::execute("cmp", {copy, apache->root() + "/Docs/a.pdf"}), 0);

    CGetOptionsCmd options(folder);
    EXPECT_TRUE(CHttpCommand::FakeExecute(options, nullptr));

    struct Put {
        const char* path;
        int status;
        bool ok;
    };
    for (const Put& p : {Put{"/Docs/new.pdf", 201, true}, Put{"/Docs/new.pdf", 204, true},
                         Put{"/Missing/new.pdf", 409, false}}) {
        SCOPED_TRACE(p.path);
        CURLanalyzer target(Url(p.path));
        QByteArray bytes = content + p.path;
        TestVerbCmd put(target, CRPCpkgHeadHelper::kPutFile);
        put.body = bytes;
        put.LetErrorEscape();
        EXPECT_EQ(CHttpCommand::FakeExecute(put, nullptr), p.ok);
        if (p.ok) {
            EXPECT_EQ(LastStatus(), p.status);
            QFile f(apache->root() + p.path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), bytes);
        } else {
            EXPECT_EQ(put.GetHttpStatusCode(), unsigned(p.status));
        }
    }
}

TEST_F(ApacheTransportTest, RealmsThroughTheDialog) {
    for (bool digest : {false, true}) {
        SCOPED_TRACE(digest ? "digest" : "basic");
        ApacheServer::Options o;
        o.users = {{"alice", "pw-apache-7"}};
        o.digest = digest;
        Start(o);
        CAuthProvider::GetInstance().Clear();
        ModalAnswerer answerer;
        int shown = 0;
        auto answer = [&](const char* password) {
            return [&shown, password](QWidget* dlg) {
                ++shown;
                ModalAnswerer::setText(dlg, "LE_Username", "alice");
                ModalAnswerer::setText(dlg, "LE_Password", password);
                ModalAnswerer::click(dlg, "checkBox");  // do not save
                ModalAnswerer::click(dlg, "PB_OK_2");
            };
        };
        answerer.expect("DomainLoginDlg", answer("wrong-pw-1"));
        answerer.expect("DomainLoginDlg", answer("pw-apache-7"));
        CURLanalyzer doc(Url("/Docs/a.pdf"));
        CGetContentLengthCmd length(doc);
        EXPECT_TRUE(CHttpCommand::FakeExecute(length, nullptr)) << apache->errorLog().toStdString();
        EXPECT_EQ(length.GetContentLength(), content.size());
        EXPECT_EQ(shown, 2);
        EXPECT_TRUE(answerer.done());
        apache.reset();
    }
}

}  // namespace
