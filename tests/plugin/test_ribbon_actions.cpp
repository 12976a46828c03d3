// The ribbon's document actions and the tool buttons standing for them, under
// the host stand-in with the plug-in's tool bar and ribbon loaded, against the
// SharePoint stand-in (https, alice signs in with basic): which action is
// enabled for which active document, Discard, Check Out (also on a server copy
// another user replaced, with and without unsaved edits), Check In with and
// without keeping the check-out, Document Properties from the action to the
// write-back, and the refusal while a request of another workflow runs.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "CCheckinCmd.h"
#include "CDocPropertiesMgr.h"
#include "CDocPropertyDlg.h"
#include "CMetaInfoCommands.h"
#include "COpenSPDocCmd.h"
#include "CSPDocument.h"
#include "CTarnwickApp.h"
#include "CURLCommands.h"
#include "CUserEventHandler.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "propdlg_test_util.h"
#include "protocol_test_util.h"
#include "sp_record_util.h"
#include "standin_calls.h"

namespace {
const char* const kDoc = "/sites/s/Docs/a.pdf";
const QByteArray kOriginal = "%PDF-1.4 original\n";
const QByteArray kReplaced = "%PDF-1.4 replaced by bob, longer than before\n";

enum {
    CI = CTarnwickApp::kCheckin,
    CO = CTarnwickApp::kCheckout,
    DC = CTarnwickApp::kDiscardCheckout,
    DP = CTarnwickApp::kDocProperty
};

// The properties the check-in loads first, then the filter's questions up to
// its dialog.
const QStringList kCheckinToDialog = {
    "POST /sites/s/Docs/_vti_bin/Webs.asmx WebUrlFromPageUrl",
    "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo Docs]",
    "POST /sites/s/_vti_bin/Lists.asmx GetListContentTypes",
    "POST /sites/s/_vti_bin/Lists.asmx GetListContentType",
    "POST /sites/s/_vti_bin/Copy.asmx GetItem",
    "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo a.pdf]",
    "POST /sites/s/_vti_bin/_vti_aut/author.dll open service",
    "POST /sites/s/_vti_bin/Versions.asmx GetVersions"};
const QStringList kLoadProperties = kCheckinToDialog.mid(0, 5);
const QStringList kWhoHoldsIt = kCheckinToDialog.mid(5, 2);
// A fresh record's URL model asks for its site once.
const QString kWebURL = kCheckinToDialog[0];

class RibbonActionsTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        host->SetAppTitle("Kavri Reader Test");
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
        ASSERT_TRUE(dir.isValid());
        previousLookup = IURLLookup::install(&CCommandURLLookup::Instance());
        InstallRibbonSeams();
        InstallOpenSeams();
        for (const QString& f : PrivateFiles())
            QFile::remove(CLocalDocOpener::PrivateDirectory() + "/" + f);
        theApp.LoadToolBar(nullptr);
        theApp.LoadRibbonBar();
        for (int i = 0; i < CTarnwickApp::kActionCount; ++i) {
            ASSERT_NE(theApp.RibbonAction(i), nullptr);
            ASSERT_NE(theApp.ToolButton(i), nullptr);
        }
        answerer.reset(new ModalAnswerer);
    }
    void TearDown() override {
        answerer.reset();
        CloseAll();
        IURLLookup::install(previousLookup);
        server.reset();
        ProtocolTest::TearDown();
    }

    // The host closes every document; the records and their copies go.
    void CloseAll() {
        while (!host->Documents().isEmpty())
            host->Close(host->Documents().first());
        CSPDocsManager::GetInstance().Clean();
    }

    // The stand-in with site /sites/s, library Docs and a.pdf (checked out by
    // the holder); alice and bob sign in with basic.
    void Start(const QString& holder = "alice", const QJsonObject& extra = QJsonObject()) {
        const QString file = dir.filePath("model.json");
        WriteLibraryModel(file, kDoc, kOriginal, "1.0", holder, extra);
        SharePointServer::Options options{ca.host().cert, ca.host().key, false, file};
        server.reset(new SharePointServer(options));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->addUser("alice", "pw-alice"));
        ASSERT_TRUE(server->addUser("bob", "pw-bob"));
        ASSERT_TRUE(server->setAuth("/sites/s", "basic"));
        url = server->url(kDoc).toString();
        CAuthProvider::GetInstance().AddDomainAccount(CURLanalyzer(url).GetHostURLWithPort(),
                                                      "alice", "pw-alice");
    }

    // An open document's record as the open command leaves it, its copy
    // shown (and active) in the host.
    CSPDocument* OpenRecord(quint32 state, const QString& name = "a.pdf") {
        CSPDocument* r =
            OpenTestRecord(*host, url.isEmpty() ? "https://127.0.0.1:1" + QString(kDoc) : url,
                           state, kOriginal, name);
        r->GetStatus()->m_bPropertiesEnabled = true;
        _t_KR_Document* doc = host->FindDocument(r->GetLocalFilePath());
        r->SetKRDocument(doc);
        EXPECT_EQ(host->ActiveDocument(), doc);
        return r;
    }
    _t_KR_Document* OpenLocal() {
        QFile local(dir.filePath("local.pdf"));
        EXPECT_TRUE(local.open(QIODevice::WriteOnly));
        local.write("%PDF-1.4 local\n");
        local.close();
        return host->OpenFromFile(local.fileName());
    }

    // What the host shows: each action's and each button's enabled state.
    QList<bool> Enabled(bool buttons = false) {
        theApp.SlotSharePointOperateEnable();
        QList<bool> out;
        for (int i = 0; i < CTarnwickApp::kActionCount; ++i)
            out << (buttons ? theApp.ToolButton(i)->isEnabled()
                            : theApp.RibbonAction(i)->isEnabled());
        return out;
    }
    // A click on the ribbon, once the host has refreshed it.
    void Click(int action) {
        theApp.SlotSharePointOperateEnable();
        theApp.RibbonAction(action)->trigger();
    }

    QStringList Calls() { return AnsweredCalls(*server); }
    int Count(const QString& op) { return Calls().filter(op).size(); }

    static QStringList PrivateFiles() {
        return QDir(CLocalDocOpener::PrivateDirectory()).entryList(QDir::Files);
    }
    bool Listed(CSPDocument* r) {
        const auto& docs = CSPDocsManager::GetInstance().Documents();
        return std::find(docs.begin(), docs.end(), r) != docs.end();
    }
    // Another user replaces the server copy, through curl.
    void BobReplacesTheDocument() {
        const QString file = dir.filePath("bob.pdf");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kReplaced);
        f.close();
        RunProgram("curl",
                   {"-sS", "--fail", "--cacert", ca.caFile(), "-u", "bob:pw-bob", "-T", file, url});
        ASSERT_EQ(server->document(kDoc)["size"].toInt(), kReplaced.size());
        ASSERT_TRUE(server->clearRequests());
    }
    // Title typed into the properties dialog's Edit dialog, then OK.
    void ExpectPropertiesDialogEditingTitle(const QString& value) {
        answerer->expect("DocPropertyDlg", [this, value](QWidget* d) {
            QTimer::singleShot(0, d, [this, d, value] {
                Show(d);
                auto* dlg = static_cast<CDocPropertyDlg*>(d);
                answerer->expect("EditPropertyDlg", TypeAndLeave(value, "PB_OK"));
                DoubleClick(dlg->GetTable(), RowOf(dlg->GetTable(), "Title"));
                ModalAnswerer::click(dlg, "PB_OK");
            });
        });
    }
    QString ServerTitle() {
        CURLanalyzer target(url);
        CDocPropertiesMgr fresh;
        EXPECT_TRUE(fresh.GetListAndListItems(target, nullptr, true));
        CDocProperty* title = fresh.GetProperty("Title");
        return title ? title->GetValue() : "<none>";
    }

    TestCA ca;
    QTemporaryDir dir;
    std::unique_ptr<SharePointServer> server;
    std::unique_ptr<ModalAnswerer> answerer;
    IURLLookup* previousLookup = nullptr;
    QString url;
};
}  // namespace

// Check In, Check Out, Discard, Properties, for each kind of active document;
// the tool buttons follow the ribbon.
TEST_F(RibbonActionsTest, EnableTable) {
    struct Case {
        const char* name;
        int record;  // check-out state of the active record; -1 none
        const char* file;
        bool noEdit, propsEnabled, localActive;
        QList<bool> enabled;
    } const cases[] = {
        {"no document", -1, nullptr, false, true, false, {false, false, false, false}},
        {"a local one", -1, nullptr, false, true, true, {false, false, false, false}},
        {"a record behind a local one",
         1,
         "a.pdf",
         false,
         true,
         true,
         {false, false, false, false}},
        {"non-PDF", 1, "a.docx", false, true, false, {false, false, false, false}},
        {"state 0", 0, "a.pdf", false, true, false, {false, true, false, true}},
        {"state 1", 1, "a.pdf", false, true, false, {true, false, true, true}},
        {"state 2", 2, "a.pdf", false, true, false, {false, true, false, true}},
        {"no permission", 0, "a.pdf", true, true, false, {false, false, false, true}},
        {"properties not enabled", 1, "a.pdf", false, false, false, {true, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.record >= 0) {
            CSPDocument* r = OpenRecord(quint32(c.record), c.file);
            r->GetStatus()->m_bNoEditPermission = c.noEdit;
            r->GetStatus()->m_bPropertiesEnabled = c.propsEnabled;
        }
        if (c.localActive) {
            ASSERT_NE(OpenLocal(), nullptr);
        }
        EXPECT_EQ(Enabled(), c.enabled);
        EXPECT_EQ(Enabled(true), c.enabled);
        if (c.record < 0 || c.localActive) {
            // Nothing to act on: each action does nothing, even run directly.
            for (int i = 0; i < CTarnwickApp::kActionCount; ++i)
                CUserEventHandler::SPMenuExecuteProc(theApp.RibbonAction(i));
            EXPECT_TRUE(host->MessageBoxes().isEmpty());
        }
        CloseAll();
    }
    // The names are compared exactly; a null or unknown action does nothing.
    OpenRecord(1);
    QAction other("ribbon_action_checkin");
    EXPECT_FALSE(CUserEventHandler::SPMenuComputeEnabledProc(&other));
    EXPECT_FALSE(CUserEventHandler::SPMenuComputeEnabledProc(nullptr));
    CUserEventHandler::SPMenuExecuteProc(&other);
    CUserEventHandler::SPMenuExecuteProc(nullptr);
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
    EXPECT_TRUE(CUserEventHandler::ToolButtonComputeEnabledProc(nullptr));
    EXPECT_FALSE(CUserEventHandler::SPBtnDropDownProc(nullptr, __KZ_RECT__()));
}

// Yes: the other-user test, UndoCheckOut, state 0 and the properties emptied;
// No: nothing is sent or changed; a discard the server does not confirm: the
// undo command's own warning, and the record as it was.
TEST_F(RibbonActionsTest, DiscardCheckOut) {
    const QString undo = "POST /sites/s/Docs/_vti_bin/Lists.asmx UndoCheckOut";
    struct Case {
        const char* name;
        const char* holder;  // the server's check-out
        int answer;
        QStringList calls;
        QString warning;  // after the question; empty: none
        bool discarded;
    } const cases[] = {
        {"Yes", "alice", KR_MB_YES, kWhoHoldsIt + QStringList{undo}, "", true},
        {"No", "alice", KR_MB_NO, {}, "", false},
        {"not confirmed",
         "",
         KR_MB_YES,
         {kWhoHoldsIt[0], undo},
         "Checkout could not be discarded due to an unknown error.\nPlease contact the server "
         "administrator.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.holder);
        CSPDocument* r = OpenRecord(1);
        CDocPropertiesMgr* props = r->GetPropertiesMgr(nullptr, true);
        ASSERT_NE(props, nullptr);
        ASSERT_GT(props->Count(), 0);
        ASSERT_TRUE(server->clearRequests());
        host->ExpectMessageBox(
            "The checkout for this file will be discarded and any changes will "
            "not be saved to the SharePoint server.",
            KR_ICON_WARNING, c.answer);
        if (!c.warning.isEmpty())
            host->ExpectMessageBox(c.warning, KR_ICON_WARNING, KR_MB_OK);
        const int boxes = host->MessageBoxes().size();
        Click(DC);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_EQ(host->MessageBoxes().size(), boxes + (c.warning.isEmpty() ? 1 : 2));
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(r->GetStatus()->m_nCheckoutState, c.discarded ? 0u : 1u);
        EXPECT_EQ(r->PropertiesMgr(), props);  // emptied, not replaced
        EXPECT_EQ(props->Count() == 0, c.discarded);
        EXPECT_EQ(server->document(kDoc)["checkout"].toString(),
                  c.discarded ? QString() : QString(c.holder));
        // The click refreshed the ribbon.
        EXPECT_EQ(theApp.RibbonAction(CO)->isEnabled(), c.discarded);
        EXPECT_EQ(theApp.RibbonAction(DC)->isEnabled(), !c.discarded);
        CloseAll();
    }
}

// Not checked out: the other-user test, the size test, CheckOutFile. Another
// user's check-out: the box with the URL, nothing sent.
TEST_F(RibbonActionsTest, CheckOut) {
    struct Case {
        const char* holder;
        quint32 state;
        QString box;
        QStringList calls;
        quint32 after;
    } const cases[] = {
        {"", 0, "",
         QStringList{kWebURL, "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo a.pdf]",
                     "HEAD /sites/s/Docs/a.pdf",
                     "POST /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile"},
         1},
        {"bob", 2, " has been checked out by another user.\nYou cannot check it out until",
         QStringList{kWebURL} + kWhoHoldsIt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        Start(c.holder);
        CSPDocument* r = OpenRecord(c.state);
        if (!c.box.isEmpty())
            host->ExpectMessageBox(url + c.box, KR_ICON_INFORMATION, KR_MB_OK);
        const int collected = host->CollectedData().size();
        Click(CO);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(r->GetStatus()->m_nCheckoutState, c.after);
        EXPECT_EQ(server->document(kDoc)["checkout"].toString(),
                  c.after == 1 ? QString("alice") : QString(c.holder));
        EXPECT_EQ(host->CollectedData().mid(collected),
                  c.after == 1 ? QStringList{"Share/CheckOutFileViaSharePoint"} : QStringList());
        EXPECT_EQ(theApp.RibbonAction(CI)->isEnabled(), c.after == 1);
        CloseAll();
    }
}

// The server copy changed while the document has unsaved edits: a box, and
// the document stays as it is.
TEST_F(RibbonActionsTest, CheckOutOfAChangedServerCopyKeepsUnsavedEdits) {
    Start("");
    CSPDocument* r = OpenRecord(0);
    BobReplacesTheDocument();
    _t_KR_Document* doc = r->GetKRDocument();
    host->Modify(doc, "%PDF-1.4 edited by alice\n");
    host->ExpectMessageBox(
        "This document has been updated on the SharePoint server.\nHowever, you "
        "cannot check it out unless you save your changes in another copy.",
        KR_ICON_INFORMATION, KR_MB_OK);
    Click(CO);
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(host->MessageBoxes().size(), 1);
    EXPECT_EQ(
        Calls(),
        QStringList({kWebURL, "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo a.pdf]",
                     "HEAD /sites/s/Docs/a.pdf"}));
    ASSERT_TRUE(Listed(r));
    EXPECT_EQ(host->Documents(), QList<_t_KR_Document*>({doc}));
    EXPECT_EQ(doc->bytes, "%PDF-1.4 edited by alice\n");
    EXPECT_EQ(r->GetStatus()->m_nCheckoutState, 0u);
    EXPECT_EQ(server->document(kDoc)["checkout"].toString(), "");
}

// Without unsaved edits: the box, the document closed, and the URL opened
// again through the open command, which asks again how to open it; the host
// then shows the other user's bytes, checked out to alice.
TEST_F(RibbonActionsTest, CheckOutOfAChangedServerCopyClosesAndReopens) {
    Start("");
    CSPDocument* r = OpenRecord(0);
    const QString oldPath = r->GetLocalFilePath();
    BobReplacesTheDocument();
    host->ExpectMessageBox(
        "This document has been updated on the SharePoint server.\nClick OK to "
        "check out the updated document.",
        KR_ICON_INFORMATION, KR_MB_OK);
    QString name;
    answerer->expect("CheckOutPromptDlg", [&name](QWidget* d) {
        name = ModalAnswerer::text(d, "LE_Name");
        ModalAnswerer::click(d, "PB_CheckoutOpen");
    });
    Click(CO);
    EXPECT_TRUE(answerer->done());
    EXPECT_EQ(name, "a.pdf");
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(host->MessageBoxes().size(), 1);

    const QStringList calls = Calls();
    ASSERT_GE(calls.size(), 5);
    EXPECT_EQ(
        calls.mid(0, 3),
        QStringList({kWebURL, "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo a.pdf]",
                     "HEAD /sites/s/Docs/a.pdf"}))
        << calls.join("\n").toStdString();
    EXPECT_TRUE(calls[3].startsWith("OPTIONS /sites/s/Docs/")) << calls[3].toStdString();
    const int get = calls.indexOf("GET /sites/s/Docs/a.pdf");
    const int checkout = calls.indexOf("POST /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile");
    ASSERT_GT(get, 3) << calls.join("\n").toStdString();
    EXPECT_GT(checkout, get);
    EXPECT_EQ(calls.filter("CheckOutFile").size(), 1);

    // The old record and its copy are gone; the new one is checked out.
    EXPECT_FALSE(Listed(r));
    ASSERT_EQ(host->Documents().size(), 1);
    _t_KR_Document* shown = host->Documents().first();
    EXPECT_EQ(shown->bytes, kReplaced);
    ASSERT_EQ(CSPDocsManager::GetInstance().Documents().size(), 1u);
    CSPDocument* now = CSPDocsManager::GetInstance().Documents().front();
    EXPECT_EQ(now->GetKRDocument(), shown);
    EXPECT_EQ(now->GetStatus()->m_nCheckoutState, 1u);
    EXPECT_EQ(now->GetStatus()->m_nContentLength, quint64(kReplaced.size()));
    EXPECT_EQ(PrivateFiles(), QStringList({QFileInfo(now->GetLocalFilePath()).fileName()}));
    EXPECT_FALSE(QFile::exists(oldPath) && oldPath != now->GetLocalFilePath());
    EXPECT_EQ(server->document(kDoc)["checkout"].toString(), "alice");
    EXPECT_TRUE(host->CollectedData().contains("Share/CheckOutFileViaSharePoint"));
    EXPECT_TRUE(theApp.RibbonAction(CI)->isEnabled());
    EXPECT_FALSE(theApp.RibbonAction(CO)->isEnabled());
}

// The check-in's success box, state 0 and the usage key; kept checked out, the
// check-out follows (state 1 again, Check In stays enabled) unless it fails.
TEST_F(RibbonActionsTest, CheckIn) {
    struct Case {
        const char* name;
        bool keep;
        const char* checkoutResult;  // CheckOutFile's answer; null: the normal one
        quint32 after;
    } const cases[] = {
        {"released", false, nullptr, 0},
        {"kept", true, nullptr, 1},
        {"kept, the check-out fails", true, "false", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("alice", c.checkoutResult ? QJsonObject{{"checkout_result", c.checkoutResult}}
                                        : QJsonObject());
        CSPDocument* r = OpenRecord(1);
        r->GetStatus()->m_bChangedOnServer = true;
        answerer->expect("CheckInDlg", [&c](QWidget* d) {
            ModalAnswerer::click(d, "RB_Major");
            ModalAnswerer::setText(d, "TE_Comment", "c1 <&>");
            if (c.keep)
                ModalAnswerer::click(d, "CB_CheckType");
            ModalAnswerer::click(d, "PB_OK");
        });
        host->ExpectMessageBox("The document has been checked in successfully.",
                               KR_ICON_INFORMATION, KR_MB_OK);
        if (c.checkoutResult)
            host->ExpectMessageBox("The document could not be checked out due to an unknown error.",
                                   -1, KR_MB_OK);
        const int collected = host->CollectedData().size();
        Click(CI);
        EXPECT_TRUE(answerer->done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        QStringList expected =
            kCheckinToDialog + QStringList{"POST /sites/s/Docs/_vti_bin/Lists.asmx CheckInFile"};
        if (c.keep)
            expected += QStringList{
                "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo a.pdf]",
                "HEAD /sites/s/Docs/a.pdf", "POST /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile"};
        EXPECT_EQ(Calls(), expected);
        EXPECT_EQ(server->document(kDoc)["version"].toString(), "2.0");
        EXPECT_EQ(r->GetStatus()->m_nCheckoutState, c.after);
        EXPECT_FALSE(r->GetStatus()->m_bChangedOnServer);
        QStringList usage{"Share/CheckInFileViaSharePoint"};
        if (c.after == 1)
            usage << "Share/CheckOutFileViaSharePoint";
        EXPECT_EQ(host->CollectedData().mid(collected), usage);
        EXPECT_EQ(theApp.RibbonAction(CI)->isEnabled(), c.after == 1);
        CloseAll();
    }
}

// The ribbon loads the properties before it checks in, so the server's 500 for
// an empty required Title finds them: the warning, the properties dialog (Title
// typed and written), then the same check-in again without its dialog.
TEST_F(RibbonActionsTest, CheckInWithAnEmptyRequiredPropertyIsRepeated) {
    Start();
    ASSERT_TRUE(server->command("checkin-required Title on"));
    CSPDocument* r = OpenRecord(1);
    answerer->expect("CheckInDlg", [](QWidget* d) {
        ModalAnswerer::click(d, "RB_Major");
        ModalAnswerer::click(d, "PB_OK");
    });
    host->ExpectMessageBox("The document could not be saved because some properties are missing.",
                           KR_ICON_WARNING, KR_MB_OK);
    ExpectPropertiesDialogEditingTitle("T1");
    host->ExpectMessageBox("The document has been checked in successfully.", KR_ICON_INFORMATION,
                           KR_MB_OK);
    Click(CI);
    EXPECT_TRUE(answerer->done());
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    const QStringList calls = Calls();
    EXPECT_EQ(calls.mid(0, kCheckinToDialog.size()), kCheckinToDialog);
    EXPECT_EQ(calls.filter("CheckInFile").size(), 2);
    EXPECT_EQ(calls.filter("GetVersions").size(), 1);
    EXPECT_EQ(calls.filter("UpdateListItems").size(), 1);
    EXPECT_EQ(server->document(kDoc)["version"].toString(), "2.0");
    EXPECT_EQ(ServerTitle(), "T1");
    EXPECT_EQ(r->GetStatus()->m_nCheckoutState, 0u);
}

// From the action to the dialog to UpdateListItems, and the value on the server.
TEST_F(RibbonActionsTest, DocumentPropertiesEndToEnd) {
    Start();
    CSPDocument* r = OpenRecord(1);
    ExpectPropertiesDialogEditingTitle("a&b<c");
    Click(DP);
    EXPECT_TRUE(answerer->done());
    EXPECT_EQ(Calls(), kLoadProperties + kWhoHoldsIt +
                           QStringList({"POST /sites/s/_vti_bin/SiteData.asmx GetURLSegments",
                                        "POST /sites/s/_vti_bin/Lists.asmx UpdateListItems"}));
    EXPECT_TRUE(r->GetStatus()->m_bChangedOnServer);
    EXPECT_EQ(r->PropertiesMgr()->GetProperty("Title")->GetValue(), "a&b<c");
    EXPECT_EQ(ServerTitle(), "a&b<c");
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

// Each tool button runs its row's action, once the host has enabled it.
TEST_F(RibbonActionsTest, ToolButtonsRunTheSameActions) {
    struct Case {
        int button;
        quint32 state;
        const char* dialog;  // answered with Cancel; null: none
        int box;             // the discard question's answer; 0: none
        QString last;        // the last request; empty: none
        quint32 after;
    } const cases[] = {
        {CI, 1, "CheckInDlg", 0, "POST /sites/s/_vti_bin/Versions.asmx GetVersions", 1},
        {CO, 0, nullptr, 0, "POST /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile", 1},
        {DC, 1, nullptr, KR_MB_NO, "", 1},
        {DP, 1, "DocPropertyDlg", 0, "POST /sites/s/_vti_bin/Copy.asmx GetItem", 1},
    };
    for (const Case& c : cases) {
        QToolButton* button = theApp.ToolButton(c.button);
        SCOPED_TRACE(button->objectName().toStdString());
        Start(c.state == 1 ? "alice" : "");
        CSPDocument* r = OpenRecord(c.state);
        if (c.dialog)
            answerer->expect(c.dialog, [](QWidget* d) { ModalAnswerer::click(d, "PB_Cancel"); });
        if (c.box)
            host->ExpectMessageBox("The checkout for this file will be discarded", KR_ICON_WARNING,
                                   c.box);
        theApp.SlotSharePointOperateEnable();
        ASSERT_TRUE(button->isEnabled());
        button->click();
        EXPECT_TRUE(answerer->done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        const QStringList calls = Calls();
        EXPECT_EQ(calls.value(calls.size() - 1), c.last) << calls.join("\n").toStdString();
        EXPECT_EQ(r->GetStatus()->m_nCheckoutState, c.after);
        CloseAll();
    }
}

// A click while another workflow's request waits (a transfer lets clicks
// through) is not run: no request of its own, no box, the record unchanged.
TEST_F(RibbonActionsTest, ActionWhileARequestRunsDoesNothing) {
    Start("");
    CSPDocument* r = OpenRecord(0);
    ASSERT_TRUE(server->setFault("/sites/s/_vti_bin/Versions.asmx", "delay", "600", 1));
    DebugLines debug;
    bool busyAtClick = false;
    QTimer::singleShot(150, [&] {
        busyAtClick = CUserEventHandler::IsWorkflowRunning();
        theApp.SlotSharePointOperateEnable();
        for (int i : {CO, DP}) {
            theApp.RibbonAction(i)->trigger();
            theApp.ToolButton(i)->click();
        }
    });
    CURLanalyzer target(url);
    CGetDocVersionsCmd versions(target);
    EXPECT_TRUE(CHttpCommand::FakeExecute(versions, nullptr));
    EXPECT_TRUE(busyAtClick);
    EXPECT_EQ(Calls(), QStringList({kWebURL, "POST /sites/s/_vti_bin/Versions.asmx GetVersions"}));
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
    EXPECT_EQ(r->GetStatus()->m_nCheckoutState, 0u);
    EXPECT_TRUE(debug.lines().filter("ribbon action ignored").size() >= 1);
    // Once it is over, the same click runs.
    EXPECT_FALSE(CUserEventHandler::IsWorkflowRunning());
    Click(CO);
    EXPECT_EQ(r->GetStatus()->m_nCheckoutState, 1u);
}
