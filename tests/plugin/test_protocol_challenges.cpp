// Which challenge lists Qt may answer with Basic, and, over plain http against
// the stand-in, that a stored password never goes out readable whatever the
// server's WWW-Authenticate headers say.
#include <QProcess>
#include <QUrl>

#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "protocol_test_util.h"

namespace {
const char* const kDoc = "/sites/a/Shared%20Documents/a.pdf";

// The header lines as Qt hands them over: joined with ", ".
TEST(Challenges, MayBeAnsweredWithBasic) {
    struct Case {
        const char* header;
        bool basic;
    } const cases[] = {
        {"Basic realm=\"x\"", true},
        {"basic realm=x", true},
        {"bAsIc", true},
        {"Basic\trealm=\"x\"", true},
        {"  Basic  realm=\"x\"  ", true},
        {"Basicx realm=\"x\"", true},  // Qt reads any scheme that begins with "basic" so
        // several headers, unknown schemes first and last
        {"Negotiate, Basic realm=\"x\"", true},
        {"Bearer, Basic realm=\"x\"", true},
        {"Bearer realm=\"api\", error=\"invalid_token\", Basic realm=\"x\"", true},
        {"Basic realm=\"x\", Bearer", true},
        {"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\"",
         true},
        {"Negotiate YII/e+a==, Basic realm=\"x\"", true},
        {"Bearer,\tBasic realm=\"x\"", true},
        {"Bearer,Basic realm=\"x\"", true},
        // a line of its own may begin inside what reads as a quoted string
        {"Bearer realm=\"a, Basic realm=b\"", true},
        // the first line is one that Qt answers with more than Basic
        {"NTLM, Basic realm=\"x\"", false},
        {"ntlm, Negotiate, Basic realm=\"x\"", false},
        {"Digest realm=\"x\", nonce=\"n\", qop=\"auth\", Basic realm=\"x\"", false},
        {"DIGEST realm=\"x\", nonce=\"n\", algorithm=MD5-sess, Basic realm=\"x\"", false},
        // a Digest that Qt may refuse leaves Basic
        {"Digest realm=\"x\", nonce=\"n\", algorithm=SHA-256, Basic realm=\"x\"", true},
        // a first line Qt answers more weakly, or not at all
        {"Basic realm=\"x\", Digest realm=\"x\", nonce=\"n\"", true},
        {"Basic realm=\"x\", NTLM", true},
        {"Negotiate, NTLM, Basic realm=\"x\"", true},
        {", Basic realm=\"x\"", true},
        // no Basic at all
        {"Digest realm=\"x\", nonce=\"n\"", false},
        {"NTLM", false},
        {"Negotiate, NTLM", false},
        {"Bearer realm=\"basic\"", false},
        {"Bearer basic=1", false},
        {"Bearer, basic=1", true},  // two lines: Qt takes the second for Basic
        {"", false},
        {" , ,", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHttpRqtStateSent::MayAnswerWithBasic(c.header), c.basic) << c.header;
}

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

// Digest or NTLM on the first header line: Qt answers with it, so the stored
// account is used and nothing is asked.
TEST_F(ChallengeTest, StoredAccountAnsweredWithDigestFirst) {
    ASSERT_TRUE(server->setAuth("/sites/a", "digest,basic"));  // one header each, in order
    CURLanalyzer url(server->url(kDoc).toString());
    CAuthProvider::GetInstance().AddDomainAccount(url.GetHostURLWithPort(), "alice", "pw-alice-5");
    ModalAnswerer answerer;
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
    cmd.Execute();
    EXPECT_FALSE(cmd.IsFailed());
    EXPECT_EQ(answerer.answered(), 0);
    EXPECT_EQ(Sent().join(", ").toStdString(), "Digest alice");
}
}  // namespace
