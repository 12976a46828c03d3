// A user's road in reader-host against the SharePoint stand-in over plain
// http, signed in with Basic, Digest or NTLM: the library listed, Docs, f1,
// f2 and f3 entered, a.pdf opened with "Check Out and Open", changed, saved
// and checked in; and a place added through the add-a-place dialog. The
// sign-in dialog comes once on each road (a second one would leave the
// script's next step waiting), and the requests stay few.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "CSPDocument.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "TestWait.h"
#include "reader_host_run.h"

#ifdef KV_READER_HOST
namespace {
// Sets up a server with one PDF three folders deep, drives a separate host process by a text
// script, and then judges the run from two sides: the host's exit code, error output, boxes and
// recorded calls, and the server's request log and final document. SetUp has to come first,
// because both scripts hold the port the server was given when it started. The test parameter is
// the scheme name handed to setAuth, so the same steps and limits apply to the three schemes named
// at the end.
const QByteArray kServed = "%PDF-1.4\n% served\n%%EOF\n";
const QByteArray kChanged = "%PDF-1.4 changed over plain http";

// The answer to one sign-in dialog as script lines. Each line ends in a newline, so the block can
// be spliced between other steps; user and password must match the addUser call in SetUp.
QString SignIn() {
    return "wait-dialog DomainLoginDlg\n"
           "fill LE_Username alice\n"
           "fill LE_Password pw-alice-9\n"
           "click checkBox\n"  // not saved
           "click PB_OK_2\n";
}

class PlainSignInRoad : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        const QString model = QDir::tempPath() + "/plainsignin-model.json";
        {
            const QJsonObject m{
                {"sites", QJsonArray{QJsonObject{{"path", "/sites/s"}}}},
                {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}, {"title", "Docs"}}}},
                {"folders", QJsonArray{QJsonObject{{"path", "/sites/s/Docs/f1"}},
                                       QJsonObject{{"path", "/sites/s/Docs/f1/f2"}},
                                       QJsonObject{{"path", "/sites/s/Docs/f1/f2/f3"}}}},
                {"documents", QJsonArray{QJsonObject{{"path", "/sites/s/Docs/f1/f2/f3/a.pdf"},
                                                     {"base64", QString(kServed.toBase64())}}}}};
            // The inner block closes the file, so the model is on disk before the server is given
            // its path.
            QFile f(model);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QJsonDocument(m).toJson());
        }
        server.reset(new SharePointServer(SharePointServer::Options{{}, {}, true, model}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->addUser("alice", "pw-alice-9"));
        ASSERT_TRUE(server->setAuth("/sites/s", GetParam()));
        ASSERT_TRUE(server->command("checkin-require /sites/s/Docs on"));
        const QString privateDir = CLocalDocOpener::PrivateDirectory();
        ASSERT_FALSE(privateDir.isEmpty());
        copy = privateDir + "/a.pdf";
        // The script changes and saves the file at this path; a copy left by an earlier run must
        // not stand in for the one this run opens.
        QFile::remove(copy);
    }
    // One line per request: method, path, SOAP operation, scheme, status. The method comes first
    // so that a filter can anchor on it.
    QStringList Log() {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests())
            out << QString("%1 %2 %3 %4 %5")
                       .arg(r.method(), r.decodedPath(), r.soapOperation(), r.authScheme())
                       .arg(r.status());
        return out;
    }
    TestCA ca;
    std::unique_ptr<SharePointServer> server;
    QString copy;
};

TEST_P(PlainSignInRoad, OneDialogFromTheListToTheCheckIn) {
    const QString site = "http://" + server->hostPort() + "/sites/s/";
    ASSERT_TRUE(RegisterOnlySite(site));
    // SignIn() stands in the script once, right after the place is chosen, though four folders,
    // the opening and the check-in follow. The answer to the success box is given before the click
    // that raises it.
    const QString script = "choose-place " + site + "\n" + SignIn() +
                           "wait-idle\n"
                           "double-click-row TW_DirectoryList Docs\nwait-idle\n"
                           "double-click-row TW_DirectoryList f1\nwait-idle\n"
                           "double-click-row TW_DirectoryList f2\nwait-idle\n"
                           "double-click-row TW_DirectoryList f3\nwait-idle\n"
                           "double-click-row TW_DirectoryList a.pdf\n"
                           "wait-dialog CheckOutPromptDlg\n"
                           "click PB_CheckoutOpen\n"
                           "wait-idle\n"
                           "modify " +
                           copy + " \"" + QString::fromLatin1(kChanged) + "\"\nsave " + copy +
                           "\nwait-idle\n"
                           "answer \"The document has been checked in successfully.\" ok 1\n"
                           "click Ribbon_Action_Checkin\n"
                           "wait-dialog CheckInDlg\n"
                           "click PB_OK\n"
                           "wait-idle\n"
                           "quit\n";
    const HostRun run = RunHost(script, ca.caFile(), "plainsignin");
    // Read before the first check, so that a failed run shows its requests too.
    const QStringList log = Log();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << log.join("\n").toStdString();
    // A sanitizer can report on the error stream and still let the process exit with 0, so the
    // text is searched as well.
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_FALSE(run.err.contains(bad)) << run.err.toStdString();
    EXPECT_LE(log.size(), 36) << log.join("\n").toStdString();
    RecordProperty("requests", log.size());
    std::cout << GetParam() << ": " << log.size() << " requests" << std::endl;
    EXPECT_EQ(run.Boxes(), QStringList{"The document has been checked in successfully."});
    const QJsonObject doc = server->document("/sites/s/Docs/f1/f2/f3/a.pdf");
    // The success box alone proves little: the server too must hold no checkout and have moved on
    // from version 1.0.
    EXPECT_EQ(doc["checkout"].toString(), "");
    EXPECT_NE(doc["version"].toString(), "1.0");
    // every body went once
    EXPECT_EQ(log.filter(QRegExp("^PUT ")).size(), 1) << log.join("\n").toStdString();
    EXPECT_EQ(log.filter("CheckInFile").size(), 1) << log.join("\n").toStdString();
}

TEST_P(PlainSignInRoad, OneDialogToAddAPlace) {
    // Starts the host without saved settings, so that no place registered by another case is there
    // already.
    QFile::remove(CHostSettings::FilePath());
    const QString script =
        "click toolButton\nwait-dialog OpenOnlineDialog\n"
        "fill CMB_URL \"http://" +
        server->hostPort() + "/sites/s/Docs\"\nclick PB_OK\n" + SignIn() + "wait-idle\nquit\n";
    const HostRun run = RunHost(script, ca.caFile(), "plainplace");
    const QStringList log = Log();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << log.join("\n").toStdString();
    EXPECT_EQ(run.Calls("KRAppAddBackstageOpenPlace").size(), 1) << log.join("\n").toStdString();
    EXPECT_TRUE(run.Boxes().isEmpty()) << run.Boxes().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Schemes, PlainSignInRoad, ::testing::Values("basic", "digest", "ntlm"));
}  // namespace
#endif
