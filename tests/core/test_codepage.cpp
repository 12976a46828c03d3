// The fourteen tables against python3's codecs and glibc's iconv(3): every
// byte, every lead-trail pair and every value 0-0xFFFF.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "codepage_oracle.h"
#include "kv_codepage.h"
#include "kv_encoding.h"

using kvtest::kNone;
using kvtest::kPages;
using kvtest::PageOracle;

namespace {

// Owns the reference that Create returns and releases it on scope exit, so a failing ASSERT, which
// returns from the test at once, does not leak it. p is null for a number without a table.
struct CodePageHolder {
    explicit CodePageHolder(uint16 n) : p(IKV_CodePage::Create(n)) {}
    ~CodePageHolder() {
        if (p)
            p->Release();
    }
    IKV_CodePage* p;
};

const std::vector<PageOracle>& Oracle() {
    // Bound by reference, and other tests rely on this: they subtract the address of the first
    // element to get a page's index, which works only if each call returns the same vector. The
    // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    const std::vector<PageOracle>& pages = kvtest::Pages();
    EXPECT_EQ(pages.size(), static_cast<size_t>(kvtest::kPageCount)) << "python3 oracle failed";
    return pages;
}

// The bytes of a code: one byte up to 0xFF, else high byte first.
std::string CodeBytes(uint32 code) {
    // For example 0x41 gives the byte 41, and 0x8140 gives 81 40.
    if (code <= 0xFF)
        return std::string(1, static_cast<char>(code));
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code)};
}

// Every code the oracle knows about: single bytes that are not leads, and
// every pair of a lead with any trail.
std::vector<uint32> AllCodes(const PageOracle& page) {
    std::vector<uint32> codes;
    for (uint32 b = 0; b < 256; ++b) {
        // A lead byte on its own would swallow the next byte as its trail and shift everything
        // after it in a joined text.
        if (!page.lead[b])
            codes.push_back(b);
    }
    // Pairs with an undefined trail are included on purpose: the tests also check how unmapped
    // codes come out.
    for (uint32 code = 0x100; code < 0x10000; ++code) {
        if (page.lead[code >> 8])
            codes.push_back(code);
    }
    return codes;
}

}  // namespace

TEST(CodePageTables, HeaderValues) {
    // What differs from table to table; the values that are equal for all fourteen are written out
    // in the loop below.
    struct Row {
        uint16 number;
        uint8 maxBytes;
        uint32 maxCharcode, maxUnicode;
    };
    const Row rows[] = {
        {874, 1, 0xFB, 0x20AC},   {932, 2, 0xFC4B, 0xFFE5}, {936, 2, 0xFE4F, 0xFFE5},
        {949, 2, 0xFDFE, 0xFFE6}, {950, 2, 0xF9FE, 0xFFE5}, {1250, 1, 0xFF, 0x2122},
        {1251, 1, 0xFF, 0x2122},  {1252, 1, 0xFF, 0x2122},  {1253, 1, 0xFE, 0x2122},
        {1254, 1, 0xFF, 0x2122},  {1255, 1, 0xFE, 0x2122},  {1256, 1, 0xFF, 0x2122},
        {1257, 1, 0xFF, 0x2122},  {1258, 1, 0xFF, 0x2122}};
    IKV_CodePageMgr* mgr = IKV_CodePageMgr::Create();
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->GetDefaultCodePage(), 1252);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.number);
        ASSERT_TRUE(mgr->IsValidCodePage(r.number));
        const _KV_CODEPAGE* desc = KV_GetCodePage(r.number);
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->m_pHeader->m_wCodePage, r.number);
        IKV_CodePage* cp = mgr->CreateCodePage(r.number);
        ASSERT_NE(cp, nullptr);
        EXPECT_EQ(cp->GetCodePageNumber(), r.number);
        EXPECT_EQ(cp->GetMinCharBytes(), 1);
        EXPECT_EQ(cp->GetMaxCharBytes(), r.maxBytes);
        // The kind equals the byte count: 1 for single-byte pages, 2 for those with lead bytes.
        EXPECT_EQ(cp->GetCodePageKind(), r.maxBytes);
        EXPECT_EQ(cp->HasLeadBytes(), r.maxBytes == 2);
        EXPECT_EQ(cp->GetMinCharcode(), 0u);
        EXPECT_EQ(cp->GetMaxCharcode(), r.maxCharcode);
        EXPECT_EQ(cp->GetDefaultCharcode(), 63u);
        EXPECT_EQ(cp->GetMinUnicode(), 0u);
        EXPECT_EQ(cp->GetMaxUnicode(), r.maxUnicode);
        EXPECT_EQ(cp->GetDefaultUnicode(), 63u);
        cp->Release();
    }
    // Between and around the fourteen: no table.
    for (int n : {0, 1, 437, 873, 875, 931, 933, 1200, 1201, 1249, 1259, 65001, 65535}) {
        // Direct neighbours such as 873 and 875 catch a search that settles for the nearest table.
        // All four ways in must refuse the number.
        EXPECT_EQ(KV_GetCodePage(static_cast<uint16>(n)), nullptr) << n;
        EXPECT_FALSE(mgr->IsValidCodePage(static_cast<uint16>(n))) << n;
        EXPECT_EQ(mgr->CreateCodePage(static_cast<uint16>(n)), nullptr) << n;
        EXPECT_EQ(IKV_CodePage::Create(static_cast<uint16>(n)), nullptr) << n;
    }
    mgr->Release();
}

// GetUnicode and KV_DecodeString of every code against python3.
TEST(CodePageTables, DecodeEveryCodeLikePython) {
    for (const PageOracle& page : Oracle()) {
        SCOPED_TRACE(page.number);
        CodePageHolder cp(page.number);
        ASSERT_NE(cp.p, nullptr);
        for (uint32 b = 0; b < 256; ++b) {
            EXPECT_EQ(cp.p->IsLeadByte(static_cast<uint8>(b)), page.lead[b] != 0) << b;
            // A lead byte alone is no character, so it gives 0xFEFF, the same answer as an
            // undefined byte.
            uint32 want = page.lead[b] ? 0xFEFF : page.decode[b];
            if (want == kNone)
                want = 0xFEFF;
            EXPECT_EQ(static_cast<uint32>(cp.p->GetUnicode(static_cast<uint16>(b))), want) << b;
        }
        // All codes in one text: each decodes to its character or to 63.
        std::vector<uint32> codes = AllCodes(page);
        // Joins all codes, singles first. No lead stands alone, so the text splits back in just
        // one way, and each code must yield one character for out[i] to line up with codes[i].
        std::string bytes;
        for (uint32 code : codes)
            bytes += CodeBytes(code);
        std::vector<wchar_t> out(codes.size());
        // Both lengths go in as sizes and come back as the bytes read and the characters written.
        int inLen = static_cast<int>(bytes.size()), outLen = static_cast<int>(out.size());
        ASSERT_EQ(KV_DecodeString(page.number, bytes.data(), &inLen, out.data(), &outLen, false),
                  1);
        ASSERT_EQ(inLen, static_cast<int>(bytes.size()));
        ASSERT_EQ(outLen, static_cast<int>(codes.size()));
        int bad = 0;
        for (size_t i = 0; i < codes.size() && bad < 10; ++i) {
            uint32 code = codes[i];
            uint32 want = page.decode[code];
            uint32 got = static_cast<uint32>(out[i]);
            // The string decoder replaces an unmapped code with 63, a question mark, where
            // GetUnicode reports 0xFEFF.
            if (got != (want == kNone ? 63u : want)) {
                ADD_FAILURE() << std::hex << "decode " << code << " -> " << got;
                ++bad;
            }
            // Single bytes were already checked through GetUnicode in the loop above.
            if (code > 0xFF) {
                uint32 one = static_cast<uint32>(cp.p->GetUnicode(static_cast<uint16>(code)));
                if (one != (want == kNone ? 0xFEFFu : want) ||
                    cp.p->IsValidCharcode(static_cast<uint16>(code)) != (want != kNone)) {
                    ADD_FAILURE() << std::hex << "GetUnicode " << code << " -> " << one;
                    ++bad;
                }
            }
        }
    }
}

// glibc agrees except where the code pages leave user-defined codes unmapped.
TEST(CodePageTables, DecodeEveryCodeLikeIconv) {
    struct Skip {
        uint16 number;
        uint32 first, last;
    };
    // glibc maps these to private-use characters (and 950's 80 to U+0080).
    const Skip skips[] = {{932, 0xF040, 0xF9FC}, {950, 0xC6A1, 0xC8FE}, {950, 0x80, 0x80}};
    // Counts how often each exception was needed, keyed by its address in the array.
    std::map<const Skip*, int> used;
    for (const PageOracle& page : Oracle()) {
        SCOPED_TRACE(page.number);
        // The pointer difference is the page's index, so kPages must list the pages in the same
        // order as the oracle.
        kvtest::Iconv cd("UTF-32LE", kPages[&page - &Oracle()[0]].iconvName);
        ASSERT_TRUE(cd.ok());
        int bad = 0;
        for (uint32 code : AllCodes(page)) {
            std::string in = CodeBytes(code), out;
            bool ok = cd.Convert(in.data(), in.size(), &out);
            // One UTF-32 character is four bytes; a failed conversion or any other length counts
            // as no mapping.
            uint32 got = ok && out.size() == 4 ? kvtest::FromUtf32(out)[0] : kNone;
            if (got == page.decode[code])
                continue;
            const Skip* skip = nullptr;
            for (const Skip& s : skips) {
                if (s.number == page.number && code >= s.first && code <= s.last)
                    skip = &s;
            }
            // Being in the range is not enough: the page must also leave the code unmapped. A code
            // that both sides map, but differently, is still reported.
            if (skip && page.decode[code] == kNone) {
                ++used[skip];
                continue;
            }
            if (bad++ < 10)
                ADD_FAILURE() << std::hex << "iconv " << code << " -> " << got << " ours "
                              << page.decode[code];
        }
    }
    // An exception that never applies fails the test, so the list cannot keep stale entries.
    for (const Skip& s : skips)
        EXPECT_GT(used[&s], 0) << "unused exception " << s.number << " " << s.first;
}

// GetCharcode of every value against the inverse with the pages' choices;
// KV_EncodeString, which narrows its search by the high byte, agrees.
TEST(CodePageTables, EncodeEveryValue) {
    for (const PageOracle& page : Oracle()) {
        SCOPED_TRACE(page.number);
        CodePageHolder cp(page.number);
        ASSERT_NE(cp.p, nullptr);
        std::vector<wchar_t> all(0x10000);
        for (uint32 u = 0; u < 0x10000; ++u)
            all[u] = static_cast<wchar_t>(u);
        // Room for two bytes for each of the 0x10000 values, the longest code in these pages.
        std::vector<char> out(0x20000);
        int inLen = 0x10000, outLen = static_cast<int>(out.size());
        ASSERT_EQ(KV_EncodeString(page.number, all.data(), &inLen, out.data(), &outLen, false), 1);
        ASSERT_EQ(inLen, 0x10000);
        int pos = 0, bad = 0;
        for (uint32 u = 0; u < 0x10000 && bad < 10; ++u) {
            uint32 want = page.encode[u];
            uint32 got = cp.p->GetCharcode(static_cast<wchar_t>(u));
            // For an unmapped value the string encoder writes a question mark, while GetCharcode
            // returns 0xFEFF.
            std::string bytes = CodeBytes(want == kNone ? 63 : want);
            if (got != (want == kNone ? 0xFEFFu : want) ||
                cp.p->IsValidUnicode(static_cast<wchar_t>(u)) != (want != kNone) ||
                std::string(out.data() + pos, bytes.size()) != bytes) {
                ADD_FAILURE() << std::hex << "U+" << u << " -> " << got;
                ++bad;
            }
            // Advances by the expected length, as codes take one or two bytes. A code of the wrong
            // length puts all later comparisons out of step, and the limit on bad ends the loop.
            pos += static_cast<int>(bytes.size());
        }
        EXPECT_EQ(pos, outLen);
        // Beyond the tables: 0xFFFF, and not valid (nor negative values).
        for (uint32 u : {0x10000u, 0x1F600u, 0x10FFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            // 0xFFFF differs from the 0xFEFF given for unmapped values inside the range. Cut to 16
            // bits, 0x10000 would pass for U+0000, so the full value has to be tested.
            EXPECT_EQ(cp.p->GetCharcode(static_cast<wchar_t>(u)), 0xFFFF) << u;
            EXPECT_FALSE(cp.p->IsValidUnicode(static_cast<wchar_t>(u))) << u;
        }
    }
}

// glibc encodes alike except where it best-fits, maps private use, writes a
// decomposed form or picks the other of two codes. Each exception is checked
// to be what it says and to occur.
// kUnmappedCode: glibc writes a code that the page leaves unmapped.
enum Why { kBestFit, kUnmappedCode, kDecomposed, kOtherCode };

// Covers the values first to last, both included, on one page; why selects the test that
// ExceptionHolds applies to each value.
struct EncodeException {
    uint16 number;
    uint32 first, last;
    Why why;
};

// Keep the ranges tight: apart from the private-use and decomposed rows, each value in a range
// must really differ from glibc, or the count at the end of EncodeEveryValueLikeIconv fails.
const EncodeException kEncodeExceptions[] = {
    // Best fits of characters 932 lacks (cent, pound, yen, not, dashes, tilde).
    {932, 0x00A2, 0x00A3, kBestFit},
    {932, 0x00A5, 0x00A5, kBestFit},
    {932, 0x00AC, 0x00AC, kBestFit},
    {932, 0x2014, 0x2014, kBestFit},
    {932, 0x2016, 0x2016, kBestFit},
    {932, 0x203E, 0x203E, kBestFit},
    {932, 0x2212, 0x2212, kBestFit},
    {932, 0x301C, 0x301C, kBestFit},
    // Private use into the user-defined rows, and U+0080 into 950's byte 80.
    {932, 0xE000, 0xF8FF, kUnmappedCode},
    {950, 0xE000, 0xF8FF, kUnmappedCode},
    {950, 0x0080, 0x0080, kUnmappedCode},
    // The other of two codes.
    {950, 0x2550, 0x2550, kOtherCode},
    {950, 0x255E, 0x255E, kOtherCode},
    {950, 0x2561, 0x2561, kOtherCode},
    {950, 0x256A, 0x256A, kOtherCode},
    // A base letter and combining marks.
    {1255, 0xFB1D, 0xFB4E, kDecomposed},
    {1258, 0x00C0, 0x1FFF, kDecomposed},
};

// Covers the Latin marks that 1258 uses and the Hebrew points of 1255.
bool IsCombining(uint32 u) {
    return (u >= 0x0300 && u <= 0x036F) || (u >= 0x0591 && u <= 0x05C7);
}

// Whether glibc's bytes for u are what the exception says they are.
bool ExceptionHolds(const EncodeException& e, const PageOracle& page, uint32 u,
                    const std::string& iconvBytes) {
    uint32 ours = page.encode[u];
    std::vector<uint32> back;  // glibc's bytes read with our table
    for (size_t i = 0; i < iconvBytes.size(); ++i) {
        uint32 b = static_cast<unsigned char>(iconvBytes[i]);
        // A lead takes the following byte with it; a lead at the very end is looked up as a single
        // byte.
        if (page.lead[b] && i + 1 < iconvBytes.size())
            b = (b << 8) | static_cast<unsigned char>(iconvBytes[++i]);
        back.push_back(page.decode[b]);
    }
    switch (e.why) {
        case kBestFit:
            // The page has no code for u, and what glibc wrote reads back as something else.
            return ours == kNone && !iconvBytes.empty() && (back.size() != 1 || back[0] != u);
        case kUnmappedCode:
            // glibc wrote exactly one code, and the page's table has no character for it.
            return ours == kNone && !iconvBytes.empty() && back.size() == 1 && back[0] == kNone;
        case kDecomposed:
            if (ours != kNone || back.empty())
                return false;
            // The first character may be any mapped one, but those after it must be marks. U+FB1D,
            // for example, comes back as U+05D9 followed by the point U+05B4.
            for (size_t i = 0; i < back.size(); ++i) {
                if (back[i] == kNone || (i > 0 && !IsCombining(back[i])))
                    return false;
            }
            // A single character is accepted only if it is itself a mark; a lone base letter would
            // be a best fit, not a decomposition.
            return back.size() > 1 || IsCombining(back[0]);
        case kOtherCode:
            // Both codes stand for u. That they differ is known already, because the caller asks
            // only after a mismatch.
            return ours != kNone && back.size() == 1 && back[0] == u && iconvBytes.size() == 2;
    }
    return false;
}

TEST(CodePageTables, EncodeEveryValueLikeIconv) {
    std::map<const EncodeException*, int> used;
    for (const PageOracle& page : Oracle()) {
        SCOPED_TRACE(page.number);
        kvtest::Iconv cd(kPages[&page - &Oracle()[0]].iconvName, "UTF-32LE");
        ASSERT_TRUE(cd.ok());
        int bad = 0;
        for (uint32 u = 0; u < 0x10000; ++u) {
            // Surrogates are not characters, and UTF-32 has no valid form for them.
            if (u >= 0xD800 && u <= 0xDFFF)
                continue;
            std::string in = kvtest::Utf32({u}), out;
            // Drops any partial output, so that a failure compares equal to the empty string
            // expected for an unmapped value.
            if (!cd.Convert(in.data(), in.size(), &out))
                out.clear();
            uint32 want = page.encode[u];
            if (out == (want == kNone ? std::string() : CodeBytes(want)))
                continue;
            const EncodeException* hit = nullptr;
            for (const EncodeException& e : kEncodeExceptions) {
                // The range only nominates an exception; the bytes glibc wrote must also fit its
                // reason.
                if (e.number == page.number && u >= e.first && u <= e.last &&
                    ExceptionHolds(e, page, u, out))
                    hit = &e;
            }
            if (hit)
                ++used[hit];
            else if (bad++ < 10)
                ADD_FAILURE() << std::hex << "U+" << u << ": iconv "
                              << kvtest::Hex(out.data(), out.size()) << ", ours " << want;
        }
    }
    for (const EncodeException& e : kEncodeExceptions) {
        int n = used[&e];
        // These ranges are wider than the values that differ, so one hit is enough. Elsewhere each
        // value must hit: 932's 0x00A2 to 0x00A3 has to count 2.
        if (e.first == 0xE000 || e.why == kDecomposed)
            EXPECT_GT(n, 0) << std::hex << "unused exception " << e.number << " U+" << e.first;
        else
            EXPECT_EQ(n, static_cast<int>(e.last - e.first + 1))
                << std::hex << "exception " << e.number << " U+" << e.first;
    }
}
