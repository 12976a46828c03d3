/*
 * Converts between byte and wide strings through static tables of function pointers, one table per
 * code page. GetDefaultMapper picks the table, and the caller then passes that same table to the
 * converter it calls, because the converter reads its code page from there. Each converter runs
 * its conversion twice, first without a destination to learn the size, then into a buffer of that
 * size. A failure in either pass leaves the result empty.
 */
#include "kv_charmap.h"

#include "kv_encoding.h"
#include "kv_string.h"
#include "kv_system.h"

namespace {

// A null map and a map without a getter both mean code page 0; s_DefMap relies on the second case.
int MapCodePage(CKV_CharMap* pMap) {
    return pMap && pMap->m_GetCodePage ? pMap->m_GetCodePage() : 0;
}

CKV_CharMap s_DefMap = {_DefMap_GetWideString, _DefMap_GetByteString, nullptr};

// Entries differ only in the instantiated getter. The two converters are shared, so they can tell
// the tables apart only by the map passed in.
#define KV_CPMAP(n) \
    { _CPMap_GetWideString, _CPMap_GetByteString, _CPMap_GetCodePage<n> }
// By code page number, like the tables.
CKV_CharMap s_CPMaps[] = {KV_CPMAP(874),  KV_CPMAP(932),  KV_CPMAP(936),  KV_CPMAP(949),
                          KV_CPMAP(950),  KV_CPMAP(1250), KV_CPMAP(1251), KV_CPMAP(1252),
                          KV_CPMAP(1253), KV_CPMAP(1254), KV_CPMAP(1255), KV_CPMAP(1256),
                          KV_CPMAP(1257), KV_CPMAP(1258)};
#undef KV_CPMAP

}  // namespace

CKV_WideString _DefMap_GetWideString(CKV_CharMap* pMap, const CKV_ByteString& bytes) {
    int codePage = MapCodePage(pMap);
    const char* src = bytes.GetCStr();
    int n = KVSYS_MultiByteToWideChar(codePage, 0, src, bytes.GetLength(), nullptr, 0);
    CKV_WideString result;
    if (n <= 0)
        return result;
    wchar_t* dst = result.GetBuffer(n);
    if (!dst)
        return result;
    int written = KVSYS_MultiByteToWideChar(codePage, 0, src, bytes.GetLength(), dst, n);
    // A count that is not positive or exceeds the n characters obtained becomes length 0, so a
    // failed second pass does not expose unfilled buffer contents.
    result.ReleaseBuffer(written > 0 && written <= n ? written : 0);
    return result;
}

CKV_ByteString _DefMap_GetByteString(CKV_CharMap* pMap, const CKV_WideString& text) {
    int codePage = MapCodePage(pMap);
    const wchar_t* src = text.GetCStr();
    int n = KVSYS_WideCharToMultiByte(codePage, 0, src, text.GetLength(), nullptr, 0);
    CKV_ByteString result;
    if (n <= 0)
        return result;
    char* dst = result.GetBuffer(n);
    if (!dst)
        return result;
    int written = KVSYS_WideCharToMultiByte(codePage, 0, src, text.GetLength(), dst, n);
    result.ReleaseBuffer(written > 0 && written <= n ? written : 0);
    return result;
}

CKV_WideString _CPMap_GetWideString(CKV_CharMap* pMap, const CKV_ByteString& bytes) {
    // Measure, allocate once, convert.
    CKV_WideString result;
    uint16 codePage = static_cast<uint16>(MapCodePage(pMap));
    int inLen = bytes.GetLength(), outLen = 0;
    if (KV_DecodeString(codePage, bytes.GetCStr(), &inLen, nullptr, &outLen, false) != 1 ||
        outLen <= 0)
        return result;
    wchar_t* dst = result.GetBuffer(outLen);
    if (!dst)
        return result;
    // The call takes the room through capacity and returns the length there, so outLen stays
    // unchanged for the check below. The input length also goes by address and is set afresh
    // before this pass.
    int capacity = outLen;
    inLen = bytes.GetLength();
    int rc = KV_DecodeString(codePage, bytes.GetCStr(), &inLen, dst, &capacity, false);
    result.ReleaseBuffer(rc == 1 && capacity <= outLen ? capacity : 0);
    return result;
}

CKV_ByteString _CPMap_GetByteString(CKV_CharMap* pMap, const CKV_WideString& text) {
    CKV_ByteString result;
    uint16 codePage = static_cast<uint16>(MapCodePage(pMap));
    int inLen = text.GetLength(), outLen = 0;
    if (KV_EncodeString(codePage, text.GetCStr(), &inLen, nullptr, &outLen, false) != 1 ||
        outLen <= 0)
        return result;
    char* dst = result.GetBuffer(outLen);
    if (!dst)
        return result;
    int capacity = outLen;
    inLen = text.GetLength();
    int rc = KV_EncodeString(codePage, text.GetCStr(), &inLen, dst, &capacity, false);
    result.ReleaseBuffer(rc == 1 && capacity <= outLen ? capacity : 0);
    return result;
}

CKV_CharMap* CKV_CharMap::GetDefaultMapper(int codePage) {
    if (codePage == 0)
        return &s_DefMap;
    // The getter is called unchecked, so every entry in s_CPMaps must have one. s_DefMap has none
    // and is handled above.
    for (CKV_CharMap& map : s_CPMaps) {
        if (map.m_GetCodePage() == codePage)
            return &map;
    }
    return nullptr;
}
