// A site on an IPv6 address, in reader-host with the built plug-in against the
// SharePoint stand-in listening on ::1: a document opened from its place
// registers its server with the address in brackets, as a URL that reads as
// the same server again.
#include <gtest/gtest.h>

#include <QDir>
#include <QUrl>

#include "SharePointServer.h"
#include "TestCA.h"
#include "reader_host_run.h"

#ifdef KV_READER_HOST
namespace {
// Serves one document over plain http on the IPv6 loopback and drives reader-host by script from
// the site down to a.pdf, answering the prompt with Open. The site is registered before the run
// because the script starts from it. Everything checked afterwards is what the run left behind:
// its exit code, error output, recorded host calls and saved settings.
TEST(OpenRoadIPv6, TheServerOfADocumentIsRegisteredWithItsBrackets) {
    const QString model = QDir::tempPath() + "/ipv6-model.json";
    const QByteArray bytes = "%PDF-1.4\n% on ::1\n%%EOF\n";
    ASSERT_TRUE(WriteDocsModel(model, {{"/sites/s/Docs/a.pdf", bytes}}));
    SharePointServer::Options o;
    o.plain = true;
    o.model = model;
    SharePointServer server(o);
    server.setListenAddress("::1");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString base = "http://" + server.hostPort();
    // The expected strings below are built from base, so the brackets have to be there already;
    // they keep the colons of the address apart from the one before the port.
    ASSERT_TRUE(base.startsWith("http://[::1]:"));
    const QString site = base + "/sites/s/";
    ASSERT_TRUE(RegisterOnlySite(site));

    const QString script = "choose-place " + site +
                           "\n"
                           "double-click-row TW_DirectoryList Docs\n"
                           "wait-idle\n"
                           "double-click-row TW_DirectoryList a.pdf\n"
                           "wait-dialog CheckOutPromptDlg\n"
                           "click PB_Open\n"
                           "wait-idle\n"
                           "quit\n";
    TestCA ca;  // plain http: trusted, never asked
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    const HostRun run = RunHost(script, ca.caFile(), "ipv6");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList problems = ReaderHostRun::problems(run.err);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    EXPECT_TRUE(run.Boxes().isEmpty()) << run.Boxes().join('\n').toStdString();
    ASSERT_EQ(run.Calls("KRDocOpenFromFile").size(), 1);

    CHostSettings saved(true);
    QStringList sites;
    // Entries are found by index, then read by name; only the values are compared, so the key
    // names may be anything.
    for (int i = 0; i < saved.CountEntries("SharePoint/Sites"); ++i) {
        QString key, value;
        saved.EntryName("SharePoint/Sites", i, &key);
        saved.ReadString("SharePoint/Sites", key, &value);
        sites << value;
    }
    // Sorting makes the stored order irrelevant. The server root is a prefix of the site URL, so
    // it comes first; a missing, extra or repeated entry changes the joined text.
    sites.sort();
    EXPECT_EQ(sites.join(' ').toStdString(), (base + "/ " + site).toStdString());
    for (const QString& s : sites) {
        // StrictMode rejects a malformed URL instead of repairing it, and host() gives an IPv6
        // address without its brackets.
        const QUrl u(s, QUrl::StrictMode);
        EXPECT_TRUE(u.isValid()) << s.toStdString();
        EXPECT_EQ(u.host(), "::1") << s.toStdString();
        EXPECT_EQ(u.port(), server.port()) << s.toStdString();
    }
    const QList<QJsonArray> recent = run.Calls("KRAppAddRecentFile");
    ASSERT_EQ(recent.size(), 1);
    EXPECT_EQ(recent[0].at(0).toString(), base + "/sites/s/Docs/a.pdf");
}
}  // namespace
#endif
