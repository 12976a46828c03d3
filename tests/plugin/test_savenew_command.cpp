// Saving the active document as a SharePoint document, in process against the
// SharePoint stand-in: the library Docs requires check-out, so a new upload
// stays checked out to alice until its silent check-in. The properties dialog
// is the real one, answered by its object names; the host's did-save upload
// is a small double in the frame's seam that can report a failed upload.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include "CBrowseSPSiteStrategy.h"
#include "CDocEventHandler.h"
#include "CDocPropertiesMgr.h"
#include "CFrameSeams.h"
#include "CGlobalHandler.h"
#include "COpenSPDocCmd.h"
#include "CResourcesMgr.h"
#include "CSPDocument.h"
#include "CSaveNewFileCmd.h"
#include "CURLCommands.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "documents_dialogs_util.h"
#include "propdlg_test_util.h"
#include "protocol_test_util.h"
#include "standin_calls.h"

namespace {
const QByteArray kLocal = "%PDF-1.4 report on disk\n";
const QByteArray kEdited = "%PDF-1.4 report with unsaved edits\n";
const QByteArray kServer = "%PDF-1.4 on the server\n";

const char kSaved[] =
    "The document \u2018report.pdf\u2019 has been saved successfully.\nWould you "
    "like to open it now?";
const char kAlreadyOpen[] = "The document could not be saved. This file is already open.";
const char kOtherUser[] = "The document could not be saved as it is checked out by another user.";
const char kNoLibrary[] =
    "You cannot save to this location. Please choose another folder or document library.";
const char kNoPermission[] =
    "The document could not be saved. You don't have permission. Please "
    "choose another document library.";

// The document events' did-save as far as this road needs it: a save the
// host does for the command may raise an upload, which can fail.
struct DidSaveDouble {
    static int calls;
    static bool failUpload;
    static void DidSave(void*, _t_KR_Document*, bool, bool) {
        ++calls;
        if (failUpload)
            CDocEventHandler::s_bUploadedBeforeSaveNewFile = false;
    }
};
int DidSaveDouble::calls = 0;
bool DidSaveDouble::failUpload = false;

QString Sha256(const QByteArray& bytes) {
    return QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class SaveNewTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
        ASSERT_TRUE(dir.isValid());
        previousLookup = IURLLookup::install(&CCommandURLLookup::Instance());
        InstallSaveNewFileSeam();
        CGlobalHandler::GetInstance().InitDocEventCallbacks();
        previousDidSave = CFrameSeams::DocDidSave;
        CFrameSeams::DocDidSave = &DidSaveDouble::DidSave;
        DidSaveDouble::calls = 0;
        DidSaveDouble::failUpload = false;
    }
    void TearDown() override {
        CFrameSeams::DocDidSave = previousDidSave;
        CGlobalHandler::GetInstance().ReleaseDocEventCallbacks();
        CSPDocsManager::GetInstance().Clean();
        IURLLookup::install(previousLookup);
        server.reset();
        ProtocolTest::TearDown();
    }

    // Site /sites/s with the library Docs (old.pdf held by the holder) and a
    // plain folder that is no library; alice signs in with basic.
    void Start(const QString& holder = "alice") {
        QJsonObject model{
            {"sites", QJsonArray{QJsonObject{{"path", "/"}}, QJsonObject{{"path", "/sites/s"}}}},
            {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}, {"title", "Docs"}}}},
            {"folders", QJsonArray{QJsonObject{{"path", "/sites/s/Plain"}}}},
            {"documents",
             QJsonArray{QJsonObject{{"path", "/sites/s/Docs/old.pdf"},
                                    {"base64", QString::fromLatin1(kServer.toBase64())},
                                    {"checkout", holder}}}}};
        const QString file = dir.filePath("model.json");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(model).toJson());
        f.close();
        if (!server) {
            server.reset(new SharePointServer(
                SharePointServer::Options{ca.host().cert, ca.host().key, false, file}));
            ASSERT_TRUE(server->start()) << server->error().toStdString();
            ASSERT_TRUE(server->addUser("alice", "pw-alice"));
            ASSERT_TRUE(server->setAuth("/sites/s", "basic"));
            CAuthProvider::GetInstance().AddDomainAccount(
                CURLanalyzer(Url("/")).GetHostURLWithPort(), "alice", "pw-alice");
        }
        ASSERT_TRUE(server->loadModel(file));
        ASSERT_TRUE(server->clearFaults());
        ASSERT_TRUE(server->command("checkin-clear"));
        ASSERT_TRUE(server->command("savenew-clear"));
        ASSERT_TRUE(server->command("checkin-require /sites/s/Docs on"));
        ASSERT_TRUE(server->clearRequests());
    }
    QString Url(const QString& path) const { return server->url(path).toString(); }

    // A local file the host shows (edited when asked).
    _t_KR_Document* OpenLocal(const QString& name, bool edited = false) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kLocal);
        f.close();
        _t_KR_Document* doc = host->OpenFromFile(path);
        EXPECT_NE(doc, nullptr);
        if (edited)
            host->Modify(doc, kEdited);
        return doc;
    }
    QString LocalPath(_t_KR_Document* doc) { return doc->path; }

    // A record of a SharePoint document the host shows from its local copy.
    CSPDocument* OpenRecord(const QString& path, quint32 checkoutState) {
        CSPDocument* r = CSPDocsManager::GetInstance().CreateDocument();
        r->SetURLanalyzer(new CURLanalyzer(Url(path)));
        r->GetStatus()->m_nCheckoutState = checkoutState;
        r->GetStatus()->m_nContentLength = quint64(kServer.size());
        const QString copy = CLocalDocOpener::FakeCreateTempLocalFile(path.section('/', -1));
        QFile f(copy);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kServer);
        f.close();
        CLocalDocOpener::RecordServerCopy(copy);  // as the download records it
        auto* opener = new CLocalDocOpener(copy);
        r->AttachLocalDocOpener(opener);
        _t_KR_Document* doc = host->OpenFromFile(copy);
        EXPECT_NE(doc, nullptr);
        opener->SetKRDocument(doc);
        return r;
    }

    // What the Save As page hands on.
    void Save(const QString& targetPath, const QString& source, bool replace = false,
              bool ecm = false) {
        CSaveAsStrategy::_save_new_file_args args;
        args.target = Url(targetPath);
        args.source = source;
        args.replace = replace;
        args.ecm = ecm;
        args.brother = Url("/sites/s/Docs/old.pdf");
        ASSERT_TRUE(CSaveAsStrategy::s_pfnSaveNewFile);
        CSaveAsStrategy::s_pfnSaveNewFile(args);
    }

    // Continue in the properties dialog, after typing a title when given. The
    // script runs in the dialog's own loop, so the Edit dialog is answered too.
    static void Continue(ModalAnswerer& answerer, std::function<void()> before = nullptr,
                         const QString& title = QString()) {
        answerer.expect("DocPropertyDlg", [before, title, &answerer](QWidget* d) {
            QTimer::singleShot(0, d, [d, before, title, &answerer] {
                EXPECT_EQ(ModalAnswerer::text(d, "PB_OK"), "Continue");
                if (!title.isEmpty()) {
                    Show(d);
                    answerer.expect("EditPropertyDlg", TypeAndLeave(title, "PB_OK"));
                    auto* table = d->findChild<QTableWidget*>("TW_DocProperty");
                    DoubleClick(table, RowOf(table, "Title"));
                }
                if (before)
                    before();
                ModalAnswerer::click(d, "PB_OK");
            });
        });
    }

    QStringList Calls() { return AnsweredCalls(*server); }
    QList<SharePointServer::Request> Requests(const QString& method, const QString& op = {}) {
        QList<SharePointServer::Request> out;
        for (const SharePointServer::Request& r : server->requests())
            if (r.status() != 401 && r.method() == method &&
                (op.isEmpty() || r.soapOperation() == op))
                out << r;
        return out;
    }
    QStringList Params(const SharePointServer::Request& r) {
        QStringList out;
        for (const QJsonValue& p : r.soapParams())
            out << p.toObject()["name"].toString() + "=" + p.toObject()["text"].toString();
        return out;
    }
    QStringList PrivateFiles() {
        return QDir(CLocalDocOpener::PrivateDirectory()).entryList(QDir::Files);
    }
    QStringList LocalFiles() { return QDir(dir.path()).entryList({"*.pdf"}, QDir::Files); }

    TestCA ca;
    QTemporaryDir dir;
    std::unique_ptr<SharePointServer> server;
    IURLLookup* previousLookup = nullptr;
    void (*previousDidSave)(void*, _t_KR_Document*, bool, bool) = nullptr;
};

// The folder's library and fields, before the properties dialog.
const QStringList kFolderFields = {
    "POST /sites/s/Docs/_vti_bin/Webs.asmx WebUrlFromPageUrl",
    "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo Docs]",
    "POST /sites/s/_vti_bin/Lists.asmx GetListContentTypes",
    "POST /sites/s/_vti_bin/Lists.asmx GetListContentType"};
// After Continue: the upload, the new item, its properties.
const QStringList kUploadAndUpdate = {"PUT /sites/s/Docs/report.pdf",
                                      "POST /sites/s/_vti_bin/Copy.asmx GetItem",
                                      "POST /sites/s/_vti_bin/SiteData.asmx GetURLSegments",
                                      "POST /sites/s/_vti_bin/Lists.asmx UpdateListItems"};
const char kCheckIn[] = "POST /sites/s/Docs/_vti_bin/Lists.asmx CheckInFile";
}  // namespace

TEST_F(SaveNewTest, ANewDocumentIsUploadedWithItsPropertiesAndCheckedInSilently) {
    Start();
    _t_KR_Document* doc = OpenLocal("report.pdf");
    ModalAnswerer answerer;
    Continue(answerer, nullptr, "Quarterly <&>");
    host->ExpectMessageBox(kSaved, KR_ICON_QUESTION, KR_MB_NO);
    Save("/sites/s/Docs/report.pdf", LocalPath(doc));
    EXPECT_TRUE(answerer.done());
    EXPECT_EQ(host->PendingMessageBoxes(), 0);

    EXPECT_EQ(Calls(), kFolderFields + kUploadAndUpdate + QStringList{kCheckIn});
    const QList<SharePointServer::Request> checkin = Requests("POST", "CheckInFile");
    ASSERT_EQ(checkin.size(), 1);
    EXPECT_EQ(
        Params(checkin[0]),
        QStringList({"CheckinType=0", "comment=", "pageUrl=" + Url("/sites/s/Docs/report.pdf")}));
    // The title typed in the dialog went to the new item (as xml.etree read it).
    const QList<SharePointServer::Request> update = Requests("POST", "UpdateListItems");
    ASSERT_EQ(update.size(), 1);
    EXPECT_TRUE(
        update[0].json.value("batch").toArray().contains(QJsonArray{"Title", "Quarterly <&>"}))
        << QJsonDocument(update[0].json.value("batch").toArray()).toJson().toStdString();

    const QJsonObject saved = server->document("/sites/s/Docs/report.pdf");
    EXPECT_TRUE(saved["exists"].toBool());
    EXPECT_EQ(saved["sha256"].toString(), Sha256(kLocal));
    EXPECT_EQ(saved["checkout"].toString(), "");  // checked in
    EXPECT_EQ(saved["version"].toString(), "1.1");
    EXPECT_EQ(DidSaveDouble::calls, 0);
    EXPECT_EQ(LocalFiles(), QStringList{"report.pdf"});
    EXPECT_TRUE(host->IsDocument(doc));
    EXPECT_EQ(host->ActiveDocument(), doc);  // No: the host still shows the local file
}

// What is uploaded for each kind of active document, and what is left behind.
TEST_F(SaveNewTest, WhatIsUploadedTable) {
    struct Case {
        const char* name;
        bool unsaved;          // a document without a file
        bool edited;           // unsaved edits of a local file
        bool failPDFSaveAs;    // the host cannot write the copy
        bool failDidSave;      // the host's save raised an upload that failed
        const char* uploaded;  // the bytes on the server; null: no PUT
        bool writeErrorBox;
        int didSaves;
    } const cases[] = {
        {"local file", false, false, false, false, kLocal.constData(), false, 0},
        {"edited local file", false, true, false, false, kEdited.constData(), false, 1},
        {"unsaved document", true, false, false, false, kEdited.constData(), false, 0},
        {"unsaved document, copy fails", true, false, true, false, nullptr, true, 0},
        {"edited, did-save upload failed", false, true, false, true, nullptr, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        DidSaveDouble::calls = 0;
        DidSaveDouble::failUpload = c.failDidSave;
        host->SetFailPDFSaveAs(c.failPDFSaveAs);
        _t_KR_Document* doc =
            c.unsaved ? host->NewUnsavedDocument(kEdited) : OpenLocal("report.pdf", c.edited);
        const QString source = doc->path;
        ModalAnswerer answerer;
        Continue(answerer);
        if (c.writeErrorBox)
            host->ExpectMessageBox(CSaveNewFileCmd::WriteFailedMessage(), KR_ICON_ERROR, KR_MB_OK);
        if (c.uploaded)
            host->ExpectMessageBox(kSaved, KR_ICON_QUESTION, KR_MB_NO);
        Save("/sites/s/Docs/report.pdf", source);
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_EQ(DidSaveDouble::calls, c.didSaves);

        const QList<SharePointServer::Request> puts = Requests("PUT");
        if (c.uploaded) {
            ASSERT_EQ(puts.size(), 1);
            EXPECT_EQ(puts[0].json.value("body_sha256").toString(), Sha256(c.uploaded));
            EXPECT_EQ(Calls(), kFolderFields + kUploadAndUpdate + QStringList{kCheckIn});
        } else {
            EXPECT_TRUE(puts.isEmpty());
            EXPECT_EQ(Calls(), kFolderFields);
            EXPECT_FALSE(server->document("/sites/s/Docs/report.pdf")["exists"].toBool());
        }
        // No temporary copy is left: none beside the file, none in private.
        EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(',').toStdString();
        if (!c.unsaved) {
            EXPECT_EQ(LocalFiles(), QStringList{"report.pdf"});
            // The document's own file keeps its bytes (coreutils' hash).
            const QByteArray sum = RunProgram("sha256sum", {dir.filePath("report.pdf")});
            EXPECT_EQ(QString::fromLatin1(sum.left(64)), Sha256(kLocal));
        }
        host->SetFailPDFSaveAs(false);
        host->Close(doc);
    }
}

TEST_F(SaveNewTest, ReplacingADocumentWritesItsPropertiesButDoesNotCheckItIn) {
    Start("alice");
    _t_KR_Document* doc = OpenLocal("report.pdf");
    ModalAnswerer answerer;
    Continue(answerer);
    host->ExpectMessageBox("The document \u2018old.pdf\u2019 has been saved successfully.",
                           KR_ICON_QUESTION, KR_MB_NO);
    Save("/sites/s/Docs/old.pdf", LocalPath(doc), true);
    EXPECT_TRUE(answerer.done());
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    const QStringList calls = Calls();
    EXPECT_EQ(calls.count("PUT /sites/s/Docs/old.pdf"), 1);
    EXPECT_EQ(Requests("POST", "UpdateListItems").size(), 1);
    EXPECT_TRUE(Requests("POST", "CheckInFile").isEmpty()) << calls.join('\n').toStdString();
    // The holder asked first: the document's meta-information, then the user.
    EXPECT_EQ(calls.mid(1, 2),
              QStringList({"POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo old.pdf]",
                           "POST /sites/s/_vti_bin/_vti_aut/author.dll open service"}));
    const QJsonObject saved = server->document("/sites/s/Docs/old.pdf");
    EXPECT_EQ(saved["sha256"].toString(), Sha256(kLocal));
    EXPECT_EQ(saved["checkout"].toString(), "alice");  // still checked out
    EXPECT_EQ(saved["version"].toString(), "1.0");
}

// The roads that end before anything is uploaded, with the one box each shows.
TEST_F(SaveNewTest, RefusedSavesTable) {
    struct Case {
        const char* name;
        const char* target;
        bool replace;
        const char* holder;  // of old.pdf
        const char* box;     // null: none
        int icon;
        bool dialog;        // the properties dialog shows (and is cancelled)
        const char* fault;  // 500 for the first request under this prefix
    } const cases[] = {
        {"another user holds the replaced document", "/sites/s/Docs/old.pdf", true, "bob",
         kOtherUser, KR_ICON_INFORMATION, false, nullptr},
        {"a folder that is no library", "/sites/s/Plain/report.pdf", false, "", kNoLibrary,
         KR_ICON_INFORMATION, false, nullptr},
        {"the properties dialog cancelled", "/sites/s/Docs/report.pdf", false, "", nullptr, 0, true,
         nullptr},
        // Shown with this road's own text and the status.
        {"the content types cannot be read", "/sites/s/Docs/report.pdf", false, "",
         "This operation could not be completed due to a server error.\nPlease contact the "
         "server administrator.\nThe status code is 500.",
         KR_ICON_ERROR, false, "/sites/s/_vti_bin/Lists.asmx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.holder);
        _t_KR_Document* doc = OpenLocal("report.pdf", true);
        if (c.fault) {
            ASSERT_TRUE(server->setFault(c.fault, "500", "refused", 1));
        }
        ModalAnswerer answerer;
        if (c.dialog)
            answerer.expect("DocPropertyDlg",
                            [](QWidget* d) { ModalAnswerer::click(d, "PB_Cancel"); });
        if (c.box)
            host->ExpectMessageBox(c.box, c.icon, KR_MB_OK);
        Save(c.target, LocalPath(doc), c.replace);
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_TRUE(Requests("PUT").isEmpty());
        EXPECT_TRUE(Requests("POST", "UpdateListItems").isEmpty());
        EXPECT_EQ(server->document("/sites/s/Docs/old.pdf")["sha256"].toString(), Sha256(kServer));
        EXPECT_EQ(LocalFiles(), QStringList{"report.pdf"});
        EXPECT_EQ(DidSaveDouble::calls, 0);  // nothing was written for an upload
        host->Close(doc);
    }
}

TEST_F(SaveNewTest, AFailedUploadDeletesTheCopyAndWritesNoProperties) {
    Start();
    _t_KR_Document* doc = OpenLocal("report.pdf", true);
    ASSERT_TRUE(server->setFault("/sites/s/Docs/report.pdf", "500", QString(), 1));
    ModalAnswerer answerer;
    Continue(answerer);
    host->ExpectMessageBox("The document could not be uploaded due to a server error.",
                           KR_ICON_ERROR, KR_MB_OK);
    Save("/sites/s/Docs/report.pdf", LocalPath(doc));
    EXPECT_TRUE(answerer.done());
    EXPECT_EQ(host->PendingMessageBoxes(), 0);  // and no open question
    EXPECT_EQ(Calls(), kFolderFields + QStringList{"PUT /sites/s/Docs/report.pdf"});
    EXPECT_EQ(LocalFiles(), QStringList{"report.pdf"});
}

TEST_F(SaveNewTest, AFailedUpdateLeavesTheDocumentCheckedOutAndStillAsks) {
    Start();
    _t_KR_Document* doc = OpenLocal("report.pdf");
    ASSERT_TRUE(server->command("savenew-update-fault"));
    ModalAnswerer answerer;
    Continue(answerer);
    host->ExpectMessageBox("Could not update the list items due to a server error.", KR_ICON_ERROR,
                           KR_MB_OK);
    host->ExpectMessageBox(kSaved, KR_ICON_QUESTION, KR_MB_NO);
    Save("/sites/s/Docs/report.pdf", LocalPath(doc));
    EXPECT_TRUE(answerer.done());
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(Calls(), kFolderFields + kUploadAndUpdate);
    const QJsonObject saved = server->document("/sites/s/Docs/report.pdf");
    EXPECT_EQ(saved["sha256"].toString(), Sha256(kLocal));
    EXPECT_EQ(saved["checkout"].toString(), "alice");  // not checked in
}

// Without SharePoint mode the road ends after the properties: silently for a
// PDF file, with an OPTIONS probe of the new document for any other.
TEST_F(SaveNewTest, EcmEndingTable) {
    struct Case {
        const char* file;
        bool probe;
    } const cases[] = {
        {"report.pdf", false}, {"report.PPDF", false}, {"report.Pdf", false},
        {"report.txt", true},  {"report", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Start();
        _t_KR_Document* doc = OpenLocal(c.file);
        ModalAnswerer answerer;
        Continue(answerer);
        Save("/sites/s/Docs/report.pdf", LocalPath(doc), false, true);
        EXPECT_TRUE(answerer.done());
        EXPECT_TRUE(host->MessageBoxes().isEmpty());
        QStringList expected = kFolderFields + kUploadAndUpdate + QStringList{kCheckIn};
        if (c.probe)
            expected << "OPTIONS /sites/s/Docs/";  // the open command's probe
        EXPECT_EQ(Calls(), expected);
        EXPECT_TRUE(COpenSPDocCmd::GetInstance().NeedOpen());
        host->Close(doc);
        QFile::remove(dir.filePath(c.file));
    }
}

TEST_F(SaveNewTest, SavingOverTheActiveSharePointDocumentUploadsItInPlace) {
    Start("alice");
    CSPDocument* r = OpenRecord("/sites/s/Docs/old.pdf", 1);
    _t_KR_Document* doc = r->GetKRDocument();
    host->Modify(doc, kEdited);
    ModalAnswerer answerer;  // no dialog at all
    Save("/sites/s/Docs/old.pdf", r->GetLocalFilePath(), true);
    EXPECT_TRUE(answerer.done());
    EXPECT_TRUE(host->MessageBoxes().isEmpty());  // no open question
    EXPECT_EQ(Calls(), QStringList({"HEAD /sites/s/Docs/old.pdf", "PUT /sites/s/Docs/old.pdf"}));
    EXPECT_EQ(server->document("/sites/s/Docs/old.pdf")["sha256"].toString(), Sha256(kEdited));
    EXPECT_EQ(r->GetStatus()->m_nContentLength, quint64(kEdited.size()));
    EXPECT_FALSE(r->GetStatus()->m_bChangedOnServer);
    EXPECT_EQ(server->document("/sites/s/Docs/old.pdf")["checkout"].toString(), "alice");
}

// The roads of a target the host already shows that upload nothing.
TEST_F(SaveNewTest, RefusedInPlaceSavesTable) {
    struct Case {
        const char* name;
        bool active;
        bool noPermission;
        quint32 state;
        bool failPDFSaveAs;
        const char* box;
        int icon;
    } const cases[] = {
        {"open but not active", false, false, 1, false, kAlreadyOpen, KR_ICON_INFORMATION},
        {"no edit permission", true, true, 1, false, kNoPermission, KR_ICON_ERROR},
        {"held by another user", true, false, 2, false, kOtherUser, KR_ICON_INFORMATION},
        {"the host cannot write it", true, false, 1, true, nullptr, KR_ICON_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.state == 2 ? "bob" : "alice");
        CSPDocument* r = OpenRecord("/sites/s/Docs/old.pdf", c.state);
        r->GetStatus()->m_bNoEditPermission = c.noPermission;
        host->Modify(r->GetKRDocument(), kEdited);
        if (!c.active)
            OpenLocal("other.pdf");
        host->SetFailPDFSaveAs(c.failPDFSaveAs);
        ModalAnswerer answerer;
        host->ExpectMessageBox(c.box ? QString(c.box) : CSaveNewFileCmd::WriteFailedMessage(),
                               c.icon, KR_MB_OK);
        Save("/sites/s/Docs/old.pdf", r->GetLocalFilePath(), true);
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_TRUE(Requests("PUT").isEmpty());
        EXPECT_EQ(server->document("/sites/s/Docs/old.pdf")["sha256"].toString(), Sha256(kServer));
        EXPECT_EQ(r->GetStatus()->m_nContentLength, quint64(kServer.size()));
        host->SetFailPDFSaveAs(false);
        CSPDocsManager::GetInstance().Clean();
        for (_t_KR_Document* d : QList<_t_KR_Document*>(host->Documents()))
            host->Close(d);
    }
}

// The silent check-in of the new document fails for an empty required
// column: the properties of the active document (another document of the
// library, whose own required column is empty) are neither shown nor written.
TEST_F(SaveNewTest, TheSilentCheckInLooksAtTheTargetNotTheActiveDocument) {
    Start("alice");
    ASSERT_TRUE(server->command("checkin-required Title on"));
    CSPDocument* r = OpenRecord("/sites/s/Docs/old.pdf", 1);
    CDocPropertiesMgr* own = r->GetPropertiesMgr(nullptr, true);
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(own->IsRequiredPropEmpty());
    ASSERT_TRUE(server->command("checkin-required Title off"));  // the new dialog may continue
    ASSERT_TRUE(server->clearRequests());
    ModalAnswerer answerer;
    Continue(answerer, [this] { EXPECT_TRUE(server->command("checkin-required Title on")); });
    host->ExpectMessageBox("File check in failed. The server said:", KR_ICON_ERROR, KR_MB_OK);
    host->ExpectMessageBox(kSaved, KR_ICON_QUESTION, KR_MB_NO);
    Save("/sites/s/Docs/report.pdf", r->GetLocalFilePath());
    EXPECT_TRUE(answerer.done());  // one properties dialog: the new document's
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(Requests("POST", "CheckInFile").size(), 1);
    EXPECT_EQ(Requests("POST", "UpdateListItems").size(), 1);  // the new item's only
    EXPECT_EQ(server->document("/sites/s/Docs/report.pdf")["checkout"].toString(), "alice");
    EXPECT_TRUE(own->IsRequiredPropEmpty());
    ASSERT_TRUE(server->command("checkin-clear"));
}
