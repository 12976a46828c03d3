/*
 * Converts between UTF-8 bytes and wide characters one unit at a time, collecting the output in a
 * growing buffer. The decoder carries a partly read character from call to call in m_Value and
 * m_nPending, while the encoder writes a whole sequence per character. The KV_UTF8Encode functions
 * run an encoder over a complete text.
 */
#include "kv_utf8.h"

#include "kv_string.h"

void CKV_UTF8Decoder::Input(uint8 byte) {
    if (byte < 0x80) {
        // An ASCII byte drops any unfinished sequence before it without output.
        m_nPending = 0;
        m_Buffer.AppendChar(byte);
    } else if (byte < 0xC0) {
        // A continuation byte with no lead before it is ignored.
        if (!m_nPending)
            return;
        --m_nPending;
        // Each byte fills the next lower six bits: E2 82 AC builds 0x2000, then 0x2080, then
        // 0x20AC.
        m_Value |= static_cast<uint32>(byte & 0x3F) << (6 * m_nPending);
        if (!m_nPending)
            m_Buffer.AppendChar(m_Value ? static_cast<wchar_t>(m_Value) : 0xFFFD);
    } else if (byte < 0xE0) {
        m_nPending = 1;
        m_Value = static_cast<uint32>(byte & 0x1F) << 6;
    } else if (byte < 0xF0) {
        m_nPending = 2;
        m_Value = static_cast<uint32>(byte & 0x0F) << 12;
    } else if (byte < 0xF8) {
        m_nPending = 3;
        m_Value = static_cast<uint32>(byte & 0x07) << 18;
    } else if (byte < 0xFC) {
        m_nPending = 4;
        m_Value = static_cast<uint32>(byte & 0x03) << 24;
    } else if (byte < 0xFE) {
        m_nPending = 5;
        m_Value = static_cast<uint32>(byte & 0x01) << 30;
    }
    // 0xFE and 0xFF are ignored and leave the state as it was.
}

void CKV_UTF8Decoder::AppendChar(uint32 ch) {
    m_Buffer.AppendChar(static_cast<wchar_t>(ch));
}

void CKV_UTF8Decoder::Clear() {
    m_Buffer.Clear();
    // m_Value can stay, since the next lead byte overwrites it.
    m_nPending = 0;
}

CKV_WideStringC CKV_UTF8Decoder::GetResult() const {
    return m_Buffer.GetWideString();
}

namespace {

inline void PutByte(CKV_ByteTextBuf& buf, uint8 b) {
    // Each byte on its own: one that finds no room is skipped.
    if (buf.m_DataSize >= buf.m_AllocSize && !buf.ExpandBuf(100))
        return;
    buf.m_pBuffer[buf.m_DataSize++] = b;
}

}  // namespace

void CKV_UTF8Encoder::Input(wchar_t ch) {
    uint32 c = static_cast<uint32>(ch);
    if (c <= 0x7F) {
        PutByte(m_Buffer, static_cast<uint8>(c));
        return;
    }
    // A negative wchar_t lands here and produces no bytes.
    if (c >= 0x80000000u)
        return;
    int n;
    if (c < 0x800)
        n = 2;
    else if (c < 0x10000)
        n = 3;
    else if (c < 0x200000)
        n = 4;
    else if (c <= 0x3FFFFFF)
        n = 5;
    else
        n = 6;
    static const uint8 kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // The lead byte holds the length mark and the top bits: 0x20AC has n = 3 and gives E2, then 82
    // and AC from the loop.
    PutByte(m_Buffer, static_cast<uint8>(kLead[n] | (c >> (6 * (n - 1)))));
    for (int k = n - 2; k >= 0; --k)
        PutByte(m_Buffer, static_cast<uint8>(0x80 | ((c >> (6 * k)) & 0x3F)));
}

CKV_ByteStringC CKV_UTF8Encoder::GetResult() const {
    return m_Buffer.GetByteString();
}

CKV_ByteString KV_UTF8Encode(const wchar_t* text, int len) {
    if (!text)
        return CKV_ByteString();
    // A negative length asks for measuring; a text past the cap measures negative and gives the
    // empty string.
    if (len < 0 && (len = KV_TextLength(text)) < 0)
        return CKV_ByteString();
    CKV_UTF8Encoder encoder;
    for (int i = 0; i < len; ++i)
        encoder.Input(text[i]);
    return CKV_ByteString(encoder.m_Buffer.m_pBuffer, encoder.m_Buffer.m_DataSize);
}

void KV_UTF8Encode(const wchar_t* text, int len, CKV_ByteStringL& out, _IKV_Allocator* pAllocator) {
    CKV_UTF8Encoder encoder(pAllocator);
    if (text) {
        if (len < 0)
            len = KV_TextLength(text);  // past the cap: nothing
        for (int i = 0; i < len; ++i)
            encoder.Input(text[i]);
    }
    out.Set(encoder.GetResult(), pAllocator);
}
