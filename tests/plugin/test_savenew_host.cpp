// The Save As road as the user walks it in reader-host with the built plug-in:
// a local report open, the Save As place of a library registered as a site, a name
// typed, Save, a title typed into the properties dialog, Continue; then the
// upload, the properties, the silent check-in and the open question, whose
// Yes opens the saved document from the server.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "CHostSettings.h"
#include "CSPSiteInfoRegistry.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "TestWait.h"
#include "reader_host_run.h"

namespace {
const QByteArray kReport = "%PDF-1.4 quarterly report\n";

class SaveNewHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        const QString model = QDir::tempPath() + "/savenew-model.json";
        QFile f(model);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QJsonObject m{
            {"sites", QJsonArray{QJsonObject{{"path", "/sites/s"}}}},
            {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}, {"title", "Docs"}}}},
            {"documents",
             QJsonArray{QJsonObject{{"path", "/sites/s/Docs/a.pdf"}, {"text", "%PDF-1.4 a\n"}}}}};
        f.write(QJsonDocument(m).toJson());
        f.close();
        server.reset(new SharePointServer(
            SharePointServer::Options{ca.host().cert, ca.host().key, false, model}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(server->command("checkin-require /sites/s/Docs on"));
        base = "https://" + server->hostPort();
        site = base + "/sites/s/Docs/";
        ASSERT_TRUE(RegisterOnlySite(site));
        dir = QDir::tempPath() + "/savenew-local";
        QDir().mkpath(dir);
        QFile doc(dir + "/report.pdf");
        ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
        doc.write(kReport);
    }
    // The requests after the listing of Docs, as "METHOD path [operation]".
    QStringList Road() {
        QStringList seen;
        for (const SharePointServer::Request& r : server->requests()) {
            QString line = r.method() + " " + r.decodedPath();
            if (r.method() == "PROPFIND")
                line += " (Depth " + r.header("Depth") + ")";
            if (!r.soapOperation().isEmpty())
                line += " " + r.soapOperation();
            const QJsonObject form = r.json.value("form").toObject();
            if (!form.isEmpty())
                line += " " + form.value("method").toArray().at(0).toString().section(':', 0, 0);
            seen << line;
        }
        const int from = seen.indexOf("PROPFIND /sites/s/Docs (Depth 1)");
        EXPECT_GE(from, 0) << seen.join("\n").toStdString();
        return seen.mid(from + 1);
    }
    // a.pdf opened from Docs, checked out.
    QString OpenCheckedOut() const {
        return "choose-place " + site +
               "\n"
               "wait-idle\n"
               "double-click-row TW_DirectoryList a.pdf\n"
               "wait-dialog CheckOutPromptDlg\n"
               "click PB_CheckoutOpen\n"
               "wait-idle\n";
    }
    // report.pdf opened from disk, saved as "Q1 report" in Docs from the Save
    // As page, its Title filled in; the properties dialog's OK is left to
    // click.
    QString SaveReportAsQ1(const QString& title) const {
        return "open " + dir +
               "/report.pdf\n"
               "save-as-dialog\n"
               "wait-dialog HostSaveAsDialog\n"
               "choose-save-place " +
               site +
               "\n"
               "wait-steps 1\n"
               "fill LE_SaveFileName \"Q1 report\"\n"
               "click SaveButton\n"
               "wait-dialog DocPropertyDlg 20000\n"
               "double-click-row TW_DocProperty Title\n"
               "wait-dialog EditPropertyDlg\n"
               "fill LE_Title " +
               title +
               "\n"
               "click EditPropertyDlg/PB_OK\n"
               "wait-dialog DocPropertyDlg\n";
    }
    // The Save As page on Docs, at a.pdf, the overwrite confirmed; the Save
    // button is left to click.
    QString SaveOverItself() const { return SaveOverADocumentSteps(site); }

    TestCA ca;
    std::unique_ptr<SharePointServer> server;
    QString base, site, dir;
};

TEST_F(SaveNewHost, SaveAsANewDocumentThenOpenIt) {
    const QString script = SaveReportAsQ1("\"Q1 <&>\"") +
                           "answer \"has been saved successfully\" yes 2\n"
                           "click DocPropertyDlg/PB_OK\n"
                           "wait-dialog CheckOutPromptDlg 20000\n"
                           "click PB_CheckoutOpen\n"
                           "wait-idle 20000\n"
                           "quit\n";
    const HostRun run = ::RunHost(script, ca.caFile(), "savenew");
    QStringList all;
    for (const SharePointServer::Request& r : server->requests())
        all << r.method() + " " + r.decodedPath() + " " + QString::number(r.status()) + " " +
                   r.header("Depth");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << all.join("\n").toStdString();
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_FALSE(run.err.contains(bad)) << run.err.toStdString();

    const QStringList road = Road();
    const QStringList saved = {"PROPFIND /sites/s/Docs/Q1 report.pdf (Depth 0)",
                               "POST /sites/s/Docs/_vti_bin/Webs.asmx WebUrlFromPageUrl",
                               "POST /sites/s/_vti_bin/_vti_aut/author.dll getDocsMetaInfo",
                               "POST /sites/s/_vti_bin/Lists.asmx GetListContentTypes",
                               "POST /sites/s/_vti_bin/Lists.asmx GetListContentType",
                               "PUT /sites/s/Docs/Q1 report.pdf",
                               "POST /sites/s/_vti_bin/Copy.asmx GetItem",
                               "POST /sites/s/_vti_bin/SiteData.asmx GetURLSegments",
                               "POST /sites/s/_vti_bin/Lists.asmx UpdateListItems",
                               "POST /sites/s/Docs/_vti_bin/Lists.asmx CheckInFile"};
    ASSERT_GE(road.size(), saved.size());
    EXPECT_EQ(road.mid(0, saved.size()).join("\n").toStdString(), saved.join("\n").toStdString());
    // Yes: the open road downloads the new document and checks it out.
    const QStringList opened = road.mid(saved.size());
    EXPECT_TRUE(opened.contains("GET /sites/s/Docs/Q1 report.pdf"))
        << opened.join("\n").toStdString();
    EXPECT_TRUE(opened.contains("POST /sites/s/Docs/_vti_bin/Lists.asmx CheckOutFile"));

    QJsonObject update, checkin;
    for (const SharePointServer::Request& r : server->requests()) {
        if (r.soapOperation() == "UpdateListItems")
            update = r.json;
        if (r.soapOperation() == "CheckInFile")
            checkin = r.json;
        if (r.method() == "PUT") {
            EXPECT_EQ(
                r.json.value("body_sha256").toString(),
                QString(QCryptographicHash::hash(kReport, QCryptographicHash::Sha256).toHex()));
        }
    }
    EXPECT_TRUE(update.value("batch").toArray().contains(QJsonArray{"Title", "Q1 <&>"}))
        << QJsonDocument(update.value("batch").toArray()).toJson().toStdString();
    const QJsonArray params = checkin.value("soap").toObject().value("params").toArray();
    ASSERT_EQ(params.size(), 3);
    EXPECT_EQ(params[0].toObject()["name"].toString(), "CheckinType");
    EXPECT_EQ(params[0].toObject()["text"].toString(), "0");
    EXPECT_EQ(params[1].toObject()["name"].toString(), "comment");
    EXPECT_EQ(params[1].toObject()["text"].toString(), "");

    EXPECT_EQ(run.Boxes(),
              QStringList{"The document \u2018Q1 report.pdf\u2019 has been saved successfully.\n"
                          "Would you like to open it now?"});
    const QJsonObject doc = server->document("/sites/s/Docs/Q1 report.pdf");
    EXPECT_EQ(doc["version"].toString(), "1.1");
    EXPECT_EQ(doc["checkout"].toString(), "anonymous");  // checked out again by the open
    QFile own(dir + "/report.pdf");
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(own.readAll(), kReport);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"report.pdf"});
}
}  // namespace

namespace {
// The document opened from the library with a check-out, edited, then saved
// over itself from the Save As page: first while the host cannot write the
// PDF (the error, nothing sent), then again (in place: no properties, no
// check-in, no open question).
TEST_F(SaveNewHost, SavingOverTheOpenDocumentWritesItInPlace) {
    const QString copy =
        QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath("tarnwick-documents/a.pdf");
    const QString saveOver = SaveOverItself();
    const QString script = OpenCheckedOut() + "modify " + copy +
                           " \"%PDF-1.4 edited in place\"\n"
                           "fail-pdf-saveas on\n" +
                           saveOver +
                           "answer \"the file could not be written\" ok 3\n"
                           "click SaveButton\n"
                           "wait-idle\n"
                           "expect-call KRPDFDocSaveAs\n"
                           "fail-pdf-saveas off\n" +
                           saveOver +
                           "click SaveButton\n"
                           "wait-idle\n"
                           "quit\n";
    ASSERT_TRUE(server->clearRequests());
    const HostRun run = ::RunHost(script, ca.caFile(), "savenew");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_FALSE(run.err.contains(bad)) << run.err.toStdString();

    QStringList puts;
    for (const SharePointServer::Request& r : server->requests())
        if (r.method() == "PUT")
            puts << r.decodedPath() + " " + r.json.value("body_sha256").toString();
    const QByteArray edited = "%PDF-1.4 edited in place";
    EXPECT_EQ(
        puts,
        QStringList{"/sites/s/Docs/a.pdf " +
                    QString(QCryptographicHash::hash(edited, QCryptographicHash::Sha256).toHex())});
    const QStringList boxes = run.Boxes();
    ASSERT_EQ(boxes.size(), 3) << boxes.join('\n').toStdString();
    EXPECT_TRUE(boxes[0].contains("already exists"));
    EXPECT_TRUE(
        boxes[1].startsWith("The document could not be saved because the file could not "
                            "be written."));
    EXPECT_TRUE(boxes[2].contains("already exists"));
    for (const SharePointServer::Request& r : server->requests()) {
        EXPECT_NE(r.soapOperation(), "CheckInFile");
        EXPECT_NE(r.soapOperation(), "UpdateListItems");
    }
    const QJsonObject doc = server->document("/sites/s/Docs/a.pdf");
    EXPECT_EQ(doc["checkout"].toString(), "anonymous");  // still checked out to the user
    EXPECT_EQ(doc["version"].toString(), "1.0");
}
}  // namespace

namespace {
// Saved over itself from the Save As page, and closed while the save in place
// asks the server whether its copy changed (the stand-in holds the HEAD): the
// save ends with one box, nothing is uploaded, and the reader goes on.
TEST_F(SaveNewHost, ClosingTheDocumentWhileItIsSavedInPlaceEndsTheSave) {
    const QString copy =
        QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath("tarnwick-documents/a.pdf");
    const QString ready = QDir::tempPath() + "/savenewclose-ready";
    const QString held = QDir::tempPath() + "/savenewclose-held";
    const QString script = OpenCheckedOut() + "modify " + copy +
                           " \"%PDF-1.4 edited in place\"\n"
                           "journal-documents\n"
                           "wait-file " +
                           ready + "\n" + SaveOverItself() +
                           "answer \"The document was closed before it could be saved.\" ok 1\n"
                           "click SaveButton\n"
                           "wait-file " +
                           held +
                           "\n"
                           "close @active\n"
                           "wait-idle 200000\n"
                           "quit\n";
    ASSERT_TRUE(server->clearRequests());
    const auto heldHead = [&] {
        for (const SharePointServer::Request& r : server->requests())
            if (r.method() == "HEAD" && r.json.value("held").toBool())
                return true;
        return false;
    };
    const HostRun run = ::RunHost(script, ca.caFile(), "savenewclose", {}, [&](QProcess& p) {
        const QString journal = p.workingDirectory() + "/journal.jsonl";
        const bool opened = TestWait::until([&] {
            QFile j(journal);
            return p.state() == QProcess::NotRunning ||
                   (j.open(QIODevice::ReadOnly) && j.readAll().contains("\"fn\":\"document\""));
        });
        EXPECT_TRUE(opened);
        EXPECT_TRUE(server->command("method-fault HEAD /sites/s/Docs/a.pdf held times=1"));
        QFile(ready).open(QIODevice::WriteOnly);
        EXPECT_TRUE(
            TestWait::until([&] { return p.state() == QProcess::NotRunning || heldHead(); }));
        QFile(held).open(QIODevice::WriteOnly);
        EXPECT_TRUE(TestWait::until(
            [&] { return p.state() == QProcess::NotRunning || !QFile::exists(copy); }));
        EXPECT_TRUE(server->command("release"));
    });
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList bad = ReaderHostRun::problems(run.err);
    EXPECT_TRUE(bad.isEmpty()) << bad.join('\n').toStdString();
    for (const SharePointServer::Request& r : server->requests())
        EXPECT_NE(r.method(), "PUT");
    EXPECT_EQ(run.Boxes().size(), 2) << run.Boxes().join('\n').toStdString();
    EXPECT_EQ(run.Boxes().filter("closed before it could be saved").size(), 1);
    EXPECT_EQ(server->document("/sites/s/Docs/a.pdf")["version"].toString(), "1.0");
}
}  // namespace

namespace {
QString Sha(const QByteArray& bytes) {
    return QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// sha256sum of a file, "" when it cannot be read.
QString FileSha(const QString& path) {
    QProcess p;
    p.start("sha256sum", {path});
    if (!p.waitForFinished(TestWait::kOuterLimitMs) || p.exitCode() != 0)
        return QString();
    return QString::fromLatin1(p.readAllStandardOutput().left(64));
}

// The "document" entries of journal-documents: path, modified, bytes' hash.
QList<QJsonArray> Documents(const HostRun& run) {
    return run.Calls("document");
}

// An edited local report saved as a new document while PUT fails and
// everything else answers, with either Save As of the host: the edits stay in
// the document and, when the host bound it to the "_Temp" copy, in that kept
// file.
TEST_F(SaveNewHost, AnEditedLocalDocumentKeepsItsEditsWhenTheUploadFails) {
    const QByteArray edited = "%PDF-1.4 quarterly report, edited";
    for (bool saveAsCopies : {false, true}) {
        SCOPED_TRACE(saveAsCopies ? "--saveas-copy" : "Save As binds");
        QFile::remove(dir + "/report_Temp.pdf");
        ASSERT_TRUE(server->clearRequests());
        ASSERT_TRUE(server->setMethodFault("/sites/s/Docs/Q1 report.pdf", "PUT", "500"));
        const QString script = "open " + dir +
                               "/report.pdf\n"
                               "modify " +
                               dir + "/report.pdf \"" + QString::fromLatin1(edited) +
                               "\"\n"
                               "save-as-dialog\n"
                               "wait-dialog HostSaveAsDialog\n"
                               "choose-save-place " +
                               site +
                               "\n"
                               "wait-steps 1\n"
                               "fill LE_SaveFileName \"Q1 report\"\n"
                               "click SaveButton\n"
                               "wait-dialog DocPropertyDlg 20000\n"
                               "answer \"could not be uploaded due to a server error\" ok 3\n"
                               "click DocPropertyDlg/PB_OK\n"
                               "wait-idle 20000\n"
                               "journal-documents\n"
                               "quit\n";
        const HostRun run = ::RunHost(script, ca.caFile(), "savenew-edited",
                                      saveAsCopies ? QStringList{"--saveas-copy"} : QStringList());
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
            EXPECT_FALSE(run.err.contains(bad)) << run.err.toStdString();
        EXPECT_EQ(run.Boxes().size(), 1) << run.Boxes().join('\n').toStdString();

        QStringList puts;
        for (const SharePointServer::Request& r : server->requests())
            if (r.method() == "PUT")
                puts << r.json.value("body_sha256").toString();
        EXPECT_EQ(puts, QStringList{Sha(edited)});  // the edits were sent, and refused
        EXPECT_FALSE(server->document("/sites/s/Docs/Q1 report.pdf")["exists"].toBool());
        for (const SharePointServer::Request& r : server->requests())
            EXPECT_NE(r.soapOperation(), "UpdateListItems");

        const QList<QJsonArray> docs = Documents(run);
        ASSERT_EQ(docs.size(), 1);
        const QString bound = saveAsCopies ? dir + "/report.pdf" : dir + "/report_Temp.pdf";
        EXPECT_EQ(docs[0].at(0).toString(), bound);
        EXPECT_EQ(docs[0].at(1).toBool(), saveAsCopies);  // modified
        EXPECT_EQ(docs[0].at(2).toString(), Sha(edited));
        EXPECT_EQ(FileSha(dir + "/report.pdf"), Sha(kReport));  // the user's file as it was
        if (!saveAsCopies) {
            EXPECT_EQ(FileSha(bound), Sha(edited));
        }
        EXPECT_EQ(QDir(dir).entryList(QDir::Files),
                  saveAsCopies ? QStringList{"report.pdf"}
                               : QStringList({"report.pdf", "report_Temp.pdf"}));
    }
}

// The library's a.pdf opened with a check-out, edited, saved as the new
// document b.pdf, then saved again and closed: the save as new asks nothing
// about the source, whose record still uploads its local copy (now holding
// the edits) to a.pdf; the new document holds the edits too. With either Save
// As of the host.
TEST_F(SaveNewHost, SavingACheckedOutDocumentAsNewKeepsItsRecord) {
    const QString copy =
        QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath("tarnwick-documents/a.pdf");
    const QByteArray edited = "%PDF-1.4 a, edited";
    for (bool saveAsCopies : {false, true}) {
        SCOPED_TRACE(saveAsCopies ? "--saveas-copy" : "Save As binds");
        ASSERT_TRUE(server->loadModel(QDir::tempPath() + "/savenew-model.json"));
        ASSERT_TRUE(server->command("checkin-require /sites/s/Docs on"));
        ASSERT_TRUE(server->clearRequests());
        const QString script = "choose-place " + site +
                               "\n"
                               "wait-idle\n"
                               "double-click-row TW_DirectoryList a.pdf\n"
                               "wait-dialog CheckOutPromptDlg\n"
                               "click PB_CheckoutOpen\n"
                               "wait-idle\n"
                               "modify " +
                               copy + " \"" + QString::fromLatin1(edited) +
                               "\"\n"
                               "save-as-dialog\n"
                               "wait-dialog HostSaveAsDialog\n"
                               "choose-save-place " +
                               site +
                               "\n"
                               "wait-steps 1\n"
                               "fill LE_SaveFileName b\n"
                               "click SaveButton\n"
                               "wait-dialog DocPropertyDlg 20000\n"
                               "answer \"has been saved successfully\" no 2\n"
                               "click DocPropertyDlg/PB_OK\n"
                               "wait-idle 20000\n"
                               "journal-documents\n"
                               "save @active\n"
                               "wait-idle 20000\n"
                               "answer \"check in the file before closing\" no\n"
                               "close @active\n"
                               "wait-idle\n"
                               "journal-documents\n"
                               "quit\n";
        const HostRun run = ::RunHost(script, ca.caFile(), "savenew-checkedout",
                                      saveAsCopies ? QStringList{"--saveas-copy"} : QStringList());
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
            EXPECT_FALSE(run.err.contains(bad)) << run.err.toStdString();
        const QStringList boxes = run.Boxes();
        ASSERT_EQ(boxes.size(), 2) << boxes.join('\n').toStdString();
        EXPECT_TRUE(boxes[0].contains("b.pdf\u2019 has been saved successfully"));
        EXPECT_TRUE(boxes[1].startsWith("Do you want to check in the file before closing"));

        QStringList puts;
        for (const SharePointServer::Request& r : server->requests())
            if (r.method() == "PUT")
                puts << r.decodedPath() + " " + r.json.value("body_sha256").toString();
        EXPECT_EQ(puts, QStringList({"/sites/s/Docs/b.pdf " + Sha(edited),
                                     "/sites/s/Docs/a.pdf " + Sha(edited)}));
        const QJsonObject source = server->document("/sites/s/Docs/a.pdf");
        EXPECT_EQ(source["sha256"].toString(), Sha(edited));
        EXPECT_EQ(source["checkout"].toString(), "anonymous");  // still the user's
        EXPECT_EQ(server->document("/sites/s/Docs/b.pdf")["sha256"].toString(), Sha(edited));
        for (const SharePointServer::Request& r : server->requests())
            EXPECT_NE(r.soapOperation(), "UndoCheckOut");

        // After the save as new: bound to the local copy, which holds the
        // edits unless the document is still modified; after the close: none.
        const QList<QJsonArray> docs = Documents(run);
        ASSERT_EQ(docs.size(), 1);
        EXPECT_EQ(docs[0].at(0).toString(), copy);
        EXPECT_EQ(docs[0].at(1).toBool(), saveAsCopies);
        EXPECT_EQ(docs[0].at(2).toString(), Sha(edited));
        // The close took the local copy (other runs' copies may stay).
        const QString cache =
            QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath("tarnwick-documents");
        EXPECT_FALSE(QFile::exists(copy));
        EXPECT_FALSE(QFile::exists(cache + "/a_Temp.pdf"));
        EXPECT_TRUE(QDir(cache + "/unsent").entryList(QDir::Files).isEmpty());
    }
}
}  // namespace

namespace {
// The reader quits while the new document's PUT waits for its answer (the
// stand-in holds it): the save cannot learn what the server did, and its one
// box says so, blaming no network.
TEST_F(SaveNewHost, QuitDuringTheNewDocumentsUploadSaysTheOutcomeIsNotKnown) {
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs held times=1"));
    const QString held = QDir::tempPath() + "/savenewquit-held";
    QFile::remove(held);
    const QString script = SaveReportAsQ1("Q1") +
                           "answer \"The application quit before the SharePoint server "
                           "answered.\" ok\n"
                           "click DocPropertyDlg/PB_OK\n"
                           "wait-file " +
                           held + "\nquit\n";
    const auto heldPut = [&] {
        for (const SharePointServer::Request& r : server->requests())
            if (r.method() == "PUT" && r.json.value("held").toBool())
                return true;
        return false;
    };
    const HostRun run = ::RunHost(script, ca.caFile(), "savenewquit", {}, [&](QProcess& p) {
        EXPECT_TRUE(TestWait::until([&] { return p.waitForFinished(0) || heldPut(); }));
        QFile(held).open(QIODevice::WriteOnly);
        // Let go once the plug-in unloads: the answer comes too late.
        const QString journal = p.workingDirectory() + "/journal.jsonl";
        EXPECT_TRUE(TestWait::until([&] {
            QFile j(journal);
            return p.waitForFinished(0) ||
                   (j.open(QIODevice::ReadOnly) && j.readAll().contains("\"fn\":\"PIUnload\""));
        }));
        EXPECT_TRUE(server->command("release"));
    });
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList bad = ReaderHostRun::problems(run.err);
    EXPECT_TRUE(bad.isEmpty()) << bad.join('\n').toStdString();
    EXPECT_EQ(run.Boxes(),
              QStringList({"The application quit before the SharePoint server answered.\nIt is "
                           "not known whether the document has been saved."}));
}
}  // namespace
