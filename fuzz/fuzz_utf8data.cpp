// KV_IsUTF8Data and KV_UTF8Decode on arbitrary bytes: no read past the input,
// lengths within it, measuring equal to converting.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "kv_encoding.h"

namespace {

void Check(bool ok) {
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20))
        return 0;
    std::vector<uint8> input(data, data + size);
    const int inSize = static_cast<int>(size);
    const uint8* bytes = size ? input.data() : nullptr;

    int len = inSize;
    bool utf8 = KV_IsUTF8Data(bytes, &len);
    Check(len >= 0 && len <= inSize);
    (void)utf8;

    const char* text = reinterpret_cast<const char*>(bytes);
    int in = inSize, chars = 0;
    Check(KV_UTF8Decode(text, &in, nullptr, &chars) == 1);
    Check(in <= inSize && chars <= in);
    if (chars > 0) {
        std::vector<wchar_t> out(chars);
        int in2 = inSize, cap = chars;
        Check(KV_UTF8Decode(text, &in2, out.data(), &cap) == 1);
        Check(in2 == in && cap == chars);
        // A smaller capacity stops at that many characters.
        int in3 = inSize, cap3 = chars / 2 ? chars / 2 : 1;
        Check(KV_UTF8Decode(text, &in3, out.data(), &cap3) == 1);
        Check(cap3 == (chars / 2 ? chars / 2 : 1) && in3 <= in);
    }
    return 0;
}
