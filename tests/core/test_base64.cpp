// Base64 against coreutils base64 (every length 0..200 and a few MiB), the
// wide forms with another alphabet and pad, and undecodable input against a
// python3 model of the decoding formula.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base_tools.h"
#include "kv_base64.h"

namespace {

// mkstemp writes the final name over the X characters, so path has to be a writable array. The
// file stays on disk until the caller removes it.
std::string TempFile(const std::string& data) {
    char path[] = "/tmp/kvb64_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    close(fd);
    return path;
}

// Encodes in two passes: a null destination only asks for the length, then the second call fills a
// string of exactly that size. Both calls must report the same number, or the string would be too
// long or too short.
std::string Encode8(const std::string& bytes) {
    CKV_Base64Encoder enc;
    const uint8* src = reinterpret_cast<const uint8*>(bytes.data());
    int need = enc.Encode(src, (int)bytes.size(), (char*)nullptr);
    std::string out(need, '\0');
    EXPECT_EQ(enc.Encode(src, (int)bytes.size(), &out[0]), need);
    return out;
}

// Uses the same two passes as Encode8, so each decoding also checks the length query.
std::string Decode8(const std::string& text) {
    CKV_Base64Decoder dec;
    int need = dec.Decode(text.data(), (int)text.size(), nullptr);
    std::string out(need, '\0');
    EXPECT_EQ(dec.Decode(text.data(), (int)text.size(), (uint8*)&out[0]), need);
    return out;
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = (char)(rng() & 0xFF);
    return s;
}

TEST(Base64, FixedCases) {
    EXPECT_EQ(Encode8("abc"), "YWJj");
    // The bits 11111111 are padded with zeros to 111111 and 110000, which are 63 and 48, or '/'
    // and 'w'. Two pads fill the group.
    EXPECT_EQ(Encode8("\xFF"), "/w==");
    CKV_Base64Encoder star(L'*');
    // There is no room for a terminator, so the strings below are built with an explicit length of
    // 4.
    wchar_t wide[4];
    const uint8 ff = 0xFF;
    ASSERT_EQ(star.Encode(&ff, 1, wide), 4);
    EXPECT_EQ(std::wstring(wide, 4), L"/w**");
    char narrow[4];
    ASSERT_EQ(star.Encode(&ff, 1, narrow), 4);
    EXPECT_EQ(std::string(narrow, 4), "/w==") << "the 8-bit form always pads with '='";
    CKV_Base64Encoder eq;
    ASSERT_EQ(eq.Encode(&ff, 1, wide), 4);
    EXPECT_EQ(std::wstring(wide, 4), L"/w==");

    // Pads at the end are dropped before decoding, even one too many, which leaves a full group of
    // four. A text of pads alone leaves nothing.
    EXPECT_EQ(Decode8("YWJj="), "abc");
    EXPECT_EQ(Decode8("="), "");
    CKV_Base64Decoder dec;
    // Padding is not required: two characters carry 12 bits, enough for one byte.
    EXPECT_EQ(dec.Decode("YQ", 2, nullptr), 1);
    EXPECT_EQ(dec.Decode("", 0, nullptr), 0);
    // A character above 0x7F is looked up by its low seven bits.
    const wchar_t high[] = {L'Y' + 0x80, L'W' + 0x100, L'J', L'j'};
    uint8 out[3];
    // 'Y' + 0x80 is 0xD9, and its low seven bits are 0x59, which is 'Y' again. 'W' + 0x100 loses
    // the added bit in the same way.
    ASSERT_EQ(dec.Decode(high, 4, out), 3);
    EXPECT_EQ(std::string((char*)out, 3), "abc");

    // The string forms; empty input leaves the destination as it was.
    CKV_ByteString b("kept");
    CKV_WideString w(L"kept");
    EXPECT_EQ(eq.Encode(CKV_ByteStringC(), b), 0);
    EXPECT_EQ(eq.Encode(CKV_ByteStringC(), w), 0);
    EXPECT_EQ(dec.Decode(CKV_ByteStringC("=="), b), 0);
    EXPECT_EQ(b, "kept");
    EXPECT_EQ(w, L"kept");
    EXPECT_EQ(eq.Encode(CKV_ByteStringC("hello"), w), 8);
    EXPECT_EQ(w, L"aGVsbG8=");
    EXPECT_EQ(eq.Encode(CKV_ByteStringC("hello"), b), 8);
    EXPECT_EQ(b, "aGVsbG8=");
    EXPECT_EQ(dec.Decode(CKV_ByteStringC("aGVsbG8="), b), 5);
    EXPECT_EQ(b, "hello");
    // Six characters without padding are one full group of 3 bytes and a pair that gives 1 byte.
    EXPECT_EQ(dec.Decode(CKV_WideStringC(L"aGVsbA"), b), 4);
    EXPECT_EQ(b, "hell");
}

TEST(Base64, LengthsPastInt32GiveZero) {
    CKV_Base64Encoder enc;
    const uint8 dummy = 0;
    // 1610612733 is 3 * 536870911, so the result is 4 * 536870911 = 2147483644, which still fits.
    // One more byte opens another group and would need 2147483648, past the int32 limit. With a
    // null destination only the length is worked out, so a single byte can stand as the source.
    EXPECT_EQ(enc.Encode(&dummy, 1610612733, (char*)nullptr), 2147483644);
    EXPECT_EQ(enc.Encode(&dummy, 1610612734, (char*)nullptr), 0);
    EXPECT_EQ(enc.Encode(&dummy, KV_MAX_INT32, (wchar_t*)nullptr), 0);
    char one = 'x';
    // With a real destination the length must be refused before the source is read or the output
    // written. There is only one byte of each here.
    EXPECT_EQ(enc.Encode(&dummy, 1610612734, &one), 0);
    EXPECT_EQ(one, 'x');
}

TEST(Base64, AgainstCoreutils) {
    std::string data = RandomBytes(200, 1);
    std::string file = TempFile(data);
    int status = 0;
    std::vector<std::string> want = kvtest::SplitLines(kvtest::RunCapture(
        "for n in $(seq 0 200); do head -c $n " + file + " | base64 -w0; echo; done", &status));
    // The file is removed before the assertions, because a failed ASSERT leaves the test at once.
    remove(file.c_str());
    ASSERT_EQ(status, 0);
    ASSERT_EQ(want.size(), 201u);
    for (size_t n = 0; n <= 200; ++n) {
        std::string prefix = data.substr(0, n);
        EXPECT_EQ(Encode8(prefix), want[n]) << n;
        EXPECT_EQ(Decode8(want[n]), prefix) << n;
    }

    // A few MiB both ways.
    std::string big = RandomBytes(3 * 1024 * 1024 + 2, 2);
    std::string bigFile = TempFile(big);
    std::string theirs = kvtest::RunCapture("base64 -w0 " + bigFile, &status);
    ASSERT_EQ(status, 0);
    std::string ours = Encode8(big);
    // Compares inside EXPECT_TRUE so that a mismatch does not print several MiB of text.
    EXPECT_TRUE(ours == theirs) << "encoding differs from base64 -w0";
    std::string oursFile = TempFile(ours);
    std::string back = kvtest::RunCapture("base64 -d " + oursFile, &status);
    remove(bigFile.c_str());
    remove(oursFile.c_str());
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(back == big) << "base64 -d does not give the bytes back";
    EXPECT_TRUE(Decode8(theirs) == big);
}

// The URL-safe alphabet through the replaceable functions, pad '*'.
wchar_t SafeEncode(unsigned v) {
    wchar_t c = KVCRT_DefBase64Encoder(v);
    return c == L'+' ? L'-' : c == L'/' ? L'_' : c;
}
// '+' and '/' have to be turned into 255 here. Passed on to the default function they would still
// decode as 62 and 63, and both alphabets would be accepted.
uint8 SafeDecode(wchar_t c) {
    return c == L'-'                  ? 62
           : c == L'_'                ? 63
           : (c == L'+' || c == L'/') ? 255
                                      : KVCRT_DefBase64Decoder(c);
}

TEST(Base64, WideFormsWithAnotherAlphabetAndPad) {
    CKV_Base64Encoder enc(L'*');
    enc.SetEncoder(SafeEncode);
    CKV_Base64Decoder dec(L'*');
    dec.SetDecoder(SafeDecode);
    // Lengths 0 to 99 cover the three possible remainders of a group many times over.
    for (int n = 0; n < 100; ++n) {
        std::string bytes = RandomBytes(n, 100 + n);
        std::string standard = Encode8(bytes);
        // The expected text is the standard encoding with the two letters and the pad exchanged,
        // so this test rests on the default form being right.
        for (char& c : standard)
            c = c == '+' ? '-' : c == '/' ? '_' : c == '=' ? '*' : c;
        // One extra element keeps the vector from being empty at n = 0. data() could otherwise be
        // null, which Encode takes as a request for the length.
        std::vector<wchar_t> wide(standard.size() + 1);
        int len = enc.Encode((const uint8*)bytes.data(), n, wide.data());
        ASSERT_EQ(len, (int)standard.size());
        EXPECT_EQ(std::wstring(wide.data(), len), std::wstring(standard.begin(), standard.end()));
        std::vector<uint8> out(n + 1);
        ASSERT_EQ(dec.Decode(wide.data(), len, out.data()), n);
        EXPECT_EQ(std::string((char*)out.data(), n), bytes);
    }
}

TEST(Base64, UndecodableInputAgainstPythonModel) {
    std::mt19937 rng(31);
    // Mixes letters of the alphabet with pads, line breaks, foreign signs and bytes above 0x7F.
    // 0xC1 has the low seven bits of 'A', so it decodes as one.
    const char pool[] = "ABCXYZabcxyz0189+/=\n\r \t*-_\x80\xC1\xFF";
    std::vector<std::string> texts;
    std::string script =
        "T=[255]*128\nfor i,c in enumerate("
        "'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'):"
        " T[ord(c)]=i\ntexts=[";
    for (int i = 0; i < 500; ++i) {
        std::string t;
        int n = 1 + rng() % 30;
        // sizeof counts the terminator, so one is taken off to keep it out of the texts.
        for (int j = 0; j < n; ++j)
            t += pool[rng() % (sizeof(pool) - 1)];
        texts.push_back(t);
        // Hex keeps line breaks and high bytes out of the Python source.
        script += "bytes.fromhex('" + kvtest::Hex(t.data(), t.size()) + "'),";
    }
    // Only pads at the end are dropped; one in the middle goes through the table like other
    // foreign characters and counts as 255. Nothing is skipped, and results are cut to 8 bits: a
    // line break followed by 'Q' (16) gives (255 << 2 | 16 >> 4) & 255 = 253. A single character
    // left over still gives one byte.
    script +=
        "]\n"
        "for t in texts:\n"
        "    n=len(t)\n"
        "    while n and t[n-1]==61: n-=1\n"
        "    v=[T[b&127] for b in t[:n]]\n"
        "    out=bytearray()\n"
        "    i=0\n"
        "    while i+4<=n:\n"
        "        a,b,c,d=v[i:i+4]\n"
        "        out+=bytes([(a<<2|b>>4)&255,(b<<4|c>>2)&255,(c<<6|d)&255]); i+=4\n"
        "    r=v[i:]\n"
        "    if len(r)==1: out.append((r[0]<<2)&255)\n"
        "    if len(r)>=2: out.append((r[0]<<2|r[1]>>4)&255)\n"
        "    if len(r)==3: out.append((r[1]<<4|r[2]>>2)&255)\n"
        "    print('x'+out.hex())\n";
    int status = 0;
    std::vector<std::string> want = kvtest::SplitLines(kvtest::RunPython(script, &status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(want.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string got = Decode8(texts[i]);
        // The leading x gives a text that decodes to nothing a line of its own, so the results
        // stay in step with the texts.
        EXPECT_EQ("x" + kvtest::Hex(got.data(), got.size()), want[i])
            << kvtest::Hex(texts[i].data(), texts[i].size());
    }
}

}  // namespace
