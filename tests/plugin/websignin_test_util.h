// The web sign-in's tests: a real web view needs a real X server, so each
// binary's main starts an Xvfb of its own (GPU off, no sandbox as root) and
// makes the application with shared GL contexts. The test CA is trusted by Qt
// and, for the web view, in $HOME/.pki/nssdb.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWebEngineView>
#include <memory>

#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

class CWebBrowserDlg;

struct SignInEnv {
    static TestCA& CA();
    // The CA the stand-in's certificate comes from: KV_SIGNIN_CA_FILE when a
    // parent test hands its own down, otherwise CA()'s.
    static QString CaFile();
    static void TrustInQt();
    // Starts Xvfb, sets the engine's flags and the NSS database; false on failure.
    static bool Prepare(QString* error);
};

class SignInTest : public ProtocolTest {
public:
    // Runs the JavaScript in the dialog's page and waits for its result.
    static QVariant RunScript(CWebBrowserDlg* dlg, const QString& script);
    // Waits until the page in the dialog has loaded a URL whose path holds the text.
    static bool WaitForPage(CWebBrowserDlg* dlg, const QString& pathPart, int ms = 10000);
    static void ClearBrowserCookies();

protected:
    void SetUp() override;
    void TearDown() override;
    // The HTTPS stand-in in the given sign-in mode, forms on /sites/a.
    void Start(const QString& mode);
    QString Url(const char* path) { return server->url(path).toString(); }
    QStringList Paths();  // "METHOD path" of every request

    std::unique_ptr<SharePointServer> server;
};

// Fills and submits the stand-in's login form whenever the active modal
// sign-in dialog shows it (once per page load), from a timer: it works inside
// every nested loop without one of its own.
class PageFiller : public QObject {
public:
    PageFiller(QString user, QString password);
    int submitted = 0;

private:
    void Poll();
    QString m_strUser;
    QString m_strPassword;
    QTimer m_timer;
    QPointer<QObject> m_lastDialog;
    bool m_bLoadingSeen = true;
};

// Every file under $HOME and the XDG and temporary directories that holds the text.
QStringList FilesHolding(const QByteArray& text);

// Processes events until the predicate holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, int ms);
