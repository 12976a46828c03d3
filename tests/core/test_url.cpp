// Percent-encoding against python3's urllib.parse (quote with the kept set,
// tilde then escaped; unquote) over random text, under the C.UTF-8 locale.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base_tools.h"
#include "kv_url.h"

namespace {

// The locale belongs to the whole process, so TearDown returns it to "C" for the tests that
// follow. If C.UTF-8 is not installed, the failed assertion in SetUp keeps the test body from
// running.
class Url : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

// Passes the length along instead of relying on the terminator, so a zero character inside the
// text would not cut the comparison short.
std::string S(const CKV_ByteString& b) {
    return std::string(b.GetCStr(), b.GetLength());
}
std::wstring W(const CKV_WideString& w) {
    return std::wstring(w.GetPtr(), w.GetLength());
}

// Runs a python3 script that reads one input line per case from stdin.
std::vector<std::string> PythonLines(const std::string& script, const std::string& input) {
    // mkstemp writes the final name over the X characters, so these must be writable arrays and
    // not pointers to literals.
    char in[] = "/tmp/kvurl_inXXXXXX";
    char py[] = "/tmp/kvurl_pyXXXXXX";
    int fi = mkstemp(in), fp = mkstemp(py);
    EXPECT_TRUE(fi >= 0 && fp >= 0);
    EXPECT_EQ(write(fi, input.data(), input.size()), (ssize_t)input.size());
    EXPECT_EQ(write(fp, script.data(), script.size()), (ssize_t)script.size());
    close(fi);
    close(fp);
    int status = 0;
    // The shell feeds the input file to the script, so arbitrary cases never have to be quoted on
    // a command line.
    std::string out = kvtest::RunCapture(std::string(KV_PYTHON3) + " " + py + " < " + in, &status);
    remove(in);
    remove(py);
    EXPECT_EQ(status, 0);
    return kvtest::SplitLines(out);
}

TEST_F(Url, FixedCases) {
    const std::string keep = "!$&'()*+,-./:;=?@_azAZ09";
    // A space becomes %20, not '+', and the tilde is escaped as well.
    EXPECT_EQ(S(KV_UrlEncode(CKV_WideString(L"a b~"))), "a%20b%7E");
    EXPECT_EQ(S(KV_UrlEncode(CKV_WideString::FromUTF8(keep.c_str()))), keep);
    EXPECT_EQ(S(KV_EncodeURI(CKV_WideString::FromUTF8(keep.c_str()))), keep);
    // One character can give several escapes: U+00E9 is the two bytes C3 A9 in UTF-8.
    EXPECT_EQ(S(KV_EncodeURI(CKV_WideString(L"\u00e9"))), "%C3%A9");
    EXPECT_EQ(S(KV_EncodeURI(CKV_WideString(L"\"#%<>[\\]^`{|}\x7f"))),
              "%22%23%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7F");
    // A character above 0xFFFF is converted whole, not from its low 16 bits.
    EXPECT_EQ(S(KV_UrlEncode(CKV_WideString(L"\U0001F600"))), "%F0%9F%98%80");

    struct Case {
        const char* in;
        const wchar_t* url;
        // A null pointer here marks a result that a C string cannot express; that case is checked
        // by its length after the loop.
        const wchar_t* uri;
    } cases[] = {
        {"%4a%4A", L"JJ", L"JJ"},
        {"%G1", L"%G1", L"%G1"},
        {"x%4", L"x%4", L"x%4"},
        {"%", L"%", L"%"},
        {"%%41", L"%A", L"%A"},
        {"a%00b", L"a", nullptr},
        {"%E2%82%AC", L"\u20ac", L"\u20ac"},
        {"", L"", L""},
    };
    // Malformed escapes stay as they are. In "%%41" the first '%' is not followed by two hex
    // digits and is kept, after which %41 becomes A.
    for (const Case& c : cases) {
        EXPECT_EQ(W(KV_UrlDecode(c.in)), c.url) << c.in;
        if (c.uri) {
            EXPECT_EQ(W(KV_DecodeURI(c.in)), c.uri) << c.in;
        }
    }
    CKV_WideString zero = KV_DecodeURI("a%00b");
    // KV_UrlDecode ends its result at the decoded zero, whereas KV_DecodeURI keeps it: 'a', zero
    // and 'b' make 3.
    EXPECT_EQ(zero.GetLength(), 3);
}

// Picks the UTF-8 length first, so that one to four bytes all occur often; a choice over the whole
// range would be almost all four-byte characters. Zero is never returned.
wchar_t RandomChar(std::mt19937& rng) {
    switch (rng() % 5) {
        case 0:
        case 1:
            return (wchar_t)(1 + rng() % 0x7F);
        case 2:
            return (wchar_t)(0x80 + rng() % 0x780);
        case 3: {
            // Surrogates have no valid UTF-8 form, so they are moved down by 0x1000: 0xD800
            // becomes 0xC800, still a three-byte character.
            uint32 c = 0x800 + rng() % (0x10000 - 0x800);
            return (wchar_t)(c >= 0xD800 && c < 0xE000 ? c - 0x1000 : c);
        }
        default:
            // Reaches from 0x10000 to 0x10FFFF, the last code point, and relies on a wchar_t wider
            // than 16 bits.
            return (wchar_t)(0x10000 + rng() % 0x100000);
    }
}

TEST_F(Url, EncodersAgainstQuote) {
    // The fixed seed repeats the same texts in every run, so a failure can be reproduced.
    std::mt19937 rng(17);
    std::vector<CKV_WideString> texts;
    std::string input;
    for (int i = 0; i < 600; ++i) {
        std::wstring t;
        int n = rng() % 20;
        for (int j = 0; j < n; ++j)
            t += RandomChar(rng);
        texts.emplace_back(t.c_str(), (int)t.size());
        // Characters travel as decimal numbers, so a newline in the text cannot split a case:
        // "a\n" is sent as "x 97 10". The x keeps the line of an empty text from being blank.
        input += "x";
        for (wchar_t c : t)
            input += " " + std::to_string((unsigned)c);
        input += "\n";
    }
    // quote leaves '~' alone even when it is not in the kept set, hence the replacement
    // afterwards. It cannot hit anything else, as every '~' in the output stands for itself.
    std::vector<std::string> want = PythonLines(
        "import sys, urllib.parse\n"
        "for line in sys.stdin:\n"
        "    s=''.join(chr(int(x)) for x in line.split()[1:])\n"
        "    print(urllib.parse.quote(s, safe=\"!$&'()*+,-./:;=?@_\").replace('~','%7E'))\n",
        input);
    // The loop below indexes both lists together, so a missing line must stop the test here.
    ASSERT_EQ(want.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(S(KV_EncodeURI(texts[i])), want[i]);
        EXPECT_EQ(S(KV_UrlEncode(texts[i])), want[i]);
    }
}

TEST_F(Url, DecodersAgainstUnquote) {
    std::mt19937 rng(19);
    std::vector<std::string> inputs;
    std::string input;
    const char* hex[2] = {"0123456789ABCDEF", "0123456789abcdef"};
    for (int i = 0; i < 600; ++i) {
        std::string enc;
        int n = rng() % 16;
        for (int j = 0; j < n; ++j) {
            // A '%' without hex digits goes between characters, never inside one.
            if (rng() % 9 == 0)
                enc += rng() % 2 ? "%G" : "%z";
            wchar_t c = RandomChar(rng);
            CKV_ByteString utf8 = CKV_WideString(&c, 1).UTF8Encode();
            for (int k = 0; k < utf8.GetLength(); ++k) {
                uint8 b = (uint8)utf8[k];
                // An ASCII byte may appear plain or escaped, at random. A '%' is always escaped,
                // since a plain one could form an escape with what follows, and so are bytes from
                // 0x80 up, which keeps the input pure ASCII.
                if (b < 0x80 && b != '%' && rng() % 2) {
                    enc += (char)b;
                } else {
                    // The digit case is drawn anew for each byte, so one character can mix both:
                    // 0xE2 becomes %E2 or %e2.
                    const char* h = hex[rng() % 2];
                    enc += '%';
                    enc += h[b >> 4];
                    enc += h[b & 15];
                }
            }
        }
        // Cut-off escapes go only at the very end; further in, the next character could complete
        // them.
        if (rng() % 6 == 0)
            enc += rng() % 2 ? "%4" : "%";
        inputs.push_back(enc);
        input += "x" + kvtest::Hex(enc.data(), enc.size()) + "\n";
    }
    // With errors='strict' Python fails on broken UTF-8 instead of substituting characters, so a
    // badly built input shows up as a failed script.
    std::vector<std::string> want = PythonLines(
        "import sys, urllib.parse\n"
        "for line in sys.stdin:\n"
        "    s=bytes.fromhex(line.strip()[1:]).decode('ascii')\n"
        "    print('x'+''.join(' %d' % ord(c) for c in urllib.parse.unquote(s, "
        "errors='strict')))\n",
        input);
    ASSERT_EQ(want.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        CKV_ByteString in(inputs[i].c_str(), (int)inputs[i].size());
        // Both decoders share one expected result because the inputs never contain %00, where they
        // differ.
        for (int form = 0; form < 2; ++form) {
            CKV_WideString got = form ? KV_UrlDecode(in) : KV_DecodeURI(in);
            // Builds the same form as the script prints, code points in decimal, so control
            // characters stay readable in a failure.
            std::string line = "x";
            for (int k = 0; k < got.GetLength(); ++k)
                line += " " + std::to_string((unsigned)got[k]);
            EXPECT_EQ(line, want[i]) << inputs[i] << (form ? " (Url)" : " (URI)");
        }
    }
}

}  // namespace
