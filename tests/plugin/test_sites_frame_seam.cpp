// The frame reaches the registered sites through the seam this library fills:
// one Open place and one Save As entry per site, oldest first.
#include <QWidget>

#include "CFrameSeams.h"
#include "CFrameSeamsSites.h"
#include "CGlobalHandler.h"
#include "CSPSiteInfoRegistry.h"
#include "CUtility.h"
#include "frame_test_util.h"

// Links the seam's file in, as the plug-in module takes the whole library; its
// fill then runs before main.
void (*volatile g_linkSeams)() = &InstallSiteSeams;

namespace {
qint64 s_clock = 0;
QStringList s_places;

class SiteSeamTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        s_clock = 1700000000;
        s_places.clear();
        CUtility::s_pfnNowSecs = [] { return s_clock; };
        CSPSiteInfoRegistry::GetInstance().EnumerateSites();
    }
    void TearDown() override {
        CFrameSeams::AddNewSiteEntryPage = nullptr;
        CFrameSeams::AddSiteEntryToSave = nullptr;
        CUtility::s_pfnNowSecs = nullptr;
        CSPSiteInfoRegistry::GetInstance().EnumerateSites();
        FrameTest::TearDown();
    }
};

TEST_F(SiteSeamTest, PlacesFollowTheRegistryOldestFirst) {
    ASSERT_NE(CFrameSeams::SiteURLs, nullptr);
    CFrameSeams::AddNewSiteEntryPage = [](const QString& url) { s_places << "open " + url; };
    CFrameSeams::AddSiteEntryToSave = [](QWidget*, const QString& url) {
        s_places << "save " + url;
    };
    CGlobalHandler::GetInstance().InitSPSites();
    EXPECT_TRUE(s_places.isEmpty());

    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    // Names sort the other way round from their ages.
    ASSERT_TRUE(registry.RegisterNewSite("https://h/zeta/", "https://h/zeta/"));
    s_clock += 10;
    ASSERT_TRUE(registry.RegisterNewSite("https://h/alpha/", "https://h/alpha/"));
    CGlobalHandler::GetInstance().InitSPSites();
    CGlobalHandler::KRCustomSaveDlgCreate(nullptr, nullptr);
    EXPECT_EQ(s_places, QStringList({"open https://h/zeta/", "open https://h/alpha/",
                                     "save https://h/zeta/", "save https://h/alpha/"}));
}
}  // namespace
