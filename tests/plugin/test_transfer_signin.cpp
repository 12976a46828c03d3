// Uploads to servers that refuse a body before the sign-in: they answer 401 and
// close while the body still arrives (the stand-in's "early401" mode), so the
// sign-in has to be settled before the body goes out.
#include <QDir>
#include <QFile>
#include <QProcess>

#include "CUploadFileCmd.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
const char* const kNew = "/sites/a/Shared%20Documents/big.pdf";
const char* const kNewDecoded = "/sites/a/Shared Documents/big.pdf";

class UploadSignInTest : public ProtocolTest {
protected:
    void Start(bool plain, const char* scheme) {
        if (plain) {
            server.reset(new SharePointServer(SharePointServer::plain()));
        } else {
            ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
            ca.trustInQt();
            server.reset(new SharePointServer(ca.host()));
        }
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->addUser("alice", "pw-alice-7"));
        ASSERT_TRUE(server->setAuth("/sites/a", scheme));
        ASSERT_TRUE(server->command("early401 /sites/a on"));
    }
    void TearDown() override {
        server.reset();
        ProtocolTest::TearDown();
    }
    // A file far larger than what the loopback buffers take before the server
    // reads: its PUT is still being sent when the 401 comes.
    QString BigFile() {
        const QString path = QDir::temp().filePath("big.pdf");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'b');
        f.write("%PDF-1.4\n");
        for (int i = 0; i < 16; ++i)
            f.write(block);
        f.close();
        return path;
    }
    QStringList Calls() {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests())
            out << QString("%1 %2 %3").arg(r.method(), r.authUser()).arg(r.status());
        return out;
    }
    bool Upload(const QString& local) {
        CURLanalyzer url(server->url(kNew).toString());
        CUploadFileCmd put(url, local);
        return CHttpCommand::FakeExecute(put, nullptr);
    }

    TestCA ca;
    std::unique_ptr<SharePointServer> server;
};

// The sign-in is asked for (or the stored account used) on a small request
// first; the body then goes out once, signed in, and the server holds exactly
// its bytes (coreutils' sha256sum against the stand-in's).
TEST_F(UploadSignInTest, SignInSettledBeforeTheBody) {
    struct Case {
        const char* name;
        bool plain;
        const char* scheme;
        bool stored;  // the account is known; else the dialog asks for it
    } const cases[] = {
        {"plain http, basic, typed", true, "basic", false},
        {"plain http, digest, typed", true, "digest", false},
        {"https, basic, stored", false, "basic", true},
        {"https, digest, stored", false, "digest", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAuthProvider::GetInstance().Clear();
        CHttpRequestHandler::GetInstance().Clean();
        Start(c.plain, c.scheme);
        const QString local = BigFile();
        const QString key = CURLanalyzer(server->url(kNew).toString()).GetHostURLWithPort();
        if (c.stored)
            CAuthProvider::GetInstance().AddDomainAccount(key, "alice", "pw-alice-7");
        ModalAnswerer answerer;
        // Over plain http the pair typed once signs the server in for the
        // rest of the process.
        auto expectTyped = [&] {
            answerer.expect("DomainLoginDlg", [](QWidget* dlg) {
                ModalAnswerer::setText(dlg, "LE_Username", "alice");
                ModalAnswerer::setText(dlg, "LE_Password", "pw-alice-7");
                ModalAnswerer::click(dlg, "checkBox");  // do not save
                ModalAnswerer::click(dlg, "PB_OK_2");
            });
        };
        if (!c.stored)
            expectTyped();
        EXPECT_TRUE(Upload(local)) << Calls().join(", ").toStdString();
        EXPECT_EQ(answerer.answered(), c.stored ? 0 : 1);
        EXPECT_TRUE(host->MessageBoxes().isEmpty());
        const QStringList calls = Calls();
        EXPECT_EQ(calls.filter("PUT ").size(), 1) << calls.join(", ").toStdString();
        ASSERT_FALSE(calls.isEmpty());
        EXPECT_EQ(calls.last(), "PUT alice 201") << calls.join(", ").toStdString();
        const QString sum =
            QString::fromLatin1(RunProgram("sha256sum", {local})).section(' ', 0, 0);
        EXPECT_EQ(server->document(kNewDecoded).value("sha256").toString(), sum);

        // Saved again at once: the body goes out signed in, nothing asked.
        ASSERT_TRUE(server->clearRequests());
        EXPECT_TRUE(Upload(local));
        EXPECT_EQ(Calls(), QStringList({"PUT alice 200"}));

        // Once the connections are gone the sign-in is settled again, with
        // what the process holds by then, nothing asked.
        CHttpRequestHandler::GetInstance().DropConnections(key);
        ASSERT_TRUE(server->clearRequests());
        EXPECT_TRUE(Upload(local));
        EXPECT_EQ(Calls().filter("PUT ").size(), 1) << Calls().join(", ").toStdString();
        EXPECT_EQ(Calls().last(), "PUT alice 200") << Calls().join(", ").toStdString();
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(answerer.answered(), c.stored ? 0 : 1);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
    }
}

// The stand-in's mode, seen by curl: without an account the 401 comes and the
// body is never read; with one the same PUT is taken whole.
TEST_F(UploadSignInTest, StandInRefusesTheBodyUnreadAsCurlSees) {
    Start(true, "digest");
    const QString local = BigFile();
    const QString url = server->url(kNew).toString(QUrl::FullyEncoded);
    auto curl = [&](const QStringList& args) {
        QProcess p;
        p.start("curl", QStringList{"-s", "-o", "/dev/null", "-w", "%{http_code}", "-T", local} +
                            args + QStringList{url});
        EXPECT_TRUE(p.waitForFinished(60000));
        return QString::fromLatin1(p.readAllStandardOutput());
    };
    const QString refused = curl({});
    EXPECT_TRUE(refused == "401" || refused == "000") << refused.toStdString();
    const QList<SharePointServer::Request> log = server->requests();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first().status(), 401);
    EXPECT_TRUE(log.first().json.value("early_401").toBool());
    EXPECT_FALSE(log.first().json.contains("body_length"));  // not one byte read
    EXPECT_EQ(curl({"--digest", "-u", "alice:pw-alice-7"}), "201");
    const QString sum = QString::fromLatin1(RunProgram("sha256sum", {local})).section(' ', 0, 0);
    EXPECT_EQ(server->document(kNewDecoded).value("sha256").toString(), sum);
}

// Cancel in the sign-in of the small request ends the upload silently; its
// body is never sent.
TEST_F(UploadSignInTest, CancelledSignInSendsNoBody) {
    Start(true, "digest");
    ModalAnswerer answerer;
    answerer.expect("DomainLoginDlg", [](QWidget* dlg) { ModalAnswerer::click(dlg, "PB_Cancel"); });
    EXPECT_FALSE(Upload(BigFile()));
    EXPECT_TRUE(answerer.done());
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
    EXPECT_TRUE(Calls().filter("PUT ").isEmpty()) << Calls().join(", ").toStdString();
}
}  // namespace
