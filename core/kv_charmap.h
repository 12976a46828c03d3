// Character maps: the conversions between byte and wide strings.
#ifndef KV_CHARMAP_H
#define KV_CHARMAP_H

#include "kv_base.h"

class CKV_ByteString;
class CKV_WideString;

struct CKV_CharMap {
    CKV_WideString (*m_GetWideString)(CKV_CharMap* pMap, const CKV_ByteString& bytes);
    CKV_ByteString (*m_GetByteString)(CKV_CharMap* pMap, const CKV_WideString& text);
    int (*m_GetCodePage)();

    // The static map of a code page: 0 is the system conversion of the
    // process locale, the fourteen built-in tables convert through
    // kv_encoding. Other numbers give null.
    static CKV_CharMap* GetDefaultMapper(int codePage);
};

// Code page 0: the system's multibyte conversion of the process locale.
CKV_WideString _DefMap_GetWideString(CKV_CharMap* pMap, const CKV_ByteString& bytes);
CKV_ByteString _DefMap_GetByteString(CKV_CharMap* pMap, const CKV_WideString& text);

// The built-in tables: the code page is the map's m_GetCodePage result.
CKV_WideString _CPMap_GetWideString(CKV_CharMap* pMap, const CKV_ByteString& bytes);
CKV_ByteString _CPMap_GetByteString(CKV_CharMap* pMap, const CKV_WideString& text);
template <int CodePage>
int _CPMap_GetCodePage() {
    return CodePage;
}

#endif  // KV_CHARMAP_H
