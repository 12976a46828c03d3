/*
 * Runs the sign-in browser and decides when the sign-in is over. The page asks its owner about
 * each http(s) navigation; the owner emits a signal, its own slot compares the address with the
 * end URL, and on a match the view stops and waits for cookies. The shared profile's cookie store
 * feeds CSignInCookieStore, whose Changed signal wakes that wait, and a timer bounds it. Finish
 * then closes the dialog once, with 1 or 0. Page callbacks reach the owner through a QPointer
 * because they can arrive late.
 */
#include "WebViewInQt.h"

#include <QApplication>
#include <QAuthenticator>
#include <QChildEvent>
#include <QCryptographicHash>
#include <QDragEnterEvent>
#include <QSslCertificate>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <memory>

#include "CAuthProvider.h"
#include "CURLanalyzer.h"
#include "CWebBrowserDlg.h"
#include "IDesktopOpener.h"
#include "OCUtility.h"

int WebViewInQt::s_nCookieWait = 2000;
int WebViewInQt::s_nLoadTimeLimit = 15000;

QWebEngineProfile* CSignInProfile::Instance() {
    static QPointer<QWebEngineProfile> s_profile;
    // The profile is a child of qApp, so the application must exist before the first call, and the
    // QPointer turns null when qApp deletes the profile. The store is connected before a page can
    // use the profile, so that its first cookies are reported too.
    if (!s_profile) {
        // no storage name: off the record, cookies and cache in memory only
        s_profile = new QWebEngineProfile(qApp);
        s_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        s_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        s_profile->setSpellCheckEnabled(false);
        QWebEngineCookieStore* store = s_profile->cookieStore();
        QObject::connect(store, &QWebEngineCookieStore::cookieAdded, qApp,
                         [](const QNetworkCookie& c) { CSignInCookieStore::Instance().Add(c); });
        QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, qApp,
                         [](const QNetworkCookie& c) { CSignInCookieStore::Instance().Remove(c); });
        QWebEngineSettings* s = s_profile->settings();
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        // a link of any other scheme than http(s) is never handed to the desktop
        s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    }
    return s_profile;
}

// ---- page

namespace {
// Catches the first navigation of a window a page asked for; opens a clicked
// http(s) link in the desktop's browser and nothing else.
class CNewWindowCatcher : public QWebEnginePage {
public:
    CNewWindowCatcher(QObject* parent) : QWebEnginePage(CSignInProfile::Instance(), parent) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        // deleteLater frees this object only once control is back in the event loop; the flag
        // keeps a second request before then from opening another link.
        if (!m_bDone) {
            m_bDone = true;
            const QString scheme = url.scheme().toLower();
            if (type == NavigationTypeLinkClicked && (scheme == "http" || scheme == "https"))
                IDesktopOpener::current()->openUrl(url);
            deleteLater();
        }
        return false;
    }

private:
    bool m_bDone = false;
};
}  // namespace

CustomWebPage::CustomWebPage(QPointer<WebViewInQt> owner, QObject* parent)
    : QWebEnginePage(CSignInProfile::Instance(), parent), m_owner(owner) {
    connect(this, &QWebEnginePage::authenticationRequired, this,
            [this](const QUrl& url, QAuthenticator* auth) {
                if (m_owner)
                    m_owner->Authenticate(url, auth);
            });
    connect(this, &QWebEnginePage::loadStarted, this, [this] {
        if (m_owner)
            m_owner->loadStart();
    });
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!m_owner)
            return;
        if (!ok) {
            m_owner->loadError();
            return;
        }
        // toHtml answers later, when the page may already be elsewhere, so the address is taken
        // now to match this load. The owner may be gone by then, or in its destructor, where the
        // QPointer is still set but IsClosing is true.
        const QString url = this->url().toString();
        QPointer<WebViewInQt> owner = m_owner;
        toHtml([owner, url](const QString& html) {
            if (owner && !owner->IsClosing())
                owner->loadFinish(url, html);
        });
    });
    connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        if (m_owner)
            m_owner->urlChanged(url.toString());
    });
}

CustomWebPage::~CustomWebPage() {
    // the engine's page still signals while it goes: to nobody
    disconnect(this, nullptr, this, nullptr);
    m_owner = nullptr;
}

bool CustomWebPage::IsWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https";
}

bool CustomWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    if (!m_owner)
        return false;
    // Only the web loads: a local file, and any scheme the engine would hand
    // to the desktop once this answers yes, goes nowhere.
    if (!IsWebScheme(url))
        return false;
    return m_owner->decidePolicyForNavigationAction(url.toString(QUrl::FullyEncoded), isMainFrame);
}

QWebEnginePage* CustomWebPage::createWindow(WebWindowType) {
    // Parented to this page, so a catcher whose window never navigates goes with the page.
    return new CNewWindowCatcher(this);
}

bool CustomWebPage::certificateError(const QWebEngineCertificateError& error) {
    if (!error.isOverridable())
        return false;
    const QList<QSslCertificate> chain = error.certificateChain();
    if (chain.isEmpty())
        return false;
    CURLanalyzer server(error.url().toString());
    const QByteArray pinned =
        CAuthProvider::GetInstance().AcceptedCertificate(server.GetHostURLWithPort());
    // The first certificate of the chain is the server's own. Its raw SHA-256 digest must equal
    // the one stored under this host and port, so a renewed certificate is refused until it is
    // accepted in turn. An empty entry means none was accepted.
    return !pinned.isEmpty() && chain.first().digest(QCryptographicHash::Sha256) == pinned;
}

// ---- view

CustomWebView::CustomWebView(QPointer<WebViewInQt> owner, QWidget* parent)
    : QWebEngineView(parent), m_owner(owner), m_pPage(new CustomWebPage(owner, this)) {
    setPage(m_pPage);
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::NoContextMenu);
}

void CustomWebView::dragEnterEvent(QDragEnterEvent* e) {
    e->ignore();
}

void CustomWebView::dragMoveEvent(QDragMoveEvent* e) {
    e->ignore();
}

void CustomWebView::dropEvent(QDropEvent* e) {
    e->ignore();
}

void CustomWebView::childEvent(QChildEvent* event) {
    // the engine's render widget takes drops of its own: refuse them there too
    if (event->added() && event->child()->isWidgetType()) {
        // While a child is being added it may be built only as far as QWidget, so nothing more
        // specific may be called on it. Its constructor can still turn drops on afterwards; the
        // filter catches those.
        QWidget* w = static_cast<QWidget*>(event->child());
        w->setAcceptDrops(false);
        w->installEventFilter(this);
    }
    QWebEngineView::childEvent(event);
}

bool CustomWebView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            event->ignore();
            return true;
        default:
            return QWebEngineView::eventFilter(watched, event);
    }
}

WebViewInQt::WebViewInQt(QWidget* parent) : QWidget(parent) {
    Build();
}

WebViewInQt::WebViewInQt(QString url, QWidget* parent) : QWidget(parent) {
    Build();
    loadRequest(url);
    QPointer<CustomWebView> view = m_pView;
    // shared by the connection, which lasts as long as the view, and the timer
    auto finished = std::make_shared<bool>(false);
    connect(m_pView, &QWebEngineView::loadFinished, this, [finished] { *finished = true; });
    // A load that ends, even in failure, sets the flag and the timer then does nothing: with the
    // default limit a page done after 3000 ms is left alone, one still loading at 15000 ms is
    // stopped.
    QTimer::singleShot(s_nLoadTimeLimit, this, [view, finished] {
        if (view && !*finished)
            view->stop();
    });
}

void WebViewInQt::Build() {
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pView = new CustomWebView(QPointer<WebViewInQt>(this), this);
    if (parentWidget())
        m_pView->resize(parentWidget()->size());
    layout->addWidget(m_pView);
    // Both ends are this object, so the slot runs inside the emit; decidePolicyForNavigationAction
    // relies on that to read m_bEnding right after. A queued connection would let the return page
    // load.
    connect(this, &WebViewInQt::SignalAcceptNatigationRequest, this,
            &WebViewInQt::accpetNavigationRequest);
    connect(m_pView, &QWebEngineView::loadStarted, this, [this] { m_bLoading = true; });
    connect(m_pView, &QWebEngineView::loadFinished, this, [this] { m_bLoading = false; });
}

WebViewInQt::~WebViewInQt() {
    QObject::disconnect(m_storeConnection);
    // Set before the view goes: toHtml callbacks that the page flushes on its way out check it and
    // emit nothing.
    m_bClosing = true;
    // The page calls back its pending requests as it goes: while this object is whole.
    if (m_pView) {
        m_pView->stop();
        delete m_pView;
        m_pView = nullptr;
    }
}

void WebViewInQt::loadRequest(QString const& url) {
    m_pView->load(QUrl(url));
}

bool WebViewInQt::decidePolicyForNavigationAction(QString url, bool mainFrame) {
    if (m_bEnding)
        return false;
    // The signal carries the URL only, so the frame kind travels in this member during the emit
    // and then returns to true, its value for direct calls of the slot.
    m_bMainFrame = mainFrame;
    emit SignalAcceptNatigationRequest(url);
    m_bMainFrame = true;
    // the return page is never loaded: the sign-in ends on its way there
    return !m_bEnding;
}

void WebViewInQt::accpetNavigationRequest(QString strUrl) {
    ExtractCookies(strUrl, m_strEndURL);
}

void WebViewInQt::ExtractCookies(QString const& url, QString const& endURL) {
    const QUrl parsed(url);
    if (m_pDialog && m_bMainFrame)
        m_pDialog->setWindowTitle(parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    if (!OCUtility::IsNavigateEnd(parsed, endURL, m_bMainFrame))
        return;
    m_bEnding = true;
    m_pView->stop();
    const QString key = CURLanalyzer(parsed.toString()).GetHostURLWithPort();
    // The store reports the cookies of the answer that led here a little
    // later: take them once it has, within a bounded wait.
    m_pCookieTimer = new QTimer(this);
    m_pCookieTimer->setSingleShot(true);
    connect(m_pCookieTimer, &QTimer::timeout, this,
            [this, key] { Finish(OCUtility::DoExtractCookies(key)); });
    // With the default wait, cookies already in the store end the sign-in on a next turn of the
    // event loop, cookies reported after 300 ms end it then, and without any the timeout at 2000
    // ms finishes with whatever DoExtractCookies returns.
    m_pCookieTimer->start(s_nCookieWait);
    // TryFinish is deferred so that the dialog is not closed from inside the store's signal.
    m_storeConnection =
        connect(&CSignInCookieStore::Instance(), &CSignInCookieStore::Changed, this,
                [this, key] { QTimer::singleShot(0, this, [this, key] { TryFinish(key); }); });
    // Covers cookies that were there before the connection; deferred so that the navigation policy
    // returns its refusal before the dialog can close.
    QTimer::singleShot(0, this, [this, key] { TryFinish(key); });
}

void WebViewInQt::TryFinish(const QString& key) {
    if (m_bFinished)
        return;
    if (OCUtility::CookieLine(CSignInCookieStore::Instance().Cookies(), key).isEmpty())
        return;
    Finish(OCUtility::DoExtractCookies(key));
}

void WebViewInQt::Finish(bool found) {
    if (m_bFinished)
        return;
    // Set before done, so that neither a queued TryFinish nor the timeout can end the dialog a
    // second time with another result.
    m_bFinished = true;
    QObject::disconnect(m_storeConnection);
    if (m_pCookieTimer)
        m_pCookieTimer->stop();
    if (m_pDialog)
        m_pDialog->done(found ? 1 : 0);
}

void WebViewInQt::loadStart() {
    emit Signals_LoadStart();
}

void WebViewInQt::loadFinish(QString const& url, QString const& html) {
    emit Signals_LoadFinish(url, html);
}

void WebViewInQt::loadError() {
    emit Signals_LoadError();
}

QVariant WebViewInQt::DispatchFun(QString const&, QString const&, QString const&) {
    return QVariant(QString());
}

void WebViewInQt::Authenticate(const QUrl& url, QAuthenticator* auth) {
    if (m_pDialog)
        m_pDialog->OnAuthentication(url, auth);
}
