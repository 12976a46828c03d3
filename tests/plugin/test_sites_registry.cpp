// The site registry over the host's settings store: entry names (checked
// against basenc), loading rules, registering, refreshing, the 200-site cap
// across a restart, removal with the host's recent files, and the iterator
// and browse tracker reading it.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <vector>

#include "CBrowseTracker.h"
#include "CHostSettings.h"
#include "CRegistryIterator.h"
#include "CSPSiteInfoRegistry.h"
#include "CUtility.h"
#include "frame_test_util.h"

namespace {
// Drives CSPSiteInfoRegistry over the settings store of a test host, under a clock the tests set.
// A site is one entry in this section: its name encodes "time@name" and its value is the URL;
// recent and pinned folders lie in sections named after the site. Tests write entries or a seed,
// let a registry load them, change sites through it and compare its map with the store. The
// iterator and the browse tracker read that same registry. Entries written straight to the store
// count only after the next load, and the clock must be set before a site is registered, because
// its time goes into the entry name.
const QString kSites = "SharePoint/Sites";

// Seconds, moved by plain assignment. It lies outside the fixture because the clock hook is an
// ordinary function without access to a test object.
qint64 s_now = 0;
qint64 Now() {
    return s_now;
}

// Encodes with an outside program, so that expected names do not come from the code under test.
// -w0 turns off line wrapping, which would break up long names.
QString Basenc(const QByteArray& bytes) {
    return QString::fromLatin1(RunProgram("basenc", {"--base64url", "-w0"}, bytes)).trimmed();
}

// Gives each test a fresh host, a fixed start time and helpers for both sides of a restart: what
// lies in the store and what a registry makes of it.
class SitesTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        s_now = 1700000000;
        CUtility::s_pfnNowSecs = &Now;
    }
    // The hooks are static and would outlive the test, so they are cleared before the host goes.
    void TearDown() override {
        CUtility::s_pfnNowSecs = nullptr;
        CBrowseTracker::s_pfnSPDocumentURL = nullptr;
        FrameTest::TearDown();
    }
    // Ask for it anew after Restart: a reference kept from before belongs to the destroyed host.
    CHostSettings& Store() { return host->Settings(); }
    // A new host over the saved settings (after `seed` replaced them).
    void Restart(const QJsonArray* seed = nullptr) {
        // Faults of the old host have to be reported now, since it is gone before TearDown.
        EXPECT_TRUE(host->CheckAtEnd()) << host->Faults().join("\n").toStdString();
        // The old host goes before the seed is written, so it can no longer write over it.
        host.reset();
        if (seed) {
            QFile file(CHostSettings::FilePath());
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(*seed).toJson());
        }
        CKRHost::Options options;
        options.loadSettings = true;
        host.reset(new CKRHost(options));
        // The new host needs the process id again, and the global manager pointer would otherwise
        // still point into the destroyed host.
        host->SetPID(_gPID);
        _gpCoreHFTMgr = host->Manager();
    }
    // Site entries as the plug-in writes them, straight into a seed.
    static QJsonArray SitesSeed(const QList<QPair<qint64, QString>>& sites,
                                const QJsonArray& more = QJsonArray()) {
        QJsonArray entries;
        for (const auto& s : sites)
            entries.append(QJsonArray{
                CSPSiteInfoRegistry::BuildSiteEntry(QString::number(s.first), s.second), s.second});
        QJsonArray seed = more;
        // The sites section goes in front of the sections given in `more`. Within it, entries keep
        // the order of the list, so a test can seed an order that differs from age and name.
        seed.prepend(QJsonObject{{"section", kSites}, {"entries", entries}});
        return seed;
    }
    // Writes a site entry as the plug-in would.
    void StoreSite(qint64 time, const QString& name, const QString& value = QString()) {
        // A null value stands for "same as the name"; an empty but non-null string is stored as it
        // is. No registry learns of the entry until it loads again.
        Store().WriteString(kSites,
                            CSPSiteInfoRegistry::BuildSiteEntry(QString::number(time), name),
                            value.isNull() ? name : value);
    }
    // Names in the order the store counts them, not sorted.
    QStringList Entries(const QString& section) {
        QStringList names;
        for (int i = 0; i < Store().CountEntries(section); ++i) {
            QString name;
            Store().EntryName(section, i, &name);
            names << name;
        }
        return names;
    }
    // Moves the iterator it is given and leaves it at the end of the walk.
    static QStringList Walk(CRegistryIterator& it) {
        QStringList names;
        for (it.FisrtSite(); !it.IsSiteDone(); it.NextSite())
            names << it.CurrentSiteName();
        return names;
    }
};

// Notes the sites whose removal is announced. It does not own the registry, and it must be
// detached before it goes out of scope.
class RecordingObserver : public CObserver {
public:
    explicit RecordingObserver(CSPSiteInfoRegistry* registry) : m_registry(registry) {}
    void Update(CSubject* subject) override {
        EXPECT_EQ(subject, m_registry);
        // The call comes in the middle of a removal: the flag is still set and ChangedSite names
        // the site that is going.
        EXPECT_TRUE(m_registry->IsRemoving());
        removed << m_registry->ChangedSite();
    }
    QStringList removed;

private:
    CSPSiteInfoRegistry* m_registry;
};

TEST_F(SitesTest, EntryNamesAreUrlSafeBase64WithPadding) {
    const QStringList names = {"https://h/",
                               "https://h/a/",
                               "https://h/sites/s/",
                               "https://h/~~~/",
                               "https://h/\?\?\?/",
                               "https://h/?>?>/",
                               QString::fromUtf8("https://h/\xC3\xA9t\xC3\xA9/"),
                               QString::fromUtf8("https://h/\xF0\x9F\x98\x80/")};
    QString all;
    // With the "@" these prefixes are 11, 2 and 12 bytes long. The last one shifts the name
    // against the groups of three bytes, so each name is also encoded at another offset.
    for (const char* time : {"1700000000", "7", "17000000001"}) {
        for (const QString& name : names) {
            const QString entry = CSPSiteInfoRegistry::BuildSiteEntry(time, name);
            const QByteArray bytes = (QString(time) + "@" + name).toUtf8();
            EXPECT_EQ(entry, Basenc(bytes)) << name.toStdString();
            EXPECT_EQ(entry.size() % 4, 0);
            EXPECT_EQ(entry.endsWith('='), bytes.size() % 3 != 0);
            EXPECT_EQ(CSPSiteInfoRegistry::TrimSiteEntryGetName(entry), name);
            EXPECT_EQ(CSPSiteInfoRegistry::TrimSiteEntryGetTime(entry), time);
            all += entry;
        }
    }
    // Shows that the special characters did occur, without which the next check would prove
    // nothing. As third byte of a group, "~" ends in the six bits for 62, written "-", and "?" in
    // those for 63, written "_".
    EXPECT_TRUE(all.contains('-'));
    EXPECT_TRUE(all.contains('_'));
    EXPECT_FALSE(all.contains('+') || all.contains('/'));
    // The current time, from the clock.
    EXPECT_EQ(CSPSiteInfoRegistry::BuildSiteEntry("https://h/"),
              CSPSiteInfoRegistry::BuildSiteEntry("1700000000", "https://h/"));
}

TEST_F(SitesTest, EntryNameDecoding) {
    const auto b64 = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
    };
    const QString good = b64("12@https://h/a/");
    // The decoded text is split at its first "@": "1@a@b" gives time "1" and name "a@b". Without
    // an "@" the whole text serves as both. A zero byte ends the text; the length 20 is spelled
    // out there (15 bytes, the zero, 4 more) because a plain literal would already stop at the
    // zero. Input with nothing to decode gives two empty strings.
    struct Case {
        QString entry;
        const char* name;
        const char* time;
    } cases[] = {
        {good, "https://h/a/", "12"},
        // foreign characters, "=" among them, are skipped
        {good.left(4) + " *=\n" + good.mid(4), "https://h/a/", "12"},
        {b64(QByteArray("12@https://h/a/\0junk", 20)), "https://h/a/", "12"},
        {b64("https://h/x/"), "https://h/x/", "https://h/x/"},
        {b64("1@a@b"), "a@b", "1"},
        {b64("1@"), "", "1"},
        {"", "", ""},
        {"!!!!", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSPSiteInfoRegistry::TrimSiteEntryGetName(c.entry), c.name)
            << c.entry.toStdString();
        EXPECT_EQ(CSPSiteInfoRegistry::TrimSiteEntryGetTime(c.entry), c.time)
            << c.entry.toStdString();
    }
}

TEST_F(SitesTest, LoadingRules) {
    {
        // An empty store makes loading return false; that is the answer for "no sites", not an
        // error.
        CSPSiteInfoRegistry empty;
        EXPECT_FALSE(empty.EnumerateSites());
        EXPECT_TRUE(empty.Sites().empty());
    }
    StoreSite(100, "https://h/a/");
    StoreSite(101, "https://h/b/", "HTTPS://H/B/");      // equal ignoring case: kept
    StoreSite(102, "https://h/c/", "https://h/other/");  // differs: skipped
    // An entry without "@" still loads: the whole text is its name, which equals the value but for
    // case, and it becomes the time as well.
    const QString noAt =
        QString::fromLatin1(QByteArray("https://h/x/").toBase64(QByteArray::Base64UrlEncoding));
    Store().WriteString(kSites, noAt, "https://H/x/");
    StoreSite(200, "https://h/d/");
    StoreSite(50, "https://h/d/");  // later in store order: the first stays
    // Twelve recent and twelve pinned folders, two more than the limit for recent ones. The
    // two-digit numbers make name order and number order agree, so it is plain which two have to
    // go.
    for (int i = 0; i < 12; ++i) {
        Store().WriteString(kSites + "/https://h/a/",
                            QString("%1@folder%1").arg(i, 2, 10, QChar('0')),
                            QString("https://h/a/f%1/").arg(i));
        Store().WriteString(kSites + "/https://h/a//Pinned", QString("%1@pin%1").arg(i),
                            QString("https://h/a/p%1/").arg(i));
    }
    const QStringList before = Entries(kSites);

    CSPSiteInfoRegistry registry;
    EXPECT_TRUE(registry.EnumerateSites());
    const CSPSiteInfoRegistry::SiteMap& sites = registry.Sites();
    QStringList names;
    // The map is sorted by name, so the store order does not show here.
    for (const auto& s : sites)
        names << s.first;
    EXPECT_EQ(names, QStringList({"https://h/a/", "https://h/b/", "https://h/d/", "https://h/x/"}));
    EXPECT_EQ(sites.at("https://h/b/").m_strURL, "HTTPS://H/B/");
    EXPECT_EQ(sites.at("https://h/d/").m_strTime, "200");
    EXPECT_EQ(sites.at("https://h/x/").m_strTime, "https://h/x/");
    EXPECT_EQ(sites.at("https://h/x/").m_strURL, "https://H/x/");

    // Of twelve recent folders the last ten by name stay, "02@folder02" to "11@folder11". The
    // pinned ones have no such limit and all twelve are there.
    const auto& recent = sites.at("https://h/a/").m_mapRecFolders;
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.count("00@folder00") + recent.count("01@folder01"), 0u);
    EXPECT_EQ(recent.at("11@folder11"), "https://h/a/f11/");
    EXPECT_EQ(sites.at("https://h/a/").m_mapPinedFolders.size(), 12u);
    EXPECT_EQ(CSPSiteInfoRegistry::s_nMaxRecFolderCount, 10);
    EXPECT_EQ(Entries(kSites), before);  // skipped entries stay
}

TEST_F(SitesTest, RegisterRefreshAndRefusedWrites) {
    CSPSiteInfoRegistry registry;
    // An empty name or URL is turned down before anything is written.
    EXPECT_FALSE(registry.RegisterNewSite("", "https://h/a/"));
    EXPECT_FALSE(registry.RegisterNewSite("https://h/a/", ""));
    EXPECT_TRUE(Entries(kSites).isEmpty());

    ASSERT_TRUE(registry.RegisterNewSite("https://h/a/", "https://h/a/"));
    EXPECT_EQ(Entries(kSites), QStringList({Basenc("1700000000@https://h/a/")}));
    QString value;
    ASSERT_TRUE(Store().ReadString(kSites, Basenc("1700000000@https://h/a/"), &value));
    EXPECT_EQ(value, "https://h/a/");

    // Again: a refresh to now + 1 s, the old entry removed.
    EXPECT_FALSE(registry.RegisterNewSite("https://h/a/", "https://h/a/"));
    EXPECT_EQ(Entries(kSites), QStringList({Basenc("1700000001@https://h/a/")}));
    EXPECT_EQ(registry.Sites().at("https://h/a/").m_strTime, "1700000001");
    // Within the same second the refresh rewrites the same entry: false.
    EXPECT_FALSE(registry.ChangeSiteTimeStamp("https://h/a/"));
    EXPECT_EQ(Entries(kSites).size(), 1);
    EXPECT_FALSE(registry.ChangeSiteTimeStamp("https://h/none/"));

    // A refused write changes nothing, for a new site and for a refresh.
    s_now += 10;
    Store().FailWrites(1);
    EXPECT_FALSE(registry.RegisterNewSite("https://h/b/", "https://h/b/"));
    EXPECT_EQ(registry.Sites().count("https://h/b/"), 0u);
    Store().FailWrites(1);
    // The old entry is still there after the refused write, so a refresh must not remove it until
    // the new one has been stored.
    EXPECT_FALSE(registry.ChangeSiteTimeStamp("https://h/a/"));
    EXPECT_EQ(registry.Sites().at("https://h/a/").m_strTime, "1700000001");
    EXPECT_EQ(Entries(kSites), QStringList({Basenc("1700000001@https://h/a/")}));

    // A name without its "/" gets one; the URL stays as given.
    EXPECT_TRUE(registry.RegisterNewSite("https://h/c", "https://h/c"));
    EXPECT_EQ(registry.Sites().at("https://h/c/").m_strURL, "https://h/c");
    EXPECT_EQ(registry.GetSiteURL("https://h/c/"), "https://h/c");
    EXPECT_EQ(registry.GetSiteURL("https://h/zz/"), "");
}

TEST_F(SitesTest, UserInfoNeverReachesTheStore) {
    CSPSiteInfoRegistry registry;
    // User and password are cut from both the name and the URL, so the site is found under the
    // bare address.
    EXPECT_TRUE(registry.RegisterNewSite("https://alice:s3cret@h/s/", "https://alice:s3cret@h/s/"));
    EXPECT_EQ(registry.Sites().count("https://h/s/"), 1u);
    EXPECT_EQ(registry.Sites().at("https://h/s/").m_strURL, "https://h/s/");
    // Reads the file itself, because a leftover could lie in an encoded name or another section
    // that the map does not show. The plain text must appear nowhere in it.
    QFile file(CHostSettings::FilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains("s3cret"));
    EXPECT_FALSE(text.contains("alice"));
    // With no user part nothing is cut: the colon before the port is no separator here, and the
    // space stays.
    EXPECT_EQ(CSPSiteInfoRegistry::StripUserInfo("https://h:8443/a b/"), "https://h:8443/a b/");
}

TEST_F(SitesTest, CapDropsTheOldestOnceAndSurvivesARestart) {
    // 200 sites, two of them sharing the oldest second; the one first by name
    // goes when the 201st comes.
    const qint64 t0 = s_now - 1000;
    // s001 stands before s000 in the seed though both have the time t0. If store order decided,
    // s001 would go first; the test wants the name to decide.
    QList<QPair<qint64, QString>> seeded = {{t0, "https://h/s001/"}, {t0, "https://h/s000/"}};
    QStringList expected = {"https://h/s001/"};
    for (int i = 2; i < 200; ++i) {
        const QString name = QString("https://h/s%1/").arg(i, 3, 10, QChar('0'));
        seeded.append({t0 + i, name});
        expected << name;
    }
    // Folder sections of the site that will be dropped. A section is named by the site with its
    // own closing slash, so the pinned one has two slashes before "Pinned".
    const QJsonArray folders = {
        QJsonObject{{"section", kSites + "/https://h/s000/"},
                    {"entries", QJsonArray{QJsonArray{"1@f", "https://h/s000/f/"}}}},
        QJsonObject{{"section", kSites + "/https://h/s000//Pinned"},
                    {"entries", QJsonArray{QJsonArray{"1@p", "https://h/s000/p/"}}}}};
    const QJsonArray seed = SitesSeed(seeded, folders);
    Restart(&seed);

    // Held by pointer so that it can be destroyed before the host is replaced. The constructor
    // already loads the sites.
    std::unique_ptr<CSPSiteInfoRegistry> registry(new CSPSiteInfoRegistry);
    ASSERT_EQ(registry->Sites().size(), 200u);
    RecordingObserver observer(registry.get());
    registry->Attach(&observer);
    // A recent file below the site about to be dropped. It is still listed afterwards: dropping by
    // the cap leaves the host's recent files alone, unlike a removal by the user.
    host->RecentFiles().append({"https://h/s000/a.pdf", "a.pdf", 1, 1, 1});
    ASSERT_TRUE(registry->RegisterNewSite("https://h/s200/", "https://h/s200/"));
    expected << "https://h/s200/";
    EXPECT_EQ(registry->Sites().size(), 200u);
    EXPECT_EQ(observer.removed, QStringList({"https://h/s000/"}));
    EXPECT_FALSE(registry->IsRemoving());
    EXPECT_EQ(registry->Sites().count("https://h/s000/"), 0u);
    EXPECT_EQ(registry->m_pIterator->CurrentSiteName(), "");  // it stood on the erased site
    EXPECT_FALSE(Entries(kSites).contains(
        CSPSiteInfoRegistry::BuildSiteEntry(QString::number(t0), "https://h/s000/")));
    // The site's entry, its recent section and its pinned section have to go together; a leftover
    // section would give a site registered later under the same name old folders.
    EXPECT_FALSE(Store().Sections().contains(kSites + "/https://h/s000/"));
    EXPECT_FALSE(Store().Sections().contains(kSites + "/https://h/s000//Pinned"));
    EXPECT_EQ(host->RecentFiles().size(), 1);
    EXPECT_TRUE(host->OpenPlaces().isEmpty());
    EXPECT_EQ(Entries(kSites).size(), 200);
    // The 199 remaining seeded sites from s001 on, then s200, which has the newest time.
    EXPECT_EQ(Walk(*registry->m_pIterator), expected);
    // One more: again exactly one goes, the oldest.
    ++s_now;
    ASSERT_TRUE(registry->RegisterNewSite("https://h/s201/", "https://h/s201/"));
    expected.removeFirst();
    expected << "https://h/s201/";
    EXPECT_EQ(observer.removed, QStringList({"https://h/s000/", "https://h/s001/"}));
    // The registry is destroyed below, so the observer has to let go of it first.
    registry->Detach(&observer);
    host->RecentFiles().clear();

    // A restart: a new host over the saved settings, a new registry.
    registry.reset();
    // No seed this time: the new host reads what the first one saved, which shows that the drops
    // and additions reached the file.
    Restart();
    CSPSiteInfoRegistry reloaded;
    EXPECT_EQ(reloaded.Sites().size(), 200u);
    EXPECT_EQ(Walk(*reloaded.m_pIterator), expected);
}

// Loading does not trim, so 250 sites stay 250. Registering one more drops just the oldest, 250 +
// 1 - 1 = 250, and the list never shrinks to 200 at a stroke.
TEST_F(SitesTest, TwoHundredFiftyLoadedStillDropOnlyOne) {
    QList<QPair<qint64, QString>> seeded;
    for (int i = 0; i < 250; ++i)
        seeded.append({s_now - 1000 + i, QString("https://h/s%1/").arg(i, 3, 10, QChar('0'))});
    const QJsonArray seed = SitesSeed(seeded);
    Restart(&seed);
    CSPSiteInfoRegistry registry;
    ASSERT_EQ(registry.Sites().size(), 250u);
    ASSERT_TRUE(registry.RegisterNewSite("https://h/new/", "https://h/new/"));
    EXPECT_EQ(registry.Sites().size(), 250u);
    EXPECT_EQ(registry.Sites().count("https://h/s000/"), 0u);
    EXPECT_EQ(registry.Sites().count("https://h/s001/"), 1u);
    EXPECT_EQ(Entries(kSites).size(), 250);
}

// Stands in for the host's own removal and takes nothing away.
bool KeepingRemove(const wchar_t*) {
    return false;  // a host that keeps the entry
}

TEST_F(SitesTest, RemovalTakesSettingsAndRecentFilesAlong) {
    StoreSite(100, "https://h/a/");
    StoreSite(101, "https://h/a/b/");
    StoreSite(102, "https://g/");
    Store().WriteString(kSites + "/https://h/a/", "1@f", "https://h/a/f/");
    Store().WriteString(kSites + "/https://h/a//Pinned", "1@p", "https://h/a/p/");
    Store().WriteString(kSites + "/https://h/a/b/", "1@f", "https://h/a/b/f/");
    // A recent file goes if its text holds the site name anywhere. Three of these five do, among
    // them one below the inner site and one with the name in mid-path; two are left.
    for (const char* text : {"https://h/a/x.pdf", "https://g/y.pdf", "https://h/a/b/z.pdf",
                             "/home/u/https://h/a/copy.pdf", "https://h/other.pdf"})
        host->RecentFiles().append({text, "n", 1, 1, 1});
    // The removal handler is static and works on the shared registry, so the test has to use that
    // one and load it again after writing the entries.
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    registry.EnumerateSites();
    RecordingObserver observer(&registry);
    registry.Attach(&observer);
    // Puts the iterator on the site about to go; afterwards it must stand on nothing and not on an
    // erased map element.
    ASSERT_TRUE(registry.m_pIterator->GotoSite("https://h/a/"));

    // Nothing for a null or empty name (every text holds "").
    CSPSiteInfoRegistry::KRRibbonRemoveSpSite(nullptr, nullptr);
    CSPSiteInfoRegistry::KRRibbonRemoveSpSite(nullptr, "");
    EXPECT_EQ(host->RecentFiles().size(), 5);
    EXPECT_TRUE(observer.removed.isEmpty());

    CSPSiteInfoRegistry::KRRibbonRemoveSpSite(nullptr, "https://h/a/");
    // Another removal follows below, which this observer should no longer hear of.
    registry.Detach(&observer);
    EXPECT_EQ(observer.removed, QStringList({"https://h/a/"}));
    EXPECT_EQ(registry.Sites().count("https://h/a/"), 0u);
    EXPECT_EQ(registry.Sites().count("https://h/a/b/"), 1u);
    EXPECT_EQ(registry.m_pIterator->CurrentSiteName(), "");
    EXPECT_EQ(registry.m_pIterator->CurrentSiteURL(), "");
    EXPECT_TRUE(registry.m_pIterator->IsFolderDone());
    EXPECT_EQ(Entries(kSites),
              QStringList({CSPSiteInfoRegistry::BuildSiteEntry("101", "https://h/a/b/"),
                           CSPSiteInfoRegistry::BuildSiteEntry("102", "https://g/")}));
    // The filter text ends in a slash, so the sites section itself is not matched, just the folder
    // sections below it.
    EXPECT_EQ(Store().Sections().filter("SharePoint/Sites/"),
              QStringList({kSites + "/https://h/a/b/"}));
    QStringList left;
    for (const auto& f : host->RecentFiles())
        left << f.text;
    EXPECT_EQ(left, QStringList({"https://g/y.pdf", "https://h/other.pdf"}));

    // A host that keeps the entry it was asked to remove: the scan still ends.
    host->RecentFiles().append({"https://g/kept.pdf", "n", 1, 1, 1});
    host->Override(45, 74, reinterpret_cast<void*>(&KeepingRemove));
    CSPSiteInfoRegistry::KRRibbonRemoveSpSite(nullptr, "https://g/");
    host->Override(45, 74, nullptr);
    EXPECT_EQ(registry.Sites().count("https://g/"), 0u);
    EXPECT_EQ(host->RecentFiles().size(), 3);
}

TEST_F(SitesTest, SiteNameOfAServerRoot) {
    CSPSiteInfoRegistry registry;
    ASSERT_TRUE(registry.RegisterNewSite("https://h/", "https://h/"));
    ASSERT_TRUE(registry.RegisterNewSite("https://g/sites/s/", "https://g/sites/s/"));
    ASSERT_TRUE(registry.RegisterNewSite("http://p:8080/", "http://p:8080/"));
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://h/sites/x/Docs/a.pdf", "https://h/"},
        {"https://h", "https://h/"},
        {"https://h///", "https://h/"},
        {"http://p:8080/a/b.pdf", "http://p:8080/"},
        {"http://p/a/b.pdf", ""},
        {"https://g/sites/s/Docs/a.pdf", ""},  // only a sub-site is registered
        {"https://H/x", ""},
        {"", ""},
        {"no-scheme/x", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry.GetSiteName(c.url), c.name) << c.url;
        // ExistSite has to agree with GetSiteName, true exactly where a name comes back.
        EXPECT_EQ(registry.ExistSite(c.url), QString(c.name) != "") << c.url;
    }
}

TEST_F(SitesTest, WalksOldestFirst) {
    CSPSiteInfoRegistry registry;
    CRegistryIterator& it = *registry.m_pIterator;
    EXPECT_EQ(it.CurrentSiteName(), "");  // before any positioning
    it.FisrtSite();
    EXPECT_TRUE(it.IsSiteDone());
    EXPECT_EQ(it.CurrentSiteURL(), "");

    const qint64 t = s_now;
    // The clock is set back between calls, so the sites are registered in the order a, b, c but
    // are aged b, c, a. A walk by registration or by name would give another order.
    s_now = t + 2;
    registry.RegisterNewSite("https://h/a/", "https://h/a/");
    s_now = t;
    registry.RegisterNewSite("https://h/b/", "https://h/b/");
    s_now = t + 1;
    registry.RegisterNewSite("https://h/c/", "https://h/c/");
    EXPECT_EQ(Walk(it), QStringList({"https://h/b/", "https://h/c/", "https://h/a/"}));

    // Equal times: both visited, by name.
    registry.RegisterNewSite("https://h/0/", "https://h/0/");
    EXPECT_EQ(Walk(it),
              QStringList({"https://h/b/", "https://h/0/", "https://h/c/", "https://h/a/"}));

    // A refresh puts the site last; GotoSite during a walk leaves the walk be.
    s_now = t + 5;
    // The refresh gives the time t + 6, one second past the clock and later than the other three.
    registry.RegisterNewSite("https://h/b/", "https://h/b/");
    QStringList seen;
    for (it.FisrtSite(); !it.IsSiteDone(); it.NextSite()) {
        seen << it.CurrentSiteName();
        // The walk keeps its own position apart from the current site. GotoSite changes just the
        // current one, and a failed call leaves even that as it was.
        EXPECT_TRUE(it.GotoSite("https://h/a/"));
        EXPECT_FALSE(it.GotoSite("https://h/none/"));
        EXPECT_EQ(it.CurrentSiteURL(), "https://h/a/");
    }
    EXPECT_EQ(seen, QStringList({"https://h/0/", "https://h/c/", "https://h/a/", "https://h/b/"}));
    EXPECT_EQ(it.CurrentSiteName(), "https://h/a/");  // done: it stays where it stood
}

TEST_F(SitesTest, FolderWalks) {
    // The folders sort by entry name as text: "1700000000@Docs" stands before "1@a@b", because "7"
    // comes before "@", then "9@" and "Plain". The name shown is what follows the first "@", so
    // "9@" has an empty one, and "Plain" is shown whole.
    for (const char* entry : {"1700000000@Docs", "Plain", "9@", "1@a@b"})
        Store().WriteString(kSites + "/https://h/a/", entry, QString("https://h/a/") + entry);
    for (const char* entry : {"5@Pinned one", "6@Pinned two"})
        Store().WriteString(kSites + "/https://h/a//Pinned", entry,
                            QString("https://h/a/") + entry);
    StoreSite(100, "https://h/a/");
    CSPSiteInfoRegistry registry;
    CRegistryIterator& it = *registry.m_pIterator;
    // Folder calls work on the current site; with none chosen they report an empty list and may
    // still be called.
    it.FisrtFolder();
    EXPECT_TRUE(it.IsFolderDone());  // no site yet
    EXPECT_EQ(it.GetFolderCount(), 0u);
    ASSERT_TRUE(it.GotoSite("https://h/a/"));
    EXPECT_EQ(it.GetFolderCount(), 4u);
    EXPECT_EQ(it.PinedGetFolderCount(), 2u);

    QStringList forward, urls;
    for (it.FisrtFolder(); !it.IsFolderDone(); it.NextFolder()) {
        forward << it.CurrentFolderName();
        urls << it.CurrentFolderURL();
    }
    EXPECT_EQ(forward, QStringList({"Docs", "a@b", "", "Plain"}));  // entry-name order
    EXPECT_EQ(urls.first(), "https://h/a/1700000000@Docs");
    QStringList backward;
    // Starts at the last folder and goes up. Prepending turns the result round again, so it must
    // equal the forward walk.
    for (it.EndFolder(); !it.IsFolderBegin(); it.UpFolder()) {
        backward.prepend(it.ReverseCurrentFolderName());
        EXPECT_TRUE(it.ReverseCurrentFolderURL().startsWith("https://h/a/"));
    }
    EXPECT_EQ(backward, forward);
    QStringList pinned;
    // Pinned folders have a position and accessors of their own, apart from the recent ones.
    for (it.PinedFisrtFolder(); !it.PinedIsFolderDone(); it.PinedNextFolder())
        pinned << it.PinedCurrentFolderName() + "=" + it.PinedCurrentFolderURL();
    EXPECT_EQ(pinned, QStringList({"Pinned one=https://h/a/5@Pinned one",
                                   "Pinned two=https://h/a/6@Pinned two"}));
    EXPECT_EQ(it.TrimFolderEntryGetName("x@y@z"), "y@z");
    EXPECT_EQ(it.TrimFolderEntryGetName("xyz"), "xyz");
}

TEST_F(SitesTest, FolderWritersChangeNothing) {
    CSPSiteInfoRegistry registry;
    registry.RegisterNewSite("https://h/a/", "https://h/a/");
    const QStringList sections = Store().Sections();
    const auto site = registry.Sites().find("https://h/a/");
    // Returns false and stores nothing, yet ChangedSite names the site afterwards.
    EXPECT_FALSE(registry.RegisterNewRecFolder("https://h/a/", "f", "u", true));
    EXPECT_EQ(registry.ChangedSite(), "https://h/a/");
    EXPECT_FALSE(registry.RegisterDelRecFolder("a", "b", "c"));
    EXPECT_FALSE(registry.RegisterDelPinedRecFolder("a", "b", "c"));
    EXPECT_FALSE(registry.RegisterPinedNewRecFolder("a", "b", "c"));
    EXPECT_FALSE(registry.ChangePinedFolderTimeStamp("a", "b", "c"));
    EXPECT_FALSE(registry.ChangeFolderTimeStamp("a", "b", "c"));
    EXPECT_FALSE(registry.DoRegisterNewRecFolder("a", "b", "c", site));
    EXPECT_FALSE(registry.DoRegisterNewRecFolderFromPined("a", "b", "c", site));
    EXPECT_FALSE(registry.DoRegisterPinedNewRecFolder("a", "b", "c", site));
    EXPECT_FALSE(registry.DoRegisterPinedNewRecFolderFromUnPined("a", "b", "c", site));
    // The end of the map is accepted here: both calls return false.
    EXPECT_FALSE(registry.EnumerateNamedSite(registry.Sites().end()));
    EXPECT_FALSE(registry.EnumeratePinedNamedSite(registry.Sites().end()));
    // Folder writes would land in sections named after the site, so an unchanged list shows that
    // no such section was made.
    EXPECT_EQ(Store().Sections(), sections);
}

// The folder name has a dot in it, so that a folder is not mistaken for a file by its dot.
bool SPDocumentURL(_t_KR_Document*, QString* url) {
    *url = "https://h/sites/s/Docs/Q1.2024/report.pdf";
    return true;
}
bool NoSPDocument(_t_KR_Document*, QString*) {
    return false;
}

TEST_F(SitesTest, BrowseTracker) {
    StoreSite(100, "https://h/");
    StoreSite(101, "https://g/sites/s/");
    CSPSiteInfoRegistry::GetInstance().EnumerateSites();
    CBrowseTracker& tracker = CBrowseTracker::GetInstance();
    // The site comes from the server root of the URL. For the second URL just a sub-site is
    // registered, so the current site becomes empty and does not stay at the former one.
    tracker.SetCurSiteAndRecordFolderInfo("https://h/sites/s/Docs/a.pdf");
    EXPECT_EQ(tracker.CurrentSite(), "https://h/");
    EXPECT_TRUE(tracker.IsCurrentSite("https://h/"));
    EXPECT_FALSE(tracker.IsCurrentSite("https://H/"));
    tracker.SetCurSiteAndRecordFolderInfo("https://g/sites/s/Docs/a.pdf");
    EXPECT_EQ(tracker.CurrentSite(), "");

    // Three reasons for false, one added at a time: no active document, no function to ask for its
    // URL, and a function that knows none. The fourth call has everything and succeeds.
    EXPECT_FALSE(tracker.IsOpeningDocInSPFolder());  // no active document
    _t_KR_Document* doc = host->NewUnsavedDocument("%PDF-1.4\n");
    host->SetActiveDocument(doc);
    EXPECT_FALSE(tracker.IsOpeningDocInSPFolder());  // no document list
    CBrowseTracker::s_pfnSPDocumentURL = &NoSPDocument;
    EXPECT_FALSE(tracker.IsOpeningDocInSPFolder());
    CBrowseTracker::s_pfnSPDocumentURL = &SPDocumentURL;
    ASSERT_TRUE(tracker.IsOpeningDocInSPFolder());
    EXPECT_EQ(tracker.CurrentFolder(), "https://h/sites/s/Docs/Q1.2024/report.pdf");
    // The folder is the document URL up to and including its last slash, and its name is the
    // segment before that slash: "Q1.2024".
    EXPECT_EQ(tracker.GetCurFolderURL(), "https://h/sites/s/Docs/Q1.2024/");
    EXPECT_EQ(tracker.GetCurSPFolderName(), "Q1.2024");
    EXPECT_EQ(tracker.GetCurSPTrimedFolderPath(), "https://h/sites/s/Docs/Q1.2024/");
    host->Close(doc);
}
}  // namespace
