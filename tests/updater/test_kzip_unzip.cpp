#include "CKV_Kzip.h"
#include "test_kzip_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <lzma.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace kzip_test;

namespace {

class KzipUnzip : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_out = m_dir.path() + QStringLiteral("/out");
    }
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // What unpackings left in the folder of the temporary files.
    static QStringList tempLeft() {
        return QDir(CKV_Kzip::TempFolder())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_dir;
    QString m_out;
};

struct Expected {
    const char* path;  // relative to the output directory
    const char* text;  // nullptr: a directory
};

struct EdgeCase {
    const char* title;
    const char* layout;
    int code;
    std::vector<Expected> present;
    std::vector<const char*> absent;  // relative to the output directory
    const char* prefillPath = nullptr;
    const char* prefillText = nullptr;
};

// The five data bytes "hello" followed by " world" let an entry take a prefix.
const std::vector<EdgeCase> kEdgeCases = {
    {"no entries", R"({"entries": []})", CKV_Kzip::kUnpacked, {}, {""}},
    {"directory then file",
     R"({"entries": [{"name": "docs\\", "size": 0}, {"name": "docs\\a.txt", "text": "hello"},
                     {"name": "rest", "text": " world"}]})",
     CKV_Kzip::kUnpacked,
     {{"docs", nullptr}, {"docs/a.txt", "hello"}, {"rest", " world"}},
     {}},
    {"slash separators",
     R"({"entries": [{"name": "docs/", "size": 0}, {"name": "docs/sub/", "size": 0},
                     {"name": "docs/sub/a.txt", "text": "hello"}]})",
     CKV_Kzip::kUnpacked,
     {{"docs/sub", nullptr}, {"docs/sub/a.txt", "hello"}},
     {}},
    {"UTF-8 names",
     R"({"entries": [{"name": "r\u00e9sum\u00e9\\", "size": 0},
                     {"name": "r\u00e9sum\u00e9\\\u65e5\u672c.txt", "text": "\u00fc"}]})",
     CKV_Kzip::kUnpacked,
     {{"r\xc3\xa9sum\xc3\xa9", nullptr},
      {"r\xc3\xa9sum\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt", "\xc3\xbc"}},
     {}},
    {"flipped byte in the stream",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "flip": [40]})",
     CKV_Kzip::kBadCrc,
     {},
     {"a.txt"}},
    {"flipped byte in a name",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "flip": [-5]})",
     CKV_Kzip::kBadCrc,
     {},
     {""}},
    {"changed reserved header bytes",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "reserved": 170})",
     CKV_Kzip::kUnpacked,
     {{"a.txt", "hello"}},
     {}},
    {"bad magic",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "magic": 428279334})",
     CKV_Kzip::kBadMagic,
     {},
     {""}},
    {"missing directory",
     R"({"entries": [{"name": "ok.txt", "text": "hello"}, {"name": "nodir\\b.txt", "text": "x"}]})",
     CKV_Kzip::kCannotCreateOutput,
     {{"ok.txt", "hello"}},
     {"nodir", "nodir/b.txt"}},
    {"longer existing file",
     R"({"entries": [{"name": "a.txt", "text": "abc"}]})",
     CKV_Kzip::kUnpacked,
     {{"a.txt", "abc"}},
     {},
     "a.txt",
     "a much longer text that was there before"},
    {"parent component",
     R"({"entries": [{"name": "ok.txt", "text": "hello"}, {"name": "..\\evil.txt", "text": "x"}]})",
     CKV_Kzip::kCannotCreateOutput,
     {{"ok.txt", "hello"}},
     {"../evil.txt"}},
    {"parent component inside",
     R"({"entries": [{"name": "d\\", "size": 0}, {"name": "d\\..\\..\\evil.txt", "text": "x"}]})",
     CKV_Kzip::kCannotCreateOutput,
     {{"d", nullptr}},
     {"../evil.txt"}},
    {"leading backslash",
     R"({"entries": [{"name": "\\evil.txt", "text": "x"}]})",
     CKV_Kzip::kCannotCreateOutput,
     {},
     {"evil.txt"}},
    {"leading slash",
     R"({"entries": [{"name": "/tmp/kzip-evil.txt", "text": "x"}]})",
     CKV_Kzip::kCannotCreateOutput,
     {},
     {"tmp"}},
    {"NUL in a name",
     R"({"entries": [{"name_hex": "61006263", "text": "x"}]})",
     CKV_Kzip::kCannotCreateOutput,
     {},
     {"a"}},
    {"sized entry named like a directory",
     R"({"entries": [{"name": "ok.txt", "text": "hello"}, {"name": "d\\", "text": "xyz"}]})",
     CKV_Kzip::kCannotCreateOutput,
     {{"ok.txt", "hello"}},
     {"d"}},
    {"data beyond the last entry",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "extra_data": 100})",
     CKV_Kzip::kUnpacked,
     {{"a.txt", "hello"}},
     {}},
    {"bytes after the directory",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "trailing_hex": "deadbeef"})",
     CKV_Kzip::kUnpacked,
     {{"a.txt", "hello"}},
     {}},
    // Malformed containers: refused before anything is written.
    {"empty file", R"({"entries": [], "truncate": 0})", CKV_Kzip::kBadMagic, {}, {""}},
    {"short header", R"({"entries": [], "truncate": 20})", CKV_Kzip::kBadMagic, {}, {""}},
    {"packed length past the end",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "packed_length": 100000})",
     CKV_Kzip::kBadContent,
     {},
     {""}},
    {"packed length below the stream header",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "packed_length": 12})",
     CKV_Kzip::kBadContent,
     {},
     {""}},
    {"no directory bytes",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "directory_hex": ""})",
     CKV_Kzip::kBadContent,
     {},
     {""}},
    {"directory ends inside an entry",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "directory_hex": "0100056162"})",
     CKV_Kzip::kBadContent,
     {},
     {""}},
    {"directory ends inside a size",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "directory_hex": "01000100610500"})",
     CKV_Kzip::kBadContent,
     {},
     {""}},
    {"more entries than the directory holds",
     R"({"entries": [{"name": "a.txt", "text": "hello"}],
         "directory_hex": "02000500612020202005000000"})",
     CKV_Kzip::kBadContent,
     {},
     {""}},
    {"unknown-size marker",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "declared_size": "unknown"})",
     CKV_Kzip::kBadContent,
     {},
     {""}},
    {"size beyond 32 bits",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "declared_size": 4294967301})",
     CKV_Kzip::kBadContent,
     {},
     {""}},
    {"entry larger than the data",
     R"({"entries": [{"name": "a.txt", "text": "hello", "size": 4294967295}]})",
     CKV_Kzip::kBadContent,
     {},
     {""}},
    {"entries larger than the data together",
     R"({"entries": [{"name": "a", "text": "hello"}, {"name": "b", "text": "x", "size": 2}]})",
     CKV_Kzip::kBadContent,
     {},
     {""}},
    {"declared size shorter than the stream",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "declared_size": 4})",
     CKV_Kzip::kBadContent,
     {},
     {"", "a.txt"}},
    {"declared size longer than the stream",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "declared_size": 6})",
     CKV_Kzip::kBadContent,
     {},
     {"", "a.txt"}},
    {"declared size no stream this short can reach",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "declared_size": 4000000000})",
     CKV_Kzip::kBadContent,
     {},
     {"", "a.txt"}},
    // Any lc and lp within liblzma's limit of 4 together decode; more is refused.
    {"lc 4, lp 0",
     R"({"entries": [{"name": "a.txt", "text": "hello hello hello"}], "lclppb": [4, 0, 2]})",
     CKV_Kzip::kUnpacked,
     {{"a.txt", "hello hello hello"}},
     {}},
    {"lc 0, lp 4, pb 4",
     R"({"entries": [{"name": "a.txt", "text": "hello hello hello"}], "lclppb": [0, 4, 4]})",
     CKV_Kzip::kUnpacked,
     {{"a.txt", "hello hello hello"}},
     {}},
    {"lc 4, lp 1",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "props": 103})",
     CKV_Kzip::kBadContent,
     {},
     {"", "a.txt"}},
    {"lc 8",
     R"({"entries": [{"name": "a.txt", "text": "hello"}], "props": 98})",
     CKV_Kzip::kBadContent,
     {},
     {"", "a.txt"}},
    {"stream cut short",
     R"({"entries": [{"name": "a.bin", "random": 20000}], "stream_cut": 5000})",
     CKV_Kzip::kBadContent,
     {},
     {"", "a.bin"}},
};

}  // namespace

// Callers compare Unzip2's result with these numbers.
TEST(KzipCodes, KeepTheirNumbers) {
    const struct {
        int code, number;
    } codes[] = {{CKV_Kzip::kUnpacked, 1},    {CKV_Kzip::kCannotCreateOutput, 0},
                 {CKV_Kzip::kBadMagic, -1},   {CKV_Kzip::kBadCrc, -2},
                 {CKV_Kzip::kCannotOpen, -3}, {CKV_Kzip::kBadContent, -4}};
    for (const auto& c : codes)
        EXPECT_EQ(c.code, c.number);
}

TEST_F(KzipUnzip, EdgeCases) {
    int index = 0;
    for (const EdgeCase& c : kEdgeCases) {
        SCOPED_TRACE(c.title);
        const QString root = path(QStringLiteral("case%1").arg(index++));
        ASSERT_TRUE(QDir().mkpath(root));
        const QString out = root + QStringLiteral("/out");
        if (c.prefillPath) {
            ASSERT_TRUE(QDir().mkpath(out));
            writeAll(out + QLatin1Char('/') + QLatin1String(c.prefillPath), c.prefillText);
        }
        const QString package = root + QStringLiteral("/p.kzip");
        makeKzip(layoutFrom(c.layout), package);

        CKV_Kzip kzip;
        EXPECT_EQ(kzip.Unzip2(package, out), c.code);

        for (const Expected& e : c.present) {
            const QString p = out + QLatin1Char('/') + QString::fromUtf8(e.path);
            if (!e.text) {
                EXPECT_TRUE(QFileInfo(p).isDir()) << e.path;
            } else {
                EXPECT_TRUE(QFileInfo(p).isFile()) << e.path;
                EXPECT_EQ(readAll(p), QByteArray(e.text)) << e.path;
            }
        }
        for (const char* a : c.absent)
            EXPECT_FALSE(QFileInfo::exists(out + QLatin1Char('/') + QString::fromUtf8(a)))
                << "'" << a << "' exists";
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/kzip-evil.txt")));
        EXPECT_TRUE(tempLeft().isEmpty()) << tempLeft().join(QLatin1Char(' ')).toStdString();
    }
}

// A package of mixed content: the unpacked files agree with the data the script
// compressed, and xz decodes the package's stream to the same bytes as we do.
TEST_F(KzipUnzip, UnpacksWhatXzDecodes) {
    const QJsonObject layout = layoutFrom(R"({"entries": [
        {"name": "Setup.xml", "text": "<setup><file name=\"inst.pkg\"/></setup>"},
        {"name": "bin\\", "size": 0},
        {"name": "bin\\random.bin", "random": 300000, "seed": 7},
        {"name": "bin\\empty", "text": ""},
        {"name": "bin\\words.txt", "words": 200000, "seed": 3},
        {"name": "zeros", "zeros": 70000}
    ]})");
    const QString package = path(QStringLiteral("mixed.kzip"));
    const QString stream = path(QStringLiteral("mixed.lzma"));
    const QString data = path(QStringLiteral("mixed.raw"));
    makeKzip(layout, package, stream, data);

    const QByteArray viaXz =
        run(QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral("--format=lzma"), stream});
    const QByteArray expected = readAll(data);
    ASSERT_EQ(viaXz.size(), 300000 + 200000 + 70000 + 38);
    ASSERT_EQ(viaXz, expected);

    CKV_Kzip kzip;
    const QString decoded = path(QStringLiteral("decoded.raw"));
    ASSERT_TRUE(kzip.UnzipFileToFile(stream, decoded));
    EXPECT_EQ(readAll(decoded), viaXz);

    ASSERT_EQ(kzip.Unzip2(package, m_out), CKV_Kzip::kUnpacked);
    QByteArray joined;
    for (const char* name : {"Setup.xml", "bin/random.bin", "bin/empty", "bin/words.txt", "zeros"})
        joined += readAll(m_out + QLatin1Char('/') + QLatin1String(name));
    EXPECT_EQ(joined, viaXz);
    EXPECT_TRUE(QFileInfo(m_out + QStringLiteral("/bin/empty")).isFile());
}

TEST_F(KzipUnzip, MissingPackageOrFolderCannotBeOpened) {
    CKV_Kzip kzip;
    EXPECT_EQ(kzip.Unzip2(path(QStringLiteral("none.kzip")), m_out), CKV_Kzip::kCannotOpen);
    EXPECT_EQ(kzip.Unzip2(m_dir.path(), m_out), CKV_Kzip::kCannotOpen);
    const QString fifo = path(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    EXPECT_EQ(kzip.Unzip2(fifo, m_out), CKV_Kzip::kCannotOpen);  // and does not wait for a writer
    EXPECT_FALSE(QFileInfo::exists(m_out));
}

// The temporary files of an unpacking are its own and go with it, whatever the
// result: a failed CRC, a damaged stream, an output file that cannot be made.
TEST_F(KzipUnzip, TemporaryFilesGoWhateverTheResult) {
    struct Row {
        const char* title;
        const char* layout;
        int code;
    };
    const Row rows[] = {
        {"byte flipped after the header",
         R"({"entries": [{"name": "a", "random": 5000}], "flip": [40]})", CKV_Kzip::kBadCrc},
        {"stream cut short", R"({"entries": [{"name": "a", "random": 5000}], "stream_cut": 1000})",
         CKV_Kzip::kBadContent},
        {"entry outside the folder", R"({"entries": [{"name": "..\\a", "text": "x"}]})",
         CKV_Kzip::kCannotCreateOutput},
        {"whole", R"({"entries": [{"name": "a", "text": "fine"}]})", CKV_Kzip::kUnpacked},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const QString package = path(QStringLiteral("p.kzip"));
        makeKzip(layoutFrom(row.layout), package);
        CKV_Kzip kzip;
        EXPECT_EQ(kzip.Unzip2(package, m_out), row.code);
        EXPECT_TRUE(tempLeft().isEmpty()) << tempLeft().join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_EQ(readAll(m_out + QStringLiteral("/a")), QByteArray("fine"));
}

TEST_F(KzipUnzip, EmptyOutputDirectoryIsRefused) {
    const QString package = path(QStringLiteral("p.kzip"));
    makeKzip(layoutFrom(R"({"entries": [{"name": "kzip-root-probe.txt", "text": "x"}]})"), package);
    CKV_Kzip kzip;
    EXPECT_EQ(kzip.Unzip2(package, QString()), CKV_Kzip::kCannotCreateOutput);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/kzip-root-probe.txt")));
    QFile::remove(QStringLiteral("/kzip-root-probe.txt"));  // should the check above fail
}

// An entry is written as a fresh file of its own, never through a link that was
// already at its place.
TEST_F(KzipUnzip, DoesNotWriteThroughAnExistingLink) {
    const QString outside = path(QStringLiteral("outside.txt"));
    writeAll(outside, "keep me");
    ASSERT_TRUE(QDir().mkpath(m_out));
    ASSERT_EQ(symlink(outside.toUtf8().constData(), (m_out + QStringLiteral("/a.txt")).toUtf8()),
              0);
    const QString package = path(QStringLiteral("p.kzip"));
    makeKzip(layoutFrom(R"({"entries": [{"name": "a.txt", "text": "new"}]})"), package);
    CKV_Kzip kzip;
    ASSERT_EQ(kzip.Unzip2(package, m_out), CKV_Kzip::kUnpacked);
    EXPECT_EQ(readAll(outside), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(m_out + QStringLiteral("/a.txt")).isSymLink());
    EXPECT_EQ(readAll(m_out + QStringLiteral("/a.txt")), QByteArray("new"));
}

// A link already inside the output directory, at any level of an entry's path,
// refuses that entry: nothing is made or written where the link points, and the
// entries before it remain.
TEST_F(KzipUnzip, LinksOnTheWayAreNotFollowed) {
    struct Case {
        const char* title;
        const char* link;    // relative to the output directory, points to the outside folder
        const char* layout;  // entries
        std::vector<const char*> present;
    };
    const Case cases[] = {
        {"link as the first level",
         "lnk",
         R"({"entries": [{"name": "ok.txt", "text": "hello"}, {"name": "lnk\\x.txt", "text": "x"}]})",
         {"ok.txt"}},
        {"link deeper down",
         "d/lnk",
         R"({"entries": [{"name": "d\\", "size": 0}, {"name": "d\\lnk\\x.txt", "text": "x"}]})",
         {"d"}},
        {"directory entry through a link",
         "lnk",
         R"({"entries": [{"name": "lnk\\sub\\", "size": 0}, {"name": "lnk\\sub\\x.txt", "text": "x"}]})",
         {}},
        {"link named as a directory entry",
         "lnk",
         R"({"entries": [{"name": "lnk\\", "size": 0}, {"name": "lnk\\x.txt", "text": "x"}]})",
         {}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QString root = path(QStringLiteral("links%1").arg(index++));
        const QString out = root + QStringLiteral("/out");
        const QString outside = root + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(outside));
        const QString link = out + QLatin1Char('/') + QLatin1String(c.link);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        ASSERT_EQ(symlink(outside.toUtf8().constData(), link.toUtf8().constData()), 0);
        const QString package = root + QStringLiteral("/p.kzip");
        makeKzip(layoutFrom(c.layout), package);

        CKV_Kzip kzip;
        EXPECT_EQ(kzip.Unzip2(package, out), CKV_Kzip::kCannotCreateOutput);
        EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
            << QDir(outside)
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                   .join(' ')
                   .toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        for (const char* p : c.present)
            EXPECT_TRUE(QFileInfo::exists(out + QLatin1Char('/') + QLatin1String(p))) << p;
    }
}

TEST_F(KzipUnzip, UnzipFileToFileRefusesBadStreams) {
    const QString stream = path(QStringLiteral("s.lzma"));
    makeKzip(layoutFrom(R"({"entries": [{"name": "a", "words": 10000}]})"),
             path(QStringLiteral("s.kzip")), stream);
    const QByteArray good = readAll(stream);
    struct Case {
        const char* title;
        QByteArray bytes;
    };
    QByteArray unknown = good;
    unknown.replace(5, 8, QByteArray(8, '\xff'));
    QByteArray badProps = good;
    badProps[0] = char(225);
    const Case cases[] = {
        {"empty", QByteArray()},
        {"header only", good.left(13)},
        {"cut in half", good.left(good.size() / 2)},
        {"unknown size", unknown},
        {"properties out of range", badProps},
    };
    CKV_Kzip kzip;
    const QString out = path(QStringLiteral("out.raw"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        writeAll(stream, c.bytes);
        EXPECT_FALSE(kzip.UnzipFileToFile(stream, out));
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    EXPECT_FALSE(kzip.UnzipFileToFile(path(QStringLiteral("missing.lzma")), out));
    writeAll(stream, good);
    EXPECT_TRUE(kzip.UnzipFileToFile(stream, out));
    EXPECT_EQ(QFileInfo(out).size(), 10000);
}

TEST(KzipNames, SafeRelativeNames) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"setup.pkg", true},
        {"sub/dir/setup.pkg", true},
        {"sub\\setup.pkg", true},
        {"a..b/..c", true},
        {"./a", true},
        {"", true},
        {"..", false},
        {"../a", false},
        {"a/../b", false},
        {"a\\..\\b", false},
        {"a/..", false},
        {"/etc/passwd", false},
        {"\\abs", false},
        {"a/b/../../..", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKV_Kzip::IsSafeRelativeName(QString::fromUtf8(c.name)), c.safe) << c.name;
    EXPECT_FALSE(
        CKV_Kzip::IsSafeRelativeName(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}

// Streams made with a known size and no end marker, as other LZMA-alone encoders write them
// when the size is known: xz reads them, and so must we.
TEST_F(KzipUnzip, StreamWithoutEndMarker) {
    QByteArray data;
    for (int i = 0; i < 200000; ++i)
        data.append(char(i % 251 < 120 ? 'a' + i % 7 : (i * 2654435761u) >> 24));

    lzma_options_lzma options;
    ASSERT_FALSE(lzma_lzma_preset(&options, 6));
    options.ext_flags = 0;  // no end marker
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    QByteArray packed(data.size() + 65536, '\0');
    size_t packedSize = 0;
    ASSERT_EQ(
        lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.constData()),
                               size_t(data.size()), reinterpret_cast<uint8_t*>(packed.data()),
                               &packedSize, size_t(packed.size())),
        LZMA_OK);
    QByteArray stream;
    stream.append(char((options.pb * 5 + options.lp) * 9 + options.lc));
    for (int i = 0; i < 4; ++i)
        stream.append(char((options.dict_size >> (8 * i)) & 0xff));
    for (int i = 0; i < 8; ++i)
        stream.append(char((uint64_t(data.size()) >> (8 * i)) & 0xff));
    stream.append(packed.left(int(packedSize)));
    const QString streamPath = path(QStringLiteral("noeopm.lzma"));
    writeAll(streamPath, stream);

    EXPECT_EQ(run(QStringLiteral("xz"),
                  {QStringLiteral("-dc"), QStringLiteral("--format=lzma"), streamPath}),
              data);
    CKV_Kzip kzip;
    const QString decoded = path(QStringLiteral("noeopm.raw"));
    ASSERT_TRUE(kzip.UnzipFileToFile(streamPath, decoded));
    EXPECT_EQ(readAll(decoded), data);

    // The same stream inside a package, split into two entries.
    QJsonObject layout = layoutFrom(R"({"entries": [{"name": "a", "size": 150000},
                                                {"name": "b", "size": 50000}]})");
    layout.insert(QStringLiteral("stream_file"), streamPath);
    const QString package = path(QStringLiteral("noeopm.kzip"));
    makeKzip(layout, package);
    ASSERT_EQ(kzip.Unzip2(package, m_out), CKV_Kzip::kUnpacked);
    EXPECT_EQ(readAll(m_out + QStringLiteral("/a")) + readAll(m_out + QStringLiteral("/b")), data);

    // One byte short of its stated size: refused.
    writeAll(streamPath, stream.left(stream.size() - 1));
    EXPECT_FALSE(kzip.UnzipFileToFile(streamPath, decoded));
}
