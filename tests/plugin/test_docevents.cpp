// The document events through the frame's registered record, under the host
// stand-in against the SharePoint stand-in (https, alice signs in with basic;
// the library refuses a PUT without the caller's check-out): the save
// question and its check-out, the did-save upload (bytes compared by
// sha256sum), Save As and the discard question, the close question and its
// check-in, a reopen, non-PDF documents, and an upload that failed.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "CDocEventHandler.h"
#include "CGlobalHandler.h"
#include "CSPDocument.h"
#include "CURLCommands.h"
#include "CUserEventHandler.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"
#include "sp_record_util.h"
#include "standin_calls.h"

namespace {
const char* const kDoc = "/sites/s/Docs/a.pdf";
const QByteArray kOriginal = "%PDF-1.4 original\n";
const QByteArray kChanged = "%PDF-1.4 changed by alice\n";

const char* const kCheckinQuestion =
    "Do you want to check in the file before closing to make changes available to other users?";
const char* const kRetryQuestion =
    "Your saved changes to this document could not be uploaded to the SharePoint server.\nDo "
    "you want to try uploading them again?";
const char* const kKeptBox =
    "Your changes could not be uploaded to the SharePoint server.\nA copy of the document with "
    "your changes has been kept at:\n";
// The library's answer to a PUT from a user who does not hold the check-out.
const char* const kUploadRefused =
    "The document could not be uploaded.\nYou must first check out this document before making "
    "changes.";

class DocEventsTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
        ASSERT_TRUE(dir.isValid());
        previousLookup = IURLLookup::install(&CCommandURLLookup::Instance());
        InstallDocEventSeams();
        // The frame's own record, as PIInit registers it.
        CGlobalHandler::GetInstance().InitDocEventCallbacks();
        for (const QString& f : PrivateFiles())
            QFile::remove(CLocalDocOpener::PrivateDirectory() + "/" + f);
        for (const QString& f : UnsentFiles())
            QFile::remove(CDocEventHandler::UnsentDirectory() + "/" + f);
        answerer.reset(new ModalAnswerer);
    }
    void TearDown() override {
        answerer.reset();
        // Nothing left to ask about or keep: the host closes every document quietly.
        for (CSPDocument* r : CSPDocsManager::GetInstance().Documents()) {
            r->GetStatus()->m_bUploadPending = false;
            r->GetStatus()->m_bChangedOnServer = false;
        }
        for (_t_KR_Document* d : host->Documents())
            CLocalDocOpener::RecordServerCopy(d->path);
        while (!host->Documents().isEmpty())
            host->Close(host->Documents().first());
        CSPDocsManager::GetInstance().Clean();
        CDocEventHandler::s_bUploadedBeforeSaveNewFile = true;
        CDocEventHandler::s_bCheckinWithSaving = false;
        CDocEventHandler::s_bUploadedWhenCheckinWithSaving = true;
        IURLLookup::install(previousLookup);
        server.reset();
        ProtocolTest::TearDown();
    }

    // The stand-in with site /sites/s, library Docs and a.pdf checked out by
    // the holder; alice and bob sign in with basic. A later call loads the
    // model afresh into the running stand-in and forgets its requests and
    // modes.
    void Start(const QString& holder = "alice") {
        const QString file = dir.filePath("model.json");
        WriteLibraryModel(file, kDoc, kOriginal, "1.0", holder);
        if (server) {
            ASSERT_TRUE(server->loadModel(file));
            ASSERT_TRUE(server->clearFaults());
            ASSERT_TRUE(server->command("checkin-clear"));
            ASSERT_TRUE(server->command("checkin-require /sites/s/Docs on"));
            ASSERT_TRUE(server->clearRequests());
            return;
        }
        SharePointServer::Options options{ca.host().cert, ca.host().key, false, file};
        server.reset(new SharePointServer(options));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->addUser("alice", "pw-alice"));
        ASSERT_TRUE(server->addUser("bob", "pw-bob"));
        ASSERT_TRUE(server->setAuth("/sites/s", "basic"));
        ASSERT_TRUE(server->command("checkin-require /sites/s/Docs on"));
        url = server->url(kDoc).toString();
        CAuthProvider::GetInstance().AddDomainAccount(CURLanalyzer(url).GetHostURLWithPort(),
                                                      "alice", "pw-alice");
    }

    // A record as the open command leaves it; the host opens its copy, and
    // its did-open binds the record. Changed in the host when bytes are given.
    CSPDocument* OpenRecord(quint32 state, const QString& name = "a.pdf",
                            const QByteArray& edit = kChanged) {
        CSPDocument* r = OpenTestRecord(*host, url, state, kOriginal, name);
        r->GetStatus()->m_bPropertiesEnabled = true;
        _t_KR_Document* doc = host->FindDocument(r->GetLocalFilePath());
        EXPECT_NE(doc, nullptr);
        EXPECT_EQ(r->GetKRDocument(), doc);  // bound by did-open
        if (!edit.isEmpty())
            host->Modify(doc, edit);
        EXPECT_TRUE(server->clearRequests());
        return r;
    }

    bool Listed(CSPDocument* r) {
        const auto& docs = CSPDocsManager::GetInstance().Documents();
        return std::find(docs.begin(), docs.end(), r) != docs.end();
    }
    // The answered requests; the site question a fresh URL model asks first
    // is left out.
    QStringList Calls() {
        QStringList calls = AnsweredCalls(*server);
        calls.removeAll("POST /sites/s/Docs/_vti_bin/Webs.asmx WebUrlFromPageUrl");
        return calls;
    }
    static QStringList PrivateFiles() {
        return QDir(CLocalDocOpener::PrivateDirectory()).entryList(QDir::Files);
    }
    static QStringList UnsentFiles() {
        return QDir(CDocEventHandler::UnsentDirectory()).entryList(QDir::Files);
    }
    // The server copy's bytes are these: its sha256 against coreutils'.
    void ExpectServerBytes(const QByteArray& bytes) {
        const QString file = dir.filePath("expected.bin");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        const QString sum = QString::fromLatin1(RunProgram("sha256sum", {file})).section(' ', 0, 0);
        const QJsonObject doc = server->document(kDoc);
        EXPECT_EQ(doc["sha256"].toString(), sum);
        EXPECT_EQ(doc["size"].toInt(), bytes.size());
    }
    // The last box names a kept copy: in the unsent folder, under that name,
    // holding these bytes. It is removed afterwards.
    void ExpectKeptCopy(const QByteArray& bytes, const QString& name = "a.pdf") {
        ASSERT_FALSE(host->MessageBoxes().isEmpty());
        const QString text = host->MessageBoxes().last().text;
        ASSERT_TRUE(text.startsWith(kKeptBox)) << text.toStdString();
        const QString kept = text.mid(QString(kKeptBox).size());
        EXPECT_EQ(QFileInfo(kept).absolutePath(), CDocEventHandler::UnsentDirectory());
        EXPECT_EQ(QFileInfo(kept).fileName(), name);
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), bytes);
        f.close();
        QFile::remove(kept);
    }
    void ExpectSavePrompt(const char* button) {
        answerer->expect("CheckOutPromptWhenSaveDlg",
                         [button](QWidget* d) { ModalAnswerer::click(d, button); });
    }
    void ExpectCheckInDialog() {
        answerer->expect("CheckInDlg", [](QWidget* d) {
            ModalAnswerer::click(d, "RB_Major");
            ModalAnswerer::setText(d, "TE_Comment", "on close");
            ModalAnswerer::click(d, "PB_OK");
        });
    }
    // A save whose PUT the library refuses: the record says checked out, the
    // server holds no check-out (start the stand-in with no holder).
    void SaveWithFailingUpload(CSPDocument* r) {
        host->ExpectMessageBox(kUploadRefused, KR_ICON_WARNING, KR_MB_OK);
        EXPECT_TRUE(host->Save(r->GetKRDocument()));
        EXPECT_TRUE(r->GetStatus()->m_bUploadPending);
        EXPECT_FALSE(r->GetStatus()->m_bChangedOnServer);
        EXPECT_EQ(r->GetStatus()->m_nContentLength, quint64(kOriginal.size()));
        EXPECT_FALSE(CDocEventHandler::s_bUploadedBeforeSaveNewFile);
    }

    TestCA ca;
    QTemporaryDir dir;
    std::unique_ptr<SharePointServer> server;
    std::unique_ptr<ModalAnswerer> answerer;
    IURLLookup* previousLookup = nullptr;
    QString url;
};
}  // namespace

// Not checked out: the save prompt, the check-out, then the upload in the
// did-save event; the library takes the PUT only from the holder.
TEST_F(DocEventsTest, SaveOfADocumentNotCheckedOutChecksItOutThenUploads) {
    Start("");
    CSPDocument* r = OpenRecord(0);
    ExpectSavePrompt("PB_Checkout");
    EXPECT_TRUE(host->Save(r->GetKRDocument()));
    EXPECT_TRUE(answerer->done());
    EXPECT_TRUE(host->MessageBoxes().isEmpty());

    const QStringList calls = Calls();
    const int checkout = calls.indexOf("POST /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile");
    ASSERT_GE(checkout, 0) << calls.join("\n").toStdString();
    EXPECT_EQ(calls.mid(checkout), QStringList({calls[checkout], "PUT /sites/s/Docs/a.pdf"}))
        << calls.join("\n").toStdString();
    EXPECT_EQ(server->document(kDoc)["checkout"].toString(), "alice");
    ExpectServerBytes(kChanged);

    ASSERT_TRUE(Listed(r));
    EXPECT_EQ(r->GetStatus()->m_nCheckoutState, 1u);
    EXPECT_EQ(r->GetStatus()->m_nContentLength, quint64(kChanged.size()));
    EXPECT_TRUE(r->GetStatus()->m_bChangedOnServer);
    EXPECT_FALSE(r->GetStatus()->m_bUploadPending);
    EXPECT_TRUE(CDocEventHandler::s_bUploadedBeforeSaveNewFile);
    EXPECT_FALSE(CDocEventHandler::s_bCheckinWithSaving);

    // Checked out now: the next save asks nothing (a HEAD finds the server
    // copy as uploaded) and uploads again.
    ASSERT_TRUE(server->clearRequests());
    host->Modify(r->GetKRDocument(), kOriginal);
    EXPECT_TRUE(host->Save(r->GetKRDocument()));
    EXPECT_EQ(Calls(), QStringList({"HEAD /sites/s/Docs/a.pdf", "PUT /sites/s/Docs/a.pdf"}));
    ExpectServerBytes(kOriginal);
}

// Saves the handler refuses: the host keeps the edits, nothing is uploaded.
TEST_F(DocEventsTest, RefusedSaves) {
    struct Case {
        const char* name;
        const char* holder;  // the server's check-out
        quint32 state;
        bool noPermission;
        bool lengthDiffers;  // the server copy's length is not the recorded one
        const char* prompt;  // the save prompt's button; null: no prompt
        QString box;         // the one message box; empty: none
        unsigned icon;
        QStringList calls;  // the requests, in order
    } const cases[] = {
        {"no permission",
         "",
         0,
         true,
         false,
         nullptr,
         "The document could not be saved. You don't have permission. Please choose another "
         "document library.",
         KR_ICON_ERROR,
         {}},
        {"prompt cancelled", "", 0, false, false, "PB_Cancel", "", 0, {}},
        {"another user",
         "bob",
         2,
         false,
         false,
         "PB_Checkout",
         "%ls has been checked out by another user.\nYou cannot check it out until the other "
         "user has checked it in.",
         KR_ICON_INFORMATION,
         {"POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo a.pdf]"}},
        {"server copy replaced",
         "",
         0,
         false,
         true,
         "PB_Checkout",
         "This document has been updated on the SharePoint server.\nHowever, you cannot check "
         "it out unless you save your changes in another copy.",
         KR_ICON_INFORMATION,
         {"POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo a.pdf]",
          "HEAD /sites/s/Docs/a.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.holder);
        CSPDocument* r = OpenRecord(c.state);
        r->GetStatus()->m_bNoEditPermission = c.noPermission;
        if (c.lengthDiffers)
            r->GetStatus()->m_nContentLength = quint64(kOriginal.size() + 1);
        if (c.prompt)
            ExpectSavePrompt(c.prompt);
        QString box = c.box;
        box.replace("%ls", url);
        if (!box.isEmpty())
            host->ExpectMessageBox(box, int(c.icon), KR_MB_OK);
        const int boxesBefore = host->MessageBoxes().size();
        EXPECT_FALSE(host->Save(r->GetKRDocument()));
        EXPECT_TRUE(answerer->done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_EQ(host->MessageBoxes().size() - boxesBefore, box.isEmpty() ? 0 : 1);
        if (!box.isEmpty() && !host->MessageBoxes().isEmpty()) {
            EXPECT_EQ(host->MessageBoxes().last().text, box);
        }
        EXPECT_EQ(Calls(), c.calls) << Calls().join("\n").toStdString();
        EXPECT_TRUE(KRDocIsModified(r->GetKRDocument()));
        EXPECT_TRUE(Listed(r));
        EXPECT_EQ(r->GetStatus()->m_nCheckoutState, c.state);
        ExpectServerBytes(kOriginal);
        EXPECT_EQ(server->document(kDoc)["checkout"].toString(), c.holder);
        const int boxes = host->MessageBoxes().size();
        host->Close(r->GetKRDocument());  // nothing was uploaded: no close question
        EXPECT_EQ(host->MessageBoxes().size(), boxes);
        EXPECT_FALSE(Listed(r));
    }
}

// Documents whose save never uploads: a non-PDF record goes at its first save;
// a PDF saved under another name while not checked out goes without a
// question. The copy the host wrote holds edits the server never got: at the
// close it is kept in the unsent folder and named; a copy left behind by Save
// As, unchanged, is removed at once.
TEST_F(DocEventsTest, SavesThatDropTheRecordKeepSavedCopiesAndRemoveUnreachableOnes) {
    struct Case {
        const char* name;
        quint32 state;
        bool saveAs;
    } const cases[] = {
        {"a.docx", 1, false},
        {"a.docx", 0, false},
        {"a.docx", 1, true},
        {"a.pdf", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.saveAs ? " saved as" : " saved"));
        Start("alice");
        const int boxes = host->MessageBoxes().size();
        CSPDocument* r = OpenRecord(c.state, c.name);
        const QString copy = r->GetLocalFilePath();
        _t_KR_Document* doc = r->GetKRDocument();
        const QString elsewhere = dir.filePath(QString("copy-") + c.name);
        const bool saved = c.saveAs ? host->SaveAs(doc, elsewhere) : host->Save(doc);
        EXPECT_TRUE(saved);
        EXPECT_FALSE(Listed(r));
        EXPECT_TRUE(Calls().isEmpty()) << Calls().join("\n").toStdString();
        EXPECT_EQ(host->MessageBoxes().size(), boxes);
        ExpectServerBytes(kOriginal);
        // Saved in place, the host shows it still; saved elsewhere, no one can reach it.
        EXPECT_EQ(QFile::exists(copy), !c.saveAs);
        if (!c.saveAs)
            host->ExpectMessageBox(kKeptBox, KR_ICON_INFORMATION, KR_MB_OK);
        host->Close(doc);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(" ").toStdString();
        if (c.saveAs) {
            EXPECT_EQ(host->MessageBoxes().size(), boxes);
            EXPECT_TRUE(UnsentFiles().isEmpty()) << UnsentFiles().join(" ").toStdString();
            QFile saved(elsewhere);
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), kChanged);
            continue;
        }
        ASSERT_EQ(host->MessageBoxes().size(), boxes + 1);
        ExpectKeptCopy(kChanged, c.name);
    }
}

// A saved non-PDF copy the host still shows keeps its name: a new copy of
// that name is numbered, and the shown one is neither replaced nor moved.
TEST_F(DocEventsTest, ACopyTheHostStillShowsKeepsItsName) {
    Start("alice");
    CSPDocument* r = OpenRecord(1, "a.docx");
    const QString copy = r->GetLocalFilePath();
    _t_KR_Document* doc = r->GetKRDocument();
    EXPECT_TRUE(host->Save(doc));
    ASSERT_FALSE(Listed(r));
    const QString next = CLocalDocOpener::FakeCreateTempLocalFile("a.docx");
    EXPECT_EQ(QFileInfo(next).fileName(), "a(1).docx");
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), kChanged);
    f.close();
    EXPECT_TRUE(UnsentFiles().isEmpty());
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
    QFile::remove(next);
}

// A non-PDF document closes without a question and goes at once; a PDF stays
// until its file is closed.
TEST_F(DocEventsTest, WillCloseDropsOnlyNonPDFRecords) {
    Start("alice");
    CSPDocument* docx = OpenRecord(1, "a.docx", QByteArray());
    CSPDocument* pdf = OpenRecord(1, "a.pdf", QByteArray());
    CDocEventHandler::KRDocWillClose(nullptr, docx->GetKRDocument());
    CDocEventHandler::KRDocWillClose(nullptr, pdf->GetKRDocument());
    EXPECT_FALSE(Listed(docx));
    EXPECT_TRUE(Listed(pdf));
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

// Save As of a document checked out to the user: the discard question; Yes
// runs the discard (with its own question), the record goes either way.
TEST_F(DocEventsTest, SaveAsAsksAboutDiscardingTheCheckOut) {
    struct Case {
        int answer;
        QStringList calls;
        const char* holder;  // afterwards
    } const cases[] = {
        {KR_MB_YES,
         {"POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo a.pdf]",
          "POST /sites/s/_vti_bin/_vti_aut/author.dll open service",
          "POST /sites/s/Docs/_vti_bin/Lists.asmx UndoCheckOut"},
         ""},
        {KR_MB_NO, {}, "alice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Start("alice");
        CSPDocument* r = OpenRecord(1);
        host->ExpectMessageBox(
            "The document is checked out to you. Would you like to discard\nthe check out and "
            "allow other users to edit the document?",
            KR_ICON_QUESTION, c.answer);
        if (c.answer == KR_MB_YES)
            host->ExpectMessageBox("The checkout for this file will be discarded", KR_ICON_WARNING,
                                   KR_MB_YES);
        _t_KR_Document* doc = r->GetKRDocument();
        EXPECT_TRUE(host->SaveAs(doc, dir.filePath("elsewhere.pdf")));
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_FALSE(Listed(r));
        EXPECT_EQ(Calls(), c.calls) << Calls().join("\n").toStdString();
        EXPECT_EQ(server->document(kDoc)["checkout"].toString(), c.holder);
        ExpectServerBytes(kOriginal);
        host->Close(doc);
    }
}

// Closing after an upload asks about the check-in; Yes checks the uploaded
// bytes in, No leaves them checked out. Either way the record and its copy go.
TEST_F(DocEventsTest, CloseAfterAnUploadOffersTheCheckIn) {
    for (int answer : {KR_MB_YES, KR_MB_NO}) {
        SCOPED_TRACE(answer);
        Start("alice");
        CSPDocument* r = OpenRecord(1);
        EXPECT_TRUE(host->Save(r->GetKRDocument()));
        ASSERT_TRUE(r->GetStatus()->m_bChangedOnServer);
        ASSERT_TRUE(server->clearRequests());
        const int collected = host->CollectedData().count("Share/CheckInFileViaSharePoint");
        host->ExpectMessageBox(kCheckinQuestion, KR_ICON_QUESTION, answer);
        if (answer == KR_MB_YES) {
            ExpectCheckInDialog();
            host->ExpectMessageBox("The document has been checked in successfully.",
                                   KR_ICON_INFORMATION, KR_MB_OK);
        }
        EXPECT_TRUE(host->Close(r->GetKRDocument()));
        EXPECT_TRUE(answerer->done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_FALSE(Listed(r));
        EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(" ").toStdString();
        const QStringList calls = Calls();
        EXPECT_EQ(calls.filter("CheckInFile").size(), answer == KR_MB_YES ? 1 : 0);
        EXPECT_EQ(calls.filter("PUT").size(), 0);  // the save uploaded already
        const QJsonObject doc = server->document(kDoc);
        EXPECT_EQ(doc["version"].toString(), answer == KR_MB_YES ? "2.0" : "1.0");
        EXPECT_EQ(doc["checkout"].toString(), answer == KR_MB_YES ? "" : "alice");
        ExpectServerBytes(kChanged);
        EXPECT_EQ(host->CollectedData().count("Share/CheckInFileViaSharePoint") - collected,
                  answer == KR_MB_YES ? 1 : 0);
    }
}

// Checked in already (changed on server cleared): the close asks nothing.
TEST_F(DocEventsTest, CloseAfterACheckInAsksNothing) {
    Start("alice");
    CSPDocument* r = OpenRecord(1);
    EXPECT_TRUE(host->Save(r->GetKRDocument()));
    ExpectCheckInDialog();
    host->ExpectMessageBox("checked in successfully", KR_ICON_INFORMATION, KR_MB_OK);
    CUserEventHandler::OnClickedCheckin(r);
    ASSERT_EQ(host->PendingMessageBoxes(), 0);
    ASSERT_FALSE(r->GetStatus()->m_bChangedOnServer);
    const int boxes = host->MessageBoxes().size();
    EXPECT_TRUE(host->Close(r->GetKRDocument()));
    EXPECT_EQ(host->MessageBoxes().size(), boxes);
    EXPECT_FALSE(Listed(r));
    EXPECT_TRUE(PrivateFiles().isEmpty());
}

// A reopen neither asks nor drops the record: the reopened document is bound
// to it, and the next close asks again.
TEST_F(DocEventsTest, ReopenKeepsTheRecord) {
    Start("alice");
    CSPDocument* r = OpenRecord(1);
    EXPECT_TRUE(host->Save(r->GetKRDocument()));
    ASSERT_TRUE(r->GetStatus()->m_bChangedOnServer);
    const QString path = r->GetLocalFilePath();
    _t_KR_Document* again = host->Reopen(r->GetKRDocument());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
    ASSERT_TRUE(Listed(r));
    EXPECT_EQ(r->GetKRDocument(), again);
    EXPECT_FALSE(r->GetStatus()->m_bWillReopen);
    EXPECT_EQ(r->GetLocalFilePath(), path);
    EXPECT_EQ(again->bytes, kChanged);
    EXPECT_TRUE(host->JournalNames().contains("reopen"));

    host->ExpectMessageBox(kCheckinQuestion, KR_ICON_QUESTION, KR_MB_NO);
    EXPECT_TRUE(host->Close(again));
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_FALSE(Listed(r));
    EXPECT_FALSE(QFile::exists(path));
}

// An upload that fails during a check-in with saving stops the check-in, and
// no flag stays set for the next save.
TEST_F(DocEventsTest, FailedUploadStopsTheCheckIn) {
    Start("");
    CSPDocument* r = OpenRecord(1);
    ExpectCheckInDialog();
    host->ExpectMessageBox(kUploadRefused, KR_ICON_WARNING, KR_MB_OK);
    CUserEventHandler::OnClickedCheckin(r);
    EXPECT_TRUE(answerer->done());
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(Calls().filter("CheckInFile").size(), 0);
    EXPECT_EQ(Calls().filter("PUT").size(), 1);
    EXPECT_FALSE(CDocEventHandler::s_bCheckinWithSaving);
    EXPECT_TRUE(CDocEventHandler::s_bUploadedWhenCheckinWithSaving);
    EXPECT_FALSE(CDocEventHandler::s_bUploadedBeforeSaveNewFile);
    EXPECT_TRUE(r->GetStatus()->m_bUploadPending);
    EXPECT_EQ(r->GetStatus()->m_nCheckoutState, 1u);
    EXPECT_EQ(server->document(kDoc)["version"].toString(), "1.0");
    ExpectServerBytes(kOriginal);
}

// Saved while its PUT fails, the host document is not modified any more, but
// its edits are only in the copy: a check-in, from the ribbon or from the
// close question, sends the copy first and checks nothing in while that
// upload fails (the server's older bytes would be the new version).
TEST_F(DocEventsTest, CheckInAfterAFailedUploadSendsTheCopyFirst) {
    const QByteArray kFinal = "%PDF-1.4 changed by alice, then again\n";
    const char* const kPutFailed =
        "The document could not be uploaded due to a server error.\nPlease contact the server "
        "administrator. \nThe status code is 500.";
    struct Case {
        const char* name;
        bool onClose;        // the close question's check-in, else the ribbon's
        bool putWorksAgain;  // the check-in's upload is answered
    } const cases[] = {
        {"ribbon, the PUT fails again", false, false},
        {"ribbon, the PUT works again", false, true},
        {"close, the PUT fails again", true, false},
        {"close, the PUT works again", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("alice");
        CSPDocument* r = OpenRecord(1);
        _t_KR_Document* doc = r->GetKRDocument();
        EXPECT_TRUE(host->Save(doc));  // uploaded: the server holds kChanged
        ExpectServerBytes(kChanged);
        host->Modify(doc, kFinal);
        ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf 500"));
        host->ExpectMessageBox(kPutFailed, -1, KR_MB_OK);
        EXPECT_TRUE(host->Save(doc));
        ASSERT_TRUE(r->GetStatus()->m_bUploadPending);
        ASSERT_FALSE(KRDocIsModified(doc));
        if (c.putWorksAgain) {
            ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf none"));
        }
        ASSERT_TRUE(server->clearRequests());

        if (c.onClose) {
            host->ExpectMessageBox(kRetryQuestion, KR_ICON_QUESTION, KR_MB_NO);
            host->ExpectMessageBox(kCheckinQuestion, KR_ICON_QUESTION, KR_MB_YES);
        }
        ExpectCheckInDialog();
        if (c.putWorksAgain) {
            host->ExpectMessageBox("The document has been checked in successfully.",
                                   KR_ICON_INFORMATION, KR_MB_OK);
        } else {
            host->ExpectMessageBox(kPutFailed, -1, KR_MB_OK);
            if (c.onClose)
                host->ExpectMessageBox(kKeptBox, KR_ICON_INFORMATION, KR_MB_OK);
        }
        if (c.onClose)
            EXPECT_TRUE(host->Close(doc));
        else
            CUserEventHandler::OnClickedCheckin(r);
        EXPECT_TRUE(answerer->done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);

        const QStringList calls = Calls();
        EXPECT_EQ(calls.filter("PUT").size(), 1) << calls.join("\n").toStdString();
        EXPECT_EQ(calls.filter("CheckInFile").size(), c.putWorksAgain ? 1 : 0);
        if (c.putWorksAgain) {
            EXPECT_GT(calls.indexOf(QRegularExpression(".*CheckInFile")),
                      calls.indexOf("PUT /sites/s/Docs/a.pdf"));
        }
        ExpectServerBytes(c.putWorksAgain ? kFinal : kChanged);
        const QJsonObject served = server->document(kDoc);
        EXPECT_EQ(served["version"].toString().toStdString(), c.putWorksAgain ? "2.0" : "1.0");
        EXPECT_EQ(served["checkout"].toString().toStdString(), c.putWorksAgain ? "" : "alice");
        if (!c.onClose) {
            ASSERT_TRUE(Listed(r));
            EXPECT_EQ(r->GetStatus()->m_bUploadPending, !c.putWorksAgain);
            EXPECT_EQ(r->GetStatus()->m_nCheckoutState, c.putWorksAgain ? 0u : 1u);
            EXPECT_FALSE(KRDocIsModified(doc));
            // Closed quietly: the next case opens the same URL.
            r->GetStatus()->m_bUploadPending = false;
            r->GetStatus()->m_bChangedOnServer = false;
            CLocalDocOpener::RecordServerCopy(r->GetLocalFilePath());
            EXPECT_TRUE(host->Close(doc));
            continue;
        }
        EXPECT_FALSE(Listed(r));
        EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(" ").toStdString();
        if (c.putWorksAgain) {
            EXPECT_TRUE(UnsentFiles().isEmpty()) << UnsentFiles().join(" ").toStdString();
            continue;
        }
        ExpectKeptCopy(kFinal);  // not sent: kept, with the edits, where the box says
    }
}

// The copy is written again while its upload runs (the transfer lets every
// event through): the server got the bytes from before, so the copy stays
// unsent, and the close keeps it.
TEST_F(DocEventsTest, ACopyWrittenDuringItsUploadStaysUnsent) {
    const QByteArray kMeanwhile = "%PDF-1.4 written while the upload ran\n";
    Start("alice");
    CSPDocument* r = OpenRecord(1);
    const QString path = r->GetLocalFilePath();
    // The stand-in holds its answer for a while (within the client's time
    // limit of these suites) once it has read the PUT's body; the copy is
    // written then, while the client waits.
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf delay 1500 times=1"));
    bool written = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (const SharePointServer::Request& q : server->requests())
            if (!written && q.method() == "PUT" && q.json.contains("body_sha256") &&
                q.json.value("status").isNull()) {
                QFile f(path);
                written = f.open(QIODevice::WriteOnly) && f.write(kMeanwhile) == kMeanwhile.size();
            }
    });
    poll.start(20);
    EXPECT_TRUE(host->Save(r->GetKRDocument()));
    poll.stop();
    ASSERT_TRUE(written) << "the copy was not written while the upload ran";
    ExpectServerBytes(kChanged);
    EXPECT_TRUE(r->GetStatus()->m_bChangedOnServer);
    EXPECT_TRUE(r->GetStatus()->m_bUploadPending);

    host->ExpectMessageBox(kRetryQuestion, KR_ICON_QUESTION, KR_MB_NO);
    host->ExpectMessageBox(kCheckinQuestion, KR_ICON_QUESTION, KR_MB_NO);
    host->ExpectMessageBox(kKeptBox, KR_ICON_INFORMATION, KR_MB_OK);
    EXPECT_TRUE(host->Close(r->GetKRDocument()));
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    ExpectKeptCopy(kMeanwhile);
    EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(" ").toStdString();
}

// After a failed upload the close offers to try again. Sent: the copy goes as
// usual (after the check-in question). Not sent (No, or another failure): the
// copy is kept under the private directory and its path is shown.
TEST_F(DocEventsTest, UnsentChangesAreOfferedAgainThenKept) {
    struct Case {
        const char* name;
        int retry;           // the answer to the retry question
        bool checkedOutNow;  // alice holds the check-out again before the close
        bool uploaded;       // the retry sent the bytes
    } const cases[] = {
        {"retry succeeds", KR_MB_YES, true, true},
        {"no retry", KR_MB_NO, true, false},
        {"retry fails", KR_MB_YES, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("");
        CSPDocument* r = OpenRecord(1);
        const QString path = r->GetLocalFilePath();
        SaveWithFailingUpload(r);
        if (c.checkedOutNow) {
            ASSERT_TRUE(server->command("checkin-require /sites/s/Docs off"));
        }
        ASSERT_TRUE(server->clearRequests());

        host->ExpectMessageBox(kRetryQuestion, KR_ICON_QUESTION, c.retry);
        if (c.retry == KR_MB_YES && !c.uploaded)
            host->ExpectMessageBox(kUploadRefused, KR_ICON_WARNING, KR_MB_OK);
        if (c.uploaded)
            host->ExpectMessageBox(kCheckinQuestion, KR_ICON_QUESTION, KR_MB_NO);
        else
            host->ExpectMessageBox(kKeptBox, KR_ICON_INFORMATION, KR_MB_OK);
        EXPECT_TRUE(host->Close(r->GetKRDocument()));
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_FALSE(Listed(r));
        EXPECT_EQ(Calls().filter("PUT").size(), c.retry == KR_MB_YES ? 1 : 0);
        ExpectServerBytes(c.uploaded ? kChanged : kOriginal);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(" ").toStdString();
        if (c.uploaded) {
            EXPECT_TRUE(UnsentFiles().isEmpty());
            continue;
        }
        // The box names the kept copy, which holds the saved edits.
        ASSERT_FALSE(host->MessageBoxes().isEmpty());
        const QString kept = host->MessageBoxes().last().text.mid(QString(kKeptBox).size());
        EXPECT_EQ(QFileInfo(kept).absolutePath(), CDocEventHandler::UnsentDirectory());
        EXPECT_EQ(QFileInfo(kept).fileName(), "a.pdf");
        QFile copy(kept);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), kChanged);
        copy.close();

        // The next download of that name takes the free name again and leaves
        // the kept copy alone.
        const QString next = CLocalDocOpener::FakeCreateTempLocalFile("a.pdf");
        EXPECT_EQ(QFileInfo(next).fileName(), "a.pdf");
        EXPECT_TRUE(QFile::exists(kept));
        QFile::remove(next);
        QFile::remove(kept);
    }
}

// Two unsent copies of one name are both kept, the second numbered.
TEST_F(DocEventsTest, UnsentCopiesOfOneNameAreNumbered) {
    Start("");
    QStringList kept;
    for (int i = 0; i < 2; ++i) {
        CSPDocument* r = OpenRecord(1);
        SaveWithFailingUpload(r);
        host->ExpectMessageBox(kRetryQuestion, KR_ICON_QUESTION, KR_MB_NO);
        host->ExpectMessageBox(kKeptBox, KR_ICON_INFORMATION, KR_MB_OK);
        EXPECT_TRUE(host->Close(r->GetKRDocument()));
        ASSERT_EQ(host->PendingMessageBoxes(), 0);
        kept
            << QFileInfo(host->MessageBoxes().last().text.mid(QString(kKeptBox).size())).fileName();
    }
    EXPECT_EQ(kept, QStringList({"a.pdf", "a(1).pdf"}));
    QStringList files = UnsentFiles();
    files.sort();
    EXPECT_EQ(files, QStringList({"a(1).pdf", "a.pdf"}));
}

// A reopen after a failed upload keeps the mark and the copy, asking nothing.
TEST_F(DocEventsTest, ReopenAfterAFailedUploadKeepsTheMark) {
    Start("");
    CSPDocument* r = OpenRecord(1);
    SaveWithFailingUpload(r);
    const int boxes = host->MessageBoxes().size();
    ASSERT_NE(host->Reopen(r->GetKRDocument()), nullptr);
    EXPECT_EQ(host->MessageBoxes().size(), boxes);
    ASSERT_TRUE(Listed(r));
    EXPECT_TRUE(r->GetStatus()->m_bUploadPending);
    EXPECT_TRUE(QFile::exists(r->GetLocalFilePath()));
}
