// Splits the input into a type sequence and record bytes; the archive
// loader and the bit stream read the record by those types. Any read past
// the record (AddressSanitizer sees it: the record has a heap block of its
// own size) or a position beyond the end aborts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_input.h"
#include "kv_archive.h"

// Runs two passes over one record: first the loader's typed reads, then the bit stream's bit
// reads. The same type bytes steer both, modulo 9 to pick a read and modulo 34 to pick a bit
// count. Each step saves the position beforehand, so the checks can compare the movement with the
// result. The loader's scalar values go unchecked; only positions, string lengths and the raw
// read's result count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // Clamped to the bytes present: 10 bytes starting with 70 give 6 types and a 3-byte record.
    size_t types = data[0] % 64;
    if (types > size - 1)
        types = size - 1;
    const uint8_t* type = data + 1;
    size_t recordSize = size - 1 - types;
    uint8* record = static_cast<uint8*>(malloc(recordSize ? recordSize : 1));
    memcpy(record, data + 1 + types, recordSize);

    CKV_ArchiveLoader l(record, (uint32)recordSize);
    for (size_t i = 0; i < types; i++) {
        uint32 before = l.m_LoadingPos;
        switch (type[i] % 9) {
            case 0: {
                uint8 v;
                l >> v;
                break;
            }
            case 1: {
                bool v;
                l >> v;
                break;
            }
            case 2: {
                int v;
                l >> v;
                break;
            }
            case 3: {
                unsigned v;
                l >> v;
                break;
            }
            case 4: {
                float v;
                l >> v;
                break;
            }
            case 5: {
                long long v;
                l >> v;
                break;
            }
            case 6: {
                CKV_ByteString s;
                l >> s;
                // A length field in the record may claim anything; the string may not be longer
                // than the bytes consumed.
                FuzzCheck((uint32)s.GetLength() <= l.m_LoadingPos - before);
                break;
            }
            case 7: {
                CKV_WideString s;
                l >> s;
                FuzzCheck((uint32)s.GetLength() * 2 <= l.m_LoadingPos - before);
                break;
            }
            default: {
                uint8 buf[64];
                uint32 n = type[i] % 64;
                bool ok = l.Read(buf, n);
                // n stays below 64, so it fits buf; the read must succeed exactly when n bytes
                // remain.
                FuzzCheck(ok == (before + n <= recordSize));
                break;
            }
        }
        FuzzCheck(l.m_LoadingPos >= before && l.m_LoadingPos <= recordSize);
    }
    FuzzCheck(l.IsEOF() == (l.m_LoadingPos >= recordSize));

    CKV_BitStream b;
    FuzzCheck(b.Init(record, (uint32)recordSize));
    for (size_t i = 0; i < types; i++) {
        uint32 count = type[i] % 34;  // 33 must give 0 without moving
        uint32 before = b.GetPos();
        uint32 v = b.GetBits(count);
        // With a 2-byte record at bit 10, asking for 7 bits reaches 17 > 16, so the result is 0
        // and the position stays.
        if (count == 0 || count > 32 || before + count > recordSize * 8) {
            FuzzCheck(v == 0 && b.GetPos() == before);
        } else {
            FuzzCheck(b.GetPos() == before + count);
            // Tests 32 first because shifting a 32-bit value by 32 is undefined.
            FuzzCheck(count == 32 || v < (1u << count));
        }
        if (type[i] & 0x80)
            b.ByteAlign();
        FuzzCheck(b.GetPos() <= recordSize * 8);
    }
    free(record);
    return 0;
}
