#include "kv_charmap.h"

#include "kv_string.h"
#include "kv_system.h"

namespace {

int MapCodePage(CKV_CharMap* pMap) {
    return pMap && pMap->m_GetCodePage ? pMap->m_GetCodePage() : 0;
}

CKV_CharMap s_DefMap = {_DefMap_GetWideString, _DefMap_GetByteString, nullptr};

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

CKV_CharMap* CKV_CharMap::GetDefaultMapper(int codePage) {
    if (codePage == 0)
        return &s_DefMap;
    return nullptr;
}
