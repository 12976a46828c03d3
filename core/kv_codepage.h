// Built-in code page tables and the objects that answer questions about them.
#ifndef KV_CODEPAGE_H
#define KV_CODEPAGE_H

#include <wchar.h>

#include "kv_base.h"
#include "kv_memory.h"

struct _KV_CODEPAGE_HEADER {
    uint16 m_wCodePage;
    uint8 m_nMinCharBytes;
    uint8 m_nMaxCharBytes;
    uint32 m_dwKind;  // 1 single-byte, 2 double-byte
    bool m_bHasLeadBytes;
    uint32 m_dwMinCharcode;
    uint32 m_dwMaxCharcode;
    uint32 m_dwDefCharcode;
    uint32 m_dwMinUnicode;
    uint32 m_dwMaxUnicode;
    uint32 m_dwDefUnicode;
};

// Byte to Unicode. A lead-table entry holds the number of trail ranges in its
// low 16 bits and, above them, the character of a byte that stands alone
// (0xFEFF: none) or the index of a lead's first trail range. A trail range is
// {first trail byte, type << 8, data offset << 16}; it runs up to the next
// range of the same lead, or to 0xFF.
struct _KV_CODEPAGE_B2U {
    const uint32* m_pLeads;
    const uint32* m_pTrails;
    const uint8* m_pData;
};

// Unicode to bytes: ranges of four u16 {first, last, type, data offset}
// covering 0-0xFFFF. m_pIndex[b] is the range holding the value b << 8, and
// m_pIndex[256] the last range, so a value's range lies between m_pIndex[b]
// and m_pIndex[b + 1].
struct _KV_CODEPAGE_U2B {
    uint32 m_nRanges;
    const uint16* m_pRanges;
    const uint8* m_pData;
    const uint16* m_pIndex;
};

struct _KV_CODEPAGE {
    const _KV_CODEPAGE_HEADER* m_pHeader;
    const _KV_CODEPAGE_B2U* m_pB2U;
    const _KV_CODEPAGE_U2B* m_pU2B;
};

// Range types; data is little-endian and read a byte at a time.
enum {
    KV_CPRANGE_TABLE = 1,   // a u16 per member
    KV_CPRANGE_RUN = 2,     // u16 base + d
    KV_CPRANGE_NONE = 3,    // no mapping
    KV_CPRANGE_SPREAD = 4,  // u16 base + a u8 per member
};

#define KV_CP_NOMAPPING 0xFEFF

// The descriptor of one of the fourteen built-in code pages, or null.
const _KV_CODEPAGE* KV_GetCodePage(uint16 codePage);

class IKV_CodePage {
public:
    virtual void Release() = 0;
    virtual uint16 GetCodePageNumber() const = 0;
    virtual uint32 GetCodePageKind() const = 0;
    virtual bool HasLeadBytes() const = 0;
    virtual bool IsLeadByte(uint8 byte) const = 0;
    virtual uint8 GetMinCharBytes() const = 0;
    virtual uint8 GetMaxCharBytes() const = 0;
    virtual uint32 GetMinCharcode() const = 0;
    virtual uint32 GetMaxCharcode() const = 0;
    virtual uint32 GetDefaultCharcode() const = 0;
    virtual uint32 GetMinUnicode() const = 0;
    virtual uint32 GetMaxUnicode() const = 0;
    virtual uint32 GetDefaultUnicode() const = 0;
    virtual bool IsValidCharcode(uint16 code) const = 0;
    // The character of a code, 0xFEFF when it has none.
    virtual wchar_t GetUnicode(uint16 code) const = 0;
    // False for characters above 0xFFFF and negative ones, too.
    virtual bool IsValidUnicode(wchar_t ch) const = 0;
    // The code of a character: 0xFEFF without one, 0xFFFF above 0xFFFF.
    virtual uint16 GetCharcode(wchar_t ch) const = 0;
    virtual ~IKV_CodePage() {}

    // Null when there is no table for the number; the caller calls Release.
    static IKV_CodePage* Create(uint16 codePage);
};

class CKV_CodePage : public IKV_CodePage, public CKV_Object {
public:
    explicit CKV_CodePage(const _KV_CODEPAGE* pCodePage) : m_pCodePage(pCodePage) {}

    void Release() override;
    uint16 GetCodePageNumber() const override;
    uint32 GetCodePageKind() const override;
    bool HasLeadBytes() const override;
    bool IsLeadByte(uint8 byte) const override;
    uint8 GetMinCharBytes() const override;
    uint8 GetMaxCharBytes() const override;
    uint32 GetMinCharcode() const override;
    uint32 GetMaxCharcode() const override;
    uint32 GetDefaultCharcode() const override;
    uint32 GetMinUnicode() const override;
    uint32 GetMaxUnicode() const override;
    uint32 GetDefaultUnicode() const override;
    bool IsValidCharcode(uint16 code) const override;
    wchar_t GetUnicode(uint16 code) const override;
    bool IsValidUnicode(wchar_t ch) const override;
    uint16 GetCharcode(wchar_t ch) const override;

    const _KV_CODEPAGE* m_pCodePage;
};

class IKV_CodePageMgr {
public:
    virtual void Release() = 0;
    virtual uint16 GetDefaultCodePage() const = 0;
    virtual bool IsValidCodePage(uint16 codePage) const = 0;
    // A new code page object, null when there is no table for the number.
    virtual IKV_CodePage* CreateCodePage(uint16 codePage) const = 0;
    virtual ~IKV_CodePageMgr() {}

    static IKV_CodePageMgr* Create();
};

class CKV_CodePageMgr : public IKV_CodePageMgr, public CKV_Object {
public:
    void Release() override;
    uint16 GetDefaultCodePage() const override;
    bool IsValidCodePage(uint16 codePage) const override;
    IKV_CodePage* CreateCodePage(uint16 codePage) const override;
};

// Table lookups shared with the text conversions, inline for their loops.

inline uint32 KV_CodePage_ReadU16(const uint8* p) {
    return static_cast<uint32>(p[0]) | (static_cast<uint32>(p[1]) << 8);
}

// The character of a lead's trail byte, KV_CP_NOMAPPING without one.
inline uint32 KV_CodePage_TrailUnicode(const _KV_CODEPAGE_B2U* pMap, uint32 leadEntry,
                                       uint8 trail) {
    // The last range whose first trail byte is not above the trail byte; a
    // lead has only a few, so they are walked in order.
    const uint32* ranges = pMap->m_pTrails + (leadEntry >> 16);
    uint32 count = leadEntry & 0xFFFF, k = 0;
    if (!count)
        return KV_CP_NOMAPPING;
    while (k + 1 < count && (ranges[k + 1] & 0xFF) <= trail)
        ++k;
    uint32 range = ranges[k];
    if ((range & 0xFF) > trail)
        return KV_CP_NOMAPPING;
    uint32 d = trail - (range & 0xFF);
    const uint8* data = pMap->m_pData + (range >> 16);
    uint32 type = (range >> 8) & 0xFF;
    // Tables first: most codes are in them.
    if (type == KV_CPRANGE_TABLE)
        return KV_CodePage_ReadU16(data + 2 * d);
    if (type == KV_CPRANGE_RUN)
        return KV_CodePage_ReadU16(data) + d;
    if (type == KV_CPRANGE_SPREAD)
        return KV_CodePage_ReadU16(data) + data[2 + d];
    return KV_CP_NOMAPPING;
}

// The code of ch in Unicode range index: KV_CP_NOMAPPING in a range without
// mappings, 0xFFFF for an unknown range type.
inline uint32 KV_CodePage_RangeCharcode(const _KV_CODEPAGE_U2B* pMap, uint32 index, uint32 ch) {
    const uint16* r = pMap->m_pRanges + 4 * index;
    uint32 d = ch - r[0];
    const uint8* data = pMap->m_pData + r[3];
    uint32 type = r[2];
    if (type == KV_CPRANGE_TABLE)
        return KV_CodePage_ReadU16(data + 2 * d);
    if (type == KV_CPRANGE_RUN)
        return (KV_CodePage_ReadU16(data) + d) & 0xFFFF;
    if (type == KV_CPRANGE_SPREAD)
        return (KV_CodePage_ReadU16(data) + data[2 + d]) & 0xFFFF;
    return type == KV_CPRANGE_NONE ? KV_CP_NOMAPPING : 0xFFFF;
}

#endif  // KV_CODEPAGE_H
