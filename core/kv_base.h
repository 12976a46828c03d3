// Basic types shared by the whole core runtime.
#ifndef KV_BASE_H
#define KV_BASE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

// Largest length a string or buffer may reach: sizes are int32 throughout.
#define KV_MAX_INT32 0x7FFFFFFF

// The length of zero-terminated text as a string count, 0 for null, or -1
// when it is longer than any string may be. Measured as size_t and no
// further than the cap: an int-sized strlen would read 4 GiB + 3 as 3.
inline int KV_TextLength(const char* text) {
    if (!text)
        return 0;
    size_t n = strnlen(text, (size_t)KV_MAX_INT32 + 1);
    return n > (size_t)KV_MAX_INT32 ? -1 : (int)n;
}
inline int KV_TextLength(const wchar_t* text) {
    if (!text)
        return 0;
    size_t n = wcsnlen(text, (size_t)KV_MAX_INT32 + 1);
    return n > (size_t)KV_MAX_INT32 ? -1 : (int)n;
}

class CKV_ProcessContext;

#endif  // KV_BASE_H
