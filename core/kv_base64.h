// Base64 with a replaceable character mapping and pad character, on 8-bit
// and on wide text. The 8-bit forms always use the standard alphabet and '='.
// Decoding validates nothing: a character outside the alphabet has the value
// 255 and white space is not skipped, so callers remove line breaks first.
// The forms with a destination pointer return the needed length when it is
// null; a length that would pass int32 gives 0 and writes nothing.
#ifndef KV_BASE64_H
#define KV_BASE64_H

#include <wchar.h>

#include "kv_base.h"
#include "kv_bytestring.h"
#include "kv_widestring.h"

typedef wchar_t (*KV_Base64EncoderFunc)(unsigned int value);
typedef uint8 (*KV_Base64DecoderFunc)(wchar_t c);

// The alphabet character of value & 63.
wchar_t KVCRT_DefBase64Encoder(unsigned int value);
// The value of c & 127; 255 for a character outside the alphabet.
uint8 KVCRT_DefBase64Decoder(wchar_t c);

class CKV_Base64Encoder {
public:
    explicit CKV_Base64Encoder(wchar_t pad = L'=');

    void SetEncoder(KV_Base64EncoderFunc encoder) { m_pEncoder = encoder; }
    int Encode(const uint8* src, int length, char* dst);
    int Encode(const uint8* src, int length, wchar_t* dst);
    // Empty input gives 0 and leaves dst as it was.
    int Encode(const CKV_ByteStringC& src, CKV_WideString& dst);
    // The wide result in UTF-8; returns dst's length.
    int Encode(const CKV_ByteStringC& src, CKV_ByteString& dst);

    KV_Base64EncoderFunc m_pEncoder;
    wchar_t m_PadChar;
};

class CKV_Base64Decoder {
public:
    explicit CKV_Base64Decoder(wchar_t pad = L'=');

    void SetDecoder(KV_Base64DecoderFunc decoder) { m_pDecoder = decoder; }
    int Decode(const char* src, int length, uint8* dst);
    int Decode(const wchar_t* src, int length, uint8* dst);
    // 0 (dst as it was) when nothing remains after the pad characters.
    int Decode(const CKV_WideStringC& src, CKV_ByteString& dst);
    // src is UTF-8 text.
    int Decode(const CKV_ByteStringC& src, CKV_ByteString& dst);

    KV_Base64DecoderFunc m_pDecoder;
    wchar_t m_PadChar;
};

#endif  // KV_BASE64_H
