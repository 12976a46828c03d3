// Basic types shared by the whole core runtime.
#ifndef KV_BASE_H
#define KV_BASE_H

#include <stddef.h>
#include <stdint.h>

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

class CKV_ProcessContext;

#endif  // KV_BASE_H
