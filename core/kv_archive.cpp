/*
 * Writes values as a little-endian byte record to a growing memory buffer or a file stream, reads
 * such records back, and packs or unpacks bit fields with the highest bit first. Fields carry no
 * type tags, so a reader must extract them in the order and with the types they were saved. A
 * failed save is remembered and stops later writes, while a failed load leaves the target and the
 * position alone and keeps no record of it. The two bit classes each keep their own cursor and are
 * independent of the archive pair.
 */
#include "kv_archive.h"

#include <string.h>
#include <wchar.h>

#include "kv_system.h"

namespace {

// The record form is little-endian whatever the host.
void PutLE(uint8* out, uint64 v, int bytes) {
    for (int i = 0; i < bytes; i++)
        out[i] = (uint8)(v >> (8 * i));
}

uint64 GetLE(const uint8* in, int bytes) {
    uint64 v = 0;
    // Widen before shifting: a uint8 would promote to int, which cannot hold shifts of 32 or more.
    // The bytes 78 56 34 12 give 0x12345678.
    for (int i = 0; i < bytes; i++)
        v |= (uint64)in[i] << (8 * i);
    return v;
}

}  // namespace

// ---------------------------------------------------------------- saver

CKV_ArchiveSaver::CKV_ArchiveSaver(_IKV_Allocator* pAllocator)
    : m_SavingBuf(pAllocator), m_pStream(nullptr), m_bFailed(false) {}

CKV_ArchiveSaver::CKV_ArchiveSaver(IKV_FileStream* pStream)
    : m_SavingBuf(nullptr), m_pStream(pStream), m_bFailed(false) {}

bool CKV_ArchiveSaver::Put(const void* data, int size) {
    return PutPair(data, size, nullptr, 0);
}

// Two pieces as one value: room for both first, so neither lands alone.
bool CKV_ArchiveSaver::PutPair(const void* a, int sizeA, const void* b, int sizeB) {
    // Failure is sticky: once one value is lost, everything after it is dropped too, so a record
    // never continues past a gap.
    if (m_bFailed)
        return false;
    if (m_pStream) {
        // A zero-sized piece counts as written without calling the stream, and the second piece is
        // tried only if the first succeeded.
        bool ok = (sizeA == 0 || m_pStream->WriteBlock(a, (size_t)sizeA)) &&
                  (sizeB == 0 || m_pStream->WriteBlock(b, (size_t)sizeB));
        m_bFailed = !ok;
        return ok;
    }
    // The sum is taken in 64 bits and compared with the room left below KV_MAX_INT32, so neither
    // addition can overflow an int.
    int64 total = (int64)sizeA + sizeB;
    if (total > KV_MAX_INT32 - m_SavingBuf.GetSize() || !m_SavingBuf.ExpandBuf((int)total) ||
        !m_SavingBuf.GetBuffer()) {
        m_bFailed = true;
        return false;
    }
    uint8* out = m_SavingBuf.GetBuffer() + m_SavingBuf.GetSize();
    if (sizeA)
        memcpy(out, a, (size_t)sizeA);
    if (sizeB)
        memcpy(out + sizeA, b, (size_t)sizeB);
    // ExpandBuf only provides capacity; the data size moves here, after both copies, so a failed
    // expansion leaves the saved length as it was.
    m_SavingBuf.m_DataSize += (int32)total;
    return true;
}

CKV_ArchiveSaver& CKV_ArchiveSaver::operator<<(uint8 value) {
    if (m_bFailed)
        return *this;
    if (m_pStream) {
        Put(&value, 1);
        return *this;
    }
    // Bytes grow the buffer by 100 at a time.
    CKV_BinaryBuf& b = m_SavingBuf;
    // Capacity is checked first, so most single bytes cost no call to ExpandBuf.
    if ((b.GetSize() >= b.GetAllocSize() || !b.GetBuffer()) &&
        (!b.ExpandBuf(100) || !b.GetBuffer())) {
        m_bFailed = true;
        return *this;
    }
    b.GetBuffer()[b.m_DataSize++] = value;
    return *this;
}

CKV_ArchiveSaver& CKV_ArchiveSaver::operator<<(bool value) {
    uint8 v = value ? 1 : 0;
    Put(&v, 1);
    return *this;
}

CKV_ArchiveSaver& CKV_ArchiveSaver::operator<<(int value) {
    uint8 v[4];
    PutLE(v, (uint32)value, 4);
    Put(v, 4);
    return *this;
}

CKV_ArchiveSaver& CKV_ArchiveSaver::operator<<(unsigned int value) {
    uint8 v[4];
    PutLE(v, value, 4);
    Put(v, 4);
    return *this;
}

CKV_ArchiveSaver& CKV_ArchiveSaver::operator<<(float value) {
    uint32 bits;
    // The float's bit pattern is copied, not its value converted, so it comes back bit for bit
    // through the loader's matching memcpy.
    memcpy(&bits, &value, 4);
    uint8 v[4];
    PutLE(v, bits, 4);
    Put(v, 4);
    return *this;
}

CKV_ArchiveSaver& CKV_ArchiveSaver::operator<<(long long value) {
    uint8 v[8];
    PutLE(v, (uint64)value, 8);
    Put(v, 8);
    return *this;
}

void CKV_ArchiveSaver::PutString(const uint8* data, int64 size) {
    // The limit leaves room for the 4-byte length, keeping prefix and payload together within an
    // int. "abc" is stored as 03 00 00 00 61 62 63, without a terminator.
    if (size < 0 || size > KV_MAX_INT32 - 4) {
        m_bFailed = true;
        return;
    }
    uint8 len[4];
    PutLE(len, (uint32)size, 4);
    PutPair(len, 4, data, (int)size);
}

CKV_ArchiveSaver& CKV_ArchiveSaver::operator<<(const CKV_ByteStringC& text) {
    PutString(text.GetPtr(), text.GetLength());
    return *this;
}

CKV_ArchiveSaver& CKV_ArchiveSaver::operator<<(const CKV_ByteString& text) {
    PutString(text.GetPtr(), text.GetLength());
    return *this;
}

CKV_ArchiveSaver& CKV_ArchiveSaver::operator<<(const char* text) {
    // A null pointer is no string: dropped, like any value that cannot be written.
    if (!text)
        m_bFailed = true;
    else
        PutString(reinterpret_cast<const uint8*>(text), (int64)strlen(text));
    return *this;
}

CKV_ArchiveSaver& CKV_ArchiveSaver::operator<<(const CKV_WideString& text) {
    // The appended zero unit is part of the stored length: an empty string is saved as length 2
    // and two zero bytes, which is how it differs from a failed encoding.
    CKV_ByteString units = text.UTF16LE_Encode(true);
    if (units.GetLength() == 0)  // the encoding failed: not even the zero unit
        m_bFailed = true;
    else
        PutString(units.GetPtr(), units.GetLength());
    return *this;
}

CKV_ArchiveSaver& CKV_ArchiveSaver::operator<<(const wchar_t* text) {
    if (!text) {
        m_bFailed = true;
        return *this;
    }
    size_t n = wcslen(text);
    // The length is narrowed to int below, so a longer text must be refused before the cast.
    if (n > (size_t)KV_MAX_INT32) {
        m_bFailed = true;
        return *this;
    }
    return *this << CKV_WideString(text, (int)n);
}

void CKV_ArchiveSaver::Write(const void* data, int size) {
    // A size of zero or less is ignored and does not mark the saver as failed.
    if (size <= 0 || m_bFailed)
        return;
    if (data) {
        Put(data, size);
        return;
    }
    // Null data asks for size zero bytes. A stream gets them in blocks from a fixed stack array,
    // so 10000 bytes go out as 4096, 4096 and 1808, stopping at the first failure.
    if (m_pStream) {
        uint8 zeros[4096] = {};
        for (int left = size; left > 0 && !m_bFailed;) {
            int n = left < (int)sizeof zeros ? left : (int)sizeof zeros;
            Put(zeros, n);
            left -= n;
        }
        return;
    }
    CKV_BinaryBuf& b = m_SavingBuf;
    if (size > KV_MAX_INT32 - b.GetSize() || !b.ExpandBuf(size) || !b.GetBuffer()) {
        m_bFailed = true;
        return;
    }
    memset(b.GetBuffer() + b.GetSize(), 0, (size_t)size);
    b.m_DataSize += size;
}

// ---------------------------------------------------------------- loader

CKV_ArchiveLoader::CKV_ArchiveLoader(const uint8* data, uint32 size)
    : m_LoadingPos(0), m_pLoadingBuf(data), m_LoadingSize(data ? size : 0) {}

bool CKV_ArchiveLoader::Take(void* out, uint32 size) {
    // Comparing with the bytes left, rather than adding size to the position, avoids unsigned
    // wrap. With 2 bytes left a 4-byte read fails and consumes nothing, yet a following 1-byte
    // read still succeeds.
    if (m_LoadingPos > m_LoadingSize || size > m_LoadingSize - m_LoadingPos)
        return false;
    if (size)
        memcpy(out, m_pLoadingBuf + m_LoadingPos, size);
    m_LoadingPos += size;
    return true;
}

bool CKV_ArchiveLoader::Read(void* buffer, uint32 size) {
    return Take(buffer, size);
}

CKV_ArchiveLoader& CKV_ArchiveLoader::operator>>(uint8& value) {
    Take(&value, 1);
    return *this;
}

CKV_ArchiveLoader& CKV_ArchiveLoader::operator>>(bool& value) {
    uint8 v;
    // Extraction reports nothing to the caller: on a short buffer the value keeps what it held
    // before, so it should be initialized beforehand.
    if (Take(&v, 1))
        value = v != 0;
    return *this;
}

CKV_ArchiveLoader& CKV_ArchiveLoader::operator>>(int& value) {
    uint8 v[4];
    if (Take(v, 4))
        value = (int)(uint32)GetLE(v, 4);
    return *this;
}

CKV_ArchiveLoader& CKV_ArchiveLoader::operator>>(unsigned int& value) {
    uint8 v[4];
    if (Take(v, 4))
        value = (uint32)GetLE(v, 4);
    return *this;
}

CKV_ArchiveLoader& CKV_ArchiveLoader::operator>>(float& value) {
    uint8 v[4];
    if (Take(v, 4)) {
        uint32 bits = (uint32)GetLE(v, 4);
        memcpy(&value, &bits, 4);
    }
    return *this;
}

CKV_ArchiveLoader& CKV_ArchiveLoader::operator>>(long long& value) {
    uint8 v[8];
    if (Take(v, 8))
        value = (long long)GetLE(v, 8);
    return *this;
}

// Returns a pointer into the loading buffer, not a copy. The read flag tells a missing length
// prefix, where callers keep their old text, from a prefix with no usable payload, where they set
// the text to empty.
const uint8* CKV_ArchiveLoader::TakeString(uint32& size, bool& read) {
    size = 0;
    uint8 v[4];
    read = Take(v, 4);
    if (!read)
        return nullptr;
    int32 len = (int32)(uint32)GetLE(v, 4);
    // A length of 0, a negative one such as FF FF FF FF, or one beyond the remaining bytes ends
    // here with the 4 prefix bytes already consumed. The subtraction cannot wrap because Take has
    // just succeeded.
    if (len < 1 || (uint32)len > m_LoadingSize - m_LoadingPos)
        return nullptr;
    const uint8* p = m_pLoadingBuf + m_LoadingPos;
    m_LoadingPos += (uint32)len;
    size = (uint32)len;
    return p;
}

CKV_ArchiveLoader& CKV_ArchiveLoader::operator>>(CKV_ByteString& text) {
    uint32 n;
    bool read;
    const uint8* p = TakeString(n, read);
    if (!read)
        return *this;
    text = p ? CKV_ByteString(p, (int)n) : CKV_ByteString();
    return *this;
}

CKV_ArchiveLoader& CKV_ArchiveLoader::operator>>(CKV_WideString& text) {
    uint32 n;
    bool read;
    const uint8* p = TakeString(n, read);
    if (!read)
        return *this;
    text = CKV_WideString();
    // An odd last byte is ignored. For "AB" the saver stores 41 00 42 00 00 00: 6 bytes make 3
    // units, and dropping the closing zero leaves 2.
    int units = (int)(n / 2);
    if (units > 0 && p[2 * units - 2] == 0 && p[2 * units - 1] == 0)
        units--;  // the zero unit the saver appends
    if (units <= 0)
        return *this;
    wchar_t* out = text.GetBuffer(units);
    if (!out)
        return *this;
    for (int i = 0; i < units; i++)
        out[i] = (wchar_t)(p[2 * i] | (p[2 * i + 1] << 8));
    text.ReleaseBuffer(units);
    return *this;
}

// ---------------------------------------------------------------- bit stream

bool CKV_BitStream::Init(const uint8* data, uint32 size) {
    m_BitPos = 0;
    // Sizes below 2^29 bytes keep the bit count within 32 bits, and leave ByteAlign room to add 7
    // without wrapping.
    if (size >= (1u << 29) || (!data && size)) {
        m_BitSize = 0;
        m_pData = nullptr;
        return false;
    }
    m_BitSize = size * 8;
    m_pData = data;
    return true;
}

void CKV_BitStream::ByteAlign() {
    // Rounds up to a multiple of 8: position 9 becomes 16, while 8 stays 8.
    m_BitPos = (m_BitPos + 7) & ~7u;
}

uint32 CKV_BitStream::GetBits(uint32 count) {
    // Testing count against m_BitSize first keeps the subtraction from wrapping. A refused read
    // returns 0 without advancing, which looks the same as a field of zero bits.
    if (count == 0 || count > 32 || count > m_BitSize || m_BitPos > m_BitSize - count)
        return 0;
    uint32 byte = m_BitPos / 8, offset = m_BitPos % 8;
    // Up to 32 bits from a nonzero offset span 5 bytes: gather them in 64.
    uint32 need = (offset + count + 7) / 8;
    uint64 acc = 0;
    for (uint32 i = 0; i < need; i++)
        acc = (acc << 8) | m_pData[byte + i];
    // Bits gathered past the field's end are shifted out. With offset 6 and count 5, 2 bytes are
    // read and 16 - 6 - 5 = 5 low bits dropped.
    uint32 drop = need * 8 - offset - count;
    m_BitPos += count;
    return (uint32)((acc >> drop) & ((count == 32) ? 0xFFFFFFFFull : ((1ull << count) - 1)));
}

// ---------------------------------------------------------------- bit writer

void CKV_BitWriter::WriteBits(long long value, int count) {
    if (count < 1 || count > 64 || !m_pBinBuf)
        return;
    uint64 v = (uint64)value;
    if (count < 64)
        v &= (1ull << count) - 1;
    // 20 zero bytes when the field reaches the end of the data, or as many
    // as the bytes it touches need.
    int64 size = m_pBinBuf->GetSize();
    // Index of the last byte the field touches; an unaligned field can reach one byte further than
    // its bit count suggests.
    int64 last = (int64)m_BytePos + (m_BitPos + count - 1) / 8;
    if ((int64)m_BytePos + (count + 7) / 8 >= size || last >= size) {
        int64 add = 20;
        if (size + add <= last)
            add = last - size + 1;
        // If the buffer cannot grow, the field is dropped and the cursor stays put. Growth adds
        // zeroed bytes ahead of the cursor, so the buffer's size can exceed the bytes actually
        // written.
        if (add > KV_MAX_INT32 - size || !m_pBinBuf->AppendFill(0, (int)add))
            return;
    }
    uint8* buf = m_pBinBuf->GetBuffer();
    int left = count;
    while (left > 0) {
        int room = 8 - m_BitPos;
        int take = room < left ? room : left;
        // Takes the highest remaining bits first. Writing 5 (binary 101) in 3 bits at bit 6 puts
        // 10 in the low end of this byte and the final 1 in the top bit of the next.
        uint32 bits = (uint32)(v >> (left - take)) & ((1u << take) - 1);
        // OR only sets bits, so the result relies on the target bits still being zero, as
        // AppendFill leaves them.
        buf[m_BytePos] |= (uint8)(bits << (room - take));
        m_BitPos += take;
        left -= take;
        if (m_BitPos == 8) {
            m_BitPos = 0;
            m_BytePos++;
        }
    }
}

void CKV_BitWriter::ByteAlign() {
    // An already aligned cursor does not move, so repeated calls skip no bytes.
    if (m_BitPos != 0) {
        m_BytePos++;
        m_BitPos = 0;
    }
}
