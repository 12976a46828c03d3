// Portable system layer of the core runtime: number text, ASCII case handling,
// Windows-style calls mapped to POSIX, memory primitives and string hashes.
#ifndef KV_SYSTEM_H
#define KV_SYSTEM_H

#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

#include "kv_base.h"

// Number text. None of these skips leading white space; integer parsing wraps.
int KVSYS_atoi(const char* text);
int KVSYS_wtoi(const wchar_t* text);
int64 KVSYS_atoi64(const char* text);
int64 KVSYS_wtoi64(const wchar_t* text);
// Always decimal (the radix is ignored); the caller provides 12 / 21 units.
char* KVSYS_itoa(int value, char* buffer, int radix);
char* KVSYS_i64toa(int64 value, char* buffer, int radix);
wchar_t* KVSYS_i64tow(int64 value, wchar_t* buffer);
float KVSYS_strtof(const char* text, int length, int* used);
float KVSYS_wcstof(const wchar_t* text, int length, int* used);

// ASCII-only case folding.
char* KVSYS_strlwr(char* text);
char* KVSYS_strupr(char* text);
wchar_t* KVSYS_wcslwr(wchar_t* text);
wchar_t* KVSYS_wcsupr(wchar_t* text);
int KVSYS_stricmp(const char* a, const char* b);
int KVSYS_wcsicmp(const wchar_t* a, const wchar_t* b);
int KVSYS_strnicmp(const char* a, const char* b, size_t n);
int KVSYS_wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n);
wchar_t* KVSYS_wcsncpy(wchar_t* dst, const wchar_t* src, size_t n);

// Windows-style system calls.
int KVSYS_GetACP();
int KVSYS_GetFullPathName(const char* path, int bufferLength, char* buffer);
unsigned int KVSYS_GetModuleFileName(void* module, char* buffer, int bufferLength);
FILE* KVSYS_wfopen(const wchar_t* name, const wchar_t* mode);
int KVSYS_WideCharToMultiByte(int codePage, unsigned int flags, const wchar_t* src, int srcLength,
                              char* dst, int dstLength);
int KVSYS_MultiByteToWideChar(int codePage, unsigned int flags, const char* src, int srcLength,
                              wchar_t* dst, int dstLength);
int _vsnprintf(char* buffer, size_t size, const char* format, va_list args);

// Mathematics.
float KVSYS_tan(float value);
float KVSYS_logb(float base, float x);

// Memory primitives (sizes in bytes).
void* KVSYS_memcpy32(void* dst, const void* src, size_t n);
void* KVSYS_memmove32(void* dst, const void* src, size_t n);
void* KVSYS_memset8(void* dst, int value, size_t n);
void* KVSYS_memset32(void* dst, uint32 value, size_t n);
int KVSYS_memcmp32(const void* a, const void* b, size_t n);

// String hashes of the maps. A negative length measures the text.
uint32 KV_HashCode_String_GetA(const char* text, int length, bool ignoreCase);
uint32 KV_HashCode_String_GetW(const wchar_t* text, int length, bool ignoreCase);

// The library's one float-to-integer rounding: halves away from zero,
// saturating at the int32 range, NaN to 0.
int32 KVSYS_round(float value);

#endif  // KV_SYSTEM_H
