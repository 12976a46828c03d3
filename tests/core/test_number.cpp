// The number parsers: the fixed cases in tables, then random texts against
// python3 models (exact integers for the fixed point, single-precision
// rounding after every step for the float).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base_tools.h"
#include "kv_number.h"

namespace {

// The length is given outright, so the parser's bound comes from the string's own size.
CKV_ByteStringC V(const std::string& s) {
    return CKV_ByteStringC(s.data(), (int)s.size());
}

TEST(Number, Atofix32Cases) {
    struct Case {
        const char* text;
        int integer;
        unsigned fraction;
    } cases[] = {
        {"", 0, 0},
        {"12.25", 12, 1073741825u},
        {"-1.5", -2, 2147483646u},
        {"+7", 7, 0},
        {"+-7", 0, 0},  // one sign only
        {"2147483599", 2147483599, 0},
        {"2147483647", 2147483647, 0},
        {"-2147483647", -2147483647, 0},
        {"2147483648", 16777215, 0},
        {"3000000000", 16777215, 0},
        {"9999999999", 16777215, 0},
        {"9999999999.5", 16777215, 0},  // the digits stop, so no fraction
        {"-9999999999", -16777215, 0},
        {".5", 0, 2147483650u},
        {"0.1234567891", 0,
         429496730u * 1 + 42949673u * 2 + 4294967u * 3 + 429497u * 4 + 42950u * 5 + 4295u * 6 +
             429u * 7 + 43u * 8 + 4u * 9},
        {"3.x", 3, 0},
        {"-0.000000001", -1, 4294967292u},
    };
    for (const Case& c : cases) {
        // Start values that no case expects, so an output left unwritten fails the comparison.
        int integer = 99;
        unsigned fraction = 99;
        KV_atofix32(c.text, integer, fraction);
        EXPECT_EQ(integer, c.integer) << c.text;
        EXPECT_EQ(fraction, c.fraction) << c.text;
    }
    // The length bounds the text: digits past it are not read.
    int integer;
    unsigned fraction;
    KV_atofix32(CKV_ByteStringC("12345", 2), integer, fraction);
    EXPECT_EQ(integer, 12);
}

// A point in the text makes the result a float, and without one it is an integer of the size
// passed in. The float path does not check for digits: "1x." gives 1 * 10 + 120 - 48 = 82. An
// integer beyond the int64 range gives 0, while one that only exceeds a 4-byte destination is cut,
// so 4294967301 = 2^32 + 5 gives 5.
TEST(Number, AtonumCases) {
    struct Case {
        const char* text;
        int size;
        bool isInteger;
        int64 integer;
        float real;
    } cases[] = {
        {"42", 4, true, 42, 0},
        {"4.5", 4, false, 0, 4.5f},
        {"", 4, true, 0, 0},
        {"-17", 8, true, -17, 0},
        {"9223372036854775807", 8, true, INT64_MAX, 0},
        {"-9223372036854775807", 8, true, -INT64_MAX, 0},
        {"9223372036854775808", 8, true, 0, 0},
        {"99999999999999999999", 8, true, 0, 0},
        {"4294967301", 4, true, 5, 0},  // the low 32 bits
        {"12ab", 8, true, 12, 0},
        {"1x.", 4, false, 0, 1 * 10 + 'x' - 48.0f},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the parser has to set it.
        bool isInteger = !c.isInteger;
        unsigned char out[8];
        // The filler shows whether a 4-byte result spilled into the fifth byte.
        memset(out, 0xAA, sizeof(out));
        KV_atonum(c.text, isInteger, out, c.size);
        EXPECT_EQ(isInteger, c.isInteger) << c.text;
        if (!c.isInteger) {
            float f;
            // Copied out bytewise because the destination is a plain byte array, with no float or
            // integer object in it.
            memcpy(&f, out, 4);
            EXPECT_EQ(f, c.real) << c.text;
            EXPECT_EQ(out[4], 0xAA) << c.text;
        } else if (c.size == 8) {
            int64 v;
            memcpy(&v, out, 8);
            EXPECT_EQ(v, c.integer) << c.text;
        } else {
            int32 v;
            memcpy(&v, out, 4);
            EXPECT_EQ(v, c.integer) << c.text;
            EXPECT_EQ(out[4], 0xAA) << c.text;
        }
    }
    // Too small a destination: nothing written.
    unsigned char small[4] = {1, 2, 3, 4};
    bool isInteger;
    KV_atonum("7", isInteger, small, 2);
    // A null destination has to be refused before anything is stored through it.
    KV_atonum("7", isInteger, nullptr, 4);
    EXPECT_EQ(small[0], 1);
    EXPECT_EQ(small[1], 2);
}

// Characters are turned to digits without a check, so "1a" is 1 * 10 + 97 - 48 = 59. In a run of
// signs the first one decides and the rest are skipped.
TEST(Number, AtofCases) {
    EXPECT_EQ(KV_atof("1a"), 59.0f);
    EXPECT_EQ(KV_atof("--2"), -2.0f);
    EXPECT_EQ(KV_atof("+-+2"), 2.0f);
    EXPECT_EQ(KV_atof("0.5"), 0.5f);
    EXPECT_EQ(KV_atof(""), 0.0f);
    float negZero = KV_atof("-0");
    EXPECT_EQ(negZero, 0.0f);
    // -0.0f compares equal to 0.0f, so the sign needs its own check.
    EXPECT_TRUE(signbit(negZero));
    // The twelfth fraction character is not read.
    EXPECT_EQ(KV_atof("0.000000000009"), KV_atof("0.00000000000"));
}

// Texts go out as hex lines, the python script prints one line of results per text in the same
// order, and line i is then compared with what the two parsers give for text i.
TEST(Number, AgainstPythonModels) {
    // A fixed seed keeps the texts the same from run to run, so a failure can be repeated.
    std::mt19937 rng(21);
    std::vector<std::string> texts;
    // Digits fill 40 of the 48 places, so long numbers are common; the last two bytes test
    // characters that are negative as signed char.
    const char pool[] = "0123456789012345678901234567890123456789..+-a \x80\xff";
    for (int i = 0; i < 3000; ++i) {
        std::string t;
        int n = rng() % 24;
        if (rng() % 4 == 0)
            t += "+-"[rng() % 2];
        // One less than sizeof, to leave out the terminating NUL.
        for (int j = 0; j < n; ++j)
            t += pool[rng() % (sizeof(pool) - 1)];
        texts.push_back(t);
    }
    // Rounding through struct's 4-byte format after each step imitates float arithmetic, and s8
    // imitates a signed char. In the fixed-point model nine nines add up to 9 * 477218588 =
    // 4294967292, just below 2^32, so the fraction cannot carry into the integer.
    std::string script =
        "import struct, math\n"
        "def f(x):\n"
        "    try: return struct.unpack('<f', struct.pack('<f', x))[0]\n"
        "    except OverflowError: return math.copysign(math.inf, x)\n"
        "W=[429496730,42949673,4294967,429497,42950,4295,429,43,4]\n"
        "C=[f(10.0**-k) for k in range(1,12)]\n"
        "def s8(b): return b-256 if b>127 else b\n"
        "def fix(t):\n"
        "    n=len(t); p=0; neg=False\n"
        "    if n==0: return (0,0)\n"
        "    if t[0] in b'+-': neg=t[0]==45; p=1\n"
        "    v=0\n"
        "    while p<n and 48<=t[p]<=57:\n"
        "        x=v*10+t[p]-48\n"
        "        if x>2147483647: v=16777215; break\n"
        "        v=x; p+=1\n"
        "    i=-v if neg else v; fr=0\n"
        "    if p<n and t[p]==46:\n"
        "        p+=1; k=0\n"
        "        while k<9 and p<n and 48<=t[p]<=57: fr+=(t[p]-48)*W[k]; k+=1; p+=1\n"
        "    fr&=0xFFFFFFFF\n"
        "    if neg and fr: i-=1; fr=(1<<32)-fr\n"
        "    return (i,fr)\n"
        "def atof(t):\n"
        "    n=len(t); p=0; neg=False\n"
        "    if n==0: return 0.0\n"
        "    if t[0] in b'+-':\n"
        "        neg=t[0]==45; p=1\n"
        "        while p<n and t[p] in b'+-': p+=1\n"
        "    v=0.0\n"
        "    while p<n and t[p]!=46:\n"
        "        v=f(f(f(v*10.0)+float(s8(t[p])))-48.0); p+=1\n"
        "    if p<n:\n"
        "        p+=1; k=0\n"
        "        while k<11 and p<n: v=f(v+f(float(s8(t[p])-48)*C[k])); k+=1; p+=1\n"
        "    return -v if neg else v\n"
        "for h in open(0).read().split():\n"
        "    t=bytes.fromhex(h[1:])\n"
        "    i,fr=fix(t)\n"
        "    print(i, fr, struct.pack('<f', atof(t)).hex())\n";
    // Hex protects spaces and high bytes from the script's split(), and the leading x keeps an
    // empty text as a word of its own; without it the later lines would shift.
    std::string input;
    for (const std::string& t : texts)
        input += "x" + kvtest::Hex(t.data(), t.size()) + "\n";
    // A writable array, since mkstemp puts the real name in place of the X characters.
    char path[] = "/tmp/kvnum_inXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, input.data(), input.size()), (ssize_t)input.size());
    close(fd);
    // The script reads its texts on stdin.
    char spath[] = "/tmp/kvnum_pyXXXXXX";
    // Stdin is taken by the texts, so the script needs a file of its own.
    int sfd = mkstemp(spath);
    ASSERT_GE(sfd, 0);
    ASSERT_EQ(write(sfd, script.data(), script.size()), (ssize_t)script.size());
    close(sfd);
    int status = 0;
    std::vector<std::string> lines = kvtest::SplitLines(
        kvtest::RunCapture(std::string(KV_PYTHON3) + " " + spath + " < " + path, &status));
    // Both files go before the status is asserted, so a failing script leaves none behind.
    remove(path);
    remove(spath);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        int integer;
        unsigned fraction;
        KV_atofix32(V(texts[i]), integer, fraction);
        float f = KV_atof(V(texts[i]));
        // The float is compared by its bytes, which tells -0 from 0 and catches a difference in
        // the last bit. The model packs little-endian, so the host has to be little-endian too.
        std::string got = std::to_string(integer) + " " + std::to_string(fraction) + " " +
                          kvtest::Hex(&f, sizeof(f));
        EXPECT_EQ(got, lines[i]) << kvtest::Hex(texts[i].data(), texts[i].size());
    }
}

}  // namespace
