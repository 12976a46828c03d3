// A buffered output channel: appended bytes collect in a fixed-size buffer,
// and each buffer an append fills is handed to DoWork within that append.
// Numbers are appended as decimal text. CKV_FileBufferArchive hands the
// bytes to a writable stream.
#ifndef KV_BUFFERARCHIVE_H
#define KV_BUFFERARCHIVE_H

#include "kv_base.h"
#include "kv_memory.h"
#include "kv_stream.h"
#include "kv_string.h"

class IKV_BufferArchive {
public:
    IKV_BufferArchive(int size, _IKV_Allocator* pAllocator);
    virtual ~IKV_BufferArchive();
    virtual void Clear();
    virtual bool DoWork(const void* data, size_t size) = 0;

    // Hands the waiting bytes to DoWork and empties the buffer whatever it says.
    bool Flush();
    // The size, 0 for nothing to append, or -1 when the buffer cannot be
    // had, DoWork failed (the buffered bytes are gone), the buffer size is
    // not positive or the block has 2^31 bytes or more.
    int32 AppendBlock(const void* data, size_t size);
    int32 AppendByte(uint8 byte);
    // Unsigned decimal.
    int32 AppendDWord(uint32 value);
    int32 AppendInt64(int64 value);
    int32 AppendString(const CKV_ByteStringC& text);

    _IKV_Allocator* m_pAllocator;
    int32 m_BufSize;
    uint8* m_pBuffer;
    int32 m_Length;

protected:
    void FreeBuffer();
};

class CKV_FileBufferArchive : public IKV_BufferArchive, public CKV_Object {
public:
    CKV_FileBufferArchive(int size, _IKV_Allocator* pAllocator = nullptr);
    ~CKV_FileBufferArchive() override;

    // Releases a file taken over; waiting bytes are discarded.
    void Clear() override;
    bool DoWork(const void* data, size_t size) override;
    // DoWork of the waiting bytes, then the file's Flush.
    bool Flush();
    // Releases only a file taken over before (never the one given again).
    bool AttachFile(IKV_StreamWrite* file, bool takeOver);
    // Created when missing, emptied when present; taken over.
    bool AttachFile(const wchar_t* fileName);
    bool AttachFile(const char* fileName);

    IKV_StreamWrite* m_pFile;
    bool m_bTakeOver;

private:
    void LetGo();
    template <class Char>
    bool AttachNamed(const Char* fileName);
};

#endif  // KV_BUFFERARCHIVE_H
