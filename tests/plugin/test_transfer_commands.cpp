// Download, upload, check-out and undo against the SharePoint stand-in: the
// bytes on disk against the server's own digest, the fault table (one message
// each, no copy left), the upload's own boxes, and the check-out filters.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QTemporaryDir>
#include <functional>

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "CCheckoutCmd.h"
#include "CDownloadFileCmd.h"
#include "CPropfindCmd.h"
#include "CSPDocument.h"
#include "CURLCommands.h"
#include "CUploadFileCmd.h"
#include "ScriptProcess.h"
#include "SharePointServer.h"
#include "protocol_test_util.h"

namespace {
const char* const kDoc = "/sites/a/Shared%20Documents/a.pdf";
const char* const kHeld = "/sites/a/Shared%20Documents/Sub%20Folder/b%20c.pdf";

// Lists plain files directly in the private folder. Subfolders such as ".sums" do not show up
// here, so a test that wants no trace of a download checks SumRecords() as well.
QStringList PrivateFiles() {
    return QDir(CLocalDocOpener::PrivateDirectory()).entryList(QDir::Files);
}

// The records of what the server holds of a copy, by the copy's name.
QStringList SumRecords() {
    // A folder that does not exist gives an empty list, so this can be called before a download
    // has made a record.
    return QDir(CLocalDocOpener::PrivateDirectory() + "/.sums").entryList(QDir::Files);
}

QByteArray Sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // Hashing from the open device reads the file in pieces up to its end, so a large copy is not
    // loaded into memory whole.
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

class TransferTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        server.reset(new SharePointServer(SharePointServer::plain()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        // install() hands back the lookup that was in place before. It is kept so that TearDown
        // can put it back and tests outside this fixture do not run with this one.
        previousLookup = IURLLookup::install(&CCommandURLLookup::Instance());
        // Leftovers of an earlier run would change results: a copy with other bytes under the same
        // name raises a box and is moved to the unsent folder, and the fault tests expect the
        // private folder to be empty. Copies, unsent files and digest records are therefore all
        // cleared.
        for (const QString& f : PrivateFiles())
            QFile::remove(CLocalDocOpener::PrivateDirectory() + "/" + f);
        const QString unsent = CLocalDocOpener::UnsentDirectory();
        for (const QString& f : QDir(unsent).entryList(QDir::Files))
            QFile::remove(unsent + "/" + f);
        for (const QString& f : SumRecords())
            QFile::remove(CLocalDocOpener::PrivateDirectory() + "/.sums/" + f);
    }
    void TearDown() override {
        // The manager is a singleton, so records made by one test would otherwise still count as
        // open documents in the next one, where they take file names and switch on the check-out
        // filters.
        CSPDocsManager::GetInstance().Clean();
        IURLLookup::install(previousLookup);
        server.reset();
        ProtocolTest::TearDown();
    }
    QString Url(const char* path) { return server->url(path).toString(); }
    // Counts logged requests by HTTP method and, if an operation is given, by SOAP operation too.
    // It covers the log since the last clearRequests(), so a test with several steps clears the
    // log before a step it wants counted alone.
    int Count(const QString& method, const QString& operation = QString()) {
        int n = 0;
        for (const SharePointServer::Request& r : server->requests())
            n += r.method() == method && (operation.isEmpty() || r.soapOperation() == operation);
        return n;
    }
    // Makes the manager hold a record for the path, which is what the commands take for an open
    // document. The pointer is only borrowed: the manager created the record, and TearDown has the
    // manager clean up.
    CSPDocument* Record(const char* path) {
        CSPDocument* doc = CSPDocsManager::GetInstance().CreateDocument();
        doc->SetURLanalyzer(new CURLanalyzer(Url(path)));
        return doc;
    }
    std::unique_ptr<SharePointServer> server;
    IURLLookup* previousLookup = nullptr;
};

// Downloads the same document twice, first with the name free and then with the copy attached to
// an open record, to show both the content and the choice of the local name.
TEST_F(TransferTest, DownloadMatchesTheServersBytes) {
    CURLanalyzer url(Url(kDoc));
    CDownloadFileCmd get(url);
    ASSERT_TRUE(CHttpCommand::FakeExecute(get, nullptr));
    const QString path = get.GetLocalPath();
    EXPECT_EQ(QFileInfo(path).absolutePath(), CLocalDocOpener::PrivateDirectory());
    EXPECT_EQ(QFileInfo(path).fileName(), "a.pdf");
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The mask leaves the owner's bits out, so 0600 and 0400 both pass, while 0640 would leave
    // ReadGroup set and fail.
    EXPECT_EQ(QFile::permissions(path) & others, 0) << "only the user may read the copy";
    const QJsonObject doc = server->document("/sites/a/Shared Documents/a.pdf");
    EXPECT_EQ(Sha256(path), doc.value("sha256").toString().toLatin1());

    // Taken by an open record, the name is numbered; a stale copy is reused.
    CSPDocument* record = CSPDocsManager::GetInstance().CreateDocument();
    // Attaching an opener for this path is what marks the copy as in use. Without it the second
    // download would find an unchanged leftover and take "a.pdf" again instead of "a(1).pdf".
    record->AttachLocalDocOpener(new CLocalDocOpener(path));
    CDownloadFileCmd again(url);
    ASSERT_TRUE(CHttpCommand::FakeExecute(again, nullptr));
    EXPECT_EQ(QFileInfo(again.GetLocalPath()).fileName(), "a(1).pdf");
    // The second download must leave the first copy in place, since the open record still points
    // to it.
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

// The copy of a listed document is named by the document's name decoded once:
// the href is python's quote of the name, and a "%" in the name stays.
TEST_F(TransferTest, ACopyIsNamedByTheNameDecodedOnce) {
    // Each name goes wrong in its own way if it is decoded twice or not at all. "%41 x.pdf" is
    // listed as "%2541%20x.pdf"; decoded once it is the name again, decoded twice it becomes "A
    // x.pdf". A second decoding of "a%2Fb.pdf" would bring in a slash and so a folder. In "100%
    // sure.pdf" and "50%.pdf" the percent sign starts no valid escape.
    const QStringList names = {"100% sure.pdf", "%41 x.pdf", "50%.pdf", "a%2Fb.pdf"};
    QJsonArray docs;
    for (const QString& name : names)
        docs.append(QJsonObject{{"path", "/sites/a/Docs/" + name}, {"text", "%PDF-1.4 " + name}});
    QTemporaryFile model;
    ASSERT_TRUE(model.open());
    model.write(
        QJsonDocument(QJsonObject{{"sites", QJsonArray{QJsonObject{{"path", "/sites/a"}}}},
                                  {"lists", QJsonArray{QJsonObject{{"path", "/sites/a/Docs"}}}},
                                  {"documents", docs}})
            .toJson());
    // Closing flushes the JSON to disk before the server is told to load it by name. The temporary
    // file itself stays until the object goes out of scope at the end of the test.
    model.close();
    ASSERT_TRUE(server->loadModel(model.fileName()));
    CURLanalyzer folder(Url("/sites/a/Docs/"));
    CPropfindCmd list(folder, 1);
    ASSERT_TRUE(CHttpCommand::FakeExecute(list, nullptr));
    DirectoryListing listing;
    list.GetDirectoryInfo(listing);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // The entry is asserted before it is used, because operator[] on a missing name would add
        // an empty entry and the download would then run on an empty href.
        ASSERT_EQ(listing.count(name), 1u);
        CURLanalyzer url(listing[name].strHref);
        CDownloadFileCmd get(url);
        ASSERT_TRUE(CHttpCommand::FakeExecute(get, nullptr));
        EXPECT_EQ(QFileInfo(get.GetLocalPath()).fileName(), name);
        EXPECT_EQ(Sha256(get.GetLocalPath()),
                  server->document("/sites/a/Docs/" + name).value("sha256").toString().toLatin1());
    }
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

// A later download of the same name meets the copy an earlier one left: it
// takes the name silently only while that copy holds what was downloaded (or
// nothing); a copy with other bytes goes to the unsent folder, and the box
// names where.
TEST_F(TransferTest, DownloadMeetsALeftoverCopyOfItsName) {
    // Serves twice: as the text the expected box must contain, and as the mark after which the
    // path of the kept file starts.
    const char* const kKept = "has been kept at:\n";
    struct Case {
        const char* name;
        bool downloaded;   // the leftover came from a download, else it was written by hand
        QByteArray bytes;  // what it holds then; null: as downloaded
        bool kept;
    } const cases[] = {
        {"as downloaded", true, QByteArray(), false},
        {"changed, same size", true, "%PDF-1.4 b\n", true},
        {"changed, longer", true, "%PDF-1.4 a\nmore\n", true},
        {"written by hand", false, "%PDF-1.4 hand\n", true},
        {"empty", false, "", false},
    };
    CURLanalyzer url(Url(kDoc));
    const QString path = CLocalDocOpener::PrivateDirectory() + "/a.pdf";
    // The rows share one private folder. Each ends with the fresh "a.pdf" of its second download,
    // and the next row starts from that copy; where the next row downloads first, it meets an
    // unchanged leftover and gets the same name silently.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.downloaded) {
            CDownloadFileCmd first(url);
            ASSERT_TRUE(CHttpCommand::FakeExecute(first, nullptr));
            ASSERT_EQ(first.GetLocalPath(), path);
        }
        // Null and empty differ here: QByteArray() leaves the downloaded bytes alone, while "" is
        // empty but not null, so the file is opened for writing and thereby cut to zero length.
        if (!c.bytes.isNull()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));  // in place, as an editor writes
            f.write(c.bytes);
        }
        // The host's list of boxes grows over all rows, so the row is judged by the difference:
        // one more box if the leftover was kept, none otherwise.
        const int boxes = host->MessageBoxes().size();
        if (c.kept)
            host->ExpectMessageBox(kKept, KR_ICON_INFORMATION, KR_MB_OK);
        CDownloadFileCmd again(url);
        ASSERT_TRUE(CHttpCommand::FakeExecute(again, nullptr));
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        EXPECT_EQ(again.GetLocalPath(), path);  // the name is free again either way
        EXPECT_EQ(
            Sha256(path),
            server->document("/sites/a/Shared Documents/a.pdf")["sha256"].toString().toLatin1());
        const QStringList unsent = QDir(CLocalDocOpener::UnsentDirectory()).entryList(QDir::Files);
        ASSERT_EQ(host->MessageBoxes().size() - boxes, c.kept ? 1 : 0);
        if (!c.kept) {
            EXPECT_TRUE(unsent.isEmpty()) << unsent.join(' ').toStdString();
            continue;
        }
        const QString text = host->MessageBoxes().last().text;
        // Takes the rest of the text after the mark, so the path has to be the last thing in the
        // box; further words after it would make the comparison below fail.
        const QString kept = text.mid(text.indexOf(kKept) + int(qstrlen(kKept)));
        EXPECT_EQ(kept, CLocalDocOpener::UnsentDirectory() + "/a.pdf");
        QFile k(kept);
        ASSERT_TRUE(k.open(QIODevice::ReadOnly));
        EXPECT_EQ(k.readAll(), c.bytes);
        k.close();
        // The kept file is removed so that the next row finds the unsent folder empty: a silent
        // row expects no files there, and a row that keeps its leftover expects the plain name
        // "a.pdf" again.
        QFile::remove(kept);
    }
}

// No copy can be made because the private folder cannot be used: the answer
// came (200), and the box names the folder and what is wrong with it.
TEST_F(TransferTest, DownloadIntoAnUnusablePrivateFolderSaysWhy) {
    QTemporaryDir cache, elsewhere;
    ASSERT_TRUE(cache.isValid() && elsewhere.isValid());
    const QByteArray previous = qgetenv("XDG_CACHE_HOME");
    // The private folder is looked up below this variable, so a temporary cache folder lets each
    // row put something else in its place without touching the user's own documents.
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    const QString dir = cache.path() + "/tarnwick-documents";
    // The function make puts the obstacle at the folder's path and tells whether it could; why is
    // the last line of the box that must follow from it.
    struct Case {
        const char* name;
        std::function<bool()> make;
        const char* why;
    } const cases[] = {
        {"a link", [&] { return QFile::link(elsewhere.path(), dir); },
         "It is a link to another place, not a folder of its own."},
        {"a file",
         [&] {
             QFile f(dir);
             return f.open(QIODevice::WriteOnly);
         },
         "It is not a folder."},
        {"another user's",
         [&] {
             return QDir().mkdir(dir) &&
                    ::chown(QFile::encodeName(dir).constData(), 65534, 65534) == 0;
         },
         "It belongs to another user."},
    };
    CURLanalyzer url(Url(kDoc));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This row runs as root, who can write into a folder whoever owns it. A failed write could
        // not produce the expected box then, only a test of the folder's owner.
        if (QByteArray(c.name) == "another user's" && ::getuid() != 0) {
            continue;  // only root gives a folder away
        }
        ASSERT_TRUE(c.make());
        // The log is emptied for each row, because the row expects exactly one request in it.
        server->clearRequests();
        const QString box =
            "The document could not be downloaded because the folder for "
            "downloaded documents cannot be used:\n" +
            dir + "\n" + c.why;
        host->ExpectMessageBox(box, KR_ICON_ERROR, KR_MB_OK);
        CDownloadFileCmd get(url);
        EXPECT_FALSE(CHttpCommand::FakeExecute(get, nullptr));
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        ASSERT_FALSE(host->MessageBoxes().isEmpty());
        EXPECT_EQ(host->MessageBoxes().last().text, box);
        // The folder is refused before a name for the copy is settled, so the command has no local
        // path to report. This differs from a download that breaks off in the body.
        EXPECT_TRUE(get.GetLocalPath().isEmpty());
        const QList<SharePointServer::Request> requests = server->requests();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].method(), "GET");
        EXPECT_EQ(requests[0].status(), 200);
        // For the row with the link this shows that nothing was written through it into the folder
        // it points to.
        EXPECT_TRUE(
            QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        // isDir() follows links, so without the isSymLink() test the link would count as a folder
        // and a recursive removal would be tried on it. A link or a file goes by QFile::remove,
        // which for a link removes only the link; a real folder needs the recursive call. The path
        // must be free again for the next row.
        QFileInfo(dir).isDir() && !QFileInfo(dir).isSymLink() ? QDir(dir).removeRecursively()
                                                              : QFile::remove(dir);
    }
    qputenv("XDG_CACHE_HOME", previous);
}

// Runs one failing download per row and checks that one box appears and that neither a copy nor a
// digest record stays behind.
TEST_F(TransferTest, DownloadFaultsLeaveNoCopy) {
    // The limit belongs to the engine and outlives the command. The loop sets it in each row, and
    // the row after "stall" brings this value back, so a new row with a short limit must not be
    // the last one.
    const int engineLimit = CHttpRequestHandler::Timeout();
    struct Case {
        const char* fault;
        const char* arg;
        const char* fragment;  // of the one message
        bool pathChosen;       // the failure came after the answer's head
    } const cases[] = {
        {"404", nullptr,
         "due to a server error.\nPlease contact the server administrator. \nThe "
         "status code is 404.",
         false},
        {"500", nullptr, "The status code is 500.", false},
        // Halves larger than the connection's buffers: the stand-in paces a
        // cut answer, so the cut comes while the client reads the body.
        {"cut", "4000000", "due to a network error", true},
        {"cut-midchunk", "4000000", "due to a network error", true},
        {"stall", "200000", "due to a network error", true},
        // gzip bytes under Content-Encoding although the request asked for
        // identity: not the document
        {"gzip", "always",
         "due to a network error.\nPlease check your network connection or contact the server "
         "administrator.\nThe error code is 399.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Only the stall ends by the engine's limit; the other rows by their answer.
        CHttpRequestHandler::SetTimeout(QByteArray(c.fault) == "stall" ? 600 : engineLimit);
        server->clearFaults();
        // A connection cut before the client has read the answer's head may
        // have the request sent again, as on a closed keep-alive connection:
        // a cut holds for those attempts too.
        const int times = QByteArray(c.fault).startsWith("cut") ? 3 : 1;
        ASSERT_TRUE(server->setFault("/sites/a/Shared Documents/a.pdf", c.fault, c.arg, times));
        host->ExpectMessageBox(c.fragment, KR_ICON_ERROR, KR_MB_OK);
        CURLanalyzer url(Url(kDoc));
        CDownloadFileCmd get(url);
        EXPECT_FALSE(CHttpCommand::FakeExecute(get, nullptr));
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        // A 404 or 500 fails by its status before a local name is chosen. In the other rows the
        // name was chosen and is still reported, although the file is gone, so a path that is not
        // empty does not mean that a copy exists.
        EXPECT_EQ(!get.GetLocalPath().isEmpty(), c.pathChosen);
        EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(' ').toStdString();
        EXPECT_TRUE(SumRecords().isEmpty()) << SumRecords().join(' ').toStdString();
        server->releaseHeld();
    }
    // Each row adds one box, so the total equals the number of rows; a second box for the same
    // failure would show up here.
    EXPECT_EQ(host->MessageBoxes().size(), int(sizeof cases / sizeof cases[0]));
}

// A write that fails outright (the file size limit, with SIGXFSZ ignored)
// ends the transfer there: the reply is aborted, not read to its end, and the
// box says that the document could not be saved here, and why.
TEST_F(TransferTest, AFailedWriteStopsTheDownloadAtOnce) {
    ASSERT_TRUE(
        server->setFault("/sites/a/Shared Documents/a.pdf", "trickle", "33554432:262144:10"));
    const QString dir = CLocalDocOpener::PrivateDirectory();
    host->ExpectMessageBox("The document could not be saved on this computer, in the folder:\n" +
                               dir + "\nFile too large",
                           KR_ICON_ERROR, KR_MB_OK);
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    // Only the soft limit is lowered. The hard limit keeps its value, so the process may raise the
    // soft one again afterwards without special rights.
    limited.rlim_cur = 512 * 1024;
    // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails with
    // EFBIG instead, the "File too large" of the box. It has to be ignored before the limit is
    // lowered.
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    CURLanalyzer url(Url(kDoc));
    CDownloadFileCmd get(url);
    const bool ok = CHttpCommand::FakeExecute(get, nullptr);
    // The limit holds for files written by the whole process, test output included. It is lifted
    // before the first check, and the result of the download is kept in a variable until then, so
    // that a failing check cannot leave the limit in force.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_EQ(host->MessageBoxes().size(), 1);
    _http_request_info* record = CHttpRequestHandler::GetInstance().GetRecord();
    ASSERT_TRUE(record && record->pReply);
    // This is the error a reply has after abort(). A reply read to its end would carry no error,
    // however the saving went.
    EXPECT_EQ(record->pReply->error(), QNetworkReply::OperationCanceledError)
        << "the body was read to its end";
    EXPECT_TRUE(PrivateFiles().isEmpty()) << PrivateFiles().join(' ').toStdString();
    EXPECT_TRUE(SumRecords().isEmpty()) << SumRecords().join(' ').toStdString();
    server->releaseHeld();
}

// Uploads a small, an empty and a large file and checks the answer, the box and the length
// reported. The rows build on each other: the first one creates new.pdf, which the second must
// find there to be a replacement.
TEST_F(TransferTest, UploadAnswersAndBoxes) {
    const QString local = QDir::temp().filePath("up.pdf");
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray bytes = "%PDF-1.4 uploaded\n" + QByteArray(100000, 'u');
    f.write(bytes);
    f.close();
    // A body of no bytes is still a valid upload: the document must be created, with a reported
    // length of 0 and the digest of an empty file.
    const QString empty = QDir::temp().filePath("empty.pdf");
    QFile e(empty);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.close();
    // more than the sockets' buffers hold: an early answer finds it still going
    const QString big = QDir::temp().filePath("big.pdf");
    QFile b(big);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write(bytes);
    b.write(QByteArray(16 << 20, 'b'));
    b.close();

    struct Case {
        const char* name;
        const char* path;
        QString file;
        const char* fault;       // on the path, once
        const char* putreplace;  // status of a replacing PUT
        bool ok;
        const char* fragment;  // the one box, or null
        int icon;
    } const cases[] = {
        {"new: 201", "/sites/a/Shared%20Documents/new.pdf", local, nullptr, nullptr, true, nullptr,
         0},
        {"replace: 204", "/sites/a/Shared%20Documents/new.pdf", local, nullptr, "204", true,
         nullptr, 0},
        {"empty file", "/sites/a/Shared%20Documents/zero.pdf", empty, nullptr, nullptr, true,
         nullptr, 0},
        {"409", "/sites/a/Shared%20Documents/new.pdf", local, "409", nullptr, false,
         "You must first check out this document before making changes.", KR_ICON_WARNING},
        {"413", "/sites/a/Shared%20Documents/new.pdf", local, "413", nullptr, false,
         "This file is too big for the current operation.", KR_ICON_INFORMATION},
        {"404", "/sites/a/Shared%20Documents/new.pdf", local, "404", nullptr, false,
         "could not be uploaded due to a server error.\nPlease contact the server "
         "administrator. \nThe status code is 404.",
         KR_ICON_ERROR},
        {"201 before the body went", "/sites/a/Shared%20Documents/new.pdf", big, "early-answer",
         nullptr, false, "could not be uploaded due to a network error.", KR_ICON_ERROR},
        {"unreadable file", "/sites/a/Shared%20Documents/new.pdf",
         QDir::temp().filePath("missing.pdf"), nullptr, nullptr, false,
         "Could not connect to the server.", KR_ICON_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are dropped before each row, so one that the row before did not use up cannot hit
        // this upload.
        server->clearFaults();
        if (c.fault) {
            ASSERT_TRUE(server->setFault("/sites/a/Shared Documents/new.pdf", c.fault, {}, 1));
        }
        if (c.putreplace) {
            ASSERT_TRUE(server->setPutReplaceStatus(QString(c.putreplace).toInt()));
        }
        // A row without a fragment expects no box. For the others the check of pending boxes after
        // the command fails if the announced box never came.
        if (c.fragment)
            host->ExpectMessageBox(c.fragment, c.icon, KR_MB_OK);
        server->clearRequests();
        CURLanalyzer url(Url(c.path));
        CUploadFileCmd put(url, c.file);
        EXPECT_EQ(CHttpCommand::FakeExecute(put, nullptr), c.ok);
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        if (c.ok) {
            const QList<SharePointServer::Request> log = server->requests();
            ASSERT_FALSE(log.isEmpty());
            EXPECT_EQ(log.last().method(), "PUT");
            // The expected status depends on the row's name: one that starts with "replace" wants
            // 204, the others 201. Renaming a row can therefore change what it tests.
            EXPECT_EQ(log.last().status(), QByteArray(c.name).startsWith("replace") ? 204 : 201);
            EXPECT_EQ(put.GetUploadedLength(), quint64(QFileInfo(c.file).size()));
            // The row holds the path as it goes into the URL, while the server looks documents up
            // by the decoded one: "Shared%20Documents" becomes "Shared Documents".
            const QString decoded = QUrl::fromPercentEncoding(c.path);
            EXPECT_EQ(server->document(decoded).value("sha256").toString().toLatin1(),
                      Sha256(c.file));
        } else {
            // A failed upload reports 0 even if part of the body had gone out, as in the row with
            // the early answer. The length therefore counts completed uploads, not bytes sent.
            EXPECT_EQ(put.GetUploadedLength(), 0u);
        }
    }
}

// A server that takes a body slowly: 8 KiB every 20 ms into a small receive
// buffer, so that the client waits for room before each piece. It answers a
// HEAD with 404 and the body with 201, on kept-alive connections.
const char* const kSlowReader = R"(
import socket, sys, threading, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
s.bind(("127.0.0.1", 0))
s.listen(8)
print("PORT %d" % s.getsockname()[1], flush=True)
def serve(c):
    f = c.makefile("rb")
    while True:
        line = f.readline()
        if not line:
            return
        method, length = line.split(b" ")[0], 0
        while True:
            h = f.readline()
            if h in (b"\r\n", b"\n", b""):
                break
            if h.lower().startswith(b"content-length:"):
                length = int(h.split(b":")[1])
        got = 0
        while got < length:
            piece = f.read1(min(8192, length - got))
            if not piece:
                return
            got += len(piece)
            time.sleep(0.02)
        status = b"404 Not Found" if method == b"HEAD" else b"201 Created"
        c.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Length: 0\r\n\r\n")
def accept():
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()
threading.Thread(target=accept, daemon=True).start()
for line in sys.stdin:
    if line.strip() == "quit":
        break
    print("OK", flush=True)
)";

// Processor time of the calling thread alone. It stands still while the thread sleeps, and the
// work of other threads in the process does not count, so its growth over a call shows how busy
// the waiting thread itself was.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// While a body goes out fast the wait keeps its loop from sleeping between
// pieces; a slow server must not turn that into a busy wait: the thread
// sleeps through the pauses.
TEST_F(TransferTest, SlowUploadLeavesTheThreadAsleepBetweenPieces) {
    QTemporaryFile script;
    ASSERT_TRUE(script.open());
    script.write(kSlowReader);
    // Closed so that the script is on disk in full before the interpreter reads it by name.
    script.close();
    ScriptProcess slow;
    // The script binds port 0, so the system picks a free port and tests running side by side do
    // not collide.
    const int port = slow.startServer(script.fileName(), {});
    ASSERT_GT(port, 0) << slow.error().toStdString();
    QTemporaryFile local;
    ASSERT_TRUE(local.open());
    // The body is 14 + 524288 bytes. Read in pieces of at most 8192 bytes it takes 65 reads or
    // more, each followed by 20 ms of sleep, so the answer comes after 1.3 s at the earliest. A
    // shorter body would miss the lower bound on the time below.
    local.write("%PDF-1.4 slow\n" + QByteArray(512 * 1024, 's'));
    local.close();

    CURLanalyzer url(QString("http://127.0.0.1:%1/sites/a/Docs/slow.pdf").arg(port));
    CUploadFileCmd put(url, local.fileName());
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = ThreadCpuSeconds();
    ASSERT_TRUE(CHttpCommand::FakeExecute(put, nullptr));
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    const double seconds = wall.nsecsElapsed() / 1e9;
    EXPECT_EQ(put.GetUploadedLength(), quint64(local.size()));
    // 64 pauses of 20 ms at least: the server did take it slowly.
    ASSERT_GT(seconds, 1.2);
    // The bound grows with the measured time, so a loaded machine does not fail the test merely by
    // being slow. For an upload of 1.3 s it allows about 0.45 s of processor time, while a loop
    // that spins would use close to the full 1.3 s.
    EXPECT_LT(cpu, 0.35 * seconds)
        << "this thread ran " << cpu << " s of a " << seconds << " s upload";
}

// Checks out a document that is not open, once for each kind of answer, and then looks at the
// request that was sent.
TEST_F(TransferTest, CheckOutResults) {
    // Since "" leaves the decision to the server, the row for an empty result has to use a single
    // space.
    struct Case {
        const char* name;
        const char* fault;   // on the Lists service of the folder
        const char* result;  // the document's answer ("" : the server decides)
        bool ok;
        const char* fragment;
    } const cases[] = {
        {"true", nullptr, "", true, nullptr},
        {"false", nullptr, "false", false,
         "could not be checked out due to an unknown error.\nPlease contact the server "
         "administrator."},
        {"empty result", nullptr, " ", false, "due to an unknown error"},
        {"500", "500", "", false,
         "could not be checked out due to a server error.\nPlease contact the server "
         "administrator. \nThe status code is 500."},
    };
    const QString model = QDir::temp().filePath("model.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile m(model);
        ASSERT_TRUE(m.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The model is written anew for each row because the rows differ in the answer and the
        // first one leaves the document checked out. arg() replaces only a percent sign followed
        // by a number, so "%1" is filled in while the "%PDF-1.4" in the text stays as it is.
        m.write(QString(R"({"sites": [{"path": "/sites/a"}],
            "lists": [{"path": "/sites/a/Shared Documents", "title": "Documents"}],
            "documents": [{"path": "/sites/a/Shared Documents/a.pdf", "text": "%PDF-1.4",
                           "checkout_result": "%1"}]})")
                    .arg(c.result)
                    .toUtf8());
        m.close();
        ASSERT_TRUE(server->loadModel(model));
        server->clearFaults();
        if (c.fault) {
            ASSERT_TRUE(server->setFault("/sites/a/Shared Documents/_vti_bin", c.fault, {}, 1));
        }
        if (c.fragment)
            host->ExpectMessageBox(c.fragment, KR_ICON_ERROR, KR_MB_OK);
        server->clearRequests();
        CURLanalyzer url(Url(kDoc));
        CCheckoutCmd checkout(url);
        EXPECT_EQ(CHttpCommand::FakeExecute(checkout, nullptr), c.ok);
        EXPECT_FALSE(checkout.FailedDuetoDocOnServerUpdated());
        EXPECT_EQ(host->PendingMessageBoxes(), 0);
        // not open: sent at once, without the other-user and server-copy tests
        EXPECT_EQ(Count("POST"), 1);
        EXPECT_EQ(Count("HEAD"), 0);
        const QList<SharePointServer::Request> log = server->requests();
        ASSERT_FALSE(log.isEmpty());
        // The request goes to the Lists service below the document's own folder, not below the
        // site. The log shows the path encoded, whereas the fault above is set on the decoded one.
        EXPECT_EQ(log.last().path(), "/sites/a/Shared%20Documents/_vti_bin/Lists.asmx");
        if (c.fault)
            continue;  // answered before the envelope was read
        EXPECT_EQ(log.last().soapOperation(), "CheckOutFile");
        const QJsonArray params = log.last().soapParams();
        // The parameters are compared by position, so the size is asserted first: the document's
        // full URL, then the text "false".
        ASSERT_EQ(params.size(), 2);
        EXPECT_EQ(params.at(0).toObject().value("text").toString(), url.GetURL());
        EXPECT_EQ(params.at(1).toObject().value("text").toString(), "false");
        if (c.ok) {
            EXPECT_EQ(server->document("/sites/a/Shared Documents/a.pdf").value("checkout"),
                      "anonymous");
        }
    }
}

// With an open record the command first tests whether the check-out makes sense and may stop
// before it sends one. The three steps show a document held by another user, one whose server copy
// has changed, and one that passes.
TEST_F(TransferTest, CheckOutFilterOfAnOpenDocument) {
    // Held by another user: the box names the full URL, nothing is sent.
    Record(kHeld);
    CURLanalyzer held(Url(kHeld));
    host->ExpectMessageBox(held.GetURL() +
                               " has been checked out by another user.\nYou cannot "
                               "check it out until the other user has checked it in.",
                           KR_ICON_INFORMATION, KR_MB_OK);
    CCheckoutCmd refused(held);
    EXPECT_FALSE(CHttpCommand::FakeExecute(refused, nullptr));
    // Stopped means that the command's own test ended it, as opposed to an answer from the server
    // that reports a failure.
    EXPECT_TRUE(refused.IsStopped());
    EXPECT_FALSE(refused.FailedDuetoDocOnServerUpdated());
    // Only CheckOutFile is counted, so a question that the test itself puts to the server
    // beforehand does not disturb the check.
    EXPECT_EQ(Count("POST", "CheckOutFile"), 0);

    // The server copy changed since it was opened: silent, flagged.
    server->clearRequests();
    CSPDocument* doc = Record(kDoc);
    // The record holds the length the document had when it was opened. With 3 in it, the length
    // that the HEAD request brings back does not match, and the server copy counts as changed. The
    // last step stores the true size and the same comparison passes.
    doc->GetStatus()->m_nContentLength = 3;
    CURLanalyzer url(Url(kDoc));
    CCheckoutCmd changed(url);
    EXPECT_FALSE(CHttpCommand::FakeExecute(changed, nullptr));
    EXPECT_TRUE(changed.FailedDuetoDocOnServerUpdated());
    EXPECT_EQ(Count("POST", "CheckOutFile"), 0);
    EXPECT_EQ(Count("HEAD"), 1);

    // Unchanged: the check-out goes out.
    doc->GetStatus()->m_nContentLength =
        quint64(server->document("/sites/a/Shared Documents/a.pdf").value("size").toInt());
    CCheckoutCmd sent(url);
    EXPECT_TRUE(CHttpCommand::FakeExecute(sent, nullptr));
    EXPECT_EQ(Count("POST", "CheckOutFile"), 1);
    // The one box is that of the first step: a changed server copy is reported by the flag alone,
    // and the caller has to ask for it.
    EXPECT_EQ(host->MessageBoxes().size(), 1);
}

// The command asks the user before it does anything else. The blocks share one server and run in
// order, so the state of the document and the request log carry over from one to the next.
TEST_F(TransferTest, UndoCheckOut) {
    const char* ask = "The checkout for this file will be discarded";
    CURLanalyzer url(Url(kDoc));
    {
        SCOPED_TRACE("No");
        // The last argument is the button with which the host answers the box, here the refusal.
        host->ExpectMessageBox(ask, KR_ICON_WARNING, KR_MB_NO);
        CUndoCheckoutCmd undo(url, true);
        EXPECT_FALSE(CHttpCommand::FakeExecute(undo, nullptr));
        // After a No not a single request goes out. The log needs no clearing for this, as the
        // server has just been started for this test.
        EXPECT_TRUE(server->requests().isEmpty());
    }
    {
        SCOPED_TRACE("not checked out: own warning");
        // Two boxes are announced: the question, answered with Yes, and then the warning that
        // follows the server's answer.
        host->ExpectMessageBox(ask, KR_ICON_WARNING, KR_MB_YES);
        host->ExpectMessageBox("Checkout could not be discarded due to an unknown error.",
                               KR_ICON_WARNING, KR_MB_OK);
        CUndoCheckoutCmd undo(url, true);
        EXPECT_FALSE(CHttpCommand::FakeExecute(undo, nullptr));
        // The request did go out, so this warning rests on the server's answer and not on a test
        // made beforehand.
        EXPECT_EQ(Count("POST", "UndoCheckOut"), 1);
    }
    {
        SCOPED_TRACE("checked out: true");
        // The document has to be checked out first, or the server would refuse the undo as in the
        // block before.
        CCheckoutCmd checkout(url);
        ASSERT_TRUE(CHttpCommand::FakeExecute(checkout, nullptr));
        host->ExpectMessageBox(ask, KR_ICON_WARNING, KR_MB_YES);
        CUndoCheckoutCmd undo(url, true);
        EXPECT_TRUE(CHttpCommand::FakeExecute(undo, nullptr));
        EXPECT_EQ(server->document("/sites/a/Shared Documents/a.pdf").value("checkout"), "");
    }
    {
        SCOPED_TRACE("500: the network text with the status");
        ASSERT_TRUE(server->setFault("/sites/a/Shared Documents/_vti_bin", "500", {}, 1));
        host->ExpectMessageBox(ask, KR_ICON_WARNING, KR_MB_YES);
        host->ExpectMessageBox(
            "Checkout could not be discarded due to a network error.\nPlease "
            "check your network connection or contact the server "
            "administrator.\nThe error code is 500.",
            KR_ICON_ERROR, KR_MB_OK);
        CUndoCheckoutCmd undo(url, false);
        EXPECT_FALSE(CHttpCommand::FakeExecute(undo, nullptr));
    }
    {
        SCOPED_TRACE("the target's record is tested, whatever is active");
        Record(kHeld);
        CURLanalyzer held(Url(kHeld));
        // The log still holds the UndoCheckOut requests of the blocks above, which would spoil the
        // count of zero below.
        server->clearRequests();
        host->ExpectMessageBox(ask, KR_ICON_WARNING, KR_MB_YES);
        // The refusal comes after the user has said Yes to the question, but before an
        // UndoCheckOut is sent.
        host->ExpectMessageBox("as the document is checked out by another user.", KR_ICON_WARNING,
                               KR_MB_OK);
        CUndoCheckoutCmd undo(held, true);
        EXPECT_FALSE(CHttpCommand::FakeExecute(undo, nullptr));
        EXPECT_EQ(Count("POST", "UndoCheckOut"), 0);
    }
    // Checked once for all blocks: a box that was announced in one of them but never shown is
    // still pending here.
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
}
}  // namespace
