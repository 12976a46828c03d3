// Names that differ only by their blanks, in reader-host with the built
// plug-in against the SharePoint stand-in over https: the library lists each
// as a row of its own (a row that is missing fails the script), and each row
// opens its own document.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "SharePointServer.h"
#include "TestCA.h"
#include "reader_host_run.h"

#ifdef KV_READER_HOST
namespace {
// Each test writes a model, starts an https server on it with the test CA's certificate, registers
// the site and runs a script in reader-host. The outcome is then read from two sides: the calls
// the host recorded, and the requests or document state held by the server. The server object
// therefore has to live until the last check. The first test opens documents without a check-out,
// the second takes the check-out button.
TEST(OpenRoadNames, EachBlankEdgedNameOpensItsOwnDocument) {
    TestCA ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    const QString model = QDir::tempPath() + "/names-model.json";
    // Each body is different, so the bytes of a local copy tell which document it came from. The
    // positions in this list are used again by order[] below.
    const QList<QPair<QString, QByteArray>> docs = {
        {"/sites/s/Docs/a.pdf", "%PDF-1.4\n% plain\n%%EOF\n"},
        {"/sites/s/Docs/ a.pdf", "%PDF-1.4\n% leading blank\n%%EOF\n"},
        {"/sites/s/Docs/a.pdf ", "%PDF-1.4\n% trailing blank\n%%EOF\n"}};
    ASSERT_TRUE(WriteDocsModel(model, docs));
    SharePointServer server(SharePointServer::Options{ca.host().cert, ca.host().key, false, model});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString site = "https://" + server.hostPort() + "/sites/s/";
    ASSERT_TRUE(RegisterOnlySite(site));

    // The row names added by the loop are quoted, which keeps the leading blank as part of the
    // name.
    QString script = "choose-place " + site +
                     "\n"
                     "double-click-row TW_DirectoryList Docs\n"
                     "wait-idle\n";
    // each row opened without a check-out
    for (const char* row : {"\" a.pdf\"", "\"a.pdf\""})
        script += QString(
                      "double-click-row TW_DirectoryList %1\n"
                      "wait-dialog CheckOutPromptDlg\n"
                      "click PB_Open\n"
                      "wait-idle\n")
                      .arg(row);
    script += "quit\n";
    const HostRun run = RunHost(script, ca.caFile(), "names");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList problems = ReaderHostRun::problems(run.err);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    EXPECT_TRUE(run.Boxes().isEmpty()) << run.Boxes().join('\n').toStdString();

    // The square brackets make blanks at the edges of a path visible in the joined text. Comparing
    // the whole text also fixes the order and allows exactly one GET for each opened row.
    QStringList got;
    for (const SharePointServer::Request& r : server.requests())
        if (r.method() == "GET")
            got << "[" + r.decodedPath() + "]";
    EXPECT_EQ(got.join(' ').toStdString(), "[/sites/s/Docs/ a.pdf] [/sites/s/Docs/a.pdf]");
    const QList<QJsonArray> opened = run.Calls("KRDocOpenFromFile");
    ASSERT_EQ(opened.size(), 2);
    // Maps the opening order to docs: the script opens the name with the leading blank first,
    // which is docs[1], then the plain one, docs[0].
    const int order[] = {1, 0};
    for (int i = 0; i < 2; ++i) {
        // The first argument of the call is the path of the local copy. Its content is compared
        // rather than its name, since the name alone would not show which document was downloaded.
        QFile copy(opened[i].at(0).toString());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << copy.fileName().toStdString();
        EXPECT_EQ(copy.readAll(), docs[order[i]].second) << i;
    }
}

// A site whose path holds a blank, which the server writes raw in its site
// URL ("/sites/sp ace"): the document is checked out and opened like any other.
TEST(OpenRoadNames, ASiteURLWithARawBlank) {
    TestCA ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    const QString model = QDir::tempPath() + "/raw-blank-model.json";
    const QByteArray bytes = "%PDF-1.4\n% sp ace\n%%EOF\n";
    {
        // Written out by hand because the site entry carries the raw_web_url flag; the document's
        // bytes travel as base64 to fit into JSON.
        const QJsonObject m{
            {"sites", QJsonArray{QJsonObject{{"path", "/sites/sp ace"}, {"raw_web_url", true}}}},
            {"lists", QJsonArray{QJsonObject{{"path", "/sites/sp ace/Docs"}, {"title", "Docs"}}}},
            {"documents", QJsonArray{QJsonObject{{"path", "/sites/sp ace/Docs/a.pdf"},
                                                 {"base64", QString(bytes.toBase64())}}}}};
        // The file is closed when this block ends, so the model is completely written before the
        // server is started on it.
        QFile f(model);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(m).toJson());
    }
    SharePointServer server(SharePointServer::Options{ca.host().cert, ca.host().key, false, model});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // The place is registered with %20 while the server reports a raw blank, so both spellings of
    // the same site meet in this run. The encoded form also keeps the URL a single word in the
    // script line below.
    const QString site = "https://" + server.hostPort() + "/sites/sp%20ace/";
    ASSERT_TRUE(RegisterOnlySite(site));
    const QString script = "choose-place " + site +
                           "\n"
                           "double-click-row TW_DirectoryList Docs\n"
                           "wait-idle\n"
                           "double-click-row TW_DirectoryList a.pdf\n"
                           "wait-dialog CheckOutPromptDlg\n"
                           "click PB_CheckoutOpen\n"
                           "wait-idle\n"
                           "quit\n";
    const HostRun run = RunHost(script, ca.caFile(), "rawblank");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList problems = ReaderHostRun::problems(run.err);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    EXPECT_TRUE(run.Boxes().isEmpty()) << run.Boxes().join('\n').toStdString();
    EXPECT_EQ(run.Calls("KRDocOpenFromFile").size(), 1);
    // Read from the server's own state, so it shows that the check-out arrived there and was
    // applied to this document, not just that the host opened a copy.
    EXPECT_EQ(server.document("/sites/sp ace/Docs/a.pdf").value("checkout").toString(),
              "anonymous");
    // Requests without a SOAP operation, such as plain downloads, are left out; each entry is the
    // decoded path, a blank and the operation.
    QStringList soap;
    for (const SharePointServer::Request& r : server.requests())
        if (!r.soapOperation().isEmpty())
            soap << r.decodedPath() + " " + r.soapOperation();
    // Only the presence of this call is checked, so other SOAP calls may surround it. As the path
    // is decoded, the comparison holds whether the blank was sent as %20 or not.
    EXPECT_TRUE(soap.contains("/sites/sp ace/Docs/_vti_bin/Lists.asmx CheckOutFile"))
        << soap.join('\n').toStdString();
}
}  // namespace
#endif
