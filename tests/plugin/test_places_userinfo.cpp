// A typed address whose password holds "?", "#" or "/": the whole user
// information goes before the address is stored (last-entered locations, the
// site registry, the host's recent files), probed or resolved.
#include <QComboBox>
#include <QFile>

#include "CAddSPPlace.h"
#include "CFileOpenRecorder.h"
#include "CHostSettings.h"
#include "CSPSiteInfoRegistry.h"
#include "CURLCommands.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "protocol_test_util.h"

namespace {
class PlacesUserInfoTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        CSPSiteInfoRegistry::GetInstance().EnumerateSites();
        previousLookup = IURLLookup::install(&CCommandURLLookup::Instance());
        server.reset(new SharePointServer(SharePointServer::plain()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    void TearDown() override {
        IURLLookup::install(previousLookup);
        for (const CKRHost::Place& place : host->OpenPlaces())
            delete place.page.data();
        server.reset();
        ProtocolTest::TearDown();
    }
    QStringList Values(const QString& section) {
        QStringList out;
        CHostSettings& settings = host->Settings();
        for (int i = 0; i < settings.CountEntries(section); ++i) {
            QString name, value;
            settings.EntryName(section, i, &name);
            settings.ReadString(section, name, &value);
            out << value;
        }
        return out;
    }
    // Every text the host holds or saved: settings, places, recent files.
    QStringList HostTexts() {
        QStringList texts;
        for (const QString& section : host->Settings().Sections())
            texts << section << Values(section);
        for (const CKRHost::Place& place : host->OpenPlaces())
            texts << place.title;
        for (const CKRHost::RecentFile& r : host->RecentFiles())
            texts << r.text << r.name;
        QFile file(CHostSettings::FilePath());
        if (file.open(QIODevice::ReadOnly))
            texts << QString::fromUtf8(file.readAll());
        return texts;
    }
    void ExpectNone(const QStringList& secrets) {
        for (const QString& text : HostTexts())
            for (const QString& s : secrets)
                EXPECT_FALSE(text.contains(s)) << text.toStdString();
    }

    std::unique_ptr<SharePointServer> server;
    IURLLookup* previousLookup = nullptr;
};

TEST_F(PlacesUserInfoTest, TypedPasswordIsNeitherStoredNorResolved) {
    const QString site =
        QString("http://127.0.0.1:%1/sites/a/shared%20documents").arg(server->port());
    const char* const passwords[] = {"hunter2?x", "pa#ss", "pa/ss"};
    for (const char* password : passwords) {
        SCOPED_TRACE(password);
        ASSERT_TRUE(server->clearRequests());
        const QString typed = QString("http://frank:%1@127.0.0.1:%2/sites/a/Shared%20Documents")
                                  .arg(password)
                                  .arg(server->port());
        ModalAnswerer answerer;
        answerer.expect("OpenOnlineDialog", [typed](QWidget* dlg) {
            dlg->findChild<QComboBox*>("CMB_URL")->setCurrentText(typed);
            ModalAnswerer::click(dlg, "PB_OK");
        });
        CAddSPPlace::OnClickedSPPlaceOpen(nullptr);
        EXPECT_TRUE(answerer.done());
        EXPECT_TRUE(host->MessageBoxes().isEmpty());
        // probed at 127.0.0.1, not at a host read out of the password
        EXPECT_FALSE(server->requests().isEmpty());
        EXPECT_EQ(Values("SharePoint/LastEnterLocation"), QStringList{site});
        ASSERT_EQ(CSPSiteInfoRegistry::GetInstance().Sites().size(), 1u);
        EXPECT_EQ(CSPSiteInfoRegistry::GetInstance().Sites().begin()->first, site + "/");
        ExpectNone({password, "frank"});
    }

    // The registry and the recent files cut it themselves too.
    EXPECT_TRUE(CSPSiteInfoRegistry::GetInstance().RegisterNewSite("https://frank:pa#ss@h/s/",
                                                                   "https://frank:pa#ss@h/s/"));
    EXPECT_EQ(CSPSiteInfoRegistry::GetInstance().Sites().count("https://h/s/"), 1u);
    CFileOpenRecorder::GetInstance().RecordOpenFile("https://frank:pa/ss@h/s/Docs/a.pdf",
                                                    QString());
    ASSERT_FALSE(host->RecentFiles().isEmpty());
    EXPECT_EQ(host->RecentFiles().first().text, "https://h/s/Docs/a.pdf");
    EXPECT_EQ(host->RecentFiles().first().name, "a.pdf");
    ExpectNone({"pa#ss", "pa/ss", "hunter2", "frank"});
}
}  // namespace
