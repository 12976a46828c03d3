// The open road in reader-host with the private folder on a small tmpfs (the
// test mounts it, which needs root): a folder with no room left, and one with
// room for all but the last piece of the document. Neither copy is opened or
// checked out, no box speaks of the network, and nothing is left in the
// private or unsent folders at quit.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <sys/mount.h>
#include <unistd.h>

#include "SharePointServer.h"
#include "TestCA.h"
#include "reader_host_run.h"

#ifdef KV_READER_HOST
namespace {
// 1 MiB and 10 KiB: the last piece is small enough to sit in the file's
// buffer until the flush.
const int kDocSize = 1058816;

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
        ASSERT_TRUE(WriteDocsModel(model, {{"/sites/s/Docs/a.pdf", bytes}}));
        server.reset(new SharePointServer(
            SharePointServer::Options{ca.host().cert, ca.host().key, false, model}));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        site = "https://" + server->hostPort() + "/sites/s/";
        ASSERT_TRUE(RegisterOnlySite(site));
        previousCache = qgetenv("XDG_CACHE_HOME");
    }
    void TearDown() override {
        if (!mounted.isEmpty()) {
            qputenv("XDG_CACHE_HOME", previousCache);
            EXPECT_EQ(::umount(QFile::encodeName(mounted).constData()), 0) << errno;
        }
    }
    // A tmpfs as the cache folder, filled until `leaveFree` bytes are free.
    void MountCache(const QString& options, qint64 leaveFree) {
        mounted = QDir::tempPath() + "/fulldisk-cache";
        ASSERT_TRUE(QDir().mkpath(mounted));
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mounted).constData(), "tmpfs", 0,
                          options.toLatin1().constData()),
                  0)
            << errno;
        QFile filler(mounted + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        for (qint64 left = QStorageInfo(mounted).bytesAvailable() - leaveFree; left > 0;
             left -= block.size())
            if (filler.write(block.constData(), qMin<qint64>(left, block.size())) <= 0)
                break;
        filler.close();
        qputenv("XDG_CACHE_HOME", QFile::encodeName(mounted));
    }
    HostRun Run(const QString& script) {
        HostRun run = RunHost(script, ca.caFile(), "fulldisk");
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
        qputenv("XDG_CACHE_HOME", previousCache);
        ASSERT_EQ(::umount(QFile::encodeName(mounted).constData()), 0) << errno;
        mounted.clear();
    }
}
}  // namespace
#endif
