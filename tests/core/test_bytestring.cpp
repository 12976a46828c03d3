/*
 * Checks the reference-counted byte string, its views, its allocator-bound form and the fixed text
 * buffer. Generated cases are queued in an oracle next to our own answers, then run in Python in
 * one go and compared by position. The remaining tests fix what Python cannot tell: when blocks
 * are shared, copied or locked, how capacity grows, and what is left after an overflow or a failed
 * allocation. For these they look into the block itself and put a memory double in place that can
 * refuse requests and notes the largest one.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "kv_buffer.h"
#include "huge_text.h"
#include "kv_string.h"
#include "strings_oracle.h"

using kvtest::Hex;

namespace {

// Takes the length from the string, so zero bytes inside the text survive the conversion.
std::string Str(const CKV_ByteString& s) {
    return std::string(s.GetCStr(), s.GetLength());
}
// The view borrows the bytes of s, so s must outlive it.
CKV_ByteStringC View(const std::string& s) {
    return CKV_ByteStringC(s.data(), (int)s.size());
}
CKV_ByteString Make(const std::string& s) {
    return CKV_ByteString(View(s));
}
// A string without a block counts as 0; a locked block reads as -1.
int64 Refs(const CKV_ByteString& s) {
    return s.GetBlock() ? s.GetBlock()->m_nRefs : 0;
}
// Counts text bytes only; the block has one more for the closing zero.
int Capacity(const CKV_ByteString& s) {
    return s.GetBlock() ? s.GetBlock()->m_nAllocLength : 0;
}

// Random texts over a small alphabet, so that searches hit often and zero
// bytes, case pairs, white space and high bytes all occur.
std::string RandomText(std::mt19937& rng, int maxLen) {
    static const char alphabet[] = {'a', 'b',  'a',  'b', 'A',        'B',       '\0',
                                    ' ', '\t', '\n', 'z', (char)0xE9, (char)0xC9};
    std::uniform_int_distribution<int> len(0, maxLen);
    // The array has no closing zero, so sizeof - 1 = 12 is the index of its last entry, and the
    // distribution includes both ends.
    std::uniform_int_distribution<int> pick(0, sizeof(alphabet) - 1);
    std::string s;
    for (int n = len(rng); n > 0; n--)
        s += alphabet[pick(rng)];
    return s;
}

}  // namespace

// Every search and edit over generated texts, against Python's bytes.
TEST(ByteString, AgreesWithPythonBytes) {
    std::mt19937 rng(20261218);
    std::uniform_int_distribution<int> smallInt(-3, 14);
    kvtest::Oracle oracle;
    // Each oracle.Add is paired with one push_back in the same order; a step added without its
    // partner would shift every later comparison.
    std::vector<std::string> ours;
    for (int i = 0; i < 400; i++) {
        std::string s = RandomText(rng, 14), t = RandomText(rng, 3), u = RandomText(rng, 4);
        int a = smallInt(rng), b = smallInt(rng);
        char ch = t.empty() ? 'a' : t[0];
        CKV_ByteString str = Make(s);

        // Python counts a negative start from the end, so the start is raised to 0 for both sides.
        oracle.Add("B-find", {Hex(s), Hex(t), std::to_string(a < 0 ? 0 : a)});
        ours.push_back(std::to_string(str.Find(View(t), a < 0 ? 0 : a)));
        // Bytes go over as unsigned numbers: 0xE9 is sent as 233, not as a negative char.
        oracle.Add("B-findc",
                   {Hex(s), std::to_string((unsigned char)ch), std::to_string(b < 0 ? 0 : b)});
        ours.push_back(std::to_string(str.Find(ch, b < 0 ? 0 : b)));
        oracle.Add("B-rfind", {Hex(s), std::to_string((unsigned char)ch)});
        ours.push_back(std::to_string(str.ReverseFind(ch)));

        // r starts out sharing the block of str, so the check on str below catches an edit made
        // without detaching first.
        CKV_ByteString r = str;
        int count = r.Replace(View(t), View(u));
        oracle.Add("B-replace", {Hex(s), Hex(t), Hex(u)});
        ours.push_back(std::to_string(count) + "\t" + Hex(Str(r)));
        EXPECT_EQ(Str(str), s) << "a shared copy changed";

        CKV_ByteString rm = str;
        count = rm.Remove(ch);
        oracle.Add("B-remove", {Hex(s), std::to_string((unsigned char)ch)});
        ours.push_back(std::to_string(count) + "\t" + Hex(Str(rm)));

        CKV_ByteString tl = str, tr = str;
        tl.TrimLeft(View(t));
        tr.TrimRight(View(t));
        oracle.Add("B-trimL", {Hex(s), Hex(t)});
        ours.push_back(Hex(Str(tl)));
        oracle.Add("B-trimR", {Hex(s), Hex(t)});
        ours.push_back(Hex(Str(tr)));

        // With an empty u this is a prefix of s, or s itself, so the comparison often has to be
        // settled by length alone.
        CKV_ByteString other = Make(u + s.substr(0, a < 0 ? 0 : a));
        oracle.Add("B-cmp", {Hex(s), Hex(Str(other))});
        ours.push_back(std::to_string(str.Compare(other)));
        oracle.Add("B-eqnc", {Hex(s), Hex(Str(other))});
        ours.push_back(str.EqualNoCase(other) ? "1" : "0");

        CKV_ByteString lo = str, up = str;
        lo.MakeLower();
        up.MakeUpper();
        oracle.Add("B-lower", {Hex(s)});
        ours.push_back(Hex(Str(lo)));
        oracle.Add("B-upper", {Hex(s)});
        ours.push_back(Hex(Str(up)));

        // From here on the raw values from -3 to 14 are used, so negative positions, negative
        // counts and positions past the end are covered too.
        oracle.Add("B-mid", {Hex(s), std::to_string(a), std::to_string(b)});
        ours.push_back(Hex(Str(str.Mid(a, b))));

        CKV_ByteString del = str;
        int len = del.Delete(a, b);
        oracle.Add("B-delete", {Hex(s), std::to_string(a), std::to_string(b)});
        ours.push_back(std::to_string(len) + "\t" + Hex(Str(del)));

        CKV_ByteString ins = str;
        len = ins.Insert(b, ch);
        oracle.Add("B-insert", {Hex(s), std::to_string(b), std::to_string((unsigned char)ch)});
        ours.push_back(std::to_string(len) + "\t" + Hex(Str(ins)));
    }
    std::vector<std::string> expected = oracle.Run();
    // Must hold before the loop, which indexes both lists together.
    ASSERT_EQ(expected.size(), ours.size());
    int failures = 0;
    // Stops after 20 reports, since one broken method could otherwise flood the output with
    // hundreds.
    for (size_t i = 0; i < ours.size() && failures < 20; i++) {
        if (ours[i] != expected[i]) {
            ADD_FAILURE() << oracle.Case(i) << "\n  ours:     " << ours[i]
                          << "\n  expected: " << expected[i];
            failures++;
        }
    }
}

TEST(ByteString, FormatIntegerAgreesWithPythonFormatting) {
    std::mt19937 rng(7);
    // INT_MIN is listed because its magnitude does not fit an int, so a plain negation would
    // overflow.
    std::vector<int> values = {0, 1, -1, 9, 10, 255, INT_MAX, INT_MIN, -2147483647, 4096, -4096};
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    for (int i = 0; i < 60; i++)
        values.push_back(any(rng));
    kvtest::Oracle oracle;
    std::vector<std::string> ours;
    for (int v : values) {
        // Runs through the eight combinations of the three low flag bits.
        for (unsigned flags = 0; flags < 8; flags++) {
            oracle.Add("I-int", {std::to_string(v), std::to_string(flags)});
            ours.push_back(Str(CKV_ByteString::FormatInteger(v, flags)));
            // The fixed buffer writes the same text.
            CKV_StringBufTemplate<32> buf;
            buf.Append(v, flags);
            EXPECT_EQ(std::string(buf.GetPtr(), buf.GetSize()), ours.back());
        }
    }
    std::vector<std::string> expected = oracle.Run();
    ASSERT_EQ(expected.size(), ours.size());
    for (size_t i = 0; i < ours.size(); i++)
        EXPECT_EQ(ours[i], expected[i]) << oracle.Case(i);
}

TEST(ByteString, CopiesShareUntilWritten) {
    CKV_ByteString a("hello");
    {
        CKV_ByteString b = a;
        EXPECT_EQ(a.GetBlock(), b.GetBlock());
        EXPECT_EQ(Refs(a), 2);
        // Writing to a shared block first gives b a block of its own, which takes the count of the
        // old one back to 1.
        b.SetAt(0, 'j');
        EXPECT_EQ(Str(a), "hello");
        EXPECT_EQ(Str(b), "jello");
        EXPECT_EQ(Refs(a), 1);
        // c shares the block only until the scope closes; the count after it shows that the
        // destructor gave its reference back.
        CKV_ByteString c = a;
    }
    EXPECT_EQ(Refs(a), 1);
    const KV_STRINGBLOCK* block = a.GetBlock();
    a.SetAt(0, 'c');
    EXPECT_EQ(a.GetBlock(), block) << "a private block is written in place";

    // Whole-string extractions share; partial ones copy.
    CKV_ByteString s("abcdef");
    EXPECT_EQ(s.Mid(0).GetBlock(), s.GetBlock());
    // A negative start is taken as 0 and the count is cut to the text, so this is the whole string
    // again.
    EXPECT_EQ(s.Mid(-5, 100).GetBlock(), s.GetBlock());
    EXPECT_EQ(s.Left(6).GetBlock(), s.GetBlock());
    EXPECT_EQ(s.Right(60).GetBlock(), s.GetBlock());
    EXPECT_EQ(Str(s.Mid(1, 2)), "bc");
    EXPECT_TRUE(s.Mid(2, 0).IsEmpty());
    EXPECT_TRUE(s.Mid(7).IsEmpty());
    // Adding 5 and INT_MAX would overflow an int, so the count has to be limited without that sum.
    EXPECT_EQ(Str(s.Mid(5, INT_MAX)), "f");
    EXPECT_EQ(Str(s.Right(2)), "ef");
}

// While a caller holds the pointer from LockBuffer it may write at any moment, so copies made
// meanwhile need their own bytes. The write through p after copying shows whether they have them.
TEST(ByteString, LockedBlockIsNeverShared) {
    CKV_ByteString s("abc");
    char* p = s.LockBuffer();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Refs(s), -1);
    CKV_ByteString copy = s;
    EXPECT_NE(copy.GetBlock(), s.GetBlock());
    CKV_ByteString assigned;
    assigned = s;
    EXPECT_NE(assigned.GetBlock(), s.GetBlock());
    p[0] = 'X';
    EXPECT_EQ(Str(s), "Xbc");
    EXPECT_EQ(Str(copy), "abc");
    EXPECT_EQ(Str(assigned), "abc");
    // An empty string has no block, so there is nothing to lock.
    EXPECT_EQ(CKV_ByteString().LockBuffer(), nullptr);

    // Assignment into a locked block keeps the block, so the locked pointer
    // stays valid; also when the source is a temporary.
    CKV_ByteString locked("abcdef");
    char* q = locked.LockBuffer();
    locked = CKV_ByteString("xyz");
    // "xyz" fits the block of six, so the text is replaced in place.
    ASSERT_EQ(locked.GetCStr(), q);
    q[0] = 'Q';
    EXPECT_EQ(Str(locked), "Qyz");
    // A move normally hands the block over; from a locked string it has to copy, or q would end up
    // pointing into another object's text.
    CKV_ByteString moved(std::move(locked));
    EXPECT_EQ(Str(moved), "Qyz");
    EXPECT_EQ(locked.GetCStr(), q) << "a locked block stays with its owner";
    CKV_ByteString target("t");
    target = std::move(locked);
    EXPECT_EQ(Str(target), "Qyz");
    EXPECT_EQ(locked.GetCStr(), q);
}

TEST(ByteString, AppendGrowth) {
    CKV_ByteString s;
    s += "abc";
    EXPECT_EQ(Capacity(s), 3);
    s += 'd';
    EXPECT_EQ(Capacity(s), 4);

    CKV_ByteString big(std::string(100, 'x').c_str());
    big += "0123456789";
    // The text needs 110, but the capacity grows by half of the old size: 100 + 50 = 150. The same
    // step in integers gives 3 + 1 = 4 above.
    EXPECT_EQ(Capacity(big), 150);
    EXPECT_EQ(big.GetLength(), 110);

    // Appending to a shared string leaves the other copy alone.
    CKV_ByteString other = big;
    other += "!";
    EXPECT_EQ(big.GetLength(), 110);
    EXPECT_EQ(other.GetLength(), 111);
}

// The source of each append lies in the block being changed. If the old block were freed or
// overwritten before its bytes were copied, the result would be damaged; the table varies whether
// a new block is needed and why.
TEST(ByteString, AppendsItselfInEveryState) {
    struct Case {
        const char* name;
        int reserve;  // spare capacity before the append
        bool shared;
    } cases[] = {{"private, no room", 0, false},
                 {"private, room", 64, false},
                 {"shared", 0, true},
                 {"shared with room", 64, true}};
    for (const Case& c : cases) {
        CKV_ByteString s("abcd");
        if (c.reserve)
            s.Reserve(c.reserve);
        CKV_ByteString keep;
        if (c.shared)
            keep = s;
        s += s;
        EXPECT_EQ(Str(s), "abcdabcd") << c.name;
        s += CKV_ByteStringC(s);
        EXPECT_EQ(Str(s), "abcdabcdabcdabcd") << c.name;
        // The text is 16 bytes long here, so offset 12 points at the last "abcd", which is read up
        // to the closing zero.
        s += s.GetBuffer(0) + 12;  // a pointer into its own block
        EXPECT_EQ(Str(s), "abcdabcdabcdabcdabcd") << c.name;
        if (c.shared) {
            EXPECT_EQ(Str(keep), "abcd") << c.name;
        }
    }
    // Assignment from a view of the string's own bytes.
    CKV_ByteString s("hello world");
    // Source and target overlap: five bytes from offset 6 move to the front of the same text.
    s = CKV_ByteStringC(s.GetCStr() + 6, 5);
    EXPECT_EQ(Str(s), "world");
    // Replace with views of its own bytes.
    CKV_ByteString r("abab");
    // Pattern "ab" and replacement "abab" both point into r, so the old text has to stay intact
    // until the new one is complete. Two matches give 8 bytes.
    EXPECT_EQ(r.Replace(CKV_ByteStringC(r.GetCStr(), 2), CKV_ByteStringC(r.GetCStr(), 4)), 2);
    EXPECT_EQ(Str(r), "abababab");

    CKV_ByteStringL l;
    l.Set(CKV_ByteStringC("some text"), nullptr);
    // The new text lies in the old buffer, so it must be copied before that buffer is freed.
    l.Set(CKV_ByteStringC(l.GetCStr() + 5, 4), nullptr);
    EXPECT_EQ(std::string(l.GetCStr(), l.GetLength()), "text");
    l.Empty(nullptr);
}

TEST(ByteString, EditingEdgeCases) {
    // The result is the length after the call. A negative index is taken as 0, so {-2, 1} removes
    // the "a"; an index at the end removes nothing.
    struct DeleteCase {
        int index, count, result;
        const char* text;
    } deletes[] = {{3, 1000, 3, "abc"},   {-2, 1, 5, "bcdef"}, {6, 1, 6, "abcdef"},
                   {2, INT_MAX, 2, "ab"}, {0, 0, 6, "abcdef"}, {1, 2, 4, "adef"}};
    for (const DeleteCase& c : deletes) {
        CKV_ByteString s("abcdef");
        EXPECT_EQ(s.Delete(c.index, c.count), c.result) << c.index << "," << c.count;
        EXPECT_EQ(Str(s), c.text);
    }
    CKV_ByteString ins("ab");
    // Positions outside the text are moved to the nearest end.
    ins.Insert(-4, 'x');
    EXPECT_EQ(Str(ins), "xab");
    ins.Insert(99, 'y');
    EXPECT_EQ(Str(ins), "xaby");

    CKV_ByteString s("aaaa");
    // Matches do not overlap: after a hit the search goes on behind it, so "aaaa" holds two.
    EXPECT_EQ(s.Replace("aa", "b"), 2);
    EXPECT_EQ(Str(s), "bb");
    s = "aaa";
    EXPECT_EQ(s.Replace("a", CKV_ByteStringC()), 3);
    // A text replaced down to nothing gives up its block instead of keeping an empty one.
    EXPECT_EQ(s.GetBlock(), nullptr);
    s = "abc";
    EXPECT_EQ(s.Replace(CKV_ByteStringC(), "x"), 0);

    // Replace always ends in an ordinary block, also from a locked one.
    s = "abc";
    s.LockBuffer();
    EXPECT_EQ(s.Replace("b", "xx"), 1);
    EXPECT_EQ(Refs(s), 1);
    EXPECT_EQ(Str(s), "axxc");

    CKV_ByteString spaces("   ");
    spaces.TrimRight();
    EXPECT_TRUE(spaces.IsEmpty());
    // No block, an empty literal and a null pointer count as the same empty text.
    EXPECT_TRUE(spaces == "");
    EXPECT_TRUE(spaces == CKV_ByteString());
    EXPECT_TRUE(CKV_ByteString() == spaces);
    EXPECT_TRUE(CKV_ByteString() == (const char*)nullptr);
    CKV_ByteString ws(" \t\n\v\f\rx \t\n\v\f\r");
    ws.TrimRight();
    ws.TrimLeft();
    EXPECT_EQ(Str(ws), "x");
    CKV_ByteString abba("abba c");
    // The argument is a set of characters, not a prefix: each leading a or b goes, and the space
    // ends the trim.
    abba.TrimLeft("ab");
    EXPECT_EQ(Str(abba), " c");
}

TEST(ByteString, SearchAndCompareEdgeCases) {
    CKV_ByteString plain("abc");
    // The closing zero can be found, at the position equal to the length.
    EXPECT_EQ(plain.Find('\0'), 3);
    CKV_ByteString zero(std::string("ab\0c", 4).c_str(), 4);
    // Searching forward for a char stops at the first zero byte, while ReverseFind and the search
    // for a view cover the full length.
    EXPECT_EQ(zero.Find('c'), -1);
    EXPECT_EQ(zero.ReverseFind('c'), 3);
    EXPECT_EQ(zero.Find(CKV_ByteStringC("c")), 3);
    EXPECT_EQ(plain.Find(CKV_ByteStringC()), -1);
    EXPECT_EQ(plain.Find('a', -5), 0);
    EXPECT_EQ(CKV_ByteString("ab").Compare("abc"), -1);
    EXPECT_EQ(CKV_ByteString("b").Compare("abc"), 1);
    // Bytes compare as unsigned, 0xE9 = 233 against 122 for z; as signed chars the order would be
    // reversed.
    EXPECT_TRUE(CKV_ByteString("z") < CKV_ByteString("\xE9"));
    EXPECT_TRUE(CKV_ByteString("ABC").EqualNoCase("abc"));
    // Only ASCII letters fold, although these two are a case pair in Latin-1.
    EXPECT_FALSE(CKV_ByteString("\xC9").EqualNoCase("\xE9"));
    const char* hay = "abcabc";
    EXPECT_EQ(KV_strstr(hay, 6, "ca", 2), hay + 2);
    EXPECT_EQ(KV_strstr(hay, 6, "", 0), nullptr);
    EXPECT_EQ(KV_strstr(hay, 2, "abc", 3), nullptr);

    CKV_ByteString id("ABCD");
    // Four bytes are packed with the first one highest. From index 2 only "CD" is left and zeros
    // fill the rest; an index outside the text gives 0.
    EXPECT_EQ(id.GetID(0), 0x41424344u);
    EXPECT_EQ(id.GetID(2), 0x43440000u);
    EXPECT_EQ(id.GetID(4), 0u);
    EXPECT_EQ(id.GetID(-1), 0u);
    EXPECT_EQ(CKV_ByteStringC("ABCD").GetID(1), 0x42434400u);
}

TEST(ByteString, BufferAccess) {
    CKV_ByteString s;
    EXPECT_EQ(s.GetBuffer(0), nullptr);
    char* p = s.GetBuffer(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    memcpy(p, "hi\0", 3);
    // With -1 the length is measured up to the first zero byte, here 2.
    s.ReleaseBuffer(-1);
    EXPECT_EQ(Str(s), "hi");
    // A caller that fills the whole buffer without a zero still gets a
    // length within the block.
    p = s.GetBuffer(4);
    // Overwrites the closing zero as well, so measuring finds no end inside the block and must
    // stop at the capacity.
    memset(p, 'q', Capacity(s) + 1);
    s.ReleaseBuffer(-1);
    EXPECT_EQ(s.GetLength(), Capacity(s));

    CKV_ByteString e;
    e.Reserve(50);
    // Reserve on an empty string leaves it without a block.
    EXPECT_EQ(e.GetBlock(), nullptr);
    CKV_ByteString r("abc");
    r.Reserve(50);
    EXPECT_EQ(Capacity(r), 50);
    EXPECT_EQ(Str(r), "abc");

    CKV_StringBufTemplate<4> buf;
    buf.Copy("abcdef");
    // The fixed buffer cuts what does not fit instead of failing, for text and for numbers alike.
    EXPECT_EQ(std::string(buf.GetPtr(), buf.GetSize()), "abcd");
    buf.Clear();
    buf.Append(12345, 1);
    EXPECT_EQ(std::string(buf.GetPtr(), buf.GetSize()), "1234");
}

TEST(ByteString, BinaryBufferAssignment) {
    CKV_BinaryBuf buf;
    ASSERT_TRUE(buf.AppendBlock("a\0b", 3));
    CKV_ByteString s;
    s = buf;
    // The length comes from the buffer, so the zero byte in the middle does not end the text.
    EXPECT_EQ(Str(s), std::string("a\0b", 3));
}

TEST(ByteString, SizeOverflowFailsCleanly) {
    kvtest::TestMemory memory;
    // Every replacement grows the text by 30000 bytes: 100000 of them do not fit.
    CKV_ByteString s(std::string(100000, 'a').c_str());
    std::string big(30001, 'b');
    // Cleared after the setup, so that only requests made by the calls under test are seen.
    memory.m_largest = 0;
    // 100000 * 30000 is 3000000000, past the int32 limit of 2147483647. The size has to be worked
    // out and refused before memory is requested.
    EXPECT_EQ(s.Replace("a", View(big)), 0);
    EXPECT_EQ(s.GetLength(), 100000) << "a failed Replace leaves the string as it was";
    EXPECT_LT(memory.m_largest, (size_t)1 << 20);

    CKV_ByteString g("x");
    EXPECT_EQ(g.GetBuffer(INT_MAX), nullptr);
    EXPECT_LT(memory.m_largest, (size_t)0x80000000u) << "no size wrapped past int32";
    CKV_ByteString h;
    // This length still fits an int32 by itself; the bytes a block needs besides its text must not
    // make the sum wrap.
    EXPECT_EQ(h.GetBuffer(INT_MAX - 8), nullptr);
    EXPECT_LT(memory.m_largest, (size_t)0x80000000u);
}

// Zero-terminated text is measured in full before it is cut to the int32
// cap: 4 GiB + 3 bytes must not read as 3. Past the cap it is treated as
// every other length that cannot be held.
TEST(ByteString, TextPastTheLengthCapGivesEmptyResults) {
    kvtest::HugeText<char> huge((1ull << 32) + 3, 'a');
    if (!huge.Get())
        GTEST_SKIP() << "the system refused the mappings";
    const char* text = huge.Get();
    CKV_ByteStringC view(text);
    EXPECT_EQ(view.GetLength(), 0);
    EXPECT_EQ(view.GetPtr(), nullptr);
    EXPECT_TRUE(CKV_ByteString(text, -1).IsEmpty());
    // Starts with a text, so that the empty result must come from the assignment and not from the
    // initial state.
    CKV_ByteString s("x");
    s = text;
    EXPECT_TRUE(s.IsEmpty());
    CKV_ByteString t("x");
    t += text;
    EXPECT_TRUE(t.IsEmpty()) << "an append past the cap empties the string";
    EXPECT_TRUE(CKV_WideString::FromUTF8(text, -1).IsEmpty());
    EXPECT_TRUE(CKV_WideString::FromLocal(text, -1).IsEmpty());
}

TEST(ByteString, TextAtTheLengthCapIsMeasured) {
    kvtest::HugeText<char> huge(KV_MAX_INT32, 'a');
    if (!huge.Get())
        GTEST_SKIP() << "the system refused the mappings";
    // The largest length that still counts. Only a view is made, so no 2 GiB copy is needed.
    EXPECT_EQ(CKV_ByteStringC(huge.Get()).GetLength(), KV_MAX_INT32);
}

TEST(ByteString, OutOfMemoryGivesEmptyResults) {
    kvtest::TestMemory memory;
    CKV_ByteString kept("keep me");
    // FailAfter(0) refuses the very next allocation, and FailAfter(-1) lets them through again.
    memory.FailAfter(0);
    EXPECT_TRUE(CKV_ByteString("text").IsEmpty());
    EXPECT_TRUE(CKV_ByteString(CKV_ByteStringC("a"), CKV_ByteStringC("b")).IsEmpty());
    CKV_ByteString full("x");  // fails too
    EXPECT_TRUE(full.IsEmpty());
    memory.FailAfter(-1);
    CKV_ByteString grow("abc");
    CKV_ByteString shared = grow;
    memory.FailAfter(0);
    // The block is shared, so Insert needs a new one. Failing to get it empties this string, but
    // the other owner keeps its text.
    EXPECT_EQ(shared.Insert(1, 'z'), 0);
    EXPECT_TRUE(shared.IsEmpty());
    EXPECT_EQ(Str(grow), "abc");
    // Unlike Insert and +=, a failed Replace leaves the text as it was.
    EXPECT_EQ(grow.Replace("b", "yy"), 0);
    EXPECT_EQ(Str(grow), "abc");
    EXPECT_EQ(grow.GetBuffer(100), nullptr);
    grow += "more";  // needs a new block
    EXPECT_TRUE(grow.IsEmpty());
    memory.FailAfter(-1);
    EXPECT_EQ(Str(kept), "keep me");
}

TEST(ByteString, LoadFromFile) {
    std::string path = kvtest::TempPath("load");
    // Bytes made by Python, all 256 values included.
    std::string script = kvtest::TempPath("mk") + ".py";
    {
        std::ofstream f(script);
        // Python writes the bytes and, separately, their hex form, so the expected text does not
        // depend on how this program reads binary files. The size is 256 + 70000 = 70256.
        f << "import sys, random\nrandom.seed(5)\n"
             "data = bytes(range(256)) + bytes(random.randrange(256) for _ in range(70000))\n"
             "open(sys.argv[1], 'wb').write(data)\n"
             "open(sys.argv[1] + '.hex', 'w').write(data.hex())\n";
    }
    ASSERT_EQ(kvtest::RunPython(script, {path}), 0);
    std::ifstream hexFile(path + ".hex");
    std::string expectedHex((std::istreambuf_iterator<char>(hexFile)), {});
    CKV_ByteString loaded = CKV_ByteString::LoadFromFile(path.c_str());
    EXPECT_EQ(loaded.GetLength(), 70256);
    EXPECT_EQ(Hex(Str(loaded)), expectedHex);

    EXPECT_TRUE(CKV_ByteString::LoadFromFile((path + ".missing").c_str()).IsEmpty());
    std::string empty = path + ".empty";
    close(open(empty.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644));
    // An empty file gives the same result as a missing one.
    EXPECT_TRUE(CKV_ByteString::LoadFromFile(empty.c_str()).IsEmpty());

    {
        kvtest::TestMemory memory;
        // The limit is far below the 70256 bytes of the file, so the request for its text is
        // refused.
        memory.SetLimit(1000);
        EXPECT_TRUE(CKV_ByteString::LoadFromFile(path.c_str()).IsEmpty())
            << "a file that finds no memory gives the empty string";
    }

    // A sparse file larger than any string: refused before anything is read.
    std::string huge = path + ".huge";
    int fd = open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the size to 3 GiB, past what an int32 length can hold, without writing data.
    ASSERT_EQ(ftruncate(fd, (off_t)3 << 30), 0);
    close(fd);
    {
        kvtest::TestMemory memory;
        EXPECT_TRUE(CKV_ByteString::LoadFromFile(huge.c_str()).IsEmpty());
        // No large request was made, so the size was checked before allocating.
        EXPECT_LT(memory.m_largest, (size_t)1 << 20);
    }
    for (const std::string& p : {path, path + ".hex", empty, huge, script})
        unlink(p.c_str());
}

TEST(ByteString, AllocatorBoundForm) {
    // The allocator is a set of function pointers that get the allocator itself as first argument.
    // The lambdas capture nothing, so they convert to such pointers and reach the counters through
    // self.
    struct Counting : _IKV_Allocator {
        int allocs = 0, frees = 0;
    } a;
    a.AllocDebug = [](_IKV_Allocator* self, size_t n, const char*, int) {
        static_cast<Counting*>(self)->allocs++;
        return malloc(n);
    };
    a.Alloc = [](_IKV_Allocator* self, size_t n) {
        static_cast<Counting*>(self)->allocs++;
        return malloc(n);
    };
    // Resizing neither adds nor ends a block, so it is left out of both counters and they can be
    // compared at the end.
    a.ReallocDebug = [](_IKV_Allocator*, void* p, size_t n, const char*, int) {
        return realloc(p, n);
    };
    a.Realloc = [](_IKV_Allocator*, void* p, size_t n) { return realloc(p, n); };
    a.Free = [](_IKV_Allocator* self, void* p) {
        static_cast<Counting*>(self)->frees++;
        free(p);
    };
    CKV_ByteStringL l;
    l.Set(CKV_ByteStringC("name"), &a);
    EXPECT_EQ(a.allocs, 1);
    EXPECT_EQ(std::string(l.GetCStr()), "name");
    EXPECT_EQ(l.GetPtr()[4], 0);
    // Setting an empty text frees the old buffer and allocates nothing.
    l.Set(CKV_ByteStringC(), &a);
    EXPECT_EQ(a.frees, 1);
    EXPECT_EQ(l.GetPtr(), nullptr);
    char* p = l.AllocBuffer(3, &a);
    ASSERT_NE(p, nullptr);
    // The length is set at once, before the caller has filled the bytes.
    EXPECT_EQ(l.GetLength(), 3);
    // A negative size gives null and also resets the length of the text held before.
    EXPECT_EQ(l.AllocBuffer(-1, &a), nullptr);
    EXPECT_EQ(l.GetLength(), 0);
    l.Empty(&a);
    // Each block obtained from the allocator went back to it, including the one from AllocBuffer.
    EXPECT_EQ(a.allocs, a.frees);
}
