// The forms sign-in seam with the real dialog: a 403 with the forms headers
// signs in through the page; without them, or with a return URL elsewhere,
// the request fails with its 403; a closed window cancels silently.
#include "CWebBrowserDlg.h"
#include "CWebFBALogin.h"
#include "ModalAnswerer.h"
#include "WebViewInQt.h"
#include "websignin_test_util.h"

namespace {

// Each case runs with the CWebFBALogin singleton installed as the sign-in handler, and the handler
// that was there before goes back in afterwards, so the swap does not leak into other cases.
class SeamTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        // install() hands back the handler it replaces; TearDown needs that pointer to undo the
        // swap.
        m_previous = IFBALogin::install(&CWebFBALogin::Instance());
    }
    void TearDown() override {
        IFBALogin::install(m_previous);
        SignInTest::TearDown();
    }
    IFBALogin* m_previous = nullptr;
};

// Fills the login form in the page and submits it.
void SignInThroughPage(QWidget* w, const char* password) {
    // A failed ASSERT leaves only this function, so the calling case still goes on to its own
    // checks.
    CWebBrowserDlg* dlg = qobject_cast<CWebBrowserDlg*>(w);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(SignInTest::WaitForPage(dlg, "/_login/default.aspx"));
    // The password is pasted between single quotes, so it must hold no quote or backslash. The
    // closing "true" gives the script a plain value as its result.
    SignInTest::RunScript(dlg, QString("document.getElementById('user').value='alice';"
                                       "document.getElementById('password').value='%1';"
                                       "document.getElementById('login').submit(); true")
                                   .arg(password));
}

TEST_F(SeamTest, SignedIn) {
    Start("fedauth");
    CURLanalyzer url(Url("/sites/a"));
    ModalAnswerer answerer;
    // The dialog comes up inside Execute(), which returns only after the sign-in, so the answer
    // has to be registered beforehand. The password must match the one Start() gives alice.
    answerer.expect("CWebBrowserDlg", [](QWidget* w) { SignInThroughPage(w, "pw-alice-7"); });
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kPropfindBase, 0);
    cmd.Execute();
    EXPECT_FALSE(cmd.IsFailed());
    EXPECT_TRUE(answerer.done());
    const QList<SharePointServer::Request> requests = server->requests();
    ASSERT_FALSE(requests.isEmpty());
    // The command repeats its request after the sign-in: the first PROPFIND is refused, the last
    // one carries the cookie and gets 207.
    EXPECT_EQ(requests.last().method(), "PROPFIND");
    EXPECT_EQ(requests.last().status(), 207);
    EXPECT_EQ(requests.last().cookieNames(), QStringList({"FedAuth"}));
    const QStringList paths = Paths();
    EXPECT_EQ(paths.first(), "PROPFIND /sites/a");
    EXPECT_TRUE(paths.contains("GET /")) << paths.join(", ").toStdString();
    EXPECT_TRUE(paths.contains("POST /_login/default.aspx")) << paths.join(", ").toStdString();
    // Reaching the return page ends the sign-in before that page is requested, so the server must
    // not see it.
    EXPECT_FALSE(paths.contains("GET /_layouts/Error.aspx")) << paths.join(", ").toStdString();
    const QString line = CAuthProvider::GetInstance().GetCookie(url.GetHostURLWithPort());
    EXPECT_TRUE(QRegularExpression("^Cookie:FedAuth=[0-9a-f]{32};$").match(line).hasMatch())
        << line.toStdString();
}

TEST_F(SeamTest, LookupFailuresFailWithThe403) {
    for (const char* mode : {"noheaders", "foreign"}) {
        SCOPED_TRACE(mode);
        Start(mode);
        // The second round must not find a cookie kept from the first.
        CAuthProvider::GetInstance().Clear();
        CURLanalyzer url(Url("/sites/a"));
        ModalAnswerer answerer;
        answerer.tolerate("CWebBrowserDlg");
        answerer.allowUnanswered();
        host->ExpectMessageBox("server 403", KR_ICON_ERROR, KR_MB_OK);
        TestVerbCmd cmd(url, CRPCpkgHeadHelper::kPropfindBase, 0);
        cmd.Execute();
        EXPECT_TRUE(cmd.IsFailed());
        // Zero pending boxes means that the expected 403 message was really shown during
        // Execute().
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        // no login page was loaded
        for (const QString& p : Paths())
            EXPECT_FALSE(p.contains("/_login/")) << p.toStdString();
        EXPECT_FALSE(CAuthProvider::GetInstance().ExistCookie(url.GetHostURLWithPort()));
    }
}

TEST_F(SeamTest, ClosedWindowCancelsSilently) {
    Start("fedauth");
    CURLanalyzer url(Url("/sites/a"));
    ModalAnswerer answerer;
    answerer.expect("CWebBrowserDlg", [](QWidget* w) {
        CWebBrowserDlg* dlg = qobject_cast<CWebBrowserDlg*>(w);
        ASSERT_TRUE(dlg);
        ASSERT_TRUE(SignInTest::WaitForPage(dlg, "/_login/default.aspx"));
        // Closing only once the login page has loaded puts the cancel in the middle of a sign-in.
        // The command still fails, but unlike the 403 case it shows no message box.
        dlg->close();
    });
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kPropfindBase, 0);
    cmd.Execute();
    EXPECT_TRUE(cmd.IsFailed());
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
    EXPECT_FALSE(CAuthProvider::GetInstance().ExistCookie(url.GetHostURLWithPort()));
}

}  // namespace
