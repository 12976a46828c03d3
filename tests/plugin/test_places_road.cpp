// Adding a place as the user does it: reader-host loads the plug-in, the start
// page's Add is clicked and a URL typed, against the SharePoint stand-in over
// https. What the server saw, the settings the host kept and the places it
// was asked for are read afterwards.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "CHostSettings.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "reader_host_run.h"

namespace {
// One request as the tests compare it. The path keeps its percent-encoding, so "%23" and "#" are
// different here, and the depth is empty for a request that carries none.
struct Seen {
    QString method, path, depth;
    bool operator==(const Seen& o) const {
        return method == o.method && path == o.path && depth == o.depth;
    }
};
// Lets a failed EXPECT_EQ on the request lists print them in readable form.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.method.toStdString() << " " << s.path.toStdString() << " ["
              << s.depth.toStdString() << "]";
}

// Gives all runs of these tests the same last argument. What one run saved is there for the next,
// which some tests build on and others prevent by removing the settings file.
HostRun RunHost(const QString& script, const QString& caFile) {
    return ::RunHost(script, caFile, "places");
}

// The settings file reader-host left: section -> [[name, value]...].
QMap<QString, QList<QPair<QString, QString>>> SavedSettings() {
    QMap<QString, QList<QPair<QString, QString>>> out;
    QFile f(CHostSettings::FilePath());
    // Without a file the map is empty, so to the tests it looks the same as a file that has no
    // entries.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array()) {
        const QJsonObject section = v.toObject();
        // The reference creates the section even when its entry list is empty, so contains() can
        // be true for a section without entries. It stays valid through the inner loop because the
        // map does not change there.
        QList<QPair<QString, QString>>& entries = out[section.value("section").toString()];
        for (const QJsonValue& e : section.value("entries").toArray())
            entries << qMakePair(e.toArray().at(0).toString(), e.toArray().at(1).toString());
    }
    return out;
}

// Leaves out the entry names, which hold a time and differ from run to run.
QStringList Values(const QList<QPair<QString, QString>>& entries) {
    QStringList out;
    for (const auto& e : entries)
        out << e.second;
    return out;
}

const char kModel[] = R"({
  "sites": [{"path": "/"}, {"path": "/sites/s", "title": "S"}],
  "lists": [{"path": "/sites/s/Docs", "title": "Docs"}, {"path": "/sites/s/Lib", "title": "Lib"}],
  "folders": [{"path": "/sites/s/Lib/x#y"}, {"path": "/sites/s/Lib/q?x"}],
  "documents": [{"path": "/sites/s/Docs/a.pdf", "text": "%PDF-1.4 a\n"},
                {"path": "/sites/s/Docs/readme", "text": "plain"},
                {"path": "/sites/s/Lib/x#y/in.pdf", "text": "%PDF-1.4 x\n"},
                {"path": "/sites/s/Lib/q?x/in.pdf", "text": "%PDF-1.4 q\n"}]
})";

class PlacesRoadTest : public ::testing::Test {
protected:
    // Writes the model only. The server is started by the test itself, through Start(), because
    // the certificate differs between tests.
    void SetUp() override {
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        model = QDir::tempPath() + "/places-model.json";
        QFile f(model);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kModel);
    }
    void Start(const TestCA::Pair& pair) {
        // The model has to be on disk by now; SetUp's QFile has flushed and closed it on leaving
        // its scope.
        server.reset(
            new SharePointServer(SharePointServer::Options{pair.cert, pair.key, false, model}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    // Returns what came in since the last clearRequests(), in order, so a test with several runs
    // clears the list between them.
    QList<Seen> Requests() {
        QList<Seen> out;
        for (const SharePointServer::Request& r : server->requests())
            out << Seen{r.method(), r.path(), r.json.value("depth").toString()};
        return out;
    }
    // Needs a started server, as the port is part of the address. There is no trailing slash, so a
    // path can be appended as it is.
    QString Base() const { return QString("https://127.0.0.1:%1").arg(server->port()); }

    TestCA ca;
    QString model;
    // Null until Start(). Being declared after ca, it is destroyed before it.
    std::unique_ptr<SharePointServer> server;
};

// Add on the start page, the URL typed, Next; then until the plug-in is done.
QString AddScript(const QString& typed, const QStringList& before = {},
                  const QString& button = "PB_OK") {
    // The lines in "before" run once the dialog is open but ahead of the click, so the answers to
    // message boxes are in place when the boxes come up.
    QString s = "click toolButton\nwait-dialog OpenOnlineDialog\n";
    for (const QString& line : before)
        s += line + "\n";
    // "button" is pasted in after "click ", so it may carry further script lines. The "no host"
    // variant uses this to press PB_OK, wait for the dialog that is still open and then click
    // pushButton.
    s += "fill CMB_URL \"" + typed + "\"\nclick " + button + "\nwait-idle\nquit\n";
    return s;
}

// These texts serve twice: in the script they pick the box to answer, and afterwards they are
// looked for in the boxes that were shown.
const char kNotFound[] = "The specified network resource could not be found on the server.";
const char kNoConnection[] = "Could not connect to the server.";
const char kCertificate[] = "The certificate issuer for this site is untrusted or unknown.";

TEST_F(PlacesRoadTest, AddAFolderOfASite) {
    Start(ca.host());
    // A site left by an earlier run would be registered at start-up and add to the calls counted
    // below.
    QFile::remove(CHostSettings::FilePath());
    const HostRun run =
        RunHost(AddScript(QString("127.0.0.1:%1/sites/s/Docs").arg(server->port())), ca.caFile());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The probe comes first, an OPTIONS and a PROPFIND of depth 0 on the folder itself; the
    // PROPFIND of depth 1 then lists it for the page that is shown.
    EXPECT_EQ(Requests(), (QList<Seen>{{"OPTIONS", "/sites/s/docs/", ""},
                                       {"PROPFIND", "/sites/s/docs", "0"},
                                       {"PROPFIND", "/sites/s/docs", "1"}}));
    const auto settings = SavedSettings();
    EXPECT_EQ(Values(settings.value("SharePoint/LastEnterLocation")),
              QStringList{Base() + "/sites/s/docs"});
    EXPECT_EQ(Values(settings.value("SharePoint/Sites")), QStringList{Base() + "/sites/s/docs/"});
    const QString site = Base() + "/sites/s/docs/";
    ASSERT_EQ(run.Calls("KRAppAddBackstageOpenPlace").size(), 1);
    EXPECT_EQ(run.Calls("KRAppAddBackstageOpenPlace").at(0).at(3).toString(), site);
    EXPECT_EQ(run.Calls("KRAppAddBackstageOpenPlace").at(0).at(4).toString(), "sharepoint");
    ASSERT_EQ(run.Calls("KRAppShowOpenPlace").size(), 1);
    EXPECT_EQ(run.Calls("KRAppShowOpenPlace").at(0).at(0).toString(), site);
    EXPECT_TRUE(run.Boxes().isEmpty()) << run.Boxes().join('\n').toStdString();
}

TEST_F(PlacesRoadTest, Variants) {
    struct Case {
        const char* name;
        const char* typed;  // %1 the port
        QStringList before;
        QList<Seen> requests;
        QStringList boxes;       // fragments, in order
        // Null also means that the host is given no place; otherwise exactly one.
        const char* registered;  // path of the one site entry; null: none
        bool shown;
        const char* fault = nullptr;  // stand-in fault on /sites/s for the first request
        const char* button = "PB_OK";
    };
    // The requests show how far each row gets. "a.pdf" is cut off before the first request, but
    // "readme" is probed as typed and leads to the Webs.asmx question, which yields "/sites/s".
    // The rows for 404 and for refused settings end before the listing of depth 1, and "OPTIONS
    // 500" ends after its first request. The last two rows never reach the server.
    const QList<Case> cases = {
        {"a document URL is cut to its folder",
         "127.0.0.1:%1/sites/s/Docs/a.pdf",
         {},
         {{"OPTIONS", "/sites/s/docs/", ""},
          {"PROPFIND", "/sites/s/docs/", "0"},
          {"PROPFIND", "/sites/s/docs", "1"}},
         {},
         "/sites/s/docs/",
         true},
        {"a page that is no folder becomes its site",
         "127.0.0.1:%1/sites/s/Docs/readme",
         {},
         {{"OPTIONS", "/sites/s/docs/readme/", ""},
          {"PROPFIND", "/sites/s/docs/readme", "0"},
          {"POST", "/sites/s/docs/readme/_vti_bin/Webs.asmx", ""},
          {"PROPFIND", "/sites/s", "1"}},
         {},
         "/sites/s/",
         true},
        {"404",
         "127.0.0.1:%1/sites/s/none",
         {"answer \"" + QString(kNotFound) + "\" ok"},
         {{"OPTIONS", "/sites/s/none/", ""}, {"PROPFIND", "/sites/s/none", "0"}},
         {kNotFound},
         nullptr,
         false},
        {"OPTIONS 500",
         "127.0.0.1:%1/sites/s/Docs",
         {"answer \"" + QString(kNoConnection) + "\" ok"},
         {{"OPTIONS", "/sites/s/docs/", ""}},
         {kNoConnection},
         nullptr,
         false,
         "500"},
        {"the settings refuse the site",
         "127.0.0.1:%1/sites/s/Docs",
         {"settings-fail-writes SharePoint/Sites", "answer \"could not be added\" ok 0"},
         {{"OPTIONS", "/sites/s/docs/", ""}, {"PROPFIND", "/sites/s/docs", "0"}},
         {"could not be added"},
         nullptr,
         false},
        // refused by the dialog itself, which stays open: nothing recorded
        {"no host",
         "/sites/s/Docs",
         {"answer \"Invalid URL. Please check the URL and try again.\" ok 1"},
         {},
         {"Invalid URL"},
         nullptr,
         false,
         nullptr,
         "PB_OK\nwait-dialog OpenOnlineDialog\nclick pushButton"},
        {"Cancel", "127.0.0.1:%1/sites/s/Docs", {}, {}, {}, nullptr, false, nullptr, "pushButton"},
    };
    // One server does for all rows, so the port stays the same while settings, requests and faults
    // are reset for each row.
    Start(ca.host());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(CHostSettings::FilePath());
        ASSERT_TRUE(server->clearRequests());
        ASSERT_TRUE(server->clearFaults());
        if (c.fault) {
            // The last argument limits the fault to one request. It is set on "/sites/s" and also
            // hits the folder below it, which is what the row asks for.
            ASSERT_TRUE(server->setFault("/sites/s", c.fault, QString(), 1));
        }
        QString typed = c.typed;
        // The row without a host has no "%1" and stays as it is.
        typed.replace("%1", QString::number(server->port()));
        const HostRun run = RunHost(AddScript(typed, c.before, c.button), ca.caFile());
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(Requests(), c.requests);
        const QStringList boxes = run.Boxes();
        // Stops the test on a mismatch, because the loop below uses the positions of one list to
        // index the other.
        ASSERT_EQ(boxes.size(), c.boxes.size()) << boxes.join('\n').toStdString();
        for (int i = 0; i < boxes.size(); ++i)
            EXPECT_TRUE(boxes.at(i).contains(c.boxes.at(i))) << boxes.at(i).toStdString();
        const auto settings = SavedSettings();
        // The location is kept even when adding fails, as in the rows for 404 and OPTIONS 500. It
        // is the typed URL and not the folder made from it: the first row keeps
        // ".../sites/s/docs/a.pdf" but registers "/sites/s/docs/".
        if (QByteArray(c.button) == "PB_OK" && typed.contains("127.0.0.1")) {
            EXPECT_EQ(Values(settings.value("SharePoint/LastEnterLocation")),
                      QStringList{"https://" + typed.toLower()});
        }
        // Catches both "no host" and "Cancel": the first one's button text begins with PB_OK but
        // is longer, so it does not compare equal.
        if (QByteArray(c.button) != "PB_OK") {
            EXPECT_FALSE(settings.contains("SharePoint/LastEnterLocation"));
        }
        const QStringList sites = Values(settings.value("SharePoint/Sites"));
        if (c.registered) {
            EXPECT_EQ(sites, QStringList{Base() + c.registered});
        } else {
            EXPECT_TRUE(sites.isEmpty()) << sites.join(' ').toStdString();
        }
        // The settings were removed before the run, so no stored site adds a call at start-up and
        // the count is that of the new site alone.
        EXPECT_EQ(run.Calls("KRAppAddBackstageOpenPlace").size(), c.registered ? 1 : 0);
        EXPECT_EQ(run.Calls("KRAppShowOpenPlace").size(), c.shown ? 1 : 0);
    }
}

// The newest stored location, kept by an earlier version with a password, is
// dropped when the dialog opens; Next alone then takes the newest one left.
TEST_F(PlacesRoadTest, NextTakesTheNewestStoredLocationLeft) {
    Start(ca.host());
    QFile::remove(CHostSettings::FilePath());
    {
        // The block ends the object's life before reader-host starts and opens the same settings.
        CHostSettings settings(false);
        const QString section = "SharePoint/LastEnterLocation";
        // The entry name is the time, so the third entry is the newest and the second comes next.
        // Taking this first one by mistake would show up as a request for "/sites/none".
        ASSERT_TRUE(settings.WriteString(section, "1700000100", Base() + "/sites/none"));
        ASSERT_TRUE(settings.WriteString(section, "1700000101", Base() + "/sites/s/docs"));
        ASSERT_TRUE(settings.WriteString(
            section, "1700000102",
            QString("https://u:pw\uff20127.0.0.1:%1/sites/s/docs").arg(server->port())));
    }
    const HostRun run =
        RunHost("click toolButton\nwait-dialog OpenOnlineDialog\nclick PB_OK\nwait-idle\nquit\n",
                ca.caFile());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.Boxes().isEmpty()) << run.Boxes().join('\n').toStdString();
    EXPECT_EQ(Requests(), (QList<Seen>{{"OPTIONS", "/sites/s/docs/", ""},
                                       {"PROPFIND", "/sites/s/docs", "0"},
                                       {"PROPFIND", "/sites/s/docs", "1"}}));
    const auto settings = SavedSettings();
    EXPECT_EQ(Values(settings.value("SharePoint/Sites")), QStringList{Base() + "/sites/s/docs/"});
    QStringList locations = Values(settings.value("SharePoint/LastEnterLocation"));
    // Sorted because the order in the file is not what is tested. Two values also mean that the
    // location just used was not stored a second time.
    locations.sort();
    EXPECT_EQ(locations, QStringList({Base() + "/sites/none", Base() + "/sites/s/docs"}));
}

TEST_F(PlacesRoadTest, AddingAKnownSiteAgainRefreshesItOnly) {
    Start(ca.host());
    QFile::remove(CHostSettings::FilePath());
    const QString typed = QString("127.0.0.1:%1/sites/s/Docs").arg(server->port());
    ASSERT_EQ(RunHost(AddScript(typed), ca.caFile()).exitCode, 0);
    // Read before the second run, which rewrites the entry.
    const auto first = SavedSettings().value("SharePoint/Sites");
    ASSERT_EQ(first.size(), 1);
    ASSERT_TRUE(server->clearRequests());

    // A restart: the place comes from the settings, adding it again only
    // refreshes its time, and the host still shows it.
    const HostRun run = RunHost(AddScript(typed), ca.caFile());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(Requests(), (QList<Seen>{{"OPTIONS", "/sites/s/docs/", ""},
                                       {"PROPFIND", "/sites/s/docs", "0"},
                                       {"PROPFIND", "/sites/s/docs", "1"}}));
    const auto second = SavedSettings().value("SharePoint/Sites");
    // Still one entry: the one with the old time is replaced, not joined by a second.
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second.at(0).second, Base() + "/sites/s/docs/");
    EXPECT_NE(second.at(0).first, first.at(0).first);              // a new time in the entry name
    EXPECT_EQ(run.Calls("KRAppAddBackstageOpenPlace").size(), 1);  // at start-up only
    ASSERT_EQ(run.Calls("KRAppShowOpenPlace").size(), 1);
    EXPECT_EQ(run.Calls("KRAppShowOpenPlace").at(0).at(0).toString(), Base() + "/sites/s/docs/");
}

TEST_F(PlacesRoadTest, ASelfSignedServerIsAskedForTwice) {
    Start(ca.selfSigned());
    QFile::remove(CHostSettings::FilePath());
    // Passed twice below, once for each time the question comes up.
    const QString answer = "answer \"" + QString(kCertificate) + "\" yes";
    const HostRun run = RunHost(
        AddScript(QString("127.0.0.1:%1/sites/s/Docs").arg(server->port()), {answer, answer}),
        ca.caFile());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The probe's own acceptance is forgotten, so the listing probe asks
    // again; the page then uses the second one.
    const QStringList boxes = run.Boxes();
    ASSERT_EQ(boxes.size(), 2) << boxes.join('\n').toStdString();
    for (const QString& box : boxes)
        EXPECT_TRUE(box.contains(kCertificate)) << box.toStdString();
    // The same three requests as with a certificate the host accepts by itself: the questions
    // neither repeat a request nor add one.
    EXPECT_EQ(Requests(), (QList<Seen>{{"OPTIONS", "/sites/s/docs/", ""},
                                       {"PROPFIND", "/sites/s/docs", "0"},
                                       {"PROPFIND", "/sites/s/docs", "1"}}));
    EXPECT_EQ(Values(SavedSettings().value("SharePoint/Sites")),
              QStringList{Base() + "/sites/s/docs/"});
    EXPECT_EQ(run.Calls("KRAppShowOpenPlace").size(), 1);
}
}  // namespace

namespace {
// A typed folder whose name holds "#" or "?" (percent-encoded, as a browser's
// address bar has it): probed, registered, listed and saved into as itself.
TEST_F(PlacesRoadTest, AFolderNamedWithHashOrQuestionMarkIsAddedListedAndSavedInto) {
    Start(ca.host());
    const QString dir = QDir::tempPath() + "/places-encoded";
    QDir().mkpath(dir);
    // The save-as dialog needs an open document, so a local file is made for both folders to use.
    QFile doc(dir + "/report.pdf");
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.write("%PDF-1.4 local\n");
    doc.close();
    for (const char* folder : {"x%23y", "q%3Fx"}) {
        SCOPED_TRACE(folder);
        QFile::remove(CHostSettings::FilePath());
        ASSERT_TRUE(server->clearRequests());
        const QString path = QString("/sites/s/lib/") + folder;
        // The folder must go in with the last arg(): it contains "%23" or "%3F", and a later arg()
        // would take the digits after the percent sign for a place marker. The script is then put
        // together with "+", which leaves them alone.
        const HostRun add = RunHost(
            AddScript(QString("127.0.0.1:%1/sites/s/Lib/%2").arg(server->port()).arg(folder)),
            ca.caFile());
        ASSERT_EQ(add.exitCode, 0) << add.err.toStdString();
        EXPECT_EQ(Requests(), (QList<Seen>{{"OPTIONS", path + "/", ""},
                                           {"PROPFIND", path, "0"},
                                           {"PROPFIND", path, "1"}}));
        EXPECT_TRUE(add.Boxes().isEmpty()) << add.Boxes().join('\n').toStdString();
        // The typed text, as the dialog keeps it (in lower case), is the site.
        const QString site = Base() + path.toLower() + "/";
        EXPECT_EQ(Values(SavedSettings().value("SharePoint/Sites")), QStringList{site});

        ASSERT_TRUE(server->clearRequests());
        // A fresh run, so the site offered as a save place comes from the settings the first run
        // left. The row "in.pdf" shows that the folder itself was listed and not its parent "Lib",
        // which an address cut at "#" or "?" would give.
        const HostRun save = RunHost("open " + doc.fileName() +
                                         "\nsave-as-dialog\nwait-dialog HostSaveAsDialog\n"
                                         "choose-save-place " +
                                         site +
                                         "\nwait-steps 1\n"
                                         "expect-rows TW_DirectoryList \"..parent folder\" in.pdf\n"
                                         "fill LE_SaveFileName new\n"
                                         "click SaveButton\nwait-dialog DocPropertyDlg\n"
                                         "click PB_Cancel\nwait-idle\nquit\n",
                                     ca.caFile());
        ASSERT_EQ(save.exitCode, 0) << save.err.toStdString();
        const QList<Seen> seen = Requests();
        // Guards the two at() calls. What the save asks afterwards is not compared here;
        // TheSaveAsPageOfAnAddedSite checks such a sequence in full.
        ASSERT_GE(seen.size(), 2);
        EXPECT_EQ(seen.at(0), (Seen{"PROPFIND", path, "1"}));
        // The name "new" gained ".pdf", and the folder's escape was neither decoded nor encoded
        // again to "%2523".
        EXPECT_EQ(seen.at(1), (Seen{"PROPFIND", path + "/new.pdf", "0"}));
        EXPECT_TRUE(save.Boxes().isEmpty()) << save.Boxes().join('\n').toStdString();
    }
}

TEST_F(PlacesRoadTest, TheSaveAsPageOfAnAddedSite) {
    Start(ca.host());
    QFile::remove(CHostSettings::FilePath());
    const QString typed = QString("127.0.0.1:%1/sites/s/Docs").arg(server->port());
    // This first run is there to store the site; its requests are cleared so that the list below
    // is that of the save alone.
    ASSERT_EQ(RunHost(AddScript(typed), ca.caFile()).exitCode, 0);
    ASSERT_TRUE(server->clearRequests());

    const QString dir = QDir::tempPath() + "/places-saveas";
    QDir().mkpath(dir);
    QFile doc(dir + "/report.pdf");
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.write("%PDF-1.4 local\n");
    doc.close();
    const QString site = Base() + "/sites/s/docs/";
    // The name is filled in with a blank at either end. The request for "new%20name.pdf" shows
    // that these are trimmed, the inner blank is kept and encoded, and the extension is added.
    const HostRun run =
        RunHost("open " + doc.fileName() +
                    "\nsave-as-dialog\nwait-dialog HostSaveAsDialog\n"
                    "choose-save-place " +
                    site +
                    "\nwait-steps 1\n"
                    "expect-rows TW_DirectoryList \"..parent folder\" a.pdf readme\n"
                    "fill LE_SaveFileName \" new name \"\n"
                    "click SaveButton\nwait-dialog DocPropertyDlg\n"
                    "click PB_Cancel\nwait-idle\nquit\n",
                ca.caFile());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_EQ(run.Calls("KRAppAddSaveAsPlace").size(), 1);
    // The site is argument 4 of this call, but argument 3 of KRAppAddBackstageOpenPlace.
    EXPECT_EQ(run.Calls("KRAppAddSaveAsPlace").at(0).at(4).toString(), site);
    // The page lists the site (and shows its rows, though the dialog showed
    // it while the listing ran); Save asks whether "new name.pdf" exists, then
    // the save learns the library's fields for the properties dialog, which
    // is cancelled: nothing is uploaded.
    EXPECT_EQ(Requests(), (QList<Seen>{{"PROPFIND", "/sites/s/docs", "1"},
                                       {"PROPFIND", "/sites/s/docs/new%20name.pdf", "0"},
                                       {"POST", "/sites/s/docs/_vti_bin/Webs.asmx", ""},
                                       {"POST", "/sites/s/_vti_bin/_vti_aut/author.dll", ""},
                                       {"POST", "/sites/s/_vti_bin/Lists.asmx", ""},
                                       {"POST", "/sites/s/_vti_bin/Lists.asmx", ""}}));
    EXPECT_TRUE(run.Boxes().isEmpty()) << run.Boxes().join('\n').toStdString();
}
}  // namespace
