// Chained hash maps keyed by pointers and by byte strings. Entries are carved
// from blocks (CKV_Plex) and recycled through a free list; the bucket table
// doubles while the map is small and stops growing above 10000 buckets.
#ifndef KV_MAP_H
#define KV_MAP_H

#include <stdint.h>

#include "kv_base.h"
#include "kv_bytestring.h"
#include "kv_memory.h"

// A walk position: null when no entry follows; KV_MAP_START_POSITION stands
// before the first entry; anything else is the entry the next call returns.
typedef void* KV_POSITION;
#define KV_MAP_START_POSITION (reinterpret_cast<KV_POSITION>(~static_cast<uintptr_t>(0)))

// The table and the entry blocks belong to one map: copying is refused, since
// two owners would release them twice.
class CKV_MapPtrToPtr : public CKV_Object {
public:
    struct CAssoc {
        CAssoc* pNext;
        void* key;
        void* value;
    };

    explicit CKV_MapPtrToPtr(int block_size = 10, _IKV_Allocator* pAllocator = nullptr);
    ~CKV_MapPtrToPtr();
    CKV_MapPtrToPtr(const CKV_MapPtrToPtr&) = delete;
    CKV_MapPtrToPtr& operator=(const CKV_MapPtrToPtr&) = delete;

    int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    uint32 GetHashTableSize() const { return m_nHashTableSize; }
    KV_POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : KV_MAP_START_POSITION; }

    bool Lookup(void* key, void*& value) const;
    // Null also when the key is absent.
    void* GetValueAt(void* key) const;
    // The value of key, inserted as null when absent. When the table or an
    // entry block cannot be allocated, a scratch value outside the map is
    // returned: nothing is inserted and the next call tries again.
    void*& operator[](void* key);
    bool RemoveKey(void* key);
    void RemoveAll();

    // A null position does nothing.
    void GetNextAssoc(KV_POSITION& pos, void*& key, void*& value) const;
    CAssoc* GetCurrentAssoc(KV_POSITION& pos) const;

    // For an empty map only; size 0 keeps the current size.
    void InitHashTable(unsigned int size, bool alloc_now = true);
    CAssoc* GetAssocAt(void* key, unsigned int& bucket) const;
    // A cleared entry linked into no bucket, counted; FreeAssoc gives it back.
    CAssoc* NewAssoc();
    void FreeAssoc(CAssoc* pAssoc);
    uint32 HashKey(void* key) const;
    bool ExpandHashTable();

    _IKV_Allocator* m_pAllocator;
    CAssoc** m_pHashTable;
    uint32 m_nHashTableSize;
    int32 m_nCount;
    CAssoc* m_pFreeList;
    CKV_Plex* m_pBlocks;
    int32 m_nBlockSize;
    void* m_Scratch;
};

class CKV_MapByteStringToPtr : public CKV_Object {
public:
    struct CAssoc {
        CAssoc* pNext;
        uint32 nHashValue;  // the bucket: the key's hash modulo the table size
        CKV_ByteString key;
        void* value;
    };

    explicit CKV_MapByteStringToPtr(int block_size = 10, _IKV_Allocator* pAllocator = nullptr);
    ~CKV_MapByteStringToPtr();
    CKV_MapByteStringToPtr(const CKV_MapByteStringToPtr&) = delete;
    CKV_MapByteStringToPtr& operator=(const CKV_MapByteStringToPtr&) = delete;

    int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    uint32 GetHashTableSize() const { return m_nHashTableSize; }
    KV_POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : KV_MAP_START_POSITION; }

    bool Lookup(const CKV_ByteStringC& key, void*& value) const;
    // As the pointer map's: a scratch value when nothing can be allocated.
    void*& operator[](const CKV_ByteStringC& key);
    bool RemoveKey(const CKV_ByteStringC& key);
    void RemoveAll();

    // A null position does nothing.
    void GetNextAssoc(KV_POSITION& pos, CKV_ByteString& key, void*& value) const;
    void* GetNextValue(KV_POSITION& pos) const;
    CAssoc* GetCurrentAssoc(KV_POSITION& pos) const;

    // For an empty map only; size 0 keeps the current size.
    void InitHashTable(unsigned int size, bool alloc_now = true);
    CAssoc* GetAssocAt(const CKV_ByteStringC& key, unsigned int& bucket) const;
    CAssoc* NewAssoc();
    void FreeAssoc(CAssoc* pAssoc);
    // Bytes taken unsigned: h = h * 31 + b.
    uint32 HashKey(const CKV_ByteStringC& key) const;
    bool ExpendHashTable();

    _IKV_Allocator* m_pAllocator;
    CAssoc** m_pHashTable;
    uint32 m_nHashTableSize;
    int32 m_nCount;
    CAssoc* m_pFreeList;
    CKV_Plex* m_pBlocks;
    int32 m_nBlockSize;
    void* m_Scratch;
};

#endif  // KV_MAP_H
