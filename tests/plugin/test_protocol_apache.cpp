// The commands' transport against a real WebDAV server (apache2 with mod_dav):
// folder and file probes, the HEAD length, GET and PUT compared with the disk,
// and both sign-in realms through the credential dialog.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <memory>

#include "ApacheServer.h"
#include "CMetaInfoCommands.h"
#include "CPropfindCmd.h"
#include "CUploadFileCmd.h"
#include "ModalAnswerer.h"
#include "protocol_test_util.h"

namespace {

// Each test starts its own server through Start, optionally with users and extra configuration.
// The server object, and the bytes of the one document it begins with, are kept here so that tests
// can compare answers with the disk.
class ApacheTransportTest : public ProtocolTest {
protected:
    // The assertions return from Start alone, so a test goes on even if the server did not come
    // up. Calling it again replaces the previous server and writes the document anew.
    void Start(ApacheServer::Options o = ApacheServer::Options()) {
        apache.reset(new ApacheServer(o));
        ASSERT_TRUE(apache->start()) << apache->error().toStdString();
        ASSERT_TRUE(QDir(apache->root()).mkpath("Docs"));
        // the server's children may run as another user
        QFile::setPermissions(apache->root() + "/Docs", QFileDevice::Permissions(0x7777));
        QFile f(apache->root() + "/Docs/a.pdf");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is 9 + 70000 + 7 = 70016 bytes, the number that the length probes must
        // return.
        content = QByteArray("%PDF-1.4\n") + QByteArray(70000, 'x') + "\n%%EOF\n";
        f.write(content);
        f.close();
        QFile::setPermissions(f.fileName(), QFile::permissions(f.fileName()) |
                                                QFileDevice::WriteOther | QFileDevice::ReadOther);
    }
    // The status is taken from the last request recorded by the shared handler, so it must be read
    // before another command runs. Without a record or a reply it is 0, which matches no expected
    // status.
    int LastStatus() {
        _http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord();
        return r && r->pReply
                   ? r->pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                   : 0;
    }
    QString Url(const char* path) { return apache->url(path).toString(); }

    std::unique_ptr<ApacheServer> apache;
    QByteArray content;
};

TEST_F(ApacheTransportTest, Table) {
    Start();
    CURLanalyzer folder(Url("/Docs"));
    CPropfindCmd list(folder, 1);
    EXPECT_TRUE(CHttpCommand::FakeExecute(list, nullptr)) << apache->errorLog().toStdString();
    // 207 is WebDAV's Multi-Status, the normal success answer to PROPFIND; a plain 200 would mean
    // that the request was not handled by mod_dav.
    EXPECT_EQ(LastStatus(), 207);
    DirectoryListing listing;
    EXPECT_TRUE(list.GetDirectoryInfo(listing));  // no display names: nothing to list

    CURLanalyzer doc(Url("/Docs/a.pdf"));
    CPropfindCmd probe(doc, 0);
    EXPECT_TRUE(CHttpCommand::FakeExecute(probe, nullptr));
    EXPECT_EQ(LastStatus(), 207);
    EXPECT_FALSE(probe.IsFolder());

    CURLanalyzer missing(Url("/Docs/none.pdf"));
    CPropfindCmd gone(missing, 0);
    // This has to be set before the command runs. The failure then stays with the command, which
    // holds the 404, and the host shows no message box.
    gone.LetErrorEscape();
    EXPECT_FALSE(CHttpCommand::FakeExecute(gone, nullptr));
    EXPECT_EQ(gone.GetHttpStatusCode(), 404u);
    EXPECT_TRUE(host->MessageBoxes().isEmpty());

    CGetContentLengthCmd length(doc);
    EXPECT_TRUE(CHttpCommand::FakeExecute(length, nullptr));
    EXPECT_EQ(length.GetContentLength(), content.size());

    const QString copy = QDir::temp().filePath("a-copy.pdf");
    TestVerbCmd get(doc, CRPCpkgHeadHelper::kGetFile);
    get.downloadTo = copy;
    EXPECT_TRUE(CHttpCommand::FakeExecute(get, nullptr));
    // cmp exits with 0 only when both files are byte for byte the same, so the check does not lean
    // on the code under test.
    EXPECT_EQ(QProcess::execute("cmp", {copy, apache->root() + "/Docs/a.pdf"}), 0);

    CGetOptionsCmd options(folder);
    EXPECT_TRUE(CHttpCommand::FakeExecute(options, nullptr));

    struct Put {
        const char* path;
        int status;
        bool ok;
    };
    // The order matters. The first PUT creates the file (201 Created), the second finds it there
    // and overwrites it (204 No Content), and the third names a folder that does not exist, which
    // WebDAV answers with 409 Conflict.
    for (const Put& p : {Put{"/Docs/new.pdf", 201, true}, Put{"/Docs/new.pdf", 204, true},
                         Put{"/Missing/new.pdf", 409, false}}) {
        SCOPED_TRACE(p.path);
        CURLanalyzer target(Url(p.path));
        // The path is appended so that the stored bytes differ from those of a.pdf and a mix-up of
        // files would be noticed.
        QByteArray bytes = content + p.path;
        TestVerbCmd put(target, CRPCpkgHeadHelper::kPutFile);
        put.body = bytes;
        put.LetErrorEscape();
        EXPECT_EQ(CHttpCommand::FakeExecute(put, nullptr), p.ok);
        if (p.ok) {
            EXPECT_EQ(LastStatus(), p.status);
            QFile f(apache->root() + p.path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), bytes);
        } else {
            // On failure the status is read from the command itself, while the successful cases
            // read it from the handler's record.
            EXPECT_EQ(put.GetHttpStatusCode(), unsigned(p.status));
        }
    }
}

// Names that differ only by their blanks, side by side on the real server,
// each with its own name set as its display name by curl's PROPPATCH: one row
// each, and each row's href names its own file. python3's XML parser reads
// the same names from the same answer.
TEST_F(ApacheTransportTest, NamesThatDifferByTheirBlanks) {
    Start();
    // The names differ by a leading blank, a trailing blank or a leading tab. Any trimming on the
    // way would make two of them collide and lose a row.
    const QStringList files = {"a.pdf", " a.pdf", "a.pdf ", "\ta.pdf", "b.pdf"};
    const QStringList folders = {"sub", " sub"};
    for (const QString& name : files) {
        QFile f(apache->root() + "/Docs/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("%PDF-1.4 " + name).toUtf8());
    }
    for (const QString& name : folders) {
        ASSERT_TRUE(QDir(apache->root() + "/Docs").mkdir(name));
        // the server keeps a folder's properties inside it
        QFile::setPermissions(apache->root() + "/Docs/" + name, QFileDevice::Permissions(0x7777));
    }
    for (const QString& name : files + folders) {
        // The tab is written as a character reference so that it reaches the server's XML parser
        // as data, whatever is done to literal white space.
        const QString body =
            "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set>"
            "<D:prop><D:displayname>" +
            QString(name).replace("\t", "&#9;") +
            "</D:displayname></D:prop></D:set></D:propertyupdate>";
        QProcess curl;
        // With -f curl exits with an error for HTTP statuses of 400 and above, which the exit code
        // check relies on. Names are percent-encoded, so a blank becomes %20 and a tab %09, and
        // folders get a trailing slash to name the collection itself.
        curl.start("curl", {"-s", "-f", "-o", "/dev/null", "-X", "PROPPATCH", "-H",
                            "Content-Type: text/xml", "--data-binary", body,
                            Url("/Docs/") + QUrl::toPercentEncoding(name) +
                                (folders.contains(name) ? "/" : "")});
        ASSERT_TRUE(curl.waitForFinished(20000));
        ASSERT_EQ(curl.exitCode(), 0) << name.toStdString() << apache->errorLog().toStdString();
    }

    CURLanalyzer folder(Url("/Docs/"));
    CPropfindCmd list(folder, 1);
    ASSERT_TRUE(CHttpCommand::FakeExecute(list, nullptr)) << apache->errorLog().toStdString();
    DirectoryListing listing;
    list.GetDirectoryInfo(listing);
    QStringList names;
    // The key of each entry is the display name and its value carries the href. Both are checked
    // against each other, so two rows with swapped hrefs would fail even though the set of names
    // is right.
    for (const auto& e : listing) {
        names << e.first;
        // the href names the file or folder of that name (the server says
        // nothing of folders that this reader takes: all are documents here)
        QString last = QUrl(e.second.strHref).path(QUrl::FullyDecoded);
        if (last.endsWith('/'))
            last.chop(1);
        // For the folder with a leading blank, the decoded path /Docs/ sub/ loses its last slash,
        // and what follows the remaining last slash is the name with its blank intact.
        EXPECT_EQ(last.mid(last.lastIndexOf('/') + 1), e.first);
    }
    QStringList expected = files + folders;
    expected.sort();
    // Only expected is sorted; names stays in the order of the listing, which must therefore
    // already be sorted. The tab comes first, then the blanks, then the letters. Joining with a
    // bar makes stray blanks visible in a failure message.
    EXPECT_EQ(names.join('|').toStdString(), expected.join('|').toStdString());

    // The same answer as python3 reads it.
    QProcess fetch;
    // The address is passed as an argument after the script, where sh sees it as $0, so it needs
    // no quoting inside the script. repr prints each name in quotes with a tab as \t, which keeps
    // the blanks readable line by line.
    fetch.start("sh", {"-c",
                       "curl -s -f -X PROPFIND -H 'Depth: 1' \"$0\" | python3 -c \""
                       "import sys, xml.etree.ElementTree as E\n"
                       "for d in E.parse(sys.stdin).iter('{DAV:}displayname'): "
                       "print(repr(d.text))\"",
                       Url("/Docs/")});
    ASSERT_TRUE(fetch.waitForFinished(20000));
    QStringList seen = QString::fromUtf8(fetch.readAllStandardOutput()).split('\n');
    seen.removeAll(QString());
    QStringList ours;
    // Our names are put into the form that repr prints: quoted, with a tab replaced by a backslash
    // and a t. Both lists are then sorted, since python3 prints in the server's order.
    for (const QString& n : names)
        ours << "'" + QString(n).replace("\t", "\\t") + "'";
    seen.sort();
    ours.sort();
    EXPECT_EQ(seen.join('|').toStdString(), ours.join('|').toStdString());
}

TEST_F(ApacheTransportTest, RealmsThroughTheDialog) {
    for (bool digest : {false, true}) {
        SCOPED_TRACE(digest ? "digest" : "basic");
        ApacheServer::Options o;
        o.users = {{"alice", "pw-apache-7"}};
        o.digest = digest;
        Start(o);
        // The provider is shared by the whole process. An account kept from the basic round would
        // sign in to the digest round without a dialog.
        CAuthProvider::GetInstance().Clear();
        ModalAnswerer answerer;
        int shown = 0;
        // The returned handler copies the password pointer but refers to shown, so it must not be
        // used after the round that declared the counter.
        auto answer = [&](const char* password) {
            return [&shown, password](QWidget* dlg) {
                ++shown;
                ModalAnswerer::setText(dlg, "LE_Username", "alice");
                ModalAnswerer::setText(dlg, "LE_Password", password);
                // The box starts checked, so this click clears it.
                ModalAnswerer::click(dlg, "checkBox");  // do not save
                ModalAnswerer::click(dlg, "PB_OK_2");
            };
        };
        // Answers are used in the order given. The wrong password must bring the dialog up a
        // second time, and the right one must end it, hence a count of exactly 2.
        answerer.expect("DomainLoginDlg", answer("wrong-pw-1"));
        answerer.expect("DomainLoginDlg", answer("pw-apache-7"));
        CURLanalyzer doc(Url("/Docs/a.pdf"));
        CGetContentLengthCmd length(doc);
        EXPECT_TRUE(CHttpCommand::FakeExecute(length, nullptr)) << apache->errorLog().toStdString();
        EXPECT_EQ(length.GetContentLength(), content.size());
        EXPECT_EQ(shown, 2);
        EXPECT_TRUE(answerer.done());
        // Start would construct the next server before destroying the old one, so the old one is
        // ended here first.
        apache.reset();
    }
}

// A large save after a pause longer than the server's keep-alive and the
// life of its Digest nonces: the body reaches the real server once (its own
// count of the bytes it read, mod_logio's %I), and the file is the one sent.
TEST_F(ApacheTransportTest, ALargeSaveReachesTheServerOnce) {
    const QString big = QDir::temp().filePath("apache-big.pdf");
    // 20 << 20 is 20971520 bytes. After the 9 byte header, 19 whole blocks fit and the last is cut
    // to 1048567 bytes, so the file has exactly this size.
    const qint64 size = 20 << 20;
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
        const QByteArray block(1 << 20, 'b');
        while (f.size() < size)
            f.write(block.constData(), qMin<qint64>(block.size(), size - f.size()));
    }
    for (bool digest : {false, true}) {
        SCOPED_TRACE(digest ? "digest" : "basic");
        ApacheServer::Options o;
        o.users = {{"alice", "pw-apache-7"}};
        o.digest = digest;
        o.serverConfig = "KeepAliveTimeout 1\n" + ApacheServer::wireLogConfig();
        if (digest)
            o.extraConfig = "  AuthDigestNonceLifetime 1\n";
        Start(o);
        CAuthProvider::GetInstance().Clear();
        CHttpRequestHandler::GetInstance().Clean();
        ModalAnswerer answerer;
        // One answer only is prepared: the upload has to reuse the sign-in of the length probe
        // even though the nonce has expired by then.
        answerer.expect("DomainLoginDlg", [](QWidget* dlg) {
            ModalAnswerer::setText(dlg, "LE_Username", "alice");
            ModalAnswerer::setText(dlg, "LE_Password", "pw-apache-7");
            ModalAnswerer::click(dlg, "checkBox");  // do not save
            ModalAnswerer::click(dlg, "PB_OK_2");
        });
        CURLanalyzer doc(Url("/Docs/a.pdf"));
        CGetContentLengthCmd length(doc);
        EXPECT_TRUE(CHttpCommand::FakeExecute(length, nullptr)) << apache->errorLog().toStdString();
        // The sleep of 2.5 seconds outlasts both limits of 1 second, the keep-alive and the nonce.
        // It also blocks the event loop, so Qt cannot notice the closed connection before the
        // upload begins.
        QThread::msleep(2500);  // busy: the close and the nonce's end go unseen
        // The log's size is taken after the probe, so that only bytes logged from here on are
        // counted for the upload.
        const qint64 before = QFileInfo(apache->wireLog()).size();
        CURLanalyzer target(Url("/Docs/big.pdf"));
        CUploadFileCmd put(target, big);
        EXPECT_TRUE(CHttpCommand::FakeExecute(put, nullptr)) << apache->errorLog().toStdString();
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(QProcess::execute("cmp", {big, apache->root() + "/Docs/big.pdf"}), 0);
        QStringList lines;
        // The log must be read while the server object still exists; lines is a local copy and
        // stays usable for the messages below.
        const qint64 wire = apache->wireBytes(before, "PUT 201", &lines);
        apache.reset();
        EXPECT_GE(wire, size) << lines.join(", ").toStdString();
        // The tenth allowed for headers and framing makes the limit 23068672 bytes. A body sent
        // twice would need at least 41943040 and fail.
        EXPECT_LE(wire, size + size / 10) << lines.join(", ").toStdString();
    }
    QFile::remove(big);
}

}  // namespace
