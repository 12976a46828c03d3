/*
 * Formats the same conversions through CKV_ByteString and CKV_WideString and compares both
 * results, as narrow text, with an expected one. The largest test queues its cases in an oracle
 * while it fills two parallel result lists, then runs the oracle once and compares by index, so
 * Add calls and pushes must stay in step. The other tests hold fixed expectations for size
 * prefixes, limits, refused conversions, arguments inside the target string, float text and
 * failing memory. Two tests change the process locale and leave it at "C" for those that follow.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "kv_string.h"
#include "strings_oracle.h"

using kvtest::Hex;

namespace {

// Copies by stored length rather than up to the first zero byte, so a wrong length or a stray zero
// shows in the comparison.
std::string Str(const CKV_ByteString& s) {
    return std::string(s.GetCStr(), s.GetLength());
}

// Wide results here are ASCII: narrowed character by character.
std::string Narrow(const CKV_WideString& w) {
    std::string out;
    // A character of 0x80 or above turns into '?', because a plain cast could pass for ASCII:
    // 0x141 cut to one byte is 'A'.
    for (int i = 0; i < w.GetLength(); i++)
        out += w.GetAt(i) < 0x80 ? (char)w.GetAt(i) : '?';
    return out;
}

// Widens element by element without decoding, which is right for ASCII only. The formats and texts
// given to it here keep to that.
std::wstring Widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// %a writes the exact binary value, so the oracle gets the same double that Format gets, with no
// decimal rounding in between.
std::string HexFloat(double v) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%a", v);
    return buf;
}

}  // namespace

// Integer, float and string conversions against Python's % formatting, for
// byte strings and for wide strings alike.
TEST(Format, AgreesWithPythonFormatting) {
    std::mt19937 rng(42);
    kvtest::Oracle oracle;
    // Entry i of both lists belongs to the i-th oracle.Add call, so a new case needs one Add and
    // one push to each list.
    std::vector<std::string> ours;
    std::vector<std::string> oursWide;

    struct IntFormat {
        const char* ours;
        const char* python;
        bool isUnsigned;
    } intFormats[] = {{"%d", "%d", false},     {"%5d", "%5d", false},   {"%-6d|", "%-6d|", false},
                      {"%05d", "%05d", false}, {"%+d", "%+d", false},   {"% d", "% d", false},
                      {"%.3d", "%.3d", false}, {"%x", "%x", true},      {"%X", "%X", true},
                      {"%#x", "%#x", true},    {"%o", "%o", true},      {"%u", "%u", true},
                      {"[%i]", "[%i]", false}, {"%d%%", "%d%%", false}, {"%I32d", "%d", false},
                      {"%8.4x", "%8.4x", true}};
    std::vector<int> ints = {0, 1, -1, 7, -42, INT_MAX, INT_MIN, 100000, -99999};
    std::uniform_int_distribution<int> anyInt(INT_MIN, INT_MAX);
    for (int i = 0; i < 12; i++)
        ints.push_back(anyInt(rng));
    for (const IntFormat& f : intFormats) {
        for (int v : ints) {
            // Python integers have no width, so %x of -1 would print "-1". Going through unsigned
            // first makes it 4294967295, which prints as ffffffff like the 32-bit argument.
            long long pv = f.isUnsigned ? (long long)(unsigned)v : v;
            oracle.Add("F-int", {f.python, std::to_string(pv)});
            CKV_ByteString s;
            s.Format(f.ours, v);
            ours.push_back(Hex(Str(s)));
            CKV_WideString w;
            w.Format(Widen(f.ours).c_str(), v);
            oursWide.push_back(Hex(Narrow(w)));
        }
    }

    // The %ld and %Id rows are given a long long as well, so they need a platform where long and
    // size_t are 64 bits wide.
    struct Int64Format {
        const char* ours;
        const char* python;
        bool isUnsigned;
    } int64Formats[] = {{"%I64d", "%d", false}, {"%I64u", "%d", true}, {"%I64x", "%x", true},
                        {"%lld", "%d", false},  {"%ld", "%d", false},  {"%20I64d|", "%20d|", false},
                        {"%Id", "%d", false}};
    std::vector<long long> int64s = {0, -1, INT64_MAX, INT64_MIN, 1LL << 40, -(1LL << 33)};
    std::uniform_int_distribution<long long> anyInt64(INT64_MIN, INT64_MAX);
    for (int i = 0; i < 8; i++)
        int64s.push_back(anyInt64(rng));
    for (const Int64Format& f : int64Formats) {
        for (long long v : int64s) {
            std::string pv =
                f.isUnsigned ? std::to_string((unsigned long long)v) : std::to_string(v);
            oracle.Add("F-int", {f.python, pv});
            CKV_ByteString s;
            s.Format(f.ours, v);
            ours.push_back(Hex(Str(s)));
            CKV_WideString w;
            w.Format(Widen(f.ours).c_str(), v);
            oursWide.push_back(Hex(Narrow(w)));
        }
    }

    const char* floatFormats[] = {"%f", "%.3f", "%10.2f", "%-12.4f|", "%e",    "%.2E", "%g",
                                  "%G", "%.0f", "%+.1f",  "%#.0f",    "%.10g", "%12e", "%.15f",
                                  "%.101f"};
    // -0.0 checks that the sign is kept, and 0.5, 1.5 and 2.5 are exact ties under %.0f, which
    // round to even: 0, 2 and 2. With %.101f, 1e300 takes 301 + 1 + 101 = 403 characters.
    std::vector<double> doubles = {0.0,           -0.0,  1.0,     -2.5, 0.1, 1e-7,
                                   123456789.125, 1e300, -1e-300, 2.5,  0.5, 1.5};
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> expo(-30, 30);
    for (int i = 0; i < 10; i++)
        doubles.push_back(ldexp(mant(rng), expo(rng)));
    for (const char* f : floatFormats) {
        for (double v : doubles) {
            oracle.Add("F-float", {f, HexFloat(v)});
            CKV_ByteString s;
            s.Format(f, v);
            ours.push_back(Hex(Str(s)));
            CKV_WideString w;
            w.Format(Widen(f).c_str(), v);
            oursWide.push_back(Hex(Narrow(w)));
        }
    }

    const char* stringFormats[] = {"%s", "%8s", "%-8s|", "%.2s", "%5.1s", "<%s>"};
    std::vector<std::string> texts = {"", "a", "hello", "twelve chars", std::string(300, 'x')};
    for (const char* f : stringFormats) {
        for (const std::string& t : texts) {
            oracle.Add("F-str", {f, Hex(t)});
            CKV_ByteString s;
            s.Format(f, t.c_str());
            ours.push_back(Hex(Str(s)));
            // In a wide format %s is a byte string and %S a wide one.
            CKV_WideString w;
            w.Format(Widen(f).c_str(), t.c_str());
            oursWide.push_back(Hex(Narrow(w)));
            std::string wideFormat = f;
            // Each of these formats has a single 's', its conversion letter, so replacing the
            // first one is enough: "<%s>" becomes "<%S>".
            wideFormat.replace(wideFormat.find('s'), 1, "S");
            // The same case is queued a second time because each text gives two results per list,
            // one from the byte argument and one from the wide one.
            oracle.Add("F-str", {f, Hex(t)});
            std::wstring wt = Widen(t);
            CKV_ByteString s2;
            s2.Format(wideFormat.c_str(), wt.c_str());
            ours.push_back(Hex(Str(s2)));
            CKV_WideString w2;
            w2.Format(Widen(wideFormat).c_str(), wt.c_str());
            oursWide.push_back(Hex(Narrow(w2)));
        }
    }

    std::vector<std::string> expected = oracle.Run();
    // The loop below indexes expected by positions in ours, so a differing size has to stop the
    // test here. oursWide has the same length as ours because the two are pushed in pairs.
    ASSERT_EQ(expected.size(), ours.size());
    // Reporting ends after 20 mismatches, since one broken rule could otherwise print hundreds of
    // the 824 cases.
    int failures = 0;
    for (size_t i = 0; i < ours.size() && failures < 20; i++) {
        if (ours[i] != expected[i] || oursWide[i] != expected[i]) {
            ADD_FAILURE() << oracle.Case(i) << "\n  ours:     " << ours[i]
                          << "\n  wide:     " << oursWide[i] << "\n  expected: " << expected[i];
            failures++;
        }
    }
}

// Windows size prefixes and string marks, each followed by another argument
// that would be read wrongly if the prefix were not understood.
TEST(Format, WindowsSizePrefixes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string wide;
        const char* expected;
    };
    std::vector<Case> cases;
    // The parameters are taken by value, so string literals decay to pointers before they reach
    // Format. The caller must pass the type that the format reads, hence casts such as the one to
    // size_t.
    auto both = [&](const char* name, const char* expected, auto... args) {
        CKV_ByteString s;
        s.Format(name, args...);
        CKV_WideString w;
        w.Format(Widen(name).c_str(), args...);
        cases.push_back({name, Str(s), Narrow(w), expected});
    };
    both("%I64d|%d", "-9223372036854775808|7", INT64_MIN, 7);
    both("%I64u|%d", "18446744073709551615|8", (unsigned long long)UINT64_MAX, 8);
    both("%I64X|%d", "ABCDEF0123456789|9", 0xABCDEF0123456789ULL, 9);
    both("%I32d|%d", "-5|10", -5, 10);
    // The low 32 bits of 1 << 40 are all zero, so reading only an int here would print 0 instead
    // of 1099511627776.
    both("%Iu|%d", "1099511627776|11", (size_t)1 << 40, 11);
    both("%hs|%d", "narrow|12", "narrow", 12);
    both("%hS|%d", "narrow|13", "narrow", 13);
    both("%ls|%d", "wide|14", L"wide", 14);
    // %S means a wide string in both string types. The lambda sends the same argument through
    // both, so a meaning that depended on the type would fail in one of them.
    both("%S|%d", "wide|15", L"wide", 15);
    both("%lS|%d", "wide|16", L"wide", 16);
    both("%hc%lc%C|%d", "abc|17", 'a', (wint_t)L'b', (wint_t)L'c', 17);
    // F and N count as prefixes without effect before d. In standard C, %F would be a conversion
    // of its own that takes a double.
    both("%Fd|%Nd", "18|19", 18, 19);
    both("%5.2I64d|%d", "   03|20", 3LL, 20);
    // The C library's own flags, sizes and conversions take their arguments too.
    both("%'d|%s", "1234567|ok", 1234567, "ok");
    both("%Zd|%s", "21|ok", (size_t)21, "ok");
    both("%b|%s", "101|ok", 5, "ok");
    both("%hhd|%jd|%td|%s", "-1|22|23|ok", -1, (intmax_t)22, (ptrdiff_t)23, "ok");
    both("%Lf|%s", "1.500000|ok", (long double)1.5, "ok");
    for (const Case& c : cases) {
        EXPECT_EQ(c.bytes, c.expected) << c.name;
        EXPECT_EQ(c.wide, c.expected) << c.name << " (wide)";
    }
}

TEST(Format, WidthAndPrecisionLimits) {
    CKV_ByteString s;
    s.Format("%200000d", 5);
    EXPECT_EQ(Str(s), "Bad width");
    // Standard C reads a negative * precision as omitted and a negative * width as left alignment.
    // Here each is refused, and the message becomes the whole result.
    s.Format("%.*f", -1, 2.5);
    EXPECT_EQ(Str(s), "Bad precision");
    s.Format("%*d", -3, 5);
    EXPECT_EQ(Str(s), "Bad width");
    // The number itself is limited, not the text it would produce: "x" is one character long and
    // the call is still refused.
    s.Format("%.200000s", "x");
    EXPECT_EQ(Str(s), "Bad precision");
    s.Format("%5s", "ab");
    EXPECT_EQ(Str(s), "   ab");
    // A width of 131072 is still accepted. The padded number fills it and the bar adds one, giving
    // 131073.
    s.Format("%*d|", 131072, 1);
    EXPECT_EQ(s.GetLength(), 131073);

    CKV_WideString w;
    w.Format(L"%200000d", 5);
    EXPECT_EQ(Narrow(w), "Bad width");
    w.Format(L"%.*f", -1, 2.5);
    EXPECT_EQ(Narrow(w), "Bad precision");
}

TEST(Format, RefusesStoreConversion) {
    for (const char* f : {"ab%n", "%5n", "%hn", "%lln", "%d%n"}) {
        // 77 is a marker that none of these formats would store, as "ab%n" would write 2. Finding
        // it unchanged shows that nothing was written through the pointer.
        int stored = 77;
        CKV_ByteString s("before");
        // "%d%n" needs an int ahead of the pointer, otherwise %d would consume the pointer itself.
        if (std::string(f) == "%d%n")
            s.Format(f, 1, &stored);
        else
            s.Format(f, &stored);
        EXPECT_TRUE(s.IsEmpty()) << f;
        EXPECT_EQ(stored, 77) << f;
        CKV_WideString w(L"before");
        if (std::string(f) == "%d%n")
            w.Format(Widen(f).c_str(), 1, &stored);
        else
            w.Format(Widen(f).c_str(), &stored);
        EXPECT_TRUE(w.IsEmpty()) << f;
        EXPECT_EQ(stored, 77) << f;
    }
}

TEST(Format, ByteResultLongerThanEstimateIsNotCut) {
    std::string text(500, 'q');
    CKV_ByteString s;
    s.Format("%1$s", text.c_str());
    EXPECT_EQ(s.GetLength(), 500);
    // Arguments are passed in the order of their numbers, not of their use. Besides the 500
    // letters there are three literal characters and the two digits of 42.
    s.Format("<%2$s|%1$d>", 42, text.c_str());
    EXPECT_EQ(s.GetLength(), 500 + 5);
    // Each number takes one digit, a point, 600 decimals and the four characters of "e+00", which
    // makes 606.
    s.Format("%.600e%.600e", 1.0, 2.0);
    EXPECT_EQ(s.GetLength(), 2 * 606);
}

TEST(Format, WideResultLongerThanEstimateIsNotCut) {
    // A positional conversion is not understood by the estimate, which then
    // guesses far too little: the result must still come out whole.
    std::wstring text(500, L'q');
    CKV_WideString w;
    w.Format(L"%1$ls", text.c_str());
    EXPECT_EQ(w.GetLength(), 500);
    w.Format(L"<%2$ls|%1$d>", 42, text.c_str());
    EXPECT_EQ(w.GetLength(), 500 + 5);
    // A byte text that the locale cannot convert fails the whole call: the
    // result is empty rather than a partial text.
    w = L"old";
    // How a wide format converts the bytes of %s depends on the locale, so it is fixed first. The
    // old text in w shows that a failed call clears the string.
    ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
    w.Format(L"ok %s", "\xFF\xFE");
    EXPECT_TRUE(w.IsEmpty()) << Narrow(w);
}

TEST(Format, ArgumentsMayPointIntoTheString) {
    CKV_ByteString s("abc");
    // Both arguments point into the buffer that the result replaces, so Format has to read them
    // before it frees or overwrites that buffer.
    s.Format("%s-%s", s.GetCStr(), s.GetCStr());
    EXPECT_EQ(Str(s), "abc-abc");
    // With room for 200 characters the result fits the existing block, so this covers writing in
    // place. Offset 4 is the second "abc", cut to "ab".
    s.Reserve(200);
    s.Format("[%.2s]", s.GetCStr() + 4);
    EXPECT_EQ(Str(s), "[ab]");
    CKV_WideString w(L"xyz");
    w.Format(L"%ls!%ls", w.GetPtr(), w.GetPtr());
    EXPECT_EQ(Narrow(w), "xyz!xyz");
}

TEST(Format, LongFormatsAndValues) {
    // The estimate grows with the square of the format's length; a long
    // literal format must still format.
    std::string format(70000, 'a');
    format += "%d";
    CKV_ByteString s;
    s.Format(format.c_str(), 5);
    EXPECT_EQ(s.GetLength(), 70001);
    EXPECT_EQ(s.GetAt(70000), '5');

    // 1e300 has 301 digits before the point, and ".000000" adds seven.
    s.Format("%f", 1e300);
    EXPECT_EQ(s.GetLength(), 301 + 7);
    // Formats cut off inside a conversion.
    for (const char* cut : {"abc%", "abc%5", "abc%.2l"}) {
        // No argument is passed, so the unfinished conversion must not fetch one. Only the text
        // before the percent sign comes out.
        s.Format(cut);
        EXPECT_EQ(Str(s), "abc") << cut;
    }
    s.Format("%%|%c|%p", 'x', (void*)0x1234);
    EXPECT_EQ(Str(s), "%|x|0x1234");
    s.Format(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    s.Format("%s", (const char*)nullptr);
    EXPECT_EQ(Str(s), "(null)");
}

TEST(Format, DecimalPointIgnoresTheProcessLocale) {
    // Builds a decimal-comma locale with localedef in this test's own folder.
    std::string dir = kvtest::TempPath("locales");
    std::string cmd = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                      "/de_DE.UTF-8' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0)
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    // LOCPATH has to be set before setlocale, which looks there for the locale just built.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "de_DE.UTF-8 did not load";
    }
    // Shows that the C library really prints a comma now. Without this check "2.500" would prove
    // nothing if the locale had no effect.
    char probe[16];
    snprintf(probe, sizeof(probe), "%.1f", 2.5);
    EXPECT_STREQ(probe, "2,5") << "the test locale has a decimal comma";
    CKV_ByteString s;
    s.Format("%.3f", 2.5);
    EXPECT_EQ(Str(s), "2.500");
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    system(("rm -rf '" + dir + "'").c_str());
}

TEST(Format, FloatText) {
    // Flag 1 adds ".0" to a whole value, so 100 gives "100.0", but zero stays "0". Values beyond
    // the int range stop at 2147483647 with their sign, and NaN gives "0".
    struct Case {
        float value;
        int flag;
        const char* text;
    } cases[] = {
        {3.14159274f, 0, "3.14159"},
        {1234.5678f, 0, "1234.57"},
        {12345.678f, 0, "12345.7"},
        {123456.7f, 0, "123457"},
        {11.123456f, 0, "11.123"},
        {0.000001234f, 0, "0.000001"},
        {0.0000001f, 0, "0"},
        {100.0f, 1, "100.0"},
        {100.0f, 0, "100"},
        {-0.5f, 0, "-0.5"},
        {0.1f, 0, "0.1"},
        {0.0f, 1, "0"},
        {-0.0f, 0, "0"},
        {1.5f, 0, "1.5"},
        {10.0f, 0, "10"},
        {0.999999f, 0, "1"},
        {-7.0f, 1, "-7.0"},
        {0.05f, 0, "0.05"},
        {1e10f, 0, "2147483647"},
        {-1e10f, 0, "-2147483647"},
        {NAN, 0, "0"},
        {INFINITY, 0, "2147483647"},
        {-INFINITY, 1, "-2147483647.0"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        int len = KV_ftoa(c.value, buffer, c.flag);
        // The string is built from the returned length, so a wrong length fails even when the
        // characters are right.
        EXPECT_EQ(std::string(buffer, len), c.text) << c.value << " flag " << c.flag;
        EXPECT_EQ(Str(CKV_ByteString::FormatFloat(c.value, c.flag)), c.text);
    }
}

TEST(Format, LongLiteralFormatReservesOnlyWhatItNeeds) {
    // 20000 plain characters would give an estimate of 2 * 10^8: the block
    // must be sized by the real text instead.
    std::string format(20000, 'b');
    format += "%s";
    CKV_ByteString s;
    s.Format(format.c_str(), "!");
    EXPECT_EQ(s.GetLength(), 20001);
    // 1 << 20 is 1048576, roomy for 20001 characters yet far below an estimate of 2 * 10^8.
    EXPECT_LT(s.GetBlock()->m_nAllocLength, 1 << 20);
    std::wstring wformat(20000, L'b');
    wformat += L"%ls";
    CKV_WideString w;
    w.Format(wformat.c_str(), L"!");
    EXPECT_EQ(w.GetLength(), 20001);
    EXPECT_EQ(w.GetAt(20000), L'!');
    EXPECT_LT(w.GetBlock()->m_nAllocLength, 1 << 20);
}

TEST(Format, OutOfMemoryNeverGivesAPartialText) {
    // Each allocation in turn fails; the result is then the old text or
    // nothing, never a mangled one.
    for (int k = 0; k < 8; k++) {
        // Both strings get their text before the memory hook exists, so these allocations do not
        // use up the count k.
        CKV_ByteString s("before");
        CKV_WideString w(L"before");
        {
            kvtest::TestMemory memory;
            memory.FailAfter(k);
            s.Format("%s=%I64d;%ls", "key", 1LL << 40, L"wide");
            // Arms the failure again, so that the wide call is tested from its own first
            // allocation.
            memory.FailAfter(k);
            w.Format(L"%s=%I64d;%ls", "key", 1LL << 40, L"wide");
        }
        std::string bs = Str(s), ws = Narrow(w);
        // Success is accepted too, because a call may need k allocations or fewer and then never
        // meets the failure.
        EXPECT_TRUE(bs == "key=1099511627776;wide" || bs == "before" || bs.empty()) << k << bs;
        EXPECT_TRUE(ws == "key=1099511627776;wide" || ws == "before" || ws.empty()) << k << ws;
    }
}
