// A cache of equal chunks of a file, and a read-only stream that reads any
// IKV_FileRead through such a cache.
//
// The chunk memory is the caller's (chunk size x count bytes, freed by the
// caller after the cache); the cache owns only its table. Entries in use
// come first, sorted by file offset; eviction is least recently used by use
// stamps, which are renumbered in their order when the counter wraps. A
// chunk that cannot be loaded whole is not entered: the read fails and the
// next one tries again.
#ifndef KV_FILECACHE_H
#define KV_FILECACHE_H

#include <pthread.h>

#include "kv_base.h"
#include "kv_memory.h"
#include "kv_stream.h"

struct KV_CACHECHUNK {
    uint8* m_pBuffer;
    int64 m_nOffset;
    uint32 m_dwStamp;
};

class CKV_FileCache {
public:
    explicit CKV_FileCache(_IKV_Allocator* pAllocator = nullptr);
    ~CKV_FileCache();
    CKV_FileCache(const CKV_FileCache&) = delete;
    CKV_FileCache& operator=(const CKV_FileCache&) = delete;

    // Null memory makes nothing and succeeds. Refuses negative or
    // overflowing sizes and a table that cannot be had.
    bool InitChunk(int32 chunkSize, int32 chunkCount, uint8* chunkMemory);
    void Clear();
    void Empty();
    bool ReadBlock(IKV_FileRead* file, void* buffer, int64 offset, size_t size);
    // The entry for the chunk offset, or null with index at the insertion point.
    KV_CACHECHUNK* SearchChunk(int32& index, int64 chunkOffset);
    // Loads the chunk into a free or the least recently used entry and moves
    // it to its sorted place (index, given as the insertion point, becomes
    // that place). Null when the chunk could not be read.
    KV_CACHECHUNK* CacheChunk(int32& index, int64 chunkOffset, IKV_FileRead* file);
    int32 FindMiniRefChunk();
    bool PreCache(IKV_FileRead* file, int64 offset, int32 chunkCount);

    _IKV_Allocator* m_pAllocator;
    int32 m_nChunkSize;
    int32 m_nChunkCount;
    int32 m_nUsed;
    int32 m_nLastUsed;
    uint32 m_dwCounter;
    KV_CACHECHUNK* m_pChunks;

private:
    uint32 NextStamp();
    void Stamp(KV_CACHECHUNK* chunk) { chunk->m_dwStamp = NextStamp(); }
};

struct KV_CACHEDFILEDATA {
    explicit KV_CACHEDFILEDATA(_IKV_Allocator* pAllocator)
        : m_Cache(pAllocator), m_pFile(nullptr), m_nPos(0), m_bOwnFile(false) {}

    CKV_FileCache m_Cache;
    IKV_FileRead* m_pFile;
    int64 m_nPos;
    bool m_bOwnFile;
};

// Reads only. Every operation runs under its recursive mutex. A reader given
// an allocator at Init is freed through it at its last Release, so it must
// have been made in that allocator's memory.
class CKV_CachedFileRead : public IKV_FileStream, public CKV_Object {
public:
    CKV_CachedFileRead();
    ~CKV_CachedFileRead() override;

    // A chunk size below 4096 turns caching off; a second Init fails.
    bool Init(int32 chunkSize, int32 chunkCount, uint8* chunkMemory,
              _IKV_Allocator* pAllocator = nullptr);
    // Keeps the read position; forgets every cached chunk.
    bool AttachFile(IKV_FileRead* file, bool owns);
    bool PreCache(int64 offset, int32 chunkCount);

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
    bool WriteBlock(const void* data, size_t size) override;
    bool Flush() override;

    pthread_mutex_t m_Lock;
    KV_CACHEDFILEDATA* m_pData;
    int32 m_nRefCount;
};

#endif  // KV_FILECACHE_H
