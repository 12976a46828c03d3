// Names that differ only by their blanks, in reader-host with the built
// plug-in against the SharePoint stand-in over https: the library lists each
// as a row of its own (a row that is missing fails the script), and each row
// opens its own document.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "SharePointServer.h"
#include "TestCA.h"
#include "reader_host_run.h"

#ifdef KV_READER_HOST
namespace {
TEST(OpenRoadNames, EachBlankEdgedNameOpensItsOwnDocument) {
    TestCA ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    const QString model = QDir::tempPath() + "/names-model.json";
    const QList<QPair<QString, QByteArray>> docs = {
        {"/sites/s/Docs/a.pdf", "%PDF-1.4\n% plain\n%%EOF\n"},
        {"/sites/s/Docs/ a.pdf", "%PDF-1.4\n% leading blank\n%%EOF\n"},
        {"/sites/s/Docs/a.pdf ", "%PDF-1.4\n% trailing blank\n%%EOF\n"}};
    ASSERT_TRUE(WriteDocsModel(model, docs));
    SharePointServer server(SharePointServer::Options{ca.host().cert, ca.host().key, false, model});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString site = "https://" + server.hostPort() + "/sites/s/";
    ASSERT_TRUE(RegisterOnlySite(site));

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

    QStringList got;
    for (const SharePointServer::Request& r : server.requests())
        if (r.method() == "GET")
            got << "[" + r.decodedPath() + "]";
    EXPECT_EQ(got.join(' ').toStdString(), "[/sites/s/Docs/ a.pdf] [/sites/s/Docs/a.pdf]");
    const QList<QJsonArray> opened = run.Calls("KRDocOpenFromFile");
    ASSERT_EQ(opened.size(), 2);
    const int order[] = {1, 0};
    for (int i = 0; i < 2; ++i) {
        QFile copy(opened[i].at(0).toString());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << copy.fileName().toStdString();
        EXPECT_EQ(copy.readAll(), docs[order[i]].second) << i;
    }
}
}  // namespace
#endif
