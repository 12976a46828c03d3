// Whole-text conversions between wide characters and the bytes of a code
// page (UTF-8 65001, UTF-16 1200 and 1201, and the built-in tables), the
// charset lookups, and 16-bit unit helpers.
#ifndef KV_ENCODING_H
#define KV_ENCODING_H

#include <wchar.h>

#include "kv_base.h"
#include "kv_utf8.h"

// Windows character set identifiers and charset names to code pages; 0xFFFF
// when nothing is found. A wide name is narrowed to the low 8 bits of each
// character; a negative length runs to the terminating zero.
uint16 KV_GetCodePageFromCharset(uint8 charset);
uint16 KV_GetCharsetFromCodePage(uint16 codePage);
uint16 KV_GetCodePageFromStringA(const char* name, int length);
uint16 KV_GetCodePageFormStringW(const wchar_t* name, int length);

// The conversions take the input length and the output capacity by pointer
// and give back the input consumed and the output produced. A null output or
// a capacity of 0 or less measures. Result: 1 when the conversion ran (to the
// end, or until the output was full), 0 when stopOnError stopped it before an
// unmappable character, -1 for a null length pointer or a code page without
// a table. A count that would pass INT_MAX stops the conversion there.
int KV_DecodeString(uint16 codePage, const char* bytes, int* byteCount, wchar_t* out,
                    int* charCapacity, bool stopOnError);
int KV_EncodeString(uint16 codePage, const wchar_t* text, int* charCount, char* out,
                    int* byteCapacity, bool stopOnError);
// Lenient: overlong forms, surrogates and the five- and six-byte forms pass;
// a continuation byte without a lead, 0xFE or 0xFF ends the decoding.
int KV_UTF8Decode(const char* bytes, int* byteCount, wchar_t* out, int* charCapacity);

// One 16-bit unit per character, surrogates neither joined nor split.
void KV_SwapByteOrder(wchar_t* text, int length);
void KV_SwapByteOrderCopy(const wchar_t* from, wchar_t* to, int length);
// In place: the buffer must have room for count wchar_t values.
void KV_UTF16ToWChar(void* buffer, int count);
void KV_UTF16ToWCharCopy(const uint16* from, wchar_t* to, int count);
void KV_WCharToUTF16(void* buffer, int count);
void KV_WCharToUTF16Copy(const wchar_t* from, uint16* to, int count);

// Whether the data can be UTF-8; *length becomes the offset just past the
// last complete multi-byte character (0 for plain ASCII). An incomplete
// sequence at the end still counts as UTF-8.
bool KV_IsUTF8Data(const uint8* data, int* length);

#endif  // KV_ENCODING_H
