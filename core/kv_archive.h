// A little-endian record form without tags, its saver and loader, and bit
// fields most significant bit first: a reader of up to 32 bits and a writer
// of up to 64 bits a field.
//
// Record form: uint8 and bool 1 byte, int32, uint32 and float 4, int64 8; a
// byte string is an int32 length and its bytes; a wide string is the byte
// string of its characters' low 16 bits as UTF-16LE units plus one zero
// unit. The loader must read the types in the order they were saved.
#ifndef KV_ARCHIVE_H
#define KV_ARCHIVE_H

#include "kv_base.h"
#include "kv_buffer.h"
#include "kv_memory.h"
#include "kv_stream.h"
#include "kv_string.h"

// Writes into its buffer, or appends to a stream it does not own. Into the
// buffer a value is written whole or not at all. Into a stream a failure is
// reported but not undone: a byte string takes two writes (its length, then
// its bytes) and a file write may store part of its bytes before it fails,
// so a failed value may leave part of itself, and the stream's tail after
// the last whole value is undefined. After the first value that could not
// be written nothing more is, and IsFailed() says so.
class CKV_ArchiveSaver {
public:
    explicit CKV_ArchiveSaver(_IKV_Allocator* pAllocator = nullptr);
    explicit CKV_ArchiveSaver(IKV_FileStream* pStream);
    CKV_ArchiveSaver(const CKV_ArchiveSaver&) = delete;
    CKV_ArchiveSaver& operator=(const CKV_ArchiveSaver&) = delete;

    CKV_ArchiveSaver& operator<<(uint8 value);
    CKV_ArchiveSaver& operator<<(bool value);
    CKV_ArchiveSaver& operator<<(int value);
    CKV_ArchiveSaver& operator<<(unsigned int value);
    CKV_ArchiveSaver& operator<<(float value);
    CKV_ArchiveSaver& operator<<(long long value);
    CKV_ArchiveSaver& operator<<(const CKV_ByteStringC& text);
    CKV_ArchiveSaver& operator<<(const CKV_ByteString& text);
    CKV_ArchiveSaver& operator<<(const char* text);
    CKV_ArchiveSaver& operator<<(const CKV_WideString& text);
    CKV_ArchiveSaver& operator<<(const wchar_t* text);
    // Raw bytes without a length; null data writes size zero bytes.
    void Write(const void* data, int size);

    // The bytes saved into the buffer (none while a stream is attached).
    const uint8* GetBuffer() const { return m_SavingBuf.GetBuffer(); }
    int GetLength() const { return m_SavingBuf.GetSize(); }
    CKV_ByteStringC GetByteString() const { return m_SavingBuf.GetByteString(); }
    bool IsFailed() const { return m_bFailed; }

    CKV_BinaryBuf m_SavingBuf;
    IKV_FileStream* m_pStream;
    bool m_bFailed;

private:
    bool Put(const void* data, int size);
    bool PutPair(const void* a, int sizeA, const void* b, int sizeB);
    void PutString(const uint8* data, int64 size);
};

// Reads from memory it does not own. Past the end, targets keep their values
// (a string whose length was read stays empty).
class CKV_ArchiveLoader {
public:
    CKV_ArchiveLoader(const uint8* data, uint32 size);

    bool IsEOF() const { return m_LoadingPos >= m_LoadingSize; }
    CKV_ArchiveLoader& operator>>(uint8& value);
    CKV_ArchiveLoader& operator>>(bool& value);
    CKV_ArchiveLoader& operator>>(int& value);
    CKV_ArchiveLoader& operator>>(unsigned int& value);
    CKV_ArchiveLoader& operator>>(float& value);
    CKV_ArchiveLoader& operator>>(long long& value);
    CKV_ArchiveLoader& operator>>(CKV_ByteString& text);
    // Drops the saver's final zero unit; an odd last byte is ignored.
    CKV_ArchiveLoader& operator>>(CKV_WideString& text);
    bool Read(void* buffer, uint32 size);

    uint32 m_LoadingPos;
    const uint8* m_pLoadingBuf;
    uint32 m_LoadingSize;

private:
    bool Take(void* out, uint32 size);
    // The bytes of a stored byte string, or null (with size 0) for none.
    const uint8* TakeString(uint32& size, bool& read);
};

class CKV_BitStream {
public:
    CKV_BitStream() : m_BitPos(0), m_BitSize(0), m_pData(nullptr) {}

    // Refuses (and holds no data) from 2^29 bytes on, where the bit size
    // would not fit.
    bool Init(const uint8* data, uint32 size);
    void ByteAlign();
    // 1 to 32 bits, most significant first; 0 without moving for a count
    // above 32 or past the end.
    uint32 GetBits(uint32 count);
    uint32 GetPos() const { return m_BitPos; }
    uint32 GetBitsLeft() const { return m_BitSize - m_BitPos; }
    bool IsEOF() const { return m_BitPos >= m_BitSize; }

    uint32 m_BitPos;
    uint32 m_BitSize;
    const uint8* m_pData;
};

// ORs bits into the buffer from its first byte on, which must be zero, and
// appends zero bytes as it goes.
class CKV_BitWriter {
public:
    explicit CKV_BitWriter(CKV_BinaryBuf* pBuffer)
        : m_pBinBuf(pBuffer), m_BitPos(0), m_BytePos(0) {}

    // The count low bits of the value, most significant first; nothing for
    // a count outside 1..64 or when the buffer cannot grow.
    void WriteBits(long long value, int count);
    void ByteAlign();

    CKV_BinaryBuf* m_pBinBuf;
    int32 m_BitPos;
    int32 m_BytePos;
};

#endif  // KV_ARCHIVE_H
