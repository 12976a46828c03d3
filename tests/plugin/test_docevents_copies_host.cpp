// Roads of a changed document in reader-host with the built plug-in, against
// the SharePoint stand-in over https (the library takes a PUT only from the
// check-out's holder) with faults that hit one method: a check-in after a
// failed upload, the host ending while an upload is unsent and the next run
// opening the document again, a non-PDF document changed, saved and closed, a
// Save As to a local path, and a save whose size check at open failed. What
// counts is what the server holds (sha256sum), the boxes, and what the private
// and unsent folders hold afterwards.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include "CSPDocument.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "TestWait.h"
#include "reader_host_run.h"

#ifdef KV_READER_HOST
namespace {
const QByteArray kServed = "%PDF-1.4\n% served\n%%EOF\n";
const QByteArray kChanged = "%PDF-1.4 changed in reader-host";
const QByteArray kChangedAgain = "%PDF-1.4 changed again, and longer";
const char* const kUploadFailed = "The document could not be uploaded due to a server error.";
const char* const kKept = "A copy of the document with your changes has been kept at:\n";

class DocCopiesHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        const QString model = QDir::tempPath() + "/doccopies-model.json";
        QList<QPair<QString, QByteArray>> documents;
        for (const QString& name : {QString("a.pdf"), QString("b.docx"), LongAccented(), LongCJK()})
            documents.append({"/sites/s/Docs/" + name, kServed});
        ASSERT_TRUE(WriteDocsModel(model, documents));
        server.reset(new SharePointServer(
            SharePointServer::Options{ca.host().cert, ca.host().key, false, model}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->addUser("alice", "pw-alice"));
        ASSERT_TRUE(server->setAuth("/sites/s", "basic"));
        ASSERT_TRUE(server->command("checkin-require /sites/s/Docs on"));
        site = "https://" + server->hostPort() + "/sites/s/";
        ASSERT_TRUE(RegisterOnlySite(site));
        privateDir = CLocalDocOpener::PrivateDirectory();
        ASSERT_FALSE(privateDir.isEmpty());
        unsentDir = CLocalDocOpener::UnsentDirectory();
        ASSERT_FALSE(unsentDir.isEmpty());
        for (const QString& d : {privateDir, unsentDir})
            for (const QString& name : QDir(d).entryList(QDir::Files))
                QFile::remove(d + "/" + name);
    }
    void TearDown() override {
        // A test that made the unsent folder a file gives it back; the copies
        // its runs left go, as for the suites that follow.
        if (QFileInfo(unsentDir).isFile())
            QFile::remove(unsentDir);
        for (const QString& name : Files(privateDir))
            QFile::remove(privateDir + "/" + name);
    }

    // 126 x "é" and ".pdf" (256 bytes), and 100 CJK characters and ".pdf"
    // (304 bytes): longer than a file name may be.
    static QString LongAccented() { return QString::fromUtf8("\xc3\xa9").repeated(126) + ".pdf"; }
    static QString LongCJK() { return QString::fromUtf8("\xe6\x96\x87").repeated(100) + ".pdf"; }

    HostRun Run(const QString& script) {
        HostRun run = RunHost(script, ca.caFile(), "doccopies");
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
            EXPECT_FALSE(run.err.contains(bad)) << run.err.toStdString();
        return run;
    }
    // The browse page of the site (alice signs in), the library listed, the
    // document opened.
    QString Open(const QString& name, const char* how = "PB_CheckoutOpen") const {
        QString s = "choose-place " + site +
                    "\n"
                    "wait-dialog DomainLoginDlg\n"
                    "fill LE_Username alice\n"
                    "fill LE_Password pw-alice\n"
                    "click PB_OK_2\n"
                    "wait-idle\n"
                    "double-click-row TW_DirectoryList Docs\n"
                    "wait-idle\n"
                    "double-click-row TW_DirectoryList " +
                    name + "\n";
        if (how)
            s += QString("wait-dialog CheckOutPromptDlg\nclick ") + how + "\n";
        return s + "wait-idle\n";
    }
    static QString Quoted(const QByteArray& text) {
        return "\"" + QString::fromLatin1(text) + "\"";
    }

    // sha256sum of the bytes, as a file of their own.
    static QString Sum(const QByteArray& bytes) {
        const QString file = QDir::tempPath() + "/doccopies-expected.bin";
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        return SumOf(file);
    }
    static QString SumOf(const QString& file) {
        QProcess p;
        p.start("sha256sum", {file});
        EXPECT_TRUE(p.waitForFinished(TestWait::kOuterLimitMs));
        return QString::fromLatin1(p.readAllStandardOutput()).section(' ', 0, 0);
    }
    QString ServerSum(const QString& path) { return server->document(path)["sha256"].toString(); }
    QStringList Methods(const QString& method) {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests())
            if (r.method() == method || r.soapOperation() == method)
                out << QString::number(r.status());
        return out;
    }
    QStringList Files(const QString& dir) const { return QDir(dir).entryList(QDir::Files); }
    static QString KeptPath(const HostRun& run) {
        const QStringList kept = KeptPaths(run);
        return kept.isEmpty() ? QString() : kept.first();
    }
    static QStringList KeptPaths(const HostRun& run) {
        QStringList out;
        for (const QString& box : run.Boxes())
            if (box.contains(kKept))
                out << box.mid(box.indexOf(kKept) + int(qstrlen(kKept)));
        return out;
    }

    TestCA ca;
    std::unique_ptr<SharePointServer> server;
    QString site, privateDir, unsentDir;
};

// Saved while its PUT fails (the upload is unsent), then checked in from the
// ribbon: the copy goes up first and the version holds the edits.
TEST_F(DocCopiesHost, CheckInAfterAFailedUploadSendsTheCopyFirst) {
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf 500 times=1"));
    const QString copy = privateDir + "/a.pdf";
    const HostRun run = Run(Open("a.pdf") + "modify " + copy + " " + Quoted(kChanged) +
                            "\n"
                            "answer \"" +
                            kUploadFailed +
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
                            "wait-idle\n"
                            "quit\n");
    EXPECT_EQ(Methods("PUT"), QStringList({"500", "200"}));
    EXPECT_EQ(Methods("CheckInFile"), QStringList({"200"}));
    QStringList order;
    for (const SharePointServer::Request& r : server->requests())
        if (r.method() == "PUT" || r.soapOperation() == "CheckInFile")
            order << r.method() + " " + r.soapOperation();
    EXPECT_EQ(order.last(), "POST CheckInFile");
    EXPECT_EQ(ServerSum("/sites/s/Docs/a.pdf"), Sum(kChanged));
    EXPECT_EQ(server->document("/sites/s/Docs/a.pdf")["version"].toString().toStdString(), "2.0");
    EXPECT_EQ(server->document("/sites/s/Docs/a.pdf")["checkout"].toString().toStdString(), "");
    EXPECT_EQ(run.Boxes().filter("could not be uploaded").size(), 1);
    EXPECT_EQ(run.Boxes().filter("checked in successfully").size(), 1);
}

// The host ends while the upload is unsent: the copy goes to the unsent
// folder at unload and the box names it; the next run opens the document
// again from the server and the kept copy still holds the edits.
TEST_F(DocCopiesHost, UnloadKeepsAnUnsentCopyFromTheNextRunsDownload) {
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf 500"));
    const QString copy = privateDir + "/a.pdf";
    const HostRun first =
        Run(Open("a.pdf") + "modify " + copy + " " + Quoted(kChanged) + "\nanswer \"" +
            kUploadFailed + "\" ok\nsave " + copy +
            "\n"
            "wait-idle\n"
            "answer \"Your changes could not be uploaded to the SharePoint server.\" ok 1\n"
            "quit\n");
    const QString kept = KeptPath(first);
    EXPECT_EQ(kept, unsentDir + "/a.pdf");
    EXPECT_EQ(SumOf(kept), Sum(kChanged));
    EXPECT_TRUE(Files(privateDir).isEmpty()) << Files(privateDir).join(' ').toStdString();
    EXPECT_EQ(ServerSum("/sites/s/Docs/a.pdf"), Sum(kServed));

    // The next time the reader runs: checked out to the user still, opened at once.
    ASSERT_TRUE(server->clearFaults());
    const HostRun second = Run(Open("a.pdf", nullptr) + "quit\n");
    EXPECT_TRUE(second.Boxes().isEmpty()) << second.Boxes().join('\n').toStdString();
    const QList<QJsonArray> opened = second.Calls("KRDocOpenFromFile");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].at(0).toString(), copy);
    EXPECT_EQ(SumOf(copy), Sum(kServed));
    EXPECT_EQ(SumOf(kept), Sum(kChanged));
    EXPECT_EQ(Files(unsentDir), QStringList{"a.pdf"});
}

// A non-PDF document is never uploaded: changed and saved, its copy is kept
// at the close, and opening it again downloads a fresh copy beside it.
TEST_F(DocCopiesHost, SavedNonPDFCopyIsKeptAtCloseAndNotReplaced) {
    const QString copy = privateDir + "/b.docx";
    const HostRun run =
        Run(Open("b.docx", nullptr) + "modify " + copy + " " + Quoted(kChanged) + "\nsave " + copy +
            "\n"
            "answer \"Your changes could not be uploaded\" ok 1\n"
            "close " +
            copy +
            "\n"
            "double-click-row TW_DirectoryList b.docx\n"
            "wait-idle\n"
            "quit\n");
    EXPECT_TRUE(Methods("PUT").isEmpty());
    EXPECT_EQ(ServerSum("/sites/s/Docs/b.docx"), Sum(kServed));
    const QString kept = KeptPath(run);
    EXPECT_EQ(kept, unsentDir + "/b.docx");
    EXPECT_EQ(SumOf(kept), Sum(kChanged));
    EXPECT_EQ(run.Calls("KRDocOpenFromFile").size(), 2);
    EXPECT_EQ(SumOf(copy), Sum(kServed));  // the second open's copy
    EXPECT_EQ(run.Boxes().size(), 1) << run.Boxes().join('\n').toStdString();
}

// Saved under a local name: the private copy can no longer be reached and is
// gone once the document is closed; the saved file holds the edits.
TEST_F(DocCopiesHost, SaveAsToALocalPathLeavesNoCopyBehind) {
    const QString copy = privateDir + "/a.pdf";
    const QString local = QDir::tempPath() + "/doccopies-saved-as.pdf";
    QFile::remove(local);
    const HostRun run = Run(Open("a.pdf", "PB_Open") + "modify " + copy + " " + Quoted(kChanged) +
                            "\nsave-as " + copy + " " + local +
                            "\n"
                            "wait-idle\n"
                            "close " +
                            local +
                            "\n"
                            "quit\n");
    EXPECT_TRUE(run.Boxes().isEmpty()) << run.Boxes().join('\n').toStdString();
    EXPECT_TRUE(Files(privateDir).isEmpty()) << Files(privateDir).join(' ').toStdString();
    EXPECT_TRUE(Files(unsentDir).isEmpty());
    EXPECT_EQ(SumOf(local), Sum(kChanged));
    EXPECT_TRUE(Methods("PUT").isEmpty());
    EXPECT_EQ(ServerSum("/sites/s/Docs/a.pdf"), Sum(kServed));
}

// The size check at open failed (its HEAD answered 500): the first save still
// asks before it overwrites the server copy, the upload records the size, and
// the next save asks nothing.
TEST_F(DocCopiesHost, UnknownSizeAtOpenStillAsksBeforeTheFirstSave) {
    ASSERT_TRUE(server->command("method-fault HEAD /sites/s/Docs/a.pdf 500 times=1"));
    const QString copy = privateDir + "/a.pdf";
    const HostRun run =
        Run(Open("a.pdf") + "modify " + copy + " " + Quoted(kChanged) +
            "\n"
            "answer \"Saving this document will overwrite the current version\" yes\n"
            "save " +
            copy + "\nwait-idle\nmodify " + copy + " " + Quoted(kChangedAgain) + "\nsave " + copy +
            "\n"
            "wait-idle\n"
            "quit\n");
    EXPECT_EQ(Methods("HEAD"), QStringList({"500", "200", "200"}));
    EXPECT_EQ(Methods("PUT"), QStringList({"200", "200"}));
    EXPECT_EQ(run.Boxes().filter("will overwrite the current version").size(), 1);
    EXPECT_EQ(ServerSum("/sites/s/Docs/a.pdf"), Sum(kChangedAgain));
}

// The unsent folder is a file: a copy whose upload failed stays in the private
// folder under its name, and the box names that path, at the close and at
// unload; the next download of the name (in the same run and in the next)
// gets a numbered copy beside it and the edits stay.
TEST_F(DocCopiesHost, CopiesTheUnsentFolderCannotTakeAreToldWhereTheyStay) {
    ASSERT_TRUE(QDir().rmdir(unsentDir));
    QFile blocker(unsentDir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/a.pdf 500"));
    const QString copy = privateDir + "/a.pdf";
    const QString second = privateDir + "/a(1).pdf";
    const HostRun first =
        Run(Open("a.pdf") + "modify " + copy + " " + Quoted(kChanged) + "\nanswer \"" +
            kUploadFailed + "\" ok\nsave " + copy +
            "\n"
            "wait-idle\n"
            "answer \"Your saved changes to this document could not be uploaded\" no\n"
            "answer \"has been kept at:\" ok 1\n"
            "close " +
            copy +
            "\n"
            "wait-idle\n"
            "double-click-row TW_DirectoryList a.pdf\n"
            "wait-idle\n"
            "modify " +
            second + " " + Quoted(kChangedAgain) + "\nanswer \"" + kUploadFailed + "\" ok\nsave " +
            second +
            "\n"
            "wait-idle\n"
            "answer \"has been kept at:\" ok 1\n"
            "quit\n");
    const QList<QJsonArray> opened = first.Calls("KRDocOpenFromFile");
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1].at(0).toString(), second);
    EXPECT_EQ(KeptPaths(first), QStringList({copy, second}));
    EXPECT_EQ(SumOf(copy), Sum(kChanged));
    EXPECT_EQ(SumOf(second), Sum(kChangedAgain));
    EXPECT_EQ(ServerSum("/sites/s/Docs/a.pdf"), Sum(kServed));

    // The next run: both are told again on the way to a fresh copy, and stay.
    ASSERT_TRUE(server->clearFaults());
    const HostRun next =
        Run("answer \"has been kept at:\" ok 1\nanswer \"has been kept at:\" ok 1\n" +
            Open("a.pdf", nullptr) + "quit\n");
    EXPECT_EQ(KeptPaths(next), QStringList({copy, second}));
    const QList<QJsonArray> reopened = next.Calls("KRDocOpenFromFile");
    ASSERT_EQ(reopened.size(), 1);
    EXPECT_EQ(reopened[0].at(0).toString(), privateDir + "/a(2).pdf");
    EXPECT_EQ(SumOf(privateDir + "/a(2).pdf"), Sum(kServed));
    EXPECT_EQ(SumOf(copy), Sum(kChanged));
    EXPECT_EQ(SumOf(second), Sum(kChangedAgain));
    EXPECT_TRUE(QFileInfo(unsentDir).isFile());
}

// Names longer than the file system takes: the copies get shortened names
// that keep ".pdf" (room left for the host's save), the changed one is saved
// and uploaded to its own URL, and at the close it goes quietly, its record
// of the server's bytes having been written.
TEST_F(DocCopiesHost, DocumentsWithNamesTooLongForTheFileSystemOpen) {
    QProcess getconf;
    getconf.start("getconf", {"NAME_MAX", privateDir});
    ASSERT_TRUE(getconf.waitForFinished(TestWait::kOuterLimitMs));
    const int max = QString::fromLatin1(getconf.readAllStandardOutput()).trimmed().toInt();
    ASSERT_GT(max, 64);
    const int limit = max - 16;
    const QString accented =
        privateDir + "/" + QString::fromUtf8("\xc3\xa9").repeated((limit - 4) / 2) + ".pdf";
    const QString cjk =
        privateDir + "/" + QString::fromUtf8("\xe6\x96\x87").repeated((limit - 4) / 3) + ".pdf";
    const HostRun run = Run(Open(LongAccented()) + "modify @active " + Quoted(kChanged) +
                            "\n"
                            "save @active\n"
                            "wait-idle\n"
                            "answer \"Do you want to check in the file before closing\" no\n"
                            "close @active\n"
                            "wait-idle\n"
                            "double-click-row TW_DirectoryList " +
                            LongCJK() +
                            "\n"
                            "wait-dialog CheckOutPromptDlg\n"
                            "click PB_Open\n"
                            "wait-idle\n"
                            "quit\n");
    const QList<QJsonArray> opened = run.Calls("KRDocOpenFromFile");
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].at(0).toString(), accented);
    EXPECT_EQ(opened[1].at(0).toString(), cjk);
    EXPECT_EQ(run.Boxes().size(), 1) << run.Boxes().join('\n').toStdString();
    EXPECT_EQ(Methods("PUT"), QStringList({"200"}));
    EXPECT_EQ(ServerSum("/sites/s/Docs/" + LongAccented()), Sum(kChanged));
    EXPECT_FALSE(QFile::exists(accented));
    EXPECT_TRUE(Files(unsentDir).isEmpty()) << Files(unsentDir).join(' ').toStdString();
    EXPECT_EQ(SumOf(cjk), Sum(kServed));
}
}  // namespace
#endif
