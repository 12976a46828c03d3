// The SharePoint stand-in itself, checked with independent clients: curl (Basic,
// Digest, NTLM, cookies, plain verbs, WebDAV, SOAP, RPC) and openssl s_client.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <QAuthenticator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "SharePointServer.h"
#include "TestApp.h"
#include "TestCA.h"

namespace {

// Each test starts its own SharePointServer, sets users, schemes, faults or certificates on it,
// then sends requests and checks both ends: what the client received, and what the server's
// request log and document records say. Settings have to be made before the requests they are to
// affect, and they end with the test's server. The curl and soap helpers reuse the same file names
// in the fixture's directory, so calls run one after another and each result is read into memory
// before the next. The TLS tests build on the same fixture and add openssl as a second client.
struct Curl {
    int exit = -1;
    int status = 0;
    QByteArray body;
    QString headers;  // the response head(s) as received
    QString jar;      // the cookie jar, when one was asked for
};

// Serves as the namespace of the operation element and as the start of the SOAPAction header. The
// operation name is appended directly, so the trailing slash has to stay.
const QString kSoapNs = "http://schemas.microsoft.com/sharepoint/soap/";

// TlsClient inherits the static set-up as well, so each of the two suites makes its own CA and
// deletes it at the end. The pointer is set back to null in between, and the server is rebuilt for
// every test.
class StandIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_ca = new TestCA;
        ASSERT_TRUE(s_ca->ok()) << s_ca->error().toStdString();
    }
    static void TearDownTestSuite() {
        delete s_ca;
        s_ca = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_server = std::make_unique<SharePointServer>(s_ca->host());
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
    }

    // Runs curl against the stand-in; the URL is the last argument.
    Curl curl(const QStringList& args, int timeoutMs = 20000, bool withJar = false) {
        // Returned as it is when curl has to be killed: exit -1 then tells that apart from a
        // time-out curl reports itself through -m, which is exit 28.
        Curl out;
        const QString body = m_dir.filePath("body"), head = m_dir.filePath("head");
        const QString jar = m_dir.filePath("jar");
        // Without this, a request that brings no head or body would show those of the call before.
        // The jar is left in place, and FormsSignInWithCookies sends it back with -b in a later
        // call.
        QFile::remove(body);
        QFile::remove(head);
        // Body and heads go to files, so standard output holds the -w digits alone. When no answer
        // arrived curl prints 000, which becomes status 0, as the "silent" fault expects.
        QStringList all{"-s", "-S", "--cacert", s_ca->caFile(), "-o",
                        body, "-D", head,       "-w",           "%{http_code}"};
        if (withJar)
            all << "-c" << jar;
        QProcess p;
        p.start("curl", all + args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished(5000);
            return out;
        }
        out.exit = p.exitCode();
        out.status = QString::fromLatin1(p.readAllStandardOutput()).toInt();
        QFile b(body), h(head), j(jar);
        if (b.open(QIODevice::ReadOnly))
            out.body = b.readAll();
        if (h.open(QIODevice::ReadOnly))
            out.headers = QString::fromLatin1(h.readAll());
        // The jar file may still be there from an earlier call, so it is read just for calls that
        // asked for it.
        if (withJar && j.open(QIODevice::ReadOnly))
            out.jar = QString::fromLatin1(j.readAll());
        return out;
    }
    // Takes a path that is already percent-encoded and keeps it so. An empty path gives the
    // server's base without a trailing slash, which the tests put in front of further paths.
    QString u(const QString& path) { return m_server->url(path).toString(QUrl::FullyEncoded); }

    // The SOAP call as a client would post it.
    Curl soap(const QString& path, const QString& op,
              const QList<QPair<QString, QString>>& params) {
        // Values are escaped, but the operation and parameter names go in as they stand and must
        // be valid XML names. Parameters keep the order of the list, which the Echo test relies
        // on.
        QString xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
            op + " xmlns=\"" + kSoapNs + "\">";
        for (const auto& p : params)
            xml += "<" + p.first + ">" + p.second.toHtmlEscaped() + "</" + p.first + ">";
        xml += "</" + op + "></soap:Body></soap:Envelope>";
        // The envelope goes through a file because --data-binary with @ posts its bytes unchanged.
        // Each call overwrites the last envelope.
        QFile f(m_dir.filePath("envelope.xml"));
        f.open(QIODevice::WriteOnly);
        f.write(xml.toUtf8());
        f.close();
        return curl({"-H", "Content-Type: text/xml; charset=utf-8", "-H",
                     "SOAPAction: \"" + kSoapNs + op + "\"", "--data-binary", "@" + f.fileName(),
                     u(path)});
    }

    static TestCA* s_ca;
    QTemporaryDir m_dir;
    std::unique_ptr<SharePointServer> m_server;
};
TestCA* StandIn::s_ca = nullptr;

// Texts of the elements with this local name, whatever their prefix.
QStringList texts(const QByteArray& xml, const QString& name, QString* nsOut = nullptr) {
    // Gives the texts in document order. readElementText moves on to the end of the element, so an
    // element of the same name nested inside it adds to the outer text and gets no entry of its
    // own. With several matches nsOut holds the namespace of the last one, and with none it is
    // left untouched.
    QStringList out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == name) {
            if (nsOut)
                *nsOut = r.namespaceUri().toString();
            out << r.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    // XML that is cut off or malformed fails the calling test here, even when the elements found
    // before the error look right.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString() << "\n" << xml.constData();
    return out;
}

QString sha256(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Walks one document through reading and another through creation and replacement, then compares
// the uploaded bytes with the server's own record as well as with a download.
TEST_F(StandIn, PlainVerbsOnTheModel) {
    const QString doc = "/sites/a/Shared%20Documents/a.pdf";
    Curl options = curl({"-X", "OPTIONS", u("/sites/a/Shared%20Documents/")});
    EXPECT_EQ(options.status, 200);
    // In multiline mode the dollar sign matches before the line feed, so the carriage return that
    // ends each header line has to be spelled out in the pattern.
    EXPECT_TRUE(options.headers.contains(QRegularExpression("(?im)^DAV: 1,2\\r$")));

    Curl get = curl({u(doc)});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, QByteArray("%PDF-1.4 a\n"));
    Curl head = curl({"-I", u(doc)});
    EXPECT_EQ(head.status, 200);
    // The text of a.pdf is 11 bytes: 8 for the PDF mark with its version, then a space, a letter
    // and a line feed.
    EXPECT_TRUE(head.headers.contains(QRegularExpression("(?im)^Content-Length: 11\\r$")));
    EXPECT_EQ(curl({u("/sites/a/Shared%20Documents/none.pdf")}).status, 404);

    const QByteArray bytes = QByteArray(70000, 'x') + "\0end" + QByteArray(3, '\xff');
    QFile f(m_dir.filePath("upload.pdf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    const QString fresh = "/sites/a/Shared%20Documents/Sub%20Folder/new%20one.pdf";
    EXPECT_EQ(curl({"-T", f.fileName(), u(fresh)}).status, 201);
    // The same PUT three times shows the replace status: 201 for the new document, 200 for
    // replacing it by default, and 204 once setPutReplaceStatus has changed it.
    EXPECT_EQ(curl({"-T", f.fileName(), u(fresh)}).status, 200);
    ASSERT_TRUE(m_server->setPutReplaceStatus(204));
    EXPECT_EQ(curl({"-T", f.fileName(), u(fresh)}).status, 204);
    // The parent folder does not exist, which is a conflict and not a 404.
    EXPECT_EQ(curl({"-T", f.fileName(), u("/sites/a/No%20Such%20Folder/x.pdf")}).status, 409);
    // document() takes the path with plain spaces, unlike the percent-encoded paths given to u().
    const QJsonObject stored =
        m_server->document("/sites/a/Shared Documents/Sub Folder/new one.pdf");
    EXPECT_TRUE(stored.value("exists").toBool());
    EXPECT_EQ(stored.value("size").toInt(), bytes.size());
    EXPECT_EQ(stored.value("sha256").toString(), sha256(bytes));
    EXPECT_EQ(curl({u(fresh)}).body, bytes);
    EXPECT_EQ(m_server->document("/sites/a/Shared Documents/a.pdf").value("version").toString(),
              "2.0");
}

// The same listing is asked for under three spellings of the namespace prefix, the last of them a
// default namespace. As texts() matches local names, one set of expectations fits all three, and
// the root tag alone shows which spelling was sent.
TEST_F(StandIn, PropfindDepthsAndPrefixes) {
    struct Case {
        QString prefix;
        QString rootTag;
    } cases[] = {{"D", "<D:multistatus"}, {"a", "<a:multistatus"}, {"", "<multistatus"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix.toStdString());
        ASSERT_TRUE(m_server->setDavPrefix(c.prefix));
        Curl one = curl({"-X", "PROPFIND", "-H", "Depth: 1", u("/sites/a/Shared%20Documents")});
        EXPECT_EQ(one.status, 207);
        EXPECT_TRUE(one.body.contains(c.rootTag.toUtf8()));
        QString ns;
        // Depth 1 lists the folder itself first and then its direct children, so the three lists
        // below line up by index: folder, folder, document.
        EXPECT_EQ(texts(one.body, "displayname", &ns),
                  (QStringList{"Shared Documents", "Sub Folder", "a.pdf"}));
        EXPECT_EQ(ns, "DAV:");
        EXPECT_EQ(texts(one.body, "isFolder"), (QStringList{"t", "t", "f"}));
        // A single length among three entries means that the two folders carry none.
        EXPECT_EQ(texts(one.body, "getcontentlength"), QStringList{"11"});
        const QStringList hrefs = texts(one.body, "href");
        ASSERT_EQ(hrefs.size(), 3);
        // The href is an absolute URL in encoded form, without a trailing slash even for a folder.
        EXPECT_EQ(hrefs[1], u("/sites/a/Shared%20Documents/Sub%20Folder"));

        Curl zero =
            curl({"-X", "PROPFIND", "-H", "Depth: 0", u("/sites/a/Shared%20Documents/a.pdf")});
        EXPECT_EQ(zero.status, 207);
        EXPECT_EQ(texts(zero.body, "displayname"), QStringList{"a.pdf"});
        Curl folderZero =
            curl({"-X", "PROPFIND", "-H", "Depth: 0", u("/sites/a/Shared%20Documents")});
        // At depth 0 the folder answers for itself alone, so one "t" is the whole list.
        EXPECT_EQ(texts(folderZero.body, "isFolder"), QStringList{"t"});
    }
    EXPECT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 0", u("/nothing")}).status, 404);
    const QList<SharePointServer::Request> log = m_server->requests();
    ASSERT_FALSE(log.isEmpty());
    // The log is not cleared in this test, so its first entry is still the depth 1 request of the
    // first prefix. The depth is kept as text.
    EXPECT_EQ(log.first().json.value("depth").toString(), "1");
}

// Three areas get different schemes, and the more specific path decides. Basic is accepted for
// a.pdf under /sites/a, but the same pair gets 401 in Sub Folder, where just NTLM is set, and in
// the root library, which is set to Digest.
TEST_F(StandIn, AuthenticationRoundsWithCurl) {
    ASSERT_TRUE(m_server->addUser("alice", "Secret-1"));
    ASSERT_TRUE(m_server->addUser("STANDIN\\bob", "pw-of-bob"));
    ASSERT_TRUE(m_server->setAuth("/sites/a", "ntlm,digest,basic"));
    ASSERT_TRUE(m_server->setAuth("/sites/a/Shared Documents/Sub Folder", "ntlm"));
    ASSERT_TRUE(m_server->setAuth("/Shared Documents", "digest"));
    const QString a = u("/sites/a/Shared%20Documents/a.pdf");
    const QString sub = u("/sites/a/Shared%20Documents/Sub%20Folder/b%20c.pdf");
    // For a refused request the user is empty, so a wrong password must not leave the name that
    // was tried in the log as accepted.
    struct Case {
        QStringList args;
        QString url;
        int status;
        QString user;  // the user the server accepted
    } cases[] = {
        {{}, a, 401, ""},
        {{"--basic", "-u", "alice:Secret-1"}, a, 200, "alice"},
        {{"--basic", "-u", "alice:wrong"}, a, 401, ""},
        {{"--digest", "-u", "alice:Secret-1"}, a, 200, "alice"},
        {{"--digest", "-u", "alice:wrong"}, a, 401, ""},
        {{"--ntlm", "-u", "alice:Secret-1"}, a, 200, "alice"},
        {{"--ntlm", "-u", "STANDIN\\bob:pw-of-bob"}, a, 200, "STANDIN\\bob"},
        {{"--ntlm", "-u", "alice:wrong"}, a, 401, ""},
        {{"--anyauth", "-u", "alice:Secret-1"}, sub, 200, "alice"},
        {{"--basic", "-u", "alice:Secret-1"}, sub, 401, ""},
        {{"--digest", "-u", "alice:Secret-1"}, u("/Shared%20Documents/readme.pdf"), 200, "alice"},
        {{"--basic", "-u", "alice:Secret-1"}, u("/Shared%20Documents/readme.pdf"), 401, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.args.join(' ') + " " + c.url).toStdString());
        // Clearing first makes log.last() the final round of this case. A scheme with a challenge
        // can take more than one request, and the accepted user is checked on the last.
        ASSERT_TRUE(m_server->clearRequests());
        Curl r = curl(c.args + QStringList{c.url});
        EXPECT_EQ(r.status, c.status);
        const QList<SharePointServer::Request> log = m_server->requests();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.last().user(), c.user);
        // The request without credentials is the one that shows the whole offer: NTLM, Digest with
        // its qop, and Basic, each in a header of its own.
        if (c.status == 401 && c.args.isEmpty()) {
            EXPECT_TRUE(r.headers.contains("WWW-Authenticate: NTLM\r\n") &&
                        r.headers.contains("WWW-Authenticate: Digest realm=") &&
                        r.headers.contains("qop=\"auth\"") &&
                        r.headers.contains("WWW-Authenticate: Basic realm="));
        }
    }
    // The log names the scheme and the user of every round, never a password or digest.
    QStringList schemes;
    QString all;
    for (const SharePointServer::Request& r : m_server->requests())
        all += QString::fromUtf8(QJsonDocument(r.json).toJson());
    ASSERT_TRUE(m_server->clearRequests());
    curl({"--ntlm", "-u", "STANDIN\\bob:pw-of-bob", a});
    const QList<SharePointServer::Request> ntlm = m_server->requests();
    // With --ntlm curl starts with its negotiate message, gets the server's challenge in a 401 and
    // answers it in a second request. Both must come over one connection, because NTLM ties the
    // handshake to the connection.
    ASSERT_EQ(ntlm.size(), 2);
    EXPECT_EQ(ntlm[0].authScheme(), "NTLM");
    EXPECT_EQ(ntlm[0].status(), 401);
    EXPECT_EQ(ntlm[1].authUser(), "STANDIN\\bob");
    EXPECT_EQ(ntlm[1].connection(), ntlm[0].connection());
    // The scheme stays readable in the log while the token is replaced by a star.
    EXPECT_EQ(ntlm[1].header("Authorization"), "NTLM *");
    for (const SharePointServer::Request& r : ntlm)
        all += QString::fromUtf8(QJsonDocument(r.json).toJson());
    EXPECT_FALSE(all.contains("Secret-1"));
    EXPECT_FALSE(all.contains("pw-of-bob"));
    EXPECT_FALSE(all.contains("response=")) << "a Digest response was logged";
    // Looks for Basic followed by at least six Base64 characters. A star in place of the
    // credentials does not match, but a logged challenge would, because "realm=" is exactly six
    // characters of that set.
    EXPECT_FALSE(all.contains(QRegularExpression("Basic [A-Za-z0-9+/=]{6,}")));
    EXPECT_FALSE(m_server->errorOutput().contains("Secret-1"));
}

// Follows a sign-in from the first refusal to an accepted cookie: the login address is taken from
// the 403's header and posted to, and the cookies curl stored open the document that was refused
// at first.
TEST_F(StandIn, FormsSignInWithCookies) {
    ASSERT_TRUE(m_server->addUser("carol", "forms-pw"));
    ASSERT_TRUE(m_server->setForms("/", true));
    Curl first = curl({u("/sites/a/Shared%20Documents/a.pdf")});
    EXPECT_EQ(first.status, 403);
    const QString base = u("");
    // Takes the login address out of the header whole, with its ReturnUrl query, so the posts
    // below go exactly where the server pointed.
    QRegularExpressionMatch login =
        QRegularExpression("(?m)^X-Forms_Based_Auth_Required: (\\S+)\\r$").match(first.headers);
    ASSERT_TRUE(login.hasMatch()) << first.headers.toStdString();
    EXPECT_TRUE(login.captured(1).startsWith(base + "/_login/default.aspx?ReturnUrl="));
    EXPECT_TRUE(first.headers.contains("X-Forms_Based_Auth_Return_Url: " + base +
                                       "/_layouts/Error.aspx\r\n"));

    // The login page has to answer without a cookie although forms sign-in covers everything from
    // the root, or nobody could sign in.
    EXPECT_EQ(curl({u("/_login/default.aspx")}).status, 200);
    // A wrong password is answered with 200 and no cookie, so the status alone does not tell a
    // client that the sign-in failed. The jar does.
    Curl wrong = curl({"--data", "user=carol&password=nope", login.captured(1)}, 20000, true);
    EXPECT_EQ(wrong.status, 200);
    EXPECT_FALSE(wrong.jar.contains("StandIn"));
    Curl signIn = curl({"--data", "user=carol&password=forms-pw", login.captured(1)}, 20000, true);
    // curl is not told to follow redirects, so the 302 itself is seen here, with its Location and
    // the cookies set along with it.
    EXPECT_EQ(signIn.status, 302);
    EXPECT_TRUE(signIn.headers.contains(QRegularExpression(
        "(?m)^Location: " + QRegularExpression::escape(base) + "/_layouts/Error.aspx\\r$")));
    // curl's jar marks HttpOnly cookies with a prefix of their own.
    EXPECT_TRUE(signIn.jar.contains(
        QRegularExpression("(?m)^#HttpOnly_127\\.0\\.0\\.1\\t.*\\tStandInAuth\\t")));
    // StandInSession has no such prefix in the jar, so it is not marked HttpOnly, unlike
    // StandInAuth.
    EXPECT_TRUE(
        signIn.jar.contains(QRegularExpression("(?m)^127\\.0\\.0\\.1\\t.*\\tStandInSession\\t")));
    const QString jar = m_dir.filePath("jar");
    Curl again = curl({"-b", jar, u("/sites/a/Shared%20Documents/a.pdf")});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, QByteArray("%PDF-1.4 a\n"));

    // A session handed to a test works like a signed-in browser's, in the product's form.
    const QString session = m_server->newSession();
    // The session comes as a name and value pair that is ready for a Cookie header.
    ASSERT_TRUE(session.startsWith("StandInAuth="));
    EXPECT_EQ(curl({"-H", "Cookie:" + session + ";", u("/")}).status, 200);
    EXPECT_EQ(curl({"-H", "Cookie:StandInAuth=forged;", u("/")}).status, 403);

    const QList<SharePointServer::Request> log = m_server->requests();
    QString all;
    for (const SharePointServer::Request& r : log)
        all += QString::fromUtf8(QJsonDocument(r.json).toJson());
    // "StandInAuth=" is 12 characters long, so mid(12) is the bare value, which must not appear
    // anywhere in the log.
    EXPECT_FALSE(all.contains(session.mid(12)));
    EXPECT_FALSE(all.contains("forms-pw")) << "a password was logged";
    // The last request is the one with the forged cookie, so the entry before it carries the real
    // session.
    const SharePointServer::Request& product = log[log.size() - 2];
    EXPECT_EQ(product.cookieNames(), QStringList{"StandInAuth"});
    // The raw header keeps the client's spelling, with no space after the colon, while the value
    // is masked.
    EXPECT_TRUE(product.rawHeaders().contains("Cookie:StandInAuth=*;"));
}

TEST_F(StandIn, FaultsByPath) {
    const QString doc = "/sites/a/Shared%20Documents/a.pdf";
    // Each row gives the fault and what curl must make of it. The server's status and curl's exit
    // are separate: a body that is cut short still has status 200, and a silent server gives
    // status 0.
    struct Case {
        QString kind;
        QString arg;
        int curlExit;  // 0 fine, 18 partial file, 28 time-out, 56 receive failure
        int status;
        QString header;
    } cases[] = {
        {"401", "", 0, 401, "WWW-Authenticate: Basic"},
        {"403", "", 0, 403, ""},
        {"404", "", 0, 404, ""},
        {"409", "", 0, 409, ""},
        {"413", "", 0, 413, ""},
        {"302", "https://elsewhere.invalid/x", 0, 302, "Location: https://elsewhere.invalid/x"},
        {"307", "/sites/a", 0, 307, "Location: /sites/a"},
        {"500", "", 0, 500, ""},
        {"204", "", 0, 204, ""},
        {"410", "", 0, 410, ""},
        {"503", "", 0, 503, ""},
        {"cut", "10000", 18, 200, "Content-Length: 10000"},
        {"cut-chunked", "10000", 18, 200, "Transfer-Encoding: chunked"},
        {"stall", "10000", 28, 200, "Content-Length: 10000"},
        {"stall-chunked", "10000", 28, 200, "Transfer-Encoding: chunked"},
        {"silent", "", 28, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        // Setting a fault on the same path takes the place of the one before, so the rows need no
        // clearing in between.
        ASSERT_TRUE(m_server->setFault("/sites/a", c.kind, c.arg));
        // The two-second limit ends the stalled and silent cases, which would otherwise run into
        // the helper's 20 seconds and be killed without an exit code.
        Curl r = curl({"-m", "2", u(doc)});
        if (c.curlExit == 18) {  // curl reports a cut chunked body as a receive failure
            EXPECT_TRUE(r.exit == 18 || r.exit == 56) << r.exit;
        } else {
            EXPECT_EQ(r.exit, c.curlExit);
        }
        EXPECT_EQ(r.status, c.status);
        if (!c.header.isEmpty()) {
            EXPECT_TRUE(r.headers.contains(c.header)) << r.headers.toStdString();
        }
        EXPECT_FALSE(r.headers.contains("X-Forms_Based_Auth"));
        if (c.kind == "cut") {
            // Half of the announced 10000 bytes arrive before the connection ends.
            EXPECT_EQ(r.body.size(), 5000);
        }
        if (c.kind == "stall") {
            // The stall comes after 1024 bytes, so the client has a status, a head and the start
            // of a body when it runs out of time.
            EXPECT_EQ(r.body.size(), 1024);
        }
        // Called after every row, also after plain status answers, so it has to succeed with
        // nothing held.
        ASSERT_TRUE(m_server->releaseHeld());
    }
    // A trickle keeps delivering; a stalled upload is never read.
    ASSERT_TRUE(m_server->setFault("/sites/a", "trickle", "3000:1000:300", 1));
    // curl gives up when the rate stays below 1 byte per second for a second. Exit 0 with 3000
    // bytes therefore shows that the slow answer never paused that long.
    Curl slow = curl({"-m", "10", "--speed-time", "1", "--speed-limit", "1", u(doc)});
    EXPECT_EQ(slow.exit, 0);
    EXPECT_EQ(slow.body.size(), 3000);
    QFile big(m_dir.filePath("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 8 << 20 is 8388608 bytes. A small file could fit into the socket buffers, and curl would
    // then finish sending although the server reads nothing.
    big.write(QByteArray(8 << 20, 'b'));
    big.close();
    ASSERT_TRUE(m_server->setFault("/sites/a", "stall-upload", QString(), 1));
    // The empty Expect header stops curl from asking for a 100 Continue first, so it starts to
    // send the body at once.
    Curl upload = curl({"-m", "2", "-H", "Expect:", "-T", big.fileName(), u(doc)});
    EXPECT_EQ(upload.exit, 28);
    EXPECT_EQ(upload.status, 0);
    ASSERT_TRUE(m_server->releaseHeld());
    // Faults hold for their path only, and for as many requests as asked.
    ASSERT_TRUE(m_server->setFault("/sites/a", "404", QString(), 2));
    // A request outside the prefix is answered normally and does not use up the count of two: the
    // next two under /sites/a still get 404, and the third gets 200.
    EXPECT_EQ(curl({u("/Shared%20Documents/readme.pdf")}).status, 200);
    EXPECT_EQ(curl({u(doc)}).status, 404);
    EXPECT_EQ(curl({u(doc)}).status, 404);
    EXPECT_EQ(curl({u(doc)}).status, 200);
    // Extra headers on every answer under a prefix, beside a body with a NUL.
    ASSERT_TRUE(m_server->addHeader("/sites/a", "X-A", "1"));
    Curl extra = curl({u(doc)});
    EXPECT_TRUE(extra.headers.contains("\r\nX-A: 1\r\n")) << extra.headers.toStdString();
    // The added header is bound to its prefix too, so the root library's answers stay without it.
    EXPECT_FALSE(curl({u("/Shared%20Documents/readme.pdf")}).headers.contains("X-A:"));
    // A 500 on a SOAP endpoint carries a soap:Fault.
    ASSERT_TRUE(m_server->setFault("/sites/a/_vti_bin", "500", "Cannot_complete", 1));
    // The argument given with the 500 comes back as the errorstring of the fault, which a client
    // can read as it would a real SOAP error.
    Curl fault = soap("/sites/a/_vti_bin/SiteData.asmx", "GetURLSegments", {{"strURL", u(doc)}});
    EXPECT_EQ(fault.status, 500);
    EXPECT_EQ(texts(fault.body, "errorstring"), QStringList{"Cannot_complete"});
    EXPECT_EQ(texts(fault.body, "faultcode"), QStringList{"soap:Server"});
}

// A fault bound to one method: PUT fails, everything else under the prefix
// answers, and the document keeps its bytes (curl on both sides).
TEST_F(StandIn, AFaultOfOneMethodLeavesTheOthersAnswered) {
    const QString doc = "/sites/a/Shared%20Documents/a.pdf";
    // Read before any fault is set, so the comparison after the failed PUT rests on bytes that a
    // client really received.
    const Curl before = curl({u(doc)});
    ASSERT_EQ(before.status, 200);
    QFile body(m_dir.filePath("new.pdf"));
    ASSERT_TRUE(body.open(QIODevice::WriteOnly));
    body.write("%PDF-1.4 new bytes");
    body.close();
    ASSERT_TRUE(m_server->setMethodFault("/sites/a", "PUT", "500"));
    EXPECT_EQ(curl({"-T", body.fileName(), u(doc)}).status, 500);
    EXPECT_EQ(curl({"-I", u(doc)}).status, 200);
    EXPECT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 0", u(doc)}).status, 207);
    const Curl after = curl({u(doc)});
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(sha256(after.body), sha256(before.body));
    // Counted like any fault, and lifted by its own "none".
    ASSERT_TRUE(m_server->setMethodFault("/sites/a", "put", "503", QString(), 1));
    // The method is accepted in lower case too. This counted fault also takes the place of the
    // unlimited 500 set above, otherwise the second PUT would still fail.
    EXPECT_EQ(curl({"-T", body.fileName(), u(doc)}).status, 503);
    EXPECT_EQ(curl({"-T", body.fileName(), u(doc)}).status, 200);
    EXPECT_EQ(sha256(curl({u(doc)}).body), sha256("%PDF-1.4 new bytes"));
    ASSERT_TRUE(m_server->setMethodFault("/sites/a", "PUT", "500"));
    ASSERT_TRUE(m_server->command("method-fault PUT /sites/a none"));
    // The 200 shows that "none" lifted the fault, which had no count and would have lasted.
    EXPECT_EQ(curl({"-T", body.fileName(), u(doc)}).status, 200);
}

// A fault of one method: the PUT fails while every other verb on the same path
// answers, for as many PUTs as asked; "faults-clear" drops it.
TEST_F(StandIn, FaultsByMethod) {
    const QString doc = "/sites/a/Shared%20Documents/a.pdf";
    QFile f(m_dir.filePath("upload.pdf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 changed\n");
    f.close();
    ASSERT_TRUE(m_server->command("method-fault put " + doc + " 500 times=2"));
    ASSERT_TRUE(m_server->command("method-fault HEAD /sites/b 404"));  // another path
    // Each round sends four requests but just one PUT. With times=2 the fault lasts both rounds,
    // so the other verbs do not count towards it, and the GET shows that the refused PUT changed
    // nothing.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(curl({"-T", f.fileName(), u(doc)}).status, 500);
        EXPECT_EQ(curl({"-I", u(doc)}).status, 200);
        EXPECT_EQ(curl({u(doc)}).body, QByteArray("%PDF-1.4 a\n"));
        EXPECT_EQ(curl({"-X", "OPTIONS", u(doc)}).status, 200);
    }
    // The third PUT is past the count and goes through, and the GET after it returns the new text.
    EXPECT_EQ(curl({"-T", f.fileName(), u(doc)}).status, 200);
    EXPECT_EQ(curl({u(doc)}).body, QByteArray("%PDF-1.4 changed\n"));

    // Until lifted, and a path fault is met only by the other methods.
    ASSERT_TRUE(m_server->command("method-fault PUT /sites/a 409"));
    ASSERT_TRUE(m_server->setFault("/sites/a", "503"));
    // With both faults on one prefix the method fault wins for PUT, giving 409, and GET meets the
    // path fault, giving 503. Once the method fault is lifted, PUT falls through to the path fault
    // as well.
    EXPECT_EQ(curl({"-T", f.fileName(), u(doc)}).status, 409);
    EXPECT_EQ(curl({u(doc)}).status, 503);
    ASSERT_TRUE(m_server->command("method-fault PUT /sites/a none"));
    EXPECT_EQ(curl({"-T", f.fileName(), u(doc)}).status, 503);
    ASSERT_TRUE(m_server->command("method-fault PUT /sites/a 409"));
    ASSERT_TRUE(m_server->clearFaults());
    // One clearFaults drops both kinds, so PUT works again at once.
    EXPECT_EQ(curl({"-T", f.fileName(), u(doc)}).status, 200);
    // A command without a path and status is refused and reported as false.
    EXPECT_FALSE(m_server->command("method-fault PUT"));
}

// The answers sent again compressed or in chunks, and an unreadable length,
// as curl receives them (curl's own gzip decoder reads the compressed ones).
TEST_F(StandIn, ReframedAnswersAndUnreadableLengths) {
    // Every case asks for the same 11-byte document, so a difference in head or body comes from
    // the way the answer is framed.
    const QString doc = "/sites/a/Shared%20Documents/a.pdf";
    const QByteArray text("%PDF-1.4 a\n");
    const QString gzip = "Accept-Encoding: gzip";
    const QRegularExpression coded("(?im)^Content-Encoding: gzip\\r$");
    const QRegularExpression length("(?im)^Content-Length: (\\d+)\\r$");

    ASSERT_TRUE(m_server->setFault("/sites/a", "gzip"));
    // With no argument the gzip fault respects what the client accepts, so identity gets the plain
    // text.
    Curl plain = curl({"-H", "Accept-Encoding: identity", u(doc)});
    EXPECT_EQ(plain.body, text);
    EXPECT_FALSE(plain.headers.contains(coded));
    // Asking through a header of its own, and not with --compressed, makes curl save the
    // compressed bytes undecoded. They are needed raw for the checks on the signature and the
    // length.
    Curl raw = curl({"-H", gzip, u(doc)});
    EXPECT_TRUE(raw.headers.contains(coded)) << raw.headers.toStdString();
    // The two bytes that start every gzip stream.
    EXPECT_TRUE(raw.body.startsWith("\x1f\x8b"));
    EXPECT_EQ(length.match(raw.headers).captured(1).toInt(), raw.body.size());
    EXPECT_EQ(curl({"--compressed", u(doc)}).body, text);

    ASSERT_TRUE(m_server->setFault("/sites/a", "gzip", "always"));
    // "always" compresses even for a client that accepts identity only. The bytes must equal those
    // of the earlier answer, so the compression has to be repeatable.
    Curl anyway = curl({"-H", "Accept-Encoding: identity", u(doc)});
    EXPECT_TRUE(anyway.headers.contains(coded));
    EXPECT_EQ(anyway.body, raw.body);

    ASSERT_TRUE(m_server->setFault("/sites/a", "gzip", "cut"));
    Curl cut = curl({"-H", gzip, u(doc)});
    // The announced length is that of the shortened body, so the transfer itself succeeds and the
    // damage shows only when the stream is decoded.
    EXPECT_EQ(cut.exit, 0);
    EXPECT_EQ(length.match(cut.headers).captured(1).toInt(), cut.body.size());
    // A tenth of the compressed bytes, rounded down: 31 bytes would leave 3.
    EXPECT_EQ(cut.body, raw.body.left(raw.body.size() / 10));

    ASSERT_TRUE(m_server->setFault("/sites/a", "chunked"));
    Curl chunked = curl({u(doc)});
    EXPECT_EQ(chunked.exit, 0);
    EXPECT_TRUE(
        chunked.headers.contains(QRegularExpression("(?im)^Transfer-Encoding: chunked\\r$")));
    // A chunked answer must not announce a length as well.
    EXPECT_FALSE(chunked.headers.contains(length));
    EXPECT_EQ(chunked.body, text);

    // The first value is beyond what a signed 64-bit number can hold, and the second is a list and
    // not one number. Both must reach the client exactly as given.
    for (const char* announced : {"99999999999999999999", "280,280"}) {
        SCOPED_TRACE(announced);
        ASSERT_TRUE(m_server->setFault("/sites/a", "length", announced));
        // The exit code is left unchecked, as curl may treat such a length in its own way. What
        // counts is that the head and the 280 bytes arrive within five seconds.
        Curl r = curl({"-m", "5", u(doc)});
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.headers.contains(QString("\r\nContent-Length: %1\r\n").arg(announced)));
        EXPECT_EQ(r.body.size(), 280);
    }
    ASSERT_TRUE(m_server->clearFaults());
}

TEST_F(StandIn, SoapOperations) {
    const QString doc = u("/sites/a/Shared%20Documents/Sub%20Folder/b%20c.pdf");
    // The endpoint is addressed below the document's own folder, yet the answer is the site that
    // holds the page, /sites/a. For a page in the root library it is the bare base.
    Curl web = soap("/sites/a/Shared%20Documents/Sub%20Folder/_vti_bin/Webs.asmx",
                    "WebUrlFromPageUrl", {{"pageUrl", doc}});
    EXPECT_EQ(web.status, 200);
    QString ns;
    EXPECT_EQ(texts(web.body, "WebUrlFromPageUrlResult", &ns), QStringList{u("/sites/a")});
    EXPECT_EQ(ns, kSoapNs);
    Curl root = soap("/Shared%20Documents/_vti_bin/Webs.asmx", "WebUrlFromPageUrl",
                     {{"pageUrl", u("/Shared%20Documents/readme.pdf")}});
    EXPECT_EQ(texts(root.body, "WebUrlFromPageUrlResult"), QStringList{u("")});
    ASSERT_TRUE(m_server->setWebHost("SPHOST.example:443"));
    // The host in the answer follows setWebHost while the request still goes to the loopback
    // address, so the result can name a host the client did not use. An empty string switches this
    // off again.
    Curl other = soap("/_vti_bin/Webs.asmx", "WebUrlFromPageUrl", {{"pageUrl", doc}});
    EXPECT_EQ(texts(other.body, "WebUrlFromPageUrlResult"),
              QStringList{"https://SPHOST.example:443/sites/a"});
    ASSERT_TRUE(m_server->setWebHost(QString()));

    Curl seg = soap("/sites/a/_vti_bin/SiteData.asmx", "GetURLSegments", {{"strURL", doc}});
    EXPECT_EQ(texts(seg.body, "GetURLSegmentsResult"), QStringList{"true"});
    const QJsonObject model = m_server->document("/sites/a/Shared Documents/Sub Folder/b c.pdf");
    // The identifiers are compared with the server's own record of the document, so the test holds
    // no fixed values for them.
    EXPECT_EQ(texts(seg.body, "strListID"), QStringList{model.value("list").toString()});
    EXPECT_EQ(texts(seg.body, "strItemID"),
              QStringList{QString::number(model.value("item").toInt())});
    Curl none = soap("/sites/a/_vti_bin/SiteData.asmx", "GetURLSegments",
                     {{"strURL", u("/sites/a/Nothing/x.pdf")}});
    EXPECT_EQ(texts(none.body, "GetURLSegmentsResult"), QStringList{"false"});
    // For an unknown path the call still succeeds as SOAP, with the result false and no list
    // identifier at all.
    EXPECT_TRUE(texts(none.body, "strListID").isEmpty());

    // The echo hands back every parameter as the server parsed it.
    const QString odd = QString::fromUtf8("<&>\"' \xc3\xa4\xe2\x82\xac \xf0\x9f\x93\x84");
    // The first value has characters that XML must escape, together with ones that take two, three
    // and four bytes in UTF-8. The last of these is a surrogate pair in a QString, so damage at
    // any stage of encoding would show.
    Curl echo = soap("/sites/a/_vti_bin/Lists.asmx", "Echo", {{"first", odd}, {"second", "2"}});
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(texts(echo.body, "param"), (QStringList{odd, "2"}));
    const SharePointServer::Request call = m_server->requests().last();
    EXPECT_EQ(call.soapOperation(), "Echo");
    EXPECT_EQ(call.header("SOAPAction"), "\"" + kSoapNs + "Echo\"");
    // The log tells whether the envelope began with its XML declaration, as soap() writes it.
    EXPECT_TRUE(call.json.value("soap").toObject().value("declaration_first").toBool());
    ASSERT_EQ(call.soapParams().size(), 2);
    EXPECT_EQ(call.soapParams()[0].toObject().value("text").toString(), odd);
    EXPECT_EQ(call.soapParams()[0].toObject().value("ns").toString(), kSoapNs);

    Curl unknown = soap("/_vti_bin/Lists.asmx", "NoSuchOperation", {});
    EXPECT_EQ(unknown.status, 500);
    EXPECT_EQ(texts(unknown.body, "faultstring").size(), 1);
    // Sent with curl() directly because soap() builds complete envelopes. A body that cannot be
    // parsed gets a 500 like an unknown operation does.
    Curl broken = curl({"--data-binary", "<soap:Envelope", u("/_vti_bin/Lists.asmx")});
    EXPECT_EQ(broken.status, 500);
}

// The calls are form posts to author.dll under NTLM, and the answers are lists of names and values
// on alternate lines, so each check spans two lines to tie a value to its name.
TEST_F(StandIn, FrontPageRpc) {
    ASSERT_TRUE(m_server->addUser("STANDIN\\bob", "pw"));
    ASSERT_TRUE(m_server->setAuth("/", "ntlm"));
    Curl meta = curl(
        {"--ntlm", "-u", "STANDIN\\bob:pw", "-H", "Content-Type: application/x-www-form-urlencoded",
         "-H", "X-Vermeer-Content-Type: application/x-www-form-urlencoded", "--data-binary",
         "method=getDocsMetaInfo%3a12%2e0%2e0%2e0&url_list=%5bShared%20Documents%2fSub%20"
         "Folder%2fb%20c%2epdf%5d&listHiddenDocs=false&listLinkInfo=false",
         u("/sites/a/_vti_bin/_vti_aut/author.dll")});
    EXPECT_EQ(meta.status, 200);
    EXPECT_TRUE(meta.body.contains("<li>vti_sourcecontrolcheckedoutby\n<li>SR|STANDIN\\bob\n"));
    EXPECT_TRUE(meta.body.contains("<li>vti_listname\n<li>SR|&#123;"));
    // The last request is the authenticated round, and its form shows the fields decoded: %3a and
    // %2e turn the method into getDocsMetaInfo:12.0.0.0. Every field is an array, so the first
    // value is taken.
    const QJsonObject form = m_server->requests().last().json.value("form").toObject();
    EXPECT_EQ(form.value("method").toArray().at(0).toString(), "getDocsMetaInfo:12.0.0.0");
    EXPECT_EQ(form.value("url_list").toArray().at(0).toString(),
              "[Shared Documents/Sub Folder/b c.pdf]");

    Curl user =
        curl({"--ntlm", "-u", "STANDIN\\bob:pw", "--data-binary",
              "method=open+service%3a12%2e0%2e0%2e0", u("/sites/a/_vti_bin/_vti_aut/author.dll")});
    // The user name in the answer is that of the NTLM sign-in, as the request itself does not name
    // anyone.
    EXPECT_TRUE(user.body.contains("<li>vti_username\n<li>SR|STANDIN\\bob\n"));
}

// Qt's network layer (what the product answers challenges with) against each scheme.
TEST_F(StandIn, QtAnswersEachScheme) {
    // The network manager and the event loops below need an application object, so this comes
    // first.
    kvTestApp();
    ASSERT_TRUE(s_ca->trustInQt());
    ASSERT_TRUE(m_server->addUser("STANDIN\\alice", "Qt-pw"));
    for (const QString scheme : {"basic", "digest", "ntlm"}) {
        SCOPED_TRACE(scheme.toStdString());
        ASSERT_TRUE(m_server->setAuth("/", scheme));
        ASSERT_TRUE(m_server->clearRequests());
        // A manager keeps the credentials it has used. A new one for each scheme makes sure that
        // Qt has to ask again.
        QNetworkAccessManager manager;
        int asked = 0;
        QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired,
                         [&](QNetworkReply*, QAuthenticator* a) {
                             ++asked;
                             a->setUser("STANDIN\\alice");
                             a->setPassword("Qt-pw");
                         });
        QNetworkReply* reply =
            manager.get(QNetworkRequest(m_server->url("/sites/a/Shared%20Documents/a.pdf")));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Stops the wait if the reply does not finish. The error could still be NoError then, so
        // the comparison of the body is what catches a time-out.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        EXPECT_EQ(reply->readAll(), QByteArray("%PDF-1.4 a\n"));
        // Asked once means the first answer was accepted, since a refused pair would have brought
        // the signal again.
        EXPECT_EQ(asked, 1);
        const QList<SharePointServer::Request> log = m_server->requests();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.last().user(), "STANDIN\\alice");
        delete reply;
    }
}

// Qt itself after an NTLM sign-in, when the next request on the connection is
// asked for Basic (the stand-in's "basicafter"). Left Automatic, Qt answers
// that with the credentials of the sign-in and never asks; Manual, it sends
// nothing it kept and hands the 401 over. The engine sends plain-http requests
// Manual unless they carry a pair typed for them.
TEST_F(StandIn, QtAnswersBasicAfterNtlmByItselfUnlessReuseIsManual) {
    kvTestApp();
    ASSERT_TRUE(s_ca->trustInQt());
    ASSERT_TRUE(m_server->addUser("STANDIN\\alice", "Qt-pw"));
    ASSERT_TRUE(m_server->setAuth("/", "ntlm,basic"));
    ASSERT_TRUE(m_server->command("basicafter / on"));
    const QUrl url = m_server->url("/sites/a/Shared%20Documents/a.pdf");
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        ASSERT_TRUE(m_server->clearRequests());
        // A new manager for each mode, so the second one does not start with the credentials and
        // connection of the first.
        QNetworkAccessManager manager;
        int asked = 0;
        QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired,
                         [&](QNetworkReply*, QAuthenticator* a) {
                             if (++asked > 1)
                                 return;  // only the first sign-in is answered
                             a->setUser("STANDIN\\alice");
                             a->setPassword("Qt-pw");
                         });
        // Runs one request to its end and returns just the error, since the reply is deleted
        // before the lambda returns. The manager, and with it the connection and the kept
        // credentials, lives on between the calls.
        auto get = [&](QNetworkRequest request) {
            QNetworkReply* reply = manager.get(request);
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
            const QNetworkReply::NetworkError error = reply->error();
            delete reply;
            return error;
        };
        EXPECT_EQ(get(QNetworkRequest(url)), QNetworkReply::NoError);
        // Marks where the sign-in ends in the log. If it took three requests, mid(3) starts at the
        // next request and at(2) is the last one of the sign-in.
        const int signedIn = m_server->requests().size();
        EXPECT_EQ(m_server->requests().last().user(), "STANDIN\\alice");
        QNetworkRequest next(url);
        if (manual)
            next.setAttribute(QNetworkRequest::AuthenticationReuseAttribute,
                              QNetworkRequest::Manual);
        const QNetworkReply::NetworkError error = get(next);
        const QList<SharePointServer::Request> log = m_server->requests().mid(signedIn);
        ASSERT_FALSE(log.isEmpty());
        // The case depends on the second request using the connection that NTLM signed in. On
        // another connection the results below would say nothing about it.
        EXPECT_EQ(log.first().connection(), m_server->requests().at(signedIn - 1).connection());
        if (!manual) {
            EXPECT_EQ(error, QNetworkReply::NoError);
            EXPECT_EQ(asked, 1);  // never asked
            EXPECT_EQ(log.last().authScheme(), "Basic");
            EXPECT_EQ(log.last().user(), "STANDIN\\alice");
        } else {
            // In Manual mode the 401 reaches the caller, and the loop below checks that no request
            // after the sign-in carried an Authorization scheme.
            EXPECT_EQ(error, QNetworkReply::AuthenticationRequiredError);
            for (const SharePointServer::Request& r : log)
                EXPECT_TRUE(r.authScheme().isEmpty()) << r.authScheme().toStdString();
        }
    }
}

// The TLS side through openssl s_client: the certificate served is the pair given,
// a new pair takes over for the next connection, and a silent server never answers
// the client's hello.
class TlsClient : public StandIn {
protected:
    // Makes one handshake and returns what openssl printed on both channels. Whether it ended in
    // time is reported through finished, so a caller can expect a handshake that hangs.
    QByteArray sClient(int waitMs, bool* finished = nullptr) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("openssl", {"s_client", "-connect", m_server->hostPort(), "-servername",
                            "localhost", "-showcerts"});
        p.waitForStarted(10000);
        // With its input closed s_client ends after the handshake instead of waiting for something
        // to send.
        p.closeWriteChannel();
        const bool done = p.waitForFinished(waitMs);
        if (finished)
            *finished = done;
        if (!done) {
            p.kill();
            p.waitForFinished(5000);
        }
        return p.readAll();
    }
    // openssl prints a label, an equals sign and the digest, and the part after the sign is kept.
    // If the file cannot be read, standard output stays empty and so does the result.
    static QString fingerprint(const QString& pem) {
        QProcess p;
        p.start("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", pem});
        p.waitForFinished(10000);
        return QString::fromLatin1(p.readAll()).section('=', 1).trimmed();
    }
    // Cuts the first certificate out of the s_client output, which is the server's own since the
    // rest of the chain follows it. Without a certificate the result is empty.
    static QString fingerprintOfFirst(const QByteArray& sclient) {
        const int b = sclient.indexOf("-----BEGIN CERTIFICATE-----");
        const int e = sclient.indexOf("-----END CERTIFICATE-----");
        if (b < 0 || e < 0)
            return QString();
        QTemporaryDir d;
        QFile f(d.filePath("leaf.pem"));
        f.open(QIODevice::WriteOnly);
        // 25 is the length of the END marker, five dashes on each side of 15 characters, so the
        // cut includes the marker itself.
        f.write(sclient.mid(b, e - b + 25) + "\n");
        f.close();
        return fingerprint(f.fileName());
    }
};

TEST_F(TlsClient, ServesThePairAndSwitchesWhileRunning) {
    const QByteArray first = sClient(15000);
    // Two fingerprints that could not be read would both be empty and compare equal, so this makes
    // sure that the expected one exists.
    ASSERT_FALSE(fingerprint(s_ca->host().cert).isEmpty());
    EXPECT_EQ(fingerprintOfFirst(first), fingerprint(s_ca->host().cert)) << first.constData();
    EXPECT_EQ(curl({u("/")}).exit, 0);

    ASSERT_TRUE(m_server->useCertificate(s_ca->selfSigned()));
    // Read over a new connection while the same server goes on running, so the new pair must take
    // effect without a restart.
    EXPECT_EQ(fingerprintOfFirst(sClient(15000)), fingerprint(s_ca->selfSigned().cert));
    EXPECT_EQ(curl({u("/")}).exit, 60);  // curl: the peer is not trusted

    ASSERT_TRUE(m_server->useCertificate(s_ca->wrongHost()));
    EXPECT_EQ(fingerprintOfFirst(sClient(15000)), fingerprint(s_ca->wrongHost().cert));
    // curl gives 60 for this pair as for the self-signed one. The fingerprint is what tells the
    // two apart.
    EXPECT_EQ(curl({u("/")}).exit, 60);

    ASSERT_TRUE(m_server->setTlsSilent(true));
    // Starts as true so that the check passes only if sClient really reports an unfinished
    // handshake.
    bool finished = true;
    const QByteArray silent = sClient(1500, &finished);
    EXPECT_FALSE(finished) << "the handshake ended: " << silent.constData();
    EXPECT_FALSE(silent.contains("BEGIN CERTIFICATE"));
    // The time limit covers the handshake too, so curl ends with a time-out and not with a
    // certificate error.
    EXPECT_EQ(curl({"-m", "1", u("/")}).exit, 28);
    ASSERT_TRUE(m_server->setTlsSilent(false));
    ASSERT_TRUE(m_server->useCertificate(s_ca->host()));
    // After the silence is lifted and the first pair is back, a normal request shows that the
    // server is still usable.
    EXPECT_EQ(curl({u("/")}).exit, 0);
}

// Stands outside the fixture, as plain HTTP needs no CA. The body is thrown away, so what curl
// prints is the status alone.
TEST(StandInPlain, ServesHttpWithoutTls) {
    SharePointServer server(SharePointServer::plain());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    EXPECT_EQ(server.url("/x").scheme(), "http");
    QProcess p;
    p.start("curl", {"-s", "-w", "%{http_code}", "-o", "/dev/null",
                     server.url("/Shared%20Documents/readme.pdf").toString(QUrl::FullyEncoded)});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.readAll(), QByteArray("200"));
}

}  // namespace
