// The plain-http client reading raw answers: each row names the bytes the
// server sends on the first connection (tests/servers/raw_http.py) and what
// the client must make of them: status, body, error, and whether the
// connection carries a second request. Rows marked so are read by curl too,
// whose outcome must agree.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QUrl>
#include <functional>

#include "CPlainHttpTransport.h"
#include "ScriptProcess.h"
#include "TestApp.h"
#include "TestWait.h"

namespace {
using Steps = QJsonArray;
QJsonObject Head() {
    return {{"head", 1}};
}
QJsonObject Body(int n) {
    return {{"body", n}};
}
// The bytes travel as base64 because the script is JSON text: bare CR, LF and any byte that is not
// valid text reach the server unchanged.
QJsonObject Send(const QByteArray& bytes) {
    return {{"send", QString::fromLatin1(bytes.toBase64())}};
}
QJsonObject Sleep(int ms) {
    return {{"sleep", ms}};
}
QJsonObject Drain(int ms) {
    return {{"drain", ms}};
}
QJsonObject Close() {
    return {{"close", 1}};
}
// Reads the head, sends the answer, closes.
Steps Answer(const QByteArray& bytes) {
    return {Head(), Send(bytes), Close()};
}
// Reads the head, sends the answer, stays for the next request.
Steps Kept(const QByteArray& bytes) {
    return {Head(), Send(bytes)};
}
// Reads the head, sends the answer and stays silent (no close) for a while.
Steps Hangs(const QByteArray& bytes) {
    // The connection stays open for 8 s after the answer, so a row built on this that expects
    // kProto wants the fault found in the bytes themselves and not taken from a close.
    return {Head(), Send(bytes), Sleep(8000), Close()};
}

// The length has to stay equal to the two bytes of "hi". Rows put 1xx answers or blank lines in
// front of this answer, so it must also be complete on its own.
const QByteArray kOk2 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
const QNetworkReply::NetworkError kNone = QNetworkReply::NoError;
const QNetworkReply::NetworkError kProto = QNetworkReply::ProtocolFailure;
const QNetworkReply::NetworkError kClosed = QNetworkReply::RemoteHostClosedError;

// Repeats the line n times with no separator, so the line brings its own line end where one is
// wanted. Many("\r\n", 65) is 65 blank lines, while Many("a", 100 * 1024) is a single run without
// an end.
QByteArray Many(const QByteArray& line, int n) {
    QByteArray out;
    out.reserve(line.size() * n);
    for (int i = 0; i < n; ++i)
        out += line;
    return out;
}

// Gives h0 to h(n-1), each name once, so 1001 lines carry 1001 names. The row with 40000 lines of
// only "a" and "b" is accepted, which keeps the limit on names apart from the limit on lines.
QByteArray DistinctNames(int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += "h" + QByteArray::number(i) + ": v\r\n";
    return out;
}

// What Run gathers from one row. The reply comes along still alive, because the checks read its
// headers and challenges; whoever calls Run has to delete it.
struct Outcome {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = kNone;
    // Stays false when the row does not ask (-1), since no second request is sent then; compare it
    // only for rows with 0 or 1.
    bool reused = false;
    qint64 progress = 0;  // the last upload progress
    qint64 onWire = 0;    // BodyBytesSent()
    QByteArray received;  // what the server read on the first connection
    CPlainHttpReply* reply = nullptr;
};

// One scripted answer and what the client must make of it. R fills the first seven fields by
// position, so a field added among them shifts the values; the later ones keep their defaults
// unless a chained setter changes them.
struct Row {
    const char* name;
    QByteArray method;
    Steps steps;
    int status;
    QByteArray body;
    QNetworkReply::NetworkError error;
    int reused;  // 1, 0, or -1 when the row does not ask
    bool curl = false;
    int upload = 0;  // a body of that many bytes, from a device
    bool expect = false;
    qint64 bound = 0;     // setReadBufferSize
    int readAfterMs = 0;  // the reader starts late (busy elsewhere)
    int idleMs = 0;       // before the second request
    std::function<void(const Outcome&)> check = nullptr;

    // The setters return the row itself so they can be chained on what R returns; the list copies
    // the row before that temporary ends.
    Row& Curl() {
        curl = true;
        return *this;
    }
    // A size of 0 means no body device at all. Upload(3 << 20, true) sends 3145728 bytes and asks
    // with an Expect header before sending them.
    Row& Upload(int n, bool expectContinue = false) {
        upload = n;
        expect = expectContinue;
        return *this;
    }
    // With Bound(64 * 1024, 300) the reader takes nothing for 300 ms and after that only reads
    // once 32768 bytes are waiting. A bound of 0 leaves the reply's buffer size untouched.
    Row& Bound(qint64 n, int lateMs = 0) {
        bound = n;
        readAfterMs = lateMs;
        return *this;
    }
    // Gives a late body time to arrive before the connection is tried again: the server sends it
    // after 100 ms and the row waits 400.
    Row& Idle(int ms) {
        idleMs = ms;
        return *this;
    }
    Row& Check(std::function<void(const Outcome&)> f) {
        check = std::move(f);
        return *this;
    }
};

Row R(const char* name, const QByteArray& method, const Steps& steps, int status,
      const QByteArray& body, QNetworkReply::NetworkError error, int reused) {
    return Row{name, method, steps, status, body, error, reused};
}

// Each test gets its own server process, but the transport is one instance for the whole program.
// Its connections and its wait for 100 Continue therefore outlive a test unless TearDown resets
// them.
class TransportFraming : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kvTestApp(); }
    void SetUp() override {
        // A failed start is fatal here, and googletest then skips the test body, so no row runs
        // against port 0.
        port = server.startServer(QStringLiteral(KV_SOURCE_DIR "/tests/servers/raw_http.py"), {});
        ASSERT_GT(port, 0) << server.error().toStdString();
    }
    void TearDown() override {
        CPlainHttpTransport::Instance().CloseAll();
        // The wait is a static setting that the test lowers to 300 ms; it is put back so that
        // later tests do not run with the short one.
        CPlainHttpReply::SetContinueWaitMs(1000);
    }
    QUrl Url(const char* path) const {
        return QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(path));
    }
    // Takes one list of steps per connection, in the order the connections come. Compact JSON has
    // no line breaks, so the whole script stays a one-line command.
    bool Script(const QList<Steps>& conns) {
        QJsonArray all;
        for (const Steps& s : conns)
            all << s;
        const QJsonObject o{{"conns", all}};
        return server.command("script " + QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    // Returns the bytes of the first entry with that connection number. Without such an entry the
    // result is empty, and a check for some content then fails normally.
    QByteArray Received(int conn) {
        for (const QJsonObject& r : server.listing("requests"))
            if (r["conn"].toInt() == conn)
                return QByteArray::fromBase64(r["data"].toString().toLatin1());
        return QByteArray();
    }

    // Plays one row: scripts the server, sends the first request, reads as the row says, and then,
    // if the row asks, sends a second request to see which connection it takes. The reply must be
    // finished or aborted before the return, because the upload device is a local of this method.
    Outcome Run(const Row& row) {
        Outcome o;
        CPlainHttpTransport& t = CPlainHttpTransport::Instance();
        // Without this the first request could go out on a connection kept from the row before,
        // and the new script would not be met from its start.
        t.CloseAll();
        EXPECT_TRUE(Script({row.steps})) << server.error().toStdString();
        QNetworkRequest request(Url("/first"));
        if (row.expect)
            request.setRawHeader("Expect", "100-continue");
        QByteArray upload(row.upload, 'u');
        QBuffer source(&upload);
        source.open(QIODevice::ReadOnly);
        CPlainHttpReply* r =
            t.Send(request, row.method, QByteArray(), row.upload ? &source : nullptr);
        o.reply = r;
        if (row.bound)
            r->setReadBufferSize(row.bound);
        // read as the engine reads a download: once half the bound is there
        QElapsedTimer since;
        since.start();
        // A piece below half the bound is left in the reply: with a bound of 65536, 20000 waiting
        // bytes are not read yet. The readAll after the end collects whatever this leaves behind.
        auto read = [&] {
            if (since.elapsed() >= row.readAfterMs &&
                (!row.bound || r->bytesAvailable() >= row.bound / 2))
                o.body += r->readAll();
        };
        QObject::connect(r, &QNetworkReply::readyRead, r, read);
        // Once the buffer is full no further readyRead need come, so a reader that skipped the
        // early signals has to be woken by a timer or the download could stall.
        if (row.readAfterMs)
            QTimer::singleShot(row.readAfterMs, r, read);
        // Only the last value is kept, to be compared later with the count of body bytes that went
        // onto the connection.
        QObject::connect(r, &QNetworkReply::uploadProgress, r,
                         [&](qint64 s, qint64) { o.progress = s; });
        // The limit is longer than the 8 s of silence in Hangs. A reply that still has not ended
        // is reported and aborted, so the remaining steps and the other rows can go on.
        if (!TestWait::until([&] { return r->isFinished(); }, 15000)) {
            ADD_FAILURE() << "no end";
            r->abort();
        }
        // Needed in bounded rows above all: the tail of a body can be smaller than half the bound,
        // and the reader above never takes it then.
        o.body += r->readAll();
        // Without an accepted status line the attribute is unset and converts to 0, which is the
        // status that rows with a refused head expect.
        o.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        o.error = r->error();
        o.onWire = r->BodyBytesSent();
        if (row.idleMs)
            TestWait::idle(row.idleMs);
        // The second request must succeed in both cases, on the kept connection or on a new one;
        // only the connection numbers tell which it was. The first reply has to be alive still for
        // that comparison.
        if (row.reused >= 0) {
            std::unique_ptr<CPlainHttpReply> second(
                t.Send(QNetworkRequest(Url("/second")), "GET", {}));
            EXPECT_TRUE(TestWait::until([&] { return second->isFinished(); }, 15000));
            EXPECT_EQ(second->error(), kNone) << second->errorString().toStdString();
            EXPECT_EQ(second->readAll(), "ok");
            o.reused = second->ConnectionId() == r->ConnectionId();
        }
        o.received = Received(0);
        return o;
    }

    // curl's reading of the same first connection: whether it read the
    // answer without a fault, and the body.
    std::pair<bool, QByteArray> Curl(const Row& row) {
        // The script is sent again so that curl meets the same steps from their beginning, as the
        // client did.
        EXPECT_TRUE(Script({row.steps}));
        QProcess curl;
        // The 10 s limit turns a hang into a failing exit code. It lies above the 8 s silence of
        // Hangs and below the 20 s this process is waited for.
        QStringList args{"-s", "--max-time", "10", "-o", "-"};
        if (row.method == "HEAD")
            args << "-I";
        curl.start("curl", args << Url("/first").toString());
        curl.waitForFinished(20000);
        QByteArray out = curl.readAllStandardOutput();
        // With -I curl prints the headers to its output. They are no body, so they are dropped
        // before the comparison with the client's empty one.
        if (row.method == "HEAD")
            out.clear();
        return {curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0, out};
    }

    ScriptProcess server;
    int port = 0;
};

// Runs the rows one after another against one server. Each is compared with the expectation
// written in it, and rows marked Curl() are then replayed to curl.
TEST_F(TransportFraming, AnswersAreReadAsFramed) {
    // The size is written out again in the rows, as 1048576 in a Content-Length and as hex 100000
    // in a chunk size; change them together. At 16 times the bound of 65536, the body only gets
    // through if the client goes on reading while the buffer is emptied.
    const QByteArray big(1 << 20, 'b');
    // With the late reader 65536 bytes can fill the buffer and 34464 are still outstanding when
    // the server closes; they must not be lost. The row's Content-Length repeats the 100000.
    const QByteArray small(100000, 's');  // more than the bound, less than twice
    // The head is complete here, so a row that breaks later, inside the chunks or trailers, still
    // expects status 200 and the body decoded up to the fault.
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 102400 bytes without a line end: the client has to give up by length, as the end of the line
    // never comes.
    const QByteArray endless = Many("a", 100 * 1024);
    // A row expects reuse only where the answer's end is certain and nothing is left over. In the
    // row with extensions, "5;name=value" yields "hello" and "6 ; x" yields " world"; the zero
    // chunk and the trailers are consumed too, so the connection serves again. A HEAD answer
    // followed by "hello" must not be reused, as those bytes would be taken for the next status
    // line. Where a length of 100 stands beside chunked, the chunks decide: the body is "hi", and
    // the connection is dropped.
    const QList<Row> rows = {
        // lengths
        R("length", "GET", Kept("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), 200, "hello",
          kNone, 1)
            .Curl(),
        R("length in timed pieces", "GET",
          {Head(), Send("HTTP/1.1 200 OK\r\nCont"), Sleep(50), Send("ent-Length: 5\r\n\r\nhe"),
           Sleep(50), Send("llo")},
          200, "hello", kNone, 1),
        R("length cut by a close", "GET", Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel"),
          200, "hel", kClosed, -1)
            .Curl(),
        R("until close", "GET", Answer("HTTP/1.1 200 OK\r\n\r\nhello"), 200, "hello", kNone, 0)
            .Curl(),
        R("HTTP/1.0 until close", "GET", Answer("HTTP/1.0 200 OK\r\n\r\nhello"), 200, "hello",
          kNone, 0)
            .Curl(),
        R("HTTP/1.0 kept alive", "GET",
          Kept("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi"), 200,
          "hi", kNone, 1),
        R("Connection: close", "GET",
          Kept("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi"), 200, "hi",
          kNone, 0),
        R("no reason phrase", "GET", Kept("HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nhi"), 200, "hi",
          kNone, 1)
            .Curl(),
        // chunked
        R("chunked with extensions and trailers", "GET",
          Kept(chunkedHead +
               "5;name=value\r\nhello\r\n6 ; x\r\n world\r\n0;end\r\nX-T: 1\r\nX-U: 2\r\n\r\n"),
          200, "hello world", kNone, 1)
            .Curl(),
        R("chunked in timed pieces", "GET",
          {Head(), Send(chunkedHead + "5\r"), Sleep(50), Send("\nhel"), Sleep(50),
           Send("lo\r\n0\r"), Sleep(50), Send("\n\r\n")},
          200, "hello", kNone, 1),
        R("chunk longer than its size", "GET", Hangs(chunkedHead + "2\r\nhiX\r\n0\r\n\r\n"), 200,
          "hi", kProto, -1),
        R("chunk size not hex", "GET", Hangs(chunkedHead + "0x2\r\nhi\r\n0\r\n\r\n"), 200, "",
          kProto, -1),
        R("chunked cut by a close", "GET", Answer(chunkedHead + "5\r\nhel"), 200, "hel", kClosed,
          -1)
            .Curl(),
        // answers without a body
        R("HEAD", "HEAD", Kept("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"), 200, "", kNone, 1)
            .Curl(),
        R("HEAD answered with a body", "HEAD",
          Kept("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), 200, "", kNone, 0),
        R("HEAD answered with a late body", "HEAD",
          {Head(), Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"), Sleep(100), Send("hello")},
          200, "", kNone, 0)
            .Idle(400),
        R("204", "GET", Kept("HTTP/1.1 204 No Content\r\n\r\n"), 204, "", kNone, 1).Curl(),
        R("304 with a length", "GET",
          Kept("HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n"), 304, "", kNone, 1),
        R("1xx before the answer", "GET",
          Kept("HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\n" + kOk2), 200,
          "hi", kNone, 1)
            .Curl(),
        // folded fields, empty lines
        R("folded header", "GET",
          Kept("HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\n\t three \r\nContent-Length: 2\r\n\r\nhi"),
          200, "hi", kNone, 1)
            .Curl()
            .Check([](const Outcome& o) { EXPECT_EQ(o.reply->rawHeader("X-A"), "one two three"); }),
        R("folded challenge", "GET",
          Kept("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\",\r\n  "
               "nonce=\"n\"\r\nWWW-Authenticate: Basic\r\n realm=\"b\"\r\nContent-Length: "
               "0\r\n\r\n"),
          401, "", QNetworkReply::AuthenticationRequiredError, 1)
            .Check([](const Outcome& o) {
                // Each folded line is joined to the one before by a single space, and the two
                // fields stay separate entries in the order they came. The outer parentheses keep
                // the macro from splitting the list at its comma.
                EXPECT_EQ(
                    o.reply->Challenges(),
                    (QList<QByteArray>{"Digest realm=\"r\", nonce=\"n\"", "Basic realm=\"b\""}));
            }),
        R("blank lines before the status", "GET", Kept("\r\n\n\r\n" + kOk2), 200, "hi", kNone, 1),
        R("too many blank lines before the status", "GET", Hangs(Many("\r\n", 65) + kOk2), 0, "",
          kProto, -1),
        R("blank line between answers", "GET", Kept(kOk2 + "\r\n"), 200, "hi", kNone, 1),
        // endless lines, too many lines
        R("endless status line", "GET", Hangs("HTTP/1.1 200 " + endless), 0, "", kProto, -1).Curl(),
        R("endless header line", "GET", Hangs("HTTP/1.1 200 OK\r\nX: " + endless), 0, "", kProto,
          -1)
            .Curl(),
        R("endless chunk size", "GET", Hangs(chunkedHead + Many("0", 100 * 1024)), 200, "", kProto,
          -1),
        R("endless chunk extension", "GET", Hangs(chunkedHead + "5;" + endless), 200, "", kProto,
          -1),
        R("endless trailer line", "GET", Hangs(chunkedHead + "2\r\nhi\r\n0\r\nX: " + endless), 200,
          "hi", kProto, -1),
        R("head too long", "GET",
          Hangs("HTTP/1.1 200 OK\r\n" + Many("X: " + QByteArray(1000, 'v') + "\r\n", 300)), 0, "",
          kProto, -1),
        R("too many header lines", "GET", Hangs("HTTP/1.1 200 OK\r\n" + Many("a:\r\n", 50001)), 0,
          "", kProto, -1),
        R("many header lines of few names", "GET",
          Kept("HTTP/1.1 200 OK\r\n" + Many("a:\r\nb: 1\r\n", 20000) +
               "Content-Length: 2\r\n\r\nhi"),
          200, "hi", kNone, 1),
        R("too many header names", "GET", Hangs("HTTP/1.1 200 OK\r\n" + DistinctNames(1001)), 0, "",
          kProto, -1),
        R("too many trailer lines", "GET",
          Hangs(chunkedHead + "2\r\nhi\r\n0\r\n" + Many("a:\r\n", 50001)), 200, "hi", kProto, -1),
        // lengths and codings that disagree
        R("conflicting lengths", "GET",
          Hangs("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nhi"), 0, "",
          kProto, -1),
        R("conflicting lengths in one line", "GET",
          Hangs("HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\nhi"), 0, "", kProto, -1),
        R("repeated length", "GET",
          Kept("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nhi"), 200, "hi",
          kNone, 1),
        R("length not a number", "GET", Hangs("HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nhi"), 0,
          "", kProto, -1),
        R("chunked beside a length", "GET",
          Kept("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n"
               "2\r\nhi\r\n0\r\n\r\n"),
          200, "hi", kNone, 0)
            .Curl(),
        R("another coding last", "GET",
          Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, x-raw\r\nContent-Length: 1\r\n\r\n"
                 "hello"),
          200, "hello", kNone, 0),
        // versions
        R("HTTP/2", "GET", Hangs("HTTP/2 200\r\nContent-Length: 2\r\n\r\nhi"), 0, "", kProto, -1),
        R("HTTP/1.1 with a two-digit status", "GET",
          Hangs("HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nhi"), 0, "", kProto, -1)
            .Curl(),
        R("not HTTP", "GET", Hangs("hello\r\n\r\n"), 0, "", kProto, -1),
        // a read bound, the server closing right after the body
        R("bound, length, close right after the body", "GET",
          Answer("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + big), 200, big, kNone, -1)
            .Bound(64 * 1024),
        R("bound, until close", "GET", Answer("HTTP/1.1 200 OK\r\n\r\n" + big), 200, big, kNone, -1)
            .Bound(64 * 1024),
        R("bound, chunked, close right after the body", "GET",
          Answer(chunkedHead + "100000\r\n" + big + "\r\n0\r\n\r\n"), 200, big, kNone, -1)
            .Bound(64 * 1024),
        R("bound, length, close right after the body, late reader", "GET",
          Answer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + small), 200, small, kNone,
          -1)
            .Bound(64 * 1024, 300),
        R("bound, until close, late reader", "GET", Answer("HTTP/1.1 200 OK\r\n\r\n" + small), 200,
          small, kNone, -1)
            .Bound(64 * 1024, 300),
        // uploads
        R("early 2xx during an upload", "PUT",
          {Head(), Body(64 * 1024), Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
           Sleep(500), Close()},
          200, "", kNone, 0)
            .Upload(64 << 20)
            .Check([](const Outcome& o) {
                // The answer comes after 64 KiB of a 64 MiB body, so sending must stop short of
                // the end. Progress has to equal what went out and may not count bytes that were
                // only queued.
                EXPECT_LT(o.progress, 64 << 20);
                EXPECT_EQ(o.progress, o.onWire);
            }),
        R("Expect, 100 Continue", "PUT",
          {Head(), Send("HTTP/1.1 100 Continue\r\n\r\n"), Body(3 << 20),
           Send("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")},
          201, "", kNone, 1)
            .Upload(3 << 20, true)
            .Check([](const Outcome& o) {
                // All 3145728 bytes are counted, and the server's own record must show both the
                // Expect header and the body in one unbroken run.
                EXPECT_EQ(o.progress, 3 << 20);
                EXPECT_TRUE(o.received.contains("\r\nExpect: 100-continue\r\n"));
                EXPECT_TRUE(o.received.contains(QByteArray(3 << 20, 'u')));
            }),
        R("Expect, a final answer first", "PUT",
          {Head(), Send("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"), Drain(300)}, 401,
          "", QNetworkReply::AuthenticationRequiredError, 0)
            .Upload(3 << 20, true)
            .Check([](const Outcome& o) {
                // The refusal comes in place of 100 Continue, so the server's record ends with the
                // blank line of the head. The connection is not reused either: a body was
                // announced and never sent, and the next request could be taken for it.
                EXPECT_EQ(o.progress, 0);
                EXPECT_EQ(o.onWire, 0);
                EXPECT_TRUE(o.received.endsWith("\r\n\r\n")) << o.received.right(40).toStdString();
            }),
        R("Expect, silence", "PUT",
          {Head(), Body(3 << 20), Send("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")}, 201,
          "", kNone, 1)
            .Upload(3 << 20, true)
            .Check([](const Outcome& o) { EXPECT_EQ(o.progress, 3 << 20); }),
    };
    // The "Expect, silence" row depends on this wait. Its server answers only after the whole
    // body, so the client has to start sending by itself when the time is up, or both sides would
    // wait for each other.
    CPlainHttpReply::SetContinueWaitMs(300);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome o = Run(row);
        EXPECT_EQ(o.status, row.status);
        EXPECT_EQ(o.error, row.error) << o.reply->errorString().toStdString();
        EXPECT_EQ(o.body.size(), row.body.size());
        // Compared as a plain truth value, so that a wrong body of a megabyte prints its first 60
        // bytes and not all of it.
        EXPECT_TRUE(o.body == row.body) << o.body.left(60).toStdString();
        if (row.reused >= 0) {
            EXPECT_EQ(o.reused, row.reused == 1);
        }
        if (row.check)
            row.check(o);
        // Only after the check, which may still read from the reply.
        delete o.reply;
        if (row.curl) {
            // curl's fault or not is ours; a status error is no fault of the framing
            const auto [ok, body] = Curl(row);
            // Curl exits with 0 on a 4xx answer it could read, whereas the reply reports an error
            // for it; such a status therefore counts as read well. For the length cut by a close
            // the status is 200 and the error kClosed, so ours is false and curl has to fail too.
            const bool ours = o.error == kNone || o.status >= 400;
            EXPECT_EQ(ok, ours) << "curl";
            // Compared after a fault as well: both must have kept the same part, such as "hel" of
            // five announced bytes.
            EXPECT_TRUE(body == o.body) << "curl: " << body.left(60).toStdString();
        }
    }
}
}  // namespace
