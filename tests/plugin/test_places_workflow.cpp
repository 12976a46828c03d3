// The workflow's pieces in process: the two launchers, the URL check and its
// probe, the server registration of an opened document, and the other
// plug-in's say on either road.
#include <QComboBox>
#include <QDialog>

#include "CAddSPPlace.h"
#include "CAuthProvider.h"
#include "CHostSettings.h"
#include "CResourcesMgr.h"
#include "CSPSiteBrowseDlg.h"
#include "CSPSiteInfoRegistry.h"
#include "CURLCommands.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
const char kCertificate[] = "The certificate issuer for this site is untrusted or unknown.";

class PlacesWorkflowTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        // The registry outlives the hosts: load this host's empty store.
        CSPSiteInfoRegistry::GetInstance().EnumerateSites();
        previousLookup = IURLLookup::install(&CCommandURLLookup::Instance());
    }
    void TearDown() override {
        IURLLookup::install(previousLookup);
        // The pages the host made go before the host does.
        for (const CKRHost::Place& place : host->OpenPlaces())
            delete place.page.data();
        server.reset();
        ProtocolTest::TearDown();
    }
    void StartServer(const SharePointServer::Options& options = SharePointServer::plain()) {
        server.reset(new SharePointServer(options));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    QStringList Seen() {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests())
            out << r.method() + " " + r.path() +
                       (r.json.value("depth").isString() ? " " + r.json.value("depth").toString()
                                                         : QString());
        return out;
    }
    QStringList Sites() {
        QStringList out;
        for (const auto& site : CSPSiteInfoRegistry::GetInstance().Sites())
            out << site.first;
        return out;
    }
    int Calls(const QString& fn) { return host->JournalNames().count(fn); }

    std::unique_ptr<SharePointServer> server;
    IURLLookup* previousLookup = nullptr;
};

// Answers the "Add a service" dialog with a URL, or cancels it.
void AnswerAddDialog(ModalAnswerer& answerer, const QString& url) {
    answerer.expect("OpenOnlineDialog", [url](QWidget* dlg) {
        if (url.isNull()) {
            ModalAnswerer::click(dlg, "pushButton");
            return;
        }
        dlg->findChild<QComboBox*>("CMB_URL")->setCurrentText(url);
        ModalAnswerer::click(dlg, "PB_OK");
    });
}

bool s_qorAsked = false;
QString s_qorURL;
bool RefuseAll(QString url) {
    s_qorAsked = true;
    s_qorURL = url;
    return false;
}
}  // namespace

TEST_F(PlacesWorkflowTest, TheAddDialogLauncher) {
    {
        ModalAnswerer answerer;
        AnswerAddDialog(answerer, QString());
        QString url = "kept";
        EXPECT_EQ(CResourcesMgr::GetInstance().AddSPPlaceDlgDoModal(url), 0);
        EXPECT_EQ(url, "kept");
        EXPECT_TRUE(answerer.done());
    }
    {
        ModalAnswerer answerer;
        AnswerAddDialog(answerer, "  HOST:81/Sites/A  ");
        QString url;
        EXPECT_EQ(CResourcesMgr::GetInstance().AddSPPlaceDlgDoModal(url), 1);
        EXPECT_EQ(url, "https://host:81/sites/a");
        EXPECT_TRUE(answerer.done());
    }
}

TEST_F(PlacesWorkflowTest, TheSiteBrowseLauncherRegistersItsSiteText) {
    StartServer();
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    const QString lib = server->url("/sites/a/Shared%20Documents").toString();
    // Without the register flag nothing happens.
    EXPECT_EQ(res.SPSiteBrowseDlgDoModal(lib, lib + "///", true, false, true, true), -1);
    EXPECT_TRUE(Sites().isEmpty());
    EXPECT_EQ(Calls("KRAppShowOpenPlace"), 0);

    // The site text, not the first URL, with one "/" at its end.
    EXPECT_EQ(res.SPSiteBrowseDlgDoModal("ignored", lib + "///", false, true, true, true), -1);
    EXPECT_EQ(Sites(), QStringList{lib + "/"});
    ASSERT_EQ(host->OpenPlaces().size(), 1);
    EXPECT_EQ(host->OpenPlaces().at(0).title, lib + "/");
    EXPECT_EQ(host->ShownOpenPlace(), lib + "/");
    EXPECT_EQ(Seen(), QStringList{"PROPFIND /sites/a/Shared%20Documents 1"});  // the page

    // Again: the time is refreshed, no second place, and it is shown again.
    EXPECT_EQ(res.SPSiteBrowseDlgDoModal(lib, lib, false, true, true, true), -1);
    EXPECT_EQ(Sites(), QStringList{lib + "/"});
    EXPECT_EQ(host->OpenPlaces().size(), 1);
    EXPECT_EQ(Calls("KRAppShowOpenPlace"), 2);
}

TEST_F(PlacesWorkflowTest, ARefusedSettingsWriteWarnsAndShowsNoPlace) {
    host->Settings().FailWritesIn("SharePoint/Sites");
    host->ExpectMessageBox("could not be added", KR_ICON_WARNING, KR_MB_OK);
    EXPECT_EQ(CResourcesMgr::GetInstance().SPSiteBrowseDlgDoModal(QString(), "https://h/s/", false,
                                                                  true, true, true),
              -1);
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_TRUE(Sites().isEmpty());
    EXPECT_TRUE(host->OpenPlaces().isEmpty());
    EXPECT_EQ(Calls("KRAppShowOpenPlace"), 0);
}

TEST_F(PlacesWorkflowTest, OpenSiteBrowserRegistersNothing) {
    CGlobalHandler::m_pFunGetQorAllowSta = &RefuseAll;
    s_qorAsked = false;
    EXPECT_FALSE(CSPSiteBrowseDlg::OpenSiteBrowser("https://h/s/", true, true, true));
    EXPECT_TRUE(s_qorAsked);
    s_qorAsked = false;
    EXPECT_FALSE(CSPSiteBrowseDlg::OpenSiteBrowser("https://h/s/", false, true, true));
    EXPECT_FALSE(s_qorAsked);
    EXPECT_TRUE(Sites().isEmpty());
    EXPECT_EQ(Calls("KRAppShowOpenPlace"), 0);
}

TEST_F(PlacesWorkflowTest, ValidateURLWithoutProbe) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
    } const cases[] = {
        {"https://h:8443/sites/s/", true, "https://h:8443"},
        {"http://h/x.pdf", true, "http://h"},
        {"https:///sites/s", false, ""},
        {"not a url", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString url = c.url, hostText;
        if (!c.ok)
            host->ExpectMessageBox("Invalid URL. Please check the URL and try again.",
                                   KR_ICON_INFORMATION, KR_MB_OK);
        EXPECT_EQ(CAddSPPlace::ValidateURL(url, hostText, false), c.ok);
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(hostText, c.host);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
    }
}

TEST_F(PlacesWorkflowTest, AnAcceptanceFromBeforeTheProbeStays) {
    TestCA ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    StartServer(
        SharePointServer::Options{ca.selfSigned().cert, ca.selfSigned().key, false, QString()});
    const QString key = QString("https://127.0.0.1:%1").arg(server->port());
    // The user accepted the certificate on an earlier request.
    {
        host->ExpectMessageBox(kCertificate, -1, KR_MB_YES);
        CURLanalyzer url(server->url("/sites/a/").toString());
        TestVerbCmd cmd(url, CRPCpkgHeadHelper::kOptions);
        EXPECT_TRUE(CHttpCommand::FakeExecute(cmd, nullptr));
        ASSERT_TRUE(CAuthProvider::GetInstance().IsIgnoreSecureFailure(key));
    }
    QString url = server->url("/sites/a/Shared%20Documents").toString(), hostText;
    EXPECT_TRUE(CAddSPPlace::ValidateURL(url, hostText, true));
    EXPECT_EQ(hostText, key);
    EXPECT_TRUE(CAuthProvider::GetInstance().IsIgnoreSecureFailure(key));
    EXPECT_FALSE(CAuthProvider::GetInstance().m_bProbeMode);
    EXPECT_FALSE(CAuthProvider::GetInstance().m_bProbeAccepted);
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(host->MessageBoxes().size(), 1);
}

TEST_F(PlacesWorkflowTest, ARefusedProbeCertificateFailsSilently) {
    TestCA ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    StartServer(
        SharePointServer::Options{ca.selfSigned().cert, ca.selfSigned().key, false, QString()});
    host->ExpectMessageBox(kCertificate, -1, KR_MB_NO);
    QString url = server->url("/sites/a/").toString(), hostText;
    EXPECT_FALSE(CAddSPPlace::ValidateURL(url, hostText, true));
    EXPECT_EQ(host->MessageBoxes().size(), 1);
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_FALSE(CAuthProvider::GetInstance().m_bProbeMode);
}

TEST_F(PlacesWorkflowTest, AnOpenedDocumentRegistersItsServerOnce) {
    StartServer();
    const QString doc = server->url("/sites/a/Shared%20Documents/a.pdf").toString();
    const QString root = QString("http://127.0.0.1:%1/").arg(server->port());
    CAddSPPlace::RegisterServerOfDocument(doc);
    EXPECT_EQ(Seen(), QStringList({"OPTIONS /sites/a/Shared%20Documents/",
                                   "PROPFIND /sites/a/Shared%20Documents/ 0"}));
    EXPECT_EQ(Sites(), QStringList{root});
    EXPECT_TRUE(host->OpenPlaces().isEmpty());  // a place only from the next start
    const QString time = CSPSiteInfoRegistry::GetInstance().Sites().at(root).m_strTime;

    // Registered: no request, only the time is refreshed.
    ASSERT_TRUE(server->clearRequests());
    CAddSPPlace::RegisterServerOfDocument(doc);
    EXPECT_TRUE(Seen().isEmpty()) << Seen().join(", ").toStdString();
    EXPECT_EQ(Sites(), QStringList{root});
    EXPECT_NE(CSPSiteInfoRegistry::GetInstance().Sites().at(root).m_strTime, time);
}

TEST_F(PlacesWorkflowTest, TheOtherPlugInIsAskedOnTheOpenRoad) {
    StartServer();
    CGlobalHandler::m_pFunGetQorAllowSta = &RefuseAll;
    s_qorAsked = false;
    ModalAnswerer answerer;
    AnswerAddDialog(answerer, server->url("/sites/a/Shared%20Documents").toString());
    CAddSPPlace::OnClickedSPPlaceOpen(nullptr);
    EXPECT_TRUE(answerer.done());
    EXPECT_TRUE(s_qorAsked);
    EXPECT_EQ(s_qorURL, QString("http://127.0.0.1:%1").arg(server->port()));
    EXPECT_EQ(Seen().size(), 2);  // the probes ran; the refusal comes after them
    EXPECT_TRUE(Sites().isEmpty());
    EXPECT_TRUE(host->OpenPlaces().isEmpty());
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

TEST_F(PlacesWorkflowTest, ADocumentBecomesTheURLOfItsSite) {
    StartServer();
    const QString doc = server->url("/sites/a/Shared%20Documents/a.pdf").toString();
    QString url = doc, hostText;
    EXPECT_TRUE(CAddSPPlace::ValidateURL(url, hostText, true));
    EXPECT_EQ(url, server->url("/sites/a").toString());
    EXPECT_EQ(Seen().join(", ").toStdString(),
              "OPTIONS /sites/a/Shared%20Documents/, PROPFIND /sites/a/Shared%20Documents/a.pdf "
              "0, POST /sites/a/Shared%20Documents/_vti_bin/Webs.asmx");

    // A server that does not tell the site: its message, and no URL.
    ASSERT_TRUE(server->setFault("/sites/a/Shared Documents/_vti_bin", "500", "No site", 0));
    host->ExpectMessageBox("", -1, KR_MB_OK);
    url = doc;
    EXPECT_FALSE(CAddSPPlace::ValidateURL(url, hostText, true));
    EXPECT_TRUE(url.isEmpty());
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(host->MessageBoxes().size(), 1);
}
