// The open road in reader-host with the private folder on a small tmpfs (the
// test mounts it, which needs root): a folder with no room left, and one with
// room for all but the last piece of the document. Neither copy is opened or
// checked out, no box speaks of the network, and nothing is left in the
// private or unsent folders at quit. Then copies whose record of the server's
// bytes the full disk cannot take: one just downloaded and one just uploaded
// are closed without a word of unsent changes, and nothing is kept.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <errno.h>
#include <unistd.h>

#include "SharePointServer.h"
#include "TestCA.h"
#include "TestWait.h"
#include "fulldisk_util.h"
#include "reader_host_run.h"

#ifdef KV_READER_HOST
namespace {
// 1 MiB and 10 KiB: the last piece is small enough to sit in the file's
// buffer until the flush.
const int kDocSize = 1058816;
const QByteArray kSmall = "%PDF-1.4\n% served\n%%EOF\n";
const QByteArray kChanged = "%PDF-1.4 changed in reader-host";

class OpenRoadFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting the small tmpfs for the private folder needs root";
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        QByteArray bytes = "%PDF-1.4\n% served\n";
        while (bytes.size() < kDocSize - 6)
            bytes += char('a' + bytes.size() % 26);
        bytes += "\n%%EOF";
        ASSERT_EQ(bytes.size(), kDocSize);
        const QString model = QDir::tempPath() + "/fulldisk-model.json";
        ASSERT_TRUE(WriteDocsModel(
            model, {{"/sites/s/Docs/a.pdf", bytes}, {"/sites/s/Docs/b.pdf", kSmall}}));
        server.reset(new SharePointServer(
            SharePointServer::Options{ca.host().cert, ca.host().key, false, model}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        site = "https://" + server->hostPort() + "/sites/s/";
        ASSERT_TRUE(RegisterOnlySite(site));
        previousCache = qgetenv("XDG_CACHE_HOME");
    }
    void TearDown() override {
        if (disk) {
            qputenv("XDG_CACHE_HOME", previousCache);
            EXPECT_TRUE(disk->Unmount()) << errno;
        }
    }
    // A tmpfs as the cache folder, filled until `leaveFree` bytes are free.
    void MountCache(const QString& options, qint64 leaveFree) {
        mounted = QDir::tempPath() + "/fulldisk-cache";
        disk.reset(new SmallDisk(mounted));
        ASSERT_TRUE(disk->Mount(options)) << errno;
        disk->Fill(leaveFree);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(mounted));
    }
    void UnmountCache() {
        qputenv("XDG_CACHE_HOME", previousCache);
        ASSERT_TRUE(disk->Unmount()) << errno;
        disk.reset();
    }
    HostRun Run(const QString& script,
                const std::function<void(QProcess&)>& whileRunning = nullptr) {
        HostRun run = RunHost(script, ca.caFile(), "fulldisk", {}, whileRunning);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
            EXPECT_FALSE(run.err.contains(bad)) << run.err.toStdString();
        return run;
    }
    QStringList Files(const QString& sub) const {
        return QDir(mounted + "/tarnwick-documents/" + sub).entryList(QDir::Files);
    }

    TestCA ca;
    std::unique_ptr<SharePointServer> server;
    std::unique_ptr<SmallDisk> disk;
    QString site, mounted;
    QByteArray previousCache;
};

TEST_F(OpenRoadFullDisk, ACopyThatCannotBeStoredIsNeitherOpenedNorCheckedOut) {
    struct Case {
        const char* name;
        const char* options;
        qint64 leaveFree;
    } const cases[] = {
        {"full", "size=256k,mode=0755", 0},
        {"nearly full", "size=2m,mode=0755", kDocSize - 6144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MountCache(c.options, c.leaveFree);
        const QString folder = mounted + "/tarnwick-documents";
        server->clearRequests();
        const HostRun run =
            Run("answer \"could not be saved on this computer\" ok\n"
                "choose-place " +
                site +
                "\n"
                "double-click-row TW_DirectoryList Docs\n"
                "wait-idle\n"
                "double-click-row TW_DirectoryList a.pdf\n"
                "wait-idle\n"
                "quit\n");
        EXPECT_EQ(run.Boxes(),
                  QStringList("The document could not be saved on this computer, in the folder:\n" +
                              folder + "\nNo space left on device"));
        EXPECT_TRUE(run.Boxes().filter("network").isEmpty())
            << run.Boxes().join('\n').toStdString();
        EXPECT_TRUE(run.Calls("KRDocOpenFromFile").isEmpty());
        QStringList operations;
        for (const SharePointServer::Request& r : server->requests())
            operations << r.method() + " " + r.soapOperation();
        EXPECT_TRUE(operations.contains("GET ")) << operations.join('\n').toStdString();
        EXPECT_FALSE(operations.filter("CheckOutFile").size())
            << operations.join('\n').toStdString();
        EXPECT_TRUE(Files("").isEmpty()) << Files("").join(' ').toStdString();
        EXPECT_TRUE(Files(".sums").isEmpty()) << Files(".sums").join(' ').toStdString();
        EXPECT_TRUE(Files("unsent").isEmpty()) << Files("unsent").join(' ').toStdString();
        UnmountCache();
    }
}

// Downloaded onto a disk with room for the copy and not for its record, opened
// and closed unchanged: the copy goes without a box, as any unchanged copy.
TEST_F(OpenRoadFullDisk, AnUnchangedCopyOnAFullDiskGoesQuietlyAtClose) {
    MountCache("size=2m,mode=0755", (kDocSize + 4095) / 4096 * 4096);
    const QString copy = mounted + "/tarnwick-documents/a.pdf";
    const HostRun run = Run("choose-place " + site +
                            "\n"
                            "double-click-row TW_DirectoryList Docs\n"
                            "wait-idle\n"
                            "double-click-row TW_DirectoryList a.pdf\n"
                            "wait-dialog CheckOutPromptDlg\n"
                            "click PB_Open\n"
                            "wait-idle\n"
                            "close " +
                            copy +
                            "\n"
                            "wait-idle\n"
                            "quit\n");
    const QList<QJsonArray> opened = run.Calls("KRDocOpenFromFile");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].at(0).toString(), copy);
    EXPECT_TRUE(run.Boxes().isEmpty()) << run.Boxes().join('\n').toStdString();
    EXPECT_TRUE(Files("").isEmpty()) << Files("").join(' ').toStdString();
    EXPECT_TRUE(Files(".sums").isEmpty()) << Files(".sums").join(' ').toStdString();
    EXPECT_TRUE(Files("unsent").isEmpty()) << Files("unsent").join(' ').toStdString();
}

// Checked out, changed and saved; the disk fills while the stand-in holds the
// PUT's answer, so the upload's record of the sent bytes cannot be written.
// The close asks only about the check-in, and the copy goes without a box.
TEST_F(OpenRoadFullDisk, AnUploadedSaveOnAFullDiskIsNotToldAsUnsent) {
    MountCache("size=256k,mode=0755", 128 * 1024);
    ASSERT_TRUE(server->command("method-fault PUT /sites/s/Docs/b.pdf held times=1"));
    const QString copy = mounted + "/tarnwick-documents/b.pdf";
    const HostRun run = Run("choose-place " + site +
                                "\n"
                                "double-click-row TW_DirectoryList Docs\n"
                                "wait-idle\n"
                                "double-click-row TW_DirectoryList b.pdf\n"
                                "wait-dialog CheckOutPromptDlg\n"
                                "click PB_CheckoutOpen\n"
                                "wait-idle\n"
                                "modify " +
                                copy + " \"" + QString::fromLatin1(kChanged) + "\"\nsave " + copy +
                                "\n"
                                "wait-idle\n"
                                "answer \"Do you want to check in the file before closing\" no\n"
                                "close " +
                                copy +
                                "\n"
                                "wait-idle\n"
                                "quit\n",
                            [&](QProcess& p) {
                                const bool held = TestWait::until([&] {
                                    if (p.state() == QProcess::NotRunning)
                                        return true;
                                    for (const SharePointServer::Request& r : server->requests())
                                        if (r.method() == "PUT" && r.json.value("held").toBool())
                                            return true;
                                    return false;
                                });
                                EXPECT_TRUE(held && p.state() != QProcess::NotRunning);
                                disk->Fill(0);
                                EXPECT_EQ(disk->Free(), 0);
                                EXPECT_TRUE(server->command("release"));
                            });
    QStringList puts;
    for (const SharePointServer::Request& r : server->requests())
        if (r.method() == "PUT")
            puts << QString::number(r.status());
    EXPECT_EQ(puts, QStringList("200"));
    EXPECT_EQ(server->document("/sites/s/Docs/b.pdf")["sha256"].toString(),
              QString::fromLatin1(
                  QCryptographicHash::hash(kChanged, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(run.Boxes().join('\n').toStdString(),
              "Do you want to check in the file before closing to make changes available to "
              "other users?");
    EXPECT_TRUE(Files("").isEmpty()) << Files("").join(' ').toStdString();
    EXPECT_TRUE(Files(".sums").isEmpty()) << Files(".sums").join(' ').toStdString();
    EXPECT_TRUE(Files("unsent").isEmpty()) << Files("unsent").join(' ').toStdString();
}
}  // namespace
#endif
