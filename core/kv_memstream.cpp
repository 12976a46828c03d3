/*
 * Implements a reference-counted byte stream in memory, held as one contiguous block or as a table
 * of equally sized chunks. A write grows the storage, zeroes any gap and copies; reads and writes
 * reach the bytes through ForEachPiece, which hides the two layouts. m_nTotalSize is the capacity,
 * m_nCurSize the bytes in use and m_nCurPos an absolute position, while read and write offsets
 * count from the start of the sub-range when one is set. Locked methods call one another, so
 * m_Lock has to be recursive. The ownership flag decides whether blocks are freed with the stream.
 */
#include "kv_memstream.h"

#include <stdint.h>
#include <string.h>

#include "kv_objectutil.h"
#include "kv_thread.h"

namespace {

const size_t kDefaultGrowSize = 65536;
// This floor also keeps m_nGrowSize above zero, which the divisions by it rely on.
const size_t kMinGrowSize = 4096;

size_t Max(size_t a, size_t b) {
    return a > b ? a : b;
}

}  // namespace

CKV_MemoryStream::CKV_MemoryStream(uint32 flags, _IKV_Allocator* pAllocator)
    : m_Blocks(sizeof(uint8*), pAllocator),
      m_nRefCount(1),
      m_nTotalSize(0),
      m_nCurSize(0),
      m_nCurPos(0),
      m_nGrowSize(kDefaultGrowSize),
      m_dwFlags(flags),
      m_bUseRange(false),
      m_nOffset(0),
      m_nSize(0) {
    KV_Mutex_Initialize(&m_Lock);
}

CKV_MemoryStream::~CKV_MemoryStream() {
    FreeBlocks();
    KV_Mutex_Destroy(&m_Lock);
}

void CKV_MemoryStream::FreeBlocks() {
    if (m_dwFlags & KV_MEMSTREAM_OwnsBuffer) {
        for (int i = 0; i < m_Blocks.GetSize(); i++)
            KVMEM_AllocatorFree(Allocator(), Block(i));
    }
    m_Blocks.SetSize(0, -1);
}

bool CKV_MemoryStream::AttachBuffer(void* buffer, size_t size) {
    // Contiguous streams hold at most one entry: reuse it, so that taking a
    // caller's buffer cannot fail once the stream has had a block.
    if (m_Blocks.GetSize() == 0 && !m_Blocks.SetSize(1, -1))
        return false;
    m_Blocks.SetSize(1, -1);
    reinterpret_cast<uint8**>(m_Blocks.m_pData)[0] = static_cast<uint8*>(buffer);
    // The whole buffer counts as content, so an append needs room beyond it. Locking and freeing
    // an earlier block are left to the caller.
    m_nTotalSize = m_nCurSize = size;
    m_nCurPos = 0;
    return true;
}

void CKV_MemoryStream::Release() {
    KV_Mutex_Lock(&m_Lock);
    // Kept in a local, because once the lock is released another thread's Release may delete the
    // object.
    bool last = --m_nRefCount == 0;
    // The mutex must be free before the destructor destroys it.
    KV_Mutex_Unlock(&m_Lock);
    if (last)
        KV_DeleteFrom(this, Allocator());
}

IKV_FileStream* CKV_MemoryStream::Retain() {
    CKV_MutexGuard lock(&m_Lock);
    m_nRefCount++;
    return this;
}

bool CKV_MemoryStream::IsEOF() {
    CKV_MutexGuard lock(&m_Lock);
    return GetPosition() >= GetSize();
}

int64 CKV_MemoryStream::GetPosition() {
    CKV_MutexGuard lock(&m_Lock);
    size_t start = m_bUseRange ? m_nOffset : 0;
    return (int64)m_nCurPos - (int64)start;
}

int64 CKV_MemoryStream::GetSize() {
    CKV_MutexGuard lock(&m_Lock);
    return (int64)(m_bUseRange ? m_nSize : m_nCurSize);
}

// Calls f(piece, done, n) for each stretch of [offset, offset + size) that
// lies in one block: piece points into the block, done counts the bytes
// before it.
template <class F>
void CKV_MemoryStream::ForEachPiece(size_t offset, size_t size, F f) const {
    if (m_dwFlags & KV_MEMSTREAM_Contiguous) {
        f(Block(0) + offset, (size_t)0, size);
        return;
    }
    // With chunks of 65536, 1000 bytes at offset 65000 become 536 bytes from block 0 and 464 from
    // the start of block 1. This needs all chunks to have the same size.
    size_t i = offset / m_nGrowSize, in = offset % m_nGrowSize, done = 0;
    while (done < size) {
        size_t n = m_nGrowSize - in < size - done ? m_nGrowSize - in : size - done;
        f(Block((int)i) + in, done, n);
        done += n;
        i++;
        in = 0;
    }
}

bool CKV_MemoryStream::DataOffset(int64 offset, size_t& out) const {
    if (offset < 0)
        return false;
    uint64 off = (uint64)offset;
    if (m_bUseRange) {
        if (off > SIZE_MAX - m_nOffset)
            return false;
        off += m_nOffset;
    }
    out = (size_t)off;
    return true;
}

bool CKV_MemoryStream::ReadBlock(void* buffer, int64 offset, size_t size) {
    CKV_MutexGuard lock(&m_Lock);
    size_t off;
    if (!buffer || size == 0 || !DataOffset(offset, off))
        return false;
    // All or nothing: with 100 bytes of content, 20 bytes at 90 fail because 90 > 80, and the
    // position stays. size is compared first so that the subtraction cannot wrap.
    if (size > m_nCurSize || off > m_nCurSize - size)
        return false;
    m_nCurPos = off + size;
    uint8* out = static_cast<uint8*>(buffer);
    ForEachPiece(off, size, [out](uint8* p, size_t done, size_t n) { memcpy(out + done, p, n); });
    return true;
}

size_t CKV_MemoryStream::ReadBlock(void* buffer, size_t size) {
    CKV_MutexGuard lock(&m_Lock);
    if (m_nCurPos >= m_nCurSize)
        return 0;
    if (m_bUseRange) {
        size_t end = m_nOffset + m_nSize;
        if (m_nCurPos >= end)
            return 0;
        if (size > end - m_nCurPos)
            size = end - m_nCurPos;
    }
    if (size > m_nCurSize - m_nCurPos)
        size = m_nCurSize - m_nCurPos;
    // GetPosition is relative and the other overload adds the range start back. With a range of 30
    // bytes at 20 and m_nCurPos 45, a request for 10 bytes is clipped to 5.
    return ReadBlock(buffer, GetPosition(), size) ? size : 0;
}

bool CKV_MemoryStream::SetSubRange(int64 offset, int64 size) {
    CKV_MutexGuard lock(&m_Lock);
    // The offset counts from the start of the content, not of an earlier range. Since the range
    // must fit inside the content, m_nOffset + m_nSize cannot overflow later.
    if (offset < 0 || size < 0 || (uint64)offset > m_nCurSize ||
        (uint64)size > m_nCurSize - (uint64)offset)
        return false;
    m_bUseRange = true;
    m_nOffset = (size_t)offset;
    m_nSize = (size_t)size;
    m_nCurPos = m_nOffset;
    return true;
}

void CKV_MemoryStream::ClearSubRange() {
    CKV_MutexGuard lock(&m_Lock);
    // m_nCurPos is absolute and stays, so position 25 in a range at 20 now reads as 45.
    m_bUseRange = false;
}

bool CKV_MemoryStream::GrowContiguous(size_t end) {
    if (end <= m_nTotalSize)
        return true;
    bool hasBlock = m_Blocks.GetSize() > 0;
    // Growing would reallocate a caller's buffer through our allocator.
    if (hasBlock && !(m_dwFlags & KV_MEMSTREAM_OwnsBuffer))
        return false;
    size_t g = m_nGrowSize;
    if (end > SIZE_MAX - (g - 1))
        return false;
    // With a grow size of 65536 and a capacity of 1048576, end 1048577 rounds up to 1114112, and
    // the doubling then raises it to 2097152.
    size_t cap = (end + g - 1) / g * g;
    // Doubling keeps a long run of appends linear in the bytes written.
    if (m_nTotalSize <= SIZE_MAX / 2 && cap < 2 * m_nTotalSize)
        cap = 2 * m_nTotalSize;
    uint8* p;
    if (hasBlock) {
        // The block may move, which ends the use of pointers from FirstBlock. On failure the table
        // still holds the old block.
        p = static_cast<uint8*>(KVMEM_AllocatorRealloc(Allocator(), Block(0), cap));
        if (!p)
            return false;
    } else {
        p = static_cast<uint8*>(KVMEM_AllocatorAlloc(Allocator(), cap));
        if (!p)
            return false;
        if (!m_Blocks.SetSize(1, -1)) {
            KVMEM_AllocatorFree(Allocator(), p);
            return false;
        }
        m_dwFlags |= KV_MEMSTREAM_OwnsBuffer;
    }
    reinterpret_cast<uint8**>(m_Blocks.m_pData)[0] = p;
    m_nTotalSize = cap;
    return true;
}

bool CKV_MemoryStream::GrowChunked(size_t end) {
    if (end <= m_nTotalSize)
        return true;
    size_t g = m_nGrowSize;
    size_t more = end - m_nTotalSize;
    // Rounded up: with chunks of 65536, going from 65536 to 200000 bytes needs 134464 more, so
    // three chunks.
    size_t need = more / g + (more % g != 0);
    int n = m_Blocks.GetSize();
    if (need > (size_t)(INT32_MAX - n) || !m_Blocks.SetSize(n + (int)need, -1))
        return false;
    size_t got = 0;
    for (; got < need; got++) {
        void* p = KVMEM_AllocatorAlloc(Allocator(), g);
        if (!p)
            break;
        reinterpret_cast<uint8**>(m_Blocks.m_pData)[n + got] = static_cast<uint8*>(p);
    }
    // The blocks obtained stay and are counted; the table holds exactly them.
    m_Blocks.SetSize(n + (int)got, -1);
    m_nTotalSize += got * g;
    return got == need;
}

// data must not point into this stream, since growing may move the block before the copy.
bool CKV_MemoryStream::WriteBlock(const void* data, int64 offset, size_t size) {
    CKV_MutexGuard lock(&m_Lock);
    size_t off;
    if (!data || size == 0 || !DataOffset(offset, off) || size > SIZE_MAX - off)
        return false;
    size_t end = off + size;
    bool grown = (m_dwFlags & KV_MEMSTREAM_Contiguous) ? GrowContiguous(end) : GrowChunked(end);
    if (!grown)
        return false;
    // New blocks hold whatever the allocator left in them. Writing 10 bytes at 150 after 100 bytes
    // of content zeroes 100 to 149 and makes the size 160.
    if (off > m_nCurSize)
        ForEachPiece(m_nCurSize, off - m_nCurSize,
                     [](uint8* p, size_t, size_t n) { memset(p, 0, n); });
    const uint8* in = static_cast<const uint8*>(data);
    ForEachPiece(off, size, [in](uint8* p, size_t done, size_t n) { memcpy(p, in + done, n); });
    if (end > m_nCurSize)
        m_nCurSize = end;
    m_nCurPos = end;
    return true;
}

bool CKV_MemoryStream::WriteBlock(const void* data, size_t size) {
    CKV_MutexGuard lock(&m_Lock);
    // Starts at GetSize(), not at the current position. Holding the lock over both calls keeps two
    // threads from choosing the same offset.
    return WriteBlock(data, GetSize(), size);
}

bool CKV_MemoryStream::Flush() {
    return true;
}

bool CKV_MemoryStream::IsContiguous() {
    CKV_MutexGuard lock(&m_Lock);
    return (m_dwFlags & KV_MEMSTREAM_Contiguous) != 0;
}

void CKV_MemoryStream::ReserveGrowth(size_t initSize, size_t growSize) {
    CKV_MutexGuard lock(&m_Lock);
    if (m_dwFlags & KV_MEMSTREAM_Contiguous) {
        if (m_Blocks.GetSize() == 0) {
            // The capacity stays: the first write that needs room
            // reallocates this block to its rounded size.
            size_t n = Max(initSize, kMinGrowSize);
            void* p = KVMEM_AllocatorAlloc(Allocator(), n);
            if (p) {
                if (m_Blocks.SetSize(1, -1)) {
                    reinterpret_cast<uint8**>(m_Blocks.m_pData)[0] = static_cast<uint8*>(p);
                    m_dwFlags |= KV_MEMSTREAM_OwnsBuffer;
                } else {
                    KVMEM_AllocatorFree(Allocator(), p);
                }
            }
        }
        m_nGrowSize = Max(growSize, kMinGrowSize);
    } else if (m_Blocks.GetSize() == 0) {
        // Fixed once chunks exist, because ForEachPiece finds a byte by dividing by this size.
        m_nGrowSize = Max(growSize, kMinGrowSize);
    }
}

uint8* CKV_MemoryStream::FirstBlock() {
    CKV_MutexGuard lock(&m_Lock);
    return m_Blocks.GetSize() > 0 ? Block(0) : nullptr;
}

// An owned buffer must come from this stream's allocator, which will resize and free it. Passing
// the current block again is allowed: it is not freed before being attached.
void CKV_MemoryStream::AdoptBuffer(void* buffer, size_t size, bool owns) {
    CKV_MutexGuard lock(&m_Lock);
    if (!(m_dwFlags & KV_MEMSTREAM_Contiguous))
        return;
    if (m_Blocks.GetSize() > 0 && (m_dwFlags & KV_MEMSTREAM_OwnsBuffer) && Block(0) != buffer)
        KVMEM_AllocatorFree(Allocator(), Block(0));
    m_dwFlags = KV_MEMSTREAM_Contiguous | (owns ? KV_MEMSTREAM_OwnsBuffer : 0);
    m_bUseRange = false;
    m_nOffset = m_nSize = 0;
    if (!buffer || !AttachBuffer(buffer, size)) {
        m_Blocks.SetSize(0, -1);
        m_nTotalSize = m_nCurSize = m_nCurPos = 0;
    }
}

void CKV_MemoryStream::DisownBuffer() {
    CKV_MutexGuard lock(&m_Lock);
    if (!(m_dwFlags & KV_MEMSTREAM_Contiguous))
        return;
    // The block is dropped without being freed, so a caller that wants it must fetch it with
    // FirstBlock beforehand. The stream goes on as an empty chunked one.
    m_Blocks.SetSize(0, -1);
    m_nTotalSize = m_nCurSize = m_nCurPos = 0;
    m_dwFlags = KV_MEMSTREAM_OwnsBuffer;
    m_bUseRange = false;
    m_nOffset = m_nSize = 0;
}

IKV_MemoryStream* KV_CreateMemoryStream(uint8* buffer, size_t size, bool owns,
                                        _IKV_Allocator* pAllocator) {
    uint32 flags = KV_MEMSTREAM_Contiguous | (owns ? KV_MEMSTREAM_OwnsBuffer : 0);
    CKV_MemoryStream* p = KV_NewFrom<CKV_MemoryStream>(pAllocator, flags, pAllocator);
    if (!p)
        return nullptr;
    if (buffer && !p->AttachBuffer(buffer, size)) {
        // The caller keeps the buffer when no stream could take it.
        p->m_dwFlags &= ~KV_MEMSTREAM_OwnsBuffer;
        p->Release();
        return nullptr;
    }
    return p;
}

IKV_MemoryStream* KV_CreateMemoryStream(bool contiguous, _IKV_Allocator* pAllocator) {
    // Blocks will come from the stream's own allocator, so it owns them; none is allocated before
    // the first write or ReserveGrowth.
    uint32 flags = (contiguous ? KV_MEMSTREAM_Contiguous : 0) | KV_MEMSTREAM_OwnsBuffer;
    return KV_NewFrom<CKV_MemoryStream>(pAllocator, flags, pAllocator);
}
