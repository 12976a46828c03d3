// Input helpers of the fuzz targets: a reader of bytes and little words
// that gives zeros once the input is used up, and a check that aborts.
#ifndef KV_FUZZ_INPUT_H
#define KV_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

inline void FuzzCheck(bool ok) {
    if (!ok)
        abort();
}

struct CFuzzInput {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    // 24 bits, low byte first.
    uint32_t Word() { return Byte() | (uint32_t)Byte() << 8 | (uint32_t)Byte() << 16; }
};

#endif  // KV_FUZZ_INPUT_H
