// Text between Qt and the host: host wide text is UTF-32 (4-byte wchar_t),
// Qt's is UTF-16. Both directions give valid text: a lone surrogate, or a unit
// above U+10FFFF, becomes U+FFFD.
#pragma once

#include <QString>
#include <string>

std::wstring KRToWide(const QString& text);
// A length of -1 means up to the terminating zero; null gives an empty text.
QString KRFromWide(const wchar_t* text, long length = -1);
