// The request engine against the SharePoint stand-in: a table of answers, the
// 401, 403 and certificate roads, streaming, nesting, the busy guard, the
// readers, no secret left anywhere afterwards, and requests with a body sent
// without waiting on a kept-alive connection.
#include <QDirIterator>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "CHostSettings.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "protocol_test_util.h"

namespace {
const char* kDoc = "/sites/a/Shared%20Documents/a.pdf";

// TCP_NODELAY of each of this process's TCP connections to the port, as the
// kernel reports it.
QList<int> NoDelayToPort(int port) {
    QList<int> found;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return found;
    while (const dirent* e = readdir(fds)) {
        const int fd = atoi(e->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (fd == dirfd(fds) || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
            continue;
        int on = -1;
        length = sizeof on;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length);
        found << on;
    }
    closedir(fds);
    return found;
}
const char* kFolder = "/sites/a/Shared%20Documents/";

class EngineTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
    }
    // Starts the stand-in (HTTPS with the host pair unless plain).
    void Start(bool plain = false, TestCA::Pair pair = TestCA::Pair()) {
        if (pair.cert.isEmpty())
            pair = ca.host();
        server.reset(new SharePointServer(
            plain ? SharePointServer::plain()
                  : SharePointServer::Options{pair.cert, pair.key, false, QString()}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    QString Url(const char* path) { return server->url(path).toString(); }
    QStringList UsersSeen() {
        QStringList users;
        for (const SharePointServer::Request& r : server->requests())
            if (!r.authUser().isEmpty())
                users << r.authUser();
        return users;
    }
    // Secrets must appear in no debug line, message, reply URL or file.
    void ExpectNoSecret(const QStringList& secrets, const QStringList& debug) {
        QStringList texts = debug;
        for (const auto& b : host->MessageBoxes())
            texts << b.text;
        if (_http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord())
            if (r->pReply)
                texts << r->pReply->url().toString();
        CHostSettings& settings = host->Settings();
        for (const QString& section : settings.Sections()) {
            for (int i = 0; i < settings.CountEntries(section); ++i) {
                QString name, value;
                settings.EntryName(section, i, &name);
                settings.ReadString(section, name, &value);
                texts << name << value;
            }
        }
        for (const QString& t : texts)
            for (const QString& s : secrets)
                EXPECT_FALSE(t.contains(s)) << t.toStdString();
        QStringList roots{QDir::homePath(), qEnvironmentVariable("XDG_CONFIG_HOME"),
                          qEnvironmentVariable("XDG_DATA_HOME"), QDir::tempPath()};
        for (const QString& root : roots) {
            if (root.isEmpty())
                continue;
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                if (f.size() > (1 << 20) || !f.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = f.readAll();
                for (const QString& s : secrets)
                    EXPECT_FALSE(bytes.contains(s.toUtf8())) << f.fileName().toStdString();
            }
        }
    }

    TestCA ca;
    std::unique_ptr<SharePointServer> server;
};

TEST_F(EngineTest, TableOfAnswers) {
    Start();
    QTemporaryDir dir;
    QFile upload(dir.filePath("up.pdf"));
    ASSERT_TRUE(upload.open(QIODevice::ReadWrite));
    upload.write(QByteArray(5000, 'u'));
    struct Case {
        const char* name;
        const char* path;
        unsigned rpc;
        int depth;
        const char* fault;  // kind[:arg] on the path; null: none
        bool download, put;
        bool ok;
        unsigned status, local;
        const char* box;  // fragment; null: none
    } cases[] = {
        {"GET 200", kDoc, 1, -1, nullptr, false, false, true, 200, 0, nullptr},
        {"PUT new 201", "/sites/a/Shared%20Documents/new.pdf", 2, -1, nullptr, false, true, true,
         201, 0, nullptr},
        {"PUT replace 204", kDoc, 2, -1, nullptr, false, true, true, 204, 0, nullptr},
        {"PROPFIND 207", kFolder, 0, 1, nullptr, false, false, true, 207, 0, nullptr},
        {"404", "/sites/a/Shared%20Documents/none.pdf", 1, -1, nullptr, false, false, false, 404,
         203, "server 404"},
        {"409", kDoc, 1, -1, "409", false, false, false, 409, 206, "server 409"},
        {"413", kDoc, 1, -1, "413", false, false, false, 413, 299, "server 413"},
        {"302 not followed", kDoc, 1, -1, "302:/elsewhere", false, false, false, 302, 0,
         "server 302"},
        {"206 does not complete", kDoc, 1, -1, "206", false, false, false, 206, 0, "server 206"},
        {"500", kDoc, 1, -1, "500", false, false, false, 500, 0, "server 500"},
        {"download 200", kDoc, 1, -1, nullptr, true, false, true, 200, 0, nullptr},
        {"download 404 saves nothing", "/sites/a/Shared%20Documents/none.pdf", 1, -1, nullptr, true,
         false, false, 404, 203, "server 404"},
        {"download cut", kDoc, 1, -1, "cut:20000", true, false, false, 0, 299, "net 299"},
        {"download cut, chunked", kDoc, 1, -1, "cut-chunked:20000", true, false, false, 0, 299,
         "net 299"},
        {"download stalled", kDoc, 1, -1, "stall:20000", true, false, false, 0, 5, "net 5"},
        {"download stalled, chunked", kDoc, 1, -1, "stall-chunked:20000", true, false, false, 0, 5,
         "net 5"},
        {"silent server", kDoc, 1, -1, "silent", false, false, false, 0, 5, "net 5"},
    };
    CHttpRequestHandler::SetTimeout(1500);
    server->setPutReplaceStatus(204);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearFaults();
        server->releaseHeld();
        if (c.fault) {
            QStringList f = QString(c.fault).split(':');
            server->setFault(QUrl::fromPercentEncoding(c.path), f[0], f.value(1));
        }
        CURLanalyzer url(Url(c.path));
        TestVerbCmd cmd(url, c.rpc, c.depth);
        if (c.put)
            cmd.uploadFrom = &upload;
        const QString file = dir.filePath(QString("down%1.pdf").arg(n++));
        if (c.download)
            cmd.downloadTo = file;
        if (c.box)
            host->ExpectMessageBox(c.box, 3, 0x400);
        cmd.Execute();
        EXPECT_EQ(!cmd.IsFailed(), c.ok);
        _http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord();
        if (!c.download || !c.ok) {
            EXPECT_EQ(cmd.GetHttpStatusCode(), c.ok ? 0u : c.status);
            EXPECT_EQ(cmd.GetLocalErrorCode(), c.local);
            if (c.ok) {
                EXPECT_EQ(r->nHttpStatus, c.status);
            }
        }
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        if (c.download) {
            EXPECT_EQ(QFile::exists(file), c.ok);
            if (c.ok) {
                EXPECT_EQ(
                    QFile(file).size(),
                    server->document("/sites/a/Shared Documents/a.pdf").value("size").toInt());
                EXPECT_EQ(QFile(file).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
            }
        }
    }
    // a SOAP fault stays readable after its 500
    server->clearFaults();
    CURLanalyzer soapUrl(Url(kDoc));
    server->setFault("/sites/a/Shared Documents/_vti_bin", "500", "Cannot complete this action");
    TestSOAPCmd fault(soapUrl, 4, "CheckOutFile");
    host->ExpectMessageBox("Could not connect", 3, 0x400);
    fault.Execute();
    EXPECT_TRUE(fault.IsFailed());
    EXPECT_EQ(fault.GetHttpStatusCode(), 0u);  // no texts of its own: the generic message
    QString faultText;
    EXPECT_TRUE(CHttpRequestHandler::GetInstance().WriteServerResponseToBuffer(faultText));
    EXPECT_TRUE(faultText.contains(
        "<errorstring xmlns=\"http://schemas.microsoft.com/sharepoint/soap/\">Cannot<"))
        << faultText.toStdString();
    EXPECT_EQ(CHttpRequestHandler::GetInstance().GetRecord()->nHttpStatus, 500u);
    server->clearFaults();

    // a 404 stays readable until the next request
    CURLanalyzer gone(Url("/sites/a/Shared%20Documents/none.pdf"));
    TestVerbCmd cmd(gone, 1);
    host->ExpectMessageBox("server 404", 3, 0x400);
    cmd.Execute();
    QString body;
    EXPECT_TRUE(CHttpRequestHandler::GetInstance().WriteServerResponseToBuffer(body));
    EXPECT_FALSE(body.isEmpty());
}

TEST_F(EngineTest, SilentTlsAndAnExistingFile) {
    Start();
    CHttpRequestHandler::SetTimeout(800);
    server->setTlsSilent(true);
    CURLanalyzer url(Url(kDoc));
    TestVerbCmd cmd(url, 7);
    host->ExpectMessageBox("net 5", 3, 0x400);
    cmd.Execute();
    EXPECT_TRUE(cmd.IsFailed());
    EXPECT_EQ(cmd.GetLocalErrorCode(), 5u);
    server->setTlsSilent(false);
    server->releaseHeld();
    CHttpRequestHandler::GetInstance().Clean();

    // an existing file or link is neither truncated nor followed
    QTemporaryDir dir;
    QFile existing(dir.filePath("have.pdf"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    ASSERT_TRUE(QFile::link(dir.filePath("target"), dir.filePath("link.pdf")));
    for (const char* name : {"have.pdf", "link.pdf"}) {
        CURLanalyzer doc(Url(kDoc));
        TestVerbCmd get(doc, 1);
        get.downloadTo = dir.filePath(name);
        get.Execute();
        EXPECT_TRUE(get.IsFailed());
        EXPECT_FALSE(get.saved);
    }
    QFile again(dir.filePath("have.pdf"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), "keep");
    EXPECT_FALSE(QFile::exists(dir.filePath("target")));
}

TEST_F(EngineTest, ReadersHeadersAndTheWire) {
    Start();
    server->addHeader("/sites/a", "X-A", "1");
    CURLanalyzer url(Url(kDoc));
    TestVerbCmd cmd(url, 1);
    cmd.Execute();
    ASSERT_FALSE(cmd.IsFailed());
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    QString text;
    EXPECT_FALSE(engine.WriteServerResponseToBuffer(text));  // read once already
    QString head;
    engine.WriteResponseHeadToBuffer(head);
    EXPECT_TRUE(head.contains("X-A:1\r\n")) << head.toStdString();
    EXPECT_EQ(engine.GetContentLength(),
              server->document("/sites/a/Shared Documents/a.pdf").value("size").toInt());

    // the text reader stops at NUL: this body starts with one
    server->setFault("/sites/a/Shared Documents/a.pdf", "trickle", "512:512:1");
    TestVerbCmd nul(url, 1);
    nul.Execute();
    ASSERT_FALSE(nul.IsFailed());
    EXPECT_EQ(nul.text, "");

    QList<SharePointServer::Request> reqs = server->requests();
    ASSERT_FALSE(reqs.isEmpty());
    EXPECT_EQ(reqs.last().header("User-Agent"), "Tarnwick 2.1");
    EXPECT_EQ(reqs.last().header("Accept-Language"), "*/*");
    EXPECT_TRUE(reqs.last().header("Cookie").isEmpty());
}

TEST_F(EngineTest, NullArgumentsAndOtherSchemesSendNothing) {
    Start();
    CURLanalyzer url(Url(kDoc));
    TestVerbCmd cmd(url, 1);
    CRPCpkgHeadHelper head(1);
    EXPECT_FALSE(
        CHttpRequestHandler::GetInstance().ProcessHttpRequest(&cmd, &url, &head, nullptr, false));
    CURLanalyzer ftp("ftp://127.0.0.1/a.pdf");
    TestVerbCmd other(ftp, 1);
    host->ExpectMessageBox("Could not connect", 3, 0x400);
    other.Execute();
    EXPECT_TRUE(other.IsFailed());
    EXPECT_TRUE(server->requests().isEmpty());
}

// The stored account "alice@STANDIN" is refused; "alice" is taken.
TEST_F(EngineTest, Unauthorised_StoredAccountLosesItsDomain) {
    for (const char* scheme : {"basic", "digest"}) {
        SCOPED_TRACE(scheme);
        Start();
        server->addUser("alice", "pw-alice-1");
        server->setAuth("/sites/a", scheme);
        CAuthProvider::GetInstance().Clear();
        CHttpRequestHandler::GetInstance().Clean();
        CURLanalyzer url(Url(kDoc));
        CAuthProvider::GetInstance().AddDomainAccount(url.GetHostURLWithPort(), "alice@STANDIN",
                                                      "pw-alice-1");
        DebugLines debug;
        ModalAnswerer answerer;
        TestVerbCmd cmd(url, 7);
        cmd.Execute();
        EXPECT_FALSE(cmd.IsFailed());
        EXPECT_EQ(UsersSeen(), QStringList({"alice@STANDIN", "alice@STANDIN", "alice"}));
        EXPECT_EQ(answerer.answered(), 0);
        EXPECT_EQ(store.count(CMemoryCredentialStore::Call::Find), 0);
        ExpectNoSecret({"pw-alice-1"}, debug.lines());
    }
}

// No account and an empty store: the store is read once, then the dialog on
// every second 401; Cancel ends silently.
TEST_F(EngineTest, Unauthorised_DialogEverySecondRoundAndCancel) {
    Start();
    server->addUser("alice", "pw-alice-2");
    server->setAuth("/sites/a", "digest");
    CURLanalyzer url(Url(kDoc));
    DebugLines debug;
    ModalAnswerer answerer;
    int shown = 0;
    answerer.expect("DomainLoginDlg", [&](QWidget* dlg) {
        ++shown;
        EXPECT_EQ(ModalAnswerer::text(dlg, "LB_Serervalue"), "127.0.0.1");
        ModalAnswerer::setText(dlg, "LE_Username", "bob");
        ModalAnswerer::setText(dlg, "LE_Password", "wrong-secret-9");
        ModalAnswerer::click(dlg, "PB_OK_2");
    });
    answerer.expect("DomainLoginDlg", [&](QWidget* dlg) {
        ++shown;
        ModalAnswerer::click(dlg, "PB_Cancel");
    });
    TestVerbCmd cmd(url, 7);
    cmd.Execute();
    EXPECT_TRUE(cmd.IsFailed());
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(UsersSeen(), QStringList({"bob", "bob"}));
    EXPECT_EQ(store.count(CMemoryCredentialStore::Call::Find), 1);
    // the box was checked: the typed pair went to the password store
    EXPECT_EQ(store.count(CMemoryCredentialStore::Call::Save), 1);
    EXPECT_TRUE(host->MessageBoxes().isEmpty());  // Cancel is silent
    ExpectNoSecret({"wrong-secret-9", "pw-alice-2"}, debug.lines());
}

TEST_F(EngineTest, Unauthorised_SavedPasswordFromTheStore) {
    Start();
    server->addUser("STANDIN\\carol", "pw-carol-3");
    server->setAuth("/sites/a", "ntlm");
    CURLanalyzer url(Url(kDoc));
    store.save(ICredentialStore::Server::fromUrl(QUrl(url.GetHostURLWithPort())), "STANDIN\\carol",
               "pw-carol-3");
    ModalAnswerer answerer;
    TestVerbCmd cmd(url, 7);
    cmd.Execute();
    EXPECT_FALSE(cmd.IsFailed());
    EXPECT_EQ(answerer.answered(), 0);
    EXPECT_TRUE(UsersSeen().contains("STANDIN\\carol")) << UsersSeen().join(",").toStdString();
}

TEST_F(EngineTest, Unauthorised_NotHandledFailsWith401) {
    Start();
    server->setAuth("/sites/a", "basic");
    CURLanalyzer url(Url(kDoc));
    TestVerbCmd cmd(url, 7);
    cmd.SetAutoHandleUnauth(false);
    host->ExpectMessageBox("server 401", 3, 0x400);
    cmd.Execute();
    EXPECT_TRUE(cmd.IsFailed());
}

// Plain http offering only Basic: the stored password stays home, the user is asked.
TEST_F(EngineTest, BasicOverPlainHttpAsksTheUser) {
    Start(true);
    server->addUser("alice", "pw-alice-4");
    server->setAuth("/sites/a", "basic");
    CURLanalyzer url(Url(kDoc));
    CAuthProvider::GetInstance().AddDomainAccount(url.GetHostURLWithPort(), "kept-user",
                                                  "kept-secret-4");
    ModalAnswerer answerer;
    answerer.expect("DomainLoginDlg", [&](QWidget* dlg) {
        ModalAnswerer::setText(dlg, "LE_Username", "alice");
        ModalAnswerer::setText(dlg, "LE_Password", "pw-alice-4");
        ModalAnswerer::click(dlg, "checkBox");  // do not save
        ModalAnswerer::click(dlg, "PB_OK_2");
    });
    TestVerbCmd cmd(url, 7);
    cmd.Execute();
    EXPECT_FALSE(cmd.IsFailed());
    EXPECT_EQ(UsersSeen(), QStringList({"alice"}));
    EXPECT_EQ(store.count(CMemoryCredentialStore::Call::Save), 0);
    EXPECT_EQ(store.count(CMemoryCredentialStore::Call::Find), 0);

    // Digest over plain http: the stored account is used
    server->setAuth("/sites/a", "digest");
    CAuthProvider::GetInstance().AddDomainAccount(url.GetHostURLWithPort(), "alice", "pw-alice-4");
    server->clearRequests();
    CHttpRequestHandler::GetInstance().Clean();
    TestVerbCmd digest(url, 7);
    digest.Execute();
    EXPECT_FALSE(digest.IsFailed());
    EXPECT_EQ(UsersSeen(), QStringList({"alice"}));
}

TEST_F(EngineTest, Forbidden_TheSignInSeam) {
    Start();
    server->setForms("/sites/a", true);
    struct Case {
        const char* name;
        bool systemCookie;
        IFBALogin::Result result;
        bool ok;
        const char* box;
        int signIns;
    } cases[] = {
        {"system cookies", true, IFBALogin::Failed, true, nullptr, 0},
        {"signed in", false, IFBALogin::SignedIn, true, nullptr, 1},
        {"cancelled: silent", false, IFBALogin::Cancelled, false, nullptr, 1},
        {"failed: the 403", false, IFBALogin::Failed, false, "server 403", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAuthProvider::GetInstance().Clear();
        server->clearRequests();
        DebugLines debug;
        TestFBALogin login;
        const QString session = server->newSession();
        ASSERT_TRUE(session.startsWith("StandInAuth="));
        if (c.systemCookie)
            login.systemCookie = session;
        login.signInCookie = session;
        login.result = c.result;
        CURLanalyzer url(Url(kDoc));
        TestVerbCmd cmd(url, 7);
        if (c.box)
            host->ExpectMessageBox(c.box, 3, 0x400);
        cmd.Execute();
        EXPECT_EQ(!cmd.IsFailed(), c.ok);
        EXPECT_EQ(login.signInCalls, c.signIns);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        if (c.ok) {
            EXPECT_EQ(server->requests().last().cookieNames(), QStringList({"StandInAuth"}));
            EXPECT_EQ(server->requests().last().status(), 200);
        }
        ExpectNoSecret({session.mid(12)}, debug.lines());
    }
    // the default seam: no cookies, failed
    CAuthProvider::GetInstance().Clear();
    CURLanalyzer url(Url(kDoc));
    TestVerbCmd cmd(url, 7);
    host->ExpectMessageBox("server 403", 3, 0x400);
    cmd.Execute();
    EXPECT_TRUE(cmd.IsFailed());
    // a sign-in that never satisfies the server ends after three rounds
    TestFBALogin endless;
    endless.result = IFBALogin::SignedIn;
    endless.signInCookie = "StandInAuth=stale";
    TestVerbCmd again(url, 7);
    host->ExpectMessageBox("server 403", 3, 0x400);
    again.Execute();
    EXPECT_TRUE(again.IsFailed());
    EXPECT_EQ(endless.signInCalls, CHttpRqtStateSent::kMaxRounds);
}

QString OpensslFingerprint(const QString& cert) {
    QByteArray out =
        RunProgram("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", cert});
    return QString::fromLatin1(out.mid(out.indexOf('=') + 1).trimmed());
}

TEST_F(EngineTest, Certificates_PromptPinsTheDigest) {
    Start(false, ca.wrongHost());
    const QString wrong = OpensslFingerprint(ca.wrongHost().cert);
    ASSERT_EQ(wrong.size(), 95);
    CURLanalyzer url(Url(kDoc));
    {  // No: silent
        host->ExpectMessageBox(wrong, 0, 0x10000);
        TestVerbCmd cmd(url, 7);
        cmd.Execute();
        EXPECT_TRUE(cmd.IsFailed());
        EXPECT_EQ(host->MessageBoxes().size(), 1);
    }
    {  // Yes: pinned, the next request asks nothing
        host->ExpectMessageBox(wrong, 0, 0x4000);
        TestVerbCmd cmd(url, 7);
        cmd.Execute();
        EXPECT_FALSE(cmd.IsFailed());
        EXPECT_TRUE(host->MessageBoxes().last().text.contains("127.0.0.1:"));
        CHttpRequestHandler::GetInstance().Clean();
        TestVerbCmd next(url, 7);
        next.Execute();
        EXPECT_FALSE(next.IsFailed());
        EXPECT_EQ(host->MessageBoxes().size(), 2);
    }
    {  // another certificate asks again
        server->useCertificate(ca.selfSigned());
        CHttpRequestHandler::GetInstance().Clean();
        host->ExpectMessageBox(OpensslFingerprint(ca.selfSigned().cert), 0, 0x4000);
        TestVerbCmd cmd(url, 7);
        cmd.Execute();
        EXPECT_FALSE(cmd.IsFailed());
    }
    {  // a probe that accepted one fails on the next with 6
        CAuthProvider& auth = CAuthProvider::GetInstance();
        auth.DelIgnoreSecureFailure(url.GetHostURLWithPort());
        auth.m_bProbeMode = true;
        server->useCertificate(ca.wrongHost());
        CHttpRequestHandler::GetInstance().Clean();
        host->ExpectMessageBox(wrong, 0, 0x4000);
        TestVerbCmd cmd(url, 7);
        cmd.Execute();
        EXPECT_FALSE(cmd.IsFailed());
        EXPECT_TRUE(auth.m_bProbeAccepted);
        server->useCertificate(ca.selfSigned());
        CHttpRequestHandler::GetInstance().Clean();
        host->ExpectMessageBox("net 6", 3, 0x400);
        TestVerbCmd second(url, 7);
        second.Execute();
        EXPECT_TRUE(second.IsFailed());
        EXPECT_EQ(second.GetLocalErrorCode(), 6u);
    }
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
}

TEST_F(EngineTest, NestedRequestsAndTheBusyGuard) {
    Start();
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    // the site path comes from a nested request; the analyzer caches it
    TestLookup lookup;
    lookup.askServer = true;
    CURLanalyzer url(Url(kDoc));
    TestSOAPCmd segments(url, 7, "GetURLSegments", {{"strURL", url.GetURL()}});
    segments.Execute();
    EXPECT_FALSE(segments.IsFailed());
    TestSOAPCmd again(url, 7, "GetURLSegments", {{"strURL", url.GetURL()}});
    again.Execute();
    QStringList ops;
    for (const SharePointServer::Request& r : server->requests())
        ops << r.soapOperation();
    EXPECT_EQ(ops, QStringList({"WebUrlFromPageUrl", "GetURLSegments", "GetURLSegments"}));
    EXPECT_EQ(server->requests().at(1).decodedPath(), "/sites/a/_vti_bin/SiteData.asmx");

    // a failing nested request leaves the outer record readable
    CURLanalyzer gone(Url("/sites/a/Shared%20Documents/none.pdf"));
    TestVerbCmd outer(gone, 1);
    host->ExpectMessageBox("server 404", 3, 0x400);
    outer.Execute();
    _http_request_info* record = engine.GetRecord();
    CReqstHandlerMemento* m = engine.CreateMemento();
    server->setFault("/sites/a/Shared Documents/a.pdf", "500");
    CURLanalyzer doc(Url(kDoc));
    TestVerbCmd inner(doc, 1);
    inner.LetErrorEscape();
    inner.Execute();
    EXPECT_TRUE(inner.IsFailed());
    engine.SetMemento(m);
    EXPECT_EQ(engine.GetRecord(), record);
    EXPECT_EQ(record->nHttpStatus, 404u);
    QString body;
    EXPECT_TRUE(engine.WriteServerResponseToBuffer(body));
    server->clearFaults();

    // while a download pumps events, a second top-level request is refused
    server->setFault("/sites/a/Shared Documents/a.pdf", "trickle", "8192:512:40");
    QTemporaryDir dir;
    TestVerbCmd download(doc, 1);
    download.downloadTo = dir.filePath("d.pdf");
    bool refused = false;
    QTimer::singleShot(100, [&] {
        CURLanalyzer other(Url(kFolder));
        TestVerbCmd click(other, 3);
        click.Execute();
        refused = click.IsFailed() && !click.result;
    });
    download.Execute();
    EXPECT_TRUE(download.saved);
    EXPECT_TRUE(refused);
    EXPECT_EQ(QFile(dir.filePath("d.pdf")).size(), 8192);

    // a memento taken while nothing runs (a lookup before the outer request
    // starts) licenses no click during the request made under it
    server->setFault("/sites/a/Shared Documents/a.pdf", "trickle", "8192:512:40");
    CReqstHandlerMemento* idle = engine.CreateMemento();
    TestVerbCmd underIdle(doc, 1);
    underIdle.downloadTo = dir.filePath("e.pdf");
    refused = false;
    QTimer::singleShot(100, [&] {
        CURLanalyzer other(Url(kFolder));
        TestVerbCmd click(other, 3);
        click.Execute();
        refused = click.IsFailed() && !click.result;
    });
    underIdle.Execute();
    engine.SetMemento(idle);
    EXPECT_TRUE(underIdle.saved);
    EXPECT_TRUE(refused);
    EXPECT_EQ(QFile(dir.filePath("e.pdf")).size(), 8192);
}

TEST_F(EngineTest, UploadAnswersUnauthorised) {
    Start();
    server->addUser("alice", "pw-alice-5");
    server->setAuth("/sites/a", "digest");
    CHttpRequestHandler::SetTimeout(20000);  // a slow sanitised run, not a hang
    CURLanalyzer url(Url("/sites/a/Shared%20Documents/up.pdf"));
    CAuthProvider::GetInstance().AddDomainAccount(url.GetHostURLWithPort(), "alice", "pw-alice-5");
    QTemporaryDir dir;
    QFile upload(dir.filePath("up.pdf"));
    ASSERT_TRUE(upload.open(QIODevice::ReadWrite));
    upload.write(QByteArray(300000, 'p'));
    TestVerbCmd put(url, 2);
    put.uploadFrom = &upload;
    put.Execute();
    EXPECT_FALSE(put.IsFailed());
    EXPECT_EQ(server->document("/sites/a/Shared Documents/up.pdf").value("size").toInt(), 300000);
}
// Qt writes a request's head and its body in two sends; with Nagle's algorithm
// the body of a request on a kept-alive connection would wait for the server's
// delayed acknowledgement of the head. Before sending a body the engine turns
// the algorithm off on its connections to the server: bytes and file bodies.
TEST_F(EngineTest, RequestsWithABodyLeaveAtOnceOnAKeptAliveConnection) {
    QTemporaryDir dir;
    QFile upload(dir.filePath("up.pdf"));
    ASSERT_TRUE(upload.open(QIODevice::ReadWrite));
    upload.write(QByteArray(3000, 'f'));
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file body" : "bytes body");
        Start(true);
        CURLanalyzer url(Url("/sites/a/Shared%20Documents/up.pdf"));
        for (int round = 0; round < 2; ++round) {
            TestVerbCmd put(url, 2);
            if (fromFile)
                put.uploadFrom = &upload;
            else
                put.body = QByteArray(3000, 'b');
            put.Execute();
            EXPECT_FALSE(put.IsFailed());
        }
        const QList<SharePointServer::Request> seen = server->requests();
        ASSERT_EQ(seen.size(), 2);
        EXPECT_EQ(seen[0].connection(), seen[1].connection()) << "the connection was not kept";
        const QList<int> noDelay = NoDelayToPort(server->port());
        ASSERT_FALSE(noDelay.isEmpty());
        for (int on : noDelay)
            EXPECT_EQ(on, 1);
    }
}
}  // namespace
