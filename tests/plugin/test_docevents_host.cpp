// The document events in reader-host with the built plug-in: a.pdf opened
// "Check Out and Open" from the browse page of a registered site, changed,
// saved (the upload), reopened, and closed with the check-in question answered Yes,
// against the SharePoint stand-in over https with basic sign-in.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "CHostSettings.h"
#include "CSPDocument.h"
#include "CSPSiteInfoRegistry.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "TestWait.h"
#include "reader_host_run.h"

#ifdef KV_READER_HOST
namespace {
// The two contents differ, so a checksum shows which one the server holds. The changed text goes
// into the host script between double quotes, so keep quotes and line breaks out of it.
const QByteArray kServed = "%PDF-1.4\n% served\n%%EOF\n";
const QByteArray kChanged = "%PDF-1.4 changed in reader-host";

// One host run drives the whole road, and the checks come after it has ended: first the order of
// the requests the server logged, then the bytes and state it holds for the document, then the
// boxes shown and the private folder.
TEST(DocEventsHost, ChangedSavedAndCheckedInOnClose) {
    TestCA ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    const QString model = QDir::tempPath() + "/docevents-model.json";
    QFile f(model);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The document's bytes travel as base64 because JSON carries text; the server's first copy of
    // a.pdf is therefore exactly kServed.
    f.write(
        QJsonDocument(
            QJsonObject{
                {"sites", QJsonArray{QJsonObject{{"path", "/sites/s"}}}},
                {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}, {"title", "Docs"}}}},
                {"documents", QJsonArray{QJsonObject{{"path", "/sites/s/Docs/a.pdf"},
                                                     {"base64", QString(kServed.toBase64())}}}}})
            .toJson());
    // Closing flushes the buffered model to disk; the server is given only the path, so the file
    // has to be complete before it starts.
    f.close();
    SharePointServer server(SharePointServer::Options{ca.host().cert, ca.host().key, false, model});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.addUser("alice", "pw-alice"));
    ASSERT_TRUE(server.setAuth("/sites/s", "basic"));
    // The library takes a PUT only from the check-out's holder.
    ASSERT_TRUE(server.command("checkin-require /sites/s/Docs on"));
    const QString site = "https://" + server.hostPort() + "/sites/s/";
    ASSERT_TRUE(RegisterOnlySite(site));
    const QString privateDir = CLocalDocOpener::PrivateDirectory();
    ASSERT_FALSE(privateDir.isEmpty());
    // The script has to name the local copy before the host runs. This holds only while a.pdf is
    // free in the private folder, since a taken name gets a numbered copy instead.
    const QString copy = privateDir + "/a.pdf";

    // Each step that starts work is followed by a wait, so the next one finds its dialog or row.
    // The answers to the boxes are set before the close that raises them.
    const QString script = "choose-place " + site +
                           "\n"
                           "wait-dialog DomainLoginDlg\n"
                           "fill LE_Username alice\n"
                           "fill LE_Password pw-alice\n"
                           "click PB_OK_2\n"
                           "wait-idle\n"
                           "double-click-row TW_DirectoryList Docs\n"
                           "wait-idle\n"
                           "double-click-row TW_DirectoryList a.pdf\n"
                           "wait-dialog CheckOutPromptDlg\n"
                           "click PB_CheckoutOpen\n"
                           "wait-idle\n"
                           "modify " +
                           copy + " \"" + QString::fromLatin1(kChanged) +
                           "\"\n"
                           "save " +
                           copy +
                           "\n"
                           "wait-idle\n"
                           // A reopen keeps the record: the close below still asks.
                           "reopen " +
                           copy +
                           "\n"
                           "answer \"Do you want to check in the file before closing\" yes 2\n"
                           "answer \"The document has been checked in successfully.\" ok 1\n"
                           "close " +
                           copy +
                           "\n"
                           "wait-dialog CheckInDlg\n"
                           "fill TE_Comment \"closed <&>\"\n"
                           "click PB_OK\n"
                           "wait-idle\n"
                           "quit\n";
    const HostRun run = RunHost(script, ca.caFile(), "docevents");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_FALSE(run.err.contains(bad)) << run.err.toStdString();

    // The save uploaded the changed bytes; the close checked them in.
    QStringList seen;
    // Keeps the parameters of the last check-in seen; the count of one checked below makes that
    // the only one.
    QJsonArray checkinParams;
    for (const SharePointServer::Request& r : server.requests()) {
        // A PUT has no SOAP operation, which would leave a space at the end; trimming it lets the
        // exact search for "PUT /sites/s/Docs/a.pdf" match.
        seen << (r.method() + " " + r.decodedPath() + " " + r.soapOperation()).trimmed();
        if (r.soapOperation() == "CheckInFile")
            checkinParams = r.soapParams();
    }
    // indexOf gives -1 for a missing request. With the check-out known to be at 0 or later, the
    // two greater-than checks also prove that the upload and the check-in took place: a missing
    // PUT would compare -1 with at least 0 and fail.
    const int checkout = seen.indexOf("POST /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile");
    const int put = seen.indexOf("PUT /sites/s/Docs/a.pdf");
    const int checkin = seen.indexOf("POST /sites/s/Docs/_vti_bin/Lists.asmx CheckInFile");
    ASSERT_GE(checkout, 0) << seen.join("\n").toStdString();
    EXPECT_GT(put, checkout) << seen.join("\n").toStdString();
    EXPECT_GT(checkin, put) << seen.join("\n").toStdString();
    // A single PUT means neither the reopen nor the close sent the bytes again.
    EXPECT_EQ(seen.filter("PUT ").size(), 1);
    EXPECT_EQ(seen.filter("CheckInFile").size(), 1);
    // Stops here on a wrong count, so the index below stays in range.
    ASSERT_EQ(checkinParams.size(), 3);
    // The comment contains XML's special characters, so it comes back whole only if it was escaped
    // in the SOAP request.
    EXPECT_EQ(checkinParams[1].toObject()["text"].toString(), "closed <&>");

    const QString expectedFile = QDir::tempPath() + "/docevents-expected.bin";
    QFile e(expectedFile);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.write(kChanged);
    // The bytes must be on disk before sha256sum, a separate process, reads them.
    e.close();
    QProcess sum;
    sum.start("sha256sum", {expectedFile});
    ASSERT_TRUE(sum.waitForFinished(TestWait::kOuterLimitMs));
    const QJsonObject doc = server.document("/sites/s/Docs/a.pdf");
    // sha256sum prints the digest, then spaces and the file name; the part before the first space
    // is the digest.
    EXPECT_EQ(doc["sha256"].toString(),
              QString::fromLatin1(sum.readAllStandardOutput()).section(' ', 0, 0));
    // An empty holder means the check-out has ended, and a version other than 1.0 that the
    // check-in made a new one.
    EXPECT_EQ(doc["checkout"].toString(), "");
    EXPECT_NE(doc["version"].toString(), "1.0");

    EXPECT_EQ(run.Calls("reopen").size(), 1);
    const QStringList boxes = run.Boxes();
    EXPECT_EQ(boxes.filter("Do you want to check in the file before closing").size(), 1);
    EXPECT_EQ(boxes.filter("checked in successfully").size(), 1);
    // After the check-in and close no local copy stays behind.
    EXPECT_TRUE(QDir(privateDir).entryList(QDir::Files).isEmpty());
}
}  // namespace
#endif
