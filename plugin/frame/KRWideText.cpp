/*
 * Converts text between UTF-16 and UTF-32 and replaces units that are no valid code point.
 * KRToWide joins surrogate pairs; KRFromWide splits them again, after trying a direct copy that
 * needs no checks per character.
 */
#include "KRWideText.h"

#include <climits>
#include <cstdint>
#include <cwchar>

namespace {
const char32_t kReplacement = 0xFFFD;

bool IsValidCodePoint(char32_t c) {
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}
}  // namespace

std::wstring KRToWide(const QString& text) {
    std::wstring out;
    out.reserve(size_t(text.size()));
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // Both halves are consumed together: D83D followed by DE00 becomes the single unit 1F600.
        // The bound on i keeps a high surrogate at the end from reading past the text.
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            out += wchar_t(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else if (c.isSurrogate()) {
            out += wchar_t(kReplacement);
        } else {
            out += wchar_t(c.unicode());
        }
    }
    return out;
}

QString KRFromWide(const wchar_t* text, long length) {
    if (!text)
        return QString();
    const size_t n = length < 0 ? wcslen(text) : size_t(length);
    // Text of the Basic Multilingual Plane (outside the surrogates) is written
    // straight into a string of its length; any other goes character by character.
    size_t bmp = 0;
    // The unsigned cast makes a negative wchar_t large, so it fails the test. U+E000 to U+FFFF
    // also stop here and take the slower loop, with the same result.
    while (bmp < n && uint32_t(text[bmp]) < 0xD800)
        ++bmp;
    if (n > 0 && bmp == n && n <= size_t(INT_MAX)) {
        QString direct(int(n), Qt::Uninitialized);
        QChar* p = direct.data();
        for (size_t i = 0; i < n; ++i)
            p[i] = QChar(char16_t(text[i]));
        return direct;
    }
    QString out;
    out.reserve(int(n));
    for (size_t i = 0; i < n; ++i) {
        char32_t c = char32_t(text[i]);
        if (!IsValidCodePoint(c))
            c = kReplacement;
        if (c >= 0x10000) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(char16_t(c));
        }
    }
    return out;
}
