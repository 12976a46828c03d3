// The loopback apache2 helper, checked with curl: WebDAV PUT and PROPFIND, plain and
// over HTTPS with the test CA, and its Basic and Digest set-ups.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "ApacheServer.h"
#include "TestCA.h"

namespace {

// Each test starts an ApacheServer with its own options, sends it one request per curl process and
// compares the status codes and bytes with a file the fixture wrote beforehand. The CA is made
// once for the suite and shared through a static pointer, while the upload file and its directory
// are new for each test. A result still at exit -1 and status 0 comes from a curl that was killed,
// so the comparison in the test fails instead of the run hanging.
struct Curl {
    int exit = -1;
    int status = 0;
    QByteArray body;
};

// The body goes to a file of its own, which leaves just the digits of -w on standard output, so
// "201" converts straight to 201.
Curl curl(const TestCA& ca, const QStringList& args) {
    QTemporaryDir d;
    const QString body = d.filePath("body");
    QProcess p;
    p.start(
        "curl",
        QStringList{"-s", "-S", "--cacert", ca.caFile(), "-o", body, "-w", "%{http_code}"} + args);
    Curl out;
    if (!p.waitForFinished(30000)) {
        p.kill();
        // Waits again after the kill so that the process is gone before the QProcess is destroyed.
        p.waitForFinished(5000);
        return out;
    }
    out.exit = p.exitCode();
    out.status = QString::fromLatin1(p.readAllStandardOutput()).toInt();
    QFile f(body);
    if (f.open(QIODevice::ReadOnly))
        out.body = f.readAll();
    return out;
}

class Apache : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_ca = new TestCA; }
    static void TearDownTestSuite() {
        delete s_ca;
        s_ca = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_ca->ok()) << s_ca->error().toStdString();
        ASSERT_TRUE(m_tmp.isValid());
        QFile f(m_tmp.filePath("up.pdf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The explicit length 5 keeps the leading NUL of the tail, which a plain C string would
        // end at. The file has 9 + 100000 + 5 = 100014 bytes.
        m_bytes = QByteArray("%PDF-1.4\n") + QByteArray(100000, '\x07') + QByteArray("\0tail", 5);
        f.write(m_bytes);
        m_file = f.fileName();
    }
    static TestCA* s_ca;
    QTemporaryDir m_tmp;
    QByteArray m_bytes;
    QString m_file;
};
TestCA* Apache::s_ca = nullptr;

TEST_F(Apache, PutAndPropfindPlainAndHttps) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        ApacheServer::Options o;
        if (tls)
            o.tls = s_ca->host();
        ApacheServer apache(o);
        ASSERT_TRUE(apache.start()) << apache.error().toStdString();
        const QString doc =
            apache.url("/Shared%20Documents/a%20b.pdf").toString(QUrl::FullyEncoded);
        EXPECT_EQ(curl(*s_ca, {"-X", "MKCOL",
                               apache.url("/Shared%20Documents/").toString(QUrl::FullyEncoded)})
                      .status,
                  201);
        // The first PUT creates the document and the second replaces it, hence 201 and then 204.
        EXPECT_EQ(curl(*s_ca, {"-T", m_file, doc}).status, 201);
        EXPECT_EQ(curl(*s_ca, {"-T", m_file, doc}).status, 204);
        EXPECT_EQ(curl(*s_ca, {doc}).body, m_bytes);
        QFile served(apache.root() + "/Shared Documents/a b.pdf");
        ASSERT_TRUE(served.open(QIODevice::ReadOnly));
        EXPECT_EQ(served.readAll(), m_bytes);

        Curl list = curl(*s_ca, {"-X", "PROPFIND", "-H", "Depth: 1",
                                 apache.url("/Shared%20Documents").toString(QUrl::FullyEncoded)});
        EXPECT_EQ(list.status, 207);
        EXPECT_TRUE(list.body.contains("/Shared%20Documents/a%20b.pdf")) << list.body.constData();
        // The listing must hold the size as text, here 100014.
        EXPECT_TRUE(list.body.contains(QByteArray::number(m_bytes.size())));
        EXPECT_EQ(curl(*s_ca, {"-X", "PROPFIND", "-H", "Depth: 0", doc}).status, 207);
        EXPECT_EQ(curl(*s_ca, {apache.url("/none.pdf").toString(QUrl::FullyEncoded)}).status, 404);
        EXPECT_EQ(
            curl(*s_ca, {"-T", m_file, apache.url("/no/such/x.pdf").toString(QUrl::FullyEncoded)})
                .status,
            409);
    }
}

TEST_F(Apache, BasicAndDigestUsers) {
    for (bool digest : {false, true}) {
        SCOPED_TRACE(digest ? "digest" : "basic");
        ApacheServer::Options o;
        o.tls = s_ca->host();
        o.users = {{"alice", "apache-pw"}};
        o.digest = digest;
        ApacheServer apache(o);
        ASSERT_TRUE(apache.start()) << apache.error().toStdString();
        const QString doc = apache.url("/x.pdf").toString(QUrl::FullyEncoded);
        const QString how = digest ? "--digest" : "--basic";
        EXPECT_EQ(curl(*s_ca, {"-T", m_file, doc}).status, 401);
        EXPECT_EQ(curl(*s_ca, {how, "-u", "alice:wrong", "-T", m_file, doc}).status, 401);
        // A 201 rather than 204 also shows that the two refused PUTs before it left no file
        // behind.
        EXPECT_EQ(curl(*s_ca, {how, "-u", "alice:apache-pw", "-T", m_file, doc}).status, 201);
        EXPECT_EQ(curl(*s_ca, {how, "-u", "alice:apache-pw", doc}).body, m_bytes);
    }
}

}  // namespace
