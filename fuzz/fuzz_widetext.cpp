// Arbitrary 32-bit units (above U+10FFFF and surrogates included) converted to
// Qt text and back, by the plug-in and by the host: Qt text is always valid
// UTF-16, host text valid code points, and valid text survives unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <QString>
#include <string>

#include "CHostXml.h"
#include "KRWideText.h"

namespace {
bool ValidUtf16(const QString& s) {
    for (int i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        else if (s.at(i).isSurrogate())
            return false;
    }
    return true;
}

bool Valid(wchar_t c) {
    const uint32_t u = uint32_t(c);
    return u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring units(size / 4, L'\0');
    if (!units.empty())
        memcpy(&units[0], data, units.size() * 4);
    const QString q = KRFromWide(units.c_str(), long(units.size()));
    if (!ValidUtf16(q))
        abort();
    if (CHostXml::ToQString(CKV_WideStringC(units.c_str(), int(units.size()))) != q)
        abort();
    const std::wstring back = KRToWide(q);
    if (back.size() != units.size())
        abort();
    for (size_t i = 0; i < units.size(); ++i)
        if (back[i] != (Valid(units[i]) ? units[i] : wchar_t(0xFFFD)))
            abort();
    // Arbitrary UTF-16 the other way.
    const QString raw(reinterpret_cast<const QChar*>(data), int(size / 2));
    const std::wstring wide = KRToWide(raw);
    for (wchar_t c : wide)
        if (!Valid(c))
            abort();
    if (ValidUtf16(raw) && KRFromWide(wide.c_str(), long(wide.size())) != raw)
        abort();
    return 0;
}
