// Check In from the ribbon in reader-host with the built plug-in, against the
// SharePoint stand-in over https (the library takes a PUT only from the
// check-out's holder): the user saves again while the check-in sends a copy
// whose upload failed before. That save cannot upload while the transfer
// runs; the check-in sends it after, and the version holds the last save.
// What counts is what the server holds (sha256sum) and the boxes.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>

#include "CSPDocument.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "TestWait.h"
#include "reader_host_run.h"

#ifdef KV_READER_HOST
namespace {
const QByteArray kServed = "%PDF-1.4\n% served\n%%EOF\n";
const QByteArray kChanged = "%PDF-1.4 changed in reader-host";
const QByteArray kChangedAgain = "%PDF-1.4 changed again while it was sent";
const char* const kUploadFailed = "The document could not be uploaded due to a server error.";

class CheckinWhileSentHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        model = QDir::tempPath() + "/checkinsent-model.json";
        ASSERT_TRUE(WriteDocsModel(model, {{"/sites/s/Docs/a.pdf", kServed}}));
        server.reset(new SharePointServer(
            SharePointServer::Options{ca.host().cert, ca.host().key, false, model}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->addUser("alice", "pw-alice"));
        ASSERT_TRUE(server->setAuth("/sites/s", "basic"));
        ASSERT_TRUE(server->command("checkin-require /sites/s/Docs on"));
        site = "https://" + server->hostPort() + "/sites/s/";
        ASSERT_TRUE(RegisterOnlySite(site));
        const QString privateDir = CLocalDocOpener::PrivateDirectory();
        ASSERT_FALSE(privateDir.isEmpty());
        for (const QString& name : QDir(privateDir).entryList(QDir::Files))
            QFile::remove(privateDir + "/" + name);
        copy = privateDir + "/a.pdf";
    }

    QString Opening(const char* openButton = "PB_CheckoutOpen") const {
        return "choose-place " + site +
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
               "click " +
               QString(openButton) + "\nwait-idle\n";
    }
    // Check In from the ribbon, a major version through the dialog.
    static QString CheckIn() {
        return "click Ribbon_Action_Checkin\n"
               "wait-dialog CheckInDlg\n"
               "click RB_Major\n"
               "click PB_OK\n";
    }

    static QString Quoted(const QByteArray& text) {
        return "\"" + QString::fromLatin1(text) + "\"";
    }
    static QString Sum(const QByteArray& bytes) {
        return QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    QList<SharePointServer::Request> Puts() {
        QList<SharePointServer::Request> out;
        for (const SharePointServer::Request& r : server->requests())
            if (r.method() == "PUT")
                out << r;
        return out;
    }
    // A request the stand-in holds (its body read), by method and operation.
    // Any operation when none is named.
    bool Held(const QString& method, const QString& operation = QString()) {
        for (const SharePointServer::Request& r : server->requests())
            if (r.method() == method && (operation.isEmpty() || r.soapOperation() == operation) &&
                r.json.value("held").toBool())
                return true;
        return false;
    }
    static void Touch(const QString& path) {
        QFile flag(path);
        EXPECT_TRUE(flag.open(QIODevice::WriteOnly));
    }
    // Once the stand-in holds such a request, lets the script close the
    // document (it waits for `flag`), waits for the close and lets the answer
    // go.
    void CloseWhileHeld(QProcess& p, const QString& flag, const QString& method,
                        const QString& operation = QString()) {
        const bool isHeld = TestWait::until([&] { return Ended(p) || Held(method, operation); });
        EXPECT_TRUE(isHeld);
        Touch(flag);
        const bool closed = TestWait::until([&] { return Ended(p) || !QFile::exists(copy); });
        EXPECT_TRUE(closed);
        EXPECT_TRUE(server->command("release"));
    }
    // The host has ended. Asked of the process itself: its state follows only
    // where an event loop runs, and these waits poll.
    static bool Ended(QProcess& p) {
        return p.state() == QProcess::NotRunning || p.waitForFinished(0);
    }
    // Exit code 0, and no fault line of the host's own nor a sanitizer's report.
    static void ExpectCleanRun(const HostRun& run) {
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QStringList bad = ReaderHostRun::problems(run.err);
        EXPECT_TRUE(bad.isEmpty()) << bad.join('\n').toStdString();
    }
    // Back to the served, checked-in document for the next case of a table.
    void DropCheckOut() { ASSERT_TRUE(server->command("model " + model)); }
    QStringList Road() {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests())
            if (r.method() == "PUT" || r.soapOperation() == "CheckInFile")
                out << (r.method() + " " + r.soapOperation()).trimmed() + " " +
                           QString::number(r.status());
        return out;
    }
    static QByteArray Bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TestCA ca;
    std::unique_ptr<SharePointServer> server;
    QString site, copy, model;
};
}  // namespace

// Saved while its PUT fails, then checked in: the check-in sends the copy
// again, and while the stand-in holds that PUT's answer the user changes and
// saves the document once more. The check-in sends the last save too before
// CheckInFile.
TEST_F(CheckinWhileSentHost, SaveDuringTheCheckInsUploadIsSentBeforeTheCheckIn) {
    // The longest prefix first: the save's PUT fails, the check-in's is held.
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf 500 times=1"));
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs held times=1"));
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
                           copy + " " + Quoted(kChanged) + "\nanswer \"" + kUploadFailed +
                           "\" ok\n"
                           "save " +
                           copy +
                           "\n"
                           "wait-idle\n"
                           "answer \"The document has been checked in successfully.\" ok 1\n"
                           "click Ribbon_Action_Checkin\n"
                           "wait-dialog CheckInDlg\n"
                           "click RB_Major\n"
                           "click PB_OK\n"
                           // inside the check-in's upload, which takes user input
                           "modify " +
                           copy + " " + Quoted(kChangedAgain) + "\nsave " + copy +
                           "\n"
                           "wait-idle 200000\n"
                           "quit\n";
    const HostRun run = RunHost(script, ca.caFile(), "checkinsent", {}, [&](QProcess& p) {
        // The second save is on disk while the check-in's PUT waits for its answer.
        const bool savedAgain = TestWait::until(
            [&] { return p.state() == QProcess::NotRunning || Bytes(copy) == kChangedAgain; });
        EXPECT_TRUE(savedAgain && Bytes(copy) == kChangedAgain);
        EXPECT_TRUE(server->command("release"));
    });
    ExpectCleanRun(run);

    // The held PUT carried the first save; the last save went up after it.
    const QList<SharePointServer::Request> puts = Puts();
    ASSERT_EQ(puts.size(), 3) << Road().join("\n").toStdString();
    EXPECT_EQ(puts[0].json.value("body_sha256").toString(), Sum(kChanged));
    EXPECT_TRUE(puts[1].json.value("held").toBool());
    EXPECT_EQ(puts[1].json.value("body_sha256").toString(), Sum(kChanged));
    EXPECT_EQ(puts[2].json.value("body_sha256").toString(), Sum(kChangedAgain));
    EXPECT_EQ(Road(), QStringList({"PUT 500", "PUT 200", "PUT 200", "POST CheckInFile 200"}));
    const QJsonObject doc = server->document("/sites/s/Docs/a.pdf");
    EXPECT_EQ(doc["sha256"].toString(), Sum(kChangedAgain));
    EXPECT_EQ(doc["version"].toString().toStdString(), "2.0");
    EXPECT_EQ(doc["checkout"].toString().toStdString(), "");
    EXPECT_EQ(run.Boxes().filter("could not be uploaded").size(), 1);
    EXPECT_EQ(run.Boxes().filter("checked in successfully").size(), 1);
    EXPECT_EQ(run.Boxes().size(), 2) << run.Boxes().join("\n").toStdString();
}

// A close while the check-in's upload waits for its answer (the stand-in holds
// the PUT): the check-in touches nothing the close took away, checks nothing
// in and says so once; the edits are kept as unsent, as any close keeps them,
// and the box about them says the PUT took them.
// Two roads: the copy an earlier upload failed to send, and the check-in's own
// save.
TEST_F(CheckinWhileSentHost, CloseDuringTheCheckInsUploadEndsTheCheckIn) {
    struct Case {
        const char* name;
        bool failedBefore;        // saved while the PUT failed, before Check In
        const char* retryAnswer;  // the close's question about unsent edits
    };
    const Case cases[] = {{"pending", true, "no"}, {"own save", false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server->command("clear"));
        ASSERT_TRUE(server->command("method-faults-clear"));
        if (c.failedBefore) {
            ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf 500 times=1"));
        }
        ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs held times=1"));
        QString script = Opening() + "modify " + copy + " " + Quoted(kChanged) + "\n";
        if (c.failedBefore)
            script +=
                QString("answer \"") + kUploadFailed + "\" ok\nsave " + copy + "\nwait-idle\n";
        if (c.retryAnswer)
            script += QString("answer \"Do you want to try uploading them again?\" ") +
                      c.retryAnswer + "\n";
        const QString held = QDir::tempPath() + "/checkinclose-held";
        QFile::remove(held);
        script +=
            "answer \"A copy of the document with your changes has been kept\" ok\n"
            "answer \"The document was closed before it could be checked in.\" ok\n" +
            CheckIn() +
            // inside the check-in's upload, which takes user input
            "wait-file " + held +
            "\n"
            "close @active\n"
            "wait-idle 200000\n"
            "quit\n";
        const HostRun run = RunHost(script, ca.caFile(), "checkinclose", {},
                                    [&](QProcess& p) { CloseWhileHeld(p, held, "PUT"); });
        ExpectCleanRun(run);
        EXPECT_EQ(Road(),
                  c.failedBefore ? QStringList({"PUT 500", "PUT 200"}) : QStringList({"PUT 200"}));
        const QJsonObject doc = server->document("/sites/s/Docs/a.pdf");
        EXPECT_EQ(doc["checkout"].toString().toStdString(), "alice");
        EXPECT_EQ(run.Boxes().filter("closed before it could be checked in").size(), 1);
        EXPECT_EQ(run.Boxes().filter("checked in successfully").size(), 0);
        // The held PUT took the edits: the box that tells of the kept copy
        // says so.
        EXPECT_EQ(run.Boxes().filter("Your changes have been uploaded").size(), 1);
        EXPECT_EQ(run.Boxes().filter("Your changes could not be uploaded").size(), 0);
        // The edits are kept where the unsent copies go.
        QDir unsent(CLocalDocOpener::UnsentDirectory());
        QStringList kept;
        for (const QString& name : unsent.entryList(QDir::Files))
            if (Bytes(unsent.filePath(name)) == kChanged)
                kept << name;
        EXPECT_EQ(kept.size(), 1) << unsent.entryList(QDir::Files).join(", ").toStdString();
        for (const QString& name : unsent.entryList(QDir::Files))
            QFile::remove(unsent.filePath(name));
        // The next case checks the document out again.
        ASSERT_TRUE(server->command("checkin-clear"));
        ASSERT_TRUE(server->command("checkin-require /sites/s/Docs on"));
        DropCheckOut();
    }
}

// Saved while CheckInFile waits for its answer: that save cannot upload then,
// the version is the one before it, and the box says so instead of the
// success box. The save stays unsent: at the close, sending it again meets a
// library that takes no PUT without the check-out (409), and the copy is kept.
TEST_F(CheckinWhileSentHost, SaveDuringCheckInFileIsNotClaimedAsCheckedIn) {
    ASSERT_TRUE(server->command("checkin-hold"));
    const QString held = QDir::tempPath() + "/checkinsave-held";
    QFile::remove(held);
    const QString script =
        Opening() +
        "answer \"has been checked in without the changes saved while\" ok\n"
        "answer \"Do you want to try uploading them again?\" yes\n"
        "answer \"The document could not be uploaded\" ok\n"
        "answer \"A copy of the document with your changes has been kept\" ok\n" +
        CheckIn() + "wait-file " + held + "\nmodify " + copy + " " + Quoted(kChangedAgain) +
        "\nsave " + copy +
        "\n"
        "wait-idle 200000\n"
        "close @active\n"
        "wait-idle\n"
        "quit\n";
    const HostRun run = RunHost(script, ca.caFile(), "checkinsave", {}, [&](QProcess& p) {
        const bool isHeld = TestWait::until(
            [&] { return p.state() == QProcess::NotRunning || Held("POST", "CheckInFile"); });
        EXPECT_TRUE(isHeld);
        Touch(held);
        const bool saved = TestWait::until(
            [&] { return p.state() == QProcess::NotRunning || Bytes(copy) == kChangedAgain; });
        EXPECT_TRUE(saved);
        EXPECT_TRUE(server->command("release"));
    });
    ExpectCleanRun(run);
    EXPECT_EQ(Road(), QStringList({"POST CheckInFile 200", "PUT 409"}));
    const QJsonObject doc = server->document("/sites/s/Docs/a.pdf");
    EXPECT_EQ(doc["sha256"].toString(), Sum(kServed));
    EXPECT_EQ(doc["version"].toString().toStdString(), "2.0");
    EXPECT_EQ(run.Boxes().filter("checked in successfully").size(), 0);
    EXPECT_EQ(run.Boxes().size(), 4) << run.Boxes().join("\n").toStdString();
    QDir unsent(CLocalDocOpener::UnsentDirectory());
    QStringList kept;
    for (const QString& name : unsent.entryList(QDir::Files))
        if (Bytes(unsent.filePath(name)) == kChangedAgain)
            kept << name;
    EXPECT_EQ(kept.size(), 1) << unsent.entryList(QDir::Files).join(", ").toStdString();
}

// Closed while CheckInFile waits for its answer, the document's saved edits
// on the server: the close asks nothing about checking in (that check-in
// runs, and no second one could start under it), and the check-in ends with
// its own box.
TEST_F(CheckinWhileSentHost, CloseDuringCheckInFileAsksNoSecondCheckIn) {
    ASSERT_TRUE(server->command("checkin-hold"));
    const QString held = QDir::tempPath() + "/checkinfileclose-held";
    QFile::remove(held);
    const QString script = Opening() + "modify " + copy + " " + Quoted(kChanged) + "\nsave " +
                           copy +
                           "\n"
                           "wait-idle\n"
                           "answer \"The document has been checked in successfully.\" ok\n" +
                           CheckIn() + "wait-file " + held +
                           "\n"
                           "close @active\n"
                           "wait-idle 200000\n"
                           "quit\n";
    const HostRun run = RunHost(script, ca.caFile(), "checkinfileclose", {}, [&](QProcess& p) {
        CloseWhileHeld(p, held, "POST", "CheckInFile");
    });
    ExpectCleanRun(run);
    EXPECT_EQ(Road(), QStringList({"PUT 200", "POST CheckInFile 200"}));
    const QJsonObject doc = server->document("/sites/s/Docs/a.pdf");
    EXPECT_EQ(doc["sha256"].toString(), Sum(kChanged));
    EXPECT_EQ(doc["version"].toString().toStdString(), "2.0");
    EXPECT_EQ(doc["checkout"].toString().toStdString(), "");
    EXPECT_EQ(run.Boxes(), QStringList({"The document has been checked in successfully."}));
}

// Edited again, not saved, while the check-in's own save uploads: what was
// saved is checked in, and the later edit stays in the reader.
TEST_F(CheckinWhileSentHost, ChangeAfterTheCheckInsSaveChecksInWhatWasSaved) {
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs held times=1"));
    const QString held = QDir::tempPath() + "/checkinchange-held";
    QFile::remove(held);
    const QString script = Opening() + "modify " + copy + " " + Quoted(kChanged) +
                           "\nanswer \"The document has been checked in successfully.\" ok 1\n" +
                           CheckIn() + "wait-file " + held + "\nmodify " + copy + " " +
                           Quoted(kChangedAgain) +
                           "\n"
                           "wait-idle 200000\n"
                           "journal-documents\n"
                           "quit\n";
    const HostRun run = RunHost(script, ca.caFile(), "checkinchange", {}, [&](QProcess& p) {
        const bool isHeld =
            TestWait::until([&] { return p.state() == QProcess::NotRunning || Held("PUT"); });
        EXPECT_TRUE(isHeld);
        Touch(held);
        EXPECT_TRUE(server->command("release"));
    });
    ExpectCleanRun(run);
    EXPECT_EQ(Road(), QStringList({"PUT 200", "POST CheckInFile 200"}));
    const QJsonObject doc = server->document("/sites/s/Docs/a.pdf");
    EXPECT_EQ(doc["sha256"].toString(), Sum(kChanged));
    EXPECT_EQ(doc["version"].toString().toStdString(), "2.0");
    EXPECT_EQ(doc["checkout"].toString().toStdString(), "");
    EXPECT_EQ(run.Boxes(), QStringList({"The document has been checked in successfully."}));
    // The reader still shows the edit made after the save, unsaved.
    const QList<QJsonArray> shown = run.Calls("document");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].at(1).toBool());
    EXPECT_EQ(shown[0].at(2).toString(), Sum(kChangedAgain));
}

// Another program keeps replacing the copy while the check-in sends it: the
// check-in sends it three times, then says the copy keeps changing and checks
// nothing in; the edits stay unsent and are kept at the end.
TEST_F(CheckinWhileSentHost, CopyThatKeepsChangingIsNotCheckedIn) {
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf 500 times=1"));
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs held"));
    const QString script =
        Opening() + "modify " + copy + " " + Quoted(kChanged) + "\nanswer \"" + kUploadFailed +
        "\" ok\nsave " + copy +
        "\n"
        "wait-idle\n"
        "answer \"its copy on this computer keeps changing\" ok\n"
        "answer \"A copy of the document with your changes has been kept\" ok\n" +
        CheckIn() +
        "wait-idle 200000\n"
        "quit\n";
    const HostRun run = RunHost(script, ca.caFile(), "checkinchanging", {}, [&](QProcess& p) {
        // Each send of the check-in is held once its body is read; the copy is
        // replaced meanwhile and the answer let go. A check-in that would not
        // stop is let go unchanged after a few.
        const auto heldPuts = [&] {
            int n = 0;
            for (const SharePointServer::Request& r : Puts())
                n += r.json.value("held").toBool() ? 1 : 0;
            return n;
        };
        for (int n = 0; n < 6; ++n) {
            TestWait::until([&] { return p.state() == QProcess::NotRunning || heldPuts() > n; });
            if (p.state() == QProcess::NotRunning)
                break;
            if (n < 5) {
                // Replaced whole, as an editor saves.
                QSaveFile f(copy);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("%PDF-1.4 written by another program " + QByteArray::number(n));
                ASSERT_TRUE(f.commit());
            }
            ASSERT_TRUE(server->command("release"));
        }
        if (p.state() != QProcess::NotRunning) {
            EXPECT_TRUE(server->command("faults-clear"));
            EXPECT_TRUE(server->command("release"));
        }
    });
    ExpectCleanRun(run);
    EXPECT_EQ(Road(), QStringList({"PUT 500", "PUT 200", "PUT 200", "PUT 200"}));
    const QJsonObject doc = server->document("/sites/s/Docs/a.pdf");
    EXPECT_EQ(doc["version"].toString().toStdString(), "1.0");
    EXPECT_EQ(doc["checkout"].toString().toStdString(), "alice");
    EXPECT_EQ(run.Boxes().size(), 3) << run.Boxes().join("\n").toStdString();
}

// The other ribbon actions and a save, the document closed while a request of
// theirs waits for its answer: nothing touches what the close took away; each
// action ends with one box that says nothing was done, and the server is as it
// was.
TEST_F(CheckinWhileSentHost, CloseDuringAnotherActionsRequestEndsIt) {
    struct Case {
        const char* name;
        const char* openButton;
        const char* step;
        const char* before;  // the answer to a question the action asks first
        const char* method;  // the first request of it there after the open is held
        const char* held;
        const char* message;  // null: no box
        const char* checkout;
    };
    const Case cases[] = {
        {"check out", "PB_Open", "click Ribbon_Action_Checkout", nullptr, "POST",
         "/sites/s/_vti_bin/_vti_aut/author.dll",
         "The document was closed before it could be checked out.", ""},
        {"discard", "PB_CheckoutOpen", "click Ribbon_Action_DiscartCheckout",
         "The checkout for this file will be discarded", "POST",
         "/sites/s/_vti_bin/_vti_aut/author.dll",
         "The document was closed before its checkout could be discarded.", "alice"},
        {"properties", "PB_CheckoutOpen", "click Ribbon_Action_DocPerty", nullptr, "POST",
         "/sites/s/_vti_bin/Lists.asmx",
         "The document was closed before its properties could be shown.", "alice"},
        // the save asks whether the server's copy changed; closed meanwhile,
        // it is refused
        {"save", "PB_CheckoutOpen", "save @active refused", nullptr, "HEAD", "/sites/s/Docs/a.pdf",
         nullptr, "alice"},
        // a save of a document not checked out asks whether another user
        // holds it before it checks it out; closed meanwhile, nothing is
        // checked out and the save is refused
        {"save, checked out first", "PB_Open",
         "save @active refused\nwait-dialog CheckOutPromptWhenSaveDlg\nclick PB_Checkout", nullptr,
         "POST", "/sites/s/_vti_bin/_vti_aut/author.dll",
         "The document was closed before it could be checked out.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropCheckOut();
        ASSERT_TRUE(server->command("clear"));
        const QString ready = QDir::tempPath() + "/actionclose-ready";
        const QString held = QDir::tempPath() + "/actionclose-held";
        QFile::remove(ready);
        QFile::remove(held);
        QString script = Opening(c.openButton) + "journal-documents\nwait-file " + ready + "\n";
        if (c.before)
            script += QString("answer \"") + c.before + "\" yes\n";
        if (c.message)
            script += QString("answer \"") + c.message + "\" ok\n";
        script += QString(c.step) + "\nwait-file " + held +
                  "\n"
                  "close @active\n"
                  "wait-idle 200000\n"
                  "quit\n";
        const HostRun run = RunHost(script, ca.caFile(), "actionclose", {}, [&](QProcess& p) {
            // The open is over once the host has journaled its documents.
            const QString journal = p.workingDirectory() + "/journal.jsonl";
            const bool opened = TestWait::until([&] {
                return p.state() == QProcess::NotRunning ||
                       Bytes(journal).contains("\"fn\":\"document\"");
            });
            EXPECT_TRUE(opened);
            EXPECT_TRUE(server->command(QString("method-fault ") + c.method + " " + c.held +
                                        " held times=1"));
            Touch(ready);
            CloseWhileHeld(p, held, c.method);
        });
        ExpectCleanRun(run);
        EXPECT_EQ(run.Boxes().filter("was closed before").size(), c.message ? 1 : 0);
        EXPECT_EQ(run.Boxes().size(), (c.before ? 1 : 0) + (c.message ? 1 : 0))
            << run.Boxes().join("\n").toStdString();
        EXPECT_EQ(server->document("/sites/s/Docs/a.pdf")["checkout"].toString().toStdString(),
                  c.checkout);
        QStringList sent;
        for (const SharePointServer::Request& r : server->requests())
            if (r.soapOperation() == "CheckOutFile" || r.soapOperation() == "UndoCheckOut")
                sent << r.soapOperation();
        // Only the open's own check-out went.
        const QStringList opened = QString(c.openButton) == "PB_CheckoutOpen"
                                       ? QStringList({"CheckOutFile"})
                                       : QStringList();
        EXPECT_EQ(sent, opened) << sent.join(" ").toStdString();
        // A document closed before its save could be judged is not written:
        // the host would put its emptied bytes where the copy was.
        EXPECT_FALSE(QFile::exists(copy)) << Bytes(copy).size();
    }
}

// The document closed, or the reader quit, while the workflow's own request
// is on the wire (the stand-in holds it). A close waits for the answer and
// says what the request did; a quit cannot, and says that it is not known,
// blaming no network. The edits of a copy are kept as any close keeps them.
TEST_F(CheckinWhileSentHost, CloseOrQuitDuringTheWorkflowsOwnRequestSaysWhatItDid) {
    const QString quitFirst = "The application quit before the SharePoint server answered.\n";
    const QString discardAsk = "The checkout for this file will be discarded";
    const QString uploaded = "Your changes have been uploaded to the SharePoint server.\nA copy";
    const QString mayNot = "Your changes may not have reached the SharePoint server.\nA copy";
    const QString checkIn =
        "click Ribbon_Action_Checkin\nwait-dialog CheckInDlg\nclick RB_Major\nclick PB_OK";
    struct Workflow {
        const char* name;
        const char* openButton;
        bool edit;         // the document changed before the action
        bool saveInPlace;  // the action is a Save As over the document itself
        QString step;
        const char* method;  // the held request
        const char* prefix;
        const char* operation;
        QStringList asked;     // questions before the request, answered Yes
        QStringList closed;    // the boxes after a close, in order, answered OK
        const char* checkout;  // the holder after a close
        QStringList quit;      // the boxes after a quit
        // The stand-in's command that holds it; none: a method-fault on the prefix.
        const char* hold = nullptr;
    };
    const Workflow workflows[] = {
        {"check out",
         "PB_Open",
         false,
         false,
         "click Ribbon_Action_Checkout",
         "POST",
         "/sites/s/Docs/_vti_bin/Lists.asmx",
         "CheckOutFile",
         {},
         {"The document was closed while it was being checked out.\nIt is checked out to you on "
          "the SharePoint server."},
         "alice",
         {quitFirst + "It is not known whether the document has been checked out."}},
        {"discard",
         "PB_CheckoutOpen",
         false,
         false,
         "click Ribbon_Action_DiscartCheckout",
         "POST",
         "/sites/s/Docs/_vti_bin/Lists.asmx",
         "UndoCheckOut",
         {discardAsk},
         {"The document was closed while its checkout was being discarded.\nThe checkout has been "
          "discarded."},
         "",
         {quitFirst + "It is not known whether the checkout has been discarded."}},
        {"save in place",
         "PB_CheckoutOpen",
         true,
         true,
         "",
         "PUT",
         "/sites/s/Docs",
         "",
         {},
         {uploaded},
         "alice",
         {quitFirst + "It is not known whether your changes have been uploaded.", mayNot}},
        {"check-in upload",
         "PB_CheckoutOpen",
         true,
         false,
         checkIn,
         "PUT",
         "/sites/s/Docs",
         "",
         {},
         {uploaded, "The document was closed before it could be checked in."},
         "alice",
         {quitFirst + "It is not known whether your changes have been uploaded. Nothing has been "
                      "checked in.",
          mayNot}},
        {"check-in",
         "PB_CheckoutOpen",
         false,
         false,
         checkIn,
         "POST",
         "",
         "CheckInFile",
         {},
         {"The document has been checked in successfully."},
         "",
         {quitFirst + "It is not known whether the document has been checked in."},
         "checkin-hold"},
    };
    struct Case {
        QString name;
        const Workflow* w;
        bool quit;
        QStringList boxes;     // in order, each answered with OK (Yes for a question)
        const char* checkout;  // the holder afterwards; null: not looked at
    };
    QList<Case> cases;
    for (const Workflow& w : workflows) {
        cases.append({QString(w.name) + ", close", &w, false, w.asked + w.closed, w.checkout});
        cases.append({QString(w.name) + ", quit", &w, true, w.asked + w.quit, nullptr});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        DropCheckOut();
        ASSERT_TRUE(server->command("clear"));
        ASSERT_TRUE(server->command("method-faults-clear"));
        const QString ready = QDir::tempPath() + "/wireclose-ready";
        const QString held = QDir::tempPath() + "/wireclose-held";
        QFile::remove(ready);
        QFile::remove(held);
        QString script = Opening(c.w->openButton) + "journal-documents\nwait-file " + ready + "\n";
        if (c.w->edit)
            script += "modify " + copy + " " + Quoted(kChanged) + "\n";
        if (c.w->saveInPlace)
            script += SaveOverADocumentSteps(site, "Docs");
        for (const QString& box : c.boxes)
            script += "answer \"" + box.section('\n', 0, 0) + "\" " +
                      (c.w->asked.contains(box) ? "yes" : "ok") + "\n";
        script += c.w->saveInPlace ? QString("click SaveButton\n") : QString(c.w->step) + "\n";
        script += "wait-file " + held + "\n" +
                  (c.quit ? "quit\n" : "close @active\nwait-idle 200000\nquit\n");
        const HostRun run = RunHost(script, ca.caFile(), "wireclose", {}, [&](QProcess& p) {
            const QString journal = p.workingDirectory() + "/journal.jsonl";
            const bool opened = TestWait::until(
                [&] { return Ended(p) || Bytes(journal).contains("\"fn\":\"document\""); });
            EXPECT_TRUE(opened);
            EXPECT_TRUE(server->command(c.w->hold ? QString(c.w->hold)
                                                  : QString("method-fault ") + c.w->method + " " +
                                                        c.w->prefix + " held times=1"));
            Touch(ready);
            if (!c.quit) {
                CloseWhileHeld(p, held, c.w->method);
                return;
            }
            const bool isHeld = TestWait::until([&] { return Ended(p) || Held(c.w->method); });
            EXPECT_TRUE(isHeld);
            Touch(held);
            // Let go once the plug-in unloads: the answer comes too late.
            const bool unloaded = TestWait::until(
                [&] { return Ended(p) || Bytes(journal).contains("\"fn\":\"PIUnload\""); });
            EXPECT_TRUE(unloaded);
            EXPECT_TRUE(server->command("release"));
        });
        ExpectCleanRun(run);
        QStringList boxes = run.Boxes();
        // The Save As page asks first whether to replace the document.
        if (c.w->saveInPlace && !boxes.isEmpty() && boxes[0].contains("already exists"))
            boxes.removeFirst();
        ASSERT_EQ(boxes.size(), c.boxes.size()) << boxes.join("\n---\n").toStdString();
        for (int i = 0; i < boxes.size(); ++i)
            EXPECT_TRUE(boxes[i].contains(c.boxes[i])) << boxes[i].toStdString();
        // The held request was the workflow's own (the stand-in reads its
        // operation once it lets it go), sent once.
        const auto sent = [&] {
            QStringList out;
            for (const SharePointServer::Request& r : server->requests())
                if (r.method() == c.w->method &&
                    (!*c.w->operation || r.soapOperation() == c.w->operation))
                    out << (r.json.value("held").toBool() ? "held" : "answered");
            return out;
        };
        TestWait::until([&] { return !sent().isEmpty(); }, 5000);
        EXPECT_EQ(sent(), QStringList({"held"}));
        if (c.checkout) {
            EXPECT_EQ(server->document("/sites/s/Docs/a.pdf")["checkout"].toString().toStdString(),
                      c.checkout);
        }
        // A PUT that answered 200 holds exactly the bytes kept in unsent.
        if (c.w->edit && !c.quit) {
            EXPECT_EQ(server->document("/sites/s/Docs/a.pdf")["sha256"].toString(), Sum(kChanged));
        }
        QDir unsent(CLocalDocOpener::UnsentDirectory());
        QStringList kept;
        for (const QString& name : unsent.entryList(QDir::Files))
            if (Bytes(unsent.filePath(name)) == kChanged)
                kept << name;
        EXPECT_EQ(kept.size(), c.w->edit ? 1 : 0)
            << unsent.entryList(QDir::Files).join(", ").toStdString();
        for (const QString& name : unsent.entryList(QDir::Files))
            QFile::remove(unsent.filePath(name));
        ASSERT_TRUE(server->command("checkin-clear"));
        ASSERT_TRUE(server->command("checkin-require /sites/s/Docs on"));
    }
}
#endif
