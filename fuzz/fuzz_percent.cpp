// Feeds arbitrary bytes to the two percent decoders and the three number
// parsers. The parsers see a view with no terminator after it, so a read past
// the length lands outside the allocation.
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kv_number.h"
#include "kv_url.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size)
        memcpy(copy, data, size);
    CKV_ByteStringC view(copy, static_cast<int>(size));

    int integer;
    unsigned int fraction;
    KV_atofix32(view, integer, fraction);
    (void)KV_atof(view);
    bool isInt4, isInt8;
    int32_t v4 = 0;
    int64_t v8 = 0;
    KV_atonum(view, isInt4, &v4, 4);
    KV_atonum(view, isInt8, &v8, 8);
    // The narrow form keeps the low 32 bits of the wide one.
    if (isInt4 != isInt8 || (isInt4 && v4 != static_cast<int32_t>(static_cast<uint64_t>(v8))))
        abort();

    CKV_ByteString text(copy, static_cast<int>(size));
    (void)KV_DecodeURI(text);
    (void)KV_UrlDecode(text);
    free(copy);
    return 0;
}
