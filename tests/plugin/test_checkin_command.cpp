// The check-in command against the SharePoint stand-in, with a record of an
// open document checked out by alice. The host saves a modified document
// through its own save; the document events' handlers check the save and
// upload it with a PUT. The ribbon's calling order is run by RibbonCheckin.
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include "CCheckInDlg.h"
#include "CCheckinCmd.h"
#include "CCheckoutCmd.h"
#include "CDocPropertyDlg.h"
#include "CDocEventHandler.h"
#include "CDocPropertiesMgr.h"
#include "CGetListCollectionCmd.h"
#include "CMetaInfoCommands.h"
#include "CResourcesMgr.h"
#include "CSPDocument.h"
#include "CURLCommands.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "TestWait.h"
#include "propdlg_test_util.h"
#include "protocol_test_util.h"
#include "sp_record_util.h"
#include "standin_calls.h"

namespace {
const char* const kDoc = "/sites/s/Docs/a.pdf";
const QByteArray kOriginal = "%PDF-1.4 original\n";
const QByteArray kChanged = "%PDF-1.4 changed by alice\n";

// The document events' own save handlers, watched: uploads counts the
// did-save events that upload (a record checked out by the user, saved in
// place), and the host may be given new edits once the upload is done.
struct UploadWatch {
    static int uploads;
    static bool editedMeanwhile;  // the host has new edits once the upload is done
    static bool CanBeSaved(void* client, _t_KR_Document* doc) {
        return CDocEventHandler::KRDocCanBeSaved(client, doc);
    }
    static void DidSave(void* client, _t_KR_Document* doc, bool first, bool second) {
        CSPDocument* r = CSPDocsManager::GetInstance().GetDocument(doc);
        if (r && !first && r->IsCheckoutbyMyself() && !r->IsNonPDFDocument())
            ++uploads;
        CDocEventHandler::KRDocDidSave(client, doc, first, second);
        if (editedMeanwhile)
            CKRHost::Current()->Modify(doc, "%PDF-1.4 edited again\n");
    }
};
int UploadWatch::uploads = 0;
bool UploadWatch::editedMeanwhile = false;

// The properties dialog: fills Title and writes the change, as its OK does.
struct PropertiesDialogDouble {
    static int shown;
    static QString value;
    static bool underCheckin;  // the update runs under the check-in command
    static bool closeFirst;    // the host closes the document while it is shown
    static CHttpCommand* checkin;
    static int Run(CDocPropertiesMgr* m, bool forSave, bool flag, bool itemExists) {
        ++shown;
        EXPECT_FALSE(forSave);
        EXPECT_TRUE(flag);
        EXPECT_FALSE(itemExists);
        CDocProperty* title = m ? m->GetProperty("Title") : nullptr;
        if (!title)
            return 0;
        title->ResetPropValue(value);
        CSPDocument* r = CSPDocsManager::GetInstance().Documents().front();
        if (closeFirst)
            CSPDocsManager::GetInstance().RemoveDocument(r);
        CUpdateListItemsCmd update(*r->GetURLanalyzer(), m, false);
        return CHttpCommand::FakeExecute(update, underCheckin ? checkin : nullptr) ? 1 : 0;
    }
};
int PropertiesDialogDouble::shown = 0;
QString PropertiesDialogDouble::value;
bool PropertiesDialogDouble::underCheckin = false;
bool PropertiesDialogDouble::closeFirst = false;
CHttpCommand* PropertiesDialogDouble::checkin = nullptr;

class CheckinTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
        ASSERT_TRUE(dir.isValid());
        previousLookup = IURLLookup::install(&CCommandURLLookup::Instance());
        UploadWatch::uploads = 0;
        UploadWatch::editedMeanwhile = false;
        PropertiesDialogDouble::shown = 0;
        PropertiesDialogDouble::value = "T1";
        PropertiesDialogDouble::underCheckin = false;
        PropertiesDialogDouble::closeFirst = false;
        previousDialog = CCheckinCmd::s_fnDocPropertyDlgDoModal;
        CCheckinCmd::s_fnDocPropertyDlgDoModal = &PropertiesDialogDouble::Run;
        KR_DocEventCallbacks events{};
        events.size = sizeof(events);
        events.CanBeSaved = &UploadWatch::CanBeSaved;
        events.DidSave = &UploadWatch::DidSave;
        host->RegisterDocRecord(&events);
    }
    void TearDown() override {
        CSPDocsManager::GetInstance().Clean();
        CCheckinCmd::s_fnDocPropertyDlgDoModal = previousDialog;
        CUpdateListItemsCmd::s_fnCheckedOutByAnother = [](CURLanalyzer&, CHttpCommand*) {
            return 0;
        };
        IURLLookup::install(previousLookup);
        server.reset();
        ProtocolTest::TearDown();
    }

    // The stand-in with site /sites/s, library Docs and a.pdf at the version,
    // checked out by the holder; alice signs in with basic. A later call loads
    // the model afresh into the running stand-in and forgets its requests,
    // faults and check-in modes.
    void Start(const QString& version = "1.0", const QString& holder = "alice") {
        const QString file = dir.filePath("model.json");
        WriteLibraryModel(file, kDoc, kOriginal, version, holder);
        if (server) {
            ASSERT_TRUE(server->loadModel(file));
            ASSERT_TRUE(server->clearFaults());
            ASSERT_TRUE(server->command("checkin-clear"));
            ASSERT_TRUE(server->clearRequests());
            return;
        }
        SharePointServer::Options options{ca.host().cert, ca.host().key, false, file};
        server.reset(new SharePointServer(options));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->addUser("alice", "pw-alice"));
        ASSERT_TRUE(server->setAuth("/sites/s", "basic"));
        url = server->url(kDoc).toString();
        CAuthProvider::GetInstance().AddDomainAccount(CURLanalyzer(url).GetHostURLWithPort(),
                                                      "alice", "pw-alice");
    }

    // The open record: checked out by the user, major and minor versions, a
    // local copy the host shows, changed there when asked.
    CSPDocument* OpenRecord(bool modified) {
        CSPDocument* r = OpenTestRecord(*host, url, 1, kOriginal);
        _t_KR_Document* doc = host->FindDocument(r->GetLocalFilePath());
        r->SetKRDocument(doc);
        if (modified)
            host->Modify(doc, kChanged);
        return r;
    }

    // As the ribbon's Check In: properties under the command, then the
    // command again while it asks for a retry; a kept check-out is taken
    // again afterwards.
    bool RibbonCheckin(CSPDocument* r, int* runs = nullptr) {
        CCheckinCmd cmd(*r->GetURLanalyzer(), int(r->GetStatus()->m_nVersioningType), false);
        PropertiesDialogDouble::checkin = &cmd;
        r->GetPropertiesMgr(&cmd, false);
        int n = 1;
        bool ok = CHttpCommand::FakeExecute(cmd, nullptr);
        while (!ok && cmd.GetRetry() && n < 5) {
            ++n;
            ok = CHttpCommand::FakeExecute(cmd, nullptr);
        }
        if (runs)
            *runs = n;
        if (ok && cmd.GetKeepCheckedOut() == 1) {
            TestSOAPCmd checkout(
                *r->GetURLanalyzer(), CSOAPpkgBuilder::kCheckOutFile, "CheckOutFile",
                {{"pageUrl", r->GetDocURL()}, {"checkoutToLocal", "false"}, {"lastmodified", ""}});
            EXPECT_TRUE(CHttpCommand::FakeExecute(checkout, nullptr));
        }
        return ok;
    }

    QStringList Calls() { return AnsweredCalls(*server); }
    QList<SharePointServer::Request> Operations(const QString& op) {
        QList<SharePointServer::Request> out;
        for (const SharePointServer::Request& r : server->requests())
            if (r.status() != 401 && r.soapOperation() == op)
                out << r;
        return out;
    }
    // "name=text" of the one CheckInFile's parameters, in order.
    QStringList CheckInParams() {
        QList<SharePointServer::Request> checkin = Operations("CheckInFile");
        EXPECT_EQ(checkin.size(), 1);
        QStringList out;
        for (const QJsonValue& p : checkin.value(0).soapParams())
            out << p.toObject()["name"].toString() + "=" + p.toObject()["text"].toString();
        return out;
    }

    static void AnswerCheckIn(ModalAnswerer& answerer, const char* choice, const QString& comment,
                              bool keep, const char* button = "PB_OK") {
        answerer.expect("CheckInDlg", [=](QWidget* d) {
            EXPECT_EQ(ModalAnswerer::text(d, "RB_Minor"), "1.1Minor version (draft)");
            EXPECT_EQ(ModalAnswerer::text(d, "RB_Major"), "2.0 Major version (publish)");
            EXPECT_FALSE(ModalAnswerer::isShown(d, "RB_OverMinor"));
            if (choice)
                ModalAnswerer::click(d, choice);
            ModalAnswerer::setText(d, "TE_Comment", comment);
            if (keep)
                ModalAnswerer::click(d, "CB_CheckType");
            ModalAnswerer::click(d, button);
        });
    }

    TestCA ca;
    QTemporaryDir dir;
    std::unique_ptr<SharePointServer> server;
    IURLLookup* previousLookup = nullptr;
    std::function<int(CDocPropertiesMgr*, bool, bool, bool)> previousDialog;
    QString url;
};

// The properties the ribbon loads first, then the filter's questions.
const QStringList kBeforeDialog = {
    "POST /sites/s/Docs/_vti_bin/Webs.asmx WebUrlFromPageUrl",
    "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo Docs]",  // the folder
    "POST /sites/s/_vti_bin/Lists.asmx GetListContentTypes",
    "POST /sites/s/_vti_bin/Lists.asmx GetListContentType",
    "POST /sites/s/_vti_bin/Copy.asmx GetItem",
    "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo a.pdf]",  // the document
    "POST /sites/s/_vti_bin/_vti_aut/author.dll open service",
    "POST /sites/s/_vti_bin/Versions.asmx GetVersions"};
}  // namespace

TEST_F(CheckinTest, ModifiedDocumentIsUploadedThenCheckedInAsMajorVersion) {
    Start();
    CSPDocument* r = OpenRecord(true);
    ModalAnswerer answerer;
    AnswerCheckIn(answerer, "RB_Major", "c1 <&>", false);
    EXPECT_TRUE(RibbonCheckin(r));
    EXPECT_TRUE(answerer.done());

    EXPECT_EQ(Calls(),
              kBeforeDialog + QStringList({"HEAD /sites/s/Docs/a.pdf", "PUT /sites/s/Docs/a.pdf",
                                           "POST /sites/s/Docs/_vti_bin/Lists.asmx "
                                           "CheckInFile"}));
    EXPECT_EQ(CheckInParams(), QStringList({"CheckinType=1", "comment=c1 <&>", "pageUrl=" + url}));

    const QJsonObject doc = server->document("/sites/s/Docs/a.pdf");
    EXPECT_EQ(doc["version"].toString(), "2.0");
    EXPECT_EQ(doc["checkout"].toString(), "");
    EXPECT_EQ(doc["size"].toInt(), kChanged.size());
    EXPECT_EQ(doc["sha256"].toString(),
              QString(QCryptographicHash::hash(kChanged, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(UploadWatch::uploads, 1);
    EXPECT_FALSE(CDocEventHandler::s_bCheckinWithSaving);
    EXPECT_TRUE(CDocEventHandler::s_bUploadedWhenCheckinWithSaving);
    EXPECT_TRUE(host->MessageBoxes().isEmpty());

    // The earlier version is kept with its place in the version list.
    ASSERT_TRUE(server->clearRequests());
    CGetDocVersionsCmd versions(*r->GetURLanalyzer());
    ASSERT_TRUE(CHttpCommand::FakeExecute(versions, nullptr));
    EXPECT_EQ(versions.GetMajorVersion(), "2");
    EXPECT_EQ(versions.GetMinorVersion(), "0");
}

// The kinds of version, and the keep-checked-out box: CheckOutFile follows.
TEST_F(CheckinTest, VersionKindsAndKeepCheckedOut) {
    struct Case {
        const char* start;
        const char* button;
        const char* type;
        const char* version;
        bool keep;
    } const cases[] = {
        {"1.0", "RB_Minor", "0", "1.1", false},
        {"1.3", "RB_OverMinor", "2", "1.3", false},
        {"1.3", "RB_Major", "1", "2.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Start(c.start);
        CSPDocument* r = OpenRecord(false);
        ModalAnswerer answerer;
        answerer.expect("CheckInDlg", [&](QWidget* d) {
            ModalAnswerer::click(d, c.button);
            if (c.keep)
                ModalAnswerer::click(d, "CB_CheckType");
            ModalAnswerer::click(d, "PB_OK");
        });
        EXPECT_TRUE(RibbonCheckin(r));
        QList<SharePointServer::Request> checkin = Operations("CheckInFile");
        ASSERT_EQ(checkin.size(), 1);
        EXPECT_EQ(checkin[0].soapParams()[0].toObject()["text"].toString(), c.type);
        EXPECT_EQ(checkin[0].soapParams()[1].toObject()["text"].toString(), "");
        const QJsonObject doc = server->document("/sites/s/Docs/a.pdf");
        EXPECT_EQ(doc["version"].toString(), c.version);
        EXPECT_EQ(doc["checkout"].toString(), c.keep ? "alice" : "");
        EXPECT_EQ(Calls().last().endsWith("CheckOutFile"), c.keep);
        EXPECT_EQ(UploadWatch::uploads, 0);  // nothing unsaved: no save, no PUT
        CSPDocsManager::GetInstance().Clean();
    }
}

// The version texts reach the dialog as numbers; a text that is no number as 0.
TEST_F(CheckinTest, VersionTextsReachTheDialog) {
    struct Case {
        const char* version;
        QString minor, major, over;  // over empty: hidden
    } const cases[] = {
        {"3.2", "3.2Minor version (draft)", "4.0 Major version (publish)",
         "3.1 Overwrite the current minor version"},
        {"0.1", "0.1Minor version (draft)", "1.0 Major version (publish)", ""},
        {"x.y", "0.1Minor version (draft)", "1.0 Major version (publish)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Start(c.version);
        CSPDocument* r = OpenRecord(false);
        ModalAnswerer answerer;
        answerer.expect("CheckInDlg", [&](QWidget* d) {
            EXPECT_EQ(ModalAnswerer::text(d, "RB_Minor"), c.minor);
            EXPECT_EQ(ModalAnswerer::text(d, "RB_Major"), c.major);
            EXPECT_EQ(ModalAnswerer::isShown(d, "RB_OverMinor"), !c.over.isEmpty());
            if (!c.over.isEmpty()) {
                EXPECT_EQ(ModalAnswerer::text(d, "RB_OverMinor"), c.over);
            }
            ModalAnswerer::click(d, "PB_Cancel");
        });
        EXPECT_FALSE(RibbonCheckin(r));
        EXPECT_TRUE(answerer.done());
        CSPDocsManager::GetInstance().Clean();
    }
}

// Variants that stop before the check-in request or report its failure.
TEST_F(CheckinTest, RefusalsAndFailures) {
    struct Case {
        const char* name;
        const char* holder;  // the server's check-out
        bool modified;
        const char* command;  // a stand-in command before the run
        const char* button;   // the check-in dialog's answer; null: no dialog
        QString box;          // the one message box; empty: none
        unsigned icon;
        int checkins;
    } const cases[] = {
        {"cancel", "alice", true, nullptr, "PB_Cancel", "", 0, 0},
        {"another user", "bob", true, nullptr, nullptr,
         "The document could not be checked in as it is checked out by another user.",
         KR_ICON_WARNING, 0},
        {"PUT 409", "", true, "checkin-require /sites/s/Docs on", "PB_OK",
         "The document could not be uploaded.\nYou must first check", KR_ICON_WARNING, 0},
        {"server fault", "alice", false, "checkin-fault The%20file%20is%20locked%20%3C%26%3E",
         "PB_OK", "File check in failed. The server said:\n\n\"The file is locked <&>\"",
         KR_ICON_ERROR, 1},
        {"empty fault", "alice", false, "checkin-fault -", "PB_OK",
         "File check in failed. The server said:\n\n\"\"", KR_ICON_ERROR, 1},
        {"503", "alice", false, "fault /sites/s/Docs/_vti_bin/Lists.asmx 503", "PB_OK",
         "The document could not be checked  in due to a server error.\nPlease contact the "
         "server administrator. \nThe status code is 503.",
         KR_ICON_ERROR, 0},  // a fault path answers before reading the operation
        {"not checked out", "", false, nullptr, "PB_OK",
         "The document could not be checked in. Please make sure the document has been "
         "checked out.",
         KR_ICON_WARNING, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("1.0", c.holder);
        if (c.command) {
            ASSERT_TRUE(server->command(c.command));
        }
        CSPDocument* r = OpenRecord(c.modified);
        ModalAnswerer answerer;
        if (c.button)
            answerer.expect("CheckInDlg", [&](QWidget* d) { ModalAnswerer::click(d, c.button); });
        if (!c.box.isEmpty())
            host->ExpectMessageBox(c.box, int(c.icon), KR_MB_OK);
        const int boxesBefore = host->MessageBoxes().size();
        EXPECT_FALSE(RibbonCheckin(r));
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_EQ(host->MessageBoxes().size() - boxesBefore, c.box.isEmpty() ? 0 : 1);
        if (!c.box.isEmpty() && !host->MessageBoxes().isEmpty()) {
            EXPECT_TRUE(host->MessageBoxes().last().text.startsWith(c.box));
        }
        EXPECT_EQ(Operations("CheckInFile").size(), c.checkins);
        const QStringList calls = Calls();
        if (!c.button) {  // the other user's check-out stops before the versions
            EXPECT_FALSE(calls.join("\n").contains("GetVersions"));
        }
        if (QByteArray(c.name) == "cancel") {
            EXPECT_TRUE(calls.last().endsWith("GetVersions")) << calls.join("\n").toStdString();
        }
        EXPECT_EQ(server->document("/sites/s/Docs/a.pdf")["version"].toString(), "1.0");
        EXPECT_FALSE(CDocEventHandler::s_bCheckinWithSaving);
        EXPECT_TRUE(CDocEventHandler::s_bUploadedWhenCheckinWithSaving);
        CSPDocsManager::GetInstance().Clean();
    }
}

// The host refuses the save: no upload came, so nothing is checked in, and the
// The document closed while the properties dialog is shown (its record goes,
// the properties it edits stay while the check-in lives): the dialog writes
// them, and the check-in that would be sent again says that nothing was
// checked in. (Before the tests that leave a kept copy untold: the close
// tells every kept copy.)
TEST_F(CheckinTest, ClosedWhileRequiredPropertiesAreFilledIn) {
    Start();
    ASSERT_TRUE(server->command("checkin-required Title on"));
    CSPDocument* r = OpenRecord(true);
    // The copy holds the server's bytes: the close deletes it without a box.
    CLocalDocOpener::RecordServerCopy(r->GetLocalFilePath());
    PropertiesDialogDouble::closeFirst = true;
    ModalAnswerer answerer;
    AnswerCheckIn(answerer, "RB_Major", "c", false);
    host->ExpectMessageBox("The document could not be saved because some properties are missing.",
                           KR_ICON_WARNING, KR_MB_OK);
    host->ExpectMessageBox("The document was closed before it could be checked in.",
                           KR_ICON_INFORMATION, KR_MB_OK);
    int runs = 0;
    EXPECT_FALSE(RibbonCheckin(r, &runs));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(PropertiesDialogDouble::shown, 1);
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(Operations("CheckInFile").size(), 1);
    EXPECT_EQ(Operations("UpdateListItems").size(), 1);
    EXPECT_EQ(server->document("/sites/s/Docs/a.pdf")["version"].toString(), "1.0");
}

// flag is not left set for the next save's upload.
TEST_F(CheckinTest, VetoedSaveStopsAndLeavesNoFlagSet) {
    Start();
    CSPDocument* r = OpenRecord(true);
    host->SetSaveVeto(true);
    ModalAnswerer answerer;
    AnswerCheckIn(answerer, "RB_Major", "c", false);
    EXPECT_FALSE(RibbonCheckin(r));
    EXPECT_TRUE(Operations("CheckInFile").isEmpty());
    EXPECT_EQ(UploadWatch::uploads, 0);
    EXPECT_FALSE(CDocEventHandler::s_bCheckinWithSaving);
    EXPECT_TRUE(CDocEventHandler::s_bUploadedWhenCheckinWithSaving);

    // A later failing upload outside a check-in leaves the check-in's flag alone.
    host->SetSaveVeto(false);
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf 409 times=1"));
    host->ExpectMessageBox("The document could not be uploaded.", KR_ICON_WARNING, KR_MB_OK);
    EXPECT_TRUE(host->Save(r->GetKRDocument()));
    EXPECT_EQ(UploadWatch::uploads, 1);
    EXPECT_TRUE(CDocEventHandler::s_bUploadedWhenCheckinWithSaving);
    EXPECT_FALSE(CDocEventHandler::s_bUploadedBeforeSaveNewFile);
    CDocEventHandler::s_bUploadedBeforeSaveNewFile = true;
}

// Uploaded, and edited again before the check-in goes: what was saved is
// checked in, and the later edit stays unsaved in the host.
TEST_F(CheckinTest, StillModifiedAfterTheSaveChecksInWhatWasSaved) {
    Start();
    CSPDocument* r = OpenRecord(true);
    UploadWatch::editedMeanwhile = true;
    ModalAnswerer answerer;
    AnswerCheckIn(answerer, "RB_Major", "c", false);
    EXPECT_TRUE(RibbonCheckin(r));
    EXPECT_EQ(UploadWatch::uploads, 1);
    EXPECT_EQ(Operations("CheckInFile").size(), 1);
    const QJsonObject doc = server->document("/sites/s/Docs/a.pdf");
    EXPECT_EQ(doc["version"].toString(), "2.0");
    // The copy holds the save; the host, the edit after it.
    QFile copy(r->GetLocalFilePath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        doc["sha256"].toString(),
        QString(QCryptographicHash::hash(copy.readAll(), QCryptographicHash::Sha256).toHex()));
    EXPECT_TRUE(KRDocIsModified(r->GetKRDocument()));
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

// Saved again while the check-in's own save is uploading (the transfer takes
// user input): that save cannot upload then and leaves the check-in's flags
// alone; the check-in sends it after the first, and the version holds it.
TEST_F(CheckinTest, SaveDuringTheSavesUploadIsSentBeforeTheCheckIn) {
    Start();
    CSPDocument* r = OpenRecord(true);
    _t_KR_Document* doc = r->GetKRDocument();
    const QByteArray again = "%PDF-1.4 saved again while it was sent\n";
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf held times=1"));
    bool savedAgain = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (savedAgain)
            return;
        for (const SharePointServer::Request& q : server->requests())
            if (q.method() == "PUT" && q.json.value("held").toBool()) {
                savedAgain = true;
                host->Modify(doc, again);
                EXPECT_TRUE(host->Save(doc));
                EXPECT_TRUE(server->command("release"));
                return;
            }
    });
    user.start(TestWait::kTickMs);
    ModalAnswerer answerer;
    AnswerCheckIn(answerer, "RB_Major", "c", false);
    EXPECT_TRUE(RibbonCheckin(r));
    EXPECT_TRUE(answerer.done());
    EXPECT_TRUE(savedAgain);

    QStringList puts;
    for (const SharePointServer::Request& q : server->requests())
        if (q.method() == "PUT" && q.status() != 401)
            puts << q.json.value("body_sha256").toString();
    const auto sum = [](const QByteArray& b) {
        return QString(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
    };
    EXPECT_EQ(puts, QStringList({sum(kChanged), sum(again)}));
    EXPECT_EQ(Operations("CheckInFile").size(), 1);
    const QJsonObject served = server->document("/sites/s/Docs/a.pdf");
    EXPECT_EQ(served["sha256"].toString(), sum(again));
    EXPECT_EQ(served["version"].toString(), "2.0");
    EXPECT_FALSE(r->GetStatus()->m_bUploadPending);
    EXPECT_FALSE(CDocEventHandler::s_bCheckinWithSaving);
    EXPECT_TRUE(CDocEventHandler::s_bUploadedWhenCheckinWithSaving);
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

// Title required and empty: the 500, the warning, the properties dialog (Title
// typed into its Edit dialog; OK writes it), then the same check-in again
// without a second check-in dialog or upload.
TEST_F(CheckinTest, RequiredPropertyEmptyThenRetried) {
    Start();
    CCheckinCmd::s_fnDocPropertyDlgDoModal = previousDialog;  // the real dialog
    ASSERT_TRUE(server->command("checkin-required Title on"));
    CSPDocument* r = OpenRecord(true);
    ModalAnswerer answerer;
    AnswerCheckIn(answerer, "RB_Major", "c1 <&>", false);
    answerer.expect("DocPropertyDlg", [&answerer](QWidget* d) {
        QTimer::singleShot(0, d, [d, &answerer] {
            Show(d);
            auto* dlg = static_cast<CDocPropertyDlg*>(d);
            answerer.expect("EditPropertyDlg", TypeAndLeave("T1", "PB_OK"));
            DoubleClick(dlg->GetTable(), RowOf(dlg->GetTable(), "Title"));
            ModalAnswerer::click(dlg, "PB_OK");
        });
    });
    host->ExpectMessageBox(
        "The document could not be saved because some properties are missing. "
        "\nPlease fill in document properties required by the server.",
        KR_ICON_WARNING, KR_MB_OK);
    int runs = 0;
    EXPECT_TRUE(RibbonCheckin(r, &runs));
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(answerer.done());
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(host->MessageBoxes().size(), 1);

    QStringList calls = Calls();
    const int first = calls.indexOf("POST /sites/s/Docs/_vti_bin/Lists.asmx CheckInFile");
    ASSERT_GE(first, 0) << calls.join("\n").toStdString();
    EXPECT_EQ(calls.mid(first),
              QStringList({"POST /sites/s/Docs/_vti_bin/Lists.asmx CheckInFile",
                           "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo a.pdf]",
                           "POST /sites/s/_vti_bin/_vti_aut/author.dll open service",
                           "POST /sites/s/_vti_bin/SiteData.asmx GetURLSegments",
                           "POST /sites/s/_vti_bin/Lists.asmx UpdateListItems",
                           "POST /sites/s/Docs/_vti_bin/Lists.asmx CheckInFile"}))
        << calls.join("\n").toStdString();
    EXPECT_EQ(calls.filter("PUT ").size(), 1);
    QList<SharePointServer::Request> checkins = Operations("CheckInFile");
    ASSERT_EQ(checkins.size(), 2);
    EXPECT_EQ(checkins[0].status(), 500);
    EXPECT_EQ(checkins[1].status(), 200);
    EXPECT_EQ(checkins[0].soapParams(), checkins[1].soapParams());
    EXPECT_EQ(Operations("UpdateListItems")[0].json["batch"].toArray()[0],
              QJsonArray({"Title", "T1"}));
    EXPECT_EQ(server->document("/sites/s/Docs/a.pdf")["version"].toString(), "2.0");
}

// A failure inside the properties dialog that reaches the check-in's handler
// does not open the dialog again: it shows the server's reason once.
TEST_F(CheckinTest, RequiredPropertyHandlingIsNotReentered) {
    Start();
    ASSERT_TRUE(server->command("checkin-required Title on"));
    CSPDocument* r = OpenRecord(false);
    // Loaded before the list service fails (the ribbon's load keeps them).
    ASSERT_NE(r->GetPropertiesMgr(nullptr, false), nullptr);
    ASSERT_TRUE(server->setFault("/sites/s/_vti_bin/Lists.asmx", "500", "update-refused", 1));
    PropertiesDialogDouble::underCheckin = true;
    ModalAnswerer answerer;
    AnswerCheckIn(answerer, nullptr, "", false);
    host->ExpectMessageBox("properties are missing", KR_ICON_WARNING, KR_MB_OK);
    host->ExpectMessageBox("File check in failed. The server said:\n\n\"update-refused\"",
                           KR_ICON_ERROR, KR_MB_OK);
    int runs = 0;
    EXPECT_FALSE(RibbonCheckin(r, &runs));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(PropertiesDialogDouble::shown, 1);
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(Operations("CheckInFile").size(), 1);
}

// The silent road: type 0, an empty comment, no dialog, no warning for an
// answer that does not confirm the check-in.
TEST_F(CheckinTest, SilentCheckin) {
    for (const char* holder : {"alice", ""}) {
        SCOPED_TRACE(holder);
        Start("1.0", holder);
        CURLanalyzer target(url);
        CCheckinCmd cmd(target, 0, true);
        ModalAnswerer answerer;
        EXPECT_EQ(CHttpCommand::FakeExecute(cmd, nullptr), QByteArray(holder) == "alice");
        EXPECT_EQ(Calls(), QStringList({"POST /sites/s/Docs/_vti_bin/Lists.asmx CheckInFile"}));
        EXPECT_EQ(CheckInParams(), QStringList({"CheckinType=0", "comment=", "pageUrl=" + url}));
        EXPECT_TRUE(host->MessageBoxes().isEmpty());
        EXPECT_EQ(server->document("/sites/s/Docs/a.pdf")["version"].toString(),
                  QByteArray(holder) == "alice" ? "1.1" : "1.0");
    }
}

// A copy whose last upload failed is sent before a silent check-in too; while
// it stays unsent nothing is checked in.
TEST_F(CheckinTest, SilentCheckinSendsAnUnsentCopyFirst) {
    const char* const kPutFailed = "The document could not be uploaded due to a server error.";
    for (bool putWorksAgain : {false, true}) {
        SCOPED_TRACE(putWorksAgain ? "the PUT works again" : "the PUT fails again");
        Start();
        CSPDocument* r = OpenRecord(true);
        ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf 500"));
        host->ExpectMessageBox(kPutFailed, -1, KR_MB_OK);
        EXPECT_TRUE(host->Save(r->GetKRDocument()));
        ASSERT_TRUE(r->GetStatus()->m_bUploadPending);
        if (putWorksAgain) {
            ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf none"));
        } else {
            host->ExpectMessageBox(kPutFailed, -1, KR_MB_OK);
        }
        ASSERT_TRUE(server->clearRequests());
        CURLanalyzer target(url);
        CCheckinCmd cmd(target, 0, true);
        EXPECT_EQ(CHttpCommand::FakeExecute(cmd, nullptr), putWorksAgain);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        const QStringList calls = Calls();
        EXPECT_EQ(calls.filter("PUT").size(), 1) << calls.join("\n").toStdString();
        EXPECT_EQ(Operations("CheckInFile").size(), putWorksAgain ? 1 : 0);
        if (putWorksAgain) {
            EXPECT_EQ(calls.last(), "POST /sites/s/Docs/_vti_bin/Lists.asmx CheckInFile");
        }
        const QJsonObject doc = server->document("/sites/s/Docs/a.pdf");
        EXPECT_EQ(doc["size"].toInt(), (putWorksAgain ? kChanged : kOriginal).size());
        EXPECT_EQ(doc["sha256"].toString(),
                  QCryptographicHash::hash(putWorksAgain ? kChanged : kOriginal,
                                           QCryptographicHash::Sha256)
                      .toHex());
        EXPECT_EQ(doc["version"].toString().toStdString(), putWorksAgain ? "1.1" : "1.0");
        EXPECT_EQ(r->GetStatus()->m_bUploadPending, !putWorksAgain);
        r->GetStatus()->m_bUploadPending = false;
        CLocalDocOpener::RecordServerCopy(r->GetLocalFilePath());
        host->Close(r->GetKRDocument());
        CSPDocsManager::GetInstance().Clean();
    }
}

// The silent road's missing-properties warning says "checked in", and the
// properties are the target's record's, not the active document's.
TEST_F(CheckinTest, SilentMissingPropertiesUseTheTargetRecord) {
    Start();
    ASSERT_TRUE(server->command("checkin-required Title on"));
    CSPDocument* r = OpenRecord(false);
    ASSERT_NE(r->GetPropertiesMgr(nullptr, false), nullptr);
    // Another document is active in the host.
    QFile other(dir.filePath("other.pdf"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("%PDF-1.4 other\n");
    other.close();
    ASSERT_NE(host->OpenFromFile(other.fileName()), nullptr);
    ASSERT_NE(host->ActiveDocument(), r->GetKRDocument());

    host->ExpectMessageBox(
        "The document could not be checked in because some properties are "
        "missing. \nPlease fill in document properties required by the "
        "server.",
        KR_ICON_WARNING, KR_MB_OK);
    CURLanalyzer target(url);
    CCheckinCmd cmd(target, 0, true);
    EXPECT_FALSE(CHttpCommand::FakeExecute(cmd, nullptr));
    EXPECT_TRUE(cmd.GetRetry());
    EXPECT_EQ(PropertiesDialogDouble::shown, 1);
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_TRUE(CHttpCommand::FakeExecute(cmd, nullptr));
    EXPECT_EQ(Operations("CheckInFile").size(), 2);
}

// Properties never loaded: nothing is loaded from the failure path; the
// server's reason is shown instead.
TEST_F(CheckinTest, UnloadedPropertiesAreNotLoadedFromTheFailure) {
    Start();
    ASSERT_TRUE(server->command("checkin-required Title on"));
    OpenRecord(false);
    ASSERT_TRUE(server->clearRequests());
    host->ExpectMessageBox("File check in failed. The server said:", KR_ICON_ERROR, KR_MB_OK);
    CURLanalyzer target(url);
    CCheckinCmd cmd(target, 0, true);
    EXPECT_FALSE(CHttpCommand::FakeExecute(cmd, nullptr));
    EXPECT_FALSE(cmd.GetRetry());
    EXPECT_EQ(PropertiesDialogDouble::shown, 0);
    EXPECT_EQ(Calls(), QStringList({"POST /sites/s/Docs/_vti_bin/Lists.asmx CheckInFile"}));
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
}

// The result reader and the fault reader over fixed answers.
TEST_F(CheckinTest, ResultAndFaultReaders) {
    struct Case {
        const char* body;
        bool result;
        bool fault;
        QString reason;
    } const cases[] = {
        {"<CheckInFileResponse><CheckInFileResult>true</CheckInFileResult></CheckInFileResponse>",
         true, false, ""},
        {"<CheckInFileResponse><CheckInFileResult>True</CheckInFileResult></CheckInFileResponse>",
         false, false, ""},
        {"<CheckInFileResponse><CheckInFileResult>false</CheckInFileResult></CheckInFileResponse>",
         false, false, ""},
        {"<CheckInFileResponse/>", false, false, ""},
        {"<soap:Fault><detail><errorstring>x &amp; y</errorstring></detail></soap:Fault>", false,
         true, "x & y"},
        {"<soap:Fault><detail><errorstring/></detail></soap:Fault>", false, true, ""},
        {"<soap:Fault><detail><errorcode>1</errorcode></detail></soap:Fault>", false, false, ""},
    };
    CURLanalyzer target("https://127.0.0.1:1/sites/s/Docs/a.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const QByteArray xml =
            QByteArray(
                "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                "<soap:Body>") +
            c.body + "</soap:Body></soap:Envelope>";
        CCheckinCmd cmd(target, 3, false);
        cmd.Reply().Reset(KZXMLElementParse(xml.constData(), unsigned(xml.size()), false, nullptr));
        ASSERT_NE(cmd.Reply().GetHandle(), nullptr);
        EXPECT_EQ(cmd.CheckInResult(), c.result);
        QString reason = "unchanged";
        EXPECT_EQ(cmd.GetServerErrorString(reason), c.fault);
        EXPECT_EQ(reason, c.fault ? c.reason : QString("unchanged"));
    }
}

// A 500 whose answer is gone or carries no server reason: the base text with
// the status; without a status the network text with the code.
TEST_F(CheckinTest, BaseTextsAfterTheFiveHundredRoads) {
    CURLanalyzer target("https://127.0.0.1:1/sites/s/Docs/a.pdf");
    struct Case {
        unsigned status, code;
        QString text;
    } const cases[] = {
        {500, 0,
         "The document could not be checked  in due to a server error.\nPlease contact the "
         "server administrator. \nThe status code is 500."},
        {0, 3,
         "The document could not be checked in due to a network error.\nPlease check your "
         "network connection or contact the server administrator.\nThe error code is 3."},
    };
    for (const Case& c : cases) {
        CHttpRequestHandler::GetInstance().Clean();
        CCheckinCmd cmd(target, 3, false);
        host->ExpectMessageBox(c.text, KR_ICON_ERROR, KR_MB_OK);
        cmd.InitErrorInfo(c.status, c.code);
        cmd.HandleError();
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_EQ(host->MessageBoxes().last().text, c.text);
    }
}

// The launchers: a rejected check-in dialog leaves the record as it was; the
// save prompt answers 1 only for "Check Out and Save".
TEST_F(CheckinTest, Launchers) {
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    _CheckInDlgInfo_ info;
    info.keepCheckedOut = 1;
    info.comment = "before";
    info.checkInType = 2;
    {
        ModalAnswerer answerer;
        answerer.expect("CheckInDlg", [](QWidget* d) {
            EXPECT_EQ(d->parentWidget(), KRAppGetMainFrameWnd());
            ModalAnswerer::setText(d, "TE_Comment", "typed");
            ModalAnswerer::click(d, "PB_Cancel");
        });
        EXPECT_EQ(res.CheckInDlgDoModal(&info, 1, 0, 3), 0);
    }
    EXPECT_EQ(info.keepCheckedOut, 1);
    EXPECT_EQ(info.comment, "before");
    EXPECT_EQ(info.checkInType, 2);
    {
        ModalAnswerer answerer;
        answerer.expect("CheckInDlg", [](QWidget* d) {
            ModalAnswerer::setText(d, "TE_Comment", "line 1\nline 2");
            ModalAnswerer::click(d, "PB_OK");
        });
        EXPECT_EQ(res.CheckInDlgDoModal(&info, 1, 0, 2), 1);
    }
    EXPECT_EQ(info.keepCheckedOut, 0);
    EXPECT_EQ(info.comment, QString::fromUtf8("line 1\u2029line 2"));  // the raw text
    EXPECT_EQ(info.checkInType, 1);                                    // major versions only

    for (const char* button : {"PB_Checkout", "PB_Cancel"}) {
        ModalAnswerer answerer;
        answerer.expect("CheckOutPromptWhenSaveDlg",
                        [=](QWidget* d) { ModalAnswerer::click(d, button); });
        EXPECT_EQ(res.CheckOutPromptWhenSaveDlgDoModal(), QByteArray(button) == "PB_Checkout");
    }
}
