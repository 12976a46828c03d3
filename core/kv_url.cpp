#include "kv_url.h"

#include "kv_buffer.h"

namespace {

// One entry per ASCII code: true = percent-encode. Controls, space, DEL and
// " # % < > [ \ ] ^ ` { | } ~ are encoded; letters, digits and
// ! $ & ' ( ) * + , - . / : ; = ? @ _ are kept.
constexpr bool kEncodeClass[128] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x00
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x10
    1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x20  !"#$%&'()*+,-./
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0,  // 0x30 0-9 :;<=>?
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x40 @A-O
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0,  // 0x50 P-Z [\]^_
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60 `a-o
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,  // 0x70 p-z {|}~ DEL
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

inline void AppendEscape(CKV_BinaryBuf& out, uint8 b) {
    char esc[3] = {'%', kHexDigits[b >> 4], kHexDigits[b & 15]};
    out.AppendBlock(esc, 3);
}

inline int HexValue(uint8 c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

CKV_ByteString TakeBytes(const CKV_BinaryBuf& buf) {
    return CKV_ByteString(buf.GetBuffer(), buf.GetSize());
}

// The shared decoding step: %XX with two hex digits becomes its byte,
// anything else is copied.
void PercentDecode(const CKV_ByteString& text, CKV_BinaryBuf& out) {
    const uint8* p = text.GetPtr();
    int n = text.GetLength();
    out.EstimateSize(n, 0);
    for (int i = 0; i < n;) {
        int hi, lo;
        if (p[i] == '%' && i < n - 2 && (hi = HexValue(p[i + 1])) >= 0 &&
            (lo = HexValue(p[i + 2])) >= 0) {
            uint8 b = static_cast<uint8>((hi << 4) | lo);
            out.AppendBlock(&b, 1);
            i += 3;
        } else {
            out.AppendBlock(p + i, 1);
            i += 1;
        }
    }
}

}  // namespace

CKV_ByteString KV_UrlEncode(const CKV_WideString& text) {
    CKV_BinaryBuf out;
    const wchar_t* w = text.GetPtr();
    for (int i = 0; i < text.GetLength(); ++i) {
        uint32 c = static_cast<uint32>(w[i]);
        if (c < 0x80 && !kEncodeClass[c]) {
            uint8 b = static_cast<uint8>(c);
            out.AppendBlock(&b, 1);
            continue;
        }
        // The whole character: one above 0xFFFF is not cut to its low 16 bits.
        CKV_ByteString bytes = CKV_ByteString::FromUnicode(w + i, 1);
        for (int k = 0; k < bytes.GetLength(); ++k)
            AppendEscape(out, static_cast<uint8>(bytes[k]));
    }
    return TakeBytes(out);
}

CKV_ByteString KV_EncodeURI(const CKV_WideString& text) {
    CKV_ByteString utf8 = text.UTF8Encode();
    CKV_BinaryBuf out;
    out.EstimateSize(utf8.GetLength(), 0);
    const uint8* p = utf8.GetPtr();
    for (int i = 0; i < utf8.GetLength(); ++i) {
        if (p[i] >= 0x80 || kEncodeClass[p[i]])
            AppendEscape(out, p[i]);
        else
            out.AppendBlock(p + i, 1);
    }
    return TakeBytes(out);
}

CKV_WideString KV_UrlDecode(const CKV_ByteString& text) {
    CKV_BinaryBuf bytes;
    PercentDecode(text, bytes);
    // Through a string, so the locale conversion sees a terminated text.
    CKV_ByteString decoded = TakeBytes(bytes);
    return CKV_WideString::FromLocal(decoded.GetCStr(), -1);
}

CKV_WideString KV_DecodeURI(const CKV_ByteString& text) {
    CKV_BinaryBuf bytes;
    PercentDecode(text, bytes);
    return CKV_WideString::FromUTF8(reinterpret_cast<const char*>(bytes.GetBuffer()),
                                    bytes.GetSize());
}
