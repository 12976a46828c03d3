// Whole-text conversions, UTF-8 and UTF-16, charsets and the character maps.
#include <gtest/gtest.h>
#include <limits.h>

#include <ctype.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codepage_oracle.h"
#include "kv_charmap.h"
#include "kv_codepage.h"
#include "kv_encoding.h"
#include "kv_string.h"
#include "kv_utf8.h"

using kvtest::kNone;
using kvtest::PageOracle;

namespace {

// What one KV_DecodeString call left behind: its return code, the input length as the call rewrote
// it, and the characters it wrote, widened to uint32 so that they compare without sign trouble.
struct Decoded {
    int rc, consumed;
    std::vector<uint32> chars;
};

// Both lengths are in-out: in carries the byte count in and the bytes consumed out, cap carries
// the room in and the characters written out. A capacity of -2 is this helper's own marker for
// enough room; other values, 0 and negatives included, go to the call unchanged.
Decoded Decode(uint16 cp, const std::string& bytes, bool stop = false, int capacity = -2) {
    // One element more than the bytes, so that empty input still has a real output buffer. No page
    // gives more characters than it takes bytes.
    std::vector<wchar_t> out(bytes.size() + 1);
    int in = static_cast<int>(bytes.size());
    int cap = capacity == -2 ? static_cast<int>(out.size()) : capacity;
    Decoded d;
    d.rc = KV_DecodeString(cp, bytes.data(), &in, out.data(), &cap, stop);
    d.consumed = in;
    // After a negative return cap is not a count of written characters, so chars stays empty then.
    for (int i = 0; i < cap && d.rc >= 0; ++i)
        d.chars.push_back(static_cast<uint32>(out[i]));
    return d;
}

struct Encoded {
    int rc, consumed;
    std::string bytes;
};

// The encoding twin of Decode, with the same in-out lengths and the same -2 marker. Here the input
// length counts characters and the capacity counts bytes.
Encoded Encode(uint16 cp, const std::vector<uint32>& text, bool stop = false, int capacity = -2) {
    std::vector<wchar_t> in(text.begin(), text.end());
    // Keeps the input buffer non-empty for empty text. The zero is not encoded, because n is taken
    // from text and not from in.
    in.push_back(0);
    // Six bytes is the longest form a character takes here (0x7FFFFFFF in 65001), so the default
    // capacity cuts nothing off.
    std::string out(text.size() * 6 + 8, '\0');
    int n = static_cast<int>(text.size());
    int cap = capacity == -2 ? static_cast<int>(out.size()) : capacity;
    Encoded e;
    e.rc = KV_EncodeString(cp, in.data(), &n, &out[0], &cap, stop);
    e.consumed = n;
    // A return of 0 still keeps the bytes written before the stop; only a negative one discards
    // the buffer.
    e.bytes = e.rc >= 0 ? out.substr(0, cap) : std::string();
    return e;
}

// Makes byte strings readable in failure messages, where raw bytes above 0x7F would not print.
std::string Hex(const std::string& s) {
    return kvtest::Hex(s.data(), s.size());
}

// Takes ints so that bytes above 0x7F need no casts in the tables, and keeps zero bytes, at which
// a string built from a plain literal would end.
std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

}  // namespace

// The cases the tables and conversions are known by.
TEST(Encoding, KnownCases) {
    // In the expected rc, 1 means the call ran, 0 that it stopped at an unmappable code because
    // stop was set, and -1 that the page is not supported. A 1 does not promise that all input was
    // consumed.
    struct DecodeCase {
        uint16 cp;
        std::string bytes;
        bool stop;
        int rc, consumed;
        std::vector<uint32> chars;
    };
    // An incomplete last character is left unconsumed: 932 with 41 88 takes one byte and returns
    // 1. An unmapped code becomes 63, the question mark, unless stop is set. UTF-16 surrogates
    // come out as two separate units. 65001 takes overlong, surrogate and six-byte forms: FC 84 80
    // 80 80 80 is 4 << 24, or 0x4000000. It ends at a stray byte and still returns 1, so 41 80 42
    // consumes only the 41.
    const DecodeCase decodes[] = {
        {1252, Bytes({0x41, 0x80}), false, 1, 2, {0x41, 0x20AC}},
        {1252, Bytes({0x81}), false, 1, 1, {63}},
        {1252, Bytes({0x41, 0x81, 0x42}), true, 0, 1, {0x41}},
        {932, Bytes({0x88, 0x9F, 0x41}), false, 1, 3, {0x4E9C, 0x41}},
        {932, Bytes({0x41, 0x88}), false, 1, 1, {0x41}},
        {932, Bytes({0x81, 0x22}), false, 1, 2, {63}},  // the quote is the lead's trail
        {932, Bytes({0x81, 0x22}), true, 0, 0, {}},
        {949, Bytes({0xB0, 0xA1}), false, 1, 2, {0xAC00}},
        {1201, Bytes({0x4E, 0x2D}), false, 1, 2, {0x4E2D}},
        {1200, Bytes({0x2D, 0x4E}), false, 1, 2, {0x4E2D}},
        {1200, Bytes({0x2D, 0x4E, 0x41}), false, 1, 2, {0x4E2D}},
        {1201, Bytes({0xD8, 0x3D, 0xDE, 0x00}), false, 1, 4, {0xD83D, 0xDE00}},
        {65001, Bytes({0x41, 0x80, 0x42}), false, 1, 1, {0x41}},
        {65001, Bytes({0xE4, 0xB8, 0xAD}), false, 1, 3, {0x4E2D}},
        {65001, Bytes({0xE2, 0x82, 0x41}), false, 1, 3, {0x41}},  // ASCII drops the pending
        {65001, Bytes({0xC0, 0x80, 0xED, 0xA0, 0x80}), false, 1, 5, {0, 0xD800}},
        {65001, Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), false, 1, 6, {0x4000000}},
        {65001, Bytes({0x41, 0xFE, 0x42}), false, 1, 1, {0x41}},
        {65001, Bytes({0x41, 0xE4, 0xB8}), false, 1, 1, {0x41}},
        {0, Bytes({0x41}), false, -1, 0, {}},
        {1259, Bytes({0x41}), false, -1, 0, {}},
    };
    for (const DecodeCase& c : decodes) {
        SCOPED_TRACE(testing::Message() << c.cp << " " << Hex(c.bytes));
        Decoded d = Decode(c.cp, c.bytes, c.stop);
        EXPECT_EQ(d.rc, c.rc);
        EXPECT_EQ(d.consumed, c.consumed);
        EXPECT_EQ(d.chars, c.chars);
    }

    // Like DecodeCase, with a capacity in bytes; -2 leaves the choice to Encode.
    struct EncodeCase {
        uint16 cp;
        std::vector<uint32> text;
        bool stop;
        int capacity;
        int rc, consumed;
        std::string bytes;
    };
    // A character that does not fit whole is not started: 0x4E9C needs two bytes in 932, so with
    // room for one the call returns 1 and consumes nothing. The UTF-16 pages write only the low 16
    // bits, so 0x1F600 becomes F6 00 in 1201 and no surrogate pair. In 65001 a value with the top
    // bit set is consumed but writes nothing, which gives AB for three characters.
    const EncodeCase encodes[] = {
        {932, {0x4E9C}, false, -2, 1, 1, Bytes({0x88, 0x9F})},
        {932, {0x4E9C}, false, 1, 1, 0, ""},
        {932, {0x41, 0x4E9C}, false, 2, 1, 1, "A"},
        {1252, {0x20AC}, false, -2, 1, 1, Bytes({0x80})},
        {1252, {0x41, 0x100}, false, -2, 1, 2, "A?"},
        {1252, {0x41, 0x100}, true, -2, 0, 1, "A"},
        {1252, {0x1F600}, false, -2, 1, 1, "?"},
        {1201, {0x4E2D, 0x1F600}, false, -2, 1, 2, Bytes({0x4E, 0x2D, 0xF6, 0x00})},
        {1200, {0x4E2D, 0x41}, false, 3, 1, 1, Bytes({0x2D, 0x4E})},
        {65001, {0x1F600}, false, -2, 1, 1, Bytes({0xF0, 0x9F, 0x98, 0x80})},
        {65001, {0x41, 0x80000000u, 0x42}, false, -2, 1, 3, "AB"},
        {65001, {0x7FFFFFFF}, false, -2, 1, 1, Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
        {65001, {0x41, 0x20AC}, false, 3, 1, 1, "A"},
        {0, {0x41}, false, -2, -1, 0, ""},
    };
    for (const EncodeCase& c : encodes) {
        SCOPED_TRACE(testing::Message() << c.cp << " U+" << std::hex << c.text[0]);
        Encoded e = Encode(c.cp, c.text, c.stop, c.capacity);
        EXPECT_EQ(e.rc, c.rc);
        EXPECT_EQ(e.consumed, c.consumed);
        // Compared as hex so that a mismatch prints legibly.
        EXPECT_EQ(Hex(e.bytes), Hex(c.bytes));
    }

    // Measuring: a null output with capacity 0.
    const wchar_t three[] = L"abc";
    // Three characters at two bytes each must come back as 6 in cap, with no buffer to write to.
    int n = 3, cap = 0;
    EXPECT_EQ(KV_EncodeString(1200, three, &n, nullptr, &cap, false), 1);
    EXPECT_EQ(cap, 6);
    // Null length pointers.
    EXPECT_EQ(KV_EncodeString(1252, three, nullptr, nullptr, &cap, false), -1);
    // Each of these calls lacks one of its two lengths, and a missing length is an error and not a
    // default.
    EXPECT_EQ(KV_DecodeString(1252, "a", &n, nullptr, nullptr, false), -1);
    EXPECT_EQ(KV_UTF8Decode("a", nullptr, nullptr, &cap), -1);
    EXPECT_EQ(KV_UTF8Encode(three, &n, nullptr, nullptr), -1);

    // The code page objects.
    IKV_CodePage* cp = IKV_CodePage::Create(1252);
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(static_cast<uint32>(cp->GetUnicode(0x80)), 0x20ACu);
    // 0xFEFF is the answer for no mapping, in both directions. GetCharcode keeps 0xFFFF apart for
    // characters beyond 16 bits, as the checks below show.
    EXPECT_EQ(static_cast<uint32>(cp->GetUnicode(0x81)), 0xFEFFu);
    EXPECT_FALSE(cp->IsValidCharcode(0x81));
    EXPECT_EQ(cp->GetCharcode(0x20AC), 0x80);
    EXPECT_EQ(cp->GetCharcode(0x100), 0xFEFF);
    EXPECT_EQ(cp->GetCharcode(0x10000), 0xFFFF);
    EXPECT_FALSE(cp->HasLeadBytes());
    // Create hands over an object that the caller must release, so this one goes before cp is
    // reused for the next page.
    cp->Release();
    cp = IKV_CodePage::Create(932);
    ASSERT_NE(cp, nullptr);
    EXPECT_TRUE(cp->IsLeadByte(0x81));
    EXPECT_FALSE(cp->IsLeadByte(0x41));
    EXPECT_EQ(static_cast<uint32>(cp->GetUnicode(0x889F)), 0x4E9Cu);
    // A lead byte without its trail is no character.
    EXPECT_EQ(static_cast<uint32>(cp->GetUnicode(0x81)), 0xFEFFu);
    // 0x41 is no lead byte, so 0x4142 is not a two-byte code; the answer is that of the high byte
    // alone, and the 0x42 is ignored.
    EXPECT_EQ(static_cast<uint32>(cp->GetUnicode(0x4142)), 0x41u);
    EXPECT_EQ(static_cast<uint32>(cp->GetUnicode(0xFC4C)), 0xFEFFu);  // above the highest code
    cp->Release();
    // These numbers have no table. KV_DecodeString still converts 65001 and 1200, so a null page
    // here does not mean an unsupported conversion.
    for (uint16 none : {65001, 1200, 0})
        EXPECT_EQ(KV_GetCodePage(none), nullptr) << none;
}

// 949's B0A1 is read from a spread range whose base is above 0x7FFF, and
// every range type occurs in both directions.
TEST(Encoding, RangeTypesOccur) {
    const _KV_CODEPAGE* page = KV_GetCodePage(949);
    ASSERT_NE(page, nullptr);
    // An entry packs two numbers: the index of the byte's first trail range in the high 16 bits
    // and the count of its ranges in the low 16.
    uint32 entry = page->m_pB2U->m_pLeads[0xB0];
    const uint32* ranges = page->m_pB2U->m_pTrails + (entry >> 16);
    // A range word holds its first trail byte in bits 0 to 7, its type in bits 8 to 15 and an
    // offset into m_pData in the high 16. The loop keeps the last range that starts at or below
    // A1, which is the right one as long as the starts ascend.
    uint32 hit = 0;
    for (uint32 i = 0; i < (entry & 0xFFFF); ++i) {
        if ((ranges[i] & 0xFF) <= 0xA1)
            hit = ranges[i];
    }
    EXPECT_EQ((hit >> 8) & 0xFF, static_cast<uint32>(KV_CPRANGE_SPREAD));
    // The base is stored as two bytes, low byte first, and is put together by hand so that neither
    // alignment nor host byte order matters.
    const uint8* data = page->m_pB2U->m_pData + (hit >> 16);
    // A base read into a signed 16-bit value would turn negative here, so this range is one that
    // shows such a mistake.
    EXPECT_GT(data[0] | (data[1] << 8), 0x7FFF);

    std::set<uint32> trailTypes, unicodeTypes;
    for (const kvtest::PageInfo& info : kvtest::kPages) {
        const _KV_CODEPAGE* p = KV_GetCodePage(info.number);
        ASSERT_NE(p, nullptr);
        // Bytes without trail ranges have a count of 0 and add nothing.
        for (int b = 0; b < 256; ++b) {
            uint32 e = p->m_pB2U->m_pLeads[b];
            for (uint32 i = 0; i < (e & 0xFFFF); ++i)
                trailTypes.insert((p->m_pB2U->m_pTrails[(e >> 16) + i] >> 8) & 0xFF);
        }
        // In the other direction a range takes four consecutive elements, and the third is its
        // type.
        for (uint32 i = 0; i < p->m_pU2B->m_nRanges; ++i)
            unicodeTypes.insert(p->m_pU2B->m_pRanges[4 * i + 2]);
    }
    // Comparing whole sets fails on a type that no page uses as well as on one outside 1 to 4.
    const std::set<uint32> all = {1, 2, 3, 4};
    EXPECT_EQ(trailTypes, all);
    EXPECT_EQ(unicodeTypes, all);
}

// Random mapped text that python3 encoded: we decode it, encode it back,
// measure what we convert, cut it at every capacity and stop on request.
TEST(Encoding, RandomTextRoundTrip) {
    const std::vector<PageOracle>& pages = kvtest::Pages();
    // Without this check an oracle that produced no pages would let the loop pass with nothing
    // tested.
    ASSERT_EQ(pages.size(), static_cast<size_t>(kvtest::kPageCount));
    for (const PageOracle& page : pages) {
        SCOPED_TRACE(page.number);
        Decoded d = Decode(page.number, page.textBytes);
        ASSERT_EQ(d.rc, 1);
        EXPECT_EQ(d.consumed, static_cast<int>(page.textBytes.size()));
        // Compared inside ASSERT_TRUE so that a failure does not print the whole text.
        ASSERT_TRUE(d.chars == page.text);
        Encoded e = Encode(page.number, page.text);
        ASSERT_EQ(e.rc, 1);
        EXPECT_EQ(e.consumed, static_cast<int>(page.text.size()));
        // python3 picks other codes for characters with two in 932 and 950.
        if (page.number != 932 && page.number != 950) {
            EXPECT_EQ(e.bytes, page.textBytes);
        }
        // Holds for 932 and 950 too: our bytes may differ from python3's there, but they must
        // still decode to the same characters.
        EXPECT_TRUE(Decode(page.number, e.bytes).chars == page.text);

        // Measuring gives the lengths of converting.
        int in = static_cast<int>(e.bytes.size()), cap = 0;
        // stopOnError is set, so a result of 1 also shows that no character was replaced.
        EXPECT_EQ(KV_DecodeString(page.number, e.bytes.data(), &in, nullptr, &cap, true), 1);
        EXPECT_EQ(in, static_cast<int>(e.bytes.size()));
        EXPECT_EQ(cap, static_cast<int>(page.text.size()));
        std::vector<wchar_t> wide(page.text.begin(), page.text.end());
        in = static_cast<int>(wide.size()), cap = -5;
        // cap is -5 here: a negative capacity measures just as 0 does.
        EXPECT_EQ(KV_EncodeString(page.number, wide.data(), &in, nullptr, &cap, true), 1);
        EXPECT_EQ(cap, static_cast<int>(e.bytes.size()));

        // Every capacity cuts at a character boundary, on a short piece.
        std::vector<uint32> piece(page.text.begin(), page.text.begin() + 120);
        std::string pieceBytes = Encode(page.number, piece).bytes;
        // boundary[k] is the number of bytes the first k characters take, built by encoding each
        // one alone. One single-byte character followed by a double-byte one gives 0, 1, 3.
        std::vector<int> boundary = {0};  // bytes before each character
        for (uint32 c : piece)
            boundary.push_back(boundary.back() +
                               static_cast<int>(Encode(page.number, {c}).bytes.size()));
        // Starts at 1, since a capacity of 0 would measure instead of cutting.
        for (int capacity = 1; capacity <= static_cast<int>(pieceBytes.size()); ++capacity) {
            Encoded cut = Encode(page.number, piece, false, capacity);
            int k = cut.consumed;
            ASSERT_EQ(cut.rc, 1);
            // The bytes written must end where character k ends. With boundaries 0, 1, 3 and a
            // capacity of 2, one character is consumed and one byte written.
            ASSERT_EQ(static_cast<int>(cut.bytes.size()), boundary[k]) << capacity;
            ASSERT_EQ(cut.bytes, pieceBytes.substr(0, boundary[k]));
            // Nothing more fits.
            ASSERT_TRUE(k == static_cast<int>(piece.size()) || boundary[k + 1] > capacity);
        }
        // Decoding counts its capacity in characters, so each step gives exactly one more
        // character and the consumed bytes move to the next boundary.
        for (int capacity = 1; capacity <= static_cast<int>(piece.size()); ++capacity) {
            Decoded cut = Decode(page.number, pieceBytes, false, capacity);
            ASSERT_EQ(cut.rc, 1);
            ASSERT_EQ(static_cast<int>(cut.chars.size()), capacity);
            ASSERT_EQ(cut.consumed, boundary[capacity]);
        }

        // stopOnError: the lengths of what came before the unmappable one.
        std::vector<uint32> withBad(piece.begin(), piece.begin() + 7);
        // Lies above 16 bits, so none of these pages can map it. The 0x41 after it shows that the
        // call really ends at the bad character and does not just run out of text.
        withBad.push_back(0x10000);
        withBad.push_back(0x41);
        Encoded stopped = Encode(page.number, withBad, true);
        EXPECT_EQ(stopped.rc, 0);
        EXPECT_EQ(stopped.consumed, 7);
        EXPECT_EQ(static_cast<int>(stopped.bytes.size()), boundary[7]);
        // Finds the lowest code that is well formed but has no character on this page; it stays
        // kNone when there is none.
        uint32 unmapped = kNone;
        for (uint32 code = 0x80; code < 0x10000 && unmapped == kNone; ++code) {
            // A single byte counts only if it is no lead byte, since a lead alone is incomplete
            // and not unmapped. A two-byte code counts only if its high byte is a lead.
            bool valid = code <= 0xFF ? !page.lead[code] : page.lead[code >> 8] != 0;
            if (valid && page.decode[code] == kNone)
                unmapped = code;
        }
        // A page that maps all its codes offers nothing to stop on, so the decoding half is
        // skipped for it.
        if (unmapped != kNone) {
            std::string bad = pieceBytes.substr(0, boundary[7]);
            // A two-byte code goes in high byte first, a single-byte one without any prefix.
            bad += unmapped > 0xFF ? std::string{static_cast<char>(unmapped >> 8)} : "";
            bad += static_cast<char>(unmapped & 0xFF);
            bad += "A";
            Decoded ds = Decode(page.number, bad, true);
            EXPECT_EQ(ds.rc, 0);
            EXPECT_EQ(ds.consumed, boundary[7]);
            EXPECT_EQ(ds.chars.size(), 7u);
            Decoded dd = Decode(page.number, bad, false);
            EXPECT_EQ(dd.rc, 1);
            // Seven good characters, one question mark and the final A: a bad two-byte code is
            // replaced as one unit and does not swallow what follows.
            ASSERT_EQ(dd.chars.size(), 9u);
            EXPECT_EQ(dd.chars[7], 63u);
        }
    }
}

// Counts stop short of INT_MAX instead of wrapping.
TEST(Encoding, CountsStayWithinInt32) {
    // Measuring 1200 reads no text, so a huge count costs nothing.
    const wchar_t one[] = L"a";
    int n = INT_MAX, cap = 0;
    EXPECT_EQ(KV_EncodeString(1200, one, &n, nullptr, &cap, false), 1);
    // Two bytes a character allow 1073741823 characters, which is 2147483646 bytes, one short of
    // INT_MAX. The rest is reported as not consumed.
    EXPECT_EQ(n, INT_MAX / 2);
    EXPECT_EQ(cap, INT_MAX / 2 * 2);
    n = INT_MAX;
    cap = 0;
    EXPECT_EQ(KV_EncodeString(1201, one, &n, nullptr, &cap, false), 1);
    // INT_MAX times 2 would wrap to -2 in 32 bits, so a positive count is enough to rule that out.
    EXPECT_GT(cap, 0);
}

// Valid UTF-8 and UTF-16 made by python3 from random text (BMP and beyond).
TEST(Encoding, UnicodeFormsLikePython) {
    // Starts as a failure, so a run that never sets it is not taken for success.
    int status = -1;
    // The seed is fixed, so each run sees the same text. The pool leaves out surrogates, which
    // python3 refuses to encode, and half the draws come from below 0x800 so that one- and
    // two-byte forms occur often. The fields after the first two hold only the characters below
    // 0x10000, because our UTF-16 pages write one unit for each character.
    std::string out = kvtest::RunPython(
        "import random\n"
        "r = random.Random(65001)\n"
        "pool = [c for c in range(1, 0x110000) if not 0xD800 <= c <= 0xDFFF]\n"
        "for n in range(40):\n"
        "    t = ''.join(chr(r.choice(pool) if r.random() < 0.5 else r.randrange(1, 0x800))\n"
        "                for _ in range(r.randrange(0, 200)))\n"
        "    b = ''.join(c for c in t if ord(c) < 0x10000)\n"
        "    print(t.encode('utf-32-le').hex(), t.encode('utf-8').hex(),\n"
        "          b.encode('utf-32-le').hex(), b.encode('utf-16-le').hex(),\n"
        "          b.encode('utf-16-be').hex())\n",
        &status);
    ASSERT_EQ(status, 0);
    // Turns two hex digits into one byte; an empty field gives an empty string.
    auto unhex = [](const std::string& h) {
        std::string s;
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        return s;
    };
    std::vector<std::string> lines = kvtest::SplitLines(out);
    ASSERT_EQ(lines.size(), 40u);
    for (const std::string& line : lines) {
        // Empty text prints as empty fields, that is, as neighbouring spaces. Splitting at each
        // single space keeps them, so the count is five for such lines as well.
        std::vector<std::string> f;
        size_t start = 0;
        for (size_t sp; (sp = line.find(' ', start)) != std::string::npos; start = sp + 1)
            f.push_back(line.substr(start, sp - start));
        f.push_back(line.substr(start));
        ASSERT_EQ(f.size(), 5u);
        std::vector<uint32> text = kvtest::FromUtf32(unhex(f[0]));
        std::vector<uint32> bmp = kvtest::FromUtf32(unhex(f[2]));
        std::string utf8 = unhex(f[1]);
        Decoded d = Decode(65001, utf8);
        EXPECT_EQ(d.rc, 1);
        EXPECT_EQ(d.consumed, static_cast<int>(utf8.size()));
        EXPECT_TRUE(d.chars == text);
        EXPECT_EQ(Encode(65001, text).bytes, utf8);
        // In-out again, but KV_IsUTF8Data does not return the bytes consumed in it, so only the
        // verdict is checked here.
        int len = static_cast<int>(utf8.size());
        EXPECT_TRUE(KV_IsUTF8Data(reinterpret_cast<const uint8*>(utf8.data()), &len));
        EXPECT_EQ(Encode(1200, bmp).bytes, unhex(f[3]));
        EXPECT_EQ(Encode(1201, bmp).bytes, unhex(f[4]));
        EXPECT_TRUE(Decode(1200, unhex(f[3])).chars == bmp);
        EXPECT_TRUE(Decode(1201, unhex(f[4])).chars == bmp);
    }
}

// The counted encoder writes what the streaming encoder writes, for any
// 32-bit value (top bit set: consumed, nothing written).
TEST(Encoding, CountedUTF8EncodeMatchesEncoder) {
    // A fixed seed keeps the rounds repeatable.
    std::mt19937 rng(1104);
    for (int round = 0; round < 200; ++round) {
        std::vector<wchar_t> text(rng() % 64);
        for (wchar_t& c : text) {
            // A plain random 32-bit value is nearly always a large one. Shifting it right by 0 to
            // 31 bits spreads the values over all magnitudes, and one in eight then has the top
            // bit forced on.
            uint32 v = rng();
            v >>= rng() % 32;  // every length occurs
            if (rng() % 8 == 0)
                v |= 0x80000000u;
            c = static_cast<wchar_t>(v);
        }
        CKV_UTF8Encoder encoder;
        for (wchar_t c : text)
            encoder.Input(c);
        CKV_ByteStringC want = encoder.GetResult();
        // Six bytes for each character is the longest form, so the counted encoder never stops for
        // lack of room and both results are complete.
        std::string out(text.size() * 6 + 1, '\0');
        int n = static_cast<int>(text.size()), cap = static_cast<int>(out.size());
        ASSERT_EQ(KV_UTF8Encode(text.data(), &n, &out[0], &cap), 1);
        EXPECT_EQ(n, static_cast<int>(text.size()));
        ASSERT_EQ(cap, want.GetLength());
        EXPECT_EQ(out.substr(0, cap), std::string(want.GetCStr(), want.GetLength()));
        // The overload that returns a string sizes its own buffer and must give the same bytes.
        CKV_ByteString whole = KV_UTF8Encode(text.data(), static_cast<int>(text.size()));
        EXPECT_EQ(std::string(whole.GetCStr(), whole.GetLength()), out.substr(0, cap));
    }
}

TEST(Encoding, IsUTF8Data) {
    struct Case {
        std::string bytes;
        bool utf8;
        // The expected length on return: the offset just past the last complete multi-byte
        // sequence, not the number of bytes looked at.
        int length;
    };
    // ASCII after the last sequence does not count, so abc, C3 A9, d gives 5 of 6 bytes, and plain
    // ASCII gives 0. Text can fail and still report a length, as C3 A9 FE does with 2. The d
    // stands in a literal of its own because it would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"plain ascii", true, 0},
        {"abc\xC3\xA9"
         "d",
         true, 5},
        {"\x80", false, 0},
        {"a\xE4\xB8", true, 0},  // an incomplete tail is still UTF-8
        {"\xE4\xB8\xAD\xE4", true, 3},
        {"\xC3(", false, 0},
        {"\xC3\xA9\xFE", false, 2},
        {"\xFC\x84\x80\x80\x80\x80", true, 6},
    };
    for (const Case& c : cases) {
        int len = static_cast<int>(c.bytes.size());
        EXPECT_EQ(KV_IsUTF8Data(reinterpret_cast<const uint8*>(c.bytes.data()), &len), c.utf8)
            << Hex(c.bytes);
        EXPECT_EQ(len, c.length) << Hex(c.bytes);
    }
    // With a length of 0 the byte is not judged, though 80 fails when it is counted.
    int len = 0;
    EXPECT_TRUE(KV_IsUTF8Data(reinterpret_cast<const uint8*>("\x80"), &len));
    EXPECT_EQ(len, 0);
    // A negative length is accepted and left as it is, and the data pointer may then be null.
    len = -3;
    EXPECT_TRUE(KV_IsUTF8Data(nullptr, &len));
    EXPECT_EQ(len, -3);
}

TEST(Encoding, SwapAndWidth) {
    // The final zero is needed: a length of -1 makes the swap run up to the terminator.
    wchar_t text[] = {0x1234, 0x12ABCD, 0x00FF, 0};
    KV_SwapByteOrder(text, -1);
    EXPECT_EQ(text[0], 0x3412);
    EXPECT_EQ(text[1], static_cast<wchar_t>(0xCDAB));  // low 16 bits only
    EXPECT_EQ(text[2], static_cast<wchar_t>(0xFF00));
    // Swapping the swapped text gives the first value back, but 0x12ABCD returns as 0xABCD, since
    // its upper bits are lost in the first swap. The third element must stay 1, because the count
    // is 2.
    wchar_t copy[3] = {1, 1, 1};
    KV_SwapByteOrderCopy(text, copy, 2);
    EXPECT_EQ(copy[0], 0x1234);
    EXPECT_EQ(copy[1], static_cast<wchar_t>(0xABCD));
    EXPECT_EQ(copy[2], 1);
    // A length of 0 is taken literally, unlike -1, and changes nothing.
    KV_SwapByteOrder(text, 0);
    EXPECT_EQ(text[0], 0x3412);

    // In place: units widen from the last one back.
    wchar_t buffer[4];
    const uint16 units[4] = {0x0041, 0xD83D, 0xDE00, 0xFFFF};
    // The four units fill only the first half of the buffer. Widening from the front would
    // overwrite unit 1 while writing element 0, before it had been read.
    memcpy(buffer, units, sizeof(units));
    KV_UTF16ToWChar(buffer, 4);
    // The cast would expose sign extension: 0xFFFF must stay 0xFFFF and not become 0xFFFFFFFF.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<uint32>(buffer[i]), units[i]) << i;
    // Narrowing packs the units into the first half again, which is why the comparison covers just
    // the size of units.
    KV_WCharToUTF16(buffer, 4);
    EXPECT_EQ(memcmp(buffer, units, sizeof(units)), 0);
    wchar_t wide[4] = {9, 9, 9, 9};
    KV_UTF16ToWCharCopy(units, wide, 3);
    EXPECT_EQ(wide[2], 0xDE00);
    // The count is 3, so the fourth element keeps its filler.
    EXPECT_EQ(wide[3], 9);
    const wchar_t big[2] = {0x1F600, 0x41};
    uint16 narrow[3] = {7, 7, 7};
    KV_WCharToUTF16Copy(big, narrow, 2);
    // Only the low 16 bits of 0x1F600 are kept; it is not split into a surrogate pair.
    EXPECT_EQ(narrow[0], 0xF600);
    EXPECT_EQ(narrow[1], 0x41);
    EXPECT_EQ(narrow[2], 7);
    KV_WCharToUTF16Copy(big, narrow, -1);  // negative: nothing
    EXPECT_EQ(narrow[0], 0xF600);
}

TEST(Encoding, Charsets) {
    // Each row is a charset and its code page. No value repeats within a column, so one table can
    // check both directions.
    const uint16 pairs[][2] = {
        {0, 1252},   {1, 0},      {2, 42},     {77, 10000}, {78, 10001}, {79, 10003}, {80, 10008},
        {81, 10002}, {83, 10005}, {84, 10004}, {85, 10006}, {86, 10081}, {87, 10021}, {88, 10029},
        {89, 10007}, {128, 932},  {129, 949},  {130, 1361}, {134, 936},  {136, 950},  {161, 1253},
        {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874},
        {238, 1250}, {254, 437},  {255, 850}};
    // Remembers the charsets in the table, so that the loop over the remaining byte values can
    // expect 0xFFFF for them. Zero cannot mean unknown, because it is the code page of charset 1.
    std::set<int> charsets;
    for (const auto& p : pairs) {
        EXPECT_EQ(KV_GetCodePageFromCharset(static_cast<uint8>(p[0])), p[1]) << p[0];
        EXPECT_EQ(KV_GetCharsetFromCodePage(p[1]), p[0]) << p[1];
        charsets.insert(p[0]);
    }
    for (int cs = 0; cs < 256; ++cs) {
        if (!charsets.count(cs)) {
            EXPECT_EQ(KV_GetCodePageFromCharset(static_cast<uint8>(cs)), 0xFFFF) << cs;
        }
    }
    // 41 and 43 lie on either side of 42, which does have a charset.
    for (uint16 cp : {1, 41, 43, 65001, 1200, 0xFFFF})
        EXPECT_EQ(KV_GetCharsetFromCodePage(cp), 0xFFFF) << cp;

    struct Name {
        const char* name;
        uint16 cp;
    };
    // Near synonyms can differ: iso-8859-1 and latin1 give 1252, while l1 gives 28591. Several
    // names share a number, so the table cannot be checked in reverse.
    const Name names[] = {{"utf-8", 65001},
                          {"unicode-1-1-utf-8", 65001},
                          {"unicode-2-0-utf-8", 65001},
                          {"x-unicode-2-0-utf-8", 65001},
                          {"utf-7", 65000},
                          {"utf-16", 1200},
                          {"unicode", 1200},
                          {"unicodefffe", 1201},
                          {"us-ascii", 1252},
                          {"ascii", 1252},
                          {"iso-8859-1", 1252},
                          {"latin1", 1252},
                          {"windows-1252", 1252},
                          {"windows-1250", 1250},
                          {"windows-1251", 1251},
                          {"windows-1253", 1253},
                          {"windows-1254", 1254},
                          {"windows-1255", 1255},
                          {"windows-1256", 1256},
                          {"windows-1257", 1257},
                          {"windows-1258", 1258},
                          {"windows-874", 874},
                          {"tis-620", 874},
                          {"l1", 28591},
                          {"iso-8859-2", 28592},
                          {"l2", 28592},
                          {"iso-8859-5", 28595},
                          {"cyrillic", 28595},
                          {"iso-8859-6", 28596},
                          {"arabic", 28596},
                          {"greek", 28597},
                          {"hebrew", 28598},
                          {"iso-8859-15", 28605},
                          {"shift-jis", 932},
                          {"x-sjis", 932},
                          {"csshiftjis", 932},
                          {"ms_kanji", 932},
                          {"iso-2022-jp", 932},
                          {"euc-jp", 51932},
                          {"gb2312", 936},
                          {"gbk", 936},
                          {"gb18030", 936},
                          {"hz-gb-2312", 52936},
                          {"big5", 950},
                          {"euc-kr", 949},
                          {"ks_c_5601-1987", 949},
                          {"johab", 1361},
                          {"koi8-r", 20866},
                          {"koi8-u", 21866},
                          {"ibm437", 437},
                          {"cp437", 437},
                          {"ibm850", 850},
                          {"cp866", 866},
                          {"ibm866", 866},
                          {"ebcdic-cp-us", 37},
                          {"macintosh", 10000},
                          {"x-mac-japanese", 10001}};
    // Catches a row dropped from or added to the list by accident.
    EXPECT_EQ(sizeof(names) / sizeof(names[0]), 57u);
    for (const Name& n : names) {
        // The upper-case copy checks that case is ignored. The narrow function is tried with -1
        // for a terminated name and with an explicit length.
        std::string upper = n.name;
        for (char& c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Copying character by character is enough, as the names are plain ASCII.
        std::wstring wide(upper.begin(), upper.end());
        EXPECT_EQ(KV_GetCodePageFromStringA(n.name, -1), n.cp) << n.name;
        EXPECT_EQ(KV_GetCodePageFromStringA(upper.c_str(), static_cast<int>(upper.size())), n.cp)
            << n.name;
        EXPECT_EQ(KV_GetCodePageFormStringW(wide.c_str(), -1), n.cp) << n.name;
    }
    // A wide name counts by the low 8 bits of each character.
    const wchar_t high[] = {L'u', L't', 0x166, L'-', 0x138, 0};
    EXPECT_EQ(KV_GetCodePageFormStringW(high, -1), 65001);
    // An explicit length ends the name, whatever follows it.
    EXPECT_EQ(KV_GetCodePageFromStringA("utf-8xyz", 5), 65001);
    // The whole name must match: a trailing space, a missing hyphen, an underscore for a hyphen or
    // a mere prefix is a miss.
    for (const char* miss : {"shift_jis", "", "utf8", "utf-8 ", "windows-1259", "big-5", "latin"})
        EXPECT_EQ(KV_GetCodePageFromStringA(miss, -1), 0xFFFF) << miss;
    EXPECT_EQ(KV_GetCodePageFromStringA("utf-8", 0), 0xFFFF);
    EXPECT_EQ(KV_GetCodePageFormStringW(L"", -1), 0xFFFF);
    EXPECT_EQ(KV_GetCodePageFromStringA(nullptr, -1), 0xFFFF);
}

TEST(Encoding, DefaultMappers) {
    const int numbers[] = {874,  932,  936,  949,  950,  1250, 1251,
                           1252, 1253, 1254, 1255, 1256, 1257, 1258};
    for (int n : numbers) {
        CKV_CharMap* map = CKV_CharMap::GetDefaultMapper(n);
        ASSERT_NE(map, nullptr) << n;
        // The maps share both conversion functions. What sets one apart is m_GetCodePage, which
        // those functions ask for the page.
        EXPECT_EQ(map->m_GetWideString, &_CPMap_GetWideString);
        EXPECT_EQ(map->m_GetByteString, &_CPMap_GetByteString);
        ASSERT_NE(map->m_GetCodePage, nullptr);
        EXPECT_EQ(map->m_GetCodePage(), n);
        // Asking again returns the same object, so a change made through one pointer would be seen
        // by other users of that map.
        EXPECT_EQ(CKV_CharMap::GetDefaultMapper(n), map);
    }
    CKV_CharMap* sys = CKV_CharMap::GetDefaultMapper(0);
    ASSERT_NE(sys, nullptr);
    // The map for 0 has no page function, so code that uses a map must check the pointer before
    // calling it.
    EXPECT_EQ(sys->m_GetCodePage, nullptr);
    for (int n : {933, 65001, 1200, 1201, 1, -1, 1259})
        EXPECT_EQ(CKV_CharMap::GetDefaultMapper(n), nullptr) << n;
    // An empty text and a map function that cannot convert give empty strings.
    CKV_CharMap* m1252 = CKV_CharMap::GetDefaultMapper(1252);
    EXPECT_EQ(m1252->m_GetWideString(m1252, CKV_ByteString()).GetLength(), 0);
    // A copy is altered, since the default map itself is shared. 933 is a page that has no default
    // map either.
    CKV_CharMap broken = *m1252;
    broken.m_GetCodePage = [] { return 933; };
    EXPECT_EQ(_CPMap_GetWideString(&broken, CKV_ByteString("abc")).GetLength(), 0);
    EXPECT_EQ(_CPMap_GetByteString(&broken, CKV_WideString(L"abc")).GetLength(), 0);
}

// The strings' conversions through the 932 and 1252 maps agree with glibc.
TEST(Encoding, StringsConvertLikeIconv) {
    const std::vector<PageOracle>& pages = kvtest::Pages();
    ASSERT_EQ(pages.size(), static_cast<size_t>(kvtest::kPageCount));
    for (const PageOracle& page : pages) {
        // The comparison is made for one double-byte page and one single-byte page.
        if (page.number != 932 && page.number != 1252)
            continue;
        SCOPED_TRACE(page.number);
        const char* name = page.number == 932 ? "CP932" : "CP1252";
        kvtest::Iconv toWide("UTF-32LE", name), toBytes(name, "UTF-32LE");
        ASSERT_TRUE(toWide.ok() && toBytes.ok());
        std::string wantWide, wantBytes;
        ASSERT_TRUE(toWide.ConvertAll(page.textBytes, &wantWide));
        std::vector<uint32> chars = kvtest::FromUtf32(wantWide);

        CKV_CharMap* map = CKV_CharMap::GetDefaultMapper(page.number);
        CKV_WideString w;
        w.ConvertFrom(
            CKV_ByteString(page.textBytes.data(), static_cast<int>(page.textBytes.size())), map);
        ASSERT_EQ(w.GetLength(), static_cast<int>(chars.size()));
        // Widened to uint32 to match the type of the oracle's characters.
        std::vector<uint32> got(w.GetPtr(), w.GetPtr() + w.GetLength());
        EXPECT_TRUE(got == chars);

        // The expected bytes come from iconv and not from textBytes, because python3 may choose
        // another code where 932 has two for a character.
        ASSERT_TRUE(toBytes.ConvertAll(wantWide, &wantBytes));
        CKV_ByteString b;
        b.ConvertFrom(w, map);
        EXPECT_EQ(std::string(b.GetCStr(), b.GetLength()), wantBytes);
    }
}

// The committed tables are what the generator writes.
TEST(Encoding, GeneratedTablesAreCurrent) {
    // An unset or empty TMPDIR falls back to /tmp. The process id in the name keeps parallel runs
    // from overwriting each other's file.
    const char* dir = getenv("TMPDIR");
    std::string out = std::string(dir && *dir ? dir : "/tmp") + "/kv_codepage_data." +
                      std::to_string(getpid()) + ".cpp";
    int status = -1;
    // Error output is merged into the log, so a failing generator shows its reason in the
    // assertion message.
    std::string log = kvtest::RunCapture(std::string(KV_PYTHON3) + " " + KV_SOURCE_DIR +
                                             "/core/gen/make_codepages.py " + out + " 2>&1",
                                         &status);
    ASSERT_EQ(status, 0) << log;
    // Binary mode keeps the comparison byte for byte. A file that cannot be opened reads as empty.
    auto slurp = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    std::string fresh = slurp(out);
    // Removed before the assertions that follow, so a mismatch leaves no file behind.
    remove(out.c_str());
    std::string committed = slurp(std::string(KV_SOURCE_DIR) + "/core/kv_codepage_data.cpp");
    // Two unreadable files would both be empty and compare equal; this check prevents that.
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == committed) << "run core/gen/make_codepages.py";
}
