/*
 * Turns counted decimal text into fixed-point, float or integer values, with an index that is
 * checked against the length before a character is read. KV_atonum chooses the kind: text with a
 * '.' goes to KV_atof, and whole numbers are summed in place. The fixed-point and integer parsers
 * stop at the first character that is not a digit, while KV_atof adds characters in unchecked.
 */
#include "kv_number.h"

#include <string.h>

namespace {

// 2^32 / 10^k rounded, k = 1..9.
constexpr uint32 kFractionWeights[9] = {429496730, 42949673, 4294967, 429497, 42950,
                                        4295,      429,      43,      4};

// The single-precision constants nearest to 10^-k, k = 1..11.
constexpr float kFloatFractions[11] = {0.1f,  0.01f, 0.001f, 1e-4f,  1e-5f, 1e-6f,
                                       1e-7f, 1e-8f, 1e-9f,  1e-10f, 1e-11f};

inline bool IsDigit(uint8 c) {
    return c >= '0' && c <= '9';
}

// A '+' or '-' at index 0: p moves past it; the result says negative.
inline bool TakeSign(const CKV_ByteStringC& text, int& p) {
    p = 0;
    if (text.GetLength() > 0 && (text[0] == '+' || text[0] == '-')) {
        p = 1;
        return text[0] == '-';
    }
    return false;
}

}  // namespace

void KV_atofix32(const CKV_ByteStringC& text, int& integer, unsigned int& fraction) {
    integer = 0;
    fraction = 0;
    int n = text.GetLength();
    if (n <= 0)
        return;
    int p;
    bool negative = TakeSign(text, p);
    // Accumulated in 64 bits and checked before it can pass int32.
    int64 value = 0;
    while (p < n && IsDigit(text[p])) {
        int64 t = value * 10 + (text[p] - '0');
        if (t > KV_MAX_INT32) {
            // Leaving p on the digit that overflowed also skips the fraction: "2147483648.5" gives
            // 16777215 and fraction 0.
            value = 0xFFFFFF;
            break;
        }
        value = t;
        ++p;
    }
    integer = static_cast<int>(negative ? -value : value);
    if (p < n && text[p] == '.') {
        ++p;
        // Nine nines add up to 4294967292, just below 2^32, so the sum cannot wrap.
        for (int k = 0; k < 9 && p < n && IsDigit(text[p]); ++k, ++p)
            fraction += static_cast<uint32>(text[p] - '0') * kFractionWeights[k];
    }
    // The fraction always counts upwards from the integer: "-1.5" goes from -1 and 2147483650 to
    // -2 and 2147483646.
    if (negative && fraction != 0) {
        integer -= 1;
        fraction = 0u - fraction;
    }
}

float KV_atof(const CKV_ByteStringC& text) {
    int n = text.GetLength();
    if (n <= 0)
        return 0.0f;
    int p = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        p = 1;
        // The first sign decides and further ones are skipped, so "-+5" reads -5.
        while (p < n && (text[p] == '+' || text[p] == '-'))
            ++p;
    }
    float value = 0.0f;
    for (; p < n && text[p] != '.'; ++p) {
        float c = static_cast<float>(static_cast<signed char>(text[p]));
        value = value * 10.0f;
        // Adding the character and taking off 48 are two rounded steps; joining them could change
        // the result for large values.
        value = value + c;
        value = value - 48.0f;
    }
    if (p < n) {
        ++p;
        for (int k = 0; k < 11 && p < n; ++k, ++p) {
            float d = static_cast<float>(static_cast<signed char>(text[p]) - 48);
            value = value + d * kFloatFractions[k];
        }
    }
    return negative ? -value : value;
}

void KV_atonum(const CKV_ByteStringC& text, bool& isInteger, void* value, int valueSize) {
    int n = text.GetLength();
    // Set before the checks on value, so a caller can pass null just to learn the kind.
    isInteger = !(n > 0 && memchr(text.GetPtr(), '.', n));
    if (!value || valueSize < 4)
        return;
    if (!isInteger) {
        float f = KV_atof(text);
        memcpy(value, &f, sizeof(f));
        return;
    }
    int64 result = 0;
    if (n > 0) {
        int p;
        bool negative = TakeSign(text, p);
        const int64 kMax = 0x7FFFFFFFFFFFFFFFLL;
        for (; p < n && IsDigit(text[p]); ++p) {
            int d = text[p] - '0';
            // Tests before multiplying, so result never overflows: after 922337203685477580 a 7
            // still fits, but an 8 gives 0, with a minus sign too.
            if (result > (kMax - d) / 10) {
                result = 0;
                break;
            }
            result = result * 10 + d;
        }
        if (negative)
            result = -result;
    }
    if (valueSize == 8) {
        memcpy(value, &result, sizeof(result));
    } else {
        // Sizes other than 8 keep the low 32 bits: "4294967297" stores 1.
        int32 low = static_cast<int32>(static_cast<uint32>(static_cast<uint64>(result)));
        memcpy(value, &low, sizeof(low));
    }
}
