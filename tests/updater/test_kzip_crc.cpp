#include "CKV_Kzip.h"
#include "test_kzip_support.h"

#include <QTemporaryDir>

#include <cstring>

using namespace kzip_test;

TEST(KzipCrc, CheckValues) {
    struct Case {
        const char* text;
        uint64_t crc;
    } cases[] = {
        {"abc", 0xF4AE1735},
        {"123456789", 0x2C46E376},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKV_Kzip::RunCRC32(reinterpret_cast<const unsigned char*>(c.text), strlen(c.text),
                                     CKV_Kzip::kMagic),
                  c.crc)
            << c.text;
}

TEST(KzipCrc, TableFollowsThePolynomial) {
    uint64_t table[256];
    CKV_Kzip::BuildTable64(CKV_Kzip::kMagic, table);
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], CKV_Kzip::kMagic);  // one bit at the top shifts out to P
    for (uint64_t v : table)
        EXPECT_LE(v, 0xFFFFFFFFu);
}

// Random buffers of awkward lengths, made and checked by python3-crcmod, for the
// container's polynomial and another one.
TEST(KzipCrc, MatchesCrcmodOnRandomBuffers) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char* script = R"(
import crcmod, os, sys
out = sys.argv[1]
lengths = [1, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 1000, 4099, 65536 + 5, 1 << 20]
for poly in (0x19780625, 0x04C11DB7):
    fn = crcmod.mkCrcFun(poly | 0x100000000, initCrc=0, rev=False, xorOut=0)
    for i, n in enumerate(lengths):
        data = os.urandom(n)
        name = "%s/%x_%d" % (out, poly, i)
        open(name, "wb").write(data)
        print("%s %d %x" % (name, poly, fn(data)))
)";
    const QByteArray listing =
        run(python3(), {QStringLiteral("-c"), QString::fromUtf8(script), dir.path()});
    const QList<QByteArray> lines = listing.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 32);
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.split(' ');
        ASSERT_EQ(f.size(), 3);
        const QByteArray data = readAll(QString::fromUtf8(f[0]));
        const uint64_t poly = f[1].toULongLong();
        const uint64_t expected = f[2].toULongLong(nullptr, 16);
        EXPECT_EQ(CKV_Kzip::RunCRC32(reinterpret_cast<const unsigned char*>(data.constData()),
                                     uint64_t(data.size()), poly),
                  expected)
            << line.toStdString();
    }
}

// The wide loop must not depend on the alignment of the data.
TEST(KzipCrc, SameResultAtEveryAlignment) {
    QByteArray data(4096 + 16, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 131 + 7) & 0xff);
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    uint64_t table[256];
    CKV_Kzip::BuildTable64(CKV_Kzip::kMagic, table);
    for (int offset = 0; offset < 8; ++offset) {
        uint32_t r = 0;  // the plain byte-at-a-time form
        for (int i = offset; i < 4096 + offset; ++i)
            r = (r << 8) ^ uint32_t(table[(r >> 24) ^ p[i]]);
        EXPECT_EQ(CKV_Kzip::RunCRC32(p + offset, 4096, CKV_Kzip::kMagic), r) << offset;
    }
}
