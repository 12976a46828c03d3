// The request engine against the SharePoint stand-in: a table of answers, the
// 401, 403 and certificate roads, streaming, nesting, the busy guard, the
// readers, no secret left anywhere afterwards, and requests with a body sent
// without waiting on a kept-alive connection.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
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
// Runs commands through the one CHttpRequestHandler instance and compares what the command
// reports, what the engine's record keeps and what the server logged. EngineTest prepares a
// certificate authority that Qt trusts; a test calls Start before Url, sets faults, sign-in rules
// or certificates on the server, announces the message boxes it expects and then executes. The
// engine and CAuthProvider outlive a single command, so Clean and Clear separate steps that must
// not inherit connections, accounts or cookies. Tests that change the engine's time limit or reply
// bound set it back.
const char* kDoc = "/sites/a/Shared%20Documents/a.pdf";

// TCP_NODELAY of each of this process's TCP connections to the port, as the
// kernel reports it.
QList<int> NoDelayToPort(int port) {
    QList<int> found;
    // Linux lists the process's open descriptors here. The listing itself holds one, which the
    // loop recognises through dirfd and leaves out.
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return found;
    while (const dirent* e = readdir(fds)) {
        // The entries "." and ".." turn into 0. That costs one more look at descriptor 0, which
        // getpeername refuses unless it is a connected socket.
        const int fd = atoi(e->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // getpeername fails for files, pipes and unconnected sockets. Comparing the peer's port
        // selects the client's end of a connection, since an accepted socket has the client's port
        // as its peer. Addresses other than IPv4 are left out.
        if (fd == dirfd(fds) || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
            continue;
        // Stays -1 if getsockopt fails, so a failure cannot pass for the value 1 that the caller
        // expects.
        int on = -1;
        // getpeername has overwritten the length with the size of the address, so it is set again
        // for the integer.
        length = sizeof on;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length);
        found << on;
    }
    closedir(fds);
    return found;
}
const char* kFolder = "/sites/a/Shared%20Documents/";

// Reads the file through the hash without loading it whole. A file that cannot be opened gives an
// empty array, which equals no digest of 64 hex digits.
QByteArray Sha256File(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

class EngineTest : public ProtocolTest {
protected:
    // The base class is set up first. A failed assertion here makes the test framework skip the
    // test body, so no test runs without a usable authority.
    void SetUp() override {
        ProtocolTest::SetUp();
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ca.trustInQt();
    }
    // Starts the stand-in (HTTPS with the host pair unless plain).
    void Start(bool plain = false, TestCA::Pair pair = TestCA::Pair()) {
        // An empty certificate is the default argument and stands for the pair that matches the
        // host.
        if (pair.cert.isEmpty())
            pair = ca.host();
        // Replaces any earlier server together with its users, faults and log. URLs taken from the
        // earlier one must not be used after this.
        server.reset(new SharePointServer(
            plain ? SharePointServer::plain()
                  : SharePointServer::Options{pair.cert, pair.key, false, QString()}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    QString Url(const char* path) { return server->url(path).toString(); }
    // Keeps the order of the log and its repetitions, and leaves out requests that named no user.
    // Two entries "bob" therefore mean two requests made with that name.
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
        // There may be no record yet, or a record without a reply. The reply's URL is looked at
        // because a URL can carry a user name and password.
        if (_http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord())
            if (r->pReply)
                texts << r->pReply->url().toString();
        CHostSettings& settings = host->Settings();
        // Entry names are collected as well as values, since a secret could end up in either.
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
        // The roots may lie inside one another, in which case a file is read more than once; that
        // changes nothing in the result.
        for (const QString& root : roots) {
            if (root.isEmpty())
                continue;
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                // Files above 1048576 bytes and files that cannot be opened are passed over, which
                // bounds the work in a large directory.
                if (f.size() > (1 << 20) || !f.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = f.readAll();
                for (const QString& s : secrets)
                    EXPECT_FALSE(bytes.contains(s.toUtf8())) << f.fileName().toStdString();
            }
        }
    }

    // Declared before the server and therefore destroyed after it, so the authority outlives the
    // server that uses its certificates.
    TestCA ca;
    std::unique_ptr<SharePointServer> server;
};

TEST_F(EngineTest, TableOfAnswers) {
    Start();
    QTemporaryDir dir;
    QFile upload(dir.filePath("up.pdf"));
    ASSERT_TRUE(upload.open(QIODevice::ReadWrite));
    upload.write(QByteArray(5000, 'u'));
    using R = CRPCpkgHeadHelper;
    // A depth of -1 marks rows that need none. For a failed row, status and local are what the
    // command must report; for a successful one, status is looked up in the engine's record. The
    // box says "server N" where an HTTP status decides and "net N" where the local error does: the
    // 404 row has both and shows "server 404", while a cut download has status 0 and shows "net
    // 299".
    struct Case {
        const char* name;
        const char* path;
        R::RPC_TYPE rpc;
        int depth;
        const char* fault;  // kind[:arg] on the path; null: none
        bool download, put;
        bool ok;
        unsigned status, local;
        const char* box;  // fragment; null: none
    } cases[] = {
        {"GET 200", kDoc, R::kGetFile, -1, nullptr, false, false, true, 200, 0, nullptr},
        {"PUT new 201", "/sites/a/Shared%20Documents/new.pdf", R::kPutFile, -1, nullptr, false,
         true, true, 201, 0, nullptr},
        {"PUT replace 204", kDoc, R::kPutFile, -1, nullptr, false, true, true, 204, 0, nullptr},
        {"PROPFIND 207", kFolder, R::kPropfindBase, 1, nullptr, false, false, true, 207, 0,
         nullptr},
        {"404", "/sites/a/Shared%20Documents/none.pdf", R::kGetFile, -1, nullptr, false, false,
         false, 404, QNetworkReply::ContentNotFoundError, "server 404"},
        {"409", kDoc, R::kGetFile, -1, "409", false, false, false, 409,
         QNetworkReply::ContentConflictError, "server 409"},
        {"413", kDoc, R::kGetFile, -1, "413", false, false, false, 413,
         QNetworkReply::UnknownContentError, "server 413"},
        {"302 not followed", kDoc, R::kGetFile, -1, "302:/elsewhere", false, false, false, 302, 0,
         "server 302"},
        {"206 does not complete", kDoc, R::kGetFile, -1, "206", false, false, false, 206, 0,
         "server 206"},
        {"500", kDoc, R::kGetFile, -1, "500", false, false, false, 500, 0, "server 500"},
        {"download 200", kDoc, R::kGetFile, -1, nullptr, true, false, true, 200, 0, nullptr},
        {"download 404 saves nothing", "/sites/a/Shared%20Documents/none.pdf", R::kGetFile, -1,
         nullptr, true, false, false, 404, QNetworkReply::ContentNotFoundError, "server 404"},
        // Cut halves larger than the connection's buffers: the cut comes while
        // the client reads the body (the stand-in paces a cut answer).
        {"download cut", kDoc, R::kGetFile, -1, "cut:4000000", true, false, false, 0,
         CHttpRequestHandler::kDownloadEndedShort, "net 299"},
        {"download cut, chunked", kDoc, R::kGetFile, -1, "cut-chunked:4000000", true, false, false,
         0, CHttpRequestHandler::kDownloadEndedShort, "net 299"},
        {"download stalled with a length: 299, not 5", kDoc, R::kGetFile, -1, "stall:20000", true,
         false, false, 0, CHttpRequestHandler::kDownloadEndedShort, "net 299"},
        {"download stalled, chunked: a time-out, 5", kDoc, R::kGetFile, -1, "stall-chunked:20000",
         true, false, false, 0, QNetworkReply::OperationCanceledError, "net 5"},
        {"silent server", kDoc, R::kGetFile, -1, "silent", false, false, false, 0,
         QNetworkReply::OperationCanceledError, "net 5"},
    };
    const int engineLimit = CHttpRequestHandler::Timeout();
    // Set before the loop so that replacing a.pdf answers 204, while the PUT to a new path still
    // answers 201.
    server->setPutReplaceStatus(204);
    // Numbers the download files. Each row needs a name of its own, because the engine refuses to
    // save over an existing file.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a stalled or silent server ends by the engine's limit; the other
        // rows end by their answer.
        const QByteArray kind = c.fault ? QByteArray(c.fault).split(':').first() : QByteArray();
        // "stall-chunked:20000" gives the kind "stall-chunked", which also begins with "stall" and
        // gets the short limit of 1500. A row such as "cut:4000000" keeps the engine's own limit.
        CHttpRequestHandler::SetTimeout(kind.startsWith("stall") || kind == "silent" ? 1500
                                                                                     : engineLimit);
        // Each row starts without the fault of the one before, and answers still held back by a
        // stalled or silent row are let go.
        server->clearFaults();
        server->releaseHeld();
        if (c.fault) {
            QStringList f = QString(c.fault).split(':');
            // The server matches decoded paths, so %20 is turned back first. value(1) gives an
            // empty string for a fault without an argument, such as "409", where an index would
            // run past the list; "302:/elsewhere" passes "/elsewhere".
            server->setFault(QUrl::fromPercentEncoding(c.path), f[0], f.value(1));
        }
        CURLanalyzer url(Url(c.path));
        TestVerbCmd cmd(url, c.rpc, c.depth);
        if (c.put)
            cmd.uploadFrom = &upload;
        const QString file = dir.filePath(QString("down%1.pdf").arg(n++));
        if (c.download)
            cmd.downloadTo = file;
        // The box has to be announced before Execute, which is when it appears.
        if (c.box)
            host->ExpectMessageBox(c.box, KR_ICON_ERROR, KR_MB_OK);
        cmd.Execute();
        EXPECT_EQ(!cmd.IsFailed(), c.ok);
        _http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord();
        // Successful downloads are judged by their file below; every other row is judged by its
        // codes.
        if (!c.download || !c.ok) {
            // A successful command reports 0 even after a 201, 204 or 207. The real status remains
            // in the engine's record.
            EXPECT_EQ(cmd.GetHttpStatusCode(), c.ok ? 0u : c.status);
            EXPECT_EQ(cmd.GetLocalErrorCode(), c.local);
            if (c.ok) {
                EXPECT_EQ(r->nHttpStatus, c.status);
            }
        }
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        if (c.download) {
            // A failed download must leave no file behind, not even the part that had arrived.
            EXPECT_EQ(QFile::exists(file), c.ok);
            if (c.ok) {
                EXPECT_EQ(
                    QFile(file).size(),
                    server->document("/sites/a/Shared Documents/a.pdf").value("size").toInt());
                // The mask 0x7077 leaves out Qt's 0x0700 bits, which describe the current user and
                // not the file's owner. What remains must be read and write for the owner
                // (0x6000), with nothing for group and others.
                EXPECT_EQ(QFile(file).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
            }
        }
    }
    // a SOAP fault stays readable after its 500
    CHttpRequestHandler::SetTimeout(engineLimit);
    server->clearFaults();
    CURLanalyzer soapUrl(Url(kDoc));
    // The fault is set on the folder's service directory and takes effect for the Lists.asmx
    // request below it, which is where kCheckOutFile goes.
    server->setFault("/sites/a/Shared Documents/_vti_bin", "500", "Cannot complete this action");
    TestSOAPCmd fault(soapUrl, CSOAPpkgBuilder::kCheckOutFile, "CheckOutFile");
    host->ExpectMessageBox("Could not connect", KR_ICON_ERROR, KR_MB_OK);
    fault.Execute();
    EXPECT_TRUE(fault.IsFailed());
    EXPECT_EQ(fault.GetHttpStatusCode(), 0u);  // no texts of its own: the generic message
    QString faultText;
    EXPECT_TRUE(CHttpRequestHandler::GetInstance().WriteServerResponseToBuffer(faultText));
    EXPECT_TRUE(faultText.contains(
        "<errorstring xmlns=\"http://schemas.microsoft.com/sharepoint/soap/\">Cannot<"))
        << faultText.toStdString();
    // The command's own status above is 0, so the 500 can be learnt just from the engine's record.
    EXPECT_EQ(CHttpRequestHandler::GetInstance().GetRecord()->nHttpStatus, 500u);
    server->clearFaults();

    // a 404 stays readable until the next request
    CURLanalyzer gone(Url("/sites/a/Shared%20Documents/none.pdf"));
    TestVerbCmd cmd(gone, CRPCpkgHeadHelper::kGetFile);
    host->ExpectMessageBox("server 404", KR_ICON_ERROR, KR_MB_OK);
    cmd.Execute();
    QString body;
    EXPECT_TRUE(CHttpRequestHandler::GetInstance().WriteServerResponseToBuffer(body));
    EXPECT_FALSE(body.isEmpty());
}

// Every request asks for the body as sent: Qt left alone asks for gzip and
// expands the answer where neither the length check nor a bound sees it.
TEST_F(EngineTest, EveryRequestAsksForNoContentCoding) {
    Start();
    QTemporaryDir dir;
    QFile upload(dir.filePath("up.pdf"));
    ASSERT_TRUE(upload.open(QIODevice::ReadWrite));
    upload.write(QByteArray(3000, 'u'));
    CURLanalyzer doc(Url(kDoc));
    CURLanalyzer folder(Url(kFolder));
    CURLanalyzer put(Url("/sites/a/Shared%20Documents/up.pdf"));
    TestVerbCmd get(doc, CRPCpkgHeadHelper::kGetFile), head(doc, CRPCpkgHeadHelper::kHeadFile),
        options(doc, CRPCpkgHeadHelper::kOptions),
        propfind(folder, CRPCpkgHeadHelper::kPropfindBase, 1);
    TestVerbCmd download(doc, CRPCpkgHeadHelper::kGetFile), send(put, CRPCpkgHeadHelper::kPutFile);
    download.downloadTo = dir.filePath("down.pdf");
    // The upload goes to its own path, so the other rows keep reading an unchanged a.pdf.
    send.uploadFrom = &upload;
    TestSOAPCmd soap(doc, CSOAPpkgBuilder::kCheckOutFile, "Echo", {{"a", "1"}});
    struct Case {
        const char* name;
        // A base class pointer lets verb and SOAP commands run through the same loop.
        CHttpCommand* cmd;
        const char* method;
    } const cases[] = {
        {"GET", &get, "GET"},
        {"HEAD", &head, "HEAD"},
        {"OPTIONS", &options, "OPTIONS"},
        {"PROPFIND", &propfind, "PROPFIND"},
        {"download", &download, "GET"},
        {"PUT", &send, "PUT"},
        {"SOAP", &soap, "POST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With the log emptied first, one entry proves that the command took a single request,
        // without a probe or a repetition.
        server->clearRequests();
        c.cmd->Execute();
        EXPECT_FALSE(c.cmd->IsFailed());
        const QList<SharePointServer::Request> log = server->requests();
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log.last().method(), c.method);
        // Once a request names Accept-Encoding itself, Qt no longer expands the answer. "identity"
        // asks the server not to compress at all.
        EXPECT_EQ(log.last().header("Accept-Encoding").toStdString(), "identity");
    }
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

// A server that compresses when asked, and one that compresses anyway: nothing
// is expanded behind the engine, so a cut inside the compressed stream cannot
// pass for the whole document, and compressed bytes reach the readers as sent.
TEST_F(EngineTest, CompressedAnswersAreNotExpanded) {
    Start();
    QTemporaryDir dir;
    QByteArray text;
    // The multiplication changes the number from line to line: 0, 7919, 15838, and 2944 for i = 13
    // after the remainder. The text thus has some variety for the compressor while staying the
    // same on every run.
    for (int i = 0; text.size() < 100000; ++i)
        text += "%PDF-1.4 line " + QByteArray::number(i * 7919 % 100003) + " of the document\n";
    QFile model(dir.filePath("model.json"));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    // A raw line break is not allowed inside a JSON string, so each becomes a backslash and an n.
    // replace() changes the text itself, so from here on it no longer equals the document; size
    // and digest are taken from the server.
    model.write(R"({"sites": [{"path": "/sites/a"}],
        "lists": [{"path": "/sites/a/Shared Documents", "title": "Documents"}],
        "documents": [{"path": "/sites/a/Shared Documents/a.pdf", "text": ")" +
                text.replace("\n", "\\n") + R"("}]})");
    model.close();
    ASSERT_TRUE(server->loadModel(model.fileName()));
    const QJsonObject served = server->document("/sites/a/Shared Documents/a.pdf");
    ASSERT_GE(served.value("size").toInt(), 100000);
    const QByteArray sha = served.value("sha256").toString().toLatin1();
    {
        SCOPED_TRACE("cut inside the compressed stream, when asked for gzip");
        // This fault acts on requests that ask for gzip. As the engine asks for none, the whole
        // document has to arrive and its digest must match.
        server->setFault("/sites/a/Shared Documents/a.pdf", "gzip", "cut");
        CURLanalyzer url(Url(kDoc));
        TestVerbCmd get(url, CRPCpkgHeadHelper::kGetFile);
        get.downloadTo = dir.filePath("cut.pdf");
        get.Execute();
        EXPECT_FALSE(get.IsFailed());
        EXPECT_EQ(Sha256File(get.downloadTo).toStdString(), sha.toStdString());  // whole, as sent
    }
    {
        SCOPED_TRACE("compressed anyway: not the document, nothing saved");
        server->setFault("/sites/a/Shared Documents/a.pdf", "gzip", "always");
        // 399 is QNetworkReply::ProtocolFailure: the status was fine, but the answer came in a
        // coding nobody asked for.
        host->ExpectMessageBox("net 399", KR_ICON_ERROR, KR_MB_OK);
        CURLanalyzer url(Url(kDoc));
        TestVerbCmd get(url, CRPCpkgHeadHelper::kGetFile);
        get.downloadTo = dir.filePath("always.pdf");
        get.Execute();
        EXPECT_TRUE(get.IsFailed());
        EXPECT_EQ(get.GetLocalErrorCode(), unsigned(QNetworkReply::ProtocolFailure));
        EXPECT_FALSE(QFile::exists(get.downloadTo));
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
    }
    {
        SCOPED_TRACE("a SOAP answer compressed anyway does not parse");
        server->setFault("/sites/a/Shared Documents/_vti_bin", "gzip", "always");
        CURLanalyzer url(Url(kDoc));
        TestSOAPCmd echo(url, CSOAPpkgBuilder::kCheckOutFile, "Echo", {{"a", "1"}});
        echo.Execute();
        EXPECT_TRUE(echo.IsFailed());
        // The server did answer 200, so the failure comes from reading the body and not from the
        // HTTP status.
        EXPECT_EQ(server->requests().last().json.value("status").toInt(), 200);
    }
    // The host counts boxes over the whole test. One in total means that neither the first
    // download nor the unreadable SOAP answer raised any.
    EXPECT_EQ(host->MessageBoxes().size(), 1);  // the compressed download's
}

// A Content-Length that cannot be read is no absent length: the download fails.
TEST_F(EngineTest, AnUnreadableLengthFailsTheDownload) {
    Start();
    QTemporaryDir dir;
    // Treating an unreadable length as absent would switch off the check for a short download, so
    // such a value has to fail. A repeated equal length is still one length: "280,280" passes with
    // a file of 280 bytes, while "280,281" contradicts itself and fails.
    struct Case {
        const char* announced;
        bool ok;
    } const cases[] = {
        {"99999999999999999999", false},  // beyond 64 bits
        {"12abc", false},
        {"-280", false},
        {"280", true},
        {"280,280", true},  // one length repeated, as Qt joins repeated headers
        {"280,281", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        server->clearFaults();
        server->setFault("/sites/a/Shared Documents/a.pdf", "length", c.announced);
        if (!c.ok)
            host->ExpectMessageBox("net 299", KR_ICON_ERROR, KR_MB_OK);
        CURLanalyzer url(Url(kDoc));
        TestVerbCmd get(url, CRPCpkgHeadHelper::kGetFile);
        get.downloadTo = dir.filePath(QString("d%1.pdf").arg(n++));
        get.Execute();
        EXPECT_EQ(!get.IsFailed(), c.ok);
        EXPECT_EQ(QFile::exists(get.downloadTo), c.ok);
        if (c.ok) {
            EXPECT_EQ(QFileInfo(get.downloadTo).size(), 280);
        } else {
            // The failure is reported as a download that ended short, the same code a cut
            // connection gives, and with no HTTP status.
            EXPECT_EQ(get.GetHttpStatusCode(), 0u);
            EXPECT_EQ(get.GetLocalErrorCode(), CHttpRequestHandler::kDownloadEndedShort);
        }
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
    }
}

// An answer read into memory whole is bounded; a download streams past it.
TEST_F(EngineTest, AnswersKeptInMemoryAreBounded) {
    static_assert(CHttpRequestHandler::kMaxReplyInMemory > 2 * 134000000,
                  "above a GetItem answer of a 100 MB document");
    EXPECT_EQ(CHttpRequestHandler::ReplyLimit(), CHttpRequestHandler::kMaxReplyInMemory);
    Start();
    // The bound belongs to the class, not to this test, so it is set back at the end. At 65536
    // bytes the echo of 8192 characters fits and the one of 102400 does not.
    CHttpRequestHandler::SetReplyLimit(64 * 1024);
    QTemporaryDir dir;
    QFile upload(dir.filePath("up.pdf"));
    ASSERT_TRUE(upload.open(QIODevice::ReadWrite));
    upload.write(QByteArray(3000, 'u'));
    const QString big(100 * 1024, QChar('x')), small(8 * 1024, QChar('x'));
    struct Case {
        const char* name;
        // The parts are split at "|" because the arguments contain ":". The chunked row ends in
        // "|" so that the split still gives a third, empty part for f[2].
        const char* fault;    // prefix|kind|arg
        // When this is set a SOAP command is sent and the rpc column is ignored.
        const QString* echo;  // a SOAP Echo of this text, else a verb
        CRPCpkgHeadHelper::RPC_TYPE rpc;
        bool ok;
    } const cases[] = {
        {"SOAP under the bound", nullptr, &small, CRPCpkgHeadHelper::kPropfindBase, true},
        {"SOAP over it, its length announced", nullptr, &big, CRPCpkgHeadHelper::kPropfindBase,
         false},
        {"SOAP over it, in chunks", "/sites/a/Shared Documents/_vti_bin|chunked|", &big,
         CRPCpkgHeadHelper::kPropfindBase, false},
        {"the answer of a PUT over it", "/sites/a/Shared Documents/up.pdf|trickle|200000:65536:1",
         nullptr, CRPCpkgHeadHelper::kPutFile, false},
        {"a download streams past it", "/sites/a/Shared Documents/a.pdf|trickle|200000:65536:1",
         nullptr, CRPCpkgHeadHelper::kGetFile, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearFaults();
        if (c.fault) {
            const QStringList f = QString(c.fault).split('|');
            server->setFault(f[0], f[1], f[2]);
        }
        // The test's SOAP command has no texts of its own: the generic message.
        if (!c.ok)
            host->ExpectMessageBox(c.echo ? "Could not connect" : "net 299", KR_ICON_ERROR,
                                   KR_MB_OK);
        std::unique_ptr<CHttpCommand> cmd;
        CURLanalyzer doc(Url(kDoc));
        CURLanalyzer put(Url("/sites/a/Shared%20Documents/up.pdf"));
        if (c.echo) {
            cmd.reset(
                new TestSOAPCmd(doc, CSOAPpkgBuilder::kCheckOutFile, "Echo", {{"a", *c.echo}}));
        } else {
            // The plain pointer is needed to set the upload or download, which the base class
            // pointer does not offer. Ownership passes to cmd right afterwards.
            auto* verb = new TestVerbCmd(c.rpc == CRPCpkgHeadHelper::kPutFile ? put : doc, c.rpc);
            if (c.rpc == CRPCpkgHeadHelper::kPutFile)
                verb->uploadFrom = &upload;
            else
                verb->downloadTo = dir.filePath("down.pdf");
            cmd.reset(verb);
        }
        cmd->Execute();
        EXPECT_EQ(!cmd->IsFailed(), c.ok);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        if (!c.ok) {
            const _http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord();
            // The server had sent a status, yet an answer over the bound leaves 0 in the record,
            // so that only the local error decides.
            EXPECT_EQ(r->nHttpStatus, 0u);
            EXPECT_EQ(r->nLocalError, unsigned(QNetworkReply::UnknownContentError));
        }
    }
    // 200000 bytes are about three times the bound of 65536, which shows that the bound does not
    // apply to a body written to a file.
    EXPECT_EQ(QFileInfo(dir.filePath("down.pdf")).size(), 200000);
    CHttpRequestHandler::SetReplyLimit(CHttpRequestHandler::kMaxReplyInMemory);
}

TEST_F(EngineTest, SilentTlsAndAnExistingFile) {
    Start();
    const int engineLimit = CHttpRequestHandler::Timeout();
    CHttpRequestHandler::SetTimeout(800);
    // The server stays silent during the TLS handshake. The time limit has to cover this stage
    // too, before any request could be sent.
    server->setTlsSilent(true);
    CURLanalyzer url(Url(kDoc));
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
    host->ExpectMessageBox("net 5", KR_ICON_ERROR, KR_MB_OK);
    cmd.Execute();
    EXPECT_TRUE(cmd.IsFailed());
    EXPECT_EQ(cmd.GetLocalErrorCode(), unsigned(QNetworkReply::OperationCanceledError));
    server->setTlsSilent(false);
    // Lets the held connection go and clears the engine before the normal limit returns, so the
    // downloads below start afresh.
    server->releaseHeld();
    CHttpRequestHandler::GetInstance().Clean();
    CHttpRequestHandler::SetTimeout(engineLimit);

    // an existing file or link is neither truncated nor followed
    QTemporaryDir dir;
    QFile existing(dir.filePath("have.pdf"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    // The link points to a file that does not exist. Opening it for writing in the usual way would
    // create the target, which the last check of this test rules out.
    ASSERT_TRUE(QFile::link(dir.filePath("target"), dir.filePath("link.pdf")));
    for (const char* name : {"have.pdf", "link.pdf"}) {
        CURLanalyzer doc(Url(kDoc));
        TestVerbCmd get(doc, CRPCpkgHeadHelper::kGetFile);
        get.downloadTo = dir.filePath(name);
        get.Execute();
        EXPECT_TRUE(get.IsFailed());
        // The flag is checked beside the failure: the command must not claim to have saved
        // anything when the name was already taken.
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
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kGetFile);
    cmd.Execute();
    ASSERT_FALSE(cmd.IsFailed());
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    QString text;
    EXPECT_FALSE(engine.WriteServerResponseToBuffer(text));  // read once already
    QString head;
    // The header block is still readable after the body has been used up. It is written with no
    // blank after the colon.
    engine.WriteResponseHeadToBuffer(head);
    EXPECT_TRUE(head.contains("X-A:1\r\n")) << head.toStdString();
    // The length comes from the answer's header, so it too can be asked for after the body was
    // read.
    EXPECT_EQ(engine.GetContentLength(),
              server->document("/sites/a/Shared Documents/a.pdf").value("size").toInt());

    // the text reader stops at NUL: this body starts with one
    server->setFault("/sites/a/Shared Documents/a.pdf", "trickle", "512:512:1");
    TestVerbCmd nul(url, CRPCpkgHeadHelper::kGetFile);
    nul.Execute();
    ASSERT_FALSE(nul.IsFailed());
    EXPECT_EQ(nul.text, "");

    QList<SharePointServer::Request> reqs = server->requests();
    ASSERT_FALSE(reqs.isEmpty());
    // The last entry is the request for the body that starts with NUL. It carries the engine's own
    // fixed headers, and no cookie, since none was stored for this host.
    EXPECT_EQ(reqs.last().header("User-Agent"), "Tarnwick 2.1");
    EXPECT_EQ(reqs.last().header("Accept-Language"), "*/*");
    EXPECT_TRUE(reqs.last().header("Cookie").isEmpty());
}

TEST_F(EngineTest, NullArgumentsAndOtherSchemesSendNothing) {
    Start();
    CURLanalyzer url(Url(kDoc));
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kGetFile);
    CRPCpkgHeadHelper head(CRPCpkgHeadHelper::kGetFile);
    // A missing argument makes the call return false at once. The box announced further down
    // belongs to the other command.
    EXPECT_FALSE(
        CHttpRequestHandler::GetInstance().ProcessHttpRequest(&cmd, &url, &head, nullptr, false));
    CURLanalyzer ftp("ftp://127.0.0.1/a.pdf");
    TestVerbCmd other(ftp, CRPCpkgHeadHelper::kGetFile);
    host->ExpectMessageBox("Could not connect", KR_ICON_ERROR, KR_MB_OK);
    other.Execute();
    EXPECT_TRUE(other.IsFailed());
    // One check for both attempts: neither the null argument nor the ftp address may have reached
    // the server.
    EXPECT_TRUE(server->requests().isEmpty());
}

// The stored account "alice@STANDIN" is refused; "alice" is taken.
TEST_F(EngineTest, Unauthorised_StoredAccountLosesItsDomain) {
    for (const char* scheme : {"basic", "digest"}) {
        SCOPED_TRACE(scheme);
        Start();
        server->addUser("alice", "pw-alice-1");
        server->setAuth("/sites/a", scheme);
        // The second scheme must not profit from the first. The accounts are emptied, the engine
        // is cleaned, and just the refused spelling is stored again.
        CAuthProvider::GetInstance().Clear();
        CHttpRequestHandler::GetInstance().Clean();
        CURLanalyzer url(Url(kDoc));
        CAuthProvider::GetInstance().AddDomainAccount(url.GetHostURLWithPort(), "alice@STANDIN",
                                                      "pw-alice-1");
        DebugLines debug;
        ModalAnswerer answerer;
        TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
        cmd.Execute();
        EXPECT_FALSE(cmd.IsFailed());
        // The name is tried twice as stored, then once with the part before the "@". Neither the
        // dialog nor the password store may be needed for that, which the next two checks confirm.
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
    // The dialogs are answered in the order of these calls: the first gets a wrong pair, the
    // second is cancelled.
    answerer.expect("DomainLoginDlg", [&](QWidget* dlg) {
        ++shown;
        // The dialog shows the host alone, without the port the test server listens on.
        EXPECT_EQ(ModalAnswerer::text(dlg, "LB_Serervalue"), "127.0.0.1");
        ModalAnswerer::setText(dlg, "LE_Username", "bob");
        ModalAnswerer::setText(dlg, "LE_Password", "wrong-secret-9");
        ModalAnswerer::click(dlg, "PB_OK_2");
    });
    answerer.expect("DomainLoginDlg", [&](QWidget* dlg) {
        ++shown;
        ModalAnswerer::click(dlg, "PB_Cancel");
    });
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
    cmd.Execute();
    EXPECT_TRUE(cmd.IsFailed());
    EXPECT_EQ(shown, 2);
    // One typed pair serves two requests before the dialog returns, so "bob" appears twice for two
    // dialogs, the second of which sent nothing.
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
    // The password is filed under the server made from the URL's scheme, host and port. It has to
    // be there before Execute, which looks it up after the refusal.
    store.save(ICredentialStore::Server::fromUrl(QUrl(url.GetHostURLWithPort())), "STANDIN\\carol",
               "pw-carol-3");
    ModalAnswerer answerer;
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
    cmd.Execute();
    EXPECT_FALSE(cmd.IsFailed());
    EXPECT_EQ(answerer.answered(), 0);
    // NTLM needs several requests for one sign-in, so the name may be logged more than once. The
    // test asks for its presence, not for an exact list.
    EXPECT_TRUE(UsersSeen().contains("STANDIN\\carol")) << UsersSeen().join(",").toStdString();
}

TEST_F(EngineTest, Unauthorised_NotHandledFailsWith401) {
    Start();
    server->setAuth("/sites/a", "basic");
    CURLanalyzer url(Url(kDoc));
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
    // With the handling switched off, the first 401 ends the command and is shown like any other
    // server error.
    cmd.SetAutoHandleUnauth(false);
    host->ExpectMessageBox("server 401", KR_ICON_ERROR, KR_MB_OK);
    cmd.Execute();
    EXPECT_TRUE(cmd.IsFailed());
}

// Plain http: the stored password stays home, the user is asked.
TEST_F(EngineTest, BasicOverPlainHttpAsksTheUser) {
    Start(true);
    server->addUser("alice", "pw-alice-4");
    server->setAuth("/sites/a", "basic");
    CURLanalyzer url(Url(kDoc));
    // An account is on hand, but Basic would send its password readable over plain http. The log
    // must later show just the typed name.
    CAuthProvider::GetInstance().AddDomainAccount(url.GetHostURLWithPort(), "kept-user",
                                                  "kept-secret-4");
    ModalAnswerer answerer;
    answerer.expect("DomainLoginDlg", [&](QWidget* dlg) {
        ModalAnswerer::setText(dlg, "LE_Username", "alice");
        ModalAnswerer::setText(dlg, "LE_Password", "pw-alice-4");
        // The box starts checked, so one click clears it. That is why the store counts no save
        // below.
        ModalAnswerer::click(dlg, "checkBox");  // do not save
        ModalAnswerer::click(dlg, "PB_OK_2");
    });
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
    cmd.Execute();
    EXPECT_FALSE(cmd.IsFailed());
    EXPECT_EQ(UsersSeen(), QStringList({"alice"}));
    EXPECT_EQ(store.count(CMemoryCredentialStore::Call::Save), 0);
    EXPECT_EQ(store.count(CMemoryCredentialStore::Call::Find), 0);

    // Digest over plain http: the stored account is not used either; the
    // Basic pair typed above goes ahead, and the Digest challenge, another
    // sign-in, asks
    server->setAuth("/sites/a", "digest");
    CAuthProvider::GetInstance().AddDomainAccount(url.GetHostURLWithPort(), "kept-user",
                                                  "kept-secret-4");
    // The log is emptied so that the names counted at the end belong to the Digest part alone, and
    // the engine is cleaned before that request.
    server->clearRequests();
    CHttpRequestHandler::GetInstance().Clean();
    answerer.expect("DomainLoginDlg", [&](QWidget* dlg) {
        EXPECT_EQ(ModalAnswerer::text(dlg, "LE_Username"), "kept-user");  // filled in
        ModalAnswerer::setText(dlg, "LE_Username", "alice");
        ModalAnswerer::setText(dlg, "LE_Password", "pw-alice-4");
        ModalAnswerer::click(dlg, "checkBox");
        ModalAnswerer::click(dlg, "PB_OK_2");
    });
    TestVerbCmd digest(url, CRPCpkgHeadHelper::kHeadFile);
    digest.Execute();
    EXPECT_FALSE(digest.IsFailed());
    // Both announced dialogs must have appeared; a missing one would mean that a stored password
    // went out unasked.
    EXPECT_TRUE(answerer.done());
    EXPECT_EQ(UsersSeen(), QStringList({"alice", "alice"}));
}

TEST_F(EngineTest, Forbidden_TheSignInSeam) {
    Start();
    server->setForms("/sites/a", true);
    // A cookie the system already holds must be enough without a sign-in, hence zero calls
    // although the result says Failed. Otherwise the result decides: signed in sends the request
    // again, cancelled ends without a box, failed shows the 403.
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
        // Without this the cookie won in one row would let the next one through, and its sign-in
        // would not be called.
        CAuthProvider::GetInstance().Clear();
        server->clearRequests();
        DebugLines debug;
        // Lives for one row, so its count of calls starts at zero each time. After the loop none
        // is left, and the default is tested.
        TestFBALogin login;
        const QString session = server->newSession();
        ASSERT_TRUE(session.startsWith("StandInAuth="));
        if (c.systemCookie)
            login.systemCookie = session;
        login.signInCookie = session;
        login.result = c.result;
        CURLanalyzer url(Url(kDoc));
        TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
        if (c.box)
            host->ExpectMessageBox(c.box, KR_ICON_ERROR, KR_MB_OK);
        cmd.Execute();
        EXPECT_EQ(!cmd.IsFailed(), c.ok);
        EXPECT_EQ(login.signInCalls, c.signIns);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        if (c.ok) {
            EXPECT_EQ(server->requests().last().cookieNames(), QStringList({"StandInAuth"}));
            EXPECT_EQ(server->requests().last().status(), 200);
        }
        // "StandInAuth=" is 12 characters long, so mid(12) is the session value. The cookie's name
        // may show up in debug lines, its value may not.
        ExpectNoSecret({session.mid(12)}, debug.lines());
    }
    // the default seam: no cookies, failed
    CAuthProvider::GetInstance().Clear();
    CURLanalyzer url(Url(kDoc));
    TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
    host->ExpectMessageBox("server 403", KR_ICON_ERROR, KR_MB_OK);
    cmd.Execute();
    EXPECT_TRUE(cmd.IsFailed());
    // a sign-in that never satisfies the server ends after three rounds
    TestFBALogin endless;
    endless.result = IFBALogin::SignedIn;
    // A session the server did not issue. Each round ends in another 403, and only the limit on
    // rounds stops the loop.
    endless.signInCookie = "StandInAuth=stale";
    TestVerbCmd again(url, CRPCpkgHeadHelper::kHeadFile);
    host->ExpectMessageBox("server 403", KR_ICON_ERROR, KR_MB_OK);
    again.Execute();
    EXPECT_TRUE(again.IsFailed());
    EXPECT_EQ(endless.signInCalls, CHttpRqtStateSent::kMaxRounds);
}

// A separate program computes the digest, so the prompt is compared with a value the engine had no
// part in. The tool prints a label, "=" and the digest; the part after the sign is kept and
// trimmed.
QString OpensslFingerprint(const QString& cert) {
    QByteArray out =
        RunProgram("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", cert});
    return QString::fromLatin1(out.mid(out.indexOf('=') + 1).trimmed());
}

TEST_F(EngineTest, Certificates_PromptPinsTheDigest) {
    Start(false, ca.wrongHost());
    const QString wrong = OpensslFingerprint(ca.wrongHost().cert);
    // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons make 95 characters. An empty or
    // failed output is caught here, before it could match any prompt.
    ASSERT_EQ(wrong.size(), 95);
    CURLanalyzer url(Url(kDoc));
    {  // No: silent
        host->ExpectMessageBox(wrong, KR_ICON_WARNING, KR_MB_NO);
        TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
        cmd.Execute();
        EXPECT_TRUE(cmd.IsFailed());
        // One box in total: after the user's No there is no error message on top.
        EXPECT_EQ(host->MessageBoxes().size(), 1);
    }
    {  // Yes: pinned, the next request asks nothing
        host->ExpectMessageBox(wrong, KR_ICON_WARNING, KR_MB_YES);
        TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
        cmd.Execute();
        EXPECT_FALSE(cmd.IsFailed());
        EXPECT_TRUE(host->MessageBoxes().last().text.contains("127.0.0.1:"));
        // Cleaning the engine keeps the next request from riding on the accepted connection. It
        // has to meet the certificate again and pass because of the stored digest.
        CHttpRequestHandler::GetInstance().Clean();
        TestVerbCmd next(url, CRPCpkgHeadHelper::kHeadFile);
        next.Execute();
        EXPECT_FALSE(next.IsFailed());
        EXPECT_EQ(host->MessageBoxes().size(), 2);
    }
    {  // another certificate asks again
        // The host and port stay the same and just the certificate changes. The earlier Yes must
        // not cover it, so the prompt has to name the new digest.
        server->useCertificate(ca.selfSigned());
        CHttpRequestHandler::GetInstance().Clean();
        host->ExpectMessageBox(OpensslFingerprint(ca.selfSigned().cert), KR_ICON_WARNING,
                               KR_MB_YES);
        TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
        cmd.Execute();
        EXPECT_FALSE(cmd.IsFailed());
    }
    {  // a probe that accepted one fails on the next with 6
        CAuthProvider& auth = CAuthProvider::GetInstance();
        // Drops what was accepted for this host so far, so that the probe begins with a prompt of
        // its own.
        auth.DelIgnoreSecureFailure(url.GetHostURLWithPort());
        auth.m_bProbeMode = true;
        server->useCertificate(ca.wrongHost());
        CHttpRequestHandler::GetInstance().Clean();
        host->ExpectMessageBox(wrong, KR_ICON_WARNING, KR_MB_YES);
        TestVerbCmd cmd(url, CRPCpkgHeadHelper::kHeadFile);
        cmd.Execute();
        EXPECT_FALSE(cmd.IsFailed());
        EXPECT_TRUE(auth.m_bProbeAccepted);
        server->useCertificate(ca.selfSigned());
        CHttpRequestHandler::GetInstance().Clean();
        // In probe mode one Yes is all there is. The second certificate brings no question but the
        // handshake error, 6.
        host->ExpectMessageBox("net 6", KR_ICON_ERROR, KR_MB_OK);
        TestVerbCmd second(url, CRPCpkgHeadHelper::kHeadFile);
        second.Execute();
        EXPECT_TRUE(second.IsFailed());
        EXPECT_EQ(second.GetLocalErrorCode(), unsigned(QNetworkReply::SslHandshakeFailedError));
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
    TestSOAPCmd segments(url, CSOAPpkgBuilder::kGetURLSegments, "GetURLSegments",
                         {{"strURL", url.GetURL()}});
    segments.Execute();
    EXPECT_FALSE(segments.IsFailed());
    // Uses the same analyzer as the first command. The site path is known by now, so the list of
    // operations below holds a single WebUrlFromPageUrl, sent before the first GetURLSegments.
    TestSOAPCmd again(url, CSOAPpkgBuilder::kGetURLSegments, "GetURLSegments",
                      {{"strURL", url.GetURL()}});
    again.Execute();
    QStringList ops;
    for (const SharePointServer::Request& r : server->requests())
        ops << r.soapOperation();
    EXPECT_EQ(ops, QStringList({"WebUrlFromPageUrl", "GetURLSegments", "GetURLSegments"}));
    EXPECT_EQ(server->requests().at(1).decodedPath(), "/sites/a/_vti_bin/SiteData.asmx");

    // a failing nested request leaves the outer record readable
    CURLanalyzer gone(Url("/sites/a/Shared%20Documents/none.pdf"));
    TestVerbCmd outer(gone, CRPCpkgHeadHelper::kGetFile);
    host->ExpectMessageBox("server 404", KR_ICON_ERROR, KR_MB_OK);
    outer.Execute();
    _http_request_info* record = engine.GetRecord();
    // Sets the outer request's record aside, so the inner request gets one of its own. SetMemento
    // must follow before the outer record is used again.
    CReqstHandlerMemento* m = engine.CreateMemento();
    server->setFault("/sites/a/Shared Documents/a.pdf", "500");
    CURLanalyzer doc(Url(kDoc));
    TestVerbCmd inner(doc, CRPCpkgHeadHelper::kGetFile);
    inner.LetErrorEscape();
    inner.Execute();
    EXPECT_TRUE(inner.IsFailed());
    engine.SetMemento(m);
    // It must be the very same record, not a copy: the pointer taken before the nested request is
    // still valid, with its 404 and its unread body.
    EXPECT_EQ(engine.GetRecord(), record);
    EXPECT_EQ(record->nHttpStatus, 404u);
    QString body;
    EXPECT_TRUE(engine.WriteServerResponseToBuffer(body));
    server->clearFaults();

    // while a download pumps events, a second top-level request is refused
    server->setFault("/sites/a/Shared Documents/a.pdf", "trickle", "8192:512:40");
    QTemporaryDir dir;
    TestVerbCmd download(doc, CRPCpkgHeadHelper::kGetFile);
    download.downloadTo = dir.filePath("d.pdf");
    bool refused = false;
    // The timer can only fire while Execute runs an event loop. The body of 8192 bytes arrives
    // slowly enough for the download to be still running at that moment.
    QTimer::singleShot(100, [&] {
        CURLanalyzer other(Url(kFolder));
        TestVerbCmd click(other, CRPCpkgHeadHelper::kOptions);
        click.Execute();
        // The second command must fail without a result of its own. The checks after the download
        // show that the attempt did not disturb it.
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
    TestVerbCmd underIdle(doc, CRPCpkgHeadHelper::kGetFile);
    underIdle.downloadTo = dir.filePath("e.pdf");
    // Reset first, otherwise the refusal seen in the first download would pass for one in the
    // second.
    refused = false;
    QTimer::singleShot(100, [&] {
        CURLanalyzer other(Url(kFolder));
        TestVerbCmd click(other, CRPCpkgHeadHelper::kOptions);
        click.Execute();
        refused = click.IsFailed() && !click.result;
    });
    underIdle.Execute();
    // The memento is handed back even though no request was running when it was taken, so each
    // CreateMemento here has its SetMemento.
    engine.SetMemento(idle);
    EXPECT_TRUE(underIdle.saved);
    EXPECT_TRUE(refused);
    EXPECT_EQ(QFile(dir.filePath("e.pdf")).size(), 8192);
}

TEST_F(EngineTest, UploadAnswersUnauthorised) {
    Start();
    server->addUser("alice", "pw-alice-5");
    server->setAuth("/sites/a", "digest");
    CURLanalyzer url(Url("/sites/a/Shared%20Documents/up.pdf"));
    CAuthProvider::GetInstance().AddDomainAccount(url.GetHostURLWithPort(), "alice", "pw-alice-5");
    QTemporaryDir dir;
    QFile upload(dir.filePath("up.pdf"));
    ASSERT_TRUE(upload.open(QIODevice::ReadWrite));
    // Writing leaves the file's position at its end. The server must still receive all 300000
    // bytes, so the body has to be read from the start, and again if the first attempt is answered
    // with 401.
    upload.write(QByteArray(300000, 'p'));
    TestVerbCmd put(url, CRPCpkgHeadHelper::kPutFile);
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
        // A new server for each kind of body starts with an empty log, so exactly two requests are
        // counted per kind.
        Start(true);
        CURLanalyzer url(Url("/sites/a/Shared%20Documents/up.pdf"));
        // The first round opens the connection and the second finds it open, which is the case
        // where a delayed body would show.
        for (int round = 0; round < 2; ++round) {
            TestVerbCmd put(url, CRPCpkgHeadHelper::kPutFile);
            if (fromFile)
                put.uploadFrom = &upload;
            else
                put.body = QByteArray(3000, 'b');
            put.Execute();
            EXPECT_FALSE(put.IsFailed());
        }
        const QList<SharePointServer::Request> seen = server->requests();
        ASSERT_EQ(seen.size(), 2);
        // If the two requests had used different connections, the socket option would say nothing
        // about a kept one.
        EXPECT_EQ(seen[0].connection(), seen[1].connection()) << "the connection was not kept";
        const QList<int> noDelay = NoDelayToPort(server->port());
        // The loop over an empty list would pass without having looked at a single socket.
        ASSERT_FALSE(noDelay.isEmpty());
        for (int on : noDelay)
            EXPECT_EQ(on, 1);
    }
}
}  // namespace
