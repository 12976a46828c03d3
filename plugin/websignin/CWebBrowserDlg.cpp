/*
 * Shows the web sign-in window and answers the HTTP authentication its pages ask for. The
 * constructor only builds the browser view; loading starts from an event filter when that view is
 * first shown, so the sign-in mode must be set before exec. With forms sign-in a lookup finds the
 * login page and the return URL, otherwise the site itself is loaded. The view ends the dialog
 * through done, and that number is what WebBrowserDlgDoModal returns.
 */
#include "CWebBrowserDlg.h"

#include <QAuthenticator>
#include <QEvent>
#include <QTimer>

#include "CAuthProvider.h"
#include "CGetFBALoginURLCmd.h"
#include "CGlobalHandler.h"
#include "CResourcesMgr.h"
#include "CURLanalyzer.h"
#include "DomainLoginDlg.h"
#include "WebViewInQt.h"
#include "ui_WebBrowserDialog.h"

CWebBrowserDlg::CWebBrowserDlg(CURLanalyzer& site, QWidget* parent)
    : CPlgBaseDialog(parent), m_pSite(&site), ui(new Ui::WebBrowserDialog) {
    ui->setupUi(this);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    m_pWebView = new WebViewInQt(this);
    m_pWebView->setAttribute(Qt::WA_NativeWindow);
    m_pWebView->setParentDialog(this);
    m_pWebView->setObjectName("m_simpleBrowser");
    ui->verticalLayout->addWidget(m_pWebView);
    m_pWebView->installEventFilter(this);
}

CWebBrowserDlg::~CWebBrowserDlg() {
    delete ui;
}

bool CWebBrowserDlg::eventFilter(QObject* object, QEvent* event) {
    // The name is the one the constructor gives the view. A view can be shown again after being
    // hidden, and m_bStarted keeps that from starting a second load.
    if (object->objectName() == "m_simpleBrowser" && event->type() == QEvent::Show && !m_bStarted) {
        m_bStarted = true;
        OnInitDialog();
    }
    return QDialog::eventFilter(object, event);
}

bool CWebBrowserDlg::OnInitDialog() {
    if (!m_bFormsSignIn) {
        setWindowTitle(m_pSite->GetURL());
        m_pWebView->loadRequest(m_pSite->GetEncodedURL());
        return true;
    }
    CGetFBALoginURLCmd lookup(*m_pSite);
    if (!CHttpCommand::FakeExecute(lookup, nullptr)) {
        // Runs inside the show, before the window is mapped and before exec's
        // loop: the window never appears, and ends once the loop runs.
        setAttribute(Qt::WA_DontShowOnScreen);
        QTimer::singleShot(0, this, [this] { done(LookupFailed); });
        return true;
    }
    QString login, ret;
    lookup.GetFBALoginURL(login, ret);
    // Set before the load, since the view compares navigations with it from the first one on.
    m_pWebView->SetNavigateEndURL(ret);
    setWindowTitle(QUrl(login).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    m_pWebView->loadRequest(login);
    return true;
}

void CWebBrowserDlg::OnAuthentication(QUrl url, QAuthenticator* auth) {
    // Counts 0, 1 and 2 still get a window, so the user sees at most three; a cancelled one counts
    // too. After that auth is left as it came, and a saved password is not tried either.
    if (!auth || m_nPrompts > 2)
        return;
    const QString key = CURLanalyzer(url.toString()).GetHostURLWithPort();
    BasicDomainAuthStore& store = CAuthProvider::GetInstance().GetAuthStore();
    store.setUrl(QUrl(key));
    // A saved password goes unasked only where it travels encrypted.
    if (url.scheme().compare("https", Qt::CaseInsensitive) == 0) {
        QString user, password;
        if (store.fetchCreatentialFromUsername(user, password) && !user.isEmpty()) {
            auth->setUser(user);
            auth->setPassword(password);
            return;
        }
    }
    WebDomainLogin dlg(this);
    // A port in the URL wins; without one, https shows 443 and anything else 80.
    const int port = url.port(url.scheme().compare("https", Qt::CaseInsensitive) == 0 ? 443 : 80);
    dlg.SetPrompt(tr("The server %1 (port %2) asks for a user name and password.\nRealm: %3")
                      .arg(url.host())
                      .arg(port)
                      .arg(auth->realm()));
    ++m_nPrompts;
    if (dlg.exec() != QDialog::Accepted)
        return;
    QString user, password;
    dlg.GetUserInfo(user, password);
    auth->setUser(user);
    auth->setPassword(password);
    if (dlg.IsSaveInfo() && !user.isEmpty() && !password.isEmpty())
        store.createCredentialForUsername(user, password);
}

int CResourcesMgr::WebBrowserDlgDoModal(CURLanalyzer& url, bool formsSignIn) {
    CWebBrowserDlg dlg(url, CGlobalHandler::GetInstance().GetTopParentWindow());
    dlg.SetFormsSignIn(formsSignIn);
    return dlg.exec();
}
