/*
 * Tests wide strings: search, replace, trim, ordering, growth, number reading, conversions and the
 * behaviour when memory or the length limit runs out. Random texts are judged by Python, either
 * through an oracle that collects cases and answers them in one run or through a generated script;
 * the rest are fixed cases. Besides the text, several tests compare block pointers and capacities,
 * because sharing, locking and in-place edits are part of what they check. Tests that change the
 * locale set it back to "C" at their end, as it holds for the whole process.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <locale.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "huge_text.h"
#include "kv_charmap.h"
#include "kv_string.h"
#include "strings_oracle.h"

using kvtest::Hex;
using kvtest::HexW;

namespace {

// Goes by the stored length, so zero characters inside the text survive the copy.
std::wstring WStr(const CKV_WideString& s) {
    return std::wstring(s.GetPtr(), s.GetLength());
}
std::string Str(const CKV_ByteString& s) {
    return std::string(s.GetCStr(), s.GetLength());
}
// The explicit length carries zeros inside s into the string; a plain pointer would end the text
// at the first one.
CKV_WideString Make(const std::wstring& s) {
    return CKV_WideString(CKV_WideStringC(s.data(), (int)s.size()));
}
int Capacity(const CKV_WideString& s) {
    return s.GetBlock() ? s.GetBlock()->m_nAllocLength : 0;
}

// The alphabet is small and lists 'a' and 'b' twice so that short search texts often match. The
// zero has to stay the last entry: without zeros the pick covers 10 of the 11 entries and leaves
// it out.
std::wstring RandomText(std::mt19937& rng, int maxLen, bool zeros) {
    static const wchar_t alphabet[] = {
        L'a', L'b', L'a', L'b', L'A', L' ', L'\t', L'\r', (wchar_t)0x1F600, (wchar_t)0x80000000u,
        L'\0'};
    int n = (int)(sizeof(alphabet) / sizeof(alphabet[0])) - (zeros ? 0 : 1);
    std::uniform_int_distribution<int> len(0, maxLen);
    std::uniform_int_distribution<int> pick(0, n - 1);
    std::wstring s;
    for (int k = len(rng); k > 0; k--)
        s += alphabet[pick(rng)];
    return s;
}

}  // namespace

// Searches, replacements, trims and ordering over generated texts, against
// Python lists of code points.
TEST(WideString, AgreesWithPython) {
    std::mt19937 rng(1103);
    std::uniform_int_distribution<int> start(0, 12);
    kvtest::Oracle oracle;
    std::vector<std::string> ours;
    for (int i = 0; i < 400; i++) {
        std::wstring s = RandomText(rng, 12, true);
        // Both are passed as plain pointers below, where a zero would cut them short, so they are
        // made without zeros.
        std::wstring sub = RandomText(rng, 3, false), rep = RandomText(rng, 4, false);
        CKV_WideString str = Make(s);
        // May lie past the end of s, which is up to 12 characters long and often shorter.
        int st = start(rng);

        // Each Add is followed by one push_back for the same case. The answers are matched by
        // index, so a new check must keep that pairing and order.
        oracle.Add("W-find", {HexW(s), HexW(sub), std::to_string(st)});
        ours.push_back(std::to_string(str.Find(sub.c_str(), st)));

        CKV_WideString r = str;
        int count = r.Replace(sub.c_str(), rep.c_str());
        oracle.Add("W-replace", {HexW(s), HexW(sub), HexW(rep)});
        ours.push_back(std::to_string(count) + "\t" + HexW(WStr(r)));
        // r started as a copy of str, so replacing in r must leave str as it was.
        EXPECT_EQ(WStr(str), s);

        CKV_WideString tl = str, tr = str;
        tl.TrimLeft(sub.c_str());
        tr.TrimRight(sub.c_str());
        oracle.Add("W-trimL", {HexW(s), HexW(sub)});
        ours.push_back(HexW(WStr(tl)));
        oracle.Add("W-trimR", {HexW(s), HexW(sub)});
        ours.push_back(HexW(WStr(tr)));

        // When rep is empty this is a prefix of s, which brings in the comparison of a text with
        // its own beginning: "abab" with st = 2 gives "ab".
        CKV_WideString other = Make(rep + s.substr(0, st < (int)s.size() ? st : s.size()));
        oracle.Add("W-cmp", {HexW(s), HexW(WStr(other))});
        ours.push_back(std::to_string(str.Compare(other)));
    }
    std::vector<std::string> expected = oracle.Run();
    ASSERT_EQ(expected.size(), ours.size());
    int failures = 0;
    for (size_t i = 0; i < ours.size() && failures < 20; i++) {
        if (ours[i] != expected[i]) {
            ADD_FAILURE() << oracle.Case(i) << "\n  ours:     " << ours[i]
                          << "\n  expected: " << expected[i];
            failures++;
        }
    }
}

// UTF-8 and UTF-16 of every kind of scalar value, encoded by Python.
TEST(WideString, UnicodeFormsAgreeWithPython) {
    std::string script = kvtest::TempPath("uni") + ".py";
    std::string out = kvtest::TempPath("uni-out");
    {
        // The inner block closes the stream, so the whole script is on disk before Python opens
        // it.
        std::ofstream f(script);
        // Odd rounds stay at or below 0xFFFF, where each character is one UTF-16 unit; even rounds
        // go up to 0x10FFFF and write '-' to leave UTF-16 out. A '.' stands for an empty text,
        // because an empty field would vanish when the line is read with >>.
        f << "import random, struct, sys\n"
             "random.seed(11)\n"
             "out = open(sys.argv[1], 'w')\n"
             "for i in range(300):\n"
             "    n = random.randrange(0, 12)\n"
             "    top = 0xFFFF if i % 2 else 0x10FFFF\n"
             "    cps = []\n"
             "    while len(cps) < n:\n"
             "        c = random.choice([random.randrange(1, 0x80), random.randrange(0x80, "
             "0x800),\n"
             "                           random.randrange(0x800, top + 1)])\n"
             "        if not 0xD800 <= c <= 0xDFFF:\n"
             "            cps.append(c)\n"
             "    text = ''.join(map(chr, cps))\n"
             "    u16 = text.encode('utf-16-le').hex() if top == 0xFFFF else '-'\n"
             "    out.write('%s %s %s\\n' % (struct.pack('<%dI' % n, *cps).hex() or '.',\n"
             "              text.encode('utf-8').hex() or '.', u16 or '.'))\n";
    }
    ASSERT_EQ(kvtest::RunPython(script, {out}), 0);
    std::ifstream f(out);
    std::string u32, u8, u16;
    int lines = 0;
    auto unhex = [](const std::string& h) {
        std::string b;
        for (size_t i = 0; h != "." && i + 1 < h.size(); i += 2)
            b += (char)std::stoi(h.substr(i, 2), nullptr, 16);
        return b;
    };
    while (f >> u32 >> u8 >> u16) {
        lines++;
        std::string raw32 = unhex(u32), raw8 = unhex(u8);
        std::wstring text(raw32.size() / 4, 0);
        // Relies on a four-byte wchar_t and a little-endian machine, as the script packs each code
        // point as four bytes, lowest first.
        memcpy(&text[0], raw32.data(), raw32.size());
        CKV_WideString w = CKV_WideString::FromUTF8(raw8.data(), (int)raw8.size());
        EXPECT_EQ(HexW(WStr(w)), u32 == "." ? "" : u32);
        EXPECT_EQ(Hex(Str(Make(text).UTF8Encode())), u8 == "." ? "" : u8);
        EXPECT_EQ(HexW(WStr(CKV_ByteString(raw8.data(), (int)raw8.size()).UTF8Decode())),
                  Hex(raw32));
        if (u16 != "-") {
            std::string raw16 = unhex(u16);
            EXPECT_EQ(Hex(Str(Make(text).UTF16LE_Encode(false))), u16 == "." ? "" : u16);
            // The extra unit keeps the array from being empty when the text is.
            std::vector<unsigned short> units(raw16.size() / 2 + 1);
            memcpy(units.data(), raw16.data(), raw16.size());
            EXPECT_EQ(WStr(CKV_WideString::FromUTF16LE(units.data(), (int)raw16.size() / 2)), text);
        }
    }
    // Without this count a missing or short output file would pass, since the loop above would
    // just end early.
    EXPECT_EQ(lines, 300);
    unlink(script.c_str());
    unlink(out.c_str());
}

// A full block grows by half, rounded down, as in 3 to 4, 4 to 6 and 6 to 9. Repeated values are
// appends that still fit.
TEST(WideString, AppendGrowsByHalfFromTheCapacity) {
    CKV_WideString s;
    std::vector<int> caps;
    for (int i = 0; i < 7; i++) {
        s += L'x';
        caps.push_back(Capacity(s));
    }
    EXPECT_EQ(caps, (std::vector<int>{1, 3, 3, 4, 6, 6, 9}));

    CKV_WideString big(std::wstring(100, L'x').c_str());
    big += std::wstring(200, L'y').c_str();
    // 100 -> 150 -> 225 -> 337: the first capacity that holds 300.
    EXPECT_EQ(Capacity(big), 337);
    EXPECT_EQ(big.GetLength(), 300);
}

// The source of each change lies inside the string being changed, so it has to be read correctly
// even if the block is replaced on the way. The loop runs once without and once with a second
// string assigned from s, which must keep "abcd".
TEST(WideString, AppendsAndReplacesWithItself) {
    for (bool shared : {false, true}) {
        CKV_WideString s(L"abcd");
        CKV_WideString keep;
        if (shared)
            keep = s;
        s += s;
        EXPECT_EQ(WStr(s), L"abcdabcd");
        s += CKV_WideStringC(s);
        EXPECT_EQ(WStr(s), L"abcdabcdabcdabcd");
        // The string has 16 characters here, so this pointer names its last four, "abcd".
        s += s.GetPtr() + 12;
        EXPECT_EQ(WStr(s), L"abcdabcdabcdabcdabcd");
        if (shared) {
            EXPECT_EQ(WStr(keep), L"abcd");
        }
    }
    CKV_WideString r(L"abab");
    // Leaves room for far more than the 8 characters of the result while both arguments point into
    // the string's own block.
    r.Reserve(40);
    // Old is the string's tail "ab", new the whole "abab".
    EXPECT_EQ(r.Replace(r.GetPtr() + 2, r.GetPtr()), 2);
    EXPECT_EQ(WStr(r), L"abababab");
    CKV_WideString q(L"xyxy");
    EXPECT_EQ(q.Replace(L"x", q.GetPtr()), 2);
    EXPECT_EQ(WStr(q), L"xyxyyxyxyy");

    CKV_WideStringL l;
    l.Set(CKV_WideStringC(L"some text"), nullptr);
    // Sets the string from its own text: the four characters from index 5 of "some text".
    l.Set(CKV_WideStringC(l.GetPtr() + 5, 4), nullptr);
    EXPECT_EQ(std::wstring(l.GetCStr()), L"text");
    l.Empty(nullptr);
}

TEST(WideString, EdgeCases) {
    CKV_WideString trimmed(L"   ");
    // Being trimmed to nothing and never having been filled are two ways to be empty; they must
    // compare as equal, with neither one less.
    trimmed.TrimRight();
    CKV_WideString never;
    EXPECT_EQ(trimmed.Compare(never), 0);
    EXPECT_FALSE(trimmed < never);
    EXPECT_FALSE(never < trimmed);

    // As a signed 32-bit wchar_t this value is negative, and the order follows the sign, so it
    // sorts before 'a'.
    wchar_t negative[] = {(wchar_t)0x80000000u, 0};
    EXPECT_EQ(CKV_WideString(negative).Compare(CKV_WideString(L"a")), -1);
    EXPECT_EQ(CKV_WideString(L"b").CompareNoCase(L"A"), 1);
    // The result is the distance between the letters once case is ignored, 25 from a to z, and not
    // just a sign.
    EXPECT_EQ(CKV_WideString(L"z").CompareNoCase(L"A"), 25);
    EXPECT_EQ(never.CompareNoCase(L"a"), -1);
    EXPECT_EQ(never.Compare((const wchar_t*)nullptr), 0);
    EXPECT_EQ(CKV_WideString(L"abc").Compare(L"abd"), -1);

    EXPECT_EQ(CKV_WideString(L"abcdef").Find(L"", 3), 3);
    wchar_t zero[] = {L'a', 0, L'c'};
    // The length counts all three characters, but the search for 'c' ends at the zero in front of
    // it. Searching for the zero itself finds index 1.
    CKV_WideString withZero(zero, 3);
    EXPECT_EQ(withZero.GetLength(), 3);
    EXPECT_EQ(withZero.Find(L'c'), -1);
    EXPECT_EQ(withZero.Find(L'\0'), 1);

    CKV_WideString del(L"abcdef");
    EXPECT_EQ(del.Delete(3, 1000), 3);
    EXPECT_EQ(WStr(del), L"abc");

    CKV_WideString aaa(L"aaa");
    const KV_WSTRINGBLOCK* block = aaa.GetBlock();
    EXPECT_EQ(aaa.Replace(L"a", L""), 3);
    EXPECT_EQ(aaa.GetLength(), 0);
    EXPECT_EQ(aaa.GetBlock(), block) << "a shorter result stays in its block";
    CKV_WideString abab(L"abab");
    EXPECT_EQ(abab.Replace(L"ab", L"xyz"), 2);
    EXPECT_EQ(WStr(abab), L"xyzxyz");

    // TrimRight takes zeros for white space and goes back through the tab, both zeros and the
    // space to 'x'. TrimLeft below does not: it removes one space and leaves three characters.
    wchar_t tail[] = {L'x', L' ', 0, 0, L'\t'};
    CKV_WideString t(tail, 5);
    t.TrimRight();
    EXPECT_EQ(WStr(t), L"x");
    wchar_t head[] = {L' ', 0, L' ', L'y'};
    CKV_WideString h(head, 4);
    h.TrimLeft();
    EXPECT_EQ(h.GetLength(), 3) << "TrimLeft stops at a zero character";

    // Each character becomes one unit from its low 16 bits, with no surrogate pair: 0x1F600 keeps
    // 0xF600, stored as 00 f6.
    wchar_t smile[] = {(wchar_t)0x1F600, 0};
    EXPECT_EQ(Hex(Str(CKV_WideString(smile).UTF16LE_Encode(false))), "00f6");
    EXPECT_EQ(Hex(Str(CKV_WideString().UTF16LE_Encode(true))), "0000");
    // The bytes 12 34 read as 0x3412 with the low byte first and as 0x1234 with the high byte
    // first. The zero second unit ends the text for length -1 but counts when the length is 3.
    unsigned char bytes[] = {0x12, 0x34, 0, 0, 0x41, 0};
    unsigned short units[3];
    memcpy(units, bytes, sizeof(units));
    EXPECT_EQ((uint32)CKV_WideString::FromUTF16LE(units, 1).GetAt(0), 0x3412u);
    EXPECT_EQ((uint32)CKV_WideString::FromUTF16BE(units, 1).GetAt(0), 0x1234u);
    EXPECT_EQ(CKV_WideString::FromUTF16LE(units, -1).GetLength(), 1);
    EXPECT_EQ(CKV_WideString::FromUTF16LE(units, 3).GetLength(), 3) << "zero units count";
    EXPECT_EQ(CKV_WideString::WStringLength(nullptr), 0);

    EXPECT_EQ(WStr(CKV_WideString::FromUTF8("\xC3\xA9", 2)), L"\u00e9");
    EXPECT_TRUE(CKV_WideString::FromUTF8("\xC3", 1).IsEmpty());
    EXPECT_TRUE(CKV_WideString::FromUTF8(nullptr, 5).IsEmpty());

    CKV_WideString locked(L"abcdef");
    wchar_t* q = locked.LockBuffer();
    // Assigning to a locked string copies into its block instead of taking the other one, so q
    // stays valid. The move below has to copy as well.
    locked = CKV_WideString(L"xyz");
    ASSERT_EQ(locked.GetPtr(), q);
    CKV_WideString moved(std::move(locked));
    EXPECT_EQ(WStr(moved), L"xyz");
    EXPECT_EQ(locked.GetPtr(), q) << "a locked block stays with its owner";

    CKV_WideString number(L"42abc");
    EXPECT_EQ(number.GetInteger(), 42);
    EXPECT_EQ(CKV_WideString().GetInteger(), 0);
}

// Reading takes an optional sign, digits and one decimal point, and stops at whatever else comes.
// So "1e5" is 1, "1.2.3" is 1.2, and a leading space gives 0. The length limits the text too:
// three characters of "2.75" read as 2.7.
TEST(WideString, ReadsDecimalNumbers) {
    struct Case {
        const wchar_t* text;
        int len;  // -1: the whole text
        float value;
    } cases[] = {
        {L"12.5", -1, 12.5f}, {L"-0.25", -1, -0.25f}, {L"3.", -1, 3.0f},    {L"+7", -1, 7.0f},
        {L"", -1, 0.0f},      {L"1e5", -1, 1.0f},     {L"12a9", -1, 12.0f}, {L"1.2.3", -1, 1.2f},
        {L"0.5x7", -1, 0.5f}, {L"12345", 3, 123.0f},  {L"-", -1, 0.0f},     {L"abc", -1, 0.0f},
        {L" 5", -1, 0.0f},    {L"2.75", 3, 2.7f},
    };
    for (const Case& c : cases) {
        int len = c.len < 0 ? (int)wcslen(c.text) : c.len;
        EXPECT_FLOAT_EQ(KV_wtof(c.text, len), c.value) << "case " << (&c - cases);
    }
    EXPECT_FLOAT_EQ(CKV_WideString(L"6.5kg").GetFloat(), 6.5f);
    CKV_WideStringL l;
    l.Set(CKV_WideStringC(L"-3.5e2"), nullptr);
    EXPECT_FLOAT_EQ(l.GetFloat(), -3.5f);
    EXPECT_EQ(l.GetInteger(), -3);
    l.TrimRight(L"e2");
    EXPECT_EQ(std::wstring(l.GetCStr()), L"-3.5");
    l.Empty(nullptr);
    EXPECT_EQ(l.GetFloat(), 0.0f);
}

TEST(WideString, LocalConversionRoundTrips) {
    // The conversion follows the C locale, so the bytes C3 A9 stand for one character only under a
    // UTF-8 one.
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    CKV_WideString w = CKV_WideString::FromLocal("caf\xC3\xA9");
    EXPECT_EQ(WStr(w), L"caf\u00e9");
    EXPECT_EQ(Str(CKV_ByteString::FromUnicode(L"caf\u00e9")), "caf\xC3\xA9");
    EXPECT_EQ(Str(CKV_ByteString::FromUnicode(w)), "caf\xC3\xA9");
    setlocale(LC_ALL, "C");
}

TEST(WideString, SizeOverflowAndMemoryFailure) {
    kvtest::TestMemory memory;
    CKV_WideString s(std::wstring(100000, L'a').c_str());
    std::wstring big(30001, L'b');
    // Reset after the setup, so the check below covers what Replace asks for. The result would
    // hold 100000 * 30001 = 3000100000 characters, more than an int can count, and must be refused
    // before a large block is requested.
    memory.m_largest = 0;
    EXPECT_EQ(s.Replace(L"a", big.c_str()), 0);
    EXPECT_TRUE(s.IsEmpty()) << "a wide Replace that cannot be held empties the string";
    EXPECT_LT(memory.m_largest, (size_t)1 << 22);

    CKV_WideString g(L"x");
    EXPECT_EQ(g.GetBuffer(INT_MAX), nullptr);
    // At four bytes each these characters take 0x7FFFFFC0 bytes, 64 short of 2^31, so the few
    // bytes added around the text decide whether the size still fits.
    EXPECT_EQ(CKV_WideString().GetBuffer(0x1FFFFFF0), nullptr);
    EXPECT_LT(memory.m_largest, (size_t)0x80000000u) << "no size wrapped past int32";

    CKV_WideString grow(L"abc");
    // Allocations fail from here until FailAfter(-1). The Replace needs room for six characters
    // where "abc" has three.
    memory.FailAfter(0);
    EXPECT_EQ(grow.Replace(L"b", L"yyyy"), 0);
    EXPECT_TRUE(grow.IsEmpty());
    EXPECT_TRUE(CKV_WideString(L"text").IsEmpty());
    memory.FailAfter(-1);
    EXPECT_EQ(WStr(CKV_WideString(L"text")), L"text");
}

// 2^32 + 3 wide characters must not read as 3 (see the byte string's case).
TEST(WideString, TextPastTheLengthCapGivesEmptyResults) {
    // At four bytes a character this spans more than 16 GiB of addresses, which a system may
    // refuse; the test is then skipped.
    kvtest::HugeText<wchar_t> huge((1ull << 32) + 3, L'a');
    if (!huge.Get())
        GTEST_SKIP() << "the system refused the mappings";
    const wchar_t* text = huge.Get();
    EXPECT_EQ(CKV_WideStringC(text).GetLength(), 0);
    EXPECT_EQ(CKV_WideStringC(text, -1).GetLength(), 0);
    EXPECT_TRUE(CKV_WideString(text).IsEmpty());
    CKV_WideString t(L"x");
    t += text;
    EXPECT_TRUE(t.IsEmpty()) << "an append past the cap empties the string";
    EXPECT_TRUE(CKV_ByteString::FromUnicode(text, -1).IsEmpty());
}

TEST(WideString, ConvertsThroughTheGivenMap) {
    // A map that tags what it converts, so the test sees which one ran.
    static CKV_CharMap map = {[](CKV_CharMap*, const CKV_ByteString& b) {
                                  // Each byte goes through unsigned char, so values above 0x7F do
                                  // not turn into negative characters.
                                  std::wstring text = L"w:";
                                  for (int i = 0; i < b.GetLength(); i++)
                                      text += (wchar_t)(unsigned char)b.GetAt(i);
                                  return CKV_WideString(text.c_str());
                              },
                              [](CKV_CharMap*, const CKV_WideString& w) {
                                  std::string text = "b:";
                                  for (int i = 0; i < w.GetLength(); i++)
                                      text += (char)w.GetAt(i);
                                  return CKV_ByteString(text.c_str());
                              },
                              nullptr};
    CKV_WideString w(L"old");
    w.ConvertFrom(CKV_ByteString("abc"), &map);
    EXPECT_EQ(WStr(w), L"w:abc");
    CKV_ByteString b("old");
    b.ConvertFrom(CKV_WideString(L"xyz"), &map);
    EXPECT_EQ(Str(b), "b:xyz");
    // Without a map the system one of code page 0 converts.
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    w.ConvertFrom(CKV_ByteString("\xE2\x82\xAC"), nullptr);
    EXPECT_EQ(WStr(w), L"\u20ac");
    setlocale(LC_ALL, "C");
}
