// The open road in-process: a double-click on a document in the browse page
// of a site runs the open-document command against the SharePoint stand-in
// (HTTPS, basic sign-in); the requests it sends, the copy, the record, the
// recent entry, and the variants: another user's check-out, no edit right,
// a remembered answer, download faults, a failed check-out, a copy the host
// cannot open, a second open mid-download and a recent entry of another
// scheme.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryFile>
#include <QTimer>

#include "CAuthProvider.h"
#include "CBrowseSPSiteStrategy.h"
#include "CFileOpenRecorder.h"
#include "CHostSettings.h"
#include "COpenSPDocCmd.h"
#include "CSPDocument.h"
#include "CSPSiteBrowseDlg.h"
#include "CSPSiteInfoRegistry.h"
#include "CURLCommands.h"
#include "KRHostCalls.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
const QByteArray kBytes = "%PDF-1.4\n% the server's copy\n" + QByteArray(50000, 'p') + "\n%%EOF\n";

_t_KR_Document* NoDocument(const wchar_t*, const wchar_t*, int, int) {
    return nullptr;
}

class OpenRoadTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
        InstallOpenSeams();
        ASSERT_TRUE(model.open());
        server.reset(new SharePointServer(ca.host()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->addUser("STANDIN\\alice", "pw-alice-1"));
        ASSERT_TRUE(server->setAuth("/", "basic"));
        CAuthProvider::GetInstance().AddDomainAccount("https://" + server->hostPort(),
                                                      "STANDIN\\alice", "pw-alice-1");
        previousLookup = IURLLookup::install(&CCommandURLLookup::Instance());
        for (const QString& f : PrivateFiles())
            QFile::remove(CLocalDocOpener::PrivateDirectory() + "/" + f);
        KRRegistryRemoveEntry(L"SPSetting", L"HowOpen");
        pageWidget.reset(new QWidget);
        answerer.reset(new ModalAnswerer);
    }
    void TearDown() override {
        answerer.reset();
        dlg.reset();
        pageWidget.reset();
        while (!host->Documents().isEmpty())
            host->Close(host->Documents().first());
        CSPDocsManager::GetInstance().Clean();
        IURLLookup::install(previousLookup);
        server.reset();
        ProtocolTest::TearDown();
    }
    // The site's model with a.pdf in its library "Docs".
    void Model(const QJsonObject& extra = QJsonObject()) {
        QJsonObject doc{{"path", "/sites/s/Docs/a.pdf"},
                        {"base64", QString::fromLatin1(kBytes.toBase64())}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            doc.insert(it.key(), it.value());
        QJsonObject m{
            {"sites", QJsonArray{QJsonObject{{"path", "/sites/s"}}}},
            {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}, {"title", "Docs"}}}},
            {"documents", QJsonArray{doc, QJsonObject{{"path", "/sites/s/Docs/b.pdf"},
                                                      {"text", "%PDF-1.4 b"}}}}};
        model.resize(0);
        model.write(QJsonDocument(m).toJson());
        model.flush();
        ASSERT_TRUE(server->loadModel(model.fileName()));
    }
    QString Url(const QString& path) { return server->url(path).toString(); }
    // The browse page of the site, inside Docs.
    void Browse() {
        dlg.reset(new CSPSiteBrowseDlg(Url("/sites/s/"), false, pageWidget.get(), true, true));
        ASSERT_TRUE(dlg->GetSpecifiedDirInfo(Url("/sites/s/"), false));
        pageWidget->show();
        dlg->show();
        DoubleClick("Docs");
        server->clearRequests();
    }
    void DoubleClick(const QString& name) {
        QTableWidget* t = dlg->DirectoryTable();
        for (int r = 0; r < t->rowCount(); ++r) {
            if (t->item(r, 0)->text() == name) {
                t->setCurrentCell(r, 0);
                dlg->OnNMDblclkListBrowser();
                return;
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
    }
    // The answered requests (a 401 before each signed one is left out).
    QStringList Log() {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests()) {
            if (r.status() == 401)
                continue;
            QString line = r.method() + " " + r.decodedPath();
            if (r.method() == "PROPFIND")
                line += " " + r.header("Depth");
            if (!r.soapOperation().isEmpty())
                line += " " + r.soapOperation();
            out << line;
        }
        return out;
    }
    static QStringList PrivateFiles() {
        return QDir(CLocalDocOpener::PrivateDirectory()).entryList(QDir::Files);
    }
    void ExpectPrompt(const char* button, QString* name = nullptr, QString* source = nullptr) {
        answerer->expect("CheckOutPromptDlg", [=](QWidget* d) {
            if (name)
                *name = d->findChild<QLabel*>("LE_Name")->text();
            if (source)
                *source = d->findChild<QLabel*>("LE_Source")->text();
            ModalAnswerer::click(d, button);
        });
    }
    CSPDocument* OnlyRecord() {
        const auto& docs = CSPDocsManager::GetInstance().Documents();
        return docs.size() == 1 ? docs.front() : nullptr;
    }

    TestCA ca;
    QTemporaryFile model;
    std::unique_ptr<SharePointServer> server;
    IURLLookup* previousLookup = nullptr;
    std::unique_ptr<QWidget> pageWidget;
    std::unique_ptr<CSPSiteBrowseDlg> dlg;
    std::unique_ptr<ModalAnswerer> answerer;
};

TEST_F(OpenRoadTest, CheckOutAndOpenFromTheBrowsePage) {
    Model();
    Browse();
    QString name, source;
    ExpectPrompt("PB_CheckoutOpen", &name, &source);
    DoubleClick("a.pdf");
    EXPECT_TRUE(answerer->done());
    EXPECT_EQ(name, "a.pdf");
    EXPECT_EQ(source, server->hostPort());

    QStringList expected = {"OPTIONS /sites/s/Docs/",
                            "POST /sites/s/Docs/_vti_bin/Webs.asmx WebUrlFromPageUrl",
                            "POST /sites/s/_vti_bin/_vti_aut/author.dll",
                            "GET /sites/s/Docs/a.pdf",
                            "POST /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile",
                            "HEAD /sites/s/Docs/a.pdf",
                            "POST /sites/s/_vti_bin/Lists.asmx GetListCollection",
                            "POST /sites/s/_vti_bin/SiteData.asmx GetURLSegments"};
    const bool registers = COpenSPDocCmd::s_pfnRegisterServerOfDocument != nullptr;
    if (registers)
        expected += QStringList{"OPTIONS /sites/s/Docs/", "PROPFIND /sites/s/Docs/ 0"};
    EXPECT_EQ(Log().join("\n").toStdString(), expected.join("\n").toStdString());

    // The host shows the server's bytes from a 0600 copy in the private directory.
    ASSERT_EQ(host->Documents().size(), 1);
    _t_KR_Document* shown = host->Documents().first();
    EXPECT_EQ(shown->bytes, kBytes);
    EXPECT_EQ(QFileInfo(shown->path).absolutePath(), CLocalDocOpener::PrivateDirectory());
    EXPECT_EQ(QFileInfo(shown->path).fileName(), "a.pdf");
    EXPECT_EQ(QFile::permissions(shown->path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteGroup | QFileDevice::WriteOther),
              0);

    const QString url = QUrl::fromPercentEncoding(Url("/sites/s/Docs/a.pdf").toUtf8());
    ASSERT_EQ(host->RecentFiles().size(), 1);
    const CKRHost::RecentFile recent = host->RecentFiles().first();
    EXPECT_EQ(recent.text, url);
    EXPECT_EQ(recent.name, "a.pdf");
    EXPECT_EQ(recent.size, kBytes.size());
    EXPECT_EQ(recent.kind, 1);
    EXPECT_TRUE(host->CollectedData().contains("Share/CheckOutFileViaSharePoint"));

    CSPDocument* record = OnlyRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->GetDocURL(), url);
    EXPECT_EQ(record->GetKRDocument(), shown);
    EXPECT_EQ(record->GetStatus()->m_nCheckoutState, 1u);
    EXPECT_EQ(record->GetStatus()->m_nVersioningType, 3u);
    EXPECT_EQ(record->GetStatus()->m_nContentLength, quint64(kBytes.size()));
    EXPECT_FALSE(record->GetStatus()->m_bNoEditPermission);
    EXPECT_TRUE(record->GetStatus()->m_bPropertiesEnabled);
    EXPECT_EQ(server->document("/sites/s/Docs/a.pdf").value("checkout").toString().toLower(),
              "standin\\alice");

    // The server root is registered (a place only from the next start).
    const QString root = "https://" + server->hostPort() + "/";
    EXPECT_EQ(CSPSiteInfoRegistry::GetInstance().Sites().count(root), 1u);
    bool stored = false;
    for (int i = 0; i < host->Settings().CountEntries("SharePoint/Sites"); ++i) {
        QString key, value;
        host->Settings().EntryName("SharePoint/Sites", i, &key);
        host->Settings().ReadString("SharePoint/Sites", key, &value);
        stored |= value == root;
    }
    EXPECT_TRUE(stored);
    EXPECT_TRUE(host->OpenPlaces().isEmpty());

    // The same URL again: brought to the front, no request.
    server->clearRequests();
    host->SetActiveDocument(nullptr);
    DoubleClick("a.pdf");
    EXPECT_TRUE(Log().isEmpty()) << Log().join("\n").toStdString();
    EXPECT_EQ(host->ActiveDocument(), shown);
    EXPECT_EQ(host->Documents().size(), 1);
    EXPECT_TRUE(COpenSPDocCmd::GetInstance().NeedOpen());

    // Closed and its record gone, the recent entry runs the road again: the
    // user holds the check-out, so no question, and the name a.pdf is free.
    host->Close(shown);
    CSPDocsManager::GetInstance().RemoveDocument(record);
    EXPECT_TRUE(PrivateFiles().isEmpty());
    server->clearRequests();
    CFileOpenRecorder::GetInstance().OpenRecentFile(recent.text, nullptr);
    EXPECT_TRUE(answerer->done());
    ASSERT_EQ(host->Documents().size(), 1);
    EXPECT_EQ(QFileInfo(host->Documents().first()->path).fileName(), "a.pdf");
    EXPECT_EQ(host->RecentFiles().size(), 2);
    const QStringList again = Log();
    EXPECT_FALSE(again.contains("PROPFIND /sites/s/Docs/ 0")) << again.join("\n").toStdString();
    EXPECT_FALSE(again.join("\n").contains("CheckOutFile"));
    ASSERT_TRUE(OnlyRecord());
    EXPECT_EQ(OnlyRecord()->GetStatus()->m_nCheckoutState, 1u);
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

TEST_F(OpenRoadTest, Variants) {
    struct Case {
        const char* name;
        QJsonObject doc;     // model entries of a.pdf
        const char* fault;   // path (decoded), kind and argument: "path|kind|arg"
        int howOpen;         // stored answer, 0: none
        const char* prompt;  // button of the open prompt, or null
        const char* box;     // fragment of the one message box, or null
        int answer;          // its button
        bool opened;
        quint32 state, versioning;
        bool sized;  // the record holds the HEAD size
        bool checkOutSent;
    } const cases[] = {
        {"another user's check-out, Yes",
         {{"checkout", "STANDIN\\bob"}},
         nullptr,
         0,
         nullptr,
         "has been checked out by another user.\nWould you like to download and open a local "
         "copy of the document?",
         KR_MB_YES,
         true,
         2,
         3,
         true,
         false},
        {"another user's check-out, No",
         {{"checkout", "STANDIN\\bob"}},
         nullptr,
         0,
         nullptr,
         "has been checked out by another user.",
         KR_MB_NO,
         false,
         0,
         0,
         false,
         false},
        {"no edit permission",
         {{"noedit", true}},
         nullptr,
         0,
         nullptr,
         nullptr,
         0,
         true,
         0,
         0,
         false,
         false},
        {"HowOpen 2", {}, nullptr, 2, nullptr, nullptr, 0, true, 0, 3, true, false},
        {"open only", {}, nullptr, 0, "PB_Open", nullptr, 0, true, 0, 3, true, false},
        {"prompt cancelled", {}, nullptr, 0, "PB_Cancel", nullptr, 0, false, 0, 0, false, false},
        {"GET 404",
         {},
         "/sites/s/Docs/a.pdf|404|",
         0,
         nullptr,
         "The status code is 404.",
         KR_MB_OK,
         false,
         0,
         0,
         false,
         false},
        {"GET 500",
         {},
         "/sites/s/Docs/a.pdf|500|",
         0,
         nullptr,
         "The status code is 500.",
         KR_MB_OK,
         false,
         0,
         0,
         false,
         false},
        {"GET cut",
         {},
         "/sites/s/Docs/a.pdf|cut|300000",
         0,
         nullptr,
         "could not be downloaded due to a network error",
         KR_MB_OK,
         false,
         0,
         0,
         false,
         false},
        {"GET cut, no length",
         {},
         "/sites/s/Docs/a.pdf|cut-midchunk|4000000",  // cut while read (paced)
         0,
         nullptr,
         "could not be downloaded due to a network error",
         KR_MB_OK,
         false,
         0,
         0,
         false,
         false},
        {"GET stall",
         {},
         "/sites/s/Docs/a.pdf|stall|300000",
         0,
         nullptr,
         "could not be downloaded due to a network error",
         KR_MB_OK,
         false,
         0,
         0,
         false,
         false},
        {"CheckOutFile 500",
         {},
         "/sites/s/Docs/_vti_bin/Lists.asmx|500|",
         0,
         "PB_CheckoutOpen",
         "could not be checked out due to a server error",
         KR_MB_OK,
         false,
         0,
         0,
         false,
         true},
        {"CheckOutFile false",
         {{"checkout_result", "false"}},
         nullptr,
         0,
         "PB_CheckoutOpen",
         "could not be checked out due to an unknown error",
         KR_MB_OK,
         false,
         0,
         0,
         false,
         true},
    };
    const int engineLimit = CHttpRequestHandler::Timeout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model(c.doc);
        Browse();
        server->clearFaults();
        KRRegistryRemoveEntry(L"SPSetting", L"HowOpen");
        if (c.howOpen)
            KRRegistryWriteInt(L"SPSetting", L"HowOpen", c.howOpen);
        if (c.fault) {
            const QStringList f = QString(c.fault).split('|');
            // A cut before the answer's head was read may have the request
            // sent again (as on a closed keep-alive connection): it holds for
            // those attempts too.
            ASSERT_TRUE(server->setFault(f[0], f[1], f[2], f[1].startsWith("cut") ? 3 : 1));
        }
        // Only the stall ends by the engine's limit; the other rows by their answer.
        CHttpRequestHandler::SetTimeout(QByteArray(c.name).contains("stall") ? 700 : engineLimit);
        if (c.prompt)
            ExpectPrompt(c.prompt);
        if (c.box)
            host->ExpectMessageBox(c.box, -1, c.answer);
        const int boxes = host->MessageBoxes().size();
        DoubleClick("a.pdf");
        server->releaseHeld();
        EXPECT_TRUE(answerer->done());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_EQ(host->MessageBoxes().size() - boxes, c.box ? 1 : 0);
        EXPECT_EQ(host->Documents().size(), c.opened ? 1 : 0);
        const QString log = Log().join("\n");
        EXPECT_EQ(log.contains("POST /sites/s/Docs/_vti_bin/Lists.asmx"), c.checkOutSent)
            << log.toStdString();
        if (c.opened) {
            CSPDocument* record = OnlyRecord();
            ASSERT_TRUE(record);
            EXPECT_EQ(record->GetStatus()->m_nCheckoutState, c.state);
            EXPECT_EQ(record->GetStatus()->m_nVersioningType, c.versioning);
            EXPECT_EQ(record->GetStatus()->m_nContentLength, c.sized ? quint64(kBytes.size()) : 0);
            EXPECT_EQ(record->GetStatus()->m_bNoEditPermission, c.doc.contains("noedit"));
            EXPECT_EQ(log.contains("HEAD"), c.sized);
        } else {
            EXPECT_TRUE(CSPDocsManager::GetInstance().Documents().empty());
            EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(' ').toStdString();
        }
        if (QByteArray(c.name).endsWith(", No")) {
            EXPECT_FALSE(log.contains("GET")) << "nothing is downloaded";
        }
        while (!host->Documents().isEmpty())
            host->Close(host->Documents().first());
        CSPDocsManager::GetInstance().Clean();
        EXPECT_TRUE(PrivateFiles().isEmpty());
    }
}

// A document named with a "%" in a folder named with a "#": the check-out,
// the record, the recent entry and the registration probe keep the encoding of
// the URL; the copy is named by the name decoded once.
TEST_F(OpenRoadTest, ADocumentNamedWithPercentInAFolderNamedWithHashKeepsItsURL) {
    const QString path = "/sites/s/Docs/x#y/100% sure.pdf";
    const QJsonObject m{
        {"sites", QJsonArray{QJsonObject{{"path", "/sites/s"}}}},
        {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}, {"title", "Docs"}}}},
        {"folders", QJsonArray{QJsonObject{{"path", "/sites/s/Docs/x#y"}}}},
        {"documents", QJsonArray{QJsonObject{{"path", path},
                                             {"base64", QString::fromLatin1(kBytes.toBase64())}}}}};
    model.resize(0);
    model.write(QJsonDocument(m).toJson());
    model.flush();
    ASSERT_TRUE(server->loadModel(model.fileName()));
    Browse();
    DoubleClick("x#y");
    server->clearRequests();
    QString name;
    ExpectPrompt("PB_CheckoutOpen", &name);
    DoubleClick("100% sure.pdf");
    EXPECT_TRUE(answerer->done());
    EXPECT_EQ(name, "100% sure.pdf");
    const QStringList log = Log();
    EXPECT_TRUE(log.contains("GET " + path)) << log.join("\n").toStdString();
    EXPECT_TRUE(log.contains("PROPFIND /sites/s/Docs/x#y/ 0")) << log.join("\n").toStdString();
    EXPECT_EQ(server->document(path).value("checkout").toString().toLower(), "standin\\alice");

    ASSERT_EQ(host->Documents().size(), 1);
    EXPECT_EQ(QFileInfo(host->Documents().first()->path).fileName(), "100% sure.pdf");
    EXPECT_EQ(host->Documents().first()->bytes, kBytes);
    CSPDocument* record = OnlyRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->GetDocURL(), "https://" + server->hostPort() + path);
    EXPECT_EQ(record->GetURLanalyzer()->GetURLPath(), path);
    ASSERT_EQ(host->RecentFiles().size(), 1);
    const CKRHost::RecentFile recent = host->RecentFiles().first();
    EXPECT_EQ(recent.name, "100% sure.pdf");
    EXPECT_EQ(CURLanalyzer(recent.text).GetURLPath(), path);
    EXPECT_TRUE(host->MessageBoxes().isEmpty());

    // The recent entry opens the same document again.
    host->Close(host->Documents().first());
    CSPDocsManager::GetInstance().RemoveDocument(record);
    server->clearRequests();
    CFileOpenRecorder::GetInstance().OpenRecentFile(recent.text, nullptr);
    EXPECT_TRUE(Log().contains("GET " + path)) << Log().join("\n").toStdString();
    ASSERT_EQ(host->Documents().size(), 1);
    EXPECT_EQ(QFileInfo(host->Documents().first()->path).fileName(), "100% sure.pdf");
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

TEST_F(OpenRoadTest, HostCannotOpenTheCopy) {
    Model();
    Browse();
    host->Override(63, 0, reinterpret_cast<void*>(&NoDocument));
    ExpectPrompt("PB_CheckoutOpen");
    DoubleClick("a.pdf");
    host->Override(63, 0, nullptr);
    EXPECT_TRUE(answerer->done());
    const QStringList log = Log();
    ASSERT_FALSE(log.isEmpty());
    // the check-out of this run is taken back, without a question
    EXPECT_EQ(log.last(), "POST /sites/s/Docs/_vti_bin/Lists.asmx UndoCheckOut");
    EXPECT_EQ(server->document("/sites/s/Docs/a.pdf").value("checkout").toString(), "");
    EXPECT_TRUE(CSPDocsManager::GetInstance().Documents().empty());
    EXPECT_TRUE(PrivateFiles().isEmpty());
    EXPECT_TRUE(host->RecentFiles().isEmpty());
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

TEST_F(OpenRoadTest, ASecondOpenDuringADownloadIsRefused) {
    Model();
    Browse();
    KRRegistryWriteInt(L"SPSetting", L"HowOpen", 2);
    ASSERT_TRUE(server->setFault("/sites/s/Docs/a.pdf", "trickle", "400000:40000:60", 1));
    bool tried = false;
    QTimer::singleShot(250, [&] {
        tried = true;
        const QString other = Url("/sites/s/Docs/b.pdf");
        DoubleClick("b.pdf");
        CFileOpenRecorder::GetInstance().OpenRecentFile(other, nullptr);
        EXPECT_FALSE(COpenSPDocCmd::GetInstance().OpenSPDocument(other, false));
    });
    DoubleClick("a.pdf");
    EXPECT_TRUE(tried);
    ASSERT_EQ(host->Documents().size(), 1);
    EXPECT_EQ(QFileInfo(host->Documents().first()->path).fileName(), "a.pdf");
    EXPECT_EQ(host->Documents().first()->bytes.size(), 400000);
    for (const QString& line : Log())
        EXPECT_FALSE(line.contains("b.pdf")) << line.toStdString();
    ASSERT_TRUE(OnlyRecord());
    EXPECT_EQ(OnlyRecord()->GetDocURL(),
              QUrl::fromPercentEncoding(Url("/sites/s/Docs/a.pdf").toUtf8()));
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

TEST_F(OpenRoadTest, OnlyWebURLsAreOpened) {
    Model();
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/a.pdf", "javascript:alert(1)"}) {
        SCOPED_TRACE(url);
        server->clearRequests();
        host->ExpectMessageBox("Could not connect to the server.", KR_ICON_ERROR, KR_MB_OK);
        EXPECT_TRUE(CFileOpenRecorder::GetInstance().OpenRecentFile(url, nullptr));
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_TRUE(server->requests().isEmpty());
        EXPECT_TRUE(host->Documents().isEmpty());
    }
}

TEST_F(OpenRoadTest, NeedOpenFalseOnlyProbes) {
    Model();
    COpenSPDocCmd& cmd = COpenSPDocCmd::GetInstance();
    cmd.SetNeedOpen(false);
    cmd.SetDocumentURL(Url("/sites/s/Docs/a.pdf"));
    cmd.SetLocalFilePath(QString());
    cmd.Execute();
    cmd.SetNeedOpen(true);
    EXPECT_EQ(Log(), QStringList{"OPTIONS /sites/s/Docs/"});
    EXPECT_TRUE(host->Documents().isEmpty());
    EXPECT_FALSE(cmd.NoErrorOpenDoc());
}

TEST_F(OpenRoadTest, ExecuteIIBindsADocumentTheHostOpened) {
    Model();
    KRRegistryWriteInt(L"SPSetting", L"HowOpen", 2);
    const QString local = QDir::temp().filePath("already.pdf");
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kBytes);
    f.close();
    _t_KR_Document* doc = host->OpenFromFile(local);
    ASSERT_TRUE(doc);
    COpenSPDocCmd& cmd = COpenSPDocCmd::GetInstance();
    cmd.SetDocumentURL(Url("/sites/s/Docs/a.pdf"));
    cmd.SetLocalFilePath(local);
    cmd.SetKrDocument(doc);
    cmd.ExecuteII();
    cmd.SetKrDocument(nullptr);
    EXPECT_TRUE(cmd.NoErrorOpenDoc());
    CSPDocument* record = OnlyRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->GetKRDocument(), doc);
    EXPECT_EQ(record->GetLocalFilePath(), local);
    EXPECT_EQ(record->GetStatus()->m_nContentLength, quint64(kBytes.size()));
    EXPECT_EQ(record->GetStatus()->m_nVersioningType, 3u);
    EXPECT_FALSE(Log().join("\n").contains("GET"));
    EXPECT_EQ(host->RecentFiles().size(), 1);
}
}  // namespace
