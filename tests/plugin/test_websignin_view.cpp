// The sign-in view on a real web engine, without the request engine: which
// clicked links may leave it, which cookies the engine reports and which of
// them each server gets, the key a cookie line is kept under, and the view
// that loads a URL on its own within its time limit.
#include <QDesktopServices>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "CHttpHeadHelper.h"
#include "OCUtility.h"
#include "WebViewInQt.h"
#include "websignin_test_util.h"

namespace {

// Stands in for the desktop: every URL that QDesktopServices::openUrl is
// handed for one of the schemes.
class DesktopRecorder : public QObject {
    Q_OBJECT
public:
    explicit DesktopRecorder(QStringList schemes) : m_schemes(schemes) {
        for (const QString& s : m_schemes)
            QDesktopServices::setUrlHandler(s, this, "open");
    }
    ~DesktopRecorder() override {
        for (const QString& s : m_schemes)
            QDesktopServices::unsetUrlHandler(s);
    }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }

private:
    QStringList m_schemes;
};

// A shown window holding one view (no dialog) and a plain stand-in that
// answers every path the case names with a small page.
class ViewTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        server.reset(new SharePointServer(SharePointServer::plain()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    void TearDown() override {
        window.reset();
        if (server)
            server->releaseHeld();
        SignInTest::TearDown();
    }
    WebViewInQt* ShowView() {
        window.reset(new QWidget);
        window->resize(800, 600);
        QVBoxLayout* layout = new QVBoxLayout(window.get());
        WebViewInQt* view = new WebViewInQt(window.get());
        layout->addWidget(view);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QObject::connect(view->View()->page(), &QWebEnginePage::loadFinished,
                         [this](bool ok) { loads << ok; });
        return view;
    }
    bool Load(WebViewInQt* view, const QUrl& url) {
        const int before = loads.size();
        view->loadRequest(url.toString());
        return WaitUntil([&] { return loads.size() > before; }, 20000) && loads.last();
    }
    QVariant Script(WebViewInQt* view, const QString& script) {
        QVariant result;
        bool done = false;
        view->View()->page()->runJavaScript(script, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return done; }, 10000)) << script.toStdString();
        return result;
    }
    // A real mouse click on the centre of the element with the id.
    void Click(WebViewInQt* view, const QString& id) {
        const QVariantList xy =
            Script(view, QString("var r = document.getElementById('%1').getBoundingClientRect();"
                                 "[Math.round(r.left + r.width / 2), Math.round(r.top + r.height "
                                 "/ 2)]")
                             .arg(id))
                .toList();
        ASSERT_EQ(xy.size(), 2);
        QTest::mouseClick(view->View()->focusProxy(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(xy[0].toInt(), xy[1].toInt()));
    }
    // The cookie names of the requests for "/probe" on the host, sorted.
    QStringList CookiesSentTo(const QString& host) {
        QStringList names;
        for (const SharePointServer::Request& r : server->requests())
            if (r.header("Host").startsWith(host + ":") && r.decodedPath() == "/probe")
                names << r.cookieNames();
        names.sort();
        return names;
    }
    static QStringList LineNames(const QString& line) {
        QStringList names;
        for (const QString& pair : line.split(';', Qt::SkipEmptyParts))
            names << pair.section('=', 0, 0);
        names.sort();
        return names;
    }

    std::unique_ptr<QWidget> window;
    QList<bool> loads;
};

TEST_F(ViewTest, ClickedLinksOfOtherSchemesNeverReachTheDesktop) {
    EXPECT_EQ(CSignInProfile::Instance()->settings()->unknownUrlSchemePolicy(),
              QWebEngineSettings::DisallowUnknownUrlSchemes);
    ASSERT_TRUE(server->setFault("/page", "200"));
    ASSERT_TRUE(server->setFault("/other", "200"));
    const QStringList targets = {"xyzzy:payload", "smb://host/share", "mailto:a@example.invalid"};
    DesktopRecorder desktop({"xyzzy", "smb", "mailto"});
    WebViewInQt* view = ShowView();
    view->SetNavigateEndURL(server->url("/_layouts/Error.aspx").toString());
    // Once under the profile's policy, once with the page letting the engine
    // hand every link on: the view's own refusal holds then.
    for (bool engineWouldOpen : {false, true}) {
        SCOPED_TRACE(engineWouldOpen ? "the engine would open them" : "the profile's policy");
        if (engineWouldOpen)
            view->View()->page()->settings()->setUnknownUrlSchemePolicy(
                QWebEngineSettings::AllowAllUnknownUrlSchemes);
        ASSERT_TRUE(Load(view, server->url("/page")));
        QString links;
        for (int i = 0; i < targets.size(); ++i)
            links += QString(
                         "<a id=\"l%1\" href=\"%2\" style=\"display:block;font-size:40px\">"
                         "link %1</a>")
                         .arg(i)
                         .arg(targets[i]);
        links += QString("<a id=\"web\" href=\"%1\" style=\"display:block;font-size:40px\">web</a>")
                     .arg(server->url("/other").toString());
        Script(view, "document.body.innerHTML = '" + links + "'; true");
        for (int i = 0; i < targets.size(); ++i) {
            SCOPED_TRACE(targets[i].toStdString());
            const int before = loads.size();
            Click(view, QString("l%1").arg(i));
            // the refused navigation ends as a failed load of its own
            EXPECT_TRUE(WaitUntil(
                [&] { return loads.size() > before || !desktop.opened.isEmpty(); }, 20000));
            EXPECT_TRUE(desktop.opened.isEmpty())
                << desktop.opened.value(0).toString().toStdString();
            desktop.opened.clear();
        }
        // a clicked web link still loads
        const int before = loads.size();
        Click(view, "web");
        ASSERT_TRUE(WaitUntil([&] { return loads.size() > before; }, 20000));
        EXPECT_EQ(view->View()->page()->url().path(), "/other");
    }
}

// The engine's own cookie choice is the oracle: what it sends to a host is what
// the cookie line for that host holds.
TEST_F(ViewTest, HostOnlyCookiesGoToTheirHostAloneAsTheEngineSendsThem) {
    ASSERT_TRUE(server->setFault("/", "200"));
    ASSERT_TRUE(server->addHeader("/set", "Set-Cookie", "Solo=s1; Path=/; HttpOnly"));
    ASSERT_TRUE(
        server->addHeader("/set", "Set-Cookie", "Wide=w1; Domain=sp.localhost; Path=/; HttpOnly"));
    const QString sp = QString("http://sp.localhost:%1").arg(server->port());
    const QString evil = QString("http://evil.sp.localhost:%1").arg(server->port());
    WebViewInQt* view = ShowView();
    view->SetNavigateEndURL(sp + "/_layouts/Error.aspx");
    ASSERT_TRUE(Load(view, QUrl(sp + "/set")));
    ASSERT_TRUE(
        WaitUntil([] { return CSignInCookieStore::Instance().Cookies().size() >= 2; }, 10000));
    QStringList reported;
    for (const QNetworkCookie& c : CSignInCookieStore::Instance().Cookies())
        reported << QString::fromUtf8(c.name()) + "@" + c.domain();
    reported.sort();
    EXPECT_EQ(reported, QStringList({"Solo@sp.localhost", "Wide@.sp.localhost"}));

    ASSERT_TRUE(server->clearRequests());
    ASSERT_TRUE(Load(view, QUrl(sp + "/probe")));
    ASSERT_TRUE(Load(view, QUrl(evil + "/probe")));
    const QStringList toSp = CookiesSentTo("sp.localhost");
    const QStringList toEvil = CookiesSentTo("evil.sp.localhost");
    EXPECT_EQ(toSp, QStringList({"Solo", "Wide"}));
    EXPECT_EQ(toEvil, QStringList({"Wide"}));

    const QList<QNetworkCookie> cookies = CSignInCookieStore::Instance().Cookies();
    EXPECT_EQ(LineNames(OCUtility::CookieLine(cookies, sp)), toSp);
    EXPECT_EQ(LineNames(OCUtility::CookieLine(cookies, evil)), toEvil);
    CAuthProvider::GetInstance().Clear();
    EXPECT_TRUE(OCUtility::DoExtractCookies(evil));
    EXPECT_EQ(CAuthProvider::GetInstance().GetCookie(evil), "Cookie:Wide=w1;");
}

// The engine reports a URL on a default port without the port; a site may be
// registered with it written out. The line the end of the sign-in stores is
// the one the site's requests carry.
TEST_F(ViewTest, CookieLineFoundWhetherTheDefaultPortIsWrittenOrNot) {
    struct Case {
        const char* site;       // as registered
        const char* navigated;  // the return page as the engine reports it
        bool carried;
    } cases[] = {
        {"http://sp.example:80/sites/a/Docs/a.pdf", "http://sp.example/_layouts/Error.aspx", true},
        {"https://sp.example:443/sites/a/Docs/a.pdf", "https://sp.example/_layouts/Error.aspx",
         true},
        {"https://sp.example/sites/a/Docs/a.pdf", "https://sp.example/_layouts/Error.aspx", true},
        {"http://sp.example:8080/sites/a/Docs/a.pdf", "http://sp.example/_layouts/Error.aspx",
         false},
        {"https://sp.example:80/sites/a/Docs/a.pdf", "https://sp.example/_layouts/Error.aspx",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        CAuthProvider::GetInstance().Clear();
        CSignInCookieStore::Instance().Clear();
        QNetworkCookie session("FedAuth", "f1");
        session.setHttpOnly(true);
        session.setDomain("sp.example");
        CSignInCookieStore::Instance().Add(session);
        CURLanalyzer site(c.site);
        WebViewInQt view(nullptr);
        view.SetNavigateEndURL(QUrl(c.navigated).toString());
        view.ExtractCookies(c.navigated, view.GetNavigateEndURL());
        const QString navigatedKey = CURLanalyzer(c.navigated).GetHostURLWithPort();
        ASSERT_TRUE(WaitUntil(
            [&] { return CAuthProvider::GetInstance().ExistCookie(navigatedKey); }, 10000));
        CHttpHeadHelper head;
        head.SetURLanalyzer(&site);
        QString headers;
        head.GetFinalAdditionalHeaders(headers);
        EXPECT_EQ(headers, c.carried ? "Cookie:FedAuth=f1;" : "");
    }
    CAuthProvider::GetInstance().Clear();
}

// WebViewInQt(url, parent) stops a load still running at its time limit, and
// its view loads on afterwards without touching what the limit freed.
TEST_F(ViewTest, LoadingViewStopsAtItsTimeLimitAndLoadsOnAfterwards) {
    ASSERT_TRUE(server->setFault("/silent", "silent"));
    ASSERT_TRUE(server->setFault("/page", "200"));
    const int limit = WebViewInQt::LoadTimeLimit();
    WebViewInQt::SetLoadTimeLimit(300);
    QList<bool> finished;
    {
        WebViewInQt view(server->url("/silent").toString(), nullptr);
        WebViewInQt::SetLoadTimeLimit(limit);
        // the engine asks the policy later: a navigation off the end URL loads
        view.SetNavigateEndURL(server->url("/_layouts/Error.aspx").toString());
        QObject::connect(view.View(), &QWebEngineView::loadFinished,
                         [&](bool ok) { finished << ok; });
        ASSERT_TRUE(WaitUntil([&] { return !finished.isEmpty(); }, 20000));
        EXPECT_EQ(finished, QList<bool>({false}));
        view.loadRequest(server->url("/page").toString());
        ASSERT_TRUE(WaitUntil([&] { return finished.size() > 1; }, 20000));
        EXPECT_EQ(finished.last(), true);
    }
    EXPECT_EQ(WebViewInQt::LoadTimeLimit(), limit);
}

}  // namespace

#include "test_websignin_view.moc"
