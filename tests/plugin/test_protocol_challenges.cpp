// Over plain http against the stand-in, that no remembered password goes out,
// whatever the server's WWW-Authenticate headers say; over https that the
// remembered one still signs in.
#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QProcess>
#include <cstring>
#include <QUrl>

#include "CUploadFileCmd.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
const char* const kDoc = "/sites/a/Shared%20Documents/a.pdf";

class ChallengeTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        server.reset(new SharePointServer(SharePointServer::plain()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->addUser("alice", "pw-alice-5"));
    }
    void TearDown() override {
        server.reset();
        ProtocolTest::TearDown();
    }
    // The 401s under /sites/a carry these WWW-Authenticate lines, one header each.
    void Challenge(const QStringList& lines) {
        ASSERT_TRUE(server->command("challenge /sites/a -"));
        for (const QString& line : lines)
            ASSERT_TRUE(server->command("challenge /sites/a " +
                                        QString::fromLatin1(QUrl::toPercentEncoding(line))));
    }
    // Scheme and user of every Authorization the server got.
    QStringList Sent() {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests())
            if (!r.authScheme().isEmpty())
                out << r.authScheme() + " " + r.authUser();
        return out;
    }
    std::unique_ptr<SharePointServer> server;
};

// A stored account, and headers after which Qt answers with Basic: the stored
// password stays home; the user is asked, and only the typed pair goes out.
TEST_F(ChallengeTest, StoredPasswordNeverAnsweredWithBasicOverPlainHttp) {
    ASSERT_TRUE(server->setAuth("/sites/a", "basic"));
    const QStringList lists[] = {
        {"Negotiate", "Basic realm=\"x\""},
        {"Bearer", "Basic realm=\"x\""},
        {"Basic\trealm=\"x\""},
        {"NEGOTIATE", "bAsIc realm=\"x\"", "Bearer"},
    };
    for (const QStringList& lines : lists) {
        SCOPED_TRACE(lines.join(" | ").toStdString());
        CAuthProvider::GetInstance().Clear();
        CHttpRequestHandler::GetInstance().Clean();
        Challenge(lines);
        // the lines on the wire, one header each, as curl reads them
        QProcess curl;
        curl.start("curl", {"-s", "-o", "/dev/null", "-D", "-",
                            server->url(kDoc).toString(QUrl::FullyEncoded)});
        ASSERT_TRUE(curl.waitForFinished(30000));
        QStringList seen;
        for (const QString& line : QString::fromLatin1(curl.readAllStandardOutput()).split("\r\n"))
            if (line.startsWith("WWW-Authenticate: "))
                seen << line.mid(18);
        EXPECT_EQ(seen, lines);
        ASSERT_TRUE(server->clearRequests());
        CURLanalyzer url(server->url(kDoc).toString());
        CAuthProvider::GetInstance().AddDomainAccount(url.GetHostURLWithPort(), "kept-user",
                                                      "kept-secret-5");
        store.save(ICredentialStore::Server::fromUrl(QUrl(url.GetHostURLWithPort())), "store-user",
                   "store-secret-5");
        ModalAnswerer answerer;
        answerer.expect("DomainLoginDlg", [](QWidget* dlg) {
            ModalAnswerer::setText(dlg, "LE_Username", "alice");
            ModalAnswerer::setText(dlg, "LE_Password", "pw-alice-5");
            ModalAnswerer::click(dlg, "checkBox");  // do not save
            ModalAnswerer::click(dlg, "PB_OK_2");
        });
        TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
        cmd.Execute();
        EXPECT_FALSE(cmd.IsFailed());
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(Sent().join(", ").toStdString(), "Basic alice");
    }
}

// The engine's roads against a server: a GET, a SOAP POST, and the upload
// (its HEAD, then the PUT).
enum Road { kGet, kSoap, kUpload };

class RememberedTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
        local = QDir::temp().filePath("remembered.pdf");
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n" + QByteArray(64 * 1024, 'r'));
    }
    void TearDown() override {
        server.reset();
        ProtocolTest::TearDown();
    }
    void Start(bool plain) {
        server.reset(new SharePointServer(
            plain ? SharePointServer::plain()
                  : SharePointServer::Options{ca.host().cert, ca.host().key, false, QString()}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        // Each pair would pass: a remembered one that went would sign in unseen.
        ASSERT_TRUE(server->addUser("alice", "pw-typed-6"));
        ASSERT_TRUE(server->addUser("kept-user", "kept-secret-6"));
        ASSERT_TRUE(server->addUser("store-user", "store-secret-6"));
        key = CURLanalyzer(server->url(kDoc).toString()).GetHostURLWithPort();
    }
    // The process remembers one pair for the server: its account, or the
    // password store's.
    void Remember(bool account) {
        CAuthProvider::GetInstance().Clear();
        CHttpRequestHandler::GetInstance().Clean();
        if (account)
            CAuthProvider::GetInstance().AddDomainAccount(key, "kept-user", "kept-secret-6");
        else
            store.save(ICredentialStore::Server::fromUrl(QUrl(key)), "store-user",
                       "store-secret-6");
    }
    bool Run(Road road) {
        CURLanalyzer doc(server->url(kDoc).toString());
        switch (road) {
            case kGet: {
                TestVerbCmd get(doc, CRPCpkgHeadHelper::kGetFile);
                get.Execute();
                return !get.IsFailed();
            }
            case kSoap: {
                TestSOAPCmd echo(doc, CSOAPpkgBuilder::kCheckOutFile, "Echo", {{"a", "1"}});
                echo.Execute();
                return !echo.IsFailed();
            }
            case kUpload: {
                CURLanalyzer target(server->url("/sites/a/Shared%20Documents/up.pdf").toString());
                CUploadFileCmd put(target, local);
                return CHttpCommand::FakeExecute(put, nullptr);
            }
        }
        return false;
    }
    static QString Line(const SharePointServer::Request& r) {
        return QString("%1 %2 %3 %4").arg(r.method(), r.authScheme(), r.authUser()).arg(r.status());
    }

    TestCA ca;
    std::unique_ptr<SharePointServer> server;
    QString key;
    QString local;
};

// Over plain http no remembered pair goes, whatever the server's challenges:
// not the account the process keeps for the server, not the password
// store's. The first sign-in shows the dialog (the user name filled in), and
// the pair typed there is what arrives, after it; the same road again goes
// with that typed pair, nothing asked. The stand-in's log shows every
// Authorization header's user.
TEST_F(RememberedTest, OverPlainHttpOnlyWhatIsTypedForTheChallengeGoes) {
    struct Shape {
        const char* name;
        const char* schemes;  // what the stand-in takes
        QStringList lines;    // its challenge lines, when not its own
        const char* mode;     // a stand-in mode under /sites/a
    } const shapes[] = {
        {"a quote inside a Digest value, beside Basic",
         "basic",
         {R"(Digest realm=a"b, algorithm=SHA-256, qop="auth", nonce="n1")", R"(Basic realm="h")"},
         nullptr},
        {"a bare word before the Digest algorithm, beside Basic",
         "basic",
         {R"(Digest realm="h", x y=1, algorithm=SHA-256, nonce="n1")", R"(Basic realm="h")"},
         nullptr},
        {"Digest to one request, Basic to the next", "digest,basic", {}, "switch"},
        {"Basic after an NTLM sign-in on the connection", "ntlm,basic", {}, "basicafter"},
        {"Digest first, Basic second", "digest,basic", {}, nullptr},
        {"Negotiate, then Basic", "basic", {"Negotiate", R"(Basic realm="x")"}, nullptr},
        {"Basic", "basic", {}, nullptr},
        {"Digest", "digest", {}, nullptr},
        {"NTLM", "ntlm", {}, nullptr},
    };
    const Road roads[] = {kGet, kSoap, kUpload};
    Start(true);
    for (const Shape& shape : shapes) {
        ASSERT_TRUE(server->setAuth("/sites/a", shape.schemes));
        ASSERT_TRUE(server->command("challenge /sites/a -"));
        for (const QString& line : shape.lines)
            ASSERT_TRUE(server->command("challenge /sites/a " +
                                        QString::fromLatin1(QUrl::toPercentEncoding(line))));
        for (const char* mode : {"switch", "basicafter"})
            ASSERT_TRUE(server->command(
                QString("%1 /sites/a %2")
                    .arg(mode, shape.mode && !strcmp(shape.mode, mode) ? "on" : "off")));
        for (const Road road : roads) {
            for (const bool account : {true, false}) {
                SCOPED_TRACE(QString("%1, road %2, %3")
                                 .arg(shape.name)
                                 .arg(int(road))
                                 .arg(account ? "kept account" : "password store")
                                 .toStdString());
                Remember(account);
                // twice: the pair typed the first time signs the road in
                // again, and nothing else goes
                for (int run = 0; run < 2; ++run) {
                    SCOPED_TRACE(run == 0 ? "first" : "again");
                    ASSERT_TRUE(server->clearRequests());
                    QList<int> marks;  // the log's length at each dialog
                    QStringList filled;
                    ModalAnswerer answerer;
                    for (int i = 0; i < 4; ++i) {
                        answerer.expect("DomainLoginDlg", [&](QWidget* dlg) {
                            marks << server->requests().size();
                            filled << ModalAnswerer::text(dlg, "LE_Username");
                            ModalAnswerer::setText(dlg, "LE_Username", "alice");
                            ModalAnswerer::setText(dlg, "LE_Password", "pw-typed-6");
                            ModalAnswerer::click(dlg, "checkBox");  // do not save
                            ModalAnswerer::click(dlg, "PB_OK_2");
                        });
                    }
                    answerer.allowUnanswered();
                    const bool ok = Run(road);
                    const QList<SharePointServer::Request> log = server->requests();
                    QStringList lines;
                    for (const SharePointServer::Request& r : log)
                        lines << Line(r);
                    const std::string seen = lines.join(", ").toStdString();
                    EXPECT_TRUE(ok) << seen;
                    EXPECT_TRUE(host->MessageBoxes().isEmpty()) << seen;
                    if (run == 1) {
                        // Basic after NTLM is another sign-in: met for the
                        // first time on the second GET or SOAP request (the
                        // upload met it on its PUT already)
                        const bool basicAfter = shape.mode && !strcmp(shape.mode, "basicafter");
                        EXPECT_EQ(marks.size(), basicAfter && road != kUpload ? 1 : 0)
                            << "asked again: " << seen;
                        if (!marks.isEmpty()) {
                            EXPECT_EQ(filled.first(), "alice");
                        }
                        for (const SharePointServer::Request& r : log) {
                            const QString user = r.authUser();
                            EXPECT_TRUE(user.isEmpty() || user == "alice" ||
                                        user == "STANDIN\\alice")
                                << seen;
                        }
                        continue;
                    }
                    if (marks.isEmpty()) {
                        ADD_FAILURE() << "signed in without the dialog: " << seen;
                        continue;
                    }
                    // filled in with the user name the process knows
                    EXPECT_EQ(filled.first(),
                              run == 0 ? (account ? "kept-user" : "store-user") : "alice");
                    bool typedArrived = false;
                    for (int i = 0; i < log.size(); ++i) {
                        const QString user = log[i].authUser();
                        if (user.isEmpty())
                            continue;  // no Authorization, or one without a secret
                        EXPECT_TRUE(user == "alice" || user == "STANDIN\\alice") << seen;
                        EXPECT_GE(i, marks.first()) << "a secret before the dialog: " << seen;
                        typedArrived = true;
                    }
                    EXPECT_TRUE(typedArrived) << seen;
                    // each pair goes with the sign-in it was typed for: the
                    // request that met the challenge, and an upload's body
                    int secrets = 0;
                    for (const SharePointServer::Request& r : log)
                        secrets += r.authUser().isEmpty() ? 0 : 1;
                    EXPECT_LE(secrets, 2 * marks.size()) << seen;
                }
            }
        }
    }
}

// A sign-in on one server leaves what Qt keeps of another's alone: a
// download from A with its dialog, a HEAD on B with its dialog, then A again
// on its connection that NTLM signed in, nothing asked and nothing sent again;
// an https server's refusals in between change nothing either.
TEST_F(RememberedTest, ASignInOnOneServerLeavesAnothersConnection) {
    Start(true);
    std::unique_ptr<SharePointServer> a = std::move(server);
    Start(true);
    std::unique_ptr<SharePointServer> b = std::move(server);
    Start(false);
    std::unique_ptr<SharePointServer> secure = std::move(server);
    ASSERT_TRUE(a->setAuth("/sites/a", "ntlm"));
    ASSERT_TRUE(b->setAuth("/sites/a", "ntlm"));
    ASSERT_TRUE(secure->setAuth("/sites/a", "basic"));
    const QString secureKey = CURLanalyzer(secure->url(kDoc).toString()).GetHostURLWithPort();
    CAuthProvider::GetInstance().AddDomainAccount(secureKey, "alice@STANDIN", "pw-typed-6");
    ModalAnswerer answerer;
    int shown = 0;
    for (int i = 0; i < 2; ++i) {
        answerer.expect("DomainLoginDlg", [&](QWidget* dlg) {
            ++shown;
            ModalAnswerer::setText(dlg, "LE_Username", "alice");
            ModalAnswerer::setText(dlg, "LE_Password", "pw-typed-6");
            ModalAnswerer::click(dlg, "checkBox");  // do not save
            ModalAnswerer::click(dlg, "PB_OK_2");
        });
    }
    QTemporaryDir dir;
    CURLanalyzer docA(a->url(kDoc).toString()), docB(b->url(kDoc).toString()),
        docSecure(secure->url(kDoc).toString());
    TestVerbCmd download(docA, CRPCpkgHeadHelper::kGetFile);
    download.downloadTo = dir.filePath("a.pdf");
    download.Execute();
    EXPECT_FALSE(download.IsFailed());
    TestVerbCmd head(docB, CRPCpkgHeadHelper::kHeadFile);
    head.Execute();
    EXPECT_FALSE(head.IsFailed());
    // over https the kept account loses its domain part after two refusals
    TestVerbCmd headSecure(docSecure, CRPCpkgHeadHelper::kHeadFile);
    headSecure.Execute();
    EXPECT_FALSE(headSecure.IsFailed());
    EXPECT_EQ(shown, 2);
    ASSERT_TRUE(a->clearRequests());
    TestVerbCmd again(docA, CRPCpkgHeadHelper::kHeadFile);
    again.Execute();
    EXPECT_FALSE(again.IsFailed());
    EXPECT_EQ(shown, 2);
    const QList<SharePointServer::Request> log = a->requests();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log.first().authScheme().isEmpty());
    EXPECT_EQ(log.first().user(), "STANDIN\\alice");  // the connection's sign-in
}

// Over https the remembered pair still signs in, nothing asked.
TEST_F(RememberedTest, OverHttpsTheRememberedPairSignsIn) {
    Start(false);
    for (const char* schemes : {"basic", "digest", "ntlm", "digest,basic"}) {
        ASSERT_TRUE(server->setAuth("/sites/a", schemes));
        for (const Road road : {kGet, kSoap, kUpload}) {
            for (const bool account : {true, false}) {
                SCOPED_TRACE(QString("%1, road %2, %3")
                                 .arg(schemes)
                                 .arg(int(road))
                                 .arg(account ? "kept account" : "password store")
                                 .toStdString());
                Remember(account);
                ASSERT_TRUE(server->clearRequests());
                ModalAnswerer answerer;
                EXPECT_TRUE(Run(road));
                EXPECT_EQ(answerer.answered(), 0);
                const QList<SharePointServer::Request> log = server->requests();
                ASSERT_FALSE(log.isEmpty());
                EXPECT_TRUE(log.last().user().endsWith(account ? "kept-user" : "store-user"))
                    << Line(log.last()).toStdString();
            }
        }
    }
}
}  // namespace
