// The browse road through reader-host: the built plug-in module in the host
// stand-in, a registered site on the SharePoint stand-in over HTTPS (a test
// authority handed to the host), the Open place made at start-up, its page,
// navigation, failures, Reload, and the removal of the place.
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryFile>
#include <memory>

#include "SharePointServer.h"
#include "TestCA.h"
#include "browse_road_util.h"

// Runs scripted reader-host sessions against an HTTPS server whose content comes from a JSON
// model, and checks each from several sides: the script's own expectations, the server's request
// log, the host's journal of calls and the settings left on disk. A test makes a run directory,
// writes settings into it, runs the script, requires a clean run and then compares. The
// certificate authority is shared by the suite, while the model and the server are made anew for
// each test. PrintTo makes gtest show a QString as readable text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}

using namespace road;

namespace {
// hrefHost, hrefPath: the listing names the document on that host, at that path.
QJsonObject Doc(const QString& path, int size, const QString& hrefHost = QString(),
                const QString& hrefPath = QString()) {
    // The content is size times the letter x, so the document's length is exactly the size given;
    // 0 makes an empty document.
    QJsonObject d{{"path", path}, {"text", QString(size, 'x')}, {"modified", 1313433847}};
    if (!hrefHost.isEmpty())
        d["href_host"] = hrefHost;
    if (!hrefPath.isEmpty())
        d["href_path"] = hrefPath;
    return d;
}

const char kSites[] = "SharePoint/Sites";
// The rows of /sites/s, with files and folders mixed and capitals before small letters. The model
// also has far.pdf, whose link names another host, and the folder Forms, which carries attributes;
// neither is among the rows. The parent row is quoted because its name contains a space.
const char kRows[] = "\"..parent folder\" B.pdf Docs a.pdf notes.txt x.ppdf zeta";

class BrowseRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made once for the suite; each test's server takes its certificate and key from it, and
        // Run hands its authority file to the host.
        s_ca = new TestCA;
        ASSERT_TRUE(s_ca->ok()) << s_ca->error().toStdString();
    }
    static void TearDownTestSuite() {
        delete s_ca;
        s_ca = nullptr;
    }
    void SetUp() override {
        // A QTemporaryFile has a name only once it is opened, and the server is given that name
        // below.
        ASSERT_TRUE(model.open());
        const QJsonArray docs{Doc("/sites/s/a.pdf", 1025),
                              Doc("/sites/s/B.pdf", 0),
                              Doc("/sites/s/x.ppdf", 1024),
                              Doc("/sites/s/notes.txt", 1),
                              Doc("/sites/s/far.pdf", 3, "other.example:81", "/elsewhere/far.pdf"),
                              Doc("/sites/s/Docs/Q1.2024/q.pdf", 5),
                              Doc("/sites/t/t.pdf", 2)};
        // /sites is listed as a folder of its own so that the page can go up past the site: the
        // navigation test expects s and t there, then sites at the root.
        const QJsonObject m{
            {"sites",
             QJsonArray{QJsonObject{{"path", "/sites/s"}}, QJsonObject{{"path", "/sites/t"}}}},
            {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}}}},
            {"folders",
             QJsonArray{QJsonObject{{"path", "/sites"}},
                        QJsonObject{{"path", "/sites/s/Docs/Q1.2024"}},
                        QJsonObject{{"path", "/sites/s/zeta"}},
                        QJsonObject{{"path", "/sites/s/Forms"}, {"attributes", "00000016"}}}},
            {"documents", docs}};
        model.write(QJsonDocument(m).toJson());
        // Closing flushes the model to disk, which has to happen before the server is started on
        // the file.
        model.close();
        SharePointServer::Options o{s_ca->host().cert, s_ca->host().key, false, model.fileName()};
        server.reset(new SharePointServer(o));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        origin = server->url("/").toString();
        // Drops the trailing slash, so that ORIGIN/sites/t/ in a script does not get a double one.
        origin.chop(1);
        site = origin + "/sites/s/";
        ASSERT_TRUE(site.startsWith("https://127.0.0.1:"));
    }
    // Settings holding the site, its folder lists and one setting of another kind.
    QJsonArray Seed(const QStringList& sites) {
        QJsonArray entries, seed;
        // Each site gets its own second, 1700000000 for the first and 1700000001 for the next, so
        // the entry names differ and keep the order of the list.
        qint64 time = 1700000000;
        for (const QString& s : sites)
            entries.append(QJsonArray{EntryName(QString::number(time++), s), s});
        // The list of sites has to stay the first section, with its entries in the order of the
        // argument: the removal test picks the surviving site as entry 1 of section 0. Two sites
        // give six sections: this one, two for each site and SPSetting.
        seed.append(QJsonObject{{"section", kSites}, {"entries", entries}});
        for (const QString& s : sites) {
            seed.append(
                QJsonObject{{"section", QString(kSites) + "/" + s},
                            {"entries", QJsonArray{QJsonArray{"1700000000@Docs", s + "Docs/"}}}});
            seed.append(QJsonObject{
                {"section", QString(kSites) + "/" + s + "/Pinned"},
                {"entries", QJsonArray{QJsonArray{"1700000000@Q1", s + "Docs/Q1.2024/"}}}});
        }
        // A setting that has nothing to do with sites, there to show that removing a site leaves
        // it alone.
        seed.append(QJsonObject{{"section", "SPSetting"},
                                {"entries", QJsonArray{QJsonArray{"HowOpen", "1"}}}});
        return seed;
    }
    HostRun Run(const QString& dir, QString script) {
        // The replacement is case-sensitive, so widget names such as SPSiteBrowseDlg stay intact.
        // SITE ends in a slash, so SITEDocs/ becomes the origin followed by /sites/s/Docs/.
        script.replace("SITE", site).replace("ORIGIN", origin);
        return RunHost(dir, script, {"--ca-certificates", s_ca->caFile()});
    }
    // "PROPFIND /path 1 207" per request, the depth as the Depth header line reads.
    QStringList Requests() {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests()) {
            // A missing header shows as "-", which keeps it apart from one sent with an empty
            // value.
            const QString depth =
                r.header("Depth").isNull() ? "-" : "Depth: " + r.header("Depth").trimmed();
            // No status is filtered out, so a repeated or refused request in the log breaks the
            // exact comparisons below. A good listing reads "PROPFIND /sites/s [Depth: 1] 207".
            out << QString("%1 %2 [%3] %4").arg(r.method(), r.decodedPath(), depth).arg(r.status());
        }
        return out;
    }
    // 207 is WebDAV's Multi-Status, the answer to a successful listing.
    static QString Propfind(const QString& path, int status = 207) {
        return QString("PROPFIND %1 [Depth: 1] %2").arg(path).arg(status);
    }

    static TestCA* s_ca;
    // Declared before the server, so it is destroyed after it and the file exists as long as the
    // server does.
    QTemporaryFile model;
    std::unique_ptr<SharePointServer> server;
    QString origin, site;
};
TestCA* BrowseRoad::s_ca = nullptr;

TEST_F(BrowseRoad, StartUpPlaceAndNavigation) {
    const QString dir = NewRunDir("navigation");
    const QJsonArray seed = Seed({site});
    WriteSettings(dir, seed);
    // Goes down two folders, back up to the site and then above it to the server's root, which has
    // no parent row. Both %1 markers are filled by the one arg call, so the site must show the
    // same rows on the way back as at the start.
    const HostRun run =
        Run(dir, QString("expect-places SITE\n"
                         "choose-place SITE\n"
                         "expect-visible SPSiteBrowseDlg yes\n"
                         "expect-visible SPSiteBrowserError no\n"
                         "expect-rows TW_DirectoryList %1\n"
                         "expect-text LB_CurrentURL SITE\n"
                         "double-click TW_DirectoryList Docs\n"
                         "expect-rows TW_DirectoryList \"..parent folder\" Q1.2024\n"
                         "expect-text LB_CurrentURL SITEDocs/\n"
                         "double-click TW_DirectoryList Q1.2024\n"
                         "expect-rows TW_DirectoryList \"..parent folder\" q.pdf\n"
                         "expect-text LB_CurrentURL SITEDocs/Q1.2024/\n"
                         "double-click TW_DirectoryList \"..parent folder\"\n"
                         "expect-text LB_CurrentURL SITEDocs/\n"
                         "double-click TW_DirectoryList \"..parent folder\"\n"
                         "expect-rows TW_DirectoryList %1\n"
                         "expect-text LB_CurrentURL SITE\n"
                         "double-click TW_DirectoryList \"..parent folder\"\n"
                         "expect-rows TW_DirectoryList \"..parent folder\" s t\n"
                         "expect-text LB_CurrentURL ORIGIN/sites/\n"
                         "double-click TW_DirectoryList \"..parent folder\"\n"
                         "expect-rows TW_DirectoryList sites\n"
                         "expect-text LB_CurrentURL ORIGIN/\n"
                         "quit\n")
                     .arg(kRows));
    ExpectCleanRun(run);
    // Seven listings for seven moves: going back up asks the server again instead of reusing
    // earlier rows.
    EXPECT_EQ(Requests().join('\n'),
              QStringList({Propfind("/sites/s"), Propfind("/sites/s/Docs"),
                           Propfind("/sites/s/Docs/Q1.2024"), Propfind("/sites/s/Docs"),
                           Propfind("/sites/s"), Propfind("/sites"), Propfind("/")})
                  .join('\n'));

    // Start-up adds one place and asks nothing of the server.
    const QVector<QJsonObject> places = Calls(run.journal, "KRAppAddBackstageOpenPlace");
    // Stops the test here if the count is wrong, since at(0) on an empty vector would abort the
    // process.
    ASSERT_EQ(places.size(), 1);
    EXPECT_EQ(places.at(0).value("args").toArray().at(3).toString(), site);
    EXPECT_EQ(places.at(0).value("args").toArray().at(4).toString(), "sharepoint");
    // One indicator per listing: the folder's name, then 10, 95 and 100 of 100.
    const QString steps = "|range 0 100|10|95|100|destroy";
    // The name is the last segment of the path, so /sites/s gives 's'. The root has no segment,
    // and its indicator names the host and port instead.
    EXPECT_EQ(
        ProgressSessions(run.journal).join('\n'),
        QStringList({"create|Enumerating 's'" + steps, "create|Enumerating 'Docs'" + steps,
                     "create|Enumerating 'Q1.2024'" + steps, "create|Enumerating 'Docs'" + steps,
                     "create|Enumerating 's'" + steps, "create|Enumerating 'sites'" + steps,
                     "create|Enumerating '" + server->hostPort() + "'" + steps})
            .join('\n'));
    EXPECT_TRUE(Calls(run.journal, "KRSysShowMessageBox").isEmpty());
    // Quitting removes nothing.
    EXPECT_EQ(SectionsByName(ReadSettings(dir)), SectionsByName(seed));
}

TEST_F(BrowseRoad, AFailedFolderKeepsItsPlaceAndReloadListsTheSite) {
    const QString dir = NewRunDir("failure");
    WriteSettings(dir, Seed({site}));
    // The fault covers two requests, one for each double-click on Q1.2024 in the script.
    ASSERT_TRUE(server->setFault("/sites/s/Docs/Q1.2024", "500", "Boom", 2));
    const QString fail = "double-click TW_DirectoryList Q1.2024";
    // Each answer stands before the step that raises its box, since the box comes up while that
    // step runs. The first failure leaves the page on Docs, with its URL and rows. After the
    // second, the button on the error page lists the site again, not the folder that failed.
    const HostRun run =
        Run(dir, QString("choose-place SITE\n"
                         "double-click TW_DirectoryList Docs\n"
                         "answer \"due to a server error\" ok 3\n" +
                         fail +
                         "\n"
                         "expect-visible SPSiteBrowserError yes\n"
                         "expect-text LB_CurrentURL SITEDocs/\n"
                         "expect-rows TW_DirectoryList \"..parent folder\" Q1.2024\n"
                         // Shown again, the page takes its parent row from the current
                         // URL: still Docs, so the parent row is the site.
                         "hide SPSiteBrowseDlg\n"
                         "show SPSiteBrowseDlg\n"
                         "expect-rows TW_DirectoryList \"..parent folder\"\n"
                         "double-click TW_DirectoryList \"..parent folder\"\n"
                         "expect-visible SPSiteBrowserError no\n"
                         "expect-text LB_CurrentURL SITE\n"
                         "double-click TW_DirectoryList Docs\n"
                         "answer \"due to a server error\" ok 3\n" +
                         fail +
                         "\n"
                         "expect-visible SPSiteBrowserError yes\n"
                         "click SPSiteBrowserError/pushButton\n"
                         "expect-visible SPSiteBrowserError no\n"
                         "expect-text LB_CurrentURL SITE\n"
                         "expect-rows TW_DirectoryList %1\n"
                         "quit\n")
                     .arg(kRows));
    ExpectCleanRun(run);
    // The third and sixth requests are the failed ones, and neither is retried. Hiding and showing
    // the page adds no request: the listing after the first 500 comes from the double-click on the
    // parent row.
    EXPECT_EQ(Requests().join('\n'),
              QStringList({Propfind("/sites/s"), Propfind("/sites/s/Docs"),
                           Propfind("/sites/s/Docs/Q1.2024", 500), Propfind("/sites/s"),
                           Propfind("/sites/s/Docs"), Propfind("/sites/s/Docs/Q1.2024", 500),
                           Propfind("/sites/s")})
                  .join('\n'));
    // A failed listing stops its indicator after 10.
    const QString ok = "|range 0 100|10|95|100|destroy", failed = "|range 0 100|10|destroy";
    EXPECT_EQ(ProgressSessions(run.journal).join('\n'),
              QStringList({"create|Enumerating 's'" + ok, "create|Enumerating 'Docs'" + ok,
                           "create|Enumerating 'Q1.2024'" + failed, "create|Enumerating 's'" + ok,
                           "create|Enumerating 'Docs'" + ok,
                           "create|Enumerating 'Q1.2024'" + failed, "create|Enumerating 's'" + ok})
                  .join('\n'));
    // One box per failure: the server's text with its status, as an error.
    const QVector<QJsonObject> boxes = Calls(run.journal, "KRSysShowMessageBox");
    ASSERT_EQ(boxes.size(), 2);
    for (const QJsonObject& box : boxes) {
        const QJsonArray a = box.value("args").toArray();
        EXPECT_EQ(a.at(0).toString(),
                  "This operation could not be completed due to a server error.\nPlease contact "
                  "the server administrator.\nThe status code is 500.");
        EXPECT_EQ(a.at(2).toInt(), 3);
    }
}

// When a site's first listing fails, the page shows just the parent row and keeps the site's URL,
// and Reload then fills it. A 500 gives another message here than for a folder inside the site: it
// speaks of the connection and does not name the status.
TEST_F(BrowseRoad, FirstListingFailures) {
    struct Case {
        // Serves as the status to set, as part of the run directory's name and, turned into a
        // number, as the status expected in the log.
        const char* fault;
        const char* text;
    } cases[] = {
        {"500",
         "Could not connect to the server. Please check your network connection.\nAlso, check if "
         "the URL is in the correct format and ensure that you have permissions to access this "
         "network resource."},
        {"404", "The specified network resource could not be found on the server."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const QString dir = NewRunDir(QString("first%1").arg(c.fault));
        WriteSettings(dir, Seed({site}));
        // All cases use the same server, so the requests of the case before have to go or they
        // would appear in this one's log.
        ASSERT_TRUE(server->clearRequests());
        // The fault lasts for one request: the first listing fails and the one made by Reload gets
        // its 207.
        ASSERT_TRUE(server->setFault("/sites/s", c.fault, "Nope", 1));
        // The answer matches on the text up to the first full stop, such as "Could not connect to
        // the server". That also keeps the message's line break out of a script that has one step
        // per line. The whole text is compared afterwards from the journal.
        const HostRun run = Run(dir, QString("answer \"%1\" ok 3\n"
                                             "choose-place SITE\n"
                                             "expect-visible SPSiteBrowserError yes\n"
                                             "expect-rows TW_DirectoryList \"..parent folder\"\n"
                                             "expect-text LB_CurrentURL SITE\n"
                                             "click SPSiteBrowserError/pushButton\n"
                                             "expect-visible SPSiteBrowserError no\n"
                                             "expect-rows TW_DirectoryList %2\n"
                                             "quit\n")
                                         .arg(QString(c.text).section('.', 0, 0), kRows));
        ExpectCleanRun(run);
        const QVector<QJsonObject> boxes = Calls(run.journal, "KRSysShowMessageBox");
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes.at(0).value("args").toArray().at(0).toString(), c.text);
        EXPECT_EQ(boxes.at(0).value("args").toArray().at(2).toInt(), 3);
        EXPECT_EQ(
            Requests().join('\n'),
            QStringList({Propfind("/sites/s", QString(c.fault).toInt()), Propfind("/sites/s")})
                .join('\n'));
        ASSERT_TRUE(server->clearFaults());
    }
}

TEST_F(BrowseRoad, RemovingThePlaceRemovesItsSiteSettingsAndRecentFiles) {
    const QString dir = NewRunDir("removal");
    const QString other = origin + "/sites/t/";
    const QJsonArray seed = Seed({site, other});
    WriteSettings(dir, seed);
    // The wait lets the first listing finish, so that the place is removed from an idle page.
    // Recent files go by the site's URL with its trailing slash: /sites/s2/x.pdf does not begin
    // with /sites/s/ and stays, while a.pdf and sub/Docs/n.pdf go. The remaining files are
    // expected newest first, the reverse of the order they were added in.
    const HostRun run = Run(dir,
                            "add-recent ORIGIN/sites/t/t.pdf\n"
                            "add-recent SITEa.pdf\n"
                            "add-recent ORIGIN/sites/s2/x.pdf\n"
                            "add-recent SITEsub/Docs/n.pdf\n"
                            "add-recent /home/me/local.pdf\n"
                            "expect-places SITE ORIGIN/sites/t/\n"
                            "choose-place SITE\n"
                            "wait-idle\n"
                            "remove-place SITE\n"
                            "expect-places ORIGIN/sites/t/\n"
                            // The site's own files and a nested site's go.
                            "expect-recent /home/me/local.pdf ORIGIN/sites/s2/x.pdf "
                            "ORIGIN/sites/t/t.pdf\n"
                            "quit\n");
    ExpectCleanRun(run);
    // The one request is the listing from choosing the place; removing it asks nothing of the
    // server.
    EXPECT_EQ(Requests().join('\n'), Propfind("/sites/s"));
    // Starts from the full seed and takes out what belongs to the removed site, so the comparison
    // also proves that the other site's sections and SPSetting are unchanged.
    QJsonObject expected = SectionsByName(seed);
    expected.remove(QString(kSites) + "/" + site);
    expected.remove(QString(kSites) + "/" + site + "/Pinned");
    // Entry 1 is the other site, the second one given to Seed.
    expected[kSites] = QJsonArray{seed.at(0).toObject().value("entries").toArray().at(1)};
    EXPECT_EQ(SectionsByName(ReadSettings(dir)), expected)
        << QJsonDocument(ReadSettings(dir)).toJson().toStdString();
}
}  // namespace

namespace {
// The host removes the place while its page waits for a listing (the step
// runs in the plug-in's request loop), the first one or a folder's: nothing
// is used after it went, the listing ends quietly and the site is gone.
TEST_F(BrowseRoad, APlaceRemovedWhileItsPageListsIsGone) {
    // The steps in before decide which listing is under way at the removal. With none, it is the
    // one started by choosing the place; otherwise wait-idle lets that one finish and the
    // double-click starts the listing of Docs.
    const struct {
        const char* name;
        const char* before;
        QStringList requests;
    } cases[] = {{"first", "", {Propfind("/sites/s")}},
                 {"folder",
                  "wait-idle\ndouble-click TW_DirectoryList Docs\n",
                  {Propfind("/sites/s"), Propfind("/sites/s/Docs")}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = NewRunDir(QString("removed-") + c.name);
        WriteSettings(dir, Seed({site}));
        ASSERT_TRUE(server->clearRequests());
        // No wait-idle stands right before remove-place, or the listing would be over by then. The
        // one after it gives the interrupted listing time to end before the checks. An
        // expect-places without arguments expects no place at all.
        const HostRun run = Run(dir, QString("choose-place SITE\n%1"
                                             "remove-place SITE\n"
                                             "wait-idle\n"
                                             "expect-places\n"
                                             "quit\n")
                                         .arg(c.before));
        ExpectCleanRun(run);
        // The interrupted listing still appears with status 207: the request was sent and
        // answered, and the removal causes no other.
        EXPECT_EQ(Requests().join('\n'), c.requests.join('\n'));
        EXPECT_TRUE(Calls(run.journal, "KRSysShowMessageBox").isEmpty());
        const QJsonObject after = SectionsByName(ReadSettings(dir));
        // A missing value reads as an empty array, so this holds whether the section is left empty
        // or is gone.
        EXPECT_TRUE(after.value(kSites).toArray().isEmpty());
        EXPECT_FALSE(after.contains(QString(kSites) + "/" + site));
    }
}
}  // namespace
