/*
 * Looks up built-in code pages and converts single codes to characters and back from constant
 * tables. A page object holds just a pointer to a shared descriptor, found by number in a sorted
 * table. Codes become characters through the lead table and then a lead's trail ranges; characters
 * become codes through a search of the Unicode ranges. Objects come from the Create functions and
 * end with Release.
 */
#include "kv_codepage.h"

#include "kv_codepage_data.h"

namespace {

// The range of a value, by plain binary search over all ranges; -1 when no
// range holds it (values above 0xFFFF).
int FindUnicodeRange(const _KV_CODEPAGE_U2B* pMap, uint32 ch) {
    // The signed cast lets an empty table start with hi at -1, so the loop is skipped. A negative
    // wchar_t arrives here as a huge unsigned value and ends above the last range.
    int lo = 0, hi = static_cast<int>(pMap->m_nRanges) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const uint16* r = pMap->m_pRanges + 4 * mid;
        if (ch < r[0])
            hi = mid - 1;
        else if (ch > r[1])
            lo = mid + 1;
        else
            return mid;
    }
    return -1;
}

}  // namespace

const _KV_CODEPAGE* KV_GetCodePage(uint16 codePage) {
    // Works only while the table stays sorted by code page number; with 14 pages the search starts
    // at index 6 and can reach 0 or 13.
    int lo = 0, hi = KV_CODEPAGE_COUNT - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        uint16 number = g_KV_CodePages[mid].m_pHeader->m_wCodePage;
        if (codePage < number)
            hi = mid - 1;
        else if (codePage > number)
            lo = mid + 1;
        else
            return &g_KV_CodePages[mid];
    }
    return nullptr;
}

// ---- code page objects ----

IKV_CodePage* IKV_CodePage::Create(uint16 codePage) {
    const _KV_CODEPAGE* page = KV_GetCodePage(codePage);
    return page ? new CKV_CodePage(page) : nullptr;
}

void CKV_CodePage::Release() {
    // The object must have come from new and is gone after this call.
    delete this;
}

uint16 CKV_CodePage::GetCodePageNumber() const {
    return m_pCodePage->m_pHeader->m_wCodePage;
}

uint32 CKV_CodePage::GetCodePageKind() const {
    return m_pCodePage->m_pHeader->m_dwKind;
}

bool CKV_CodePage::HasLeadBytes() const {
    return m_pCodePage->m_pHeader->m_bHasLeadBytes;
}

bool CKV_CodePage::IsLeadByte(uint8 byte) const {
    return (m_pCodePage->m_pB2U->m_pLeads[byte] & 0xFFFF) != 0;
}

uint8 CKV_CodePage::GetMinCharBytes() const {
    return m_pCodePage->m_pHeader->m_nMinCharBytes;
}

uint8 CKV_CodePage::GetMaxCharBytes() const {
    return m_pCodePage->m_pHeader->m_nMaxCharBytes;
}

uint32 CKV_CodePage::GetMinCharcode() const {
    return m_pCodePage->m_pHeader->m_dwMinCharcode;
}

uint32 CKV_CodePage::GetMaxCharcode() const {
    return m_pCodePage->m_pHeader->m_dwMaxCharcode;
}

uint32 CKV_CodePage::GetDefaultCharcode() const {
    return m_pCodePage->m_pHeader->m_dwDefCharcode;
}

uint32 CKV_CodePage::GetMinUnicode() const {
    return m_pCodePage->m_pHeader->m_dwMinUnicode;
}

uint32 CKV_CodePage::GetMaxUnicode() const {
    return m_pCodePage->m_pHeader->m_dwMaxUnicode;
}

uint32 CKV_CodePage::GetDefaultUnicode() const {
    return m_pCodePage->m_pHeader->m_dwDefUnicode;
}

bool CKV_CodePage::IsValidCharcode(uint16 code) const {
    return static_cast<uint32>(GetUnicode(code)) != KV_CP_NOMAPPING;
}

wchar_t CKV_CodePage::GetUnicode(uint16 code) const {
    if (code < GetMinCharcode() || code > GetMaxCharcode())
        return KV_CP_NOMAPPING;
    const uint32* leads = m_pCodePage->m_pB2U->m_pLeads;
    if (code <= 0xFF) {
        uint32 entry = leads[code];
        // A byte that only leads has no character alone; the upper half of its entry is a range
        // index and must not be returned as one.
        return (entry & 0xFFFF) ? KV_CP_NOMAPPING : static_cast<wchar_t>(entry >> 16);
    }
    uint32 entry = leads[code >> 8];
    // A byte that is a character by itself stands for the whole code.
    if (!(entry & 0xFFFF))
        return static_cast<wchar_t>(entry >> 16);
    // For 0x8140 the entry is that of byte 0x81, and the cast leaves trail byte 0x40.
    return static_cast<wchar_t>(
        KV_CodePage_TrailUnicode(m_pCodePage->m_pB2U, entry, static_cast<uint8>(code)));
}

bool CKV_CodePage::IsValidUnicode(wchar_t ch) const {
    // GetCharcode answers 0xFFFF, not 0xFEFF, beyond the tables.
    uint32 c = static_cast<uint32>(ch);
    return c <= 0xFFFF && GetCharcode(ch) != KV_CP_NOMAPPING;
}

uint16 CKV_CodePage::GetCharcode(wchar_t ch) const {
    const _KV_CODEPAGE_U2B* map = m_pCodePage->m_pU2B;
    int index = FindUnicodeRange(map, static_cast<uint32>(ch));
    if (index < 0)
        return 0xFFFF;
    // FindUnicodeRange guarantees that the character is not below the range's first value, so the
    // subtraction of the two inside cannot wrap.
    return static_cast<uint16>(KV_CodePage_RangeCharcode(map, index, static_cast<uint32>(ch)));
}

// ---- the manager ----

IKV_CodePageMgr* IKV_CodePageMgr::Create() {
    return new CKV_CodePageMgr;
}

void CKV_CodePageMgr::Release() {
    delete this;
}

uint16 CKV_CodePageMgr::GetDefaultCodePage() const {
    return 1252;
}

bool CKV_CodePageMgr::IsValidCodePage(uint16 codePage) const {
    return KV_GetCodePage(codePage) != nullptr;
}

IKV_CodePage* CKV_CodePageMgr::CreateCodePage(uint16 codePage) const {
    return IKV_CodePage::Create(codePage);
}
