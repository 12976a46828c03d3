/*
 * Serves file reads from chunks kept in memory that the caller supplies. The table holds its used
 * entries first, sorted by file offset; SearchChunk finds an entry or the place where it belongs,
 * and CacheChunk fills a free slot or the least recently stamped one and moves the entry to that
 * place. CKV_CachedFileRead puts a mutex, a position and a reference count around the cache; it
 * needs Init and then AttachFile before it can read, and it checks requests against the file size.
 * Without chunk memory, reads go straight to the file.
 */
#include "kv_filecache.h"

#include <stdint.h>
#include <string.h>

#include "kv_objectutil.h"
#include "kv_thread.h"

namespace {

const int32 kMinChunkSize = 4096;

}  // namespace

// ---------------------------------------------------------------- CKV_FileCache

CKV_FileCache::CKV_FileCache(_IKV_Allocator* pAllocator)
    : m_pAllocator(pAllocator),
      m_nChunkSize(0),
      m_nChunkCount(0),
      m_nUsed(0),
      m_nLastUsed(0),
      m_dwCounter(0),
      m_pChunks(nullptr) {}

CKV_FileCache::~CKV_FileCache() {
    Empty();
}

// Frees only the table. The chunk memory stays with whoever gave it to InitChunk and has to
// outlive the cache's use of it.
void CKV_FileCache::Empty() {
    if (m_pChunks)
        KVMEM_AllocatorFree(m_pAllocator, m_pChunks);
    m_pChunks = nullptr;
    m_nChunkSize = m_nChunkCount = m_nUsed = m_nLastUsed = 0;
    m_dwCounter = 0;
}

bool CKV_FileCache::InitChunk(int32 chunkSize, int32 chunkCount, uint8* chunkMemory) {
    if (!chunkMemory)
        return true;
    size_t bytes, table;
    if (chunkSize < 1 || chunkCount < 1 ||
        __builtin_mul_overflow((size_t)chunkSize, (size_t)chunkCount, &bytes) ||
        bytes > (size_t)PTRDIFF_MAX ||
        __builtin_mul_overflow(sizeof(KV_CACHECHUNK), (size_t)chunkCount, &table))
        return false;
    // Allocated before Empty drops the old table, so a failed allocation leaves the cache as it
    // was.
    KV_CACHECHUNK* p = static_cast<KV_CACHECHUNK*>(KVMEM_AllocatorAlloc(m_pAllocator, table));
    if (!p)
        return false;
    Empty();
    m_pChunks = p;
    memset(m_pChunks, 0, table);
    m_nChunkSize = chunkSize;
    m_nChunkCount = chunkCount;
    for (int32 i = 0; i < chunkCount; i++)
        m_pChunks[i].m_pBuffer = chunkMemory + (size_t)i * (size_t)chunkSize;
    return true;
}

// Each slot keeps its buffer pointer, so the cache can be filled again without another InitChunk.
void CKV_FileCache::Clear() {
    m_nLastUsed = 0;
    m_dwCounter = 0;
    for (int32 i = 0; i < m_nUsed; i++) {
        m_pChunks[i].m_nOffset = 0;
        m_pChunks[i].m_dwStamp = 0;
    }
    m_nUsed = 0;
}

uint32 CKV_FileCache::NextStamp() {
    if (++m_dwCounter != 0)
        return m_dwCounter;
    // The counter wrapped: renumber the stamps 1..n in their order (ties by
    // index) so that the oldest chunk stays the one evicted first. An entry
    // renumbered is marked by its complemented offset (offsets are never
    // negative) until all are done.
    for (int32 r = 1; r <= m_nUsed; r++) {
        // Stamps 7, 4294967295 and 9 become 1, 3 and 2, and the new stamp is 4. The complement
        // also marks offset 0, as -1, where a plain minus would leave it 0.
        int32 next = -1;
        for (int32 i = 0; i < m_nUsed; i++) {
            if (m_pChunks[i].m_nOffset >= 0 &&
                (next < 0 || m_pChunks[i].m_dwStamp < m_pChunks[next].m_dwStamp))
                next = i;
        }
        m_pChunks[next].m_nOffset = ~m_pChunks[next].m_nOffset;
        m_pChunks[next].m_dwStamp = (uint32)r;
    }
    for (int32 i = 0; i < m_nUsed; i++)
        m_pChunks[i].m_nOffset = ~m_pChunks[i].m_nOffset;
    m_dwCounter = (uint32)m_nUsed + 1;
    return m_dwCounter;
}

// Sets index to the hit or, on a miss, to the slot where the offset belongs. With nothing in use
// index is left alone, so callers start it at 0.
KV_CACHECHUNK* CKV_FileCache::SearchChunk(int32& index, int64 chunkOffset) {
    if (!m_pChunks || m_nUsed < 1)
        return nullptr;
    int32 last = m_nLastUsed < m_nUsed ? m_nLastUsed : m_nUsed - 1;
    int64 lastOffset = m_pChunks[last].m_nOffset;
    if (lastOffset == chunkOffset) {
        index = last;
        return &m_pChunks[last];
    }
    int32 low, high;
    if (lastOffset > chunkOffset) {
        low = 0;
        high = last - 1;
    } else {
        low = last + 1;
        high = m_nUsed - 1;
    }
    // With offsets 0, 8192 and 12288 and the last use at 8192, a search for 4096 looks only at
    // slot 0 and ends with low at 1, the place to insert.
    while (low <= high) {
        int32 mid = (low + high) / 2;
        int64 o = m_pChunks[mid].m_nOffset;
        if (o == chunkOffset) {
            index = mid;
            return &m_pChunks[mid];
        }
        if (o > chunkOffset)
            high = mid - 1;
        else
            low = mid + 1;
    }
    index = low;
    return nullptr;
}

// Meant for a full table: an unused slot has stamp 0 and would win over the stamped ones. Of equal
// stamps the lowest index is taken.
int32 CKV_FileCache::FindMiniRefChunk() {
    if (!m_pChunks || m_nChunkCount < 1)
        return 0;
    int32 best = 0;
    for (int32 i = 1; i < m_nChunkCount; i++) {
        if (m_pChunks[i].m_dwStamp < m_pChunks[best].m_dwStamp)
            best = i;
    }
    return best;
}

// On entry index is where chunkOffset belongs; on return it is the slot taken, which is one lower
// when the victim stood before it. The chunk must not be cached already, or the table would hold
// it twice.
KV_CACHECHUNK* CKV_FileCache::CacheChunk(int32& index, int64 chunkOffset, IKV_FileRead* file) {
    if (!m_pChunks || !file || chunkOffset < 0)
        return nullptr;
    bool fresh = m_nUsed < m_nChunkCount;
    int32 victim = fresh ? m_nUsed : FindMiniRefChunk();
    uint8* buffer = m_pChunks[victim].m_pBuffer;
    int64 size = file->GetSize();
    bool loaded = false;
    if (chunkOffset < size) {
        // The last chunk may be short: a file of 10000 bytes with 4096-byte chunks has 1808 bytes
        // at offset 8192. The rest of the buffer keeps old bytes, so callers must not ask past the
        // file's end.
        int64 n = size - chunkOffset < m_nChunkSize ? size - chunkOffset : m_nChunkSize;
        loaded = file->ReadBlock(buffer, chunkOffset, (size_t)n);
    }
    if (!loaded) {
        if (!fresh) {
            // The evicted chunk's bytes are gone: take its entry out of use.
            memmove(&m_pChunks[victim], &m_pChunks[victim + 1],
                    (size_t)(m_nUsed - victim - 1) * sizeof(KV_CACHECHUNK));
            // After the move the last slot repeats its neighbour's buffer pointer. It gets the
            // evicted buffer, so that each slot keeps one of its own.
            m_pChunks[m_nUsed - 1].m_pBuffer = buffer;
            m_pChunks[m_nUsed - 1].m_nOffset = 0;
            m_pChunks[m_nUsed - 1].m_dwStamp = 0;
            m_nUsed--;
            if (m_nLastUsed >= m_nUsed)
                m_nLastUsed = m_nUsed > 0 ? m_nUsed - 1 : 0;
        }
        return nullptr;
    }
    if (fresh)
        m_nUsed++;
    int32 place = victim;
    // With victim 1 and index 4, entries 2 and 3 move down to 1 and 2, and the new one goes into
    // slot 3.
    if (index > victim + 1) {
        memmove(&m_pChunks[victim], &m_pChunks[victim + 1],
                (size_t)(index - victim - 1) * sizeof(KV_CACHECHUNK));
        place = index - 1;
    } else if (index < victim) {
        memmove(&m_pChunks[index + 1], &m_pChunks[index],
                (size_t)(victim - index) * sizeof(KV_CACHECHUNK));
        place = index;
    }
    index = place;
    m_pChunks[place].m_pBuffer = buffer;
    m_pChunks[place].m_nOffset = chunkOffset;
    m_pChunks[place].m_dwStamp = 0;  // the caller stamps it next
    return &m_pChunks[place];
}

bool CKV_FileCache::ReadBlock(IKV_FileRead* file, void* buffer, int64 offset, size_t size) {
    if (!m_pChunks)
        return file && file->ReadBlock(buffer, offset, size);
    if (!file || offset < 0)
        return false;
    uint8* out = static_cast<uint8*>(buffer);
    int64 chunkOffset = offset - offset % m_nChunkSize;
    int32 index = 0;
    KV_CACHECHUNK* chunk = SearchChunk(index, chunkOffset);
    if (!chunk)
        chunk = CacheChunk(index, chunkOffset, file);
    for (;;) {
        if (!chunk)
            return false;
        // With 4096-byte chunks, 8000 bytes from offset 5000 come as 3192 bytes from place 904 of
        // the chunk at 4096, then 4096 and 712 bytes from the next two. If a later chunk fails,
        // the earlier parts are already in the buffer.
        size_t in = (size_t)(offset - chunk->m_nOffset);
        size_t n = (size_t)m_nChunkSize - in;
        if (n > size)
            n = size;
        if (n)
            memcpy(out, chunk->m_pBuffer + in, n);
        Stamp(chunk);
        m_nLastUsed = index;
        out += n;
        offset += (int64)n;
        size -= n;
        if (size == 0)
            return true;
        // Taken before CacheChunk moves entries, after which chunk may point at another one.
        int64 next = chunk->m_nOffset + m_nChunkSize;
        if (index + 1 < m_nUsed && m_pChunks[index + 1].m_nOffset == next) {
            index++;
            chunk = &m_pChunks[index];
        } else {
            index++;
            chunk = CacheChunk(index, next, file);
        }
    }
}

// Reaching the file's end early still gives true. Asking for more chunks than the cache has evicts
// the first ones again.
bool CKV_FileCache::PreCache(IKV_FileRead* file, int64 offset, int32 chunkCount) {
    if (!m_pChunks || !file || offset < 0 || chunkCount < 1)
        return false;
    int64 size = file->GetSize();
    if (offset >= size)
        return false;
    int64 chunkOffset = offset - offset % m_nChunkSize;
    for (int32 i = 0; i < chunkCount && chunkOffset < size; i++) {
        int32 index = 0;
        KV_CACHECHUNK* chunk = SearchChunk(index, chunkOffset);
        if (!chunk)
            chunk = CacheChunk(index, chunkOffset, file);
        if (!chunk)
            return false;
        Stamp(chunk);
        chunkOffset += m_nChunkSize;
    }
    return true;
}

// ---------------------------------------------------------------- CKV_CachedFileRead

CKV_CachedFileRead::CKV_CachedFileRead() : m_pData(nullptr), m_nRefCount(1) {
    KV_Mutex_Initialize(&m_Lock);
}

CKV_CachedFileRead::~CKV_CachedFileRead() {
    if (m_pData) {
        // Copied first, as it is stored inside the block that is destroyed and freed below.
        _IKV_Allocator* pAllocator = m_pData->m_Cache.m_pAllocator;
        if (m_pData->m_bOwnFile && m_pData->m_pFile)
            m_pData->m_pFile->Release();
        m_pData->~KV_CACHEDFILEDATA();
        KVMEM_AllocatorFree(pAllocator, m_pData);
        m_pData = nullptr;
    }
    KV_Mutex_Destroy(&m_Lock);
}

bool CKV_CachedFileRead::Init(int32 chunkSize, int32 chunkCount, uint8* chunkMemory,
                              _IKV_Allocator* pAllocator) {
    CKV_MutexGuard lock(&m_Lock);
    if (m_pData)
        return false;
    // A size of 0 makes InitChunk fail when there is chunk memory; with null memory it succeeds
    // without chunks.
    if (chunkSize < kMinChunkSize)
        chunkSize = chunkCount = 0;
    // KV_CACHEDFILEDATA is no CKV_Object: without an allocator it comes from
    // the default manager.
    void* p = KVMEM_AllocatorAlloc(pAllocator, sizeof(KV_CACHEDFILEDATA));
    if (!p)
        return false;
    m_pData = new (p) KV_CACHEDFILEDATA(pAllocator);
    return m_pData->m_Cache.InitChunk(chunkSize, chunkCount, chunkMemory);
}

// With owns true the caller's reference is handed over, to be released when another file is
// attached or at the end. The cached chunks came from the former file, hence the Clear.
bool CKV_CachedFileRead::AttachFile(IKV_FileRead* file, bool owns) {
    CKV_MutexGuard lock(&m_Lock);
    if (!m_pData)
        return false;
    if (m_pData->m_bOwnFile && m_pData->m_pFile && m_pData->m_pFile != file)
        m_pData->m_pFile->Release();
    m_pData->m_pFile = file;
    m_pData->m_bOwnFile = owns;
    m_pData->m_Cache.Clear();
    return true;
}

bool CKV_CachedFileRead::PreCache(int64 offset, int32 chunkCount) {
    CKV_MutexGuard lock(&m_Lock);
    if (!m_pData)
        return false;
    return m_pData->m_Cache.PreCache(m_pData->m_pFile, offset, chunkCount);
}

void CKV_CachedFileRead::Release() {
    KV_Mutex_Lock(&m_Lock);
    bool last = --m_nRefCount == 0;
    KV_Mutex_Unlock(&m_Lock);
    if (!last)
        return;
    // Read before the destructor frees the data. The object itself must have been made with the
    // allocator given to Init.
    _IKV_Allocator* pAllocator = m_pData ? m_pData->m_Cache.m_pAllocator : nullptr;
    KV_DeleteFrom(this, pAllocator);
}

IKV_FileStream* CKV_CachedFileRead::Retain() {
    CKV_MutexGuard lock(&m_Lock);
    m_nRefCount++;
    return this;
}

bool CKV_CachedFileRead::IsEOF() {
    CKV_MutexGuard lock(&m_Lock);
    if (!m_pData || !m_pData->m_pFile)
        return true;
    return m_pData->m_nPos == m_pData->m_pFile->GetSize();
}

int64 CKV_CachedFileRead::GetPosition() {
    CKV_MutexGuard lock(&m_Lock);
    return m_pData ? m_pData->m_nPos : 0;
}

int64 CKV_CachedFileRead::GetSize() {
    CKV_MutexGuard lock(&m_Lock);
    return m_pData && m_pData->m_pFile ? m_pData->m_pFile->GetSize() : 0;
}

// A successful read also moves the sequential position: 50 bytes from offset 100 leave it at 150.
// A size of 0 is refused.
bool CKV_CachedFileRead::ReadBlock(void* buffer, int64 offset, size_t size) {
    CKV_MutexGuard lock(&m_Lock);
    if (offset < 0 || size == 0 || !m_pData || !m_pData->m_pFile)
        return false;
    int64 fileSize = m_pData->m_pFile->GetSize();
    if (offset > fileSize || (uint64)size > (uint64)(fileSize - offset))
        return false;
    if (!m_pData->m_Cache.ReadBlock(m_pData->m_pFile, buffer, offset, size))
        return false;
    m_pData->m_nPos = offset + (int64)size;
    return true;
}

size_t CKV_CachedFileRead::ReadBlock(void* buffer, size_t size) {
    CKV_MutexGuard lock(&m_Lock);
    if (!m_pData || !m_pData->m_pFile)
        return 0;
    int64 fileSize = m_pData->m_pFile->GetSize();
    int64 pos = m_pData->m_nPos;
    if (pos >= fileSize)
        return 0;
    if ((uint64)size > (uint64)(fileSize - pos))
        size = (size_t)(fileSize - pos);
    // The nested call locks again, so the mutex must be recursive, and it also advances the
    // position. At 9000 in a file of 10000 bytes, a request for 4096 has been cut to 1000.
    return ReadBlock(buffer, pos, size) ? size : 0;
}

// Sub-ranges, writes and flushes are refused from here on, as this stream only reads.
bool CKV_CachedFileRead::SetSubRange(int64, int64) {
    return false;
}

void CKV_CachedFileRead::ClearSubRange() {}

bool CKV_CachedFileRead::WriteBlock(const void*, int64, size_t) {
    return false;
}

bool CKV_CachedFileRead::WriteBlock(const void*, size_t) {
    return false;
}

bool CKV_CachedFileRead::Flush() {
    return false;
}
