/*
 * Checks the UTF-8 encoder and decoder with hand-picked sequences, with sweeps whose expected
 * bytes come from python3 and perl, and with whole-text calls under a counting allocator. Decode
 * and Encode feed a fresh coder one unit at a time and copy its result into a vector, so the tests
 * compare plain values. Each sweep goes through a temporary file and a child process, and checks
 * that process's exit status before it trusts the output as the reference.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_tools.h"
#include "kv_string.h"
#include "kv_utf8.h"

using kvtest::CountingAllocator;
using kvtest::RunCapture;
using kvtest::RunPython;
using kvtest::SplitLines;

namespace {

// A sequence that is still open when the bytes run out adds nothing: the lone lead byte 0xC3 gives
// an empty vector. The characters are copied out before d is destroyed.
std::vector<uint32> Decode(const std::vector<uint8>& bytes) {
    CKV_UTF8Decoder d;
    for (uint8 b : bytes)
        d.Input(b);
    CKV_WideStringC r = d.GetResult();
    std::vector<uint32> out;
    for (int i = 0; i < r.GetLength(); ++i)
        out.push_back(static_cast<uint32>(r.GetAt(i)));
    return out;
}

std::vector<uint8> Encode(const std::vector<uint32>& chars) {
    CKV_UTF8Encoder e;
    for (uint32 c : chars)
        e.Input(static_cast<wchar_t>(c));
    CKV_ByteStringC r = e.GetResult();
    return std::vector<uint8>(r.GetPtr(), r.GetPtr() + r.GetLength());
}

// Takes two digits per byte, so "c3a9" gives C3 A9. An odd last digit is ignored, and std::stoi
// throws on a pair that does not start with a hex digit.
std::vector<uint8> FromHex(const std::string& hex) {
    std::vector<uint8> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A file that cannot be opened reads as an empty string, so callers have to check the size to tell
// the difference.
std::string ReadFile(const std::string& path) {
    std::string data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        data.append(buf, n);
    fclose(f);
    return data;
}

}  // namespace

// Overlong forms decode to U+FFFD, while surrogates and values past 0x10FFFF come through as they
// are. A stray continuation byte gives nothing, a new lead byte or an ASCII byte drops the open
// sequence, and 0xFE and 0xFF are skipped without breaking it. E2 82 AC is worked out as 0x2000 +
// 0x80 + 0x2C = 0x20AC.
TEST(UTF8Decoder, ShapesAndLenientForms) {
    struct Case {
        std::vector<uint8> bytes;
        std::vector<uint32> chars;
    } cases[] = {
        {{0xE2, 0x82, 0xAC}, {0x20AC}},
        {{0xF0, 0x9F, 0x98, 0x80}, {0x1F600}},
        {{0xC0, 0x80}, {0xFFFD}},
        {{0x00}, {0}},
        {{0x80}, {}},
        {{0xE2, 0x82, 0x41}, {'A'}},
        {{0xE2, 0xC3, 0xA9}, {0xE9}},
        {{0xE2, 0xFE, 0x82, 0xAC}, {0x20AC}},
        {{0xE2, 0xFF, 0x82, 0xFE, 0xAC}, {0x20AC}},
        {{0xED, 0xA0, 0x80}, {0xD800}},
        {{0xF4, 0x90, 0x80, 0x80}, {0x110000}},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, {0x4000000}},
        {{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, {0x7FFFFFFF}},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, {0x200000}},
        {{0xE0, 0x80, 0x80}, {0xFFFD}},
        {{0xC3}, {}},
        {{'a', 0xC3, 0xA9, 0xBF, 'b'}, {'a', 0xE9, 'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kvtest::Hex(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(Decode(c.bytes), c.chars);
    }
}

TEST(UTF8Decoder, AppendCharAndClear) {
    CKV_UTF8Decoder d;
    d.Input(0xE2);
    d.AppendChar(0x12345678);  // leaves the pending sequence alone
    // These two bytes finish the sequence begun before AppendChar, so the euro sign lands behind
    // the appended character.
    d.Input(0x82);
    d.Input(0xAC);
    CKV_WideStringC r = d.GetResult();
    ASSERT_EQ(r.GetLength(), 2);
    EXPECT_EQ(static_cast<uint32>(r.GetAt(0)), 0x12345678u);
    EXPECT_EQ(static_cast<uint32>(r.GetAt(1)), 0x20ACu);
    int allocated = d.m_Buffer.GetAllocSize();
    d.Input(0xE2);
    d.Clear();
    EXPECT_EQ(d.GetResult().GetLength(), 0);
    EXPECT_EQ(d.m_Buffer.GetAllocSize(), allocated);  // memory kept
    d.Input(0x82);                                    // the cleared sequence does not go on
    EXPECT_EQ(d.GetResult().GetLength(), 0);
}

// Most pairs sit on either side of a length change: 0x7F takes one byte and 0x80 two, 0xFFFF three
// and 0x10000 four, 0x3FFFFFF five and 0x4000000 six. From 0x80000000 up nothing is written.
TEST(UTF8Encoder, ShapesAndLimits) {
    struct Case {
        uint32 ch;
        std::string hex;
    } cases[] = {
        {0xE9, "c3a9"},
        {0x20AC, "e282ac"},
        {0x1F600, "f09f9880"},
        {0x7FFFFFFF, "fdbfbfbfbfbf"},
        {0x80000000u, ""},
        {0xFFFFFFFFu, ""},
        {0, "00"},
        {0x7F, "7f"},
        {0x80, "c280"},
        {0x7FF, "dfbf"},
        {0x800, "e0a080"},
        {0xFFFF, "efbfbf"},
        {0x10000, "f0908080"},
        {0x1FFFFF, "f7bfbfbf"},
        {0x200000, "f888808080"},
        {0x3FFFFFF, "fbbfbfbfbf"},
        {0x4000000, "fc8480808080"},
        {0xD800, "eda080"},
    };
    for (const Case& c : cases) {
        std::vector<uint8> bytes = Encode({c.ch});
        EXPECT_EQ(kvtest::Hex(bytes.data(), bytes.size()), c.hex) << std::hex << c.ch;
    }
}

// Every Unicode scalar value, encoded by python3's own codec, must encode and
// decode the same way here. Surrogates go through python's surrogatepass.
TEST(UTF8Sweep, EveryScalarValueAgainstPython) {
    const char* tmp = getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::string path = dir + "/kv_utf8_sweep.bin";
    int status = 0;
    // A strict encode would raise an error on D800 to DFFF, hence the surrogatepass handler.
    RunPython(
        "import sys\n"
        "s = ''.join(chr(c) for c in range(0x110000))\n"
        "open(sys.argv[1] if len(sys.argv) > 1 else '" +
            path + "', 'wb').write(s.encode('utf-8', 'surrogatepass'))\n",
        &status);
    ASSERT_EQ(status, 0);
    std::string expected = ReadFile(path);
    remove(path.c_str());
    // Catches an empty or cut file before the comparison. The full sweep is 128 + 1920*2 + 63488*3
    // + 1048576*4 = 4388736 bytes.
    ASSERT_GT(expected.size(), 4000000u);

    CKV_UTF8Encoder e;
    for (uint32 c = 0; c < 0x110000; ++c)
        e.Input(static_cast<wchar_t>(c));
    CKV_ByteStringC enc = e.GetResult();
    ASSERT_EQ(static_cast<size_t>(enc.GetLength()), expected.size());
    EXPECT_EQ(memcmp(enc.GetPtr(), expected.data(), expected.size()), 0);

    CKV_UTF8Decoder d;
    for (unsigned char b : expected)
        d.Input(b);
    CKV_WideStringC dec = d.GetResult();
    ASSERT_EQ(dec.GetLength(), 0x110000);
    for (uint32 c = 0; c < 0x110000; ++c) {
        // The sweep is in ascending order, so the index is also the expected value. The loop stops
        // at the first mismatch, since one shift would make every later position differ.
        if (static_cast<uint32>(dec.GetAt(c)) != c) {
            ADD_FAILURE() << "U+" << std::hex << c << " decoded as " << dec.GetAt(c);
            break;
        }
    }
}

// The five- and six-byte forms as perl writes them for values above U+10FFFF.
TEST(UTF8Sweep, LongFormsAgainstPerl) {
    std::vector<uint32> values = {0x110000, 0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF};
    uint32 x = 12345;
    for (int i = 0; i < 200; ++i) {
        x = x * 1103515245u + 12345u;
        // The mask clears the top bit, and the remainder plus 0x200000 keeps the value within
        // 0x200000 to 0x7FFFFFFF, the range of five- and six-byte forms.
        values.push_back(0x200000 + (x & 0x7FFFFFFF) % (0x80000000u - 0x200000));
    }
    std::string script = "no warnings; for my $v (";
    for (size_t i = 0; i < values.size(); ++i)
        script += (i ? "," : "") + std::to_string(values[i]);
    // Perl prints one line of hex per value, so line i belongs to values[i].
    script += ") { my $s = chr($v); utf8::encode($s); print unpack('H*', $s), \"\\n\"; }";
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/kv_perl.pl";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    fclose(f);
    int status = 0;
    std::vector<std::string> lines = SplitLines(RunCapture("perl " + path, &status));
    remove(path.c_str());
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        std::vector<uint8> bytes = Encode({values[i]});
        EXPECT_EQ(kvtest::Hex(bytes.data(), bytes.size()), lines[i]);
        EXPECT_EQ(Decode(FromHex(lines[i])), std::vector<uint32>{values[i]});
    }
}

TEST(UTF8Encode, WholeTexts) {
    // The length -1 stops at the first zero and gives two characters. The length 4 takes that zero
    // along as a byte 00 and goes on to the euro sign.
    const wchar_t text[] = {L'a', 0xE9, 0, 0x20AC, 0};
    CKV_ByteString upToZero = KV_UTF8Encode(text, -1);
    EXPECT_EQ(kvtest::Hex(upToZero.GetPtr(), upToZero.GetLength()), "61c3a9");
    CKV_ByteString counted = KV_UTF8Encode(text, 4);
    EXPECT_EQ(kvtest::Hex(counted.GetPtr(), counted.GetLength()), "61c3a900e282ac");
    EXPECT_EQ(KV_UTF8Encode(text, 0).GetLength(), 0);

    CountingAllocator a;
    CKV_ByteStringL out;
    // The output already owns text from the same allocator, so the counts below show that the old
    // block is given back.
    out.Set(CKV_ByteStringC("old"), &a);
    KV_UTF8Encode(text, 4, out, &a);
    EXPECT_EQ(kvtest::Hex(out.GetPtr(), out.GetLength()), "61c3a900e282ac");
    EXPECT_EQ(out.GetPtr()[out.GetLength()], 0);
    EXPECT_EQ(a.allocs, 3);  // old text, encoder buffer, result
    EXPECT_EQ(a.frees, 2);   // old text, encoder buffer
    out.Empty(&a);
    EXPECT_EQ(a.frees, 3);
}

// A character that finds no memory is dropped, and the coder stays usable: once memory is back,
// 'y' is the one byte in the result.
TEST(UTF8Encode, BytesWithoutRoomAreSkipped) {
    CountingAllocator a;
    a.fail = true;
    CKV_UTF8Encoder e(&a);
    e.Input(0x20AC);
    e.Input('x');
    EXPECT_EQ(e.GetResult().GetLength(), 0);
    a.fail = false;
    e.Input('y');
    EXPECT_EQ(e.GetResult().GetLength(), 1);

    a.fail = true;
    CKV_UTF8Decoder d(&a);
    d.Input('z');
    EXPECT_EQ(d.GetResult().GetLength(), 0);
}
