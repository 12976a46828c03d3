// The forms sign-in road through the request engine and the real web view:
// the return page is never requested and the cookie never reaches a file; a
// look-alike URL or a frame on the return page ends nothing; a login page
// behind Basic prompts with host, port and realm, and what the user saved
// answers the next process unprompted from the desktop's keyring.
#include <QAuthenticator>
#include <QCryptographicHash>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QTest>

#include "IDesktopOpener.h"
#include <QSslCertificate>

#include "CWebBrowserDlg.h"
#include "CWebFBALogin.h"
#include "DomainLoginDlg.h"
#include "ModalAnswerer.h"
#include "WebViewInQt.h"
#include "websignin_test_util.h"

namespace {

// Runs a PROPFIND command against a local sign-in server while prepared answers deal with the
// modal dialogs that come up inside Execute. The fixture installs CWebFBALogin as the sign-in
// handler and afterwards puts the former one back. Answers and page fillers must be ready before
// Execute, which returns once the sign-in has ended; then the tests read the command's result, the
// server's requests, CAuthProvider and the credential store. The last case runs this same binary
// twice as child processes, with an environment variable that switches the child fixture's cases
// on.
class SignInRoad : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        m_previous = IFBALogin::install(&CWebFBALogin::Instance());
    }
    void TearDown() override {
        IFBALogin::install(m_previous);
        SignInTest::TearDown();
    }
    IFBALogin* m_previous = nullptr;
};

TEST_F(SignInRoad, SignedInLeavesTheCookieInMemoryOnly) {
    Start("fedauth");
    CURLanalyzer url(Url("/sites/a"));
    ModalAnswerer answerer;
    // The dialog may open without an answer of its own; the PageFiller below fills in the page it
    // shows.
    answerer.tolerate("CWebBrowserDlg");
    PageFiller filler("alice", "pw-alice-7");
    DebugLines debug;
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kPropfindBase, 0);
    cmd.Execute();
    EXPECT_FALSE(cmd.IsFailed());
    EXPECT_EQ(filler.submitted, 1);
    // The last request must be the command itself, repeated after the sign-in; 207 is the
    // multi-status reply a PROPFIND gets on success.
    const SharePointServer::Request last = server->requests().last();
    EXPECT_EQ(last.method() + " " + last.decodedPath(), "PROPFIND /sites/a");
    EXPECT_EQ(last.status(), 207);
    // The recorded header has a star where the value would be, so the real value is taken from
    // CAuthProvider below.
    EXPECT_EQ(last.header("Cookie"), "FedAuth=*;");
    EXPECT_FALSE(Paths().contains("GET /_layouts/Error.aspx")) << Paths().join(", ").toStdString();
    const QString line = CAuthProvider::GetInstance().GetCookie(url.GetHostURLWithPort());
    ASSERT_TRUE(line.startsWith("Cookie:FedAuth=")) << line.toStdString();
    // "Cookie:" has 7 characters and "FedAuth=" 8, so mid(15) starts at the value; chopped(1)
    // drops the closing character. A line of 48 characters thus leaves 32.
    const QByteArray value = line.mid(15).chopped(1).toUtf8();
    // The searches below need a real value: an empty one is contained in every string.
    ASSERT_EQ(value.size(), 32);
    for (const QString& l : debug.lines())
        EXPECT_FALSE(l.contains(value)) << l.toStdString();
    EXPECT_EQ(FilesHolding(value), QStringList());
}

TEST_F(SignInRoad, LookAlikeAndFrameEndNothing) {
    Start("fedauth");
    CURLanalyzer url(Url("/sites/a"));
    const QString ret = Url("/_layouts/Error.aspx");
    // A failed ASSERT inside the lambda leaves just the lambda. The flag is set after the last of
    // its checks, so the test can tell that they were all reached.
    bool stayedOpen = false;
    ModalAnswerer answerer;
    answerer.expect("CWebBrowserDlg", [&](QWidget* w) {
        CWebBrowserDlg* dlg = qobject_cast<CWebBrowserDlg*>(w);
        ASSERT_TRUE(dlg);
        ASSERT_TRUE(WaitForPage(dlg, "/_login/default.aspx"));
        // Turns null if the dialog is destroyed, so a sign-in that ends too early fails the check
        // instead of touching a dead object.
        QPointer<CWebBrowserDlg> guard(dlg);
        // the return page in a frame: loaded, and the sign-in goes on
        RunScript(dlg, QString("var i = document.createElement('iframe'); i.src = '%1';"
                               "document.body.appendChild(i); true")
                           .arg(ret));
        WaitUntil([&] { return Paths().contains("GET /_layouts/Error.aspx"); }, 10000);
        EXPECT_TRUE(Paths().contains("GET /_layouts/Error.aspx"));
        // The condition never holds, so this is a plain wait of 300 ms, time for the dialog to
        // close if the frame's load were taken for the end.
        WaitUntil([] { return false; }, 300);
        ASSERT_TRUE(guard && guard->isVisible());
        // a URL that merely holds the return URL
        RunScript(dlg, QString("location.href = 'https://localhost:%1/?u=' + "
                               "encodeURIComponent('%2'); true")
                           .arg(server->port())
                           .arg(ret));
        // The address leads to localhost and has the return URL encoded in its query. A match by
        // contained text could take it for the return page; the dialog gets a second to close
        // wrongly.
        WaitUntil([] { return false; }, 1000);
        ASSERT_TRUE(guard && guard->isVisible());
        stayedOpen = true;
        guard->close();
    });
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kPropfindBase, 0);
    cmd.Execute();
    EXPECT_TRUE(stayedOpen);
    // Closing the dialog counts as giving up: the command fails, with no message box and no cookie
    // left behind.
    EXPECT_TRUE(cmd.IsFailed());
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
    EXPECT_FALSE(CAuthProvider::GetInstance().ExistCookie(url.GetHostURLWithPort()));
}

TEST_F(SignInRoad, BasicLoginPagePromptsWithHostPortAndRealm) {
    Start("basic");
    CURLanalyzer url(Url("/sites/a"));
    ModalAnswerer answerer;
    answerer.tolerate("CWebBrowserDlg");
    const QString port = QString::number(server->port());
    // This prompt comes on top of the browser dialog, which is why that one is tolerated and this
    // one expected.
    answerer.expect("WebDomainLogin", [&](QWidget* w) {
        const QString prompt = ModalAnswerer::text(w, "LB_Prompt");
        EXPECT_TRUE(prompt.contains("127.0.0.1")) << prompt.toStdString();
        EXPECT_TRUE(prompt.contains(port)) << prompt.toStdString();
        EXPECT_TRUE(prompt.contains("StandIn Login")) << prompt.toStdString();
        ModalAnswerer::setText(w, "LE_Username", "alice");
        ModalAnswerer::setText(w, "LE_Password", "pw-alice-7");
        // The tick is what leads to the single Save counted below.
        w->findChild<QCheckBox*>("checkBox")->setChecked(true);
        ModalAnswerer::click(w, "PB_OK");
    });
    PageFiller filler("alice", "pw-alice-7");
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kPropfindBase, 0);
    cmd.Execute();
    EXPECT_FALSE(cmd.IsFailed());
    EXPECT_TRUE(answerer.done());
    EXPECT_EQ(store.count(CMemoryCredentialStore::Call::Save), 1);
    QString user, password;
    // The entry is found by scheme, host and port together, the same key the saving side must have
    // used.
    EXPECT_TRUE(store.find(ICredentialStore::Server{"https", "127.0.0.1", server->port()}, &user,
                           &password));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "pw-alice-7");
}

// A certificate the user accepted for the server is the one the web view
// accepts there too, and only that one.
TEST_F(SignInRoad, AcceptedCertificateCarriesIntoTheView) {
    Start("fedauth");
    // Has to be set before Execute, so that the command's first connection already meets the
    // certificate the user is asked about.
    ASSERT_TRUE(server->useCertificate(SignInEnv::CA().selfSigned()));
    CURLanalyzer url(Url("/sites/a"));
    // One box is prepared and one answer given. The view must then go on from that answer and not
    // ask again.
    host->ExpectMessageBox("untrusted or unknown", KR_ICON_WARNING, KR_MB_YES);
    ModalAnswerer answerer;
    answerer.tolerate("CWebBrowserDlg");
    PageFiller filler("alice", "pw-alice-7");
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kPropfindBase, 0);
    cmd.Execute();
    EXPECT_FALSE(cmd.IsFailed());
    EXPECT_EQ(filler.submitted, 1);
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    // What is kept for the host is the SHA-256 digest of the certificate, so it is compared with
    // the digest of the file the server was given.
    const QByteArray pinned =
        CAuthProvider::GetInstance().AcceptedCertificate(url.GetHostURLWithPort());
    const QList<QSslCertificate> cert =
        QSslCertificate::fromPath(SignInEnv::CA().selfSigned().cert);
    ASSERT_EQ(cert.size(), 1);
    EXPECT_EQ(pinned, cert.first().digest(QCryptographicHash::Sha256));
    // The form was posted from the view, so the view itself got through on the accepted
    // certificate.
    EXPECT_TRUE(Paths().contains("POST /_login/default.aspx")) << Paths().join(", ").toStdString();
}

// A clicked link that wants a new window goes to the desktop's browser; a
// window a script opens goes nowhere.
TEST_F(SignInRoad, NewWindowsOnlyForClickedLinks) {
    Start("fedauth");
    CURLanalyzer url(Url("/sites/a"));
    CRecordingDesktopOpener opener;
    CScopedDesktopOpener scoped(&opener);
    ModalAnswerer answerer;
    answerer.expect("CWebBrowserDlg", [&](QWidget* w) {
        CWebBrowserDlg* dlg = qobject_cast<CWebBrowserDlg*>(w);
        ASSERT_TRUE(dlg);
        ASSERT_TRUE(WaitForPage(dlg, "/_login/default.aspx"));
        // Names under .invalid never resolve, so neither address can reach a real server.
        RunScript(dlg, "window.open('https://scripted.invalid/w'); true");
        // The link goes in as the first thing in the body and in large type, so that it is in
        // sight. The script returns a point 5 pixels inside its top left corner, which is where
        // the click goes.
        const QVariantList box =
            RunScript(dlg,
                      "var a = document.createElement('a'); a.id = 'ext';"
                      "a.href = 'https://clicked.invalid/x'; a.target = '_blank';"
                      "a.textContent = 'external link'; a.style = 'font-size:40px';"
                      "document.body.insertBefore(a, document.body.firstChild);"
                      "var r = a.getBoundingClientRect(); [r.left + 5, r.top + 5]")
                .toList();
        ASSERT_EQ(box.size(), 2);
        // The web engine takes mouse input in an inner widget, the view's focus proxy; a click
        // sent to the view itself would not reach the page.
        QWidget* target = dlg->WebView()->View()->focusProxy();
        ASSERT_TRUE(target);
        const QPoint at(box[0].toInt(), box[1].toInt());
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
        WaitUntil([&] { return !opener.urls().isEmpty(); }, 5000);
        // Time for a late call from the scripted window to show up; the exact list below would
        // then fail.
        WaitUntil([] { return false; }, 300);
        dlg->close();
    });
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kPropfindBase, 0);
    cmd.Execute();
    EXPECT_TRUE(cmd.IsFailed());
    EXPECT_EQ(opener.urls(), QStringList({"https://clicked.invalid/x"}));
}

// A file dropped on the view is refused; the page stays.
TEST_F(SignInRoad, DropsAreRefused) {
    Start("fedauth");
    CURLanalyzer url(Url("/sites/a"));
    QFile file(QDir::temp().filePath("dropped.html"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><body>dropped</body></html>");
    file.close();
    ModalAnswerer answerer;
    answerer.expect("CWebBrowserDlg", [&](QWidget* w) {
        CWebBrowserDlg* dlg = qobject_cast<CWebBrowserDlg*>(w);
        ASSERT_TRUE(dlg);
        ASSERT_TRUE(WaitForPage(dlg, "/_login/default.aspx"));
        // The events hold just a pointer to this, so it must outlive both of them.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file.fileName())});
        const QPoint at(20, 20);
        // A drop can land on the view or on the inner widget that draws the page, so both have to
        // refuse it, on entering and on dropping.
        for (QWidget* target : {static_cast<QWidget*>(dlg->WebView()->View()),
                                dlg->WebView()->View()->focusProxy()}) {
            ASSERT_TRUE(target);
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &enter);
            EXPECT_FALSE(enter.isAccepted());
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &drop);
            EXPECT_FALSE(drop.isAccepted());
        }
        WaitUntil([] { return false; }, 500);
        // After half a second a page load begun by the drop would have changed the address.
        EXPECT_EQ(dlg->WebView()->View()->page()->url().path(), "/_login/default.aspx");
        dlg->close();
    });
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kPropfindBase, 0);
    cmd.Execute();
    EXPECT_TRUE(cmd.IsFailed());
}

// Plain http: a saved password is never sent unasked.
TEST_F(SignInRoad, PlainHttpPromptsDespiteASavedPassword) {
    CURLanalyzer site("http://127.0.0.1:1/");
    CWebBrowserDlg dlg(site, nullptr);
    dlg.SetFormsSignIn(false);  // loads the site itself: nothing answers there
    dlg.show();
    // Lets the failed load finish first, so that the calls below are the ones that prompt.
    WaitUntil([&] { return !dlg.WebView()->IsLoading(); }, 5000);
    // Saved for exactly the scheme, host and port asked about below, so a prompt cannot come from
    // a missing entry.
    store.save(ICredentialStore::Server{"http", "127.0.0.1", 1}, "alice", "pw");
    ModalAnswerer answerer;
    answerer.expect("WebDomainLogin", [](QWidget* w) { ModalAnswerer::click(w, "PB_Cancel"); });
    QAuthenticator auth;
    dlg.OnAuthentication(QUrl("http://127.0.0.1:1/x"), &auth);
    // The prompt was cancelled, so an empty user also shows that the saved one was not filled in.
    EXPECT_TRUE(auth.user().isEmpty());
    EXPECT_TRUE(answerer.done());
    EXPECT_EQ(dlg.PromptCount(), 1u);
    // no fourth prompt
    answerer.expect(
        "WebDomainLogin", [](QWidget* w) { ModalAnswerer::click(w, "PB_Cancel"); }, 2);
    // Two answers are prepared for three calls. With the prompt above that makes 1 + 2 = 3 prompts
    // in 4 calls; the last call has to return without one.
    for (int i = 0; i < 3; ++i)
        dlg.OnAuthentication(QUrl("http://127.0.0.1:1/x"), &auth);
    EXPECT_EQ(dlg.PromptCount(), 3u);
    EXPECT_TRUE(answerer.done());
}

}  // namespace

// The two processes of the keyring road, run by the case below on one
// session bus with a Secret Service of its own; skipped when run alone.
class SignInRoadChild : public SignInRoad {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("KV_SIGNIN_SERVER")) {
            // GoogleTest calls TearDown even after a skip in SetUp. The flag keeps it from undoing
            // a base SetUp that never ran.
            m_bSkipped = true;
            GTEST_SKIP() << "a step of KeyringAnswersTheNextProcess";
        }
        SignInRoad::SetUp();
        // Comes after the base SetUp, so that nothing done there can replace this choice.
        ICredentialStore::install(nullptr);  // the desktop's keyring
    }
    void TearDown() override {
        if (!m_bSkipped)
            SignInRoad::TearDown();
    }
    // The parent passes the server address without its last slash, so the join gives a single one.
    QString Site() { return qEnvironmentVariable("KV_SIGNIN_SERVER") + "/sites/a"; }
    bool m_bSkipped = false;
};

TEST_F(SignInRoadChild, SaveAtThePrompt) {
    CURLanalyzer url(Site());
    ModalAnswerer answerer;
    answerer.tolerate("CWebBrowserDlg");
    answerer.expect("WebDomainLogin", [](QWidget* w) {
        ModalAnswerer::setText(w, "LE_Username", "alice");
        ModalAnswerer::setText(w, "LE_Password", "pw-alice-7");
        // The tick makes the password outlast this process; the next step and the final lookup
        // depend on it.
        w->findChild<QCheckBox*>("checkBox")->setChecked(true);
        ModalAnswerer::click(w, "PB_OK");
    });
    PageFiller filler("alice", "pw-alice-7");
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kPropfindBase, 0);
    cmd.Execute();
    EXPECT_FALSE(cmd.IsFailed());
    EXPECT_TRUE(answerer.done());
}

TEST_F(SignInRoadChild, AnswerFromTheKeyring) {
    CURLanalyzer url(Site());
    ModalAnswerer answerer;  // any credential prompt fails the case
    answerer.tolerate("CWebBrowserDlg");
    PageFiller filler("alice", "pw-alice-7");
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kPropfindBase, 0);
    cmd.Execute();
    EXPECT_FALSE(cmd.IsFailed());
    // The browser dialog may have been seen, but no credential prompt beside it.
    EXPECT_EQ(answerer.seen().filter("WebDomainLogin"), QStringList());
}

TEST_F(SignInRoad, KeyringAnswersTheNextProcess) {
    Start("basic");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_SIGNIN_SERVER", Url("").remove(QRegularExpression("/$")));
    env.insert("KV_SIGNIN_CA_FILE", SignInEnv::CaFile());
    // The steps' own outcome is what counts here. Their leak check at exit
    // stops every thread of a process that ran the web engine, and its tracer
    // has been seen to crash on one of them (a failed exit with both steps
    // passed); this binary's own run keeps the check.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    run.setProcessEnvironment(env);
    // set -e stops at the first failing step. The steps print to the error stream, so standard
    // output holds just what secret-tool finds and can be compared with the password.
    const QString script =
        QString(
            "set -e\n"
            "\"$1\" --gtest_filter=SignInRoadChild.SaveAtThePrompt >&2\n"
            "\"$1\" --gtest_filter=SignInRoadChild.AnswerFromTheKeyring >&2\n"
            "secret-tool lookup scheme https host 127.0.0.1 port %1 user alice\n")
            .arg(server->port());
    // After the script, sh takes the first argument as $0 and the second as $1. The extra "sh"
    // fills $0, so that $1 is this binary.
    run.start(KV_WITH_KEYRING, {"sh", "-c", script, "sh", QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(run.waitForStarted(10000));
    // Up to four minutes for both steps; a run that takes longer is killed and collected before
    // the checks, so no process stays behind.
    const bool finished = WaitUntil([&] { return run.state() == QProcess::NotRunning; }, 240000);
    if (!finished)
        run.kill();
    run.waitForFinished(5000);
    const QByteArray err = run.readAllStandardError();
    ASSERT_TRUE(finished);
    ASSERT_EQ(run.exitCode(), 0) << err.right(6000).toStdString();
    EXPECT_EQ(run.readAllStandardOutput().trimmed(), "pw-alice-7");
    // both processes reached the login page with alice's Basic answer
    int basic = 0;
    for (const SharePointServer::Request& r : server->requests())
        if (r.decodedPath().startsWith("/_login/") &&
            r.authScheme().compare("basic", Qt::CaseInsensitive) == 0)
            ++basic;
    // A skipped step also exits with 0, so the lookup above and this count show that both really
    // ran. It is a lower bound, as one process may send its answer more than once.
    EXPECT_GE(basic, 2);
}
