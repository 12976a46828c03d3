// The open road in reader-host with the built plug-in: the browse page of a
// registered site, a.pdf double-clicked, "Check Out and Open" chosen, against
// the SharePoint stand-in over https. The requests, the journal, the copy and
// the settings are read afterwards.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include "CHostSettings.h"
#include "CSPSiteInfoRegistry.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "reader_host_run.h"

#ifdef KV_READER_HOST
namespace {
// 18 bytes of head, 120000 of filler and 7 of tail make 120025, the size the recent entry is
// checked against further down.
const QByteArray kBytes = "%PDF-1.4\n% served\n" + QByteArray(120000, 'r') + "\n%%EOF\n";

// The leading :: reaches the shared function at global scope instead of this two-argument one, and
// the last argument is the same for both tests.
HostRun RunHost(const QString& script, const QString& caFile) {
    return ::RunHost(script, caFile, "open-road");
}

// The site registered by an earlier run, so that its Open place exists at
// start-up, and a.pdf in its library Docs.
class OpenRoadHost : public ::testing::Test {
protected:
    // The order matters: the model file is complete before the server gets its path, and the
    // address is known only once the server has started. A failed ASSERT here keeps the test body
    // from running.
    void SetUp() override {
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        const QString model = QDir::tempPath() + "/open-road-model.json";
        QFile f(model);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The document's content goes in as base64, which is plain ASCII and so passes through
        // QString and JSON unchanged.
        const QJsonObject m{
            {"sites", QJsonArray{QJsonObject{{"path", "/sites/s"}}}},
            {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}, {"title", "Docs"}}}},
            {"documents", QJsonArray{QJsonObject{{"path", "/sites/s/Docs/a.pdf"},
                                                 {"base64", QString(kBytes.toBase64())}}}}};
        f.write(QJsonDocument(m).toJson());
        // Closing flushes the JSON to disk, so that the server finds the whole model under that
        // path.
        f.close();
        server.reset(new SharePointServer(
            SharePointServer::Options{ca.host().cert, ca.host().key, false, model}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        // No slash at the end, because the tests append paths such as "/sites/s/Docs/a.pdf" to it.
        base = "https://" + server->hostPort();
        site = base + "/sites/s/";
        ASSERT_TRUE(RegisterOnlySite(site));
    }
    // The requests after the listing of Docs.
    QStringList Road() {
        // One line per request, in the order of the server's log: method and decoded path, then
        // the depth for a PROPFIND and the SOAP operation where there is one, as in "POST
        // /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile".
        QStringList seen;
        for (const SharePointServer::Request& r : server->requests()) {
            QString line = r.method() + " " + r.decodedPath();
            if (r.method() == "PROPFIND")
                line += " (Depth " + r.header("Depth") + ")";
            if (!r.soapOperation().isEmpty())
                line += " " + r.soapOperation();
            seen << line;
        }
        // The match is on the whole line, so the later "PROPFIND /sites/s/Docs/ (Depth 0)" is not
        // mistaken for the listing. If the listing is missing, the index is -1, the check fails
        // and mid(0) returns the full log.
        const int from = seen.indexOf("PROPFIND /sites/s/Docs (Depth 1)");
        EXPECT_GE(from, 0) << seen.join("\n").toStdString();
        return seen.mid(from + 1);
    }
    // Ends with a newline so that a test can append its own steps, and with wait-idle so that the
    // rows of Docs are there before one is double-clicked.
    QString BrowseTo() const {
        return "choose-place " + site +
               "\n"
               "double-click-row TW_DirectoryList Docs\n"
               "wait-idle\n";
    }
    // Plain files only: subfolders and dot files are not listed, and a folder that does not exist
    // gives an empty list.
    static QStringList PrivateFiles() {
        return QDir(QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath("tarnwick-documents"))
            .entryList(QDir::Files);
    }

    // Declared before the server, so it is destroyed after it; the server is built from this
    // object's certificate and key.
    TestCA ca;
    std::unique_ptr<SharePointServer> server;
    QString base, site;
};

TEST_F(OpenRoadHost, CheckOutAndOpenFromTheBrowsePage) {
    const QString script = BrowseTo() +
                           "double-click-row TW_DirectoryList a.pdf\n"
                           "wait-dialog CheckOutPromptDlg\n"
                           "click PB_CheckoutOpen\n"
                           "wait-idle\n"
                           "expect-call KRAppAddRecentFile\n"
                           "double-click-row TW_DirectoryList a.pdf\n"
                           "wait-idle\n"
                           "quit\n";
    const HostRun run = RunHost(script, ca.caFile());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Looked for apart from the exit code, since a sanitizer's "runtime error" report can leave
    // that at zero.
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_FALSE(run.err.contains(bad)) << run.err.toStdString();
    const QStringList road = Road();
    // The copy is fetched before the check-out is asked for. Comparing the joined text pins order
    // and number, so one extra request from the second double-click would fail the test.
    const QStringList expected = {"OPTIONS /sites/s/Docs/",
                                  "POST /sites/s/Docs/_vti_bin/Webs.asmx WebUrlFromPageUrl",
                                  "POST /sites/s/_vti_bin/_vti_aut/author.dll",
                                  "GET /sites/s/Docs/a.pdf",
                                  "POST /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile",
                                  "HEAD /sites/s/Docs/a.pdf",
                                  "POST /sites/s/_vti_bin/Lists.asmx GetListCollection",
                                  "POST /sites/s/_vti_bin/SiteData.asmx GetURLSegments",
                                  "OPTIONS /sites/s/Docs/",
                                  "PROPFIND /sites/s/Docs/ (Depth 0)"};
    // the second double-click only brings the document to the front
    EXPECT_EQ(road.join("\n").toStdString(), expected.join("\n").toStdString());

    // The recent entry must carry the document's address on the server, not the path of the
    // private copy, and there is one entry although the row was double-clicked twice.
    const QString url = base + "/sites/s/Docs/a.pdf";
    const QList<QJsonArray> recent = run.Calls("KRAppAddRecentFile");
    ASSERT_EQ(recent.size(), 1);
    EXPECT_EQ(recent[0].at(0).toString(), url);
    EXPECT_EQ(recent[0].at(1).toString(), "a.pdf");
    EXPECT_EQ(recent[0].at(2).toInt(), kBytes.size());
    EXPECT_EQ(recent[0].at(4).toInt(), 1);
    // The name may stand at any position in any of the calls, so all their arguments are searched.
    bool collected = false;
    for (const QJsonArray& a : run.Calls("KRAppCollectData"))
        for (const QJsonValue& v : a)
            collected |= v.toString() == "CheckOutFileViaSharePoint";
    EXPECT_TRUE(collected);
    EXPECT_EQ(run.Calls("KRAppSetActiveDocument").size() >= 1, true);

    const QList<QJsonArray> opened = run.Calls("KRDocOpenFromFile");
    ASSERT_EQ(opened.size(), 1);
    // The path is taken from the host's own call, then checked to lie directly in the private
    // folder.
    const QString copy = opened[0].at(0).toString();
    QDir cache(qEnvironmentVariable("XDG_CACHE_HOME"));
    EXPECT_EQ(QFileInfo(copy).absolutePath(), cache.filePath("tarnwick-documents"));
    QFile f(copy);
    // The host has already quit, so this also shows that the copy of a checked-out document
    // outlives the run.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << copy.toStdString();
    EXPECT_EQ(f.readAll(), kBytes);
    // Masks out the owner's bits: mode 0600 gives 0 and passes, while 0644 leaves the two read
    // bits for group and others and fails.
    EXPECT_EQ(QFile::permissions(copy) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                          QFileDevice::WriteGroup | QFileDevice::WriteOther),
              0);

    // Quitting neither checks the document in nor takes the check-out back.
    EXPECT_EQ(server->document("/sites/s/Docs/a.pdf").value("checkout").toString(), "anonymous");
    // Created after the run has ended, so it reads what the host left behind. Entries are reached
    // by index, first the key and then its value, and the values are the addresses.
    CHostSettings saved(true);
    QStringList sites;
    for (int i = 0; i < saved.CountEntries("SharePoint/Sites"); ++i) {
        QString key, value;
        saved.EntryName("SharePoint/Sites", i, &key);
        saved.ReadString("SharePoint/Sites", key, &value);
        sites << value;
    }
    // SetUp passes only the site's address for registration, yet the server's root must be listed
    // beside it.
    EXPECT_TRUE(sites.contains(base + "/")) << sites.join(' ').toStdString();
    EXPECT_TRUE(sites.contains(site));
}

// A copy the host cannot open: the check-out of this run is taken back
// without a question, and neither record, copy nor recent entry remains.
TEST_F(OpenRoadHost, HostCannotOpenTheCopy) {
    // Opens are made to fail before the double-click, so the download and the check-out still go
    // through and only the host's open fails.
    const QString script = BrowseTo() +
                           "fail-opens on\n"
                           "double-click-row TW_DirectoryList a.pdf\n"
                           "wait-dialog CheckOutPromptDlg\n"
                           "click PB_CheckoutOpen\n"
                           "wait-idle\n"
                           "quit\n";
    const HostRun run = RunHost(script, ca.caFile());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList road = Road();
    // Stops the test on an empty list, for which last() below would not be valid.
    ASSERT_FALSE(road.isEmpty());
    EXPECT_TRUE(road.contains("POST /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile"))
        << road.join("\n").toStdString();
    // Being last matters: the check-out is undone after everything else, and no request follows
    // it.
    EXPECT_EQ(road.last().toStdString(), "POST /sites/s/Docs/_vti_bin/Lists.asmx UndoCheckOut");
    // In the successful run this request ends the list.
    EXPECT_FALSE(road.contains("PROPFIND /sites/s/Docs/ (Depth 0)")) << "nothing is registered";
    EXPECT_EQ(server->document("/sites/s/Docs/a.pdf").value("checkout").toString(), "");
    EXPECT_TRUE(run.Calls("KRAppAddRecentFile").isEmpty());
    EXPECT_TRUE(run.Calls("KRSysShowMessageBox").isEmpty());
    // Unlike the successful run, which leaves its copy in this folder, the failed open has to
    // remove it.
    EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(' ').toStdString();
}
}  // namespace
#endif
