/*
 * Checks that the default character mapper converts between bytes and wide characters by the
 * process locale. Its two function pointers do the work, and the string classes' own conversions
 * must give the same text. The fixture switches the process to C.UTF-8 before each converting test
 * and back to C afterwards, so the expected values are UTF-8. Text that cannot be converted comes
 * back as an empty string.
 */
#include <gtest/gtest.h>

#include <locale.h>

#include <string>

#include "base_tools.h"
#include "kv_charmap.h"
#include "kv_string.h"

namespace {

class CharMapUtf8 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    // The locale belongs to the whole process, so leaving it at UTF-8 would leak into tests that
    // run later.
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

}  // namespace

TEST(CharMap, DefaultMapperTable) {
    CKV_CharMap* sys = CKV_CharMap::GetDefaultMapper(0);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->m_GetWideString, &_DefMap_GetWideString);
    EXPECT_EQ(sys->m_GetByteString, &_DefMap_GetByteString);
    EXPECT_EQ(sys->m_GetCodePage, nullptr);
    EXPECT_EQ(CKV_CharMap::GetDefaultMapper(0), sys);
    for (int cp : {933, 65001, -1, 1})
        EXPECT_EQ(CKV_CharMap::GetDefaultMapper(cp), nullptr) << cp;
}

// The system map converts with the process locale: checked against the
// bytes python3's codec gives for the same text.
TEST_F(CharMapUtf8, SystemMapRoundTrip) {
    int status = 0;
    std::string hex = kvtest::RunPython(
        "print('K\\u00e5ri \\u20ac \\U0001F600 \\u4e2d'.encode('utf-8').hex())\n", &status);
    ASSERT_EQ(status, 0);
    std::string utf8;
    // Two hex digits make one byte; an unpaired last character, such as the newline print adds, is
    // left out.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        utf8 += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    // U+1F600 takes a single element, so wchar_t must hold 32 bits here: 18 bytes of UTF-8 become
    // 10 characters.
    const wchar_t expected[] = {L'K', 0xE5,    L'r', L'i',   L' ', 0x20AC,
                                L' ', 0x1F600, L' ', 0x4E2D, 0};

    CKV_CharMap* map = CKV_CharMap::GetDefaultMapper(0);
    CKV_ByteString bytes(utf8.c_str(), static_cast<int>(utf8.size()));
    CKV_WideString wide = map->m_GetWideString(map, bytes);
    EXPECT_TRUE(wide == expected);
    EXPECT_EQ(wide.GetLength(), 10);

    CKV_ByteString back = map->m_GetByteString(map, wide);
    EXPECT_EQ(std::string(back.GetCStr(), back.GetLength()), utf8);

    // Through the strings' own conversions as well.
    EXPECT_TRUE(CKV_WideString::FromLocal(utf8.c_str(), -1) == expected);
    CKV_ByteString fromUnicode = CKV_ByteString::FromUnicode(expected, -1);
    EXPECT_EQ(std::string(fromUnicode.GetCStr(), fromUnicode.GetLength()), utf8);
}

TEST_F(CharMapUtf8, UnconvertibleTextGivesEmpty) {
    CKV_CharMap* map = CKV_CharMap::GetDefaultMapper(0);
    EXPECT_EQ(map->m_GetWideString(map, CKV_ByteString("\xC3(", 2)).GetLength(), 0);
    EXPECT_EQ(map->m_GetWideString(map, CKV_ByteString()).GetLength(), 0);
    // A lone surrogate has no UTF-8 form, and the valid letter before it is lost too: there is no
    // partial result.
    const wchar_t surrogate[] = {L'a', 0xD800, 0};
    EXPECT_EQ(map->m_GetByteString(map, CKV_WideString(surrogate, 2)).GetLength(), 0);
    EXPECT_EQ(map->m_GetByteString(map, CKV_WideString()).GetLength(), 0);
    // The system conversion reads zero-terminated text: it ends at a zero.
    CKV_ByteString withZero("ab\0cd", 5);
    EXPECT_EQ(map->m_GetWideString(map, withZero).GetLength(), 2);
}

TEST_F(CharMapUtf8, CodePageOfAMapIsPassedButIgnored) {
    // Work on a copy, since GetDefaultMapper hands out one shared object.
    CKV_CharMap custom = *CKV_CharMap::GetDefaultMapper(0);
    custom.m_GetCodePage = [] { return 1252; };
    // Code page 1252 would read these bytes as two characters; UTF-8 reads one, U+00E9.
    CKV_WideString w = _DefMap_GetWideString(&custom, CKV_ByteString("\xC3\xA9", 2));
    ASSERT_EQ(w.GetLength(), 1);  // still the locale's UTF-8, not code page 1252
    EXPECT_EQ(static_cast<uint32>(w.GetPtr()[0]), 0xE9u);
}
