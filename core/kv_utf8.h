// Streaming UTF-8 decoder and encoder. Both accept the five- and six-byte
// forms (values up to 0x7FFFFFFF) and check only the shape of the lead byte.
#ifndef KV_UTF8_H
#define KV_UTF8_H

#include <wchar.h>

#include "kv_base.h"
#include "kv_buffer.h"

class CKV_ByteString;
class CKV_ByteStringL;

class CKV_UTF8Decoder {
public:
    explicit CKV_UTF8Decoder(_IKV_Allocator* pAllocator = nullptr)
        : m_nPending(0), m_Value(0), m_Buffer(pAllocator) {}

    void Input(uint8 byte);
    void AppendChar(uint32 ch);
    void Clear();

    // The characters decoded so far.
    CKV_WideStringC GetResult() const;

    uint32 m_nPending;
    uint32 m_Value;
    CKV_WideTextBuf m_Buffer;
};

class CKV_UTF8Encoder {
public:
    explicit CKV_UTF8Encoder(_IKV_Allocator* pAllocator = nullptr) : m_Buffer(pAllocator) {}

    void Input(wchar_t ch);

    // The bytes encoded so far.
    CKV_ByteStringC GetResult() const;

    CKV_ByteTextBuf m_Buffer;
};

CKV_ByteString KV_UTF8Encode(const wchar_t* text, int len);
void KV_UTF8Encode(const wchar_t* text, int len, CKV_ByteStringL& out, _IKV_Allocator* pAllocator);
// Counted form (kv_encoding.h): *charCount characters into at most
// *byteCapacity bytes, the same bytes as the encoder above.
int KV_UTF8Encode(const wchar_t* text, int* charCount, char* out, int* byteCapacity);

#endif  // KV_UTF8_H
