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
// An edited local file is written to a "_Temp" copy beside it: a host whose
// Save As binds the document there leaves it bound to that copy, which is kept
// and holds the edits; a host that writes a copy leaves it bound to its own
// file, still modified, and the copy goes.
TEST_F(SaveNewTest, WhatIsUploadedAndTheDocumentKeepsAFileWithItsEditsTable) {
    struct Case {
        const char* name;
        bool unsaved;          // a document without a file
        bool edited;           // unsaved edits of a local file
        bool saveAsCopies;     // the host's Save As writes a copy
        bool failPDFSaveAs;    // the host cannot write the copy
        bool failDidSave;      // the host's save raised an upload that failed
        const char* uploaded;  // the bytes on the server; null: no PUT
        bool writeErrorBox;
        int didSaves;
        const char* boundTo;  // the document's file afterwards; null: none
        bool modified;
    } const cases[] = {
        {"local file", false, false, false, false, false, kLocal.constData(), false, 0,
         "report.pdf", false},
        {"edited local file, Save As binds", false, true, false, false, false, kEdited.constData(),
         false, 1, "report_Temp.pdf", false},
        {"edited local file, Save As writes a copy", false, true, true, false, false,
         kEdited.constData(), false, 0, "report.pdf", true},
        {"unsaved document", true, false, false, false, false, kEdited.constData(), false, 0,
         nullptr, true},
        {"unsaved document, copy fails", true, false, false, true, false, nullptr, true, 0, nullptr,
         true},
        {"edited, did-save upload failed", false, true, false, false, true, nullptr, false, 1,
         "report_Temp.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        for (const QString& name : LocalFiles())
            QFile::remove(dir.filePath(name));
        DidSaveDouble::calls = 0;
        DidSaveDouble::failUpload = c.failDidSave;
        host->SetFailPDFSaveAs(c.failPDFSaveAs);
        host->SetSaveAsWritesCopy(c.saveAsCopies);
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
            EXPECT_EQ(server->document("/sites/s/Docs/report.pdf")["sha256"].toString(),
                      Sha256(c.uploaded));
        } else {
            EXPECT_TRUE(puts.isEmpty());
            EXPECT_EQ(Calls(), kFolderFields);
            EXPECT_FALSE(server->document("/sites/s/Docs/report.pdf")["exists"].toBool());
        }
        // No temporary copy is left in private; beside the file only the one
        // the document is bound to.
        EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(',').toStdString();
        ASSERT_TRUE(host->IsDocument(doc));
        EXPECT_EQ(doc->modified, c.modified);
        EXPECT_EQ(doc->bytes, c.unsaved || c.edited ? kEdited : kLocal);
        if (!c.unsaved) {
            QStringList files{"report.pdf", c.boundTo};
            files.removeDuplicates();
            EXPECT_EQ(LocalFiles(), files);
            EXPECT_EQ(doc->path, dir.filePath(c.boundTo));
            // The document's own file keeps its bytes; the file it is bound to
            // holds what it shows unless it is still modified (coreutils' hash).
            const QByteArray own = RunProgram("sha256sum", {dir.filePath("report.pdf")});
            EXPECT_EQ(QString::fromLatin1(own.left(64)), Sha256(kLocal));
            const QByteArray bound = RunProgram("sha256sum", {doc->path});
            EXPECT_EQ(QString::fromLatin1(bound.left(64)),
                      Sha256(c.modified ? kLocal : doc->bytes));
        }
        host->SetFailPDFSaveAs(false);
        host->SetSaveAsWritesCopy(false);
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

// PUT fails, everything else answers: no list-item update, no open question;
// the edits stay in a file the document is bound to (the kept "_Temp" copy),
// or in the still modified document when the host's Save As writes a copy.
TEST_F(SaveNewTest, AFailedUploadWritesNoPropertiesAndKeepsTheEditsInTheDocument) {
    for (bool saveAsCopies : {false, true}) {
        SCOPED_TRACE(saveAsCopies ? "Save As writes a copy" : "Save As binds");
        Start();
        for (const QString& name : LocalFiles())
            QFile::remove(dir.filePath(name));
        host->SetSaveAsWritesCopy(saveAsCopies);
        _t_KR_Document* doc = OpenLocal("report.pdf", true);
        ASSERT_TRUE(server->setMethodFault("/sites/s/Docs/report.pdf", "PUT", "500"));
        ModalAnswerer answerer;
        Continue(answerer);
        host->ExpectMessageBox("The document could not be uploaded due to a server error.",
                               KR_ICON_ERROR, KR_MB_OK);
        Save("/sites/s/Docs/report.pdf", LocalPath(doc));
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);  // and no open question
        EXPECT_EQ(Calls(), kFolderFields + QStringList{"PUT /sites/s/Docs/report.pdf"});
        EXPECT_FALSE(server->document("/sites/s/Docs/report.pdf")["exists"].toBool());
        ASSERT_TRUE(host->IsDocument(doc));
        EXPECT_EQ(doc->bytes, kEdited);
        EXPECT_EQ(doc->modified, saveAsCopies);
        if (saveAsCopies) {
            EXPECT_EQ(LocalFiles(), QStringList{"report.pdf"});
            EXPECT_EQ(doc->path, dir.filePath("report.pdf"));
        } else {
            EXPECT_EQ(LocalFiles(), QStringList({"report.pdf", "report_Temp.pdf"}));
            EXPECT_EQ(doc->path, dir.filePath("report_Temp.pdf"));
            const QByteArray sum = RunProgram("sha256sum", {doc->path});
            EXPECT_EQ(QString::fromLatin1(sum.left(64)), Sha256(kEdited));
        }
        EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(',').toStdString();
        host->SetSaveAsWritesCopy(false);
        host->Close(doc);
    }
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

// Saving an edited SharePoint document, checked out to the user, as a new
// document of its library. The host's saves for the command raise did-save
// for the source, which the real handler passes by: no discard question, the
// record, its check-out and its local copy stay, the source on the server is
// untouched. A host whose Save As binds the document to the "_Temp" copy has
// it bound back to the local copy, which then holds the edits; when PUT
// fails those edits are marked unsent, so that closing keeps them.
TEST_F(SaveNewTest, SavingACheckedOutDocumentAsNewKeepsItsRecordAndItsEdits) {
    struct Case {
        const char* name;
        bool saveAsCopies;
        bool failPut;
    } const cases[] = {
        {"Save As binds", false, false},
        {"Save As binds, PUT fails", false, true},
        {"Save As writes a copy", true, false},
        {"Save As writes a copy, PUT fails", true, true},
    };
    CFrameSeams::DocDidSave = previousDidSave;  // the real handler
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("alice");
        host->SetSaveAsWritesCopy(c.saveAsCopies);
        CSPDocument* r = OpenRecord("/sites/s/Docs/old.pdf", 1);
        _t_KR_Document* doc = r->GetKRDocument();
        const QString copy = r->GetLocalFilePath();
        host->Modify(doc, kEdited);
        const QJsonObject before = server->document("/sites/s/Docs/old.pdf");
        if (c.failPut) {
            ASSERT_TRUE(server->setMethodFault("/sites/s/Docs/report.pdf", "PUT", "500"));
        }
        ModalAnswerer answerer;
        Continue(answerer);
        if (c.failPut)
            host->ExpectMessageBox("The document could not be uploaded due to a server error.",
                                   KR_ICON_ERROR, KR_MB_OK);
        else
            host->ExpectMessageBox(kSaved, KR_ICON_QUESTION, KR_MB_NO);
        const int boxes = host->MessageBoxes().size();
        Save("/sites/s/Docs/report.pdf", copy);
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_EQ(host->MessageBoxes().size(), boxes + 1);  // no discard question

        // The server: the new document holds the edits; the source is as it was.
        const QJsonObject saved = server->document("/sites/s/Docs/report.pdf");
        EXPECT_EQ(saved["exists"].toBool(), !c.failPut);
        if (!c.failPut) {
            EXPECT_EQ(saved["sha256"].toString(), Sha256(kEdited));
        }
        const QJsonObject source = server->document("/sites/s/Docs/old.pdf");
        EXPECT_EQ(source["sha256"].toString(), Sha256(kServer));
        EXPECT_EQ(source["version"].toString(), before["version"].toString());
        EXPECT_EQ(source["checkout"].toString(), "alice");
        for (const SharePointServer::Request& put : Requests("PUT"))
            EXPECT_EQ(put.decodedPath(), "/sites/s/Docs/report.pdf");

        // The record and what the host shows.
        ASSERT_TRUE(CSPDocsManager::GetInstance().IsListed(r));
        EXPECT_EQ(r->GetStatus()->m_nCheckoutState, 1u);
        EXPECT_EQ(r->GetStatus()->m_nContentLength, quint64(kServer.size()));
        EXPECT_FALSE(r->GetStatus()->m_bChangedOnServer);
        EXPECT_EQ(r->GetStatus()->m_bUploadPending, c.failPut && !c.saveAsCopies);
        EXPECT_EQ(r->GetLocalFilePath(), copy);
        ASSERT_TRUE(host->IsDocument(doc));
        EXPECT_EQ(r->GetKRDocument(), doc);
        EXPECT_EQ(doc->path, copy);
        EXPECT_EQ(doc->bytes, kEdited);
        EXPECT_EQ(doc->modified, c.saveAsCopies);
        const QByteArray sum = RunProgram("sha256sum", {copy});
        EXPECT_EQ(QString::fromLatin1(sum.left(64)), Sha256(c.saveAsCopies ? kServer : kEdited));
        const QString unsent = CLocalDocOpener::PrivateDirectory() + "/unsent";
        EXPECT_EQ(PrivateFiles(), QStringList{"old.pdf"});
        EXPECT_TRUE(QDir(unsent).entryList(QDir::Files).isEmpty());

        if (!c.saveAsCopies) {
            // Closing: edits that reached no server are offered and, declined,
            // kept in the unsent folder; otherwise the copy goes quietly.
            if (c.failPut) {
                host->ExpectMessageBox("could not be uploaded to the SharePoint server.\nDo you",
                                       -1, KR_MB_NO);
                host->ExpectMessageBox("A copy of the document with your changes has been kept",
                                       KR_ICON_INFORMATION, KR_MB_OK);
            }
            EXPECT_TRUE(host->Close(doc));
            EXPECT_EQ(host->PendingMessageBoxes(), 0);
            EXPECT_FALSE(CSPDocsManager::GetInstance().IsListed(r));
            EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(',').toStdString();
            const QStringList kept = QDir(unsent).entryList(QDir::Files);
            EXPECT_EQ(kept, c.failPut ? QStringList{"old.pdf"} : QStringList());
            if (c.failPut) {
                const QByteArray keptSum = RunProgram("sha256sum", {unsent + "/old.pdf"});
                EXPECT_EQ(QString::fromLatin1(keptSum.left(64)), Sha256(kEdited));
                QFile::remove(unsent + "/old.pdf");
            }
            EXPECT_EQ(Requests("PUT").size(), 1);  // the close sent nothing
        }
        host->SetSaveAsWritesCopy(false);
        CSPDocsManager::GetInstance().Clean();
        for (_t_KR_Document* d : QList<_t_KR_Document*>(host->Documents()))
            host->Close(d);
        for (const QString& name : PrivateFiles())
            QFile::remove(CLocalDocOpener::PrivateDirectory() + "/" + name);
    }
    CFrameSeams::DocDidSave = &DidSaveDouble::DidSave;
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
