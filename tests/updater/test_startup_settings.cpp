// The settings store as the updater reads it: registry-style keys, the language
// table and translation paths, and the placement of dialogs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include "CRegister.h"
#include "Comm.h"
#include "MyApplication.h"
#include "UpdaterApp.h"
#include "UpdaterWorkDir.h"

namespace {

// The reader's store in this test's own XDG_CONFIG_HOME; cleared around each test.
class SettingsTest : public ::testing::Test {
protected:
    // Clearing on both sides matters: the first call drops what an interrupted earlier run may
    // have left, the second leaves nothing for the next test.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        QSettings s(QStringLiteral("Kavri Software"), QStringLiteral("Kavri Reader"));
        s.clear();
        s.sync();
    }
    // sync() puts the value on disk before the call returns, so a separate process or another
    // QSettings object opened next finds it there.
    static void set(const QString& key, const QVariant& value) {
        QSettings s(QStringLiteral("Kavri Software"), QStringLiteral("Kavri Reader"));
        s.setValue(key, value);
        s.sync();
    }
};

// The same value is read twice: raw by python, which checks the file's location and escaping, then
// through Comm::getSettrings, which must give the original text back. UpdateParam has no group in
// its key, so Qt's INI format files it under [General].
TEST_F(SettingsTest, StoreIsTheIniFileUnderXdgConfigHome) {
    set(QStringLiteral("UpdateParam"), QStringLiteral("type:\"Update List\""));
    // Read back with python's configparser: the file is where the reader's Qt puts it.
    const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") +
                         QStringLiteral("/Kavri Software/Kavri Reader.conf");
    // The arguments go to python as a list with no shell between, so the spaces in the path need
    // no quoting.
    QProcess py;
    py.start(QStringLiteral(KV_PYTHON3),
             {QStringLiteral("-c"),
              QStringLiteral("import configparser,sys\n"
                             "c=configparser.RawConfigParser(); c.optionxform=str\n"
                             "c.read(sys.argv[1]); print(c['General']['UpdateParam'])"),
              file});
    // The exit code and output mean something only once the process has ended, so a timeout (60000
    // ms) stops the test here.
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    // RawConfigParser doesn't undo Qt's escaping, so each quote still has its backslash in front.
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), QByteArray("type:\\\"Update List\\\""));
    EXPECT_EQ(Comm::getSettrings(QStringLiteral("UpdateParam")).toString(),
              QStringLiteral("type:\"Update List\""));
    // An absent key gives an invalid QVariant, which differs from a key stored with empty text.
    EXPECT_FALSE(Comm::getSettrings(QStringLiteral("NoSuchKey")).isValid());
}

TEST_F(SettingsTest, RegistryStyleKeys) {
    const QString base =
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavri Software\\Kavri Reader");
    // Backslashes become slashes, QSettings' group separator, and the value name is joined on with
    // one more. The entries set below use this mapped form, while the reads after them use the
    // backslash form.
    EXPECT_EQ(
        CRegister::mappedKey(base, QStringLiteral("packagelang")),
        QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Kavri Software/Kavri Reader/packagelang"));

    set(QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Kavri Software/Kavri Reader/packagelang"),
        QStringLiteral("de-DE"));
    set(QStringLiteral(
            "HKEY_LOCAL_MACHINE/SOFTWARE/Kavri Software/Kavri Reader/Kavri Information/AgentID"),
        QStringLiteral("agent-7"));
    EXPECT_EQ(CRegister::regGetString(base, QStringLiteral("packagelang")),
              QStringLiteral("de-DE"));
    EXPECT_EQ(CRegister::regGetString(base + QStringLiteral("\\Kavri Information"),
                                      QStringLiteral("AgentID")),
              QStringLiteral("agent-7"));
    EXPECT_TRUE(CRegister::regGetString(base, QStringLiteral("absent")).isEmpty());

    // 4000000000 is above 2147483647, the signed 32-bit maximum, so the round trip also shows that
    // the value stays unsigned.
    EXPECT_TRUE(CRegister::regSetDword(QStringLiteral("A\\B"), QStringLiteral("n"), 4000000000u));
    EXPECT_EQ(CRegister::regGetDword(QStringLiteral("A\\B"), QStringLiteral("n")), 4000000000u);
    // An absent number reads as 0, the same as a stored 0; regCheckValue below is what tells the
    // two apart.
    EXPECT_EQ(CRegister::regGetDword(QStringLiteral("A\\B"), QStringLiteral("none")), 0u);
    EXPECT_TRUE(CRegister::regCheckValue(QStringLiteral("A\\B"), QStringLiteral("n"), QVariant()));
    EXPECT_FALSE(
        CRegister::regCheckValue(QStringLiteral("A\\B"), QStringLiteral("none"), QVariant()));
    // Written through CRegister and read through Comm: both work on one store, with key A and name
    // s meeting at "A/s".
    EXPECT_TRUE(
        CRegister::regSetString(QStringLiteral("A"), QStringLiteral("s"), QStringLiteral("text")));
    EXPECT_EQ(Comm::getSettrings(QStringLiteral("A/s")).toString(), QStringLiteral("text"));
}

// Here the first argument is the path of a settings file instead of a registry-style key, so the
// calls work on that file. Each step builds on the entries left by the ones before it, so their
// order matters.
TEST_F(SettingsTest, SettingsFileForms) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString file = tmp.filePath(QStringLiteral("other.conf"));
    EXPECT_TRUE(CRegister::regAddKey(file, QStringLiteral("Group/key")));
    EXPECT_TRUE(CRegister::regAddKey(file, QStringLiteral("plain")));
    EXPECT_TRUE(CRegister::regCheckKey(file, QStringLiteral("Group")));
    EXPECT_FALSE(CRegister::regCheckKey(file, QStringLiteral("Other")));
    EXPECT_TRUE(CRegister::regSetValue(file, QStringLiteral("top1"), 1));
    EXPECT_TRUE(CRegister::regSetValue(file, QStringLiteral("top2"), QStringLiteral("x")));
    EXPECT_TRUE(CRegister::regSetValue(file, QStringLiteral("Second/k"), 2));
    // Only top-level names are listed, joined by semicolons: "Second/k" is missing here because it
    // sits in a group, and that group shows up in the next list instead.
    EXPECT_EQ(CRegister::regGetAllChildKeyValue(file), QStringLiteral("plain;top1;top2"));
    EXPECT_EQ(CRegister::regGetAllChildGroup(file), QStringLiteral("Group;Second"));
    EXPECT_TRUE(CRegister::regRemoveValue(file, QStringLiteral("top1")));
    EXPECT_TRUE(CRegister::regRemoveValue(file, QStringLiteral("plain")));
    // Removing the group takes "Group/key" with it, so only Second remains in the group list.
    EXPECT_TRUE(CRegister::regRemoveSubKey(file, QStringLiteral("Group")));
    EXPECT_EQ(CRegister::regGetAllChildKeyValue(file), QStringLiteral("top2"));
    EXPECT_EQ(CRegister::regGetAllChildGroup(file), QStringLiteral("Second"));
    EXPECT_TRUE(CRegister::regTest());
    // The self-test leaves the reader's store alone.
    QSettings s(QStringLiteral("Kavri Software"), QStringLiteral("Kavri Reader"));
    EXPECT_TRUE(s.allKeys().isEmpty());
}

TEST(LocaleTable, RowsAndCodes) {
    struct Row {
        int country, language;
        const char* code;
    };
    const Row rows[] = {{225, 31, "en-US"},   {44, 25, "zh-CN"},  {82, 42, "de-DE"},
                        {197, 111, "es-419"}, {106, 58, "it-IT"}, {74, 37, "fr-FR"},
                        {114, 66, "ko-KR"}};
    // An assertion that stops the test, because the loop below indexes the table up to 6.
    ASSERT_EQ(g_localeInfos.size(), 7);
    // Rows are compared by index, so reordering the table fails the test even if its contents are
    // unchanged. The code lookup uses the language number alone.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(g_localeInfos[i].country, rows[i].country);
        EXPECT_EQ(g_localeInfos[i].language, rows[i].language);
        EXPECT_EQ(g_localeInfos[i].code, QString::fromLatin1(rows[i].code));
        EXPECT_EQ(getLanguageCode(rows[i].language), QString::fromLatin1(rows[i].code));
    }
    // The numbers are Qt's own.
    EXPECT_EQ(int(QLocale::German), 42);
    // The table holds plain integers, so a Qt that numbers these enums differently would make it
    // match the wrong locales; these checks would show that.
    EXPECT_EQ(int(QLocale::Germany), 82);
    EXPECT_EQ(int(QLocale::Spanish), 111);
    EXPECT_EQ(int(QLocale::SouthKorea), 114);
    // A language with no row, whether 0 or a real one such as Japanese, falls back to en-US.
    EXPECT_EQ(getLanguageCode(0), QStringLiteral("en-US"));
    EXPECT_EQ(getLanguageCode(QLocale::Japanese), QStringLiteral("en-US"));
}

TEST_F(SettingsTest, TranslationPaths) {
    set(QStringLiteral("Lorvex_UpdateOldPath"),
        QStringLiteral("/Apps/Kavri Reader.app/Contents/MacOS"));
    // The stored path ends in MacOS; the expected base is its sibling folder Resources.
    const QString res = QStringLiteral("/Apps/Kavri Reader.app/Contents/Resources");
    EXPECT_EQ(getLanFilePath(42, 82), res + QStringLiteral("/lang/de-DE/lorvex_de-DE.qm"));
    EXPECT_EQ(getGLanFilePath(42, 82), res + QStringLiteral("/lang/de-DE/qt_de-DE.qm"));
    // The country plays no part.
    EXPECT_EQ(getLanFilePath(42, 0), getLanFilePath(42, 225));
    EXPECT_EQ(getLanFilePath(111, 82), res + QStringLiteral("/lang/es-419/lorvex_es-419.qm"));
    // Language 3 has no row, and here there is no en-US fallback. The two functions also differ:
    // one returns an empty string, the other the bare resources folder.
    EXPECT_EQ(getLanFilePath(3, 82), QString());
    EXPECT_EQ(getGLanFilePath(3, 82), res);

    // Without the setting the base is the executable's folder.
    clear();
    // Six characters is the length of "/MacOS", so ".../Contents/MacOS" leaves ".../Contents". The
    // cut goes by length, not by name, so the expectation holds whatever folder the test binary
    // runs from.
    QString base = QCoreApplication::applicationDirPath();
    base.chop(6);
    EXPECT_EQ(getLanFilePath(31, 225),
              base + QStringLiteral("/Resources/lang/en-US/lorvex_en-US.qm"));
}

// Each number defaults on its own: an absent language gives 31 and an absent country 225, so "66"
// alone yields 66 and 225. Text that is present but not a number gives 0, not the default.
TEST_F(SettingsTest, LanguageSettings) {
    struct Case {
        const char* lan;  // nullptr: absent
        const char* country;
        int language, countryNumber;
    };
    const Case cases[] = {
        {nullptr, nullptr, 31, 225},
        {"42", "82", 42, 82},
        {"abc", "x", 0, 0},
        {"66", nullptr, 66, 225},
    };
    for (const Case& c : cases) {
        clear();
        if (c.lan)
            set(QStringLiteral("Preferences/Languages/nChooseLan"), QString::fromLatin1(c.lan));
        if (c.country)
            set(QStringLiteral("Preferences/Languages/nChooseCountry"),
                QString::fromLatin1(c.country));
        QSettings s(QStringLiteral("Kavri Software"), QStringLiteral("Kavri Reader"));
        // Starting from -1, which no case expects, exposes an output that was never written.
        int language = -1, country = -1;
        readLanguageSettings(s, language, country);
        EXPECT_EQ(language, c.language) << (c.lan ? c.lan : "absent");
        EXPECT_EQ(country, c.countryNumber) << (c.lan ? c.lan : "absent");
    }
    // A number stored as a number reads the same.
    clear();
    set(QStringLiteral("Preferences/Languages/nChooseLan"), 37);
    QSettings s(QStringLiteral("Kavri Software"), QStringLiteral("Kavri Reader"));
    int language = 0, country = 0;
    readLanguageSettings(s, language, country);
    EXPECT_EQ(language, 37);
}

// nChooseLanType decides the source: "1" takes the stored numbers, "0" takes the system locale
// even though 58 and 106 are still stored.
TEST_F(SettingsTest, LoadLanguagesDataFromRegistryValues) {
    int language = -1, country = -1;
    set(QStringLiteral("Preferences/Languages/nChooseLanType"), QStringLiteral("1"));
    set(QStringLiteral("Preferences/Languages/nChooseLan"), QStringLiteral("58"));
    set(QStringLiteral("Preferences/Languages/nChooseCountry"), QStringLiteral("106"));
    LoadLanguagesData(language, country);
    EXPECT_EQ(language, 58);
    EXPECT_EQ(country, 106);

    set(QStringLiteral("Preferences/Languages/nChooseLanType"), QStringLiteral("0"));
    LoadLanguagesData(language, country);
    EXPECT_EQ(language, int(getSystemLocale().language()));
    EXPECT_EQ(country, int(getSystemLocale().country()));
}

TEST_F(SettingsTest, MainAppCentre) {
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    struct Case {
        const char* name;
        QVariant position, size;
        QPoint centre;
    };
    // The centre is that of the stored rectangle, in QRect's integer arithmetic: x runs from 100
    // to 899, and 999 / 2 gives 499. For the negative case, -1000 to -601 sums to -1601, which
    // halves to -800, rounding toward zero. Both settings are needed, otherwise the screen centre
    // is used. The last case spans -1 to 1, so its centre is (0, 0), which counts as no position.
    const Case cases[] = {
        {"both absent", QVariant(), QVariant(), screenCentre},
        {"stored window", QPoint(100, 200), QSize(800, 600), QPoint(499, 499)},
        {"negative top-left", QPoint(-1000, 10), QSize(400, 300), QPoint(-800, 159)},
        {"position alone", QPoint(100, 200), QVariant(), screenCentre},
        {"size alone", QVariant(), QSize(800, 600), screenCentre},
        {"centre at the origin", QPoint(-1, -1), QSize(3, 3), screenCentre},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // An invalid QVariant in the table means the key is left out of the store altogether.
        if (c.position.isValid())
            set(QStringLiteral("Window Position"), c.position);
        if (c.size.isValid())
            set(QStringLiteral("Window Size"), c.size);
        EXPECT_EQ(UpdaterApp::GetMainAppCenterPos(), c.centre);
    }
    // Half of each side is taken off in integer division: 499 - 150 = 349 and 499 - 50 = 449.
    EXPECT_EQ(centeredTopLeft(QPoint(499, 499), QSize(301, 101)), QPoint(349, 449));
}

TEST(Placement, ResetPostion) {
    QWidget w;
    w.setGeometry(5, 6, 101, 51);
    // The centre is x + width / 2, that is 10 + 150 = 160. QRect::center() would give 159 for this
    // rectangle, so swapping it in would shift the result by one pixel.
    UpdaterApp::ResetPostion(QRect(10, 20, 300, 400), &w);
    // Centre (160, 220); halves of the widget rounded toward zero.
    EXPECT_EQ(w.geometry().topLeft(), QPoint(110, 195));
    EXPECT_EQ(w.size(), QSize(101, 51));

    // A rectangle with a side of zero or less leaves the widget where it was. The position is set
    // again on each pass so that every rectangle is tested from the same start.
    for (const QRect& invalid : {QRect(), QRect(10, 20, 0, 400), QRect(10, 20, 300, -1)}) {
        w.setGeometry(5, 6, 101, 51);
        UpdaterApp::ResetPostion(invalid, &w);
        EXPECT_EQ(w.geometry().topLeft(), QPoint(5, 6));
    }
}

TEST(WorkDir, UnderHome) {
    EXPECT_EQ(getUpdaterWorkDir(),
              qEnvironmentVariable("HOME") +
                  QStringLiteral("/Library/Application Support/Kavri Software/updater"));
    // The unpack folder's path ends in a slash and the work folder's does not; the next test
    // relies on this by appending names directly.
    EXPECT_EQ(getUncompressDir(), getUpdaterWorkDir() + QStringLiteral("/uncompress/"));
}

// Parent folders are created first, since opening a file for writing doesn't make them. The &&
// chain stops at the first failure, and a short write also returns false.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) &&
           f.write(data) == data.size();
}

// A run that starts while another empties the unpack folder, too late to be
// seen by it, unpacks there at once (a package kept from before, or the
// install-only road): what it unpacks stays. What ended runs left goes, and a
// run that is seen keeps everything.
TEST(WorkDir, UnpackFolderIsEmptiedOfWhatWasThereBefore) {
    // Three kinds of leftover are laid out: a numbered folder, a temporary folder and a loose file
    // at the top level.
    const QString u = getUncompressDir();
    const QString old = u + QStringLiteral("1700000000/setup.sh");
    const QString oldTemp = u + QStringLiteral("kzip-Ab12Cd/infile_tmp");
    const QString later = u + QStringLiteral("1800000000/setup.sh");
    ASSERT_TRUE(writeFile(old, "old"));
    ASSERT_TRUE(writeFile(oldTemp, "old temp"));
    ASSERT_TRUE(writeFile(u + QStringLiteral("leftover.xml"), "old"));

    // The callback answers whether another run is seen; false lets the emptying go ahead. What to
    // delete must be settled before the callback is called, because the folder created inside it
    // has to survive.
    EXPECT_TRUE(emptyUncompressDir([&] {
        // The runs are looked at now: the other one has not made its folder yet,
        // and unpacks before the emptying is done.
        EXPECT_TRUE(writeFile(later, "the later run's installer"));
        return false;
    }));
    QFile kept(later);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the later run's installer"));
    // Hidden entries are listed too, so a leftover under a dotted name would also fail the
    // comparison.
    EXPECT_EQ(QDir(u).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({QStringLiteral("1800000000")}));

    // The first pass deleted this file, so it is written again to give the second pass something
    // to keep.
    ASSERT_TRUE(writeFile(old, "old"));
    // With another run seen, the function returns false and removes nothing, neither the old
    // folder nor the later one.
    EXPECT_FALSE(emptyUncompressDir([] { return true; }));
    EXPECT_TRUE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(later));
    // No fixture tidies up here, so the test removes the whole work folder itself.
    Comm::deleteDir(getUpdaterWorkDir());
}

}  // namespace
