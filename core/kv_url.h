// Percent-encoding of text for URLs: the Url pair goes through the process
// locale's multibyte encoding, the URI pair through UTF-8. Hex digits are
// written upper case; a '%' without two hex digits after it is kept as it is.
#ifndef KV_URL_H
#define KV_URL_H

#include "kv_bytestring.h"
#include "kv_widestring.h"

CKV_ByteString KV_UrlEncode(const CKV_WideString& text);
// Ends at the first decoded zero byte.
CKV_WideString KV_UrlDecode(const CKV_ByteString& text);
CKV_ByteString KV_EncodeURI(const CKV_WideString& text);
CKV_WideString KV_DecodeURI(const CKV_ByteString& text);

#endif  // KV_URL_H
