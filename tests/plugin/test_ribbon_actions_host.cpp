// The ribbon in reader-host with the built plug-in: a.pdf opened "Open only"
// from the browse page of a registered site, then Check Out on the ribbon,
// Discard Check Out through its tool button and Document Properties
// cancelled, against the SharePoint stand-in over https with basic sign-in.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "CHostSettings.h"
#include "CSPSiteInfoRegistry.h"
#include "reader_host_run.h"
#include "SharePointServer.h"
#include "TestCA.h"

#ifdef KV_READER_HOST
namespace {
// Each test gets its own https server with one site, one library and one PDF, plus a user and a
// registry entry for the site. The test hands Run a step script that takes one reader-host process
// to its end, then judges the outcome from the server's side: the requests AfterOpen returns, the
// full request log and the stored document. SetUp uses ASSERT because a fatal failure there makes
// gtest skip the test body.
class RibbonHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ASSERT_TRUE(dir.isValid());
        const QString model = dir.filePath("model.json");
        QFile f(model);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            QJsonDocument(
                QJsonObject{{"sites", QJsonArray{QJsonObject{{"path", "/sites/s"}}}},
                            {"lists",
                             QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}, {"title", "Docs"}}}},
                            {"documents", QJsonArray{QJsonObject{{"path", "/sites/s/Docs/a.pdf"},
                                                                 {"text", "%PDF-1.4 ribbon\n"}}}}})
                .toJson());
        // Closing flushes the buffered JSON to disk; the server is handed the path next and could
        // otherwise find a short or empty model.
        f.close();
        server.reset(new SharePointServer(
            SharePointServer::Options{ca.host().cert, ca.host().key, false, model}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->addUser("alice", "pw-alice"));
        ASSERT_TRUE(server->setAuth("/sites/s", "basic"));
        // The same string is registered here and typed into the script's choose-place step, so
        // both name the same address, port included.
        site = "https://" + server->hostPort() + "/sites/s/";
        ASSERT_TRUE(RegisterOnlySite(site));
    }

    // Runs the script; the exit code, with stderr kept for the failure text.
    int Run(const QString& steps) {
        QFile s(dir.filePath("script.txt"));
        EXPECT_TRUE(s.open(QIODevice::WriteOnly));
        s.write(steps.toUtf8());
        s.close();
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // The server runs on the certificate from ca.host(), so the host is given the CA file of
        // the same TestCA.
        p.start(KV_READER_HOST, {"--plugin", KV_PLUGIN_PATH, "--script", s.fileName(), "--journal",
                                 dir.filePath("journal.jsonl"), "--timeout",
                                 ReaderHostRun::scriptLimitArg(), "--ca", ca.caFile()});
        QString why;
        const bool ended = ReaderHostRun::waitForEnd(p, &why);
        EXPECT_TRUE(ended) << why.toStdString();
        err = QString::fromUtf8(p.readAllStandardError());
        // A host that did not end has no meaningful exit code; -1 makes a caller's comparison with
        // 0 fail as well.
        return ended ? p.exitCode() : -1;
    }
    // The requests after the road opened the document, as "METHOD path op".
    QStringList AfterOpen() {
        QStringList seen;
        // Requests without a SOAP operation would end in a space; trimmed() removes it, so a
        // download reads exactly "GET /sites/s/Docs/a.pdf" and the search below can match it.
        for (const SharePointServer::Request& r : server->requests())
            seen << (r.method() + " " + r.decodedPath() + " " + r.soapOperation()).trimmed();
        // Cuts at the last download, dropping the login and browsing traffic. Without a download,
        // from is -1, the check fails and mid(0) returns the whole list. A further GET of a.pdf
        // after the checkout would move the cut past it.
        const int from = seen.lastIndexOf("GET /sites/s/Docs/a.pdf");
        EXPECT_GE(from, 0) << seen.join("\n").toStdString();
        return seen.mid(from + 1);
    }

    TestCA ca;
    QTemporaryDir dir;
    // Members are destroyed in reverse order, so the server goes before the directory holding its
    // model file.
    std::unique_ptr<SharePointServer> server;
    QString site, err;
};
}  // namespace

TEST_F(RibbonHost, CheckOutDiscardAndPropertiesFromTheRibbon) {
    // The answer step stands before the click on DiscartCheckout because it sets up the reply to
    // the message box that click brings. DiscartCheckout and DocPorperty are names the script
    // looks up, so their spelling must stay.
    const QString script = "choose-place " + site +
                           "\n"
                           "wait-dialog DomainLoginDlg\n"
                           "fill LE_Username alice\n"
                           "fill LE_Password pw-alice\n"
                           "click PB_OK_2\n"
                           "wait-idle\n"
                           "double-click-row TW_DirectoryList Docs\n"
                           "wait-idle\n"
                           "double-click-row TW_DirectoryList a.pdf\n"
                           "wait-dialog CheckOutPromptDlg\n"
                           "click PB_Open\n"
                           "wait-idle\n"
                           "update\n"
                           "click Ribbon_Action_Checkout\n"
                           "wait-idle\n"
                           "answer \"The checkout for this file will be discarded\" yes 0\n"
                           "click DiscartCheckout\n"
                           "wait-idle\n"
                           "click DocPorperty\n"
                           "wait-dialog DocPropertyDlg\n"
                           "click PB_Cancel\n"
                           "wait-idle\n"
                           "quit\n";
    ASSERT_EQ(Run(script), 0) << err.toStdString();
    // Undefined-behaviour reports print "runtime error" and by default let the process go on, so
    // exit code 0 does not rule them out.
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_FALSE(err.contains(bad)) << err.toStdString();
    const QStringList road = AfterOpen();
    const int checkout = road.indexOf("POST /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile");
    const int discard = road.indexOf("POST /sites/s/Docs/_vti_bin/Lists.asmx UndoCheckOut");
    const int item = road.indexOf("POST /sites/s/_vti_bin/Copy.asmx GetItem");
    ASSERT_GE(checkout, 0) << road.join("\n").toStdString();
    // indexOf gives the first match or -1, so "greater than the step before" proves both presence
    // and order: a missing UndoCheckOut is -1 and fails against a checkout at 0 or later.
    EXPECT_GT(discard, checkout) << road.join("\n").toStdString();
    EXPECT_GT(item, discard) << road.join("\n").toStdString();
    // The properties dialog was cancelled, so nothing may be written back to the list.
    EXPECT_EQ(road.filter("UpdateListItems").size(), 0);
    EXPECT_EQ(server->document("/sites/s/Docs/a.pdf").value("checkout").toString(), "");
    // Goes through the raw requests because the strings from AfterOpen carry no user name.
    for (const SharePointServer::Request& r : server->requests())
        if (r.soapOperation() == "CheckOutFile" || r.soapOperation() == "UndoCheckOut") {
            EXPECT_EQ(r.user(), "alice");
        }
}
#endif
