// The generated tables of kv_codepage_data.cpp (core/gen/make_codepages.py).
#ifndef KV_CODEPAGE_DATA_H
#define KV_CODEPAGE_DATA_H

#include "kv_codepage.h"

#define KV_CODEPAGE_COUNT 14
#define KV_CHARSETNAME_COUNT 57
#define KV_CHARSET_COUNT 31

// One row per charset name hash (ASCII-folded, signed bytes), by hash.
struct _KV_CHARSETNAME {
    uint32 m_dwHash;
    uint16 m_wCodePage;
    uint16 m_wReserved;
};

struct _KV_CHARSET_CODEPAGE {
    uint16 m_wCharset;
    uint16 m_wCodePage;
};

// By code page number.
extern const _KV_CODEPAGE g_KV_CodePages[KV_CODEPAGE_COUNT];
extern const _KV_CHARSETNAME g_KV_CharsetNames[KV_CHARSETNAME_COUNT];
// The same pairs twice: by character set and by code page.
extern const _KV_CHARSET_CODEPAGE g_KV_CharsetsByCharset[KV_CHARSET_COUNT];
extern const _KV_CHARSET_CODEPAGE g_KV_CharsetsByCodePage[KV_CHARSET_COUNT];

#endif  // KV_CODEPAGE_DATA_H
