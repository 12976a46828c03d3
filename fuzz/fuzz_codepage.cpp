// The first byte picks a code page (the fourteen tables, UTF-8, UTF-16 LE and
// BE); the rest is measured, decoded into an exact-size buffer, encoded back
// into an exact-size one and into a small one. Measuring must equal
// converting, and decoding the encoding must give the decoded text again.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_input.h"
#include "kv_encoding.h"

namespace {

const uint16 kPages[] = {874,  932,  936,  949,  950,  1250,  1251, 1252, 1253,
                         1254, 1255, 1256, 1257, 1258, 65001, 1200, 1201};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20))
        return 0;
    uint16 cp = kPages[data[0] % (sizeof(kPages) / sizeof(kPages[0]))];
    // A heap copy of exactly the input, so that ASan sees any read past it.
    std::vector<char> input(data + 1, data + size);
    const int inSize = static_cast<int>(input.size());
    const char* bytes = inSize ? input.data() : nullptr;

    int in = inSize, chars = 0;
    FuzzCheck(KV_DecodeString(cp, bytes, &in, nullptr, &chars, false) == 1);
    FuzzCheck(in <= inSize && chars <= inSize);
    const int measuredIn = in, measuredChars = chars;

    wchar_t* text = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (chars ? chars : 1)));
    in = inSize;
    int cap = chars;
    FuzzCheck(KV_DecodeString(cp, bytes, &in, chars ? text : nullptr, &cap, false) == 1);
    FuzzCheck(in == measuredIn && cap == measuredChars);

    int n = chars, outBytes = 0;
    FuzzCheck(KV_EncodeString(cp, text, &n, nullptr, &outBytes, false) == 1);
    FuzzCheck(n == chars);
    char* encoded = static_cast<char*>(malloc(outBytes ? outBytes : 1));
    n = chars;
    cap = outBytes;
    FuzzCheck(KV_EncodeString(cp, text, &n, outBytes ? encoded : nullptr, &cap, false) == 1);
    FuzzCheck(n == chars && cap == outBytes);

    // Into a small buffer: a prefix, cut at a character.
    int small = outBytes < 7 ? outBytes : 7;
    if (small > 0) {
        char* shortBuf = static_cast<char*>(malloc(small));
        n = chars;
        cap = small;
        FuzzCheck(KV_EncodeString(cp, text, &n, shortBuf, &cap, false) == 1);
        FuzzCheck(cap <= small && n <= chars && memcmp(shortBuf, encoded, cap) == 0);
        free(shortBuf);
    }

    // The encoding decodes to the same text.
    if (outBytes) {
        wchar_t* again = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (chars ? chars : 1)));
        in = outBytes;
        cap = chars;
        FuzzCheck(KV_DecodeString(cp, encoded, &in, again, &cap, false) == 1);
        FuzzCheck(in == outBytes && cap == chars);
        FuzzCheck(memcmp(again, text, sizeof(wchar_t) * chars) == 0);
        free(again);
    }
    free(encoded);
    free(text);
    return 0;
}
