// The Open place of a registered site: added through the frame's seam, its
// page made by the host's choice with the site's first listing, removed with
// its site; the places' one icon.
#include <QCoreApplication>
#include <QImage>
#include <QPointer>

#include "CAddSPPlacePages.h"
#include "CBrowseSPSiteStrategy.h"
#include "CFrameSeams.h"
#include "CFrameSeamsSites.h"
#include "CRegistryIterator.h"
#include "CSPSiteBrowseDlg.h"
#include "CSPSiteInfoRegistry.h"
#include "SharePointServer.h"
#include "frame_test_util.h"

// Drives the Open places of sites in-process, against a SharePointServer started for each test and
// the host that FrameTest provides. A test registers sites, adds places through the seam or
// directly, lets the host choose or remove them, and checks the page, the registry and the
// server's request log. The registry singleton and the static hooks outlive a test, so the fixture
// enumerates the sites again at both ends and clears the save hook.
void (*volatile g_linkPlaceSeams)() = &InstallSiteSeams;

namespace {
// The lambda set as s_pfnSave captures nothing, so its count has to live outside the test body.
int g_saved = 0;
}

class PlacesTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        InstallSiteSeams();
        server.reset(new SharePointServer(SharePointServer::plain()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        site = server->url("/sites/a/").toString();
        // The registry is one object for the whole process; enumerating again makes it follow this
        // test's store instead of keeping sites from an earlier test.
        CSPSiteInfoRegistry::GetInstance().EnumerateSites();
    }
    void TearDown() override {
        // Reset here and not in the test, because a failed ASSERT returns early and would leave
        // the hook set for the next test.
        CSaveAsStrategy::s_pfnSave = nullptr;
        server.reset();
        CSPSiteInfoRegistry::GetInstance().EnumerateSites();
        FrameTest::TearDown();
    }
    std::unique_ptr<SharePointServer> server;
    QString site;
};

TEST_F(PlacesTest, OpenPlaceMakesAPageAndItsRemovalForgetsTheSite) {
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    ASSERT_TRUE(registry.RegisterNewSite(site, site));
    ASSERT_NE(CFrameSeams::AddNewSiteEntryPage, nullptr);
    CFrameSeams::AddNewSiteEntryPage(site);
    ASSERT_EQ(host->OpenPlaces().size(), 1);
    const CKRHost::Place place = host->OpenPlaces().first();
    EXPECT_EQ(place.title, site);
    EXPECT_EQ(place.key, "sharepoint");
    EXPECT_FALSE(place.icon.isNull());
    EXPECT_EQ(CAddSPPlace::ClientURL(place.client), site);

    // Empties the log so that what follows holds just the requests caused by choosing the place.
    server->clearRequests();
    // A QPointer turns null when its widget is destroyed, which is how the deletion is seen
    // further down.
    QPointer<QWidget> page = host->ChooseOpenPlace(site);
    auto* browse = qobject_cast<CSPSiteBrowseDlg*>(page.data());
    ASSERT_NE(browse, nullptr);
    QStringList log;
    for (const SharePointServer::Request& r : server->requests())
        log << r.method() + " " + r.decodedPath() + " " + r.header("Depth");
    // One request suffices: Depth 1 covers the folder and its direct children. The site URL ends
    // in a slash, the requested path does not.
    EXPECT_EQ(log.join("|"), "PROPFIND /sites/a 1");
    EXPECT_EQ(browse->Listing().count("Shared Documents"), 1u);
    EXPECT_FALSE(browse->IsSaveAs());

    EXPECT_TRUE(host->RemoveOpenPlace(site));
    // Deferred deletions wait for an event loop, and the test body runs none, so they are
    // delivered by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());
    EXPECT_FALSE(registry.ExistSite(site));
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

TEST_F(PlacesTest, AnUnregisteredURLKeepsItsOwnURLAndSaveReachesOnlyBrowsePages) {
    // The iterator stands on another site; the place still names its own.
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    const QString other = server->url("/").toString();
    ASSERT_TRUE(registry.RegisterNewSite(other, other));
    ASSERT_TRUE(registry.Iterator().GotoSite(registry.Sites().begin()->first));
    CAddSPPlace::AddNewSiteEntryPage(site);
    ASSERT_EQ(host->OpenPlaces().size(), 1);
    EXPECT_EQ(CAddSPPlace::ClientURL(host->OpenPlaces().first().client), site);

    QWidget plain;
    EXPECT_FALSE(CFrameSeams::SaveAsPageDoSave(&plain));
    QWidget holder;
    // The page has both a parent widget and a unique_ptr. It is reset before the holder goes out
    // of scope; a destroyed child leaves its parent, so it is deleted once.
    std::unique_ptr<QWidget> page(
        CAddSPPlace::KRSaveDlgBackstageCreateProc(&holder, host->OpenPlaces().first().client));
    auto* browse = qobject_cast<CSPSiteBrowseDlg*>(page.get());
    ASSERT_NE(browse, nullptr);
    EXPECT_TRUE(browse->IsSaveAs());
    g_saved = 0;
    CSaveAsStrategy::s_pfnSave = [](CSaveAsStrategy&) { ++g_saved; };
    EXPECT_TRUE(CFrameSeams::SaveAsPageDoSave(page.get()));
    EXPECT_EQ(g_saved, 1);
    page.reset();
    // No place was added for this site, so removing the open place below would not take it out of
    // the registry.
    registry.RemoveSite(registry.Sites().begin()->first);
    EXPECT_TRUE(host->RemoveOpenPlace(site));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Start-up adds a place per registered site: they share one icon, built once
// from the resource, whose image is the resource's.
TEST_F(PlacesTest, OpenPlacesShareOneIconOfTheResource) {
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    const QString other = server->url("/sites/b/").toString();
    ASSERT_TRUE(registry.RegisterNewSite(site, site));
    ASSERT_TRUE(registry.RegisterNewSite(other, other));
    CAddSPPlace::AddNewSiteEntryPage(site);
    CAddSPPlace::AddNewSiteEntryPage(other);
    ASSERT_EQ(host->OpenPlaces().size(), 2);
    const QIcon first = host->OpenPlaces()[0].icon;
    // Copies of one QIcon share a cache key, while icons built separately get different ones, even
    // from the same image.
    EXPECT_EQ(first.cacheKey(), host->OpenPlaces()[1].icon.cacheKey())
        << "each place built an icon of its own";
    const QImage resource(":/imagessp/sharepoint");
    ASSERT_FALSE(resource.isNull());
    const QImage shown = first.pixmap(resource.size(), QIcon::Normal, QIcon::On).toImage();
    // QImage equality also compares the pixel format, so both sides are converted to one format
    // first.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              resource.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // removing the places forgets their sites
    for (const QString& s : {site, other})
        EXPECT_TRUE(host->RemoveOpenPlace(s));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(registry.Sites().empty());
}
