// The plain-http sign-in against the stand-in: a pair typed once signs the
// server in for the process, per protection space; a refused pair is asked
// again with its user name; another realm, or Basic inside an NTLM exchange,
// asks; a server that closes every connection asks once; a certificate
// exception removed elsewhere leaves the plain-http connections alone; and
// the kept connections stay bounded without losing a sign-in.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QThread>
#include <QUrl>

#include "CHttpAuthAnswer.h"
#include "CPlainHttpTransport.h"
#include "CUploadFileCmd.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
const char* const kDoc = "/sites/a/Shared%20Documents/a.pdf";

class PlainSignInTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        answerer.reset(new ModalAnswerer);
        CAuthProvider::GetInstance().Clear();
        CHttpRequestHandler::GetInstance().Clean();
        local = QDir::temp().filePath("plainsignin.pdf");
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n" + QByteArray(32 * 1024, 'p'));
    }
    void TearDown() override {
        answerer.reset();
        servers.clear();
        ProtocolTest::TearDown();
    }
    SharePointServer* Start(const char* schemes, bool plain = true) {
        servers.emplace_back(new SharePointServer(
            plain ? SharePointServer::plain()
                  : SharePointServer::Options{ca.host().cert, ca.host().key, false, QString()}));
        SharePointServer* s = servers.back().get();
        EXPECT_TRUE(s->start()) << s->error().toStdString();
        EXPECT_TRUE(s->addUser("alice", "pw-alice-5"));
        EXPECT_TRUE(s->addUser("bob", "pw-bob-5"));
        if (schemes) {
            EXPECT_TRUE(s->setAuth("/sites", schemes));
        }
        return s;
    }
    // Answers the next dialog with the pair; what it was filled in with is
    // kept in filled, the server's log length at that moment in marks.
    void Expect(const QString& user, const QString& password, SharePointServer* s) {
        answerer->expect("DomainLoginDlg", [this, user, password, s](QWidget* dlg) {
            filled << ModalAnswerer::text(dlg, "LE_Username");
            marks << (s ? s->requests().size() : 0);
            ModalAnswerer::setText(dlg, "LE_Username", user);
            ModalAnswerer::setText(dlg, "LE_Password", password);
            ModalAnswerer::click(dlg, "checkBox");  // not saved
            ModalAnswerer::click(dlg, "PB_OK_2");
        });
    }
    bool Head(SharePointServer* s, const char* path = kDoc) {
        CURLanalyzer url(s->url(path).toString());
        TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
        cmd.Execute();
        return !cmd.IsFailed();
    }
    enum Road { kGet, kSoap, kUpload };
    bool Run(SharePointServer* s, Road road) {
        CURLanalyzer doc(s->url(kDoc).toString());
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
                CURLanalyzer target(s->url("/sites/a/Shared%20Documents/up.pdf").toString());
                CUploadFileCmd put(target, local);
                return CHttpCommand::FakeExecute(put, nullptr);
            }
        }
        return false;
    }
    static QStringList Lines(SharePointServer* s) {
        QStringList out;
        for (const SharePointServer::Request& r : s->requests())
            out << QString("%1 %2 %3 %4")
                       .arg(r.method(), r.authScheme(), r.authUser())
                       .arg(r.status())
                       .simplified();
        return out;
    }
    static std::string Seen(SharePointServer* s) { return Lines(s).join(", ").toStdString(); }

    TestCA ca;
    std::vector<std::unique_ptr<SharePointServer>> servers;
    std::unique_ptr<ModalAnswerer> answerer;
    QStringList filled;
    QList<int> marks;
    QString local;
};

// A wrong password is asked again with its user name; the right one then
// holds for the process; once the server stops taking it, it is forgotten
// and asked again, the name filled in.
TEST_F(PlainSignInTest, RefusedPairIsForgottenAndAskedWithItsName) {
    for (const char* scheme : {"basic", "digest", "ntlm"}) {
        SCOPED_TRACE(scheme);
        CAuthProvider::GetInstance().Clear();
        filled.clear();
        SharePointServer* s = Start(scheme);
        Expect("alice", "wrong-5", s);
        Expect("alice", "pw-alice-5", s);
        EXPECT_TRUE(Head(s)) << Seen(s);
        EXPECT_TRUE(Head(s)) << Seen(s);  // nothing asked
        EXPECT_EQ(answerer->answered(), 2);
        ASSERT_TRUE(s->addUser("alice", "pw-alice-6"));  // the server's password changed
        // NTLM signs in connections: a new one meets the change
        CHttpRequestHandler::GetInstance().DropConnections(
            CURLanalyzer(s->url(kDoc).toString()).GetHostURLWithPort());
        Expect("alice", "pw-alice-6", s);
        EXPECT_TRUE(Head(s)) << Seen(s);
        EXPECT_TRUE(Head(s)) << Seen(s);
        EXPECT_TRUE(answerer->done());
        EXPECT_EQ(filled, QStringList({"", "alice", "alice"}));
        answerer.reset(new ModalAnswerer);
    }
}

// Another realm of the server asks; going back to the first realm takes the
// pair typed for it, nothing asked.
TEST_F(PlainSignInTest, AnotherRealmAsks) {
    SharePointServer* s = Start("basic");
    ASSERT_TRUE(s->command("challenge /sites/a " + QUrl::toPercentEncoding("Basic realm=\"A\"")));
    ASSERT_TRUE(s->setAuth("/Shared Documents", "basic"));
    ASSERT_TRUE(s->command("challenge /Shared%20Documents " +
                           QUrl::toPercentEncoding("Basic realm=\"B\"")));
    ASSERT_TRUE(s->command("only /sites/a alice"));
    ASSERT_TRUE(s->command("only /Shared%20Documents bob"));
    const char* const inB = "/Shared%20Documents/readme.pdf";
    Expect("alice", "pw-alice-5", s);
    EXPECT_TRUE(Head(s)) << Seen(s);
    Expect("bob", "pw-bob-5", s);
    EXPECT_TRUE(Head(s, inB)) << Seen(s);
    EXPECT_TRUE(Head(s)) << Seen(s);
    EXPECT_TRUE(Head(s, inB)) << Seen(s);
    EXPECT_TRUE(answerer->done());
    EXPECT_EQ(answerer->answered(), 2);
    // only the pair typed for a realm reaches that realm's 200s
    for (const SharePointServer::Request& r : s->requests())
        if (r.status() == 200) {
            EXPECT_EQ(r.authUser(), r.decodedPath().startsWith("/sites/a") ? "alice" : "bob")
                << Seen(s);
        }
}

// A server that answers an NTLM message with a Basic challenge, inside one
// exchange: the pair typed for NTLM never goes as Basic; the Basic sign-in
// asks, and what is typed there is what goes, after that dialog.
TEST_F(PlainSignInTest, BasicInsideAnNtlmExchangeAsks) {
    for (const char* kind : {"1", "3"}) {
        for (const Road road : {kGet, kSoap, kUpload}) {
            SCOPED_TRACE(QString("answered with Basic: NTLM message %1, road %2")
                             .arg(kind)
                             .arg(int(road))
                             .toStdString());
            CAuthProvider::GetInstance().Clear();
            CHttpRequestHandler::GetInstance().Clean();
            marks.clear();
            SharePointServer* s = Start("ntlm,basic");
            ASSERT_TRUE(s->command(QString("ntlmbasic /sites/a %1").arg(kind)));
            Expect("alice", "pw-alice-5", s);
            Expect("bob", "pw-bob-5", s);
            EXPECT_TRUE(Run(s, road)) << Seen(s);
            EXPECT_TRUE(answerer->done()) << Seen(s);
            const QList<SharePointServer::Request> log = s->requests();
            ASSERT_EQ(marks.size(), 2) << Seen(s);
            bool basic = false;
            for (int i = 0; i < log.size(); ++i) {
                if (log[i].authScheme() != "Basic")
                    continue;
                basic = true;
                EXPECT_EQ(log[i].authUser(), "bob") << Seen(s);
                EXPECT_GE(i, marks[1]) << "Basic before its dialog: " << Seen(s);
            }
            EXPECT_TRUE(basic) << Seen(s);
            answerer.reset(new ModalAnswerer);
            servers.clear();
        }
    }
}

// A server that closes each connection after its answer: one dialog, one
// 401, and every later request signed in from its first byte.
TEST_F(PlainSignInTest, AServerThatClosesItsConnectionsAsksOnce) {
    for (const char* scheme : {"basic", "digest"}) {
        SCOPED_TRACE(scheme);
        CAuthProvider::GetInstance().Clear();
        SharePointServer* s = Start(scheme);
        ASSERT_TRUE(s->addHeader("/", "Connection", "close"));
        Expect("alice", "pw-alice-5", s);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(Head(s)) << Seen(s);
        EXPECT_TRUE(answerer->done());
        const QList<SharePointServer::Request> log = s->requests();
        ASSERT_EQ(log.size(), 6) << Seen(s);
        EXPECT_EQ(log[0].status(), 401);
        QSet<int> connections;
        for (int i = 1; i < log.size(); ++i) {
            EXPECT_EQ(log[i].status(), 200) << Seen(s);
            EXPECT_EQ(log[i].authUser(), "alice") << Seen(s);
            connections << log[i].connection();
        }
        EXPECT_EQ(connections.size(), 5) << "connections kept after all";
        answerer.reset(new ModalAnswerer);
    }
}

// A certificate exception of one https server removed between two requests
// to a plain-http server signed in with NTLM: the plain-http connection and
// its sign-in go on, and so does another https server's connection; the
// server whose exception went asks again.
TEST_F(PlainSignInTest, CertificateExceptionRemovedBetweenTwoPlainRequests) {
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    ca.trustInQt();
    SharePointServer* plain = Start("ntlm");
    SharePointServer* trusted = Start(nullptr, false);
    servers.emplace_back(new SharePointServer(ca.wrongHost()));
    SharePointServer* wrong = servers.back().get();
    ASSERT_TRUE(wrong->start()) << wrong->error().toStdString();
    const char* const prompt = "The certificate issuer for this site is untrusted or unknown.";
    Expect("alice", "pw-alice-5", plain);
    EXPECT_TRUE(Head(plain)) << Seen(plain);
    host->ExpectMessageBox(prompt, -1, KR_MB_YES);
    EXPECT_TRUE(Head(wrong));
    EXPECT_TRUE(Head(trusted));
    const int plainConnection = plain->requests().last().connection();
    const int trustedConnection = trusted->requests().last().connection();

    CAuthProvider::GetInstance().DelIgnoreSecureFailure(
        CURLanalyzer(wrong->url(kDoc).toString()).GetHostURLWithPort());
    ASSERT_TRUE(plain->clearRequests());
    EXPECT_TRUE(Head(plain)) << Seen(plain);
    EXPECT_TRUE(Head(trusted));
    host->ExpectMessageBox(prompt, -1, KR_MB_NO);
    EXPECT_FALSE(Head(wrong));

    EXPECT_TRUE(answerer->done());
    EXPECT_EQ(answerer->answered(), 1);
    EXPECT_EQ(host->MessageBoxes().size(), 2);
    ASSERT_EQ(plain->requests().size(), 1) << Seen(plain);
    EXPECT_EQ(plain->requests().first().connection(), plainConnection);
    EXPECT_TRUE(plain->requests().first().authScheme().isEmpty());
    EXPECT_EQ(plain->requests().first().user(), "STANDIN\\alice");
    EXPECT_EQ(trusted->requests().last().connection(), trustedConnection);
}

// Requests to more servers than connections are kept: the oldest idle one is
// closed, and its server's sign-in lives on (NTLM signs a new connection in
// with the pair typed before, nothing asked).
TEST_F(PlainSignInTest, KeptConnectionsAreBoundedAndTheSignInLives) {
    SharePointServer* first = Start("ntlm");
    Expect("alice", "pw-alice-5", first);
    EXPECT_TRUE(Head(first)) << Seen(first);
    for (int i = 0; i < CPlainHttpTransport::kMaxIdle; ++i)
        EXPECT_TRUE(Head(Start(nullptr)));
    EXPECT_LE(CPlainHttpTransport::Instance().KeptConnections(), CPlainHttpTransport::kMaxIdle);
    const int before = first->requests().last().connection();
    ASSERT_TRUE(first->clearRequests());
    EXPECT_TRUE(Head(first)) << Seen(first);
    EXPECT_TRUE(answerer->done());
    EXPECT_EQ(answerer->answered(), 1);
    const QList<SharePointServer::Request> log = first->requests();
    ASSERT_EQ(log.size(), 2) << Seen(first);  // negotiate and authenticate messages
    EXPECT_NE(log.last().connection(), before);
    EXPECT_EQ(log.last().status(), 200);
    EXPECT_EQ(log.last().authUser(), "STANDIN\\alice");
}

// The NTLMv2 answer checked against the stand-in's own verifier (md4.py and
// hmac in python3), for the domain forms of a user name.
TEST_F(PlainSignInTest, NtlmNamesAsTyped) {
    SharePointServer* s = Start("ntlm");
    ASSERT_TRUE(s->addUser("OTHER\\carol", "pw-carol-5"));
    ASSERT_TRUE(s->addUser("dave@corp.example", "pw-dave-5"));
    const struct {
        const char* typed;
        const char* password;
        const char* seen;
    } cases[] = {
        {"alice", "pw-alice-5", "STANDIN\\alice"},
        {"OTHER\\carol", "pw-carol-5", "OTHER\\carol"},
        {"dave@corp.example", "pw-dave-5", "dave@corp.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        CAuthProvider::GetInstance().Clear();
        CHttpRequestHandler::GetInstance().Clean();
        ASSERT_TRUE(s->clearRequests());
        Expect(c.typed, c.password, s);
        EXPECT_TRUE(Head(s)) << Seen(s);
        EXPECT_TRUE(answerer->done());
        ASSERT_FALSE(s->requests().isEmpty());
        EXPECT_EQ(s->requests().last().user(), c.seen) << Seen(s);
        answerer.reset(new ModalAnswerer);
    }
}

// A challenge value with a bare carriage return in its realm: the answer
// that repeats the realm stays one header line on the wire.
TEST_F(PlainSignInTest, ALineBreakInAChallengeStaysInsideItsHeader) {
    SharePointServer* s = Start("basic");
    for (const char* line :
         {"Digest realm=\"r\rX-Injected: 1\", nonce=\"n1\"", "Basic realm=\"h\""})
        ASSERT_TRUE(s->command("challenge /sites/a " + QUrl::toPercentEncoding(line)));
    Expect("alice", "pw-alice-5", s);
    // the Digest answer cannot pass (its realm is not the server's): asked
    // again for Digest, never for the weaker Basic
    answerer->expect("DomainLoginDlg",
                     [](QWidget* dlg) { ModalAnswerer::click(dlg, "PB_Cancel"); });
    EXPECT_FALSE(Head(s)) << Seen(s);
    EXPECT_TRUE(answerer->done());
    bool digest = false;
    for (const SharePointServer::Request& r : s->requests()) {
        digest = digest || r.authScheme() == "Digest";
        EXPECT_NE(r.authScheme(), "Basic") << Seen(s);
        for (const QJsonValue& h : r.json.value("headers").toArray())
            EXPECT_NE(h.toArray().at(0).toString().toLower(), "x-injected") << Seen(s);
    }
    EXPECT_TRUE(digest) << Seen(s);
}

// A mistyped password where the server offers a stronger scheme beside
// Basic: the second dialog's pair goes with the stronger scheme again, and
// Basic never goes in the clear.
TEST_F(PlainSignInTest, ATypoNeverFallsBackToBasic) {
    const struct {
        const char* schemes;
        const char* scheme;
    } cases[] = {{"ntlm,basic", "NTLM"}, {"digest,basic", "Digest"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schemes);
        CAuthProvider::GetInstance().Clear();
        CHttpRequestHandler::GetInstance().Clean();
        filled.clear();
        SharePointServer* s = Start(c.schemes);
        Expect("alice", "wrong-5", s);
        Expect("alice", "pw-alice-5", s);
        EXPECT_TRUE(Run(s, kUpload)) << Seen(s);
        EXPECT_TRUE(Head(s)) << Seen(s);
        EXPECT_TRUE(answerer->done()) << Seen(s);
        EXPECT_EQ(filled, QStringList({"", "alice"}));
        for (const SharePointServer::Request& r : s->requests()) {
            EXPECT_NE(r.authScheme(), "Basic") << Seen(s);
            if (r.status() == 200 || r.status() == 201) {
                EXPECT_TRUE(r.user().endsWith("alice")) << Seen(s);
            }
        }
        EXPECT_EQ(s->requests().last().status(), 200) << Seen(s);
        answerer.reset(new ModalAnswerer);
        servers.clear();
    }
}

// A negotiate message answered with a bare "NTLM" (no challenge message):
// one more try on a new connection, then one clear failure, whether the
// server keeps a refused sign-in on its connection (the right password,
// typed next, goes on a new one and works) or cannot take the negotiate at
// all (the 401 is the outcome, after a handful of requests).
TEST_F(PlainSignInTest, ANegotiateWithoutAChallengeIsTriedOnceMore) {
    {
        SCOPED_TRACE("a refused sign-in kept on its connection");
        SharePointServer* s = Start("ntlm");
        ASSERT_TRUE(s->command("ntlmsticky /sites on"));
        Expect("alice", "wrong-5", s);
        Expect("alice", "pw-alice-5", s);
        EXPECT_TRUE(Run(s, kUpload)) << Seen(s);
        EXPECT_TRUE(answerer->done()) << Seen(s);
        const QList<SharePointServer::Request> log = s->requests();
        EXPECT_LE(log.size(), 8) << Seen(s);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.last().method(), "PUT") << Seen(s);
        EXPECT_EQ(log.last().status(), 201) << Seen(s);
        EXPECT_EQ(log.last().user(), "STANDIN\\alice") << Seen(s);
        servers.clear();
    }
    for (const Road road : {kGet, kUpload}) {
        SCOPED_TRACE(QString("a server that cannot take it, road %1").arg(int(road)).toStdString());
        CAuthProvider::GetInstance().Clear();
        CHttpRequestHandler::GetInstance().Clean();
        answerer.reset(new ModalAnswerer);
        SharePointServer* s = Start("ntlm");
        ASSERT_TRUE(s->command("ntlmbare /sites on"));
        Expect("alice", "pw-alice-5", s);
        host->ExpectMessageBox("401", -1, KR_MB_OK);
        EXPECT_FALSE(Run(s, road)) << Seen(s);
        EXPECT_TRUE(answerer->done()) << Seen(s);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_LE(s->requests().size(), 6) << Seen(s);
        servers.clear();
    }
}

// A server that lets anyone read and asks NTLM to write: a HEAD signs
// nothing in, so the upload carries the NTLM messages itself, and succeeds.
TEST_F(PlainSignInTest, NtlmForWritesOnly) {
    SharePointServer* s = Start("ntlm");
    ASSERT_TRUE(s->command("readfree /sites on"));
    Expect("alice", "pw-alice-5", s);
    EXPECT_TRUE(Run(s, kUpload)) << Seen(s);
    EXPECT_TRUE(answerer->done()) << Seen(s);
    EXPECT_LE(s->requests().size(), 8) << Seen(s);
    ASSERT_FALSE(s->requests().isEmpty());
    EXPECT_EQ(s->requests().last().status(), 201) << Seen(s);
    EXPECT_EQ(s->requests().last().user(), "STANDIN\\alice") << Seen(s);
}

// A large save after a pause longer than the server's keep-alive (the idle
// connection closed while this thread was busy, so the socket still reads as
// connected), and a Digest save whose nonce went stale: the body goes on the
// wire once.
TEST_F(PlainSignInTest, ALargeSaveSendsItsBodyOnce) {
    const QString big = QDir::temp().filePath("plainsignin-big.pdf");
    const qint64 size = 20 << 20;
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'b');
        f.write("%PDF-1.4\n");
        for (qint64 n = 9; n < size; n += block.size())
            f.write(block.constData(), qMin<qint64>(block.size(), size - n));
        ASSERT_EQ(f.size(), size);
    }
    const struct {
        const char* scheme;
        bool stale;  // the nonce goes stale in place of the pause
    } cases[] = {{"basic", false}, {"digest", false}, {"ntlm", false}, {"digest", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1%2").arg(c.scheme, c.stale ? " stale" : "").toStdString());
        CAuthProvider::GetInstance().Clear();
        CHttpRequestHandler::GetInstance().Clean();
        answerer.reset(new ModalAnswerer);
        SharePointServer* s = Start(c.scheme);
        Expect("alice", "pw-alice-5", s);
        EXPECT_TRUE(Head(s)) << Seen(s);
        if (c.stale) {
            ASSERT_TRUE(s->command("digest-stale"));
        } else {
            ASSERT_TRUE(s->command("keepalive 0.2"));
            EXPECT_TRUE(Head(s)) << Seen(s);  // a connection under the new time-out
            QThread::msleep(700);             // busy: no event seen the close
        }
        ASSERT_TRUE(s->clearRequests());
        CURLanalyzer target(s->url("/sites/a/Shared%20Documents/big.pdf").toString());
        CUploadFileCmd put(target, big);
        EXPECT_TRUE(CHttpCommand::FakeExecute(put, nullptr)) << Seen(s);
        EXPECT_TRUE(answerer->done()) << Seen(s);
        qint64 wire = 0;
        for (const SharePointServer::Request& r : s->requests())
            wire += qint64(r.json.value("wire_in").toDouble());
        EXPECT_GE(wire, size) << Seen(s);
        EXPECT_LE(wire, size + size / 10) << Seen(s);
        servers.clear();
    }
    QFile::remove(big);
}

// The challenge reader: several challenges in one value, a token, a quoted
// comma, and a bare word.
TEST(PlainChallenges, ParsedAsWritten) {
    const QList<CHttpAuthAnswer::Challenge> c = CHttpAuthAnswer::Parse(
        {"Basic realm=\"a, b\", Digest realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\"",
         "NTLM TlRMTVNTUAACAAAA==", "Negotiate", "Basic\trealm=x"});
    ASSERT_EQ(c.size(), 5);
    EXPECT_EQ(c[0].scheme, "basic");
    EXPECT_EQ(c[0].params.value("realm"), "a, b");
    EXPECT_EQ(c[1].scheme, "digest");
    EXPECT_EQ(c[1].params.value("nonce"), "n1");
    EXPECT_TRUE(CHttpAuthAnswer::CanAnswerDigest(c[1]));
    EXPECT_EQ(c[2].token, "TlRMTVNTUAACAAAA==");
    EXPECT_EQ(c[3].scheme, "negotiate");
    EXPECT_EQ(c[4].params.value("realm"), "x");
    // RFC 2617's example
    CHttpAuthAnswer::Challenge rfc{"digest",
                                   {{"realm", "testrealm@host.com"},
                                    {"qop", "auth,auth-int"},
                                    {"nonce", "dcd98b7102dd2f0e8b11d0f600bfb0c093"},
                                    {"opaque", "5ccc069c403ebaf9f0171e9517f40e41"}},
                                   {}};
    const QByteArray answer = CHttpAuthAnswer::Digest(rfc, "Mufasa", "Circle Of Life", "GET",
                                                      "/dir/index.html", 1, "0a4f113b");
    EXPECT_TRUE(answer.contains("response=\"6629fae49393a05397450978507c4ef1\"")) << answer.data();
    EXPECT_TRUE(answer.contains("nc=00000001")) << answer.data();
}
}  // namespace
