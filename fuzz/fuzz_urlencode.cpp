// Encodes arbitrary UTF-16 with every flag combination and decodes arbitrary
// text. The encoded text holds only letters, digits, "%" escapes, "+" (space
// flag) and the reserved set (when not escaped), every escape has two
// upper-case hex digits, and percent-decoding it gives back the input without
// NUL and with lone surrogates as U+FFFD.
#include <stdint.h>
#include <stdlib.h>

#include <QByteArray>
#include <QString>

#include "CUtility.h"
#include "KRWideText.h"

namespace {
bool IsHex(QChar c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The input as valid UTF-16 (lone surrogates as U+FFFD), without NUL.
QString Expected(const QString& s) {
    const std::wstring wide = KRToWide(s);
    return KRFromWide(wide.c_str(), long(wide.size())).remove(QChar(0));
}

void Check(const QString& input, bool plus, bool reserved) {
    const QString out = CURLEncode::GetInstance().Encode(input, plus, reserved);
    const QString reservedSet = CURLEncode::m_lpszReservedString;
    QByteArray bytes;
    for (int i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c == '%') {
            if (i + 2 >= out.size())
                abort();
            if (!IsHex(out.at(i + 1)) || !IsHex(out.at(i + 2)))
                abort();
            bytes += char(out.midRef(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else if (c == '+' && plus && reserved) {
            bytes += ' ';  // a literal "+" is escaped, so "+" can only be a space
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   (c == '+' && plus) || (!reserved && reservedSet.contains(c))) {
            bytes += char(c.unicode());
        } else {
            abort();
        }
    }
    if (plus && !reserved)
        return;  // "+" may be a space or itself: no unique reading
    // A leading "x" keeps a byte-order mark at the start from being dropped.
    if (QString::fromUtf8("x" + bytes).mid(1) != Expected(input))
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input(reinterpret_cast<const QChar*>(data), int(size / 2));
    for (int flags = 0; flags < 4; ++flags)
        Check(input, flags & 1, flags & 2);
    CURLEncode::GetInstance().Decode(input);
    CURLEncode::GetInstance().Decode(
        QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
    return 0;
}
