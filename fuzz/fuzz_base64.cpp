// Decodes arbitrary input with the four decode forms. Each pointer form
// writes into a block sized by its own null query, so AddressSanitizer
// catches any byte written past the announced length.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kv_base64.h"

namespace {

uint8_t Odd(wchar_t c) {
    return static_cast<uint8_t>(static_cast<uint32_t>(c) * 7 + 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16)
        return 0;
    // First byte: the pad character and whether a replaced mapping is used.
    wchar_t pad = data[0] & 0x80 ? L'=' : static_cast<wchar_t>(data[0]);
    const uint8_t* body = data + 1;
    int n = static_cast<int>(size - 1);

    CKV_Base64Decoder dec(pad);
    if (data[0] & 0x40)
        dec.SetDecoder(Odd);

    char* narrow = static_cast<char*>(malloc(n ? n : 1));
    memcpy(narrow, body, n);
    int need = dec.Decode(narrow, n, nullptr);
    uint8_t* out = static_cast<uint8_t*>(malloc(need ? need : 1));
    if (dec.Decode(narrow, n, out) != need)
        abort();
    free(out);

    int wn = n / 4;
    wchar_t* wide = static_cast<wchar_t*>(malloc(wn ? wn * sizeof(wchar_t) : 1));
    memcpy(wide, body, wn * sizeof(wchar_t));
    need = dec.Decode(wide, wn, nullptr);
    out = static_cast<uint8_t*>(malloc(need ? need : 1));
    if (dec.Decode(wide, wn, out) != need)
        abort();
    free(out);

    CKV_ByteString a;
    int got = dec.Decode(CKV_WideStringC(wide, wn), a);
    if (got != a.GetLength() && got != 0)
        abort();
    CKV_ByteString b;
    got = dec.Decode(CKV_ByteStringC(narrow, n), b);
    if (got != b.GetLength() && got != 0)
        abort();

    free(wide);
    free(narrow);
    return 0;
}
