// Request paths of every type with the target's encoding kept, and the
// url_list of getDocsMetaInfo as python3's parse_qs reads it on the SharePoint
// stand-in: the folder form (the full URL) and the document form (the path
// inside the site) are both the decoded text, escaped once by the body's form
// encoding, whatever the encoding of the URL they came from.
#include <QJsonArray>
#include <QJsonObject>

#include "CMetaInfoCommands.h"
#include "CURLCommands.h"
#include "SharePointServer.h"
#include "protocol_test_util.h"

namespace {
class ProtocolPathsTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        server.reset(new SharePointServer(SharePointServer::plain()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        previous = IURLLookup::install(&CCommandURLLookup::Instance());
    }
    void TearDown() override {
        IURLLookup::install(previous);
        server.reset();
        ProtocolTest::TearDown();
    }
    std::unique_ptr<SharePointServer> server;
    IURLLookup* previous = nullptr;
};

// The request path of every type, encoded: what is made of the target's own
// path or folder keeps the target's encoding, the site's path is encoded from
// the server's decoded answer.
TEST_F(ProtocolPathsTest, EncodedPathOfEveryType) {
    TestLookup lookup;
    lookup.web = "https://sp.example/sites/my site";
    CURLanalyzer url("https://sp.example/sites/my%20site/Docs/p%3Bq/a%2Fb%23c.pdf");
    const QString site = "/sites/my%20site", folder = "/sites/my%20site/Docs/p%3Bq/",
                  doc = folder + "a%2Fb%23c.pdf";
    using S = CSOAPpkgBuilder;
    const struct {
        S::SOAPACTION_TYPE type;
        QString path;
    } soap[] = {{S::kWebUrlFromPageUrl, folder + "_vti_bin/Webs.asmx"},
                {S::kCheckOutFile, folder + "_vti_bin/Lists.asmx"},
                {S::kUndoCheckOut, folder + "_vti_bin/Lists.asmx"},
                {S::kCheckInFile, folder + "_vti_bin/Lists.asmx"},
                {S::kGetListItems, site + "/_vti_bin/Lists.asmx"},
                {S::kGetURLSegments, site + "/_vti_bin/SiteData.asmx"},
                {S::kGetVersions, site + "/_vti_bin/Versions.asmx"},
                {S::kGetItem, site + "/_vti_bin/Copy.asmx"},
                {S::kNoAction, site}};
    for (const auto& t : soap) {
        SCOPED_TRACE(unsigned(t.type));
        CSOAPpkgBuilder b;
        b.Build(t.type, "Op", QString());
        CSOAPpkgHeadHelper h(b);
        h.SetURLanalyzer(&url);
        EXPECT_EQ(h.GetHttpObjectPath().toStdString(), t.path.toStdString());
    }
    using R = CRPCpkgHeadHelper;
    const struct {
        R::RPC_TYPE type;
        QString path;
    } rpc[] = {{R::kPropfindBase, folder},
               {R::kGetFile, doc},
               {R::kPutFile, doc},
               {R::kOptions, folder},
               {R::kGetVtiInf, folder + "_vti_inf.html"},
               {R::kAuthorDll, site + "/_vti_bin/_vti_aut/author.dll"},
               {R::kPostFolder, folder},
               {R::kHeadFile, doc}};
    for (const auto& r : rpc) {
        SCOPED_TRACE(unsigned(r.type));
        CRPCpkgHeadHelper h(r.type);
        h.SetURLanalyzer(&url);
        EXPECT_EQ(h.GetHttpObjectPath().toStdString(), r.path.toStdString());
    }
    CPropfindHeadHelper p0(0), p1(1);
    p0.SetURLanalyzer(&url);
    p1.SetURLanalyzer(&url);
    EXPECT_EQ(p0.GetHttpObjectPath().toStdString(), doc.toStdString());
    EXPECT_EQ(p1.GetHttpObjectPath().toStdString(), folder.chopped(1).toStdString());
    // the decoded path is still the one shown
    EXPECT_EQ(p0.GetHttpObjectName(), "/sites/my site/Docs/p;q/a/b#c.pdf");
    CHttpHeadHelper none;
    EXPECT_TRUE(none.GetHttpObjectPath().isEmpty());

    // On the wire: the check-out of "x%2Fy.pdf" goes to its own folder's service.
    CURLanalyzer listed(
        server->url("/sites/a/Shared%20Documents/x%2Fy.pdf").toString(QUrl::FullyEncoded));
    TestSOAPCmd echo(listed, CSOAPpkgBuilder::kCheckOutFile, "Echo");
    echo.Execute();
    EXPECT_FALSE(echo.IsFailed());
    const QList<SharePointServer::Request> seen = server->requests();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].path(), "/sites/a/Shared%20Documents/_vti_bin/Lists.asmx");
}

TEST_F(ProtocolPathsTest, MetaInfoUrlListIsTheDecodedTextInBothForms) {
    struct Case {
        const char* encoded;  // the document's path as listed
        const char* folder;   // the folder form after the server's address
        const char* document;
    } const cases[] = {
        {"/sites/a/Shared%20Documents/x%23y/100%25%20sure.pdf", "/sites/a/Shared Documents/x#y",
         "Shared Documents/x#y/100% sure.pdf"},
        {"/sites/a/Shared%20Documents/a%2Bb%26c/%C3%A9%3F.pdf", "/sites/a/Shared Documents/a+b&c",
         "Shared Documents/a+b&c/\xC3\xA9?.pdf"},
        // the RPC escapes of its own specials stay
        {"/sites/a/Shared%20Documents/p%3Bq/r%3Ds.pdf", "/sites/a/Shared Documents/p\\;q",
         "Shared Documents/p\\;q/r\\=s.pdf"},
    };
    const QString base = server->url("/").toString().chopped(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        ASSERT_TRUE(server->clearRequests());
        for (bool folder : {true, false}) {
            CURLanalyzer url(server->url(c.encoded).toString(QUrl::FullyEncoded));
            CGetDocsMetaInfoCmd meta(url, folder, false);
            ASSERT_TRUE(CHttpCommand::FakeExecute(meta, nullptr));
            EXPECT_FALSE(meta.GetListName().isEmpty());  // the stand-in found the library
        }
        QStringList lists;
        for (const SharePointServer::Request& r : server->requests()) {
            const QJsonObject form = r.json.value("form").toObject();
            if (!form.isEmpty())
                lists << form.value("url_list").toArray().at(0).toString();
        }
        const QStringList expected = {"[" + base + QString::fromUtf8(c.folder) + "]",
                                      "[" + QString::fromUtf8(c.document) + "]"};
        EXPECT_EQ(lists.join('\n').toStdString(), expected.join('\n').toStdString());
    }
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}
}  // namespace
