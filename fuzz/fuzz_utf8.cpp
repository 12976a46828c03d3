// Feeds arbitrary bytes to the UTF-8 decoder. Whatever it makes of them, the
// encoder's canonical form of those characters must decode to the same
// characters again.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kv_string.h"
#include "kv_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CKV_UTF8Decoder first;
    for (size_t i = 0; i < size; ++i)
        first.Input(data[i]);
    CKV_WideStringC chars = first.GetResult();

    CKV_UTF8Encoder encoder;
    for (int i = 0; i < chars.GetLength(); ++i)
        encoder.Input(chars.GetAt(i));
    CKV_ByteStringC bytes = encoder.GetResult();

    CKV_UTF8Decoder second;
    for (int i = 0; i < bytes.GetLength(); ++i)
        second.Input(bytes.GetAt(i));
    CKV_WideStringC again = second.GetResult();

    if (again.GetLength() != chars.GetLength() ||
        (chars.GetLength() &&
         memcmp(again.GetPtr(), chars.GetPtr(), chars.GetLength() * sizeof(wchar_t)) != 0))
        abort();
    return 0;
}
