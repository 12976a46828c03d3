// The sign-in browser: a web view on the process's one off-the-record profile
// whose cookie store feeds CSignInCookieStore. Only http and https load: a
// link of any other scheme is refused and never reaches the desktop. Every
// navigation passes the view's policy (decidePolicyForNavigationAction), which
// ends the forms sign-in at its return page; new windows open nowhere but, for
// a clicked http(s) link, in the desktop's browser; a certificate error is accepted only
// for the certificate the user accepted for that server; pages get no script
// bridge and nothing can be dropped on the view.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

class CWebBrowserDlg;
class QAuthenticator;
class QTimer;
class QWebEngineProfile;
class WebViewInQt;

// The off-the-record profile of the process: nothing of it reaches the disk.
class CSignInProfile {
public:
    static QWebEngineProfile* Instance();
};

class CustomWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    CustomWebPage(QPointer<WebViewInQt> owner, QObject* parent);
    ~CustomWebPage() override;

    // Whether a URL may load in the view: http and https only.
    static bool IsWebScheme(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool certificateError(const QWebEngineCertificateError& error) override;

private:
    QPointer<WebViewInQt> m_owner;
};

class CustomWebView : public QWebEngineView {
    Q_OBJECT
public:
    CustomWebView(QPointer<WebViewInQt> owner, QWidget* parent);
    CustomWebPage* Page() const { return m_pPage; }

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType) override { return nullptr; }
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    QPointer<WebViewInQt> m_owner;
    CustomWebPage* m_pPage;
};

class WebViewInQt : public QWidget {
    Q_OBJECT
public:
    explicit WebViewInQt(QWidget* parent);
    // Loads the URL at once, giving up after 15 seconds; no dialog.
    WebViewInQt(QString url, QWidget* parent);
    ~WebViewInQt() override;

    void loadRequest(QString const& url);
    void SetNavigateEndURL(QString url) { m_strEndURL = url; }
    QString GetNavigateEndURL() const { return m_strEndURL; }
    void setParentDialog(CWebBrowserDlg* dialog) { m_pDialog = dialog; }
    CustomWebView* View() const { return m_pView; }
    bool IsLoading() const { return m_bLoading; }
    bool IsClosing() const { return m_bClosing; }

    // The policy of one navigation: true lets it go on.
    bool decidePolicyForNavigationAction(QString url, bool mainFrame = true);
    void ExtractCookies(QString const& url, QString const& endURL);

    void loadStart();
    void loadFinish(QString const& url, QString const& html);
    void loadError();
    void urlChanged(QString const&) {}
    void DragFile(QString) {}
    // Page script reaches nothing of the plug-in: always empty.
    QVariant DispatchFun(QString const& module, QString const& function, QString const& params);

    // Asks the dialog (when one is set) to answer a page's HTTP authentication.
    void Authenticate(const QUrl& url, QAuthenticator* auth);

    // How long the end waits for the store to report the sign-in's cookies.
    static int CookieWait() { return s_nCookieWait; }
    static void SetCookieWait(int ms) { s_nCookieWait = ms; }
    // How long WebViewInQt(url, parent) lets its load run before it stops it.
    static int LoadTimeLimit() { return s_nLoadTimeLimit; }
    static void SetLoadTimeLimit(int ms) { s_nLoadTimeLimit = ms; }

signals:
    void Signals_LoadStart();
    void Signals_LoadFinish(QString strUrl, QString strHtml);
    void Signals_LoadError();
    void SignalAcceptNatigationRequest(QString strUrl);

public slots:
    void accpetNavigationRequest(QString strUrl);

private:
    void Build();
    void TryFinish(const QString& key);
    void Finish(bool found);

    CWebBrowserDlg* m_pDialog = nullptr;
    QString m_strEndURL;
    CustomWebView* m_pView = nullptr;
    bool m_bMainFrame = true;
    bool m_bEnding = false;  // the end navigation was seen: refuse the rest
    bool m_bFinished = false;
    bool m_bLoading = false;
    bool m_bClosing = false;
    QTimer* m_pCookieTimer = nullptr;
    QMetaObject::Connection m_storeConnection;
    static int s_nCookieWait;
    static int s_nLoadTimeLimit;
};
