/*
 * Checks number parsing and printing, case changes, comparisons, Windows-style calls, memory
 * primitives and string hashes against fixed tables, the C library or small python3 models. The
 * python scripts print one case per line with the expected results, which the test splits and
 * feeds to the functions. Where narrow and wide variants exist, they mostly get the same text and
 * must agree. The tests can run in any order; those that change the process-wide locale set it
 * back to "C" at their end.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cfloat>
#include <string>
#include <vector>

#include "base_tools.h"
#include "kv_system.h"

using kvtest::RunPython;
using kvtest::SplitLines;

namespace {

// Turns each char into one wchar_t, which is right for ASCII only: a byte from 0x80 up may be
// negative and would widen to a huge code. The callers pass digits, signs and plain letters.
std::wstring Widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

}  // namespace

// ---- number text ----

TEST(SystemNumbers, AtoiEdgeCases) {
    // No leading space is skipped, one sign is accepted, and reading stops at the first character
    // that is not a digit. Too large a value wraps: 4294967297 is 2^32 + 1 and gives 1 in 32 bits,
    // 18446744073709551617 is 2^64 + 1 and gives 1 in both widths, and -2^63 has 32 zero low bits,
    // hence 0.
    struct Case {
        const char* text;
        int expected;
        int64 expected64;
    } cases[] = {
        {"  12", 0, 0},
        {"-12x", -12, -12},
        {"+-1", 0, 0},
        {"4294967297", 1, 4294967297LL},
        {"+7", 7, 7},
        {"", 0, 0},
        {"-", 0, 0},
        {"x1", 0, 0},
        {"2147483648", INT32_MIN, 2147483648LL},
        {"-0", 0, 0},
        {"18446744073709551617", 1, 1},
        {"-9223372036854775808", 0, INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::wstring w = Widen(c.text);
        EXPECT_EQ(KVSYS_atoi(c.text), c.expected);
        EXPECT_EQ(KVSYS_wtoi(w.c_str()), c.expected);
        EXPECT_EQ(KVSYS_atoi64(c.text), c.expected64);
        EXPECT_EQ(KVSYS_wtoi64(w.c_str()), c.expected64);
    }
    // A null text reads as 0, like an empty one.
    EXPECT_EQ(KVSYS_atoi(nullptr), 0);
    EXPECT_EQ(KVSYS_wtoi64(nullptr), 0);
}

TEST(SystemNumbers, AtoiWrapsLikeModularArithmetic) {
    // Random signed digit strings with their values wrapped to 32 and 64 bits.
    int status = 0;
    // Up to 30 digits go far beyond 64 bits. The model computes the exact value, keeps its low
    // bits and reads the top one as the sign, which equals wrapping at every digit.
    std::string out = RunPython(R"(
import random
random.seed(7)
def wrap(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v
for _ in range(400):
    digits = ''.join(random.choice('0123456789') for _ in range(random.randint(1, 30)))
    sign = random.choice(['', '+', '-'])
    v = int(digits)
    if sign == '-':
        v = -v
    tail = random.choice(['', 'x', ' 9', '.5'])
    print(sign + digits + tail, wrap(v, 32), wrap(v, 64))
)",
                                &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& line : lines) {
        // The text may contain one space inside its tail: split from the right.
        size_t b = line.rfind(' ');
        // Starts before the last space, so it finds the one in front of the 32-bit value; whatever
        // stands before that is the text.
        size_t a = line.rfind(' ', b - 1);
        std::string text = line.substr(0, a);
        int v32 = static_cast<int>(std::stoll(line.substr(a + 1, b - a - 1)));
        long long v64 = std::stoll(line.substr(b + 1));
        SCOPED_TRACE(text);
        EXPECT_EQ(KVSYS_atoi(text.c_str()), v32);
        EXPECT_EQ(KVSYS_wtoi(Widen(text).c_str()), v32);
        EXPECT_EQ(KVSYS_atoi64(text.c_str()), v64);
        EXPECT_EQ(KVSYS_wtoi64(Widen(text).c_str()), v64);
    }
}

TEST(SystemNumbers, ItoaAgreesWithPrintf) {
    // Covers the step from one digit to two and the limits of both widths. INT64_MIN is the hard
    // one, because its magnitude does not fit an int64.
    const int64 values[] = {0,         1,          -1,
                            9,         10,         -10,
                            255,       2147483647, -2147483647 - 1,
                            99999,     -100000,    4294967295LL,
                            INT64_MAX, INT64_MIN,  -1234567890123LL};
    for (int64 v : values) {
        // The longest text, INT64_MIN, takes 20 characters and a terminator.
        char expected[32];
        snprintf(expected, sizeof(expected), "%lld", static_cast<long long>(v));
        char buf[32];
        wchar_t wbuf[32];
        // A radix of 16 is passed, yet decimal digits are expected.
        EXPECT_STREQ(KVSYS_i64toa(v, buf, 16), expected);
        EXPECT_EQ(std::wstring(KVSYS_i64tow(v, wbuf)), Widen(expected));
        // Other values would be changed by the cast to int and no longer match the text.
        if (v >= INT32_MIN && v <= INT32_MAX) {
            snprintf(expected, sizeof(expected), "%d", static_cast<int>(v));
            EXPECT_STREQ(KVSYS_itoa(static_cast<int>(v), buf, 16), expected);  // radix ignored
        }
    }
}

TEST(SystemNumbers, WcstofReadsPlainDecimals) {
    // A length of -1 reads up to the terminator, and a positive one cuts the text, so "12345" with
    // 3 is 123. Exponents are not read: "12.5e3" stops at the e with 4 characters used. With
    // length 0 the function returns before it writes the count, while a text without a number
    // writes 0.
    struct Case {
        const char* text;
        int length;
        float expected;
        int used;  // -1: left unwritten
    } cases[] = {
        {"12.5e3", -1, 12.5f, 4}, {"-.5", -1, -0.5f, 3}, {"1.", -1, 1.0f, 2},
        {"+3.25", -1, 3.25f, 5},  {"7", 0, 0.0f, -1},    {"12345", 3, 123.0f, 3},
        {" 1", -1, 0.0f, 0},      {"abc", -1, 0.0f, 0},  {"0.125x", -1, 0.125f, 5},
        {"1.5", 2, 1.0f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::wstring w = Widen(c.text);
        int used = -1;
        EXPECT_FLOAT_EQ(KVSYS_wcstof(w.c_str(), c.length, &used), c.expected);
        EXPECT_EQ(used, c.used);
        // Set back so that the narrow variant has to write the count itself.
        used = -1;
        EXPECT_FLOAT_EQ(KVSYS_strtof(c.text, c.length, &used), c.expected);
        EXPECT_EQ(used, c.used);
    }
    // The count pointer may be null when the caller does not need it.
    float negZero = KVSYS_wcstof(L"-0", -1, nullptr);
    EXPECT_EQ(negZero, 0.0f);
    EXPECT_TRUE(signbit(negZero));
}

TEST(SystemNumbers, WcstofMatchesSinglePrecisionReference) {
    // python3 repeats the single-precision steps with struct's float rounding.
    int status = 0;
    // The order of the roundings matters: each fraction digit is multiplied by a scale that is
    // itself rounded after every step, so it drifts from the true power of ten. A correctly
    // rounded parser would differ in the last bits of some texts.
    std::string out = RunPython(R"(
import random, struct
random.seed(11)
f = lambda x: struct.unpack('<f', struct.pack('<f', x))[0]
for _ in range(300):
    ip = ''.join(random.choice('0123456789') for _ in range(random.randint(0, 6)))
    fp = ''.join(random.choice('0123456789') for _ in range(random.randint(0, 6)))
    if random.random() < 0.2:
        fp = None
    text = random.choice(['', '-', '+']) + ip + ('' if fp is None else '.' + fp)
    v = 0.0
    for d in ip:
        v = f(f(v * f(10.0)) + int(d))
    scale = f(0.1)
    for d in fp or '':
        v = f(v + f(int(d) * scale))
        scale = f(scale * f(0.1))
    if text.startswith('-'):
        v = -v
    print(text, struct.pack('<f', v).hex())
)",
                                &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 300u);
    for (const std::string& line : lines) {
        // The text may be empty; the line then starts with the space and sp is 0.
        size_t sp = line.find(' ');
        std::string text = line.substr(0, sp);
        float got = KVSYS_wcstof(Widen(text).c_str(), -1, nullptr);
        // Comparing bytes demands the exact float, including the sign of zero.
        EXPECT_EQ(kvtest::Hex(&got, 4), line.substr(sp + 1)) << text;
    }
}

TEST(SystemNumbers, Round) {
    // Halves go away from zero, values out of range stop at the int32 limits, and NaN gives 0. For
    // 0.49999997f the result is 1, because adding 0.5 in single precision rounds the sum up to
    // 1.0; 1.4999999f + 0.5 is still representable below 2 and gives 1. 2147483520 is the largest
    // float under 2^31 and has to pass unchanged.
    struct Case {
        float value;
        int32 expected;
    } cases[] = {
        {2.5f, 3},
        {-2.5f, -3},
        {-0.4f, 0},
        {1e10f, INT32_MAX},
        {-1e10f, INT32_MIN},
        {NAN, 0},
        {0.49999997f, 1},
        {0.0f, 0},
        {-0.5f, -1},
        {1.4999999f, 1},
        {2147483648.0f, INT32_MAX},
        {-2147483648.0f, INT32_MIN},
        {2147483520.0f, 2147483520},
        {INFINITY, INT32_MAX},
        {-INFINITY, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVSYS_round(c.value), c.expected) << c.value;
}

// ---- case and comparison ----

TEST(SystemText, CaseChangesAreAsciiOnly) {
    // Writable arrays are needed, since the functions change the text in place and return it. The
    // bytes C9 and E9 are a capital and small accented letter in Latin-1 and must stay as they
    // are.
    char text[] = "AbC\xC9\xE9zZ09";
    EXPECT_STREQ(KVSYS_strlwr(text), "abc\xC9\xE9zz09");
    EXPECT_STREQ(KVSYS_strupr(text), "ABC\xC9\xE9ZZ09");
    wchar_t wide[] = L"AbC\u00C9\u00E9zZ";
    EXPECT_EQ(std::wstring(KVSYS_wcslwr(wide)), L"abc\u00C9\u00E9zz");
    EXPECT_EQ(std::wstring(KVSYS_wcsupr(wide)), L"ABC\u00C9\u00E9ZZ");
    // Null is handed back as null.
    EXPECT_EQ(KVSYS_strlwr(nullptr), nullptr);
    EXPECT_EQ(KVSYS_wcsupr(nullptr), nullptr);
}

TEST(SystemText, CaseInsensitiveComparisons) {
    // Both functions fold to lower case and return the difference of the first unequal characters,
    // but stricmp takes bytes as unsigned and strnicmp as signed: E9 against A is 233 - 97 = 136
    // in one and -23 - 97 = -120 in the other. The bracket shows the direction of folding, as it
    // sorts before 'a' but would sort after 'A'. A shorter text counts as ending in 0, which
    // leaves 'c' or -'c'.
    struct Case {
        const char* a;
        const char* b;
        size_t n;
        int icmp;   // KVSYS_stricmp, exact value
        int nicmp;  // KVSYS_strnicmp over n, exact value
    } cases[] = {
        {"a", "B", 1, -1, -1},
        {"\xE9", "A", 1, 0xE9 - 0x61, static_cast<signed char>(0xE9) - 0x61},
        {"ABC", "abc", 3, 0, 0},
        {"abc", "abd", 2, -1, 0},
        {"abc", "ab", 3, 'c', 'c'},
        {"ab", "abc", 3, -'c', -'c'},
        {"", "", 0, 0, 0},
        {"Hello", "hellO", 5, 0, 0},
        {"[", "a", 1, '[' - 'a', '[' - 'a'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + "|" + c.b);
        EXPECT_EQ(KVSYS_stricmp(c.a, c.b), c.icmp);
        EXPECT_EQ(KVSYS_strnicmp(c.a, c.b, c.n), c.nicmp);
    }
    // With a count of 0 nothing is compared, so even different texts are equal.
    EXPECT_EQ(KVSYS_strnicmp("x", "y", 0), 0);
    // strnicmp goes on past a NUL within n.
    EXPECT_LT(KVSYS_strnicmp("a\0b", "a\0c", 3), 0);

    EXPECT_EQ(KVSYS_wcsicmp(L"b", L"A"), 1);
    // Both sides are folded first, so this is 'z' - 'a' = 25.
    EXPECT_EQ(KVSYS_wcsicmp(L"z", L"A"), 25);
    EXPECT_EQ(KVSYS_wcsicmp(L"ABC", L"abc"), 0);
    EXPECT_GT(KVSYS_wcsicmp(L"\u00E9", L"A"), 0);
    EXPECT_EQ(KVSYS_wcsnicmp(L"abcX", L"ABCy", 3), 0);
    // The fourth characters differ once they are in reach of the count.
    EXPECT_EQ(KVSYS_wcsnicmp(L"abcX", L"ABCy", 4), 'x' - 'y');
    EXPECT_EQ(KVSYS_wcsnicmp(L"a", L"b", 0), 0);
}

TEST(SystemText, WcsncpyDoesNotPad) {
    wchar_t dst[6] = {L'#', L'#', L'#', L'#', L'#', L'#'};
    // Of the five places allowed, three are written: two letters and the terminator. The C
    // library's wcsncpy would have filled the other two with zeros.
    KVSYS_wcsncpy(dst, L"ab", 5);
    EXPECT_EQ(dst[0], L'a');
    EXPECT_EQ(dst[1], L'b');
    EXPECT_EQ(dst[2], L'\0');
    EXPECT_EQ(dst[3], L'#');
    EXPECT_EQ(dst[4], L'#');
    wchar_t cut[4] = {L'#', L'#', L'#', L'#'};
    // The count is used up before the source ends, so no terminator is written and the caller has
    // to add one.
    KVSYS_wcsncpy(cut, L"abcdef", 2);
    EXPECT_EQ(cut[1], L'b');
    EXPECT_EQ(cut[2], L'#');
    KVSYS_wcsncpy(cut, L"zz", 0);
    EXPECT_EQ(cut[0], L'a');
}

// ---- Windows-style calls ----

TEST(SystemCalls, SmallWindowsShims) {
    EXPECT_EQ(KVSYS_GetACP(), 0);
    char buf[8];
    memset(buf, '#', sizeof(buf));
    // The path needs 3 characters and a terminator. If the buffer is too small the result is the
    // needed size, 4, and the buffer stays untouched; if it fits, the result is the length without
    // the terminator, 3. The path is copied as given, not made absolute.
    EXPECT_EQ(KVSYS_GetFullPathName("a/b", 3, buf), 4);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(KVSYS_GetFullPathName("a/b", 4, buf), 3);
    EXPECT_STREQ(buf, "a/b");
    EXPECT_EQ(KVSYS_GetFullPathName("a/b", 8, nullptr), 4);
    memset(buf, '#', sizeof(buf));
    // Failure is reported as -1 in the return type, hence the cast, and the buffer is not written.
    EXPECT_EQ(static_cast<int>(KVSYS_GetModuleFileName(nullptr, buf, 8)), -1);
    EXPECT_EQ(buf[0], '#');
    EXPECT_NEAR(KVSYS_tan(0.5f), tanf(0.5f), 1e-7);
    // The base comes first: 2 to the power 3 is 8.
    EXPECT_NEAR(KVSYS_logb(2.0f, 8.0f), 3.0f, 1e-6);
    EXPECT_NEAR(KVSYS_logb(10.0f, 0.001f), -3.0f, 1e-5);

    char out[32];
    // A variadic lambda, because the function under test takes a va_list and not the arguments
    // themselves.
    auto call = [&](const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        int n = _vsnprintf(out, 5, fmt, ap);
        va_end(ap);
        return n;
    };
    // The result is the full length of "1234-xyz", 8, although the limit of 5 leaves room for four
    // characters and the terminator.
    EXPECT_EQ(call("%d-%s", 1234, "xyz"), 8);
    EXPECT_STREQ(out, "1234");
}

TEST(SystemCalls, MultibyteConversionFollowsTheLocale) {
    // The conversions follow the process locale, so without a UTF-8 one the non-ASCII characters
    // below could not be converted.
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // Reference bytes and code points from python3's own UTF-8 codec.
    int status = 0;
    // The text has characters of one, two, three and four UTF-8 bytes, 14 bytes for 8 characters.
    // The last of these kinds lies above U+FFFF and fits one wchar_t only where that type has 32
    // bits.
    std::string out = RunPython(
        "t = 'h\\u00e9 \\u20ac \\U0001F600 z'\n"
        "print(t.encode('utf-8').hex())\n"
        "print(' '.join(str(ord(c)) for c in t))\n",
        &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 2u);
    std::wstring wide;
    for (size_t pos = 0; pos < lines[1].size();) {
        size_t end = lines[1].find(' ', pos);
        if (end == std::string::npos)
            end = lines[1].size();
        wide += static_cast<wchar_t>(std::stoul(lines[1].substr(pos, end - pos)));
        pos = end + 1;
    }
    std::string utf8;
    for (size_t i = 0; i < lines[0].size(); i += 2)
        utf8 += static_cast<char>(std::stoi(lines[0].substr(i, 2), nullptr, 16));

    // A null destination asks for the size. The count leaves out a terminator, as the comparison
    // with the plain string size shows.
    int need = KVSYS_WideCharToMultiByte(1252, 0, wide.c_str(), 3, nullptr, 0);
    EXPECT_EQ(need, static_cast<int>(utf8.size()));  // code page and length ignored
    std::vector<char> mb(need + 1, '#');
    // The destination size is exactly the text, so the call has to succeed without room for a
    // terminator.
    EXPECT_EQ(KVSYS_WideCharToMultiByte(0, 0, wide.c_str(), -1, mb.data(), need), need);
    EXPECT_EQ(std::string(mb.data(), need), utf8);

    int wneed = KVSYS_MultiByteToWideChar(0, 0, utf8.c_str(), -1, nullptr, 0);
    EXPECT_EQ(wneed, static_cast<int>(wide.size()));
    std::vector<wchar_t> wc(wneed + 1, L'#');
    EXPECT_EQ(KVSYS_MultiByteToWideChar(0, 0, utf8.c_str(), -1, wc.data(), wneed), wneed);
    EXPECT_EQ(std::wstring(wc.data(), wneed), wide);

    EXPECT_EQ(KVSYS_MultiByteToWideChar(0, 0, "\xC3(", -1, nullptr, 0), 0);  // invalid bytes
    // A lone surrogate has no UTF-8 form, so the conversion fails and gives 0.
    const wchar_t bad[] = {0xD800, 0};
    EXPECT_EQ(KVSYS_WideCharToMultiByte(0, 0, bad, -1, nullptr, 0), 0);
    // The locale belongs to the whole process and would otherwise carry over into later tests.
    setlocale(LC_ALL, "C");
}

// The file is created under its UTF-8 byte name and opened again through the wide name, which
// works only if the wide characters are converted back to the same bytes.
TEST(SystemCalls, WfopenOpensNonAsciiNames) {
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const char* tmp = getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    // The process id keeps test runs at the same time from sharing a file.
    std::string path = dir + "/kv_wfopen_\xC3\xA9_" + std::to_string(getpid()) + ".txt";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("payload", f);
    fclose(f);

    std::wstring wpath;
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = path[i];
        // The two bytes of the accented letter become one wide character; the other bytes are
        // widened singly, which holds as long as the directory name is ASCII.
        if (c == 0xC3 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) == 0xA9) {
            wpath += L'\u00E9';
            ++i;
        } else {
            wpath += static_cast<wchar_t>(c);
        }
    }
    FILE* g = KVSYS_wfopen(wpath.c_str(), L"rb");
    ASSERT_NE(g, nullptr);
    char buf[16] = {};
    EXPECT_EQ(fread(buf, 1, sizeof(buf), g), 7u);
    EXPECT_STREQ(buf, "payload");
    fclose(g);
    EXPECT_EQ(KVSYS_wfopen(nullptr, L"rb"), nullptr);
    EXPECT_EQ(KVSYS_wfopen(wpath.c_str(), nullptr), nullptr);  // "" is no mode
    remove(path.c_str());
    setlocale(LC_ALL, "C");
}

// ---- memory primitives ----

TEST(SystemMemory, CopyAndMoveAgainstReference) {
    // Lengths below, at and above a word are combined with aligned and unaligned starts on either
    // side, so every split into words and single bytes gets its turn.
    for (size_t n : {0u, 1u, 3u, 4u, 7u, 16u, 33u}) {
        for (size_t so : {0u, 1u, 2u, 4u}) {
            for (size_t dof : {0u, 1u, 3u, 4u}) {
                uint8 src[64], dst[64], ref[64];
                for (int i = 0; i < 64; ++i)
                    src[i] = static_cast<uint8>(i * 7 + 1), dst[i] = ref[i] = 0xEE;
                memcpy(ref + dof, src + so, n);
                EXPECT_EQ(KVSYS_memcpy32(dst + dof, src + so, n), dst + dof);
                // All 64 bytes are compared, which also catches writes before or after the target.
                EXPECT_EQ(memcmp(dst, ref, 64), 0) << n << " " << so << " " << dof;
            }
        }
    }
    // Overlapping moves both ways.
    for (int shift : {-5, -4, -1, 1, 3, 4, 9}) {
        uint8 buf[64], ref[64];
        for (int i = 0; i < 64; ++i)
            buf[i] = ref[i] = static_cast<uint8>(i);
        // The 20 bytes overlap their target at each of these shifts. Moving up has to copy from
        // the end and moving down from the start, or source bytes would be overwritten before they
        // are read.
        memmove(ref + 20 + shift, ref + 20, 20);
        KVSYS_memmove32(buf + 20 + shift, buf + 20, 20);
        EXPECT_EQ(memcmp(buf, ref, 64), 0) << shift;
    }
}

TEST(SystemMemory, Memset32HeadBodyTail) {
    // The length of the head depends on the address, so the alignment has to be fixed for the
    // expected bytes to hold.
    alignas(8) uint8 buf[16];
    memset(buf, 0xEE, sizeof(buf));
    // Bytes up to the next word boundary take the low byte of the value, and an aligned start
    // still gets a head of 4. Eight bytes are thus four times 41 and then one word 0x00000041,
    // stored little-endian as 41 00 00 00.
    KVSYS_memset32(buf, 0x41, 8);
    EXPECT_EQ(kvtest::Hex(buf, 9),
              "414141414100000"
              "0ee");

    memset(buf, 0xEE, sizeof(buf));
    KVSYS_memset32(buf + 1, 0x11223344u, 11);  // head 3, two words, tail 0
    uint32 word = 0x11223344u;
    // Taken from memory, so the expected text follows the host's byte order.
    std::string w = kvtest::Hex(&word, 4);
    EXPECT_EQ(kvtest::Hex(buf, 13), "ee444444" + w + w + "ee");

    memset(buf, 0xEE, sizeof(buf));
    // Two bytes are left before the boundary and the length ends there, so both get DD and no word
    // is written.
    KVSYS_memset32(buf + 2, 0xAABBCCDDu, 2);  // head only
    EXPECT_EQ(kvtest::Hex(buf, 5), "eeeeddddee");

    memset(buf, 0xEE, sizeof(buf));
    KVSYS_memset32(buf, 0, 11);  // zero clears plainly
    EXPECT_EQ(kvtest::Hex(buf, 12), "0000000000000000000000ee");
    KVSYS_memset32(buf, 7, 0);
    // Still 0 from the call before: a length of 0 must not write even one head byte.
    EXPECT_EQ(buf[0], 0);

    memset(buf, 0, sizeof(buf));
    // Only the low byte of 0x1FF counts, so FF is stored.
    KVSYS_memset8(buf, 0x1FF, 3);
    EXPECT_EQ(kvtest::Hex(buf, 4), "ffffff00");
}

TEST(SystemMemory, Memcmp32TakesBytesAsSigned) {
    // The result is the difference of the first unequal bytes, not just its sign. 80 against 01
    // gives -128 - 1 = -129, where the C library's memcmp would call the first one greater.
    struct Case {
        const char* a;
        const char* b;
        size_t n;
        int expected;
    } cases[] = {
        {"\x80", "\x01", 1, -128 - 1}, {"abc", "abd", 3, -1},
        {"abc", "abd", 2, 0},          {"x", "y", 0, 0},
        {"\xFF", "\x7F", 1, -1 - 127}, {"b", "a", 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVSYS_memcmp32(c.a, c.b, c.n), c.expected);
}

// ---- string hashes ----

TEST(SystemHash, KnownValues) {
    // The byte hash multiplies by 31 and adds the next character: 97, then 97 * 31 + 98 = 3105,
    // then 3105 * 31 + 99 = 96354. The wide hash does the same with 1313. A length of -1 reads up
    // to the terminator, and the flag folds capitals first, so "ABC" gives the value of "abc".
    EXPECT_EQ(KV_HashCode_String_GetA("abc", 3, false), 96354u);
    EXPECT_EQ(KV_HashCode_String_GetA("abc", -1, false), 96354u);
    EXPECT_EQ(KV_HashCode_String_GetA("ABC", -1, true), 96354u);
    EXPECT_EQ(KV_HashCode_String_GetA("", 0, false), 0u);
    EXPECT_EQ(KV_HashCode_String_GetW(L"abc", 3, false), 167353766u);
    EXPECT_EQ(KV_HashCode_String_GetW(L"ABC", -1, true), 167353766u);
    EXPECT_EQ(KV_HashCode_String_GetW(L"", -1, true), 0u);
}

TEST(SystemHash, AgreeWithPythonOverRandomTexts) {
    // Bytes from 0x80 up count as negative in the byte hash and are never folded.
    int status = 0;
    // The wide characters run over the full 32 bits, far beyond Unicode, because the hash takes
    // them as plain numbers. A dash stands for an empty list, so that the field is never blank.
    std::string out = RunPython(R"(
import random
random.seed(5)
M = 1 << 32
def ha(bs, ic):
    h = 0
    for b in bs:
        c = b - 256 if b >= 128 else b
        if ic and 65 <= c <= 90:
            c += 32
        h = (h * 31 + c) % M
    return h
def hw(cs, ic):
    h = 0
    for c in cs:
        if ic and 65 <= c <= 90:
            c += 32
        h = (h * 1313 + c) % M
    return h
for _ in range(200):
    bs = bytes(random.randrange(256) for _ in range(random.randint(0, 40)))
    cs = [random.choice([random.randrange(128), random.randrange(0x110000), random.randrange(1 << 32)])
          for _ in range(random.randint(0, 20))]
    print(bs.hex(), ha(bs, False), ha(bs, True), ','.join(map(str, cs)) or '-', hw(cs, False), hw(cs, True))
)",
                                &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 200u);
    for (const std::string& line : lines) {
        // At most 40 bytes make 80 hex digits, and 20 numbers of up to 10 digits with commas make
        // 219 characters, so both arrays have room.
        char hex[128] = {}, cs[512] = {};
        unsigned long a0, a1, w0, w1;
        // An empty byte text prints as an empty field: keep sscanf in step.
        std::string l = line[0] == ' ' ? "-" + line : line;
        ASSERT_EQ(sscanf(l.c_str(), "%127s %lu %lu %511s %lu %lu", hex, &a0, &a1, cs, &w0, &w1), 6)
            << line;
        std::string bytes;
        // No hex text starts with a dash, so it marks the empty one.
        if (hex[0] != '-')
            for (size_t i = 0; hex[i]; i += 2)
                bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
        std::vector<wchar_t> chars;
        if (cs[0] != '-') {
            // strtok writes into cs, which is a local copy and not used again afterwards.
            for (char* tok = strtok(cs, ","); tok; tok = strtok(nullptr, ","))
                chars.push_back(static_cast<wchar_t>(std::stoul(tok)));
        }
        SCOPED_TRACE(line);
        // Lengths are passed because the random bytes and characters may be zero, which would end
        // the text early if the terminator were searched for.
        EXPECT_EQ(KV_HashCode_String_GetA(bytes.data(), static_cast<int>(bytes.size()), false), a0);
        EXPECT_EQ(KV_HashCode_String_GetA(bytes.data(), static_cast<int>(bytes.size()), true), a1);
        EXPECT_EQ(KV_HashCode_String_GetW(chars.data(), static_cast<int>(chars.size()), false), w0);
        EXPECT_EQ(KV_HashCode_String_GetW(chars.data(), static_cast<int>(chars.size()), true), w1);
    }
}
