// Formatted text of the string classes and the short text form of a float.
//
// Formatting walks the format once before the system formatter runs: that walk
// estimates the length of the result from the arguments, rewrites the Windows
// size prefixes (I64, I32, I, F, N and the h/l marks on string and character
// conversions) into the forms the C library knows, and consumes every argument
// exactly as the C library will, so that the estimate never reads an argument
// of the wrong type. A format with %n is refused.
#include "kv_format.h"

#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "kv_memory.h"
#include "kv_string.h"
#include "kv_system.h"

namespace {

const uint32 kMaxWidth = 0x20000;

struct ArgList {
    va_list ap;
};

enum SizeMark { kSizeNone, kSizeShort, kSizeLong, kSizeLongLong, kSizeOther64 };

// The outcome of the walk over a format.
struct FormatScan {
    int64 estimate = 0;
    int bad = 0;           // 1 bad width, 2 bad precision, 3 refused conversion
    bool aliased = false;  // a string argument lies inside the target's block
};

template <typename Ch>
size_t TextLength(const Ch* text);
template <>
size_t TextLength<char>(const char* text) {
    return strlen(text);
}
template <>
size_t TextLength<wchar_t>(const wchar_t* text) {
    return wcslen(text);
}

template <typename Ch>
int ReadDigits(const Ch*& p) {
    // Decimal digits as KVSYS_atoi reads them: 32-bit arithmetic that wraps.
    uint32 value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10u + (uint32)(*p - '0');
        p++;
    }
    return (int)value;
}

// The translated format, in one block sized for the worst case: no
// translation more than doubles a conversion.
template <typename Ch>
class TranslatedFormat {
public:
    explicit TranslatedFormat(size_t sourceLength) : m_cap(2 * sourceLength + 16) {
        m_buf = static_cast<Ch*>(KVMEM_DefaultAlloc2(m_cap + 1, sizeof(Ch), 0));
    }
    ~TranslatedFormat() { KVMEM_DefaultFree(m_buf, 0); }
    TranslatedFormat(const TranslatedFormat&) = delete;
    TranslatedFormat& operator=(const TranslatedFormat&) = delete;

    bool Ok() const { return m_buf && !m_overflow; }
    void Put(Ch ch) {
        if (m_buf && m_len < m_cap)
            m_buf[m_len++] = ch;
        else
            m_overflow = true;
    }
    void Put(const char* text) {
        while (*text)
            Put((Ch)*text++);
    }
    size_t Length() const { return m_len; }
    void Truncate(size_t n) { m_len = n; }
    const Ch* Text() {
        m_buf[m_len] = 0;
        return m_buf;
    }

private:
    Ch* m_buf;
    size_t m_cap;
    size_t m_len = 0;
    bool m_overflow = false;
};

// Walks format, writes the translated format to out and fills scan.
// [selfBegin, selfEnd) is the memory of the string being formatted.
template <typename Ch>
void ScanFormat(const Ch* format, ArgList& args, TranslatedFormat<Ch>& out, FormatScan& scan,
                const void* selfBegin, const void* selfEnd) {
    const size_t total = TextLength(format);
    auto inSelf = [&](const void* p) { return selfBegin && p >= selfBegin && p < selfEnd; };
    const Ch* p = format;
    while (*p) {
        if (*p != '%') {
            scan.estimate += (int64)(total - (size_t)(p - format));
            out.Put(*p++);
            continue;
        }
        if (p[1] == '%') {
            // The second '%' counts as a plain character.
            p++;
            scan.estimate += (int64)(total - (size_t)(p - format));
            out.Put((Ch)'%');
            out.Put((Ch)'%');
            p++;
            continue;
        }
        size_t conversionStart = out.Length();
        out.Put(*p++);

        int width = 0;
        for (; *p && *p <= '0'; p++) {
            if (*p == ' ' || *p == '+' || *p == '-' || *p == '0' || *p == '\'') {
                out.Put(*p);
            } else if (*p == '#') {
                scan.estimate += 2;
                out.Put(*p);
            } else if (*p == '*') {
                width = va_arg(args.ap, int);
                out.Put(*p);
            } else {
                break;
            }
        }
        const Ch* digits = p;
        int digitWidth = ReadDigits(p);
        if (width == 0)
            width = digitWidth;
        for (; digits < p; digits++)
            out.Put(*digits);
        if ((uint32)width > kMaxWidth) {
            scan.bad = 1;
            return;
        }

        int precision = 0;
        if (*p == '.') {
            out.Put(*p++);
            if (*p == '*') {
                precision = va_arg(args.ap, int);
                out.Put(*p++);
            } else {
                digits = p;
                precision = ReadDigits(p);
                for (; digits < p; digits++)
                    out.Put(*digits);
            }
            if ((uint32)precision > kMaxWidth) {
                scan.bad = 2;
                return;
            }
        }

        // Size prefixes: the Windows ones are rewritten, the C library's kept.
        SizeMark size = kSizeNone;
        bool longDouble = false;
        char sizeText[4] = {0, 0, 0, 0};
        for (;;) {
            if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
                size = kSizeLongLong;
                strcpy(sizeText, "ll");
                p += 3;
            } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
                size = kSizeNone;
                sizeText[0] = 0;
                p += 3;
            } else if (p[0] == 'I') {
                size = kSizeOther64;
                strcpy(sizeText, "z");
                p++;
            } else if (p[0] == 'F' || p[0] == 'N') {
                p++;
            } else if (p[0] == 'h') {
                bool twice = p[1] == 'h';
                size = kSizeShort;
                strcpy(sizeText, twice ? "hh" : "h");
                p += twice ? 2 : 1;
            } else if (p[0] == 'l') {
                bool twice = p[1] == 'l';
                size = twice ? kSizeLongLong : kSizeLong;
                longDouble = twice;
                strcpy(sizeText, twice ? "ll" : "l");
                p += twice ? 2 : 1;
            } else if (p[0] == 'L' || p[0] == 'q') {
                size = kSizeLongLong;
                longDouble = true;
                sizeText[0] = (char)p[0];
                sizeText[1] = 0;
                p++;
            } else if (p[0] == 'j' || p[0] == 'z' || p[0] == 't' || p[0] == 'Z') {
                size = kSizeOther64;
                sizeText[0] = p[0] == 'Z' ? 'z' : (char)p[0];
                sizeText[1] = 0;
                p++;
            } else {
                break;
            }
        }

        Ch conv = *p;
        if (conv == 0) {
            // A conversion cut off by the end of the format is left out.
            out.Truncate(conversionStart);
            return;
        }
        p++;
        int64 amount = 0;
        bool textRow = false;
        switch (conv) {
            case 'n':
                scan.bad = 3;
                return;
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
            case 'b':
            case 'B':
                if (size == kSizeNone || size == kSizeShort)
                    (void)va_arg(args.ap, int);
                else
                    (void)va_arg(args.ap, long long);
                out.Put(sizeText);
                out.Put(conv);
                amount = (int64)width + precision > 32 ? (int64)width + precision : 32;
                break;
            case 'p':
                (void)va_arg(args.ap, void*);
                out.Put(conv);
                amount = (int64)width + precision > 32 ? (int64)width + precision : 32;
                break;
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (longDouble) {
                    (void)va_arg(args.ap, long double);
                    out.Put('L');
                } else {
                    (void)va_arg(args.ap, double);
                }
                out.Put(conv);
                amount = (int64)width + precision > 128 ? (int64)width + precision : 128;
                break;
            case 'f':
                if (longDouble) {
                    long double value = va_arg(args.ap, long double);
                    if (width + precision < 101)
                        amount = snprintf(nullptr, 0, "%*.*Lf", width, precision + 6, value);
                    else
                        amount = (int64)width + precision + 128;
                    out.Put('L');
                } else {
                    double value = va_arg(args.ap, double);
                    if (width + precision < 101)
                        amount = snprintf(nullptr, 0, "%*.*f", width, precision + 6, value);
                    else
                        amount = (int64)width + precision + 128;
                }
                if (amount < 0)
                    amount = 128;
                out.Put(conv);
                break;
            case 'c':
            case 'C': {
                (void)va_arg(args.ap, int);
                bool wide =
                    conv == 'C' ? size != kSizeShort : (size != kSizeNone && size != kSizeShort);
                out.Put(wide ? "lc" : "c");
                amount = 2;
                textRow = true;
                break;
            }
            case 's':
            case 'S': {
                bool narrow =
                    conv == 's' ? (size == kSizeNone || size == kSizeShort) : size == kSizeShort;
                if (narrow) {
                    const char* text = va_arg(args.ap, const char*);
                    if (!text)
                        amount = 6;
                    else if (precision > 0)
                        amount = (int64)strnlen(text, (size_t)precision);
                    else
                        amount = (int64)strlen(text);
                    if (text && inSelf(text))
                        scan.aliased = true;
                    out.Put("s");
                } else {
                    const wchar_t* text = va_arg(args.ap, const wchar_t*);
                    if (!text)
                        amount = 6;
                    else if (precision > 0)
                        amount = (int64)wcsnlen(text, (size_t)precision);
                    else
                        amount = (int64)wcslen(text);
                    if (text && inSelf(text))
                        scan.aliased = true;
                    out.Put("ls");
                }
                if (amount < 1)
                    amount = 1;
                textRow = true;
                break;
            }
            case 'm':
                // The C library's error text; no argument.
                out.Put(conv);
                amount = 128;
                break;
            default:
                out.Put(sizeText);
                out.Put(conv);
                break;
        }
        if (textRow) {
            if (precision != 0 && amount > precision)
                amount = precision;
            if (amount < width)
                amount = width;
        }
        scan.estimate += amount;
    }
}

// Runs the C library formatter under the "C" locale, for this call only.
int FormatInCLocale(char* buffer, size_t size, const char* format, va_list args) {
    locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    locale_t previous = c ? uselocale(c) : (locale_t)0;
    int n = vsnprintf(buffer, size, format, args);
    if (c) {
        uselocale(previous);
        freelocale(c);
    }
    return n;
}

const int64 kMaxByteResult = 0x7FFFFF00;
// Estimates above this are replaced by the exact length, so that a long
// literal format does not reserve the square of its length.
const int64 kMeasureAbove = 1 << 20;
const int64 kMaxWideResult = 0x1FFFFF00;

inline const char* BadText(const char*, int bad) {
    return bad == 1 ? "Bad width" : "Bad precision";
}
inline const wchar_t* BadText(const wchar_t*, int bad) {
    return bad == 1 ? L"Bad width" : L"Bad precision";
}

// Scans and translates the format for one call. Returns the text to hand to
// the C library formatter (the fixed message for a bad width or precision), or
// null when the result is to be the empty string.
template <typename Ch, typename Block>
const Ch* PrepareFormat(const Ch* format, va_list argList, const Block* data,
                        TranslatedFormat<Ch>& translated, FormatScan& scan) {
    ArgList walk;
    va_copy(walk.ap, argList);
    const void* selfBegin = data ? data->m_String : nullptr;
    const void* selfEnd = data ? data->m_String + data->m_nAllocLength + 1 : nullptr;
    ScanFormat(format, walk, translated, scan, selfBegin, selfEnd);
    va_end(walk.ap);
    if (!translated.Ok() || scan.bad == 3)
        return nullptr;
    if (scan.bad == 1 || scan.bad == 2) {
        scan.estimate = scan.bad == 1 ? 10 : 14;
        return BadText(format, scan.bad);
    }
    return translated.Text();
}

}  // namespace

// ---------------------------------------------------------------- byte strings

void CKV_ByteString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CKV_ByteString::FormatV(const char* format, va_list argList) {
    if (!format) {
        Empty();
        return;
    }
    FormatScan scan;
    TranslatedFormat<char> translated(strlen(format));
    const char* text = PrepareFormat(format, argList, m_pData, translated, scan);
    if (!text) {
        Empty();
        return;
    }

    ArgList output;
    va_copy(output.ap, argList);
    int64 room = scan.estimate + 32;
    if (room > kMeasureAbove) {
        // The estimate grows with the square of the format's length: a large
        // one is replaced by the exact length from the formatter.
        ArgList measure;
        va_copy(measure.ap, argList);
        int exact = FormatInCLocale(nullptr, 0, text, measure.ap);
        va_end(measure.ap);
        if (exact < 0 || exact + 32 > kMaxByteResult) {
            va_end(output.ap);
            Empty();
            return;
        }
        room = exact + 32;
    }

    // An argument that points into this string must survive the clearing
    // of the buffer: format into a fresh string then.
    CKV_ByteString fresh;
    CKV_ByteString& target = scan.aliased ? fresh : *this;
    char* buffer = target.GetBuffer((int)room);
    if (!buffer) {
        va_end(output.ap);
        return;
    }
    memset(buffer, 0, (size_t)room);
    int written = FormatInCLocale(buffer, (size_t)room - 1, text, output.ap);
    va_end(output.ap);
    if (written >= 0 && written >= room - 1 && written + 32 <= kMaxByteResult) {
        // Longer than the estimate: format again into room for all of it
        // rather than hand back a silently shortened text.
        room = written + 32;
        buffer = target.GetBuffer((int)room);
        if (!buffer) {
            Empty();
            return;
        }
        memset(buffer, 0, (size_t)room);
        ArgList again;
        va_copy(again.ap, argList);
        FormatInCLocale(buffer, (size_t)room - 1, text, again.ap);
        va_end(again.ap);
    }
    target.ReleaseBuffer(-1);
    if (scan.aliased)
        *this = fresh;
}

CKV_ByteString CKV_ByteString::FormatFloat(float value, int flag) {
    char buffer[32];
    int len = KV_ftoa(value, buffer, flag);
    return CKV_ByteString(buffer, len > 0 ? len : 0);
}

// ---------------------------------------------------------------- wide strings

void CKV_WideString::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CKV_WideString::FormatV(const wchar_t* format, va_list argList) {
    if (!format) {
        Empty();
        return;
    }
    FormatScan scan;
    TranslatedFormat<wchar_t> translated(wcslen(format));
    const wchar_t* text = PrepareFormat(format, argList, m_pData, translated, scan);
    if (!text) {
        Empty();
        return;
    }
    CKV_WideString fresh;
    CKV_WideString& target = scan.aliased ? fresh : *this;
    int n = -1;
    if (scan.estimate <= kMeasureAbove) {
        int room = (int)scan.estimate;
        ArgList output;
        va_copy(output.ap, argList);
        wchar_t* buffer = target.GetBuffer(room);
        if (!buffer) {
            va_end(output.ap);
            return;
        }
        wmemset(buffer, 0, (size_t)room + 1);
        n = vswprintf(buffer, (size_t)room + 1, text, output.ap);
        va_end(output.ap);
        if (n >= 0)
            target.ReleaseBuffer(-1);
    }
    if (n < 0) {
        // vswprintf fails when the text does not fit: the text is made
        // through a wide memory stream instead, which measures as it goes.
        ArgList measure;
        va_copy(measure.ap, argList);
        wchar_t* streamText = nullptr;
        size_t streamSize = 0;
        FILE* stream = open_wmemstream(&streamText, &streamSize);
        int exact = -1;
        if (stream) {
            exact = vfwprintf(stream, text, measure.ap);
            fclose(stream);
        }
        va_end(measure.ap);
        if (exact <= 0 || exact > kMaxWideResult || !streamText) {
            target.Empty();
        } else {
            wchar_t* buffer = target.GetBuffer(exact);
            if (buffer) {
                wmemcpy(buffer, streamText, (size_t)exact);
                buffer[exact] = 0;
                target.ReleaseBuffer(-1);
            }
        }
        free(streamText);
    }
    if (scan.aliased)
        *this = fresh;
}

// ---------------------------------------------------------------- float text

int KV_ftoa(float value, char* buffer, int flag) {
    buffer[0] = '0';
    buffer[1] = 0;
    if (value == 0.0f)
        return 1;
    float a = fabsf(value);
    // Rounding of non-negative values: add one half, truncate; NaN gives 0
    // and anything from 2^31 up the largest int32.
    int32 n = KVSYS_round(a);
    int32 scale = 1;
    if (n <= 99999) {
        int rounds = 0;
        do {
            scale *= 10;
            n = KVSYS_round((float)scale * a);
            rounds++;
        } while (!(scale >= 1000000 || n >= 100000 || (a > 10.0f && rounds >= 3)));
        if (n == 0)
            return 1;
    }
    int len = 0;
    if (value < 0)
        buffer[len++] = '-';
    int32 q = n / scale;
    int32 r = n % scale;
    char digits[12];
    int d = 0;
    do {
        digits[d++] = (char)('0' + q % 10);
        q /= 10;
    } while (q);
    while (d)
        buffer[len++] = digits[--d];
    if (r == 0) {
        if (flag > 0) {
            buffer[len++] = '.';
            buffer[len++] = '0';
        }
        buffer[len] = 0;
        return len;
    }
    buffer[len++] = '.';
    while (r != 0) {
        scale /= 10;
        buffer[len++] = (char)('0' + r / scale);
        r %= scale;
    }
    buffer[len] = 0;
    return len;
}
