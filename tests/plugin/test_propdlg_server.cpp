// The properties road against the SharePoint stand-in (https, its batch read
// by xml.etree on the server): an open document's record loads its
// properties, the dialog edits Title through the Edit dialog and OK writes it
// back; a server error text, another user's check-out and Cancel after an edit.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTimer>

#include "CDocPropertiesMgr.h"
#include "CDocPropertyDlg.h"
#include "CGetListCollectionCmd.h"
#include "CGetListContentTypesCmd.h"
#include "CResourcesMgr.h"
#include "CSPDocument.h"
#include "CURLCommands.h"
#include "CURLanalyzer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "propdlg_test_util.h"
#include "protocol_test_util.h"

namespace {

const char* const kList = "{0A0A0A0A-1111-4222-8333-444455556666}";
const char* const kTypeID = "0x010100C5A1B2C3D4E5F60718293A4B5C6D7E8F";
const char* const kHeldText =
    "Could not update the list items as the document is checked out by another user.";

class PropDlgServerTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        host->SetAppTitle("Kavri Reader Test");
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
        QJsonObject model{
            {"sites", QJsonArray{QJsonObject{{"path", "/"}}, QJsonObject{{"path", "/sites/s"}}}},
            {"lists", QJsonArray{QJsonObject{
                          {"path", "/sites/s/Docs"}, {"title", "Docs"}, {"guid", kList}}}},
            {"documents",
             QJsonArray{QJsonObject{{"path", "/sites/s/Docs/a.pdf"}, {"text", "%PDF-1.4 a\n"}},
                        QJsonObject{{"path", "/sites/s/Docs/held.pdf"},
                                    {"text", "%PDF-1.4 h\n"},
                                    {"checkout", "STANDIN\\bob"}}}}};
        ASSERT_TRUE(modelFile.open());
        modelFile.write(QJsonDocument(model).toJson());
        modelFile.close();
        SharePointServer::Options options{ca.host().cert, ca.host().key, false,
                                          modelFile.fileName()};
        server.reset(new SharePointServer(options));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        previousLookup = IURLLookup::install(&CCommandURLLookup::Instance());
    }
    void TearDown() override {
        CSPDocsManager::GetInstance().Clean();
        IURLLookup::install(previousLookup);
        server.reset();
        ProtocolTest::TearDown();
    }

    QString Url(const QString& path) { return server->url(path).toString(); }

    // An open document's record, as the open command leaves it.
    CSPDocument* Record(const char* path) {
        CSPDocument* doc = CSPDocsManager::GetInstance().CreateDocument();
        doc->SetURLanalyzer(new CURLanalyzer(Url(path)));
        doc->GetStatus()->m_bPropertiesEnabled = true;
        return doc;
    }

    // method, decoded path, then the SOAP operation or the RPC method with
    // its url_list.
    QStringList Calls() {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests()) {
            QString what = r.soapOperation();
            const QJsonObject form = r.json.value("form").toObject();
            if (!form.isEmpty())
                what = form.value("method").toArray().at(0).toString() + " " +
                       form.value("url_list").toArray().at(0).toString();
            out << r.method() + " " + r.decodedPath() + " " + what;
        }
        return out;
    }
    QStringList Loading() {
        const QString root = server->url("/").toString().chopped(1);
        return {"POST /sites/s/Docs/_vti_bin/Webs.asmx WebUrlFromPageUrl",
                "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo:12.0.0.0 [" + root +
                    "/sites/s/Docs]",
                "POST /sites/s/_vti_bin/Lists.asmx GetListContentTypes",
                "POST /sites/s/_vti_bin/Lists.asmx GetListContentType",
                "POST /sites/s/_vti_bin/Copy.asmx GetItem"};
    }
    static QString Meta(const QString& name) {
        return "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo:12.0.0.0 [Docs/" + name +
               "]";
    }

    // Runs the dialog through its launcher; the script runs in the dialog's
    // own loop, so that the dialogs it opens are answered too.
    int Run(CDocPropertiesMgr* m, ModalAnswerer& answerer,
            std::function<void(CDocPropertyDlg*)> script) {
        answerer.expect("DocPropertyDlg", [script](QWidget* d) {
            QTimer::singleShot(0, d, [d, script] {
                Show(d);
                script(static_cast<CDocPropertyDlg*>(d));
            });
        });
        return CResourcesMgr::GetInstance().DocPropertyDlgDoModal(m, false, false, false);
    }
    // Double-clicks Title and types the value into the Edit dialog.
    void EditTitle(CDocPropertyDlg* dlg, ModalAnswerer& answerer, const QString& value) {
        answerer.expect("EditPropertyDlg", TypeAndLeave(value, "PB_OK"));
        DoubleClick(dlg->GetTable(), RowOf(dlg->GetTable(), "Title"));
        EXPECT_EQ(dlg->GetTable()->item(RowOf(dlg->GetTable(), "Title"), 1)->text(), value);
    }

    // The Title a fresh load reads from the server.
    QString ServerTitle(const char* path) {
        CURLanalyzer url(Url(path));
        CDocPropertiesMgr fresh;
        EXPECT_TRUE(fresh.GetListAndListItems(url, nullptr, true));
        CDocProperty* title = fresh.GetProperty("Title");
        return title ? title->GetValue() : "<none>";
    }

    TestCA ca;
    QTemporaryFile modelFile;
    std::unique_ptr<SharePointServer> server;
    IURLLookup* previousLookup = nullptr;
};

}  // namespace

TEST_F(PropDlgServerTest, EditAndWriteBack) {
    CSPDocument* doc = Record("/sites/s/Docs/a.pdf");
    CDocPropertiesMgr* m = doc->GetPropertiesMgr(nullptr, true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Calls(), Loading());
    ASSERT_TRUE(server->clearRequests());

    const QString value = "a&b<c";
    ModalAnswerer answerer;
    const int result = Run(m, answerer, [&](CDocPropertyDlg* dlg) {
        EXPECT_EQ(ModalAnswerer::text(dlg, "LB_LocationValue"), Url("/sites/s/Docs/"));
        EXPECT_EQ(ModalAnswerer::text(dlg, "LB_Tip"), "Tip: Double-click a property to edit it.");
        EditTitle(dlg, answerer, value);
        EXPECT_TRUE(server->requests().isEmpty());
        ModalAnswerer::click(dlg, "PB_OK");
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(answerer.done());
    EXPECT_EQ(Calls(),
              QStringList({Meta("a.pdf"), "POST /sites/s/_vti_bin/SiteData.asmx GetURLSegments",
                           "POST /sites/s/_vti_bin/Lists.asmx UpdateListItems"}));
    const QList<SharePointServer::Request> r = server->requests();
    ASSERT_EQ(r.size(), 3);
    const QString item = QString::number(server->document("/sites/s/Docs/a.pdf")["item"].toInt());
    EXPECT_EQ(
        r[2].json["batch"].toArray(),
        QJsonArray({QJsonArray{"Title", value}, QJsonArray{"FileRef", Url("/sites/s/Docs/a.pdf")},
                    QJsonArray{"ID", item}, QJsonArray{"ContentTypeId", kTypeID},
                    QJsonArray{"ContentType", "Document"}}));
    EXPECT_EQ(r[2].soapParams()[0].toObject()["text"].toString(), kList);
    EXPECT_TRUE(doc->GetStatus()->m_bChangedOnServer);
    EXPECT_FALSE(m->IsPropsChanged());
    EXPECT_EQ(m->GetProperty("Title")->GetValue(), value);
    EXPECT_EQ(ServerTitle("/sites/s/Docs/a.pdf"), value);
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

// The server refuses the item: its own text is shown over the dialog, which
// stays open with the edit; Cancel then drops it.
TEST_F(PropDlgServerTest, ServerErrorTextShownAsSent) {
    CSPDocument* doc = Record("/sites/s/Docs/a.pdf");
    CDocPropertiesMgr* m = doc->GetPropertiesMgr(nullptr, true);
    ASSERT_NE(m, nullptr);
    m->SetID("999");
    const QString text = "Item does not exist. It may have been deleted by another user.";
    ModalAnswerer answerer;
    QWidget* shown = nullptr;
    const int result = Run(m, answerer, [&](CDocPropertyDlg* dlg) {
        shown = dlg;
        EditTitle(dlg, answerer, "t");
        host->ExpectMessageBox(text, KR_ICON_ERROR, KR_MB_OK);
        ModalAnswerer::click(dlg, "PB_OK");
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_TRUE(m->IsPropsChanged());
        ModalAnswerer::click(dlg, "PB_Cancel");
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(host->MessageBoxes().size(), 1);
    EXPECT_EQ(host->MessageBoxes()[0].text, text);
    EXPECT_EQ(host->MessageBoxes()[0].parent, shown);
    EXPECT_FALSE(doc->GetStatus()->m_bChangedOnServer);
    EXPECT_EQ(m->Count(), 0);
    EXPECT_EQ(ServerTitle("/sites/s/Docs/a.pdf"), "");
}

// Another user holds the document the dialog edits (the host has no active
// document at all): the update's filter warns and sends nothing.
TEST_F(PropDlgServerTest, CheckedOutByAnotherUserSendsNothing) {
    CSPDocument* doc = Record("/sites/s/Docs/held.pdf");
    CDocPropertiesMgr* m = doc->GetPropertiesMgr(nullptr, true);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(server->clearRequests());
    ModalAnswerer answerer;
    const int result = Run(m, answerer, [&](CDocPropertyDlg* dlg) {
        EditTitle(dlg, answerer, "t");
        host->ExpectMessageBox(kHeldText, KR_ICON_WARNING, KR_MB_OK);
        ModalAnswerer::click(dlg, "PB_OK");
        EXPECT_TRUE(dlg->isVisible());
        ModalAnswerer::click(dlg, "PB_Cancel");
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Calls(), QStringList({Meta("held.pdf"),
                                    "POST /sites/s/_vti_bin/_vti_aut/author.dll "
                                    "open service:12.0.0.0 "}));
    ASSERT_EQ(host->MessageBoxes().size(), 1);
    EXPECT_EQ(host->MessageBoxes()[0].text, kHeldText);
    EXPECT_FALSE(doc->GetStatus()->m_bChangedOnServer);
    EXPECT_EQ(ServerTitle("/sites/s/Docs/held.pdf"), "");
}

// Cancel after an edit empties the record's properties: the next use loads
// them again (the site URL stays known to the record's URL model).
TEST_F(PropDlgServerTest, CancelAfterAnEditLoadsAgain) {
    CSPDocument* doc = Record("/sites/s/Docs/a.pdf");
    CDocPropertiesMgr* m = doc->GetPropertiesMgr(nullptr, true);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(server->clearRequests());
    ModalAnswerer answerer;
    const int result = Run(m, answerer, [&](CDocPropertyDlg* dlg) {
        EditTitle(dlg, answerer, "dropped");
        ModalAnswerer::click(dlg, "PB_Cancel");
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_EQ(m->Count(), 0);

    EXPECT_EQ(doc->GetPropertiesMgr(nullptr, true), m);
    QStringList again = Loading();
    again.removeFirst();
    EXPECT_EQ(Calls(), again);
    EXPECT_EQ(m->GetProperty("Title")->GetValue(), "");

    // A record made afresh for the document (as after reopening it) asks for
    // the site as well: all five.
    CSPDocsManager::GetInstance().Clean();
    ASSERT_TRUE(server->clearRequests());
    ASSERT_NE(Record("/sites/s/Docs/a.pdf")->GetPropertiesMgr(nullptr, true), nullptr);
    EXPECT_EQ(Calls(), Loading());
}

// The item answer carries the document in base64: the tree the command reads
// keeps its fields and an empty "Stream".
TEST_F(PropDlgServerTest, ItemAnswerWithoutTheDocumentText) {
    CURLanalyzer url(Url("/sites/s/Docs/a.pdf"));
    CDocPropertiesMgr m;
    ASSERT_TRUE(m.GetList(url, nullptr, true));
    CGetListItemsCmd_PropValues items(url, &m, false, true);
    ASSERT_TRUE(CHttpCommand::FakeExecute(items, nullptr));
    EXPECT_EQ(m.GetContentTypeID(), kTypeID);
    EXPECT_EQ(m.GetID(), QString::number(server->document("/sites/s/Docs/a.pdf")["item"].toInt()));
    _t_KZ_XMLElement* response = KRFollowPath(items.Reply(), {"Body", "GetItemResponse"});
    ASSERT_NE(response, nullptr);
    EXPECT_NE(KRFollowPath(response, {"Fields"}), nullptr);
    _t_KZ_XMLElement* stream = KRFollowPath(response, {"Stream"});
    ASSERT_NE(stream, nullptr);
    WideString text;
    KZXMLElementGetContent(stream, 0, text.GetAddress());
    EXPECT_EQ(text.ToQString(), "");
    EXPECT_EQ(server->requests().last().soapOperation(), "GetItem");
}

// A large item answer is read while it arrives: the reply never holds it
// whole (the document's text goes as it comes), the fields read as from a
// small answer, and the in-memory bound counts what is kept.
TEST_F(PropDlgServerTest, LargeItemAnswerIsNeverHeldWhole) {
    struct RestoreLimit {
        ~RestoreLimit() {
            CHttpRequestHandler::SetReplyLimit(CHttpRequestHandler::kMaxReplyInMemory);
        }
    } restore;
    QByteArray bytes(24 << 20, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + (i >> 13));
    QJsonObject model{
        {"sites", QJsonArray{QJsonObject{{"path", "/"}}, QJsonObject{{"path", "/sites/s"}}}},
        {"lists",
         QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}, {"title", "Docs"}, {"guid", kList}}}},
        {"documents", QJsonArray{QJsonObject{{"path", "/sites/s/Docs/big.pdf"},
                                             {"base64", QString::fromLatin1(bytes.toBase64())}}}}};
    QTemporaryFile bigModel;
    ASSERT_TRUE(bigModel.open());
    bigModel.write(QJsonDocument(model).toJson(QJsonDocument::Compact));
    bigModel.close();
    ASSERT_TRUE(server->loadModel(bigModel.fileName()));

    CURLanalyzer url(Url("/sites/s/Docs/big.pdf"));
    CDocPropertiesMgr m;
    ASSERT_TRUE(m.GetList(url, nullptr, true));
    CGetListItemsCmd_PropValues items(url, &m, false, true);
    // Below the whole answer (about 32 MB), above what is kept of it.
    CHttpRequestHandler::SetReplyLimit(16 << 20);
    // Looks at the reply on every turn of the request's loop.
    qint64 mostHeld = 0;
    QTimer look;
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] {
        _http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord();
        if (r && r->pReply)
            mostHeld = qMax(mostHeld, r->pReply->bytesAvailable());
    });
    look.start();
    ASSERT_TRUE(CHttpCommand::FakeExecute(items, nullptr));
    look.stop();
    EXPECT_EQ(server->requests().last().soapOperation(), "GetItem");
    EXPECT_EQ(m.GetContentTypeID(), kTypeID);
    EXPECT_EQ(m.GetID(),
              QString::number(server->document("/sites/s/Docs/big.pdf")["item"].toInt()));
    _t_KZ_XMLElement* stream = KRFollowPath(items.Reply(), {"Body", "GetItemResponse", "Stream"});
    ASSERT_NE(stream, nullptr);
    WideString text;
    KZXMLElementGetContent(stream, 0, text.GetAddress());
    EXPECT_EQ(text.ToQString(), "");
    // The answer is about 32 MB; what waits in the reply is what arrived
    // since the last read.
    EXPECT_LT(mostHeld, 8 << 20) << "the reply held " << mostHeld << " bytes";

    // What is kept still has its bound.
    CDocPropertiesMgr again;
    ASSERT_TRUE(again.GetList(url, nullptr, true));
    CGetListItemsCmd_PropValues over(url, &again, false, true);
    CHttpRequestHandler::SetReplyLimit(256);
    host->ExpectMessageBox("Could not retrieve the list items due to a network error.",
                           KR_ICON_ERROR, KR_MB_OK);
    EXPECT_FALSE(CHttpCommand::FakeExecute(over, nullptr));
    const _http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord();
    EXPECT_EQ(r->nHttpStatus, 0u);
    EXPECT_EQ(r->nLocalError, unsigned(QNetworkReply::UnknownContentError));
}
