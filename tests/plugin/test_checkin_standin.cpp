// The stand-in's check-ins seen through curl (plain http, no sign-in): the
// versions each check-in type makes, the history GetVersions lists, the PUT a
// library refuses without the caller's check-out, and the 500 faults.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "SharePointServer.h"
#include "TestApp.h"
#include "TestWait.h"

namespace {
// Used both as the operation's xmlns and as the SOAPAction prefix. The operation name is appended
// directly, so the trailing slash must stay.
const QString kNs = "http://schemas.microsoft.com/sharepoint/soap/";

// googletest builds a new fixture for each test, so the versions and check-outs one test makes
// don't reach the next.
class CheckinStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        kvTestApp();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        // FullyEncoded keeps the space as %20, since the string serves both as curl's URL argument
        // and as the SOAP pageUrl.
        doc = server.url("/sites/a/Shared%20Documents/a.pdf").toString(QUrl::FullyEncoded);
    }

    // curl's status line code and the body.
    QPair<int, QByteArray> Curl(const QStringList& args) {
        const QString body = dir.filePath("body");
        // Without this, a curl run that writes no body would hand back the previous answer's
        // bytes.
        QFile::remove(body);
        QProcess p;
        // The body goes to the file, so stdout holds nothing but the status code. A failed
        // connection prints 000, which becomes 0.
        p.start("curl", QStringList{"-s", "-S", "-o", body, "-w", "%{http_code}"} + args);
        EXPECT_TRUE(p.waitForFinished(TestWait::kOuterLimitMs));
        QFile b(body);
        b.open(QIODevice::ReadOnly);
        return {QString::fromLatin1(p.readAllStandardOutput()).toInt(), b.readAll()};
    }
    QPair<int, QByteArray> Soap(const QString& endpoint, const QString& op,
                                const QList<QPair<QString, QString>>& params) {
        QString xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
            op + " xmlns=\"" + kNs + "\">";
        // Values are escaped, names are not: the comment "minor <1>" travels as "minor &lt;1&gt;".
        for (const auto& p : params)
            xml += "<" + p.first + ">" + p.second.toHtmlEscaped() + "</" + p.first + ">";
        xml += "</" + op + "></soap:Body></soap:Envelope>";
        QFile f(dir.filePath("envelope.xml"));
        f.open(QIODevice::WriteOnly);
        f.write(xml.toUtf8());
        // Closing flushes the envelope to disk before curl, a separate process, reads it.
        f.close();
        // --data-binary makes the request a POST and sends the file's bytes unchanged.
        return Curl({"-H", "Content-Type: text/xml; charset=utf-8", "-H",
                     "SOAPAction: \"" + kNs + op + "\"", "--data-binary", "@" + f.fileName(),
                     server.url(endpoint).toString(QUrl::FullyEncoded)});
    }
    QString CheckOut() {
        return Text(Soap("/sites/a/_vti_bin/Lists.asmx", "CheckOutFile",
                         {{"pageUrl", doc}, {"checkoutToLocal", "false"}, {"lastmodified", ""}})
                        .second,
                    "CheckOutFileResult");
    }
    QPair<int, QByteArray> CheckIn(const QString& type, const QString& comment) {
        return Soap("/sites/a/Shared%20Documents/_vti_bin/Lists.asmx", "CheckInFile",
                    {{"CheckinType", type}, {"comment", comment}, {"pageUrl", doc}});
    }
    // The first element's text, or the attribute of every element, by local name.
    static QString Text(const QByteArray& xml, const QString& name) {
        QXmlStreamReader r(xml);
        while (!r.atEnd())
            if (r.readNext() == QXmlStreamReader::StartElement && r.name() == name)
                return r.readElementText(QXmlStreamReader::IncludeChildElements);
        return "<none>";
    }
    // An element lacking the attribute adds an empty string, which keeps the lists for different
    // attributes aligned by position.
    static QStringList Attributes(const QByteArray& xml, const QString& name,
                                  const QString& attribute) {
        QStringList out;
        QXmlStreamReader r(xml);
        while (!r.atEnd())
            if (r.readNext() == QXmlStreamReader::StartElement && r.name() == name)
                out << r.attributes().value(attribute).toString();
        return out;
    }
    QString Version() {
        return server.document("/sites/a/Shared Documents/a.pdf")["version"].toString();
    }

    QTemporaryDir dir;
    SharePointServer server{SharePointServer::plain()};
    QString doc;
};
}  // namespace

TEST_F(CheckinStandIn, CheckInTypesMakeVersionsWithTheirComments) {
    ASSERT_EQ(Version(), "2.0");
    // Not checked out: nothing to check in.
    EXPECT_EQ(Text(CheckIn("1", "x").second, "CheckInFileResult"), "false");
    // version is the one expected after the step. From 2.0, type 0 raises the minor number (2.1,
    // 2.2), type 2 keeps 2.2, and type 1 goes to the next major, 3.0.
    struct Step {
        const char* type;
        const char* comment;
        const char* version;
    } const steps[] = {{"0", "minor <1>", "2.1"},
                       {"0", "", "2.2"},
                       {"2", "over", "2.2"},
                       {"1", "publish & go", "3.0"}};
    // The steps build on one another, so their order matters. A successful check-in releases the
    // check-out, hence a new one per round.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.type);
        EXPECT_EQ(CheckOut(), "true");
        EXPECT_EQ(server.document("/sites/a/Shared Documents/a.pdf")["checkout"].toString(),
                  "anonymous");
        QPair<int, QByteArray> r = CheckIn(s.type, s.comment);
        EXPECT_EQ(r.first, 200);
        EXPECT_EQ(Text(r.second, "CheckInFileResult"), "true");
        EXPECT_EQ(Version(), s.version);
        EXPECT_EQ(server.document("/sites/a/Shared Documents/a.pdf")["checkout"].toString(), "");
    }
    QPair<int, QByteArray> versions = Soap("/sites/a/_vti_bin/Versions.asmx", "GetVersions",
                                           {{"fileName", "Shared Documents/a.pdf"}});
    EXPECT_EQ(versions.first, 200);
    // Newest first, with @ on the current version. Three new versions plus the initial 2.0 make
    // four entries, as the type 2 check-in added none.
    EXPECT_EQ(Attributes(versions.second, "result", "version"),
              QStringList({"@3.0", "2.2", "2.1", "2.0"}));
    EXPECT_EQ(Attributes(versions.second, "result", "comments"),
              QStringList({"", "over", "minor <1>", ""}));
    // Checked out first, so that the 500 comes from the unknown type and not from a missing
    // check-out.
    EXPECT_EQ(CheckOut(), "true");
    EXPECT_EQ(CheckIn("7", "").first, 500);  // no such type
}

TEST_F(CheckinStandIn, RefusedPutsAndFaults) {
    ASSERT_TRUE(server.command("checkin-require /sites/a/Shared%20Documents on"));
    QFile body(dir.filePath("new.pdf"));
    ASSERT_TRUE(body.open(QIODevice::WriteOnly));
    body.write("%PDF-1.4 new\n");
    body.close();
    // -T sends a PUT. Nobody holds the check-out yet, so the library answers 409.
    EXPECT_EQ(Curl({"-T", body.fileName(), doc}).first, 409);
    EXPECT_EQ(CheckOut(), "true");
    EXPECT_EQ(Curl({"-T", body.fileName(), doc}).first, 200);
    // "%PDF-1.4 new\n" is 13 bytes, so the accepted PUT did replace the content.
    EXPECT_EQ(server.document("/sites/a/Shared Documents/a.pdf")["size"].toInt(), 13);
    // A new document needs no check-out.
    EXPECT_EQ(Curl({"-T", body.fileName(),
                    server.url("/sites/a/Shared%20Documents/n.pdf").toString(QUrl::FullyEncoded)})
                  .first,
              201);

    // The check-out taken above is still held, so the required Title is what stops this check-in.
    ASSERT_TRUE(server.command("checkin-required Title on"));
    QPair<int, QByteArray> r = CheckIn("1", "c");
    EXPECT_EQ(r.first, 500);
    EXPECT_TRUE(Text(r.second, "errorstring").contains("Title")) << r.second.constData();
    // Neither the PUT under check-out nor the refused check-in made a version.
    EXPECT_EQ(Version(), "2.0");
    ASSERT_TRUE(server.command("checkin-required Title off"));

    // "-" stands for a fault with an empty errorstring. The other reason is percent-encoded in the
    // command and comes back as "a <reason>".
    for (const char* reason : {"-", "a%20%3Creason%3E"}) {
        ASSERT_TRUE(server.command(QString("checkin-fault ") + reason));
        r = CheckIn("1", "c");
        EXPECT_EQ(r.first, 500);
        EXPECT_EQ(Text(r.second, "errorstring"), QByteArray(reason) == "-" ? "" : "a <reason>");
    }
    // No command lifts the fault, so each one is spent on a single check-in. The check-out
    // survived the failures, and type 1 takes 2.0 to 3.0.
    r = CheckIn("1", "c");
    EXPECT_EQ(Text(r.second, "CheckInFileResult"), "true");
    EXPECT_EQ(Version(), "3.0");

    // The check-in released the document, so this PUT would meet 409 again if the clear did not
    // also drop the check-out requirement.
    ASSERT_TRUE(server.command("checkin-clear"));
    EXPECT_EQ(Curl({"-T", body.fileName(), doc}).first, 200);
}
