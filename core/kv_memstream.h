// Memory streams: the file-stream interfaces over memory, in one contiguous
// block or in a table of equal blocks that never move once written.
//
// Every operation runs under the stream's recursive mutex. Positions count
// from the start of the data; while a sub-range is set, offsets and the
// reported position count from its start. Positioned reads are bounded by the
// data size, not by the sub-range. Bytes that a write skips over read as
// zeros. A write never grows a block that the stream does not own: it fails
// and writes nothing. After any failed growth the stream keeps the blocks,
// capacity and data it had.
#ifndef KV_MEMSTREAM_H
#define KV_MEMSTREAM_H

#include <pthread.h>

#include "kv_array.h"
#include "kv_base.h"
#include "kv_memory.h"
#include "kv_stream.h"

#define KV_MEMSTREAM_Contiguous 1
#define KV_MEMSTREAM_OwnsBuffer 2

class IKV_MemoryStream : public IKV_FileStream {
public:
    virtual bool IsContiguous() = 0;
    // Contiguous: takes a first block of max(initSize, 4096) bytes when there
    // is none. Both layouts: the grow size becomes max(growSize, 4096), in
    // chunked layout only while there is no block.
    virtual void ReserveGrowth(size_t initSize, size_t growSize) = 0;
    virtual uint8* FirstBlock() = 0;
    // Contiguous layout only. A block the stream owned before is freed; a
    // caller that wants to keep it takes it with FirstBlock and DisownBuffer.
    virtual void AdoptBuffer(void* buffer, size_t size, bool owns) = 0;
    // Contiguous layout only: forgets the block without freeing it; the
    // stream is then an empty chunked stream owning what it takes later.
    virtual void DisownBuffer() = 0;
};

class CKV_MemoryStream : public IKV_MemoryStream, public CKV_Object {
public:
    CKV_MemoryStream(uint32 flags, _IKV_Allocator* pAllocator);
    ~CKV_MemoryStream() override;

    // IKV_FileStream
    void Release() override;
    IKV_FileStream* Retain() override;
    bool IsEOF() override;
    int64 GetPosition() override;
    int64 GetSize() override;
    size_t ReadBlock(void* buffer, size_t size) override;
    bool ReadBlock(void* buffer, int64 offset, size_t size) override;
    bool SetSubRange(int64 offset, int64 size) override;
    void ClearSubRange() override;
    bool WriteBlock(const void* data, int64 offset, size_t size) override;
    // Appends at GetSize(), with the size and the write under one lock.
    bool WriteBlock(const void* data, size_t size) override;
    bool Flush() override;

    // IKV_MemoryStream
    bool IsContiguous() override;
    void ReserveGrowth(size_t initSize, size_t growSize) override;
    uint8* FirstBlock() override;
    void AdoptBuffer(void* buffer, size_t size, bool owns) override;
    void DisownBuffer() override;

    // Makes the stream one block over a caller's buffer; false when the
    // block table cannot take it.
    bool AttachBuffer(void* buffer, size_t size);

    pthread_mutex_t m_Lock;
    CKV_BasicArray m_Blocks;  // uint8* units
    int32 m_nRefCount;
    size_t m_nTotalSize;  // capacity
    size_t m_nCurSize;    // data size
    size_t m_nCurPos;
    size_t m_nGrowSize;
    uint32 m_dwFlags;
    bool m_bUseRange;
    size_t m_nOffset;
    size_t m_nSize;

private:
    _IKV_Allocator* Allocator() const { return m_Blocks.GetAllocator(); }
    uint8* Block(int i) const { return reinterpret_cast<uint8**>(m_Blocks.m_pData)[i]; }
    void FreeBlocks();
    bool GrowContiguous(size_t end);
    bool GrowChunked(size_t end);
    // The offset in the data of a stream offset (shifted by the sub-range).
    bool DataOffset(int64 offset, size_t& out) const;
    template <class F>
    void ForEachPiece(size_t offset, size_t size, F f) const;
};

// A stream over a caller's buffer: contiguous, capacity and data size the
// buffer's size; it owns (and in the end frees through the allocator) the
// buffer when owns is set. Null when the stream cannot be made.
IKV_MemoryStream* KV_CreateMemoryStream(uint8* buffer, size_t size, bool owns = false,
                                        _IKV_Allocator* pAllocator = nullptr);
// An empty stream that owns what it takes.
IKV_MemoryStream* KV_CreateMemoryStream(bool contiguous = false,
                                        _IKV_Allocator* pAllocator = nullptr);

#endif  // KV_MEMSTREAM_H
