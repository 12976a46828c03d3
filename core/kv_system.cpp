/*
 * Turns numbers into text and back, folds ASCII case, maps Windows-style calls onto the C library,
 * and supplies memory, hash and rounding primitives. The integer and case-changing entry points
 * are thin instances of the shared templates ParseMagnitude, FormatDecimal and ChangeCase, while
 * KVSYS_strtof widens its text and goes through KVSYS_wcstof. The float parsers and the hashes
 * measure the text when given a negative length. No function here keeps state of its own between
 * calls, but the multibyte conversions follow the C library's current locale.
 */
#include "kv_system.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "kv_string.h"

// ---- number text ----

namespace {

// Stops at the first character that is no digit; null text, or no digit at all, gives 0. The sign
// is already applied to the result: "-12x" gives 4294967284 for uint32, which the caller's cast
// turns into -12.
template <typename Ch, typename UInt>
UInt ParseMagnitude(const Ch* text, bool* negative) {
    *negative = false;
    if (!text)
        return 0;
    int p = 0;
    if (text[0] == '+' || text[0] == '-') {
        *negative = text[0] == '-';
        p = 1;
    }
    // Unsigned arithmetic: overflow wraps instead of being undefined.
    UInt value = 0;
    while (text[p] >= '0' && text[p] <= '9') {
        value = value * 10 + static_cast<UInt>(text[p] - '0');
        ++p;
    }
    return *negative ? static_cast<UInt>(0) - value : value;
}

template <typename Ch, typename Int, typename UInt>
Ch* FormatDecimal(Int value, Ch* buffer) {
    // Zero would make the digit loop count nothing and leave an empty string.
    if (value == 0) {
        buffer[0] = '0';
        buffer[1] = 0;
        return buffer;
    }
    Ch* out = buffer;
    UInt magnitude = static_cast<UInt>(value);
    if (value < 0) {
        *out++ = '-';
        // Negated while unsigned, since INT32_MIN has no positive int32; its magnitude 2147483648
        // fits in uint32.
        magnitude = static_cast<UInt>(0) - magnitude;
    }
    int digits = 0;
    for (UInt m = magnitude; m; m /= 10)
        ++digits;
    out[digits] = 0;
    // The remainder yields the last digit first, so the text is filled from the right: -305 writes
    // 5, 0, 3 behind the sign.
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<Ch>('0' + magnitude % 10);
        magnitude /= 10;
    }
    return buffer;
}

}  // namespace

int KVSYS_atoi(const char* text) {
    bool neg;
    return static_cast<int>(ParseMagnitude<char, uint32>(text, &neg));
}

int KVSYS_wtoi(const wchar_t* text) {
    bool neg;
    return static_cast<int>(ParseMagnitude<wchar_t, uint32>(text, &neg));
}

int64 KVSYS_atoi64(const char* text) {
    bool neg;
    return static_cast<int64>(ParseMagnitude<char, uint64>(text, &neg));
}

int64 KVSYS_wtoi64(const wchar_t* text) {
    bool neg;
    return static_cast<int64>(ParseMagnitude<wchar_t, uint64>(text, &neg));
}

char* KVSYS_itoa(int value, char* buffer, int) {
    return FormatDecimal<char, int, uint32>(value, buffer);
}

char* KVSYS_i64toa(int64 value, char* buffer, int) {
    return FormatDecimal<char, int64, uint64>(value, buffer);
}

wchar_t* KVSYS_i64tow(int64 value, wchar_t* buffer) {
    return FormatDecimal<wchar_t, int64, uint64>(value, buffer);
}

float KVSYS_strtof(const char* text, int length, int* used) {
    if (!text)
        return 0.0f;
    // This early return, like those in KVSYS_wcstof, leaves used unwritten.
    if (length < 0 && (length = KV_TextLength(text)) < 0)
        return 0.0f;
    CKV_WideString wide = CKV_WideString::FromLocal(text, length);
    // The widened text may be shorter than the bytes; never read past it.
    int wideLength = wide.GetLength();
    // used counts wide characters here, not the bytes of text.
    return KVSYS_wcstof(wide.GetPtr(), length < wideLength ? length : wideLength, used);
}

float KVSYS_wcstof(const wchar_t* text, int length, int* used) {
    if (!text)
        return 0.0f;
    if (length < 0)
        length = KV_TextLength(text);
    if (length <= 0)
        return 0.0f;
    int p = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        p = 1;
    }
    float value = 0.0f;
    // No exponent is read: "1e3" gives 1 with used 1, and "-2.5" gives -2.5 with used 4.
    while (p < length && text[p] >= '0' && text[p] <= '9') {
        value = value * 10.0f;
        value = value + static_cast<float>(text[p] - '0');
        ++p;
    }
    if (p < length && text[p] == '.') {
        // The point is consumed even with no digit behind it, so "5." gives used 2.
        ++p;
        if (p < length) {
            float scale = 0.1f;
            while (p < length && text[p] >= '0' && text[p] <= '9') {
                value += static_cast<float>(text[p] - '0') * scale;
                scale *= 0.1f;
                ++p;
            }
        }
    }
    if (used)
        *used = p;
    return negative ? -value : value;
}

// ---- case and comparison ----

namespace {

template <typename T>
inline T FoldLower(T c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<T>(c + 32) : c;
}

template <typename Ch>
Ch* ChangeCase(Ch* text, bool upper) {
    if (!text)
        return nullptr;
    for (Ch* p = text; *p; ++p) {
        if (upper) {
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<Ch>(*p - 32);
        } else if (*p >= 'A' && *p <= 'Z') {
            *p = static_cast<Ch>(*p + 32);
        }
    }
    return text;
}

}  // namespace

char* KVSYS_strlwr(char* text) {
    return ChangeCase(text, false);
}
char* KVSYS_strupr(char* text) {
    return ChangeCase(text, true);
}
wchar_t* KVSYS_wcslwr(wchar_t* text) {
    return ChangeCase(text, false);
}
wchar_t* KVSYS_wcsupr(wchar_t* text) {
    return ChangeCase(text, true);
}

// Compares unsigned bytes, so 0x80 and up sort after ASCII. The result is the difference of the
// first folded pair that differs, or 0 once both texts end together.
int KVSYS_stricmp(const char* a, const char* b) {
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
    int ca, cb;
    do {
        ca = FoldLower<int>(*pa++);
        cb = FoldLower<int>(*pb++);
    } while (ca && ca == cb);
    return ca - cb;
}

int KVSYS_wcsicmp(const wchar_t* a, const wchar_t* b) {
    uint32 ca, cb;
    do {
        ca = FoldLower<uint32>(static_cast<uint32>(*a++));
        cb = FoldLower<uint32>(static_cast<uint32>(*b++));
    } while (ca && ca == cb);
    return static_cast<int>(ca - cb);
}

// Bytes are signed here, so 0x80 and up sort before ASCII, the reverse of KVSYS_stricmp. The loop
// runs by count and does not stop at a terminator, so both buffers must be readable up to the
// first difference or n.
int KVSYS_strnicmp(const char* a, const char* b, size_t n) {
    int ca = 0, cb = 0;
    for (size_t i = 0; i < n; ++i) {
        ca = FoldLower<int>(static_cast<signed char>(a[i]));
        cb = FoldLower<int>(static_cast<signed char>(b[i]));
        if (ca != cb)
            break;
    }
    return ca - cb;
}

int KVSYS_wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) {
    uint32 ca = 0, cb = 0;
    for (size_t i = 0; i < n; ++i) {
        ca = FoldLower<uint32>(static_cast<uint32>(a[i]));
        cb = FoldLower<uint32>(static_cast<uint32>(b[i]));
        if (ca != cb)
            break;
    }
    return static_cast<int>(ca - cb);
}

// Unlike the standard wcsncpy this does not pad with zeros; as there, no terminator is written
// when src has n or more characters.
wchar_t* KVSYS_wcsncpy(wchar_t* dst, const wchar_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        dst[i] = src[i];
        if (!src[i])
            break;
    }
    return dst;
}

// ---- Windows-style system calls ----

int KVSYS_GetACP() {
    return 0;
}

// Copies the path unchanged, without resolving it. "abc" returns 3 when it fits in 4 bytes, and 4,
// the room needed with its terminator, when buffer is null or too small.
int KVSYS_GetFullPathName(const char* path, int bufferLength, char* buffer) {
    size_t len = strlen(path);
    if (buffer && bufferLength > 0 && len < static_cast<size_t>(bufferLength)) {
        memcpy(buffer, path, len + 1);
        return static_cast<int>(len);
    }
    return static_cast<int>(len + 1);
}

unsigned int KVSYS_GetModuleFileName(void*, char*, int) {
    return 0xFFFFFFFFu;
}

FILE* KVSYS_wfopen(const wchar_t* name, const wchar_t* mode) {
    // Named locals keep the converted text alive until fopen returns.
    CKV_ByteString byteName = name ? CKV_ByteString::FromUnicode(name, -1) : CKV_ByteString();
    CKV_ByteString byteMode = mode ? CKV_ByteString::FromUnicode(mode, -1) : CKV_ByteString();
    return fopen(byteName.GetCStr(), byteMode.GetCStr());
}

int KVSYS_WideCharToMultiByte(int, unsigned int, const wchar_t* src, int, char* dst,
                              int dstLength) {
    if (!src || (dst && dstLength < 0))
        return 0;
    // The source length is ignored, so src must end in a zero. A null dst only measures. The count
    // leaves out the terminator, and a text that fills dst exactly gets none.
    size_t n = wcstombs(dst, src, static_cast<size_t>(dstLength));
    return n == static_cast<size_t>(-1) ? 0 : static_cast<int>(n);
}

int KVSYS_MultiByteToWideChar(int, unsigned int, const char* src, int, wchar_t* dst,
                              int dstLength) {
    if (!src || (dst && dstLength < 0))
        return 0;
    size_t n = mbstowcs(dst, src, static_cast<size_t>(dstLength));
    // A failed conversion and an empty text both give 0.
    return n == static_cast<size_t>(-1) ? 0 : static_cast<int>(n);
}

int _vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return vsnprintf(buffer, size, format, args);
}

// ---- mathematics ----

float KVSYS_tan(float value) {
    return tanf(value);
}

float KVSYS_logb(float base, float x) {
    return logf(x) / logf(base);
}

// ---- memory primitives ----

void* KVSYS_memcpy32(void* dst, const void* src, size_t n) {
    // Skipping zero sizes lets callers pass null pointers with n 0.
    if (n)
        memcpy(dst, src, n);
    return dst;
}

void* KVSYS_memmove32(void* dst, const void* src, size_t n) {
    if (n)
        memmove(dst, src, n);
    return dst;
}

void* KVSYS_memset8(void* dst, int value, size_t n) {
    if (n)
        memset(dst, value & 0xFF, n);
    return dst;
}

void* KVSYS_memset32(void* dst, uint32 value, size_t n) {
    if (!n)
        return dst;
    uint8* p = static_cast<uint8*>(dst);
    uint8 low = static_cast<uint8>(value);
    // An aligned start still gets a full four-byte head of the low byte.
    size_t head = 4 - (reinterpret_cast<uintptr_t>(p) & 3);
    if (head > n)
        head = n;
    memset(p, low, head);
    p += head;
    n -= head;
    // Only these words carry the whole value. From an address of 1 modulo 4 with n 12, the head
    // takes 3 bytes, two words take 8 and the tail takes 1.
    for (size_t words = n / 4; words; --words, p += 4)
        memcpy(p, &value, 4);
    memset(p, low, n & 3);
    return dst;
}

// Compares signed bytes, so 0x80 sorts below 0x01, the reverse of memcmp.
int KVSYS_memcmp32(const void* a, const void* b, size_t n) {
    const signed char* pa = static_cast<const signed char*>(a);
    const signed char* pb = static_cast<const signed char*>(b);
    for (size_t i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return pa[i] - pb[i];
    }
    return 0;
}

// ---- string hashes ----

uint32 KV_HashCode_String_GetA(const char* text, int length, bool ignoreCase) {
    if (length < 0)
        length = KV_TextLength(text);  // past the cap: the hash of nothing
    uint32 h = 0;
    for (int i = 0; i < length; ++i) {
        // Sign-extended on purpose: bytes from 0x80 up add negative amounts.
        int32 c = static_cast<signed char>(text[i]);
        if (ignoreCase && c >= 65 && c <= 90)
            c += 32;
        h = h * 31u + static_cast<uint32>(c);
    }
    return h;
}

uint32 KV_HashCode_String_GetW(const wchar_t* text, int length, bool ignoreCase) {
    if (length < 0)
        length = KV_TextLength(text);
    uint32 h = 0;
    for (int i = 0; i < length; ++i) {
        uint32 c = static_cast<uint32>(text[i]);
        if (ignoreCase && c >= 65 && c <= 90)
            c += 32;
        // The multiplier differs from the byte version, so hashes of the two must not be mixed:
        // "ab" gives 97 * 1313 + 98 = 127459 here and 3105 there.
        h = h * 1313u + c;
    }
    return h;
}

// ---- rounding ----

int32 KVSYS_round(float value) {
    if (isnan(value))
        return 0;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    // The sum is formed in single precision, so 0.49999997f rounds to 1.
    float sum = value >= 0 ? value + 0.5f : value - 0.5f;
    // The cast drops the fraction towards zero, so the signed half takes -2.5 to -3 and 2.4 to 2.
    return static_cast<int32>(sum);
}
