// Small-footprint maps for many short entries: byte strings to pointers in a
// segmented array scanned by a 31-bit composite hash, and 32-bit numbers to
// 32-bit numbers as a sorted run of pairs.
#ifndef KV_CMAP_H
#define KV_CMAP_H

#include "kv_array.h"
#include "kv_base.h"
#include "kv_buffer.h"
#include "kv_bytestring.h"
#include "kv_map.h"

class CKV_CMapByteStringToPtr : public CKV_Object {
public:
    // Marker values of an entry; 0..11 is the length of a key kept inside it.
    enum { kMaxInlineKey = 11, kFreeMarker = 254, kOutsideMarker = 255 };

    // One 24-byte unit. An outside key keeps its length (high byte first) and
    // then a pointer to its copy in m_Key.
    struct _Entry {
        uint32 m_Hash;  // all bits set in a free entry
        uint8 m_Marker;
        uint8 m_Key[kMaxInlineKey];
        void* m_Value;
    };

    explicit CKV_CMapByteStringToPtr(_IKV_Allocator* pAllocator = nullptr);
    ~CKV_CMapByteStringToPtr();
    CKV_CMapByteStringToPtr(const CKV_CMapByteStringToPtr&) = delete;
    CKV_CMapByteStringToPtr& operator=(const CKV_CMapByteStringToPtr&) = delete;

    void RemoveAll();
    int GetCount() const;
    KV_POSITION GetStartPosition() const;
    void GetNextAssoc(KV_POSITION& pos, CKV_ByteString& key, void*& value) const;
    void* GetNextValue(KV_POSITION& pos) const;
    bool Lookup(const CKV_ByteStringC& key, void*& value) const;
    // Keys longer than 65535 bytes are refused, as is a key whose outside copy
    // cannot be allocated.
    void SetAt(const CKV_ByteStringC& key, void* value);
    // Appends without looking for the key; Lookup finds the first one.
    void AddValue(const CKV_ByteStringC& key, void* value);
    void RemoveKey(const CKV_ByteStringC& key);

    // Low 16 bits of the signed-byte string hash | bits 16-30 of the RS hash.
    static uint32 CompositeHash(const CKV_ByteStringC& key);

    CKV_BaseSegmentedArray m_Buffer;
    _IKV_Allocator* m_pAllocator;

private:
    _Entry* Find(const CKV_ByteStringC& key, uint32 hash) const;
    // The outside copy a key needs (null for an inline key); false when the
    // key is too long or the copy cannot be allocated.
    bool MakeCopy(const CKV_ByteStringC& key, uint8*& copy);
    void Fill(_Entry* e, const CKV_ByteStringC& key, uint32 hash, void* value, uint8* copy);
    void ReleaseKey(_Entry* e);
    void ReleaseAllKeys();
};

class CKV_CMapDWordToDWord : public CKV_Object {
public:
    explicit CKV_CMapDWordToDWord(_IKV_Allocator* pAllocator = nullptr) : m_Buffer(pAllocator) {}

    bool Lookup(uint32 key, uint32& value) const;
    void SetAt(uint32 key, uint32 value);
    KV_POSITION GetStartPosition() const;
    void GetNextAssoc(KV_POSITION& pos, uint32& key, uint32& value) const;
    // Sizes in pairs; a byte count past int32 does nothing.
    void EstimateSize(uint32 size, uint32 grow_by);

    CKV_BinaryBuf m_Buffer;
};

#endif  // KV_CMAP_H
