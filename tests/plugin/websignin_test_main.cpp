/*
 * Prepares the surroundings the sign-in tests run in and holds the helpers they share. main has
 * SignInEnv::Prepare start an X server, set the environment for Qt and the web engine and enter
 * the test CA in the NSS database; only then does it call kvTestApp() and run the tests. Around
 * each case SignInTest clears the cookies of both the engine and CSignInCookieStore, and Start
 * puts up a new server with one known user. The waiting helpers spin the event loop on the calling
 * thread, because page loads and script results arrive through it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "CWebBrowserDlg.h"
#include "OCUtility.h"
#include "WebViewInQt.h"
#include "websignin_test_util.h"

extern char** environ;

namespace {
// Xvfb on a free display; it ends with this process's connection (-terminate)
// and at the latest after the timeout.
int StartXvfb() {
    // Xvfb picks the display itself and writes its number to descriptor 1, which the file actions
    // turn into the write end of this pipe.
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"timeout", "600",        "Xvfb",         "-displayfd",
                          "1",       "-terminate", "-nolisten",    "tcp",
                          "-screen", "0",          "1280x1024x24", nullptr};
    pid_t pid = -1;
    const int rc =
        posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, or the read below would never see end of file if
    // the child died without writing.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    // Reads byte by byte up to the newline: "99\n" leaves n at 2 and yields 99. End of file before
    // any digit leaves n at 0 and yields -1. The zero fill keeps the text terminated for atoi.
    char line[32] = {0};
    size_t n = 0;
    while (n + 1 < sizeof line) {
        const ssize_t got = read(out[0], line + n, 1);
        if (got <= 0 || line[n] == '\n')
            break;
        ++n;
    }
    close(out[0]);
    return n > 0 ? atoi(line) : -1;
}

bool Run(const QString& program, const QStringList& args, QString* error) {
    QProcess p;
    p.start(program, args);
    // waitForFinished is also false when the program could not be started, so a missing tool ends
    // up here too.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = program + " " + args.join(' ') + ": " +
                 QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}
}  // namespace

TestCA& SignInEnv::CA() {
    static TestCA* s_ca = new TestCA;  // kept: its files serve every case
    return *s_ca;
}

// A non-empty KV_SIGNIN_CA_FILE replaces the generated file for both Qt's trust and the NSS
// database.
QString SignInEnv::CaFile() {
    const QString given = qEnvironmentVariable("KV_SIGNIN_CA_FILE");
    return given.isEmpty() ? CA().caFile() : given;
}

void SignInEnv::TrustInQt() {
    // Setting the default replaces it whole, so the existing configuration is read and extended to
    // keep the system's certificates.
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setCaCertificates(c.caCertificates() + QSslCertificate::fromPath(CaFile()));
    QSslConfiguration::setDefaultConfiguration(c);
}

// Has to run before the application object exists, since the platform plugin and the engine take
// these variables from the environment when they start. On false, *error says which step failed.
bool SignInEnv::Prepare(QString* error) {
    const int display = StartXvfb();
    if (display < 0) {
        *error = "Xvfb did not start";
        return false;
    }
    qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    QByteArray flags =
        "--disable-gpu --disable-dev-shm-usage --disable-features=VizDisplayCompositor";
    // Chromium refuses to start as root with its sandbox on.
    if (getuid() == 0)
        flags += " --no-sandbox";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    if (getuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!CA().ok()) {
        *error = CA().error();
        return false;
    }
    // the web view checks TLS through the user's NSS database
    const QString db = QDir::home().filePath(".pki/nssdb");
    QDir().mkpath(db);
    // The database is created only when missing; an existing one keeps its contents and just gains
    // the certificate.
    if (!QFile::exists(db + "/cert9.db") &&
        !Run("certutil", {"-d", "sql:" + db, "-N", "--empty-password"}, error))
        return false;
    // The trust "C,," accepts the CA for TLS server certificates only, not for mail or code
    // signing.
    return Run("certutil",
               {"-d", "sql:" + db, "-A", "-n", "kv-test-ca", "-t", "C,,", "-i", CaFile()}, error);
}

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of 0. It runs once per round and should be cheap. Handlers run in between and may delete objects
// the caller holds.
bool WaitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the pause keeps the loop from
        // taking a whole core.
        QThread::msleep(5);
    }
    return true;
}

void SignInTest::SetUp() {
    ProtocolTest::SetUp();
    SignInEnv::TrustInQt();
    WebViewInQt::SetCookieWait(500);
    ClearBrowserCookies();
}

void SignInTest::TearDown() {
    server.reset();
    ClearBrowserCookies();
    ProtocolTest::TearDown();
}

void SignInTest::ClearBrowserCookies() {
    CSignInProfile::Instance()->cookieStore()->deleteAllCookies();
    // The engine deletes its cookies asynchronously, so its events get a turn before the separate
    // store is emptied.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    CSignInCookieStore::Instance().Clear();
}

// May be called again within a case: the new server replaces the old one, along with its request
// log.
void SignInTest::Start(const QString& mode) {
    const TestCA::Pair pair = SignInEnv::CA().host();
    server.reset(
        new SharePointServer(SharePointServer::Options{pair.cert, pair.key, false, QString()}));
    ASSERT_TRUE(server->start()) << server->error().toStdString();
    ASSERT_TRUE(server->command("signin " + mode));
    ASSERT_TRUE(server->setForms("/", true));
    ASSERT_TRUE(server->addUser("alice", "pw-alice-7"));
}

QStringList SignInTest::Paths() {
    QStringList out;
    for (const SharePointServer::Request& r : server->requests())
        out << r.method() + " " + r.decodedPath();
    return out;
}

QVariant SignInTest::RunScript(CWebBrowserDlg* dlg, const QString& script) {
    QVariant result;
    bool done = false;
    dlg->WebView()->View()->page()->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    WaitUntil([&] { return done; }, 10000);
    return result;
}

bool SignInTest::WaitForPage(CWebBrowserDlg* dlg, const QString& pathPart, int ms) {
    // The dialog may be deleted while the loop spins. The check then returns true to stop waiting
    // early, and the final test of guard turns that into false.
    QPointer<CWebBrowserDlg> guard(dlg);
    auto check = [&] {
        if (!guard)
            return true;
        QWebEnginePage* page = guard->WebView()->View()->page();
        // Both parts are needed, as the URL can already have changed while the document is still
        // loading.
        return page->url().path().contains(pathPart) && !guard->WebView()->IsLoading();
    };
    return WaitUntil(check, ms) && guard;
}

PageFiller::PageFiller(QString user, QString password) : m_strUser(user), m_strPassword(password) {
    connect(&m_timer, &QTimer::timeout, this, &PageFiller::Poll);
    m_timer.start(50);
}

void PageFiller::Poll() {
    CWebBrowserDlg* dlg = qobject_cast<CWebBrowserDlg*>(QApplication::activeModalWidget());
    if (!dlg)
        return;
    WebViewInQt* view = dlg->WebView();
    if (view->IsLoading()) {
        m_bLoadingSeen = true;
        return;
    }
    // After a submit the old login page stays up until the new load begins, and a poll in that gap
    // would submit twice. The same dialog is therefore filled again only after a load was seen: a
    // login page that comes back after a refused password raises submitted from 1 to 2.
    if (!m_bLoadingSeen && m_lastDialog == dlg)
        return;
    if (!view->View()->page()->url().path().startsWith("/_login/"))
        return;
    m_bLoadingSeen = false;
    m_lastDialog = dlg;
    ++submitted;
    view->View()->page()->runJavaScript(
        QString("var f = document.getElementById('login');"
                "if (f) { document.getElementById('user').value = '%1';"
                "document.getElementById('password').value = '%2'; f.submit(); }")
            .arg(m_strUser, m_strPassword));
}

// Searches for the raw bytes, so text stored in another encoding or compressed is not found. Files
// that cannot be opened are skipped, and overlapping roots can list a file twice.
QStringList FilesHolding(const QByteArray& text) {
    QStringList roots = {QDir::homePath(), QDir::tempPath()};
    for (const char* var :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        if (!qEnvironmentVariableIsEmpty(var))
            roots << qEnvironmentVariable(var);
    QStringList found;
    for (const QString& root : roots) {
        // Hidden entries are included because browser data usually lies under dot directories such
        // as .cache and .local.
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
                found << f.fileName();
        }
    }
    return found;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QString error;
    if (!SignInEnv::Prepare(&error)) {
        fprintf(stderr, "web sign-in tests: %s\n", qPrintable(error));
        return 1;
    }
    // Qt honours this attribute only if it is set before the application object is constructed,
    // hence its place ahead of kvTestApp().
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    kvTestApp();
    return RUN_ALL_TESTS();
}
