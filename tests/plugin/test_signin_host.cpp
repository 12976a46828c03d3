// The forms sign-in through reader-host: the built plug-in in the host
// stand-in on this binary's Xvfb, one site in its settings, the SharePoint
// stand-in over HTTPS in a sign-in mode. The script chooses the site's place,
// and where the login page shows, types into it as a user would.
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryFile>
#include <memory>

#include "SharePointServer.h"
#include "browse_road_util.h"
#include "websignin_test_util.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}

using namespace road;

namespace {

const char kRows[] = "\"..parent folder\" Docs a.pdf";

class SignInHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // reader-host draws its web view without GL: Mesa's software GL leaves
        // a block allocated from its generated code, outside any library that a
        // leak suppression could name. The GL road is the in-process suites'.
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    void Start(const QString& mode) {
        ASSERT_TRUE(model.open());
        const QJsonObject m{
            {"sites", QJsonArray{QJsonObject{{"path", "/sites/s"}}}},
            {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}}}},
            {"documents", QJsonArray{QJsonObject{{"path", "/sites/s/a.pdf"}, {"text", "%PDF"}}}}};
        model.write(QJsonDocument(m).toJson());
        model.close();
        const TestCA::Pair pair = SignInEnv::CA().host();
        server.reset(new SharePointServer(
            SharePointServer::Options{pair.cert, pair.key, false, model.fileName()}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->command("signin " + mode));
        ASSERT_TRUE(server->setForms("/", true));
        ASSERT_TRUE(server->addUser("alice", "pw-alice-7"));
        site = server->url("/sites/s/").toString();
    }
    HostRun Run(const QString& name, QString script) {
        const QString dir = NewRunDir(name);
        WriteSettings(
            dir, QJsonArray{QJsonObject{
                     {"section", "SharePoint/Sites"},
                     {"entries", QJsonArray{QJsonArray{EntryName("1700000000", site), site}}}}});
        script.replace("SITE", site);
        return RunHost(dir, script, {"--ca-certificates", SignInEnv::CaFile()});
    }
    // "METHOD path status" per request, without the engine's own favicon fetches.
    QStringList Requests() {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests())
            if (r.decodedPath() != "/favicon.ico")
                out << QString("%1 %2 %3").arg(r.method(), r.decodedPath()).arg(r.status());
        return out;
    }
    static QStringList Boxes(const HostRun& run) {
        QStringList out;
        for (const QJsonObject& box : Calls(run.journal, "KRSysShowMessageBox"))
            out << box.value("args").toArray().at(0).toString();
        return out;
    }

    QTemporaryFile model;
    std::unique_ptr<SharePointServer> server;
    QString site;
};

TEST_F(SignInHost, TypedSignInListsTheSite) {
    Start("fedauth");
    const HostRun run = Run("signed-in", QString("choose-place SITE\n"
                                                 "wait-dialog CWebBrowserDlg 30000\n"
                                                 "wait-web-title \"Sign in\" 30000\n"
                                                 "type alice\n"
                                                 "key Tab\n"
                                                 "type pw-alice-7\n"
                                                 "key Return\n"
                                                 "wait-idle 30000\n"
                                                 "expect-rows TW_DirectoryList %1\n"
                                                 "expect-visible SPSiteBrowserError no\n"
                                                 "quit\n")
                                             .arg(kRows));
    ExpectCleanRun(run);
    const QStringList requests = Requests();
    ASSERT_EQ(requests.size(), 5) << requests.join('\n').toStdString();
    EXPECT_EQ(requests.at(0), "PROPFIND /sites/s 403");
    EXPECT_EQ(requests.at(1), "GET / 403");
    EXPECT_EQ(requests.at(2), "GET /_login/default.aspx 200");
    EXPECT_EQ(requests.at(3), "POST /_login/default.aspx 302");
    EXPECT_EQ(requests.at(4), "PROPFIND /sites/s 207");
    // the answer to GET / named the login page, the sign-in cookie alone goes back
    const QList<SharePointServer::Request> log = server->requests();
    const SharePointServer::Request last = log.last();
    EXPECT_EQ(last.header("Cookie"), "FedAuth=*;");
    for (const SharePointServer::Request& r : log)
        EXPECT_NE(r.decodedPath(), "/_layouts/Error.aspx");
    EXPECT_TRUE(Boxes(run).isEmpty()) << Boxes(run).join('\n').toStdString();
    const QStringList tokens = server->signInTokens();
    ASSERT_EQ(tokens.size(), 1) << server->error().toStdString();
    EXPECT_EQ(FilesHolding(tokens.first().toLatin1()), QStringList());
    EXPECT_FALSE(run.err.contains(tokens.first()));
}

// The lookup finds no login page: no page is loaded and the listing fails
// with its own message for the 403.
TEST_F(SignInHost, LookupFailuresFailTheListing) {
    for (const char* mode : {"noheaders", "foreign"}) {
        SCOPED_TRACE(mode);
        Start(mode);
        const HostRun run = Run(QString("lookup-") + mode,
                                "answer \"Could not connect to the server\" ok 3\n"
                                "choose-place SITE\n"
                                "wait-idle 30000\n"
                                "expect-visible SPSiteBrowserError yes\n"
                                "quit\n");
        ExpectCleanRun(run);
        EXPECT_EQ(Requests(), QStringList({"PROPFIND /sites/s 403", "GET / 403"}));
        EXPECT_EQ(Boxes(run).size(), 1) << Boxes(run).join('\n').toStdString();
        server.reset();
    }
}

// Closing the window ends the sign-in silently; the page shows its error panel.
TEST_F(SignInHost, ClosingTheWindowIsSilent) {
    Start("fedauth");
    const HostRun run = Run("closed",
                            "choose-place SITE\n"
                            "wait-dialog CWebBrowserDlg 30000\n"
                            "wait-web-title \"Sign in\" 30000\n"
                            "close-window CWebBrowserDlg\n"
                            "wait-idle 30000\n"
                            "expect-visible SPSiteBrowserError yes\n"
                            "quit\n");
    ExpectCleanRun(run);
    EXPECT_EQ(Requests(),
              QStringList({"PROPFIND /sites/s 403", "GET / 403", "GET /_login/default.aspx 200"}));
    EXPECT_TRUE(Boxes(run).isEmpty()) << Boxes(run).join('\n').toStdString();
}

}  // namespace
