/*
 * Converts bytes to Base64 text and back, for narrow and wide characters. Two templates do the
 * work, taking the character mapping and the pad as parameters; the class methods choose these and
 * handle the string objects. Called without a target, the templates return the length needed, and
 * the string overloads use this to size the buffer before a second call fills it. The raw buffer
 * calls write no terminating zero and trust the caller for the room.
 */
#include "kv_base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 255 for every code outside the alphabet.
constexpr uint8 kDecodeTable[128] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 0x00
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 0x10
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 62,  255, 255, 255, 63,   // 0x20 + /
    52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  255, 255, 255, 255, 255, 255,  // 0x30 0-9
    255, 0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,   // 0x40 A-O
    15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  255, 255, 255, 255, 255,  // 0x50 P-Z
    255, 26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,   // 0x60 a-o
    41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  255, 255, 255, 255, 255,  // 0x70 p-z
};

wchar_t DefaultEncode(unsigned int value) {
    return (wchar_t)kAlphabet[value & 63];
}
// The mask keeps the index within the 128 entries for any character value.
uint8 DefaultDecode(wchar_t c) {
    return kDecodeTable[c & 127];
}

// Encoded length of n bytes; -1 when it would pass int32.
int64 EncodedLength(int n) {
    if (n < 1)
        return 0;
    // Each started group of three bytes takes four characters: 4 bytes give 1 * 4 + 4 = 8. The sum
    // is 64-bit because a large n would pass int32.
    int64 len = (int64)(n / 3) * 4 + (n % 3 ? 4 : 0);
    return len > KV_MAX_INT32 ? -1 : len;
}

// Returns the number of characters, pads included. Empty or null input and a length beyond int32
// give 0. The map receives values from 0 to 63.
template <class Char, class Map>
int EncodeWith(const uint8* src, int n, Char* dst, Map map, Char pad) {
    int64 need = EncodedLength(n);
    if (need <= 0 || !src)
        return 0;
    if (!dst)
        return (int)need;
    Char* out = dst;
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        // Bytes 77, 97, 110 (Man) form 0x4D616E, which splits into 19, 22, 5 and 46, or TWFu. The
        // top shift needs no mask, as v has only 24 bits.
        uint32 v = (uint32)src[i] << 16 | (uint32)src[i + 1] << 8 | src[i + 2];
        *out++ = (Char)map(v >> 18);
        *out++ = (Char)map((v >> 12) & 63);
        *out++ = (Char)map((v >> 6) & 63);
        *out++ = (Char)map(v & 63);
    }
    // Two bytes fill three characters and one pad, a single byte two characters and two pads: Ma
    // gives TWE= and M gives TQ==.
    if (n - i == 2) {
        uint32 v = (uint32)src[i] << 16 | (uint32)src[i + 1] << 8;
        *out++ = (Char)map(v >> 18);
        *out++ = (Char)map((v >> 12) & 63);
        *out++ = (Char)map((v >> 6) & 63);
        *out++ = pad;
    } else if (n - i == 1) {
        uint32 v = (uint32)src[i] << 16;
        *out++ = (Char)map(v >> 18);
        *out++ = (Char)map((v >> 12) & 63);
        *out++ = pad;
        *out++ = pad;
    }
    return (int)(out - dst);
}

// Character count once the trailing pad characters are stripped.
template <class Char>
int StripPad(const Char* src, int n, Char pad) {
    // Removes any number of trailing pads, and text of nothing but pads comes down to 0.
    while (n > 0 && src[n - 1] == pad)
        --n;
    return n;
}

// Takes the length without pads and must agree with what DecodeWith writes: 4 characters give 3
// bytes, 7 give 5, and a single leftover character still counts as one byte.
int DecodedLength(int n) {
    return (n / 4) * 3 + (n % 4 == 3 ? 2 : n % 4 ? 1 : 0);
}

// Pads are optional, since they are stripped first and the remaining length alone decides how the
// end is read.
template <class Char, class Map>
int DecodeWith(const Char* src, int length, uint8* dst, Map map, Char pad) {
    if (length < 1 || !src)
        return 0;
    int n = StripPad(src, length, pad);
    if (n == 0)
        return 0;
    if (!dst)
        return DecodedLength(n);
    uint8* out = dst;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        // TWFu maps to 19, 22, 5, 46 and gives back 77, 97, 110. The casts to uint8 drop the high
        // bits that belong to the previous byte.
        uint32 t0 = map(src[i]), t1 = map(src[i + 1]), t2 = map(src[i + 2]), t3 = map(src[i + 3]);
        *out++ = (uint8)(t0 << 2 | t1 >> 4);
        *out++ = (uint8)(t1 << 4 | t2 >> 2);
        *out++ = (uint8)(t2 << 6 | t3);
    }
    int rest = n - i;
    if (rest == 1) {
        *out++ = (uint8)(map(src[i]) << 2);
    } else if (rest >= 2) {
        uint32 t0 = map(src[i]), t1 = map(src[i + 1]);
        *out++ = (uint8)(t0 << 2 | t1 >> 4);
        // The third leftover character completes a second byte: TWE gives 77 and 97.
        if (rest == 3)
            *out++ = (uint8)(t1 << 4 | map(src[i + 2]) >> 2);
    }
    return (int)(out - dst);
}

}  // namespace

wchar_t KVCRT_DefBase64Encoder(unsigned int value) {
    return DefaultEncode(value);
}

uint8 KVCRT_DefBase64Decoder(wchar_t c) {
    return DefaultDecode(c);
}

// ---------------------------------------------------------------- CKV_Base64Encoder

CKV_Base64Encoder::CKV_Base64Encoder(wchar_t pad)
    : m_pEncoder(KVCRT_DefBase64Encoder), m_PadChar(pad) {}

// Uses the standard alphabet and the = pad, whatever encoder or pad the object holds.
int CKV_Base64Encoder::Encode(const uint8* src, int length, char* dst) {
    return EncodeWith(src, length, dst, DefaultEncode, '=');
}

// Follows the object's mapping and pad; a null m_pEncoder falls back to the default one.
int CKV_Base64Encoder::Encode(const uint8* src, int length, wchar_t* dst) {
    return EncodeWith(src, length, dst, m_pEncoder ? m_pEncoder : KVCRT_DefBase64Encoder,
                      m_PadChar);
}

// Measures first, then fills the string's own buffer. When nothing is to be encoded dst keeps its
// old text, so check the result before using it.
int CKV_Base64Encoder::Encode(const CKV_ByteStringC& src, CKV_WideString& dst) {
    int need = Encode(src.GetPtr(), src.GetLength(), (wchar_t*)nullptr);
    if (need <= 0)
        return 0;
    wchar_t* buffer = dst.GetBuffer(need);
    if (!buffer)
        return 0;
    int n = Encode(src.GetPtr(), src.GetLength(), buffer);
    dst.ReleaseBuffer(n);
    return n;
}

// Goes through wide text so that the object's mapping and pad apply. The result counts UTF-8
// bytes, more than the characters if the mapping yields any outside ASCII.
int CKV_Base64Encoder::Encode(const CKV_ByteStringC& src, CKV_ByteString& dst) {
    CKV_WideString wide;
    if (Encode(src, wide) <= 0)
        return 0;
    dst = wide.UTF8Encode();
    return dst.GetLength();
}

// ---------------------------------------------------------------- CKV_Base64Decoder

CKV_Base64Decoder::CKV_Base64Decoder(wchar_t pad)
    : m_pDecoder(KVCRT_DefBase64Decoder), m_PadChar(pad) {}

// Like the narrow encoder, ignores the object's own mapping and pad.
int CKV_Base64Decoder::Decode(const char* src, int length, uint8* dst) {
    return DecodeWith(
        src, length, dst, [](char c) { return DefaultDecode((uint8)c); }, '=');
}

int CKV_Base64Decoder::Decode(const wchar_t* src, int length, uint8* dst) {
    return DecodeWith(src, length, dst, m_pDecoder ? m_pDecoder : KVCRT_DefBase64Decoder,
                      m_PadChar);
}

// Sizes the buffer with a null target, then decodes into it. With no data to decode it returns 0
// and leaves dst as it was.
int CKV_Base64Decoder::Decode(const CKV_WideStringC& src, CKV_ByteString& dst) {
    int need = Decode(src.GetPtr(), src.GetLength(), nullptr);
    if (need <= 0)
        return 0;
    char* buffer = dst.GetBuffer(need);
    if (!buffer)
        return 0;
    int n = Decode(src.GetPtr(), src.GetLength(), reinterpret_cast<uint8*>(buffer));
    dst.ReleaseBuffer(n);
    return n;
}

// Widened first so that m_pDecoder and m_PadChar are used, which the narrow overload would bypass.
int CKV_Base64Decoder::Decode(const CKV_ByteStringC& src, CKV_ByteString& dst) {
    CKV_WideString wide = CKV_WideString::FromUTF8(src.GetCStr(), src.GetLength());
    return Decode(CKV_WideStringC(wide), dst);
}
