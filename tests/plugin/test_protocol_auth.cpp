// The authentication provider with the in-memory password store, the two
// credential dialogs, and a saved answer in a real keyring read by a second
// process.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DomainLoginDlg.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
using AuthTest = ProtocolTest;

TEST_F(AuthTest, ProviderTable) {
    CAuthProvider& p = CAuthProvider::GetInstance();
    // Accounts are kept by the exact key text. The two spellings of the same server are separate
    // entries here, and so is a scheme in capitals, unlike the cookie lines tested below.
    const QString a = "https://sp.example", a443 = "https://sp.example:443";
    p.AddDomainAccount(a, "alice@corp.example", "pw");
    p.AddDomainAccount(a443, "", "pw");   // incomplete: ignored
    p.AddDomainAccount("", "bob", "pw");  // no key: ignored
    p.AddDomainAccount("http://x", "bob", "");
    // For these keys the two answers are opposites: a key without a stored account counts as
    // reset. That stops being so once ResetNoDomainAccount is called on a key that has one.
    struct Case {
        QString key;
        bool exists, reset;
    } cases[] = {{a, true, false},
                 {a443, false, true},
                 {"", false, true},
                 {"http://x", false, true},
                 {"HTTPS://sp.example", false, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(p.ExistDomainAccount(c.key), c.exists) << c.key.toStdString();
        EXPECT_EQ(p.IsResetNoDomainAccount(c.key), c.reset) << c.key.toStdString();
    }
    // The preset texts show that a lookup of an unknown key leaves both outputs untouched instead
    // of emptying them.
    QString user = "kept", password = "kept";
    p.GetDomainAccount(a443, user, password);
    EXPECT_EQ(user, "kept");
    p.ResetNoDomainAccount(a);
    p.GetDomainAccount(a, user, password);
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "pw");
    EXPECT_TRUE(p.IsResetNoDomainAccount(a));
    // Adding under a key that already has an account replaces it, and a name with no domain part
    // is returned unchanged.
    p.AddDomainAccount(a, "carol", "pw2");
    p.ResetNoDomainAccount(a);
    p.GetDomainAccount(a, user, password);
    EXPECT_EQ(user, "carol");

    // This mark is also kept by the exact key, so setting it for one spelling says nothing about
    // the other.
    p.SetIgnoreSecureFailure(a, "digest");
    EXPECT_TRUE(p.IsIgnoreSecureFailure(a));
    EXPECT_FALSE(p.IsIgnoreSecureFailure(a443));
    p.DelIgnoreSecureFailure(a);
    EXPECT_FALSE(p.IsIgnoreSecureFailure(a));
}

// A cookie line is one server's whether its default port is written out or
// not: "https://sp.example" and "https://sp.example:443" share one line.
TEST_F(AuthTest, CookieLinesOneForTheDefaultPortWrittenOrNot) {
    CAuthProvider& p = CAuthProvider::GetInstance();
    const QString a = "https://sp.example", a443 = "https://sp.example:443";
    EXPECT_FALSE(p.ExistCookie(""));
    EXPECT_TRUE(p.GetCookie("https://unknown").isEmpty());
    p.AddCookie(a, "Cookie:n=v;");
    EXPECT_TRUE(p.ExistCookie(a));
    EXPECT_TRUE(p.ExistCookie(a443));
    EXPECT_EQ(p.GetCookie(a), "Cookie:n=v;");
    EXPECT_EQ(p.GetCookie(a443), "Cookie:n=v;");
    // Each of these differs in one thing that must keep servers apart: the port, the scheme, a
    // name below the host, or a name above it. A cookie must not be found for any of them.
    for (const char* other : {"https://sp.example:8443", "http://sp.example",
                              "http://sp.example:443", "https://a.sp.example", "https://example"})
        EXPECT_FALSE(p.ExistCookie(other)) << other;
    // Deleting through the other spelling removes the one shared line, and an empty key is
    // accepted without effect.
    p.DelCookie(a443);
    p.DelCookie("");
    EXPECT_FALSE(p.ExistCookie(a));

    p.AddCookie("http://sp.example:80", "Cookie:h=1;");
    EXPECT_EQ(p.GetCookie("http://sp.example"), "Cookie:h=1;");
    EXPECT_EQ(p.GetCookie("HTTP://SP.example"), "Cookie:h=1;");
    // The default port belongs to the scheme: 80 was filled in for http, while this key stands for
    // port 443 and finds nothing.
    EXPECT_FALSE(p.ExistCookie("https://sp.example"));
    struct Case {
        const char* key;
        const char* cookieKey;
    } cases[] = {
        {"http://sp.example", "http://sp.example:80"},
        {"http://sp.example:80", "http://sp.example:80"},
        {"https://sp.example", "https://sp.example:443"},
        {"https://sp.example:8443", "https://sp.example:8443"},
        {"HTTPS://SP.Example", "https://sp.example:443"},
        {"https://127.0.0.1:443", "https://127.0.0.1:443"},
        {"", ""},
        {"not a url", "not a url"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAuthProvider::CookieKey(c.key), QString(c.cookieKey)) << c.key;
}

TEST_F(AuthTest, StoreReadOncePerServer) {
    // The fixture's in-memory store stands behind this object, so its recorded calls show when the
    // store was really asked.
    BasicDomainAuthStore& s = CAuthProvider::GetInstance().GetAuthStore();
    const QUrl server("https://sp.example:8443");
    store.save(ICredentialStore::Server::fromUrl(server), "dave", "pw-d");
    s.setUrl(server);
    QString user = "x", password = "x";
    EXPECT_TRUE(s.fetchCreatentialFromUsername(user, password));
    EXPECT_EQ(user, "dave");
    EXPECT_EQ(password, "pw-d");
    user = "y";
    // The store is asked once per server: a repeated fetch returns false and leaves the outputs
    // alone, so a saved password that was refused is not offered again and again.
    EXPECT_FALSE(s.fetchCreatentialFromUsername(user, password));
    EXPECT_EQ(user, "y");
    s.setUrl(QUrl("https://sp.example"));  // the default port is another server
    EXPECT_TRUE(s.fetchCreatentialFromUsername(user, password));
    // The return value says that the store was asked, not that something was found. Here it is
    // true although nothing is saved, and the user name is emptied, so callers must look at the
    // name too.
    EXPECT_TRUE(user.isEmpty());
    EXPECT_FALSE(s.fetchCreatentialFromUsername(user, password));
    // Four fetches led to two lookups, one for each setUrl.
    EXPECT_EQ(store.count(CMemoryCredentialStore::Call::Find), 2);
    EXPECT_TRUE(s.createCredentialForUsername("erin", "pw-e"));
    // The new entry is filed under the server set last, the one on the default port, beside the
    // entry saved for port 8443.
    EXPECT_EQ(store.size(), 2);
}

TEST_F(AuthTest, DomainLoginDialog) {
    DomainLoginDlg dlg("sp.example", nullptr);
    EXPECT_EQ(dlg.windowTitle(), "Remote Service Authentication");
    EXPECT_TRUE(dlg.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_EQ(dlg.findChild<QLabel*>("LB_Serervalue")->text(), "sp.example");
    EXPECT_EQ(dlg.findChild<QLabel*>("label")->text(),
              "Warning! Credentials will be sent in plaint text.");
    EXPECT_TRUE(dlg.findChild<QCheckBox*>("checkBox")->isChecked());
    EXPECT_EQ(dlg.findChild<QLineEdit*>("LE_Password")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dlg.findChild<QPushButton*>("PB_OK_2")->isDefault());
    ModalAnswerer answerer;
    // The answer must be prepared before exec, which does not return until the dialog is closed.
    answerer.expect("DomainLoginDlg", [](QWidget* d) {
        // With no user name set, typing starts in the name field; with one filled in, as below, it
        // starts in the password field.
        EXPECT_EQ(d->focusWidget(), d->findChild<QLineEdit*>("LE_Username"));
        ModalAnswerer::click(d, "PB_OK_2");
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);  // empty fields are accepted
    EXPECT_TRUE(dlg.GetUserName().isEmpty());
    EXPECT_TRUE(dlg.GetIsSaveInfo());

    // filled in with a user name, the password is left to type
    DomainLoginDlg filled("sp.example", nullptr);
    filled.SetUserName("kept-user");
    answerer.expect("DomainLoginDlg", [](QWidget* d) {
        EXPECT_EQ(ModalAnswerer::text(d, "LE_Username"), "kept-user");
        EXPECT_EQ(d->focusWidget(), d->findChild<QLineEdit*>("LE_Password"));
        ModalAnswerer::setText(d, "LE_Password", "pw");
        ModalAnswerer::click(d, "PB_OK_2");
    });
    EXPECT_EQ(filled.exec(), QDialog::Accepted);
    EXPECT_EQ(filled.GetUserName(), "kept-user");

    DomainLoginDlg esc("sp.example", nullptr);
    answerer.expect("DomainLoginDlg", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_EQ(esc.exec(), QDialog::Rejected);

    // the caller stores nothing for an empty answer
    CDomainLogin login("sp.example");
    QString user = "u", password = "p";
    bool save = false;
    answerer.expect("DomainLoginDlg", [](QWidget* d) { ModalAnswerer::click(d, "PB_Cancel"); });
    login.CustomLogon(user, password, save);
    EXPECT_TRUE(login.IsCancelled());
    // The name passed in must survive a cancelled dialog; an emptied one could be mistaken for an
    // answer.
    EXPECT_EQ(user, "u");
}

TEST_F(AuthTest, WebDomainLoginDialog) {
    WebDomainLogin dlg(nullptr);
    EXPECT_EQ(dlg.windowTitle(), "Dialog");
    // This dialog starts with saving switched off, the opposite of DomainLoginDlg, so the same
    // click below switches it on.
    EXPECT_FALSE(dlg.findChild<QCheckBox*>("checkBox")->isChecked());
    ModalAnswerer answerer;
    answerer.expect("WebDomainLogin", [](QWidget* d) {
        ModalAnswerer::setText(d, "LE_Username", "frank");
        ModalAnswerer::setText(d, "LE_Password", "pw-f");
        ModalAnswerer::click(d, "checkBox");
        ModalAnswerer::click(d, "PB_OK");
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    QString user, password;
    dlg.GetUserInfo(user, password);
    EXPECT_EQ(user, "frank");
    EXPECT_EQ(password, "pw-f");
    EXPECT_TRUE(dlg.IsSaveInfo());
    WebDomainLogin esc(nullptr);
    answerer.expect("WebDomainLogin", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_EQ(esc.exec(), QDialog::Rejected);
}

// The two phases run in two processes under one private keyring (below).
TEST_F(AuthTest, KeyringPhaseSave) {
    const QByteArray server = qgetenv("KV_KEYRING_SERVER");
    // In an ordinary run of the whole suite the variable is unset and both phases are skipped; the
    // Keyring test below sets it and runs each phase in a process of its own.
    if (qgetenv("KV_KEYRING_PHASE") != "save")
        GTEST_SKIP() << "runs under with-keyring";
    CSecretCredentialStore secret;
    // The scoped object is declared after the store it points to, so it is destroyed first and
    // never refers to a dead store.
    CScopedCredentialStore scoped(&secret);
    BasicDomainAuthStore& s = CAuthProvider::GetInstance().GetAuthStore();
    s.setUrl(QUrl(QString::fromUtf8(server)));
    EXPECT_TRUE(s.createCredentialForUsername("STANDIN\\grace", "pw-keyring-7"));
    // The second save goes to the same server and user. It must replace the first, because the
    // read phase expects the later password and the search must find a single item.
    EXPECT_TRUE(s.createCredentialForUsername("STANDIN\\grace", "pw-keyring-8"));  // replaces
}

TEST_F(AuthTest, KeyringPhaseRead) {
    const QByteArray server = qgetenv("KV_KEYRING_SERVER");
    if (qgetenv("KV_KEYRING_PHASE") != "read")
        GTEST_SKIP() << "runs under with-keyring";
    // Nothing is saved in this process, so the answer can only come from the keyring that the save
    // phase wrote to.
    CSecretCredentialStore secret;
    CScopedCredentialStore scoped(&secret);
    BasicDomainAuthStore& s = CAuthProvider::GetInstance().GetAuthStore();
    s.setUrl(QUrl(QString::fromUtf8(server)));
    QString user, password;
    EXPECT_TRUE(s.fetchCreatentialFromUsername(user, password));
    EXPECT_EQ(user, "STANDIN\\grace");
    EXPECT_EQ(password, "pw-keyring-8");
}

TEST(Keyring, SavedAnswerIsOneItemReadBySecondProcess) {
    const QString self = QCoreApplication::applicationFilePath();
    // With set -e the first failing command ends the script with its status. grep -c prints the
    // number of matching lines and fails when it is 0. The bare echo ends the line after the
    // looked-up password, so that it can be compared as a whole line.
    const QString script =
        QString(
            "set -e\n"
            "export KV_KEYRING_SERVER=https://127.0.0.1:8443\n"
            "KV_KEYRING_PHASE=save '%1' --gtest_filter=AuthTest.KeyringPhaseSave\n"
            "secret-tool search --all xdg:schema %2 host 127.0.0.1 port 8443 2>&1 | grep -c "
            "'^secret = '\n"
            "secret-tool lookup xdg:schema %2 host 127.0.0.1 port 8443\n"
            "echo\n"
            "KV_KEYRING_PHASE=read '%1' --gtest_filter=AuthTest.KeyringPhaseRead\n")
            .arg(self, CSecretCredentialStore::schemaName());
    QProcess p;
    // One shell runs all the commands inside a single with-keyring, because both phases and
    // secret-tool must see the same keyring.
    p.start(KV_SOURCE_DIR "/tests/support/with-keyring", {"sh", "-c", script});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << p.readAllStandardError().toStdString();
    QStringList lines = out.split('\n');
    EXPECT_TRUE(lines.contains("1")) << out.toStdString();  // one item
    EXPECT_TRUE(lines.contains("pw-keyring-8")) << out.toStdString();
    // A skipped test is not counted as passed by GoogleTest, so two such summaries prove that both
    // phases really ran.
    EXPECT_EQ(out.count("[  PASSED  ] 1 test."), 2) << out.toStdString();
}
}  // namespace
