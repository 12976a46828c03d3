/*
 * Implements two chained hash maps on one shared template, MapCore, which works directly on the
 * public fields of the map passed to it. An insertion through operator[] runs in a fixed order:
 * grow, find the bucket, make sure a table exists, take an entry, link it at the head of its
 * chain. Removal unlinks an entry and hands it to PutBack, which releases table and blocks once
 * the count reaches zero. The pointer map recomputes an entry's bucket from its key; the string
 * map stores it in nHashValue and constructs and destroys its keys by hand.
 */
#include "kv_map.h"

#include <new>

#include "kv_system.h"

namespace {

// Growth stops once the table is larger than this.
const uint32 kMaxGrowSize = 10000;

template <class Assoc>
Assoc** AllocTable(_IKV_Allocator* a, uint32 size) {
    size_t bytes = static_cast<size_t>(size) * sizeof(Assoc*);
    Assoc** table = static_cast<Assoc**>(KVMEM_AllocatorAlloc(a, bytes ? bytes : 1));
    // The zero fill is what makes the buckets empty: a null head ends a chain at once.
    if (table)
        KVSYS_memset8(table, 0, bytes);
    return table;
}

// The machinery both maps share; they differ in their entry and in how an
// entry's bucket is found (BucketOf) or recomputed (Rebucket).
template <class Map>
struct MapCore {
    typedef typename Map::CAssoc Assoc;

    // An entry from the free list; a new block's first entry goes out first
    // and its last links to the previous head.
    static Assoc* TakeFree(Map& m) {
        if (!m.m_pFreeList) {
            CKV_Plex* block = CKV_Plex::Create(
                m.m_pAllocator, m.m_pBlocks, static_cast<unsigned>(m.m_nBlockSize), sizeof(Assoc));
            if (!block)
                return nullptr;
            Assoc* e = static_cast<Assoc*>(block->data());
            // Filling backwards leaves the list in address order: with a block size of 10, e[9]
            // links to null, e[8] to e[9], and e[0] becomes the head.
            for (int i = m.m_nBlockSize - 1; i >= 0; --i) {
                e[i].pNext = m.m_pFreeList;
                m.m_pFreeList = &e[i];
            }
        }
        // The entry leaves with raw or stale contents and uncounted; the caller sets its fields
        // and raises m_nCount.
        Assoc* a = m.m_pFreeList;
        m.m_pFreeList = a->pNext;
        return a;
    }

    // The free list points into the blocks, so it is dropped with them. Keys are not destroyed
    // here; the string map does that first. m_nHashTableSize stays, so a map grown to 64 buckets
    // starts again with 64.
    static void ReleaseStorage(Map& m) {
        if (m.m_pHashTable)
            KVMEM_AllocatorFree(m.m_pAllocator, m.m_pHashTable);
        m.m_pHashTable = nullptr;
        m.m_nCount = 0;
        m.m_pFreeList = nullptr;
        if (m.m_pBlocks)
            m.m_pBlocks->FreeDataChain(m.m_pAllocator);
        m.m_pBlocks = nullptr;
    }

    // The entry must already be out of its chain, because pNext is overwritten, and a string key
    // must be destroyed. When the last counted entry comes back, its own block is freed, so
    // callers must not touch the entry afterwards.
    static void PutBack(Map& m, Assoc* a) {
        a->pNext = m.m_pFreeList;
        m.m_pFreeList = a;
        if (--m.m_nCount == 0)
            ReleaseStorage(m);
    }

    static bool EnsureTable(Map& m) {
        if (!m.m_pHashTable)
            m.InitHashTable(m.m_nHashTableSize, true);
        return m.m_pHashTable != nullptr;
    }

    static void InitTable(Map& m, unsigned int size, bool alloc_now) {
        // Entries in the table would be lost with it.
        if (m.m_nCount != 0)
            return;
        if (size == 0)
            size = m.m_nHashTableSize;
        if (m.m_pHashTable) {
            KVMEM_AllocatorFree(m.m_pAllocator, m.m_pHashTable);
            m.m_pHashTable = nullptr;
        }
        if (alloc_now)
            m.m_pHashTable = AllocTable<Assoc>(m.m_pAllocator, size);
        m.m_nHashTableSize = size;
    }

    // Doubles the table once entries are as many as buckets: 16 entries in 16 buckets give 32 at
    // the next operator[]. Starting from 16, the last doubling is 8192 to 16384. If allocation
    // fails, the old table stays in use with longer chains.
    template <class Rebucket>
    static bool Grow(Map& m, Rebucket rebucket) {
        if (m.m_nHashTableSize > kMaxGrowSize ||
            static_cast<uint32>(m.m_nCount) < m.m_nHashTableSize || !m.m_pHashTable)
            return false;
        uint32 newSize = m.m_nHashTableSize * 2;
        Assoc** table = AllocTable<Assoc>(m.m_pAllocator, newSize);
        if (!table)
            return false;
        for (uint32 b = 0; b < m.m_nHashTableSize; ++b) {
            Assoc* a = m.m_pHashTable[b];
            while (a) {
                // Saved before pNext is overwritten, or the rest of the old chain would be lost.
                // Entries are relinked, not moved, so value references from operator[] survive
                // growth.
                Assoc* next = a->pNext;
                uint32 nb = rebucket(a, newSize);
                a->pNext = table[nb];
                table[nb] = a;
                a = next;
            }
        }
        KVMEM_AllocatorFree(m.m_pAllocator, m.m_pHashTable);
        m.m_pHashTable = table;
        m.m_nHashTableSize = newSize;
        return true;
    }

    static Assoc* FirstFrom(const Map& m, uint32 bucket) {
        if (!m.m_pHashTable)
            return nullptr;
        for (uint32 b = bucket; b < m.m_nHashTableSize; ++b)
            if (m.m_pHashTable[b])
                return m.m_pHashTable[b];
        return nullptr;
    }

    // The entry at pos; pos moves to the one after it.
    template <class BucketOf>
    static Assoc* Step(const Map& m, KV_POSITION& pos, BucketOf bucketOf) {
        if (!pos)
            return nullptr;
        Assoc* a = pos == KV_MAP_START_POSITION ? FirstFrom(m, 0) : static_cast<Assoc*>(pos);
        // Happens when entries are counted but none is linked, as after NewAssoc: the start
        // position is then not null.
        if (!a) {
            pos = nullptr;
            return nullptr;
        }
        // The successor is found before the entry is returned, so the caller may remove that entry
        // and continue. Inserting during a walk can grow the table, after which entries may be
        // skipped or met twice.
        Assoc* next = a->pNext;
        if (!next)
            next = FirstFrom(m, bucketOf(a) + 1);
        pos = next;
        return a;
    }
};

typedef MapCore<CKV_MapPtrToPtr> PtrCore;
typedef MapCore<CKV_MapByteStringToPtr> StrCore;

inline uint32 HashBytes(const uint8* p, int n) {
    uint32 h = 0;
    for (int i = 0; i < n; ++i)
        h = h * 31u + p[i];
    return h;
}

// Comparing lengths first keeps memcmp within both keys; two empty keys match without handing it
// their pointers, which might be null.
inline bool SameKey(const CKV_ByteString& stored, const CKV_ByteStringC& key) {
    int n = stored.GetLength();
    return n == key.GetLength() && (n == 0 || memcmp(stored.GetPtr(), key.GetPtr(), n) == 0);
}

}  // namespace

// ---------------------------------------------------------------- CKV_MapPtrToPtr

CKV_MapPtrToPtr::CKV_MapPtrToPtr(int block_size, _IKV_Allocator* pAllocator)
    : m_pAllocator(pAllocator),
      m_pHashTable(nullptr),
      m_nHashTableSize(16),
      m_nCount(0),
      m_pFreeList(nullptr),
      m_pBlocks(nullptr),
      m_nBlockSize(block_size < 1 ? 1 : block_size),
      m_Scratch(nullptr) {}

CKV_MapPtrToPtr::~CKV_MapPtrToPtr() {
    RemoveAll();
}

void CKV_MapPtrToPtr::RemoveAll() {
    PtrCore::ReleaseStorage(*this);
}

// Mixes the address's 16-bit pieces, lowest first, wrapping in 32 bits. Key 0x20010 has pieces 16,
// 2, 0, 0: the hash goes 16, 21010, 27586130, 1860850322, which is bucket 2 of 16.
uint32 CKV_MapPtrToPtr::HashKey(void* key) const {
    uint64 k = reinterpret_cast<uintptr_t>(key);
    uint32 h = static_cast<uint32>(k & 0xFFFF);
    h = h * 1313u + static_cast<uint32>((k >> 16) & 0xFFFF);
    h = h * 1313u + static_cast<uint32>((k >> 32) & 0xFFFF);
    h = h * 1313u + static_cast<uint32>(k >> 48);
    return h;
}

void CKV_MapPtrToPtr::InitHashTable(unsigned int size, bool alloc_now) {
    PtrCore::InitTable(*this, size, alloc_now);
}

// Sets bucket even when the key or the table is absent, because operator[] links the new entry
// there.
CKV_MapPtrToPtr::CAssoc* CKV_MapPtrToPtr::GetAssocAt(void* key, unsigned int& bucket) const {
    bucket = HashKey(key) % m_nHashTableSize;
    if (!m_pHashTable)
        return nullptr;
    for (CAssoc* a = m_pHashTable[bucket]; a; a = a->pNext)
        if (a->key == key)
            return a;
    return nullptr;
}

bool CKV_MapPtrToPtr::Lookup(void* key, void*& value) const {
    unsigned int bucket;
    CAssoc* a = GetAssocAt(key, bucket);
    if (!a)
        return false;
    value = a->value;
    return true;
}

void* CKV_MapPtrToPtr::GetValueAt(void* key) const {
    unsigned int bucket;
    CAssoc* a = GetAssocAt(key, bucket);
    return a ? a->value : nullptr;
}

bool CKV_MapPtrToPtr::ExpandHashTable() {
    return PtrCore::Grow(*this, [this](CAssoc* a, uint32 size) { return HashKey(a->key) % size; });
}

void*& CKV_MapPtrToPtr::operator[](void* key) {
    // Growth must precede the search: it changes the modulus, so a bucket computed earlier could
    // name the wrong chain.
    ExpandHashTable();
    unsigned int bucket;
    if (CAssoc* a = GetAssocAt(key, bucket))
        return a->value;
    CAssoc* a = PtrCore::EnsureTable(*this) ? PtrCore::TakeFree(*this) : nullptr;
    if (!a) {
        m_Scratch = nullptr;
        return m_Scratch;
    }
    ++m_nCount;
    a->key = key;
    a->value = nullptr;
    a->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = a;
    return a->value;
}

bool CKV_MapPtrToPtr::RemoveKey(void* key) {
    if (!m_pHashTable)
        return false;
    // link addresses the pointer that leads to a, first the bucket and then the previous entry's
    // pNext, so one assignment unlinks a head or an inner entry.
    CAssoc** link = &m_pHashTable[HashKey(key) % m_nHashTableSize];
    for (CAssoc* a = *link; a; link = &a->pNext, a = a->pNext) {
        if (a->key == key) {
            *link = a->pNext;
            PtrCore::PutBack(*this, a);
            return true;
        }
    }
    return false;
}

CKV_MapPtrToPtr::CAssoc* CKV_MapPtrToPtr::GetCurrentAssoc(KV_POSITION& pos) const {
    return PtrCore::Step(*this, pos,
                         [this](CAssoc* a) { return HashKey(a->key) % m_nHashTableSize; });
}

void CKV_MapPtrToPtr::GetNextAssoc(KV_POSITION& pos, void*& key, void*& value) const {
    if (!pos)
        return;
    CAssoc* a = GetCurrentAssoc(pos);
    key = a ? a->key : nullptr;
    value = a ? a->value : nullptr;
}

CKV_MapPtrToPtr::CAssoc* CKV_MapPtrToPtr::NewAssoc() {
    CAssoc* a = PtrCore::TakeFree(*this);
    if (!a)
        return nullptr;
    ++m_nCount;
    a->pNext = nullptr;
    a->key = nullptr;
    a->value = nullptr;
    return a;
}

void CKV_MapPtrToPtr::FreeAssoc(CAssoc* pAssoc) {
    if (pAssoc)
        PtrCore::PutBack(*this, pAssoc);
}

// ---------------------------------------------------------------- CKV_MapByteStringToPtr

CKV_MapByteStringToPtr::CKV_MapByteStringToPtr(int block_size, _IKV_Allocator* pAllocator)
    : m_pAllocator(pAllocator),
      m_pHashTable(nullptr),
      m_nHashTableSize(16),
      m_nCount(0),
      m_pFreeList(nullptr),
      m_pBlocks(nullptr),
      m_nBlockSize(block_size < 1 ? 1 : block_size),
      m_Scratch(nullptr) {}

CKV_MapByteStringToPtr::~CKV_MapByteStringToPtr() {
    RemoveAll();
}

void CKV_MapByteStringToPtr::RemoveAll() {
    // The blocks are released as raw memory, so the keys' destructors run first, while the chains
    // can still be followed.
    if (m_pHashTable) {
        for (uint32 b = 0; b < m_nHashTableSize; ++b)
            for (CAssoc* a = m_pHashTable[b]; a; a = a->pNext)
                a->key.~CKV_ByteString();
    }
    StrCore::ReleaseStorage(*this);
}

uint32 CKV_MapByteStringToPtr::HashKey(const CKV_ByteStringC& key) const {
    return HashBytes(key.GetPtr(), key.GetLength());
}

void CKV_MapByteStringToPtr::InitHashTable(unsigned int size, bool alloc_now) {
    StrCore::InitTable(*this, size, alloc_now);
}

CKV_MapByteStringToPtr::CAssoc* CKV_MapByteStringToPtr::GetAssocAt(const CKV_ByteStringC& key,
                                                                   unsigned int& bucket) const {
    bucket = HashKey(key) % m_nHashTableSize;
    if (!m_pHashTable)
        return nullptr;
    for (CAssoc* a = m_pHashTable[bucket]; a; a = a->pNext)
        if (SameKey(a->key, key))
            return a;
    return nullptr;
}

bool CKV_MapByteStringToPtr::Lookup(const CKV_ByteStringC& key, void*& value) const {
    unsigned int bucket;
    CAssoc* a = GetAssocAt(key, bucket);
    if (!a)
        return false;
    value = a->value;
    return true;
}

// nHashValue is the bucket, not the full hash, so it is recomputed for the new size. Key "q"
// hashes to 113: bucket 1 of 16, then bucket 17 of 32.
bool CKV_MapByteStringToPtr::ExpendHashTable() {
    return StrCore::Grow(*this, [](CAssoc* a, uint32 size) {
        a->nHashValue = HashBytes(a->key.GetPtr(), a->key.GetLength()) % size;
        return a->nHashValue;
    });
}

void*& CKV_MapByteStringToPtr::operator[](const CKV_ByteStringC& key) {
    ExpendHashTable();
    unsigned int bucket;
    if (CAssoc* a = GetAssocAt(key, bucket))
        return a->value;
    CAssoc* a = StrCore::EnsureTable(*this) ? StrCore::TakeFree(*this) : nullptr;
    if (!a) {
        m_Scratch = nullptr;
        return m_Scratch;
    }
    ++m_nCount;
    // No live string exists in a fresh or recycled entry, so the key is constructed in place
    // rather than assigned.
    new (&a->key) CKV_ByteString(key);
    a->nHashValue = bucket;
    a->value = nullptr;
    a->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = a;
    return a->value;
}

bool CKV_MapByteStringToPtr::RemoveKey(const CKV_ByteStringC& key) {
    if (!m_pHashTable)
        return false;
    CAssoc** link = &m_pHashTable[HashKey(key) % m_nHashTableSize];
    for (CAssoc* a = *link; a; link = &a->pNext, a = a->pNext) {
        if (SameKey(a->key, key)) {
            *link = a->pNext;
            // Must come before PutBack, which may free the block holding the key.
            a->key.~CKV_ByteString();
            StrCore::PutBack(*this, a);
            return true;
        }
    }
    return false;
}

CKV_MapByteStringToPtr::CAssoc* CKV_MapByteStringToPtr::GetCurrentAssoc(KV_POSITION& pos) const {
    return StrCore::Step(*this, pos, [](CAssoc* a) { return a->nHashValue; });
}

void CKV_MapByteStringToPtr::GetNextAssoc(KV_POSITION& pos, CKV_ByteString& key,
                                          void*& value) const {
    if (!pos)
        return;
    CAssoc* a = GetCurrentAssoc(pos);
    if (a) {
        key = a->key;
        value = a->value;
    } else {
        key.Empty();
        value = nullptr;
    }
}

void* CKV_MapByteStringToPtr::GetNextValue(KV_POSITION& pos) const {
    CAssoc* a = GetCurrentAssoc(pos);
    return a ? a->value : nullptr;
}

// Whoever links this entry into a chain must also set nHashValue, since Step uses it to find the
// next bucket.
CKV_MapByteStringToPtr::CAssoc* CKV_MapByteStringToPtr::NewAssoc() {
    CAssoc* a = StrCore::TakeFree(*this);
    if (!a)
        return nullptr;
    ++m_nCount;
    a->pNext = nullptr;
    a->nHashValue = 0;
    new (&a->key) CKV_ByteString();
    a->value = nullptr;
    return a;
}

void CKV_MapByteStringToPtr::FreeAssoc(CAssoc* pAssoc) {
    if (!pAssoc)
        return;
    pAssoc->key.~CKV_ByteString();
    StrCore::PutBack(*this, pAssoc);
}
