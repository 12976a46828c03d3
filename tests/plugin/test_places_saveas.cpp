// The Save As page's Save: the typed name, the proposed one, the replace
// question against the SharePoint stand-in, and what goes to the upload
// command (a recording double until that command exists).
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>

#include "CBrowseSPSiteStrategy.h"
#include "CErrorHandler.h"
#include "CPropfindCmd.h"
#include "CSPSiteBrowseDlg.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
struct Saved {
    CSaveAsStrategy::_save_new_file_args args;
    bool hostDialogVisible;
};
QList<Saved> s_saved;
QDialog* s_hostDialog = nullptr;

void RecordSave(const CSaveAsStrategy::_save_new_file_args& args) {
    s_saved.append({args, s_hostDialog && s_hostDialog->isVisible()});
}

const char kFolder[] = "/sites/a/Shared%20Documents";
const char kInvalid[] =
    "File names can't contain the following characters: && \" ? < > # { }  % ~ / \\ : * |.";
const char kExists[] =
    "The file \u2018a.pdf\u2019 already exists.\nDo you want to replace existing file?";

class SaveAsTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        s_saved.clear();
        previous = CSaveAsStrategy::s_pfnSaveNewFile;
        CSaveAsStrategy::s_pfnSaveNewFile = &RecordSave;
    }
    void TearDown() override {
        page.reset();
        hostDialog.reset();
        s_hostDialog = nullptr;
        CSaveAsStrategy::s_pfnSaveNewFile = previous;
        server.reset();
        ProtocolTest::TearDown();
    }
    void StartServer(const SharePointServer::Options& options = SharePointServer::plain()) {
        server.reset(new SharePointServer(options));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    // A Save As page on the library, inside a host dialog that is shown.
    void MakePage() {
        hostDialog.reset(new QDialog);
        s_hostDialog = hostDialog.get();
        auto* holder = new QWidget(hostDialog.get());
        page.reset(new CSPSiteBrowseDlg(server->url(kFolder).toString(), true, holder, true, true));
        hostDialog->show();
        page->OnInitDialog();
    }
    CSaveAsStrategy& Strategy() { return *static_cast<CSaveAsStrategy*>(page->Strategy()); }
    QString Folder() const { return server->url(kFolder).toString() + "/"; }
    int Propfinds() {
        int n = 0;
        for (const SharePointServer::Request& r : server->requests())
            n += r.method() == "PROPFIND";
        return n;
    }
    void Save(const QString& typed) {
        page->FileNameEdit()->setText(typed);
        page->OnBnClickedOpen();
    }
    _t_KR_Document* OpenDocument(const QString& name) {
        const QString dir = QDir::tempPath() + "/saveas";
        QDir().mkpath(dir);
        QFile f(dir + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 local\n");
        f.close();
        return host->OpenFromFile(f.fileName());
    }

    std::unique_ptr<SharePointServer> server;
    std::unique_ptr<QDialog> hostDialog;
    std::unique_ptr<CSPSiteBrowseDlg> page;
    void (*previous)(const CSaveAsStrategy::_save_new_file_args&) = nullptr;
};
}  // namespace

TEST_F(SaveAsTest, NamesTable) {
    struct Case {
        const char* name;
        const char* document;  // the active document's file name; null: none
        const char* typed;     // null: keep the proposed name
        const char* proposed;
        const char* saved;  // the file name in the target; null: nothing saved
        bool refused;       // the invalid-name box
    } const cases[] = {
        {"blanks around", "doc.pdf", "  report  ", "doc.pdf", "report.pdf", false},
        {"a refused character", "doc.pdf", "a#b", "doc.pdf", nullptr, true},
        {"an ampersand", "doc.pdf", "a&b.pdf", "doc.pdf", nullptr, true},
        {"only blanks", "doc.pdf", "   ", "doc.pdf", nullptr, false},
        {"no active document", nullptr, "report.txt", "", "report.txt", false},
        {"the proposed name keeps its last extension", "my.report.pdf", nullptr, "my.report.pdf",
         "my.report.pdf", false},
        {"..", "doc.pdf", "..", "doc.pdf", nullptr, true},
        {".", "doc.pdf", " . ", "doc.pdf", nullptr, true},
        {"the extension in another case", "doc.pdf", "report.PDF", "doc.pdf", "report.PDF", false},
        {"another extension", "doc.pdf", "report.txt", "doc.pdf", "report.txt.pdf", false},
    };
    StartServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_saved.clear();
        ASSERT_TRUE(server->clearRequests());
        host->SetActiveDocument(c.document ? OpenDocument(c.document) : nullptr);
        MakePage();
        EXPECT_EQ(page->FileNameEdit()->text(), c.proposed);
        const int boxes = host->MessageBoxes().size();
        if (c.refused)
            host->ExpectMessageBox(kInvalid, KR_ICON_INFORMATION, KR_MB_OK);
        if (c.typed)
            Save(c.typed);
        else
            page->OnBnClickedOpen();
        if (c.refused) {
            ASSERT_EQ(host->MessageBoxes().size(), boxes + 1);
            EXPECT_EQ(host->MessageBoxes().last().text, kInvalid);
        } else {
            EXPECT_EQ(host->MessageBoxes().size(), boxes);
        }
        if (c.saved) {
            ASSERT_EQ(s_saved.size(), 1);
            EXPECT_EQ(s_saved.at(0).args.target, Folder() + c.saved);
            EXPECT_FALSE(s_saved.at(0).args.replace);
            EXPECT_FALSE(s_saved.at(0).args.ecm);
            EXPECT_FALSE(s_saved.at(0).hostDialogVisible);  // hidden before the save
            EXPECT_EQ(s_saved.at(0).args.source,
                      c.document ? QDir::tempPath() + "/saveas/" + c.document : QString());
            EXPECT_EQ(Propfinds(), 1);  // the existence probe
        } else {
            EXPECT_TRUE(s_saved.isEmpty());
            EXPECT_EQ(Propfinds(), 0);
        }
        page.reset();
    }
}

TEST_F(SaveAsTest, TheExistenceProbe) {
    struct Case {
        const char* name;
        const char* typed;
        const char* fault;  // on the target, for its one request
        int answer;         // to the replace question; 0: no question
        bool errorBox;      // the generic connection message
        bool saved;
        bool replace;
    } const cases[] = {
        {"404: absent", "new.pdf", nullptr, 0, false, true, false},
        {"207, Yes", "a.pdf", nullptr, KR_MB_YES, false, true, true},
        {"207, No", "a.pdf", nullptr, KR_MB_NO, false, false, false},
        {"500", "a.pdf", "500", 0, true, false, false},
        {"no answer", "a.pdf", "silent", 0, true, false, false},
    };
    StartServer();
    host->SetActiveDocument(OpenDocument("doc.pdf"));
    const int engineLimit = CHttpRequestHandler::Timeout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_saved.clear();
        // Only the row without an answer ends by the engine's limit.
        CHttpRequestHandler::SetTimeout(c.fault && QByteArray(c.fault) == "silent" ? 1500
                                                                                   : engineLimit);
        ASSERT_TRUE(server->clearFaults());
        if (c.fault) {
            ASSERT_TRUE(server->setFault("/sites/a/Shared Documents/a.pdf", c.fault, QString(), 0));
        }
        MakePage();
        if (c.answer)
            host->ExpectMessageBox(kExists, KR_ICON_QUESTION, c.answer);
        if (c.errorBox)
            host->ExpectMessageBox(CHttpErrorHandler::GenericConnectionMessage(), KR_ICON_ERROR,
                                   KR_MB_OK);
        Save(c.typed);
        server->releaseHeld();
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        ASSERT_EQ(s_saved.size(), c.saved ? 1 : 0);
        if (c.saved) {
            EXPECT_EQ(s_saved.at(0).args.target, Folder() + c.typed);
            EXPECT_EQ(s_saved.at(0).args.replace, c.replace);
        } else {
            EXPECT_TRUE(hostDialog->isVisible());
        }
        page.reset();
    }
}

// A Save As page on a folder whose name holds "#", "?" or "%": the probe and
// the target name the file inside that folder, and a listed file's name is
// proposed decoded once.
TEST_F(SaveAsTest, AFolderNamedWithHashQuestionMarkOrPercentIsSavedInto) {
    struct Case {
        const char* encoded;
        const char* decoded;
    } const cases[] = {{"x%23y", "x#y"}, {"q%3Fx", "q?x"}, {"100%25%20sure", "100% sure"}};
    StartServer();
    host->SetActiveDocument(OpenDocument("doc.pdf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decoded);
        s_saved.clear();
        ASSERT_TRUE(server->clearRequests());
        const QString folder = server->url(QString(kFolder) + "/" + c.encoded + "/").toString();
        hostDialog.reset(new QDialog);
        s_hostDialog = hostDialog.get();
        page.reset(new CSPSiteBrowseDlg(folder, true, new QWidget(hostDialog.get()), true, true));
        hostDialog->show();
        page->OnInitDialog();
        Save("new.pdf");
        const QString path = QString("/sites/a/Shared Documents/") + c.decoded + "/new.pdf";
        const QList<SharePointServer::Request> seen = server->requests();
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen.at(0).method() + " " + seen.at(0).decodedPath(), "PROPFIND " + path);
        ASSERT_EQ(s_saved.size(), 1);
        EXPECT_EQ(CURLanalyzer(s_saved.at(0).args.target).GetURLPath(), path);
        EXPECT_EQ(CURLanalyzer(s_saved.at(0).args.target).GetURL(),
                  "http://" + server->hostPort() + path);

        _directory_info listed;
        listed.strHref = folder + "100%25%20sure%2541.pdf";
        Strategy().OnPDFItemClicked(&listed);
        EXPECT_EQ(page->FileNameEdit()->text(), "100% sure%41.pdf");
        page.reset();
    }
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

TEST_F(SaveAsTest, ACancelledCertificatePromptStopsSilently) {
    TestCA ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    StartServer(
        SharePointServer::Options{ca.selfSigned().cert, ca.selfSigned().key, false, QString()});
    host->SetActiveDocument(OpenDocument("doc.pdf"));
    MakePage();
    host->ExpectMessageBox("The certificate issuer for this site is untrusted or unknown.", -1,
                           KR_MB_NO);
    Save("a.pdf");
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(host->MessageBoxes().size(), 1);  // no connection message after it
    EXPECT_TRUE(s_saved.isEmpty());
    EXPECT_TRUE(hostDialog->isVisible());
}

TEST_F(SaveAsTest, TheReplaceFlagIsAskedAfreshAtEachSave) {
    StartServer();
    host->SetActiveDocument(OpenDocument("doc.pdf"));
    MakePage();
    host->ExpectMessageBox(kExists, KR_ICON_QUESTION, KR_MB_YES);
    Save("a.pdf");
    ASSERT_EQ(s_saved.size(), 1);
    EXPECT_TRUE(s_saved.at(0).args.replace);
    // A new name after that is no replacement.
    Save("other.pdf");
    ASSERT_EQ(s_saved.size(), 2);
    EXPECT_FALSE(s_saved.at(1).args.replace);
    EXPECT_FALSE(Strategy().ReplaceFlag());
    // Nor does an earlier Yes answer for a later No.
    host->ExpectMessageBox(kExists, KR_ICON_QUESTION, KR_MB_NO);
    Save("a.pdf");
    EXPECT_EQ(s_saved.size(), 2);
    EXPECT_FALSE(Strategy().ReplaceFlag());
}

TEST_F(SaveAsTest, ADoubleClickedFileIsSavedAtOnce) {
    StartServer();
    host->SetActiveDocument(OpenDocument("doc.pdf"));
    MakePage();
    _directory_info existing;
    existing.strHref = Folder() + "a.pdf";
    host->ExpectMessageBox(kExists, KR_ICON_QUESTION, KR_MB_YES);
    Strategy().OnPDFItemDBClicked(&existing);
    EXPECT_EQ(page->FileNameEdit()->text(), "a.pdf");
    ASSERT_EQ(s_saved.size(), 1);
    EXPECT_EQ(s_saved.at(0).args.target, Folder() + "a.pdf");
    EXPECT_TRUE(s_saved.at(0).args.replace);

    _directory_info other;
    other.strHref = Folder() + "b%20c.txt";
    Strategy().OnPDFItemDBClicked(&other);
    EXPECT_EQ(page->FileNameEdit()->text(), "b c.txt");
    ASSERT_EQ(s_saved.size(), 2);
    EXPECT_EQ(s_saved.at(1).args.target, Folder() + "b c.txt.pdf");
    EXPECT_FALSE(s_saved.at(1).args.replace);
}
