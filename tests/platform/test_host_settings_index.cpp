// The settings store's lookups by section and key after every kind of change,
// and on a saved file that holds a section or a key twice (the first wins, as
// a scan in store order finds it).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "CHostSettings.h"
#include "../plugin/fulldisk_util.h"

#include <unistd.h>

namespace {

QString Read(const CHostSettings& s, const QString& section, const QString& key) {
    QString value;
    return s.ReadString(section, key, &value) ? value : QString("(none)");
}

TEST(HostSettingsIndex, LookupsFollowEveryChange) {
    CHostSettings s(false);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(s.WriteString("A", QString("k%1").arg(i), QString::number(i)));
    ASSERT_TRUE(s.WriteString("A/B", "x", "1"));
    ASSERT_TRUE(s.WriteString("A/B/Pinned", "y", "2"));
    ASSERT_TRUE(s.WriteString("C", "z", "3"));
    EXPECT_EQ(Read(s, "A", "k49"), "49");
    ASSERT_TRUE(s.RemoveEntry("A", "k10"));
    EXPECT_EQ(Read(s, "A", "k10"), "(none)");
    EXPECT_EQ(Read(s, "A", "k11"), "11");
    QString name;
    ASSERT_TRUE(s.EntryName("A", 10, &name));
    EXPECT_EQ(name, "k11");
    ASSERT_TRUE(s.WriteString("A", "k11", "eleven"));  // replaced in place
    EXPECT_EQ(s.CountEntries("A"), 49);
    EXPECT_EQ(Read(s, "A", "k11"), "eleven");
    ASSERT_TRUE(s.RemoveSection("A/B"));  // with the section below it
    EXPECT_EQ(s.Sections(), QStringList({"A", "C"}));
    EXPECT_EQ(Read(s, "A/B/Pinned", "y"), "(none)");
    EXPECT_EQ(Read(s, "C", "z"), "3");
    ASSERT_TRUE(s.WriteString("A/B", "x", "again"));
    EXPECT_EQ(Read(s, "A/B", "x"), "again");
    EXPECT_EQ(s.Sections(), QStringList({"A", "C", "A/B"}));
}

TEST(HostSettingsIndex, ASavedFileWithRepeatsReadsTheFirst) {
    const QString path = CHostSettings::FilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([{"section": "S", "entries": [["k", "first"], ["j", "j"], ["k", "second"]]},
                   {"section": "S", "entries": [["k", "other section"]]},
                   {"section": "T", "entries": []}])");
    file.close();
    CHostSettings s(true);
    EXPECT_EQ(Read(s, "S", "k"), "first");
    EXPECT_EQ(s.CountEntries("S"), 3);
    ASSERT_TRUE(s.WriteString("S", "k", "new"));
    EXPECT_EQ(Read(s, "S", "k"), "new");
    QString name;
    ASSERT_TRUE(s.EntryName("S", 2, &name));
    EXPECT_EQ(name, "k");
    ASSERT_TRUE(s.RemoveEntry("S", "k"));  // the first of the two goes
    EXPECT_EQ(Read(s, "S", "k"), "second");
    EXPECT_EQ(s.CountEntries("T"), 0);
    QFile::remove(path);
}

// A change that the disk cannot take leaves the file saved before whole: the
// next start still reads what was there.
TEST(HostSettingsIndex, AFullDiskLeavesTheSavedFileWhole) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting the small tmpfs for the settings needs root";
    SmallDisk disk(QFileInfo(CHostSettings::FilePath()).path());
    ASSERT_TRUE(disk.Mount("size=64k,mode=0755")) << errno;
    CHostSettings s(false);
    ASSERT_TRUE(s.WriteString("SharePoint/Sites", "first", "https://h/a/"));
    disk.Fill(0);
    s.WriteString("SharePoint/Sites", "second", "https://h/b/");
    const CHostSettings restarted(true);
    EXPECT_EQ(Read(restarted, "SharePoint/Sites", "first"), "https://h/a/");
    EXPECT_EQ(Read(restarted, "SharePoint/Sites", "second"), "(none)");
    disk.Empty();
    s.WriteString("SharePoint/Sites", "third", "https://h/c/");
    EXPECT_EQ(Read(CHostSettings(true), "SharePoint/Sites", "second"), "https://h/b/");
}

}  // namespace
