// The web sign-in dialog: finds the server's login page, shows it and ends as
// soon as the browser heads for the return page, with the server's cookies
// captured (1), without them or closed (0), or, when the login page could not
// be found, at once with 2 (the request that asked fails with its 403).
#pragma once

#include <QUrl>

#include "CPlgBaseDialog.h"

class CURLanalyzer;
class QAuthenticator;
class WebViewInQt;

namespace Ui {
class WebBrowserDialog;
}

class CWebBrowserDlg : public CPlgBaseDialog {
    Q_OBJECT
public:
    enum { LookupFailed = 2 };

    CWebBrowserDlg(CURLanalyzer& site, QWidget* parent);
    ~CWebBrowserDlg() override;

    bool eventFilter(QObject* object, QEvent* event) override;
    virtual bool OnInitDialog();

    void SetFormsSignIn(bool on) { m_bFormsSignIn = on; }
    WebViewInQt* WebView() const { return m_pWebView; }
    unsigned PromptCount() const { return m_nPrompts; }

public slots:
    void OnAuthentication(QUrl url, QAuthenticator* auth);

private:
    CURLanalyzer* m_pSite;
    Ui::WebBrowserDialog* ui;
    WebViewInQt* m_pWebView = nullptr;
    unsigned m_nPrompts = 0;
    bool m_bFormsSignIn = true;
    bool m_bStarted = false;
};
