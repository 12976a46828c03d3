// Sites registered by this process (over the host stand-in's store, with a
// clock the test sets) are, in time order, the Open places of a reader-host
// started afterwards on the same settings; its runs leave the settings as
// they were.
#include <QJsonArray>

#include "CSPSiteInfoRegistry.h"
#include "CUtility.h"
#include "browse_road_util.h"
#include "frame_test_util.h"

using namespace road;

namespace {
qint64 s_now = 0;
qint64 Now() {
    return s_now;
}

class BrowseRoadRestart : public FrameTest {
protected:
    void SetUp() override {
        dir = NewRunDir("restart");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", (dir + "/config").toLocal8Bit());
        FrameTest::SetUp();
        CUtility::s_pfnNowSecs = &Now;
    }
    void TearDown() override {
        CUtility::s_pfnNowSecs = nullptr;
        FrameTest::TearDown();
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }
    QString dir;

private:
    QByteArray m_oldConfig;
};

TEST_F(BrowseRoadRestart, RegisteredSitesAreTheOpenPlacesInTimeOrder) {
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    registry.EnumerateSites();  // this host's store: empty
    ASSERT_TRUE(registry.Sites().empty());
    const QString h = "https://sp.example";
    const struct {
        qint64 at;
        const char* path;
        bool added;
    } steps[] = {{2, "/sites/c/", true}, {0, "/sites/a/", true},
                 {1, "/sites/b/", true}, {3, "/sites/e/", true},
                 {3, "/sites/d/", true}, {4, "/sites/a/", false}};  // refreshed: now + 1 s, so last
    for (const auto& s : steps) {
        s_now = 1700000000 + s.at;
        EXPECT_EQ(registry.RegisterNewSite(h + s.path, h + s.path), s.added) << s.path;
    }
    const QJsonArray stored = ReadSettings(dir);
    ASSERT_FALSE(stored.isEmpty());
    // The store holds the entries basenc makes of each site's time.
    QStringList names;
    for (const QJsonValue& e : SectionsByName(stored).value("SharePoint/Sites").toArray())
        names << e.toArray().at(0).toString();
    names.sort();
    QStringList expectedNames;
    for (const auto& t : {std::make_pair(1, "b"), std::make_pair(2, "c"), std::make_pair(3, "d"),
                          std::make_pair(3, "e"), std::make_pair(5, "a")})
        expectedNames << EntryName(QString::number(1700000000 + t.first),
                                   h + "/sites/" + t.second + "/");
    expectedNames.sort();
    EXPECT_EQ(names, expectedNames);

    const QString order =
        QString("%1/sites/b/ %1/sites/c/ %1/sites/d/ %1/sites/e/ %1/sites/a/").arg(h);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const HostRun run = RunHost(dir, "expect-places " + order + "\nquit\n");
        ExpectCleanRun(run);
        QStringList added;
        for (const QJsonObject& c : Calls(run.journal, "KRAppAddBackstageOpenPlace"))
            added << c.value("args").toArray().at(3).toString();
        EXPECT_EQ(added.join(' '), order);
        EXPECT_EQ(SectionsByName(ReadSettings(dir)), SectionsByName(stored));
    }
}
}  // namespace
