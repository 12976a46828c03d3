// What the server has of a copy, recorded with the private folder on a full
// tmpfs (the test mounts it, which needs root): no empty or cut record is left,
// and the copy is still known as the server's for the run.
#include <errno.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "CSPDocument.h"
#include "frame_test_util.h"
#include "fulldisk_util.h"

namespace {
const QByteArray kServed = "%PDF-1.4\n% served\n%%EOF\n";
const QByteArray kEdited = "%PDF-1.4\n% edited\n%%EOF\n";

class OpenDocFullDisk : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting the small tmpfs for the private folder needs root";
        ASSERT_TRUE(disk.Mount("size=64k,mode=0755")) << errno;
        previous = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(disk.Path()));
        dir = disk.Path() + "/tarnwick-documents";
    }
    void TearDown() override {
        CSPDocsManager::GetInstance().Clean();
        if (!previous.isNull())
            qputenv("XDG_CACHE_HOME", previous);
        EXPECT_TRUE(disk.Unmount()) << errno;
        FrameTest::TearDown();
    }
    static bool Write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
    }
    QStringList Records() const {
        return QDir(dir + "/.sums").entryList(QDir::Files | QDir::Hidden);
    }

    SmallDisk disk{QDir::tempPath() + "/opendoc-fulldisk-cache"};
    QByteArray previous;
    QString dir;
};
}  // namespace

TEST_F(OpenDocFullDisk, ARecordTheDiskCannotTakeIsKeptForTheRun) {
    const QString copy = CLocalDocOpener::FakeCreateTempLocalFile("a.pdf");
    ASSERT_EQ(copy, dir + "/a.pdf");
    ASSERT_TRUE(Write(copy, kServed));
    ASSERT_TRUE(QDir().mkpath(dir + "/.sums"));
    disk.Fill(0);
    ASSERT_EQ(disk.Free(), 0);

    // The record's bytes would sit in the save's buffer until its commit.
    CLocalDocOpener::RecordServerCopy(copy);
    EXPECT_TRUE(Records().isEmpty()) << Records().join(' ').toStdString();
    EXPECT_TRUE(CLocalDocOpener::HoldsServerCopy(copy));

    // An edit is still told from the server's bytes (the copy's page is its own).
    ASSERT_TRUE(Write(copy, kEdited));
    EXPECT_FALSE(CLocalDocOpener::HoldsServerCopy(copy));
    ASSERT_TRUE(Write(copy, kServed));
    CLocalDocOpener::RecordServerCopy(copy);
    EXPECT_TRUE(CLocalDocOpener::HoldsServerCopy(copy));

    // Room again: the record goes to disk, and from there it is read.
    disk.Empty();
    CLocalDocOpener::RecordServerCopy(copy);
    ASSERT_EQ(Records(), QStringList("a.pdf"));
    EXPECT_GT(QFileInfo(dir + "/.sums/a.pdf").size(), 0);
    EXPECT_TRUE(CLocalDocOpener::HoldsServerCopy(copy));

    // Full again, and the edit uploaded: the disk's record of the earlier
    // bytes goes, the new one is kept.
    disk.Fill(0);
    ASSERT_EQ(disk.Free(), 0);
    ASSERT_TRUE(Write(copy, kEdited));
    CLocalDocOpener::RecordServerCopy(copy);
    EXPECT_TRUE(Records().isEmpty()) << Records().join(' ').toStdString();
    EXPECT_TRUE(CLocalDocOpener::HoldsServerCopy(copy));

    // Deleting the copy as the server's forgets what was kept.
    EXPECT_TRUE(CLocalDocOpener::DisposeCopy(copy));
    EXPECT_FALSE(QFileInfo::exists(copy));
    ASSERT_TRUE(Write(copy, kEdited));
    EXPECT_FALSE(CLocalDocOpener::HoldsServerCopy(copy));
    QFile::remove(copy);
}

// The host still shows the copy at unload: a record kept in memory goes to
// disk once there is room, so that the next run does not take the copy for
// one with edits.
TEST_F(OpenDocFullDisk, AtUnloadAKeptRecordIsWrittenWhenThereIsRoom) {
    const QString copy = CLocalDocOpener::FakeCreateTempLocalFile("a.pdf");
    ASSERT_TRUE(Write(copy, kServed));
    auto* opener = new CLocalDocOpener(copy);
    CSPDocument* doc = opener->OpenDocument();
    ASSERT_NE(doc, nullptr);
    _t_KR_Document* shown = doc->GetKRDocument();
    ASSERT_TRUE(QDir().mkpath(dir + "/.sums"));
    disk.Fill(0);
    CLocalDocOpener::RecordServerCopy(copy);
    ASSERT_TRUE(Records().isEmpty());
    CSPDocsManager::GetInstance().RemoveDocument(doc);  // shown still: the copy stays

    disk.Empty();
    CLocalDocOpener::KeepShownCopiesAtUnload();
    EXPECT_EQ(Records(), QStringList("a.pdf"));
    EXPECT_GT(QFileInfo(dir + "/.sums/a.pdf").size(), 0);
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_TRUE(CLocalDocOpener::HoldsServerCopy(copy));
    EXPECT_TRUE(QDir(dir + "/unsent").entryList(QDir::Files).isEmpty());
    ASSERT_TRUE(host->Close(shown));
    QFile::remove(copy);
}
