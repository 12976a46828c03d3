// The url_list of getDocsMetaInfo as python3's parse_qs reads it on the
// SharePoint stand-in: the folder form (the full URL) and the document form
// (the path inside the site) are both the decoded text, escaped once by the
// body's form encoding, whatever the encoding of the URL they came from.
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
