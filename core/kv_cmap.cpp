/*
 * Implements two maps over flat buffers. The byte-string map keeps unordered 24-byte entries and
 * searches them linearly, comparing hashes before key bytes; removed entries stay in place as free
 * slots that SetAt reuses. The number map keeps its pairs sorted by key, which its binary search
 * depends on. Both hand out positions that are one-based indexes cast to pointers, leaving null to
 * mean the end.
 */
#include "kv_cmap.h"

#include <string.h>

#include "kv_system.h"

namespace {

static_assert(sizeof(CKV_CMapByteStringToPtr::_Entry) == 24, "entries are 24-byte units");

// An outside key's length is stored in two bytes, which limits it to 65535.
const int kMaxKeyLength = 0xFFFF;

inline KV_POSITION ToPos(int number) {
    return reinterpret_cast<KV_POSITION>(static_cast<uintptr_t>(number));
}
inline int FromPos(KV_POSITION pos) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(pos));
}

// The length is stored high byte first: 300 is kept as 0x01, 0x2C and read back as (1 << 8) |
// 0x2C.
inline int OutsideLength(const CKV_CMapByteStringToPtr::_Entry* e) {
    return (e->m_Key[0] << 8) | e->m_Key[1];
}
// The pointer starts at byte 2 of the key field, where it may be unaligned, so it is copied out
// with memcpy rather than read through a cast.
inline uint8* OutsidePtr(const CKV_CMapByteStringToPtr::_Entry* e) {
    uint8* p;
    memcpy(&p, e->m_Key + 2, sizeof(p));
    return p;
}

// The stored key bytes of a live entry.
CKV_ByteStringC StoredKey(const CKV_CMapByteStringToPtr::_Entry* e) {
    // For an inline key the marker is itself the length, so the free and outside markers must lie
    // above kMaxInlineKey.
    if (e->m_Marker <= CKV_CMapByteStringToPtr::kMaxInlineKey)
        return CKV_ByteStringC(e->m_Key, e->m_Marker);
    if (e->m_Marker == CKV_CMapByteStringToPtr::kOutsideMarker)
        return CKV_ByteStringC(OutsidePtr(e), OutsideLength(e));
    return CKV_ByteStringC();
}

}  // namespace

// ---------------------------------------------------------------- CKV_CMapByteStringToPtr

CKV_CMapByteStringToPtr::CKV_CMapByteStringToPtr(_IKV_Allocator* pAllocator)
    : m_Buffer(sizeof(_Entry), 16, 4, pAllocator), m_pAllocator(pAllocator) {}

// The buffer holds only raw pointers to outside keys, so they must be freed here, before the
// member buffer is destroyed.
CKV_CMapByteStringToPtr::~CKV_CMapByteStringToPtr() {
    ReleaseAllKeys();
}

// Joins 16 bits of the library hash with bits 16 to 30 of a second rolling hash. Bytes are
// sign-extended whatever the platform's char is: the single byte 0xFF gives h = 0xFFFFFFFF and an
// upper part of 0x7FFF0000, while "A" gives h = 65 and an upper part of 0. Bit 31 is always clear.
uint32 CKV_CMapByteStringToPtr::CompositeHash(const CKV_ByteStringC& key) {
    const char* p = key.GetCStr();
    int n = key.GetLength();
    if (!p || n <= 0)
        return 0;
    uint32 low = KV_HashCode_String_GetA(p, n, false) & 0xFFFF;
    uint32 h = 0, a = 63689;
    for (int i = 0; i < n; ++i) {
        h = h * a + static_cast<uint32>(static_cast<int32>(static_cast<signed char>(p[i])));
        a *= 378551u;
    }
    return low | (h & 0x7FFF0000);
}

// Leaves the marker as it was, so the caller must next mark the entry free or discard the buffer.
void CKV_CMapByteStringToPtr::ReleaseKey(_Entry* e) {
    if (e->m_Marker == kOutsideMarker) {
        KVMEM_AllocatorFree(m_pAllocator, OutsidePtr(e));
        uint8* none = nullptr;
        memcpy(e->m_Key + 2, &none, sizeof(none));
    }
}

void CKV_CMapByteStringToPtr::ReleaseAllKeys() {
    int n = m_Buffer.GetSize();
    for (int i = 0; i < n; ++i)
        ReleaseKey(static_cast<_Entry*>(m_Buffer.GetAt(i)));
}

void CKV_CMapByteStringToPtr::RemoveAll() {
    ReleaseAllKeys();
    m_Buffer.RemoveAll();
}

// The buffer's size includes free slots, so live entries have to be counted by a scan.
int CKV_CMapByteStringToPtr::GetCount() const {
    int count = 0;
    int n = m_Buffer.GetSize();
    for (int i = 0; i < n; ++i)
        if (static_cast<_Entry*>(m_Buffer.GetAt(i))->m_Marker != kFreeMarker)
            ++count;
    return count;
}

KV_POSITION CKV_CMapByteStringToPtr::GetStartPosition() const {
    int n = m_Buffer.GetSize();
    for (int i = 0; i < n; ++i)
        if (static_cast<_Entry*>(m_Buffer.GetAt(i))->m_Marker != kFreeMarker)
            return ToPos(i + 1);
    return nullptr;
}

void CKV_CMapByteStringToPtr::GetNextAssoc(KV_POSITION& pos, CKV_ByteString& key,
                                           void*& value) const {
    int index = FromPos(pos) - 1;
    _Entry* e = static_cast<_Entry*>(m_Buffer.GetAt(index));
    if (!e)
        return;
    key = StoredKey(e);
    value = e->m_Value;
    // Looks ahead to the next live entry, so pos is already null when the last one is returned.
    // Removing the entry just returned does not disturb pos, since entries do not move.
    pos = nullptr;
    int n = m_Buffer.GetSize();
    for (int i = index + 1; i < n; ++i) {
        if (static_cast<_Entry*>(m_Buffer.GetAt(i))->m_Marker != kFreeMarker) {
            pos = ToPos(i + 1);
            break;
        }
    }
}

void* CKV_CMapByteStringToPtr::GetNextValue(KV_POSITION& pos) const {
    if (!pos)
        return nullptr;
    CKV_ByteString key;
    void* value = nullptr;
    GetNextAssoc(pos, key, value);
    return value;
}

// The first live entry with the key: its hash and then its bytes must match,
// so two keys with one composite hash stay apart.
CKV_CMapByteStringToPtr::_Entry* CKV_CMapByteStringToPtr::Find(const CKV_ByteStringC& key,
                                                               uint32 hash) const {
    int n = m_Buffer.GetSize();
    for (int i = 0; i < n; ++i) {
        _Entry* e = static_cast<_Entry*>(m_Buffer.GetAt(i));
        // The marker test matters because StoredKey gives an empty view for a free slot, which
        // would compare equal to an empty key.
        if (e->m_Hash == hash && e->m_Marker != kFreeMarker && StoredKey(e) == key)
            return e;
    }
    return nullptr;
}

bool CKV_CMapByteStringToPtr::Lookup(const CKV_ByteStringC& key, void*& value) const {
    _Entry* e = Find(key, CompositeHash(key));
    if (!e)
        return false;
    value = e->m_Value;
    return true;
}

// Success with a null copy means the key fits inline; Fill chooses the storage form by that null.
// False means a length out of range or a failed allocation.
bool CKV_CMapByteStringToPtr::MakeCopy(const CKV_ByteStringC& key, uint8*& copy) {
    copy = nullptr;
    int n = key.GetLength();
    if (n < 0 || n > kMaxKeyLength)
        return false;
    if (n <= kMaxInlineKey)
        return true;
    copy = static_cast<uint8*>(KVMEM_AllocatorAlloc(m_pAllocator, n));
    if (!copy)
        return false;
    memcpy(copy, key.GetPtr(), n);
    return true;
}

// Overwrites the entry without freeing an earlier key, so it must be a new or released one. The
// key's length must already have passed MakeCopy.
void CKV_CMapByteStringToPtr::Fill(_Entry* e, const CKV_ByteStringC& key, uint32 hash, void* value,
                                   uint8* copy) {
    int n = key.GetLength();
    if (copy) {
        e->m_Key[0] = static_cast<uint8>(n >> 8);
        e->m_Key[1] = static_cast<uint8>(n);
        memcpy(e->m_Key + 2, &copy, sizeof(copy));
        e->m_Marker = kOutsideMarker;
    } else {
        if (n > 0)
            memcpy(e->m_Key, key.GetPtr(), n);
        e->m_Marker = static_cast<uint8>(n);
    }
    e->m_Hash = hash;
    e->m_Value = value;
}

void CKV_CMapByteStringToPtr::SetAt(const CKV_ByteStringC& key, void* value) {
    if (key.GetLength() > kMaxKeyLength)
        return;
    uint32 hash = CompositeHash(key);
    if (_Entry* e = Find(key, hash)) {
        e->m_Value = value;
        return;
    }
    int n = m_Buffer.GetSize();
    for (int i = 0; i < n; ++i) {
        _Entry* e = static_cast<_Entry*>(m_Buffer.GetAt(i));
        if (e->m_Marker == kFreeMarker) {
            uint8* copy;
            // If the copy fails, the slot keeps its free marker and the map is unchanged.
            if (MakeCopy(key, copy))
                Fill(e, key, hash, value, copy);
            return;
        }
    }
    AddValue(key, value);
}

// Does not look for an existing key; SetAt calls it only after Find has failed. A duplicate added
// directly would be hidden behind the earlier entry.
void CKV_CMapByteStringToPtr::AddValue(const CKV_ByteStringC& key, void* value) {
    // The copy comes first: a unit once added cannot be taken back.
    uint8* copy;
    if (!MakeCopy(key, copy))
        return;
    _Entry* e = static_cast<_Entry*>(m_Buffer.Add());
    if (!e) {
        if (copy)
            KVMEM_AllocatorFree(m_pAllocator, copy);
        return;
    }
    Fill(e, key, CompositeHash(key), value, copy);
}

void CKV_CMapByteStringToPtr::RemoveKey(const CKV_ByteStringC& key) {
    _Entry* e = Find(key, CompositeHash(key));
    if (!e)
        return;
    // This must come before the marker changes, because ReleaseKey uses the marker to recognise an
    // outside key.
    ReleaseKey(e);
    e->m_Marker = kFreeMarker;
    // CompositeHash never sets bit 31, so no key's hash can equal this value.
    e->m_Hash = 0xFFFFFFFF;
}

// ---------------------------------------------------------------- CKV_CMapDWordToDWord

namespace {

// Must stay 8 bytes: the methods below divide buffer sizes by 8 and multiply indexes by 8.
struct _Pair {
    uint32 key;
    uint32 value;
};

// Index of the first pair whose key is not below key (unsigned order).
int LowerBound(const _Pair* pairs, int n, uint32 key) {
    // With keys 10, 20, 30 and key 25, mid 1 moves low to 2, then mid 2 moves high to 2, giving
    // index 2. If every key is smaller, the result is n.
    int low = 0, high = n;
    while (low < high) {
        int mid = low + (high - low) / 2;
        if (pairs[mid].key < key)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

}  // namespace

bool CKV_CMapDWordToDWord::Lookup(uint32 key, uint32& value) const {
    const _Pair* pairs = reinterpret_cast<const _Pair*>(m_Buffer.GetBuffer());
    int n = m_Buffer.GetSize() / 8;
    int i = LowerBound(pairs, n, key);
    if (i >= n || pairs[i].key != key)
        return false;
    value = pairs[i].value;
    return true;
}

void CKV_CMapDWordToDWord::SetAt(uint32 key, uint32 value) {
    _Pair* pairs = reinterpret_cast<_Pair*>(m_Buffer.GetBuffer());
    int n = m_Buffer.GetSize() / 8;
    _Pair pair = {key, value};
    // Keys arriving in ascending order are appended without a search. Past this test the last key
    // is not below the new one, so LowerBound returns an index under n and pairs[i] can be read
    // unchecked.
    if (n == 0 || pairs[n - 1].key < key) {
        m_Buffer.AppendBlock(&pair, sizeof(pair));
        return;
    }
    int i = LowerBound(pairs, n, key);
    if (pairs[i].key == key) {
        pairs[i].value = value;
        return;
    }
    // The offset is in bytes. Adding 20 to keys 10 and 30 gives i = 1, so the pair goes in at byte
    // 8 and the order holds.
    m_Buffer.InsertBlock(i * 8, &pair, sizeof(pair));
}

KV_POSITION CKV_CMapDWordToDWord::GetStartPosition() const {
    return m_Buffer.GetSize() >= 8 ? ToPos(1) : nullptr;
}

void CKV_CMapDWordToDWord::GetNextAssoc(KV_POSITION& pos, uint32& key, uint32& value) const {
    int number = FromPos(pos);
    int n = m_Buffer.GetSize() / 8;
    // Null becomes 0 and is rejected here, leaving pos and the outputs untouched. Positions are
    // plain ranks: with keys 10 and 30 and pos at 2, inserting 5 makes pos name 10 again.
    if (number < 1 || number > n)
        return;
    const _Pair* pairs = reinterpret_cast<const _Pair*>(m_Buffer.GetBuffer());
    key = pairs[number - 1].key;
    value = pairs[number - 1].value;
    pos = number == n ? nullptr : ToPos(number + 1);
}

void CKV_CMapDWordToDWord::EstimateSize(uint32 size, uint32 grow_by) {
    // Multiplied in 64 bits because a size of 0x20000000 would wrap to 0 in 32. Requests beyond
    // the int range are ignored.
    uint64 bytes = static_cast<uint64>(size) * 8;
    uint64 step = static_cast<uint64>(grow_by) * 8;
    if (bytes > KV_MAX_INT32 || step > KV_MAX_INT32)
        return;
    m_Buffer.EstimateSize(static_cast<int>(bytes), static_cast<int>(step));
}
