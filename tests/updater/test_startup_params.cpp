// The parameter string, the main-window rectangle and the removal of directory trees.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

#include "CSetup_CommandLine.h"
#include "Comm.h"
#include "kv_widestring.h"

namespace {

// One row of the parser table: the text given to parserParam and what each getter must return
// afterwards. A null otherKey means the row makes no extra getValue check.
struct ParamCase {
    const char* name;
    const char* text;
    bool parsed;
    const char* type;
    const char* updater;
    const char* version;
    const char* install;
    bool express;
    // One more key that the case is about, and its expected value.
    const char* otherKey;
    const char* otherValue;
};

// The rows pin down how text is cut into entries. A comma starts a new entry only when the piece
// after it has a colon, so "A,B" stays whole while "P,Q:R" ends the type at P and makes Q a key.
// Keys are taken exactly as written, including a leading blank, and parsing reports false when no
// colon is found.
const ParamCase kParamCases[] = {
    {"two entries", "type:\"Update List\",updater:\"Manual\"", true, "Update List", "Manual", "",
     "", false, nullptr, nullptr},
    {"value with commas", "type:\"A,B\",version:\"1.2.3.4\"", true, "A,B", "", "1.2.3.4", "", false,
     nullptr, nullptr},
    {"comma then colon in a value", "type:\"P,Q:R\"", true, "P", "", "", "", false, "Q", ""},
    {"blank after a comma", "type:\"X\", updater:\"Manual\"", true, "X", "", "", "", false,
     " updater", "Manual"},
    {"repeated key keeps the first", "type:\"A\",type:\"B\"", true, "A", "", "", "", false, nullptr,
     nullptr},
    {"leading piece without colon", "abc,type:\"T\"", true, "T", "", "", "", false, "abc", ""},
    {"empty text", "", false, "", "", "", "", false, nullptr, nullptr},
    {"no colon at all", "just words, and more", false, "", "", "", "", false, nullptr, nullptr},
    {"one quote runs to the end", "type:\"Open,version:\"9", true, "Open", "", "9", "", false,
     nullptr, nullptr},
    {"no quote gives an empty value", "type:plain,updater:\"Manual\"", true, "", "Manual", "", "",
     false, nullptr, nullptr},
    {"keys are case-sensitive", "Type:\"A\",UPDATER:\"Manual\"", true, "", "", "", "", false,
     "Type", "A"},
    {"install with a type", "install:\"/tmp/pkg one.kzip\",type:\"Update List\"", true,
     "Update List", "", "", "/tmp/pkg one.kzip", false, nullptr, nullptr},
    {"bExpress 1", "bExpress:\"1\"", true, "", "", "", "", true, nullptr, nullptr},
    {"bExpress 0", "bExpress:\"0\"", true, "", "", "", "", false, nullptr, nullptr},
    {"bExpress word", "bExpress:\"yes\"", true, "", "", "", "", false, nullptr, nullptr},
    {"bExpress 7", "bExpress:\"7\"", true, "", "", "", "", true, nullptr, nullptr},
    {"full reader string",
     "type:\"Update List\",updater:\"Auto\",version:\"10.1.0.37527\",product:\"Reader\","
     "bExpress:\"0\",mainframerect:\"0,23,1440,877\"",
     true, "Update List", "Auto", "10.1.0.37527", "", false, "product", "Reader"},
};

class ParamTable : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ParamTable, Accessors) {
    const ParamCase& c = GetParam();
    // A fresh object for every row matters, because entries stay in it from one parserParam call
    // to the next.
    CSetup_CommandLine cmd;
    EXPECT_EQ(cmd.parserParam(QString::fromUtf8(c.text)), c.parsed);
    EXPECT_EQ(cmd.getUpdaterType(), QString::fromUtf8(c.type));
    EXPECT_EQ(cmd.getUpdater(), QString::fromUtf8(c.updater));
    EXPECT_EQ(cmd.getVersion(), QString::fromUtf8(c.version));
    EXPECT_EQ(cmd.getInstallPath(), QString::fromUtf8(c.install));
    // The install flag has no column of its own: it is expected exactly when the row has a
    // non-empty install path.
    EXPECT_EQ(cmd.isInstall(), *c.install != '\0');
    // The bExpress rows expect a number other than zero to count as true, so "7" is true while "0"
    // and the word "yes" are false.
    EXPECT_EQ(cmd.isExpress(), c.express);
    if (c.otherKey) {
        EXPECT_EQ(cmd.getValue(QString::fromUtf8(c.otherKey)), QString::fromUtf8(c.otherValue));
    }
    EXPECT_TRUE(cmd.getReaderPathFromcmd().isEmpty());
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "bExpress 1"
// becomes bExpress_1. Names must stay unique after this replacement, so two rows may not differ
// only in blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Startup, ParamTable, ::testing::ValuesIn(kParamCases),
                         [](const ::testing::TestParamInfo<ParamCase>& info) {
                             std::string name;
                             // The cast to unsigned char is needed because isalnum is undefined
                             // for negative char values.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(ParamString, NullTextLeavesEarlierEntries) {
    CSetup_CommandLine cmd;
    ASSERT_TRUE(cmd.parserParam(QStringLiteral("type:\"A\"")));
    // Qt tells a null string from an empty one, so both are tried; each must return false and
    // leave the stored type alone.
    EXPECT_FALSE(cmd.parserParam(QString()));
    EXPECT_FALSE(cmd.parserParam(QStringLiteral("")));
    EXPECT_EQ(cmd.getUpdaterType(), QStringLiteral("A"));
    // A later string cannot replace a key that is already there.
    EXPECT_TRUE(cmd.parserParam(QStringLiteral("type:\"B\",updater:\"Manual\"")));
    EXPECT_EQ(cmd.getUpdaterType(), QStringLiteral("A"));
    EXPECT_EQ(cmd.getUpdater(), QStringLiteral("Manual"));
}

struct RectCase {
    const char* text;  // the whole parameter string
    // The four numbers are x, y, width and height, not two corners.
    QRect rect;
    bool valid;
};

// Missing or non-numeric fields are expected to become 0 and a fifth number to be ignored. For
// "x,20,300,y" that gives x 0 and height 0, and a QRect is valid only when width and height are
// both above 0, so the result is invalid though two numbers were read.
TEST(ParamString, MainFrameRect) {
    const RectCase cases[] = {
        {"mainframerect:\"10,20,300,400\"", QRect(10, 20, 300, 400), true},
        {"type:\"A\",mainframerect:\"-5,7,640,480\",updater:\"Manual\"", QRect(-5, 7, 640, 480),
         true},
        {"type:\"A\"", QRect(), false},
        {"mainframerect:\"\"", QRect(), false},
        {"mainframerect:\"10,20\"", QRect(10, 20, 0, 0), false},
        {"mainframerect:\"x,20,300,y\"", QRect(0, 20, 300, 0), false},
        {"mainframerect:\"1,2,3,4,5\"", QRect(1, 2, 3, 4), true},
    };
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.text);
        CSetup_CommandLine cmd;
        cmd.parserParam(QString::fromUtf8(c.text));
        const QRect r = cmd.getMainFrameRect();
        EXPECT_EQ(r, c.rect);
        EXPECT_EQ(r.isValid(), c.valid);
    }
    // An object that never parsed anything must also give a null rectangle, one with width and
    // height both 0.
    CSetup_CommandLine absent;
    EXPECT_TRUE(absent.getMainFrameRect().isNull());
}

// Builds a tree with python3 (read-only and hidden files, links to a file, to a
// folder and to nothing, a FIFO) next to an outside folder that the links name.
const char kMakeTree[] = R"PY(
import os, sys
root, outside = sys.argv[1], sys.argv[2]
os.makedirs(os.path.join(outside, "tdir"))
with open(os.path.join(outside, "target.txt"), "w") as f: f.write("keep me")
with open(os.path.join(outside, "tdir", "inner.txt"), "w") as f: f.write("inner")
os.makedirs(os.path.join(root, "sub", ".hdir"))
os.makedirs(os.path.join(root, "ro_dir_files"))
for rel, mode in [("a.txt", 0o444), (".hidden", 0o400), ("sub/b.txt", 0o400),
                  ("sub/.hdir/c.txt", 0o444), ("ro_dir_files/d.bin", 0o000)]:
    p = os.path.join(root, rel)
    with open(p, "wb") as f: f.write(os.urandom(64))
    os.chmod(p, mode)
os.symlink(os.path.join(outside, "target.txt"), os.path.join(root, "link_file"))
os.symlink(os.path.join(outside, "tdir"), os.path.join(root, "sub", "link_dir"))
os.symlink(os.path.join(outside, "missing"), os.path.join(root, ".dangling"))
os.mkfifo(os.path.join(root, "fifo"))
print(sum(len(files) + len(dirs) for _, dirs, files in os.walk(root)))
)PY";

TEST(DeleteDir, RemovesEveryKindOfEntryAndKeepsLinkTargets) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.filePath(QStringLiteral("tree"));
    const QString outside = tmp.filePath(QStringLiteral("outside"));

    QProcess py;
    // With -c, Python puts "-c" in sys.argv[0], so root and outside arrive as argv[1] and argv[2].
    py.start(QStringLiteral(KV_PYTHON3),
             {QStringLiteral("-c"), QString::fromUtf8(kMakeTree), root, outside});
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    // os.walk does not follow links and does not count root itself: 7 entries in root, 3 in sub, 1
    // in .hdir and 1 in ro_dir_files make 12. A change to the script's tree must change this
    // number too.
    ASSERT_EQ(py.readAllStandardOutput().trimmed().toInt(), 12);

    // Removing a name needs write permission on its folder, not on the file, so even the mode 000
    // file has to go.
    EXPECT_TRUE(Comm::deleteDir(root));
    EXPECT_FALSE(QFileInfo::exists(root));
    // QFileInfo::exists follows links and is false for a dangling one, so this checks that no link
    // is left under the name either.
    EXPECT_FALSE(QFileInfo(root).isSymLink());

    QFile target(outside + QStringLiteral("/target.txt"));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("keep me"));
    // The link was removed, not followed: the target keeps its permissions.
    EXPECT_TRUE(target.permissions() & QFile::ReadOwner);
    // This file is reachable through sub/link_dir, so it would be gone if the removal had
    // descended into the link.
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/tdir/inner.txt")));
}

TEST(DeleteDir, MissingAndTrailingSeparator) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A path that does not exist counts as success, so callers need not check for it first.
    EXPECT_TRUE(Comm::deleteDir(tmp.filePath(QStringLiteral("not-there"))));

    const QString dir = tmp.filePath(QStringLiteral("with slash/inner"));
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile f(dir + QStringLiteral("/x"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The trailing slash must not change the result: the folder itself goes, not just its
    // contents.
    EXPECT_TRUE(Comm::deleteDir(tmp.filePath(QStringLiteral("with slash/"))));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("with slash"))));
}

TEST(DeleteDir, LinkToAFolderIsNotEntered) {
    // Deleting a path that is itself a link to a folder must not empty the folder.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString real = tmp.filePath(QStringLiteral("real"));
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/deep")));
    QFile f(real + QStringLiteral("/deep/keep.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString holder = tmp.filePath(QStringLiteral("holder"));
    ASSERT_TRUE(QDir().mkpath(holder));
    ASSERT_TRUE(QFile::link(real, holder + QStringLiteral("/link")));

    // The path passed is holder, an ordinary folder whose only entry is the link. The folder real
    // lies beside it, so keep.txt could be lost only by going through that link.
    EXPECT_TRUE(Comm::deleteDir(holder));
    EXPECT_FALSE(QFileInfo::exists(holder));
    EXPECT_TRUE(QFileInfo::exists(real + QStringLiteral("/deep/keep.txt")));
}

// Code points and their UTF-8 from python3, for texts across the planes.
const char kSamples[] = R"PY(
for s in ["Kavri Reader", "Gr\u00f6\u00dfe", "\u4e2d\u6587\u7248", "\U0001F600 x\U00010348", "a\u00e9\u20ac"]:
    print(" ".join("%x" % ord(c) for c in s) + "|" + s.encode("utf-8").hex())
)PY";

TEST(WideText, ToQStringMatchesPythonUtf8) {
    QProcess py;
    // The samples use escapes that Python decodes, and the script prints only ASCII, so the locale
    // of the child process does not affect the result.
    py.start(QStringLiteral(KV_PYTHON3), {QStringLiteral("-c"), QString::fromUtf8(kSamples)});
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    // Trimming drops the final newline, which would otherwise add an empty sixth line.
    const QList<QByteArray> lines = py.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5);
    for (const QByteArray& line : lines) {
        const QList<QByteArray> halves = line.split('|');
        ASSERT_EQ(halves.size(), 2);
        // One wchar_t per code point relies on the 32-bit wchar_t of Linux. U+1F600 is then a
        // single element here but a surrogate pair in the QString, which is the conversion being
        // tested.
        std::wstring chars;
        for (const QByteArray& cp : halves[0].split(' '))
            chars += static_cast<wchar_t>(cp.toUInt(nullptr, 16));
        const CKV_WideString text(chars.c_str(), static_cast<int>(chars.size()));
        // The expected text comes from Python's own UTF-8 bytes: the last sample arrives as "61 e9
        // 20ac|61c3a9e282ac".
        EXPECT_EQ(Comm::ws2qs(text), QString::fromUtf8(QByteArray::fromHex(halves[1])))
            << line.toStdString();
    }
}

TEST(WideText, StopsAtTheFirstZeroCharacter) {
    const wchar_t withZero[] = {L'a', L'b', 0, L'c', L'd'};
    // The length 5 covers the characters after the zero, yet the result must end before it.
    EXPECT_EQ(Comm::ws2qs(CKV_WideString(withZero, 5)), QStringLiteral("ab"));
    // Qt treats null and empty strings as equal in a comparison, so this accepts either.
    EXPECT_EQ(Comm::ws2qs(CKV_WideString()), QString());
    EXPECT_TRUE(Comm::ws2qs(CKV_WideString(L"", 0)).isEmpty());
    const wchar_t leadingZero[] = {0, L'x'};
    EXPECT_TRUE(Comm::ws2qs(CKV_WideString(leadingZero, 2)).isEmpty());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv. QApplication keeps a reference
    // to argc, so both must outlive it, as they do here until the tests have run.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
