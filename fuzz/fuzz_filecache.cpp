// Input-driven reads through the cached reader over an in-memory file,
// compared with direct reads of the same bytes; reads may be made to fail
// and the file may shrink or grow between them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../tests/core/filecache_tools.h"
#include "fuzz_input.h"
#include "kv_filecache.h"

namespace {

std::string Content(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 31 + seed + (i >> 8));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput in = {data, size};
    int32 chunk = 4096 << (in.Byte() % 3);
    int32 count = 1 + in.Byte() % 8;
    RecordingFile file(Content(in.Word() % 100000, in.Byte()));
    std::vector<uint8> memory((size_t)chunk * count);
    CKV_CachedFileRead* r = new CKV_CachedFileRead;
    FuzzCheck(r->Init(chunk, count, memory.data()));
    FuzzCheck(r->AttachFile(&file, false));
    std::vector<uint8> got;
    for (int step = 0; in.n && step < 256; step++) {
        uint8_t op = in.Byte() % 8;
        int64 off = (int64)(in.Word() % 110000) - 4;
        size_t n = in.Word() % 20000;
        got.assign(n + 1, 0);
        int64 fsize = (int64)file.bytes.size();
        switch (op) {
            case 0:
            case 1:
            case 2: {
                int64 pos = r->GetPosition();
                bool ok = r->ReadBlock(got.data(), off, n);
                bool inside = off >= 0 && n > 0 && off + (int64)n <= fsize;
                // With reads failing, only what is cached can still be served.
                FuzzCheck(inside ? (ok || file.failAll) : !ok);
                if (ok)
                    FuzzCheck(memcmp(got.data(), file.bytes.data() + off, n) == 0 &&
                              r->GetPosition() == off + (int64)n);
                else
                    FuzzCheck(r->GetPosition() == pos);
                break;
            }
            case 3: {
                int64 pos = r->GetPosition();
                size_t k = r->ReadBlock(got.data(), n);
                size_t left = pos < fsize ? (size_t)(fsize - pos) : 0;
                size_t want = n < left ? n : left;
                FuzzCheck(k == want || (k == 0 && file.failAll));
                if (k)
                    FuzzCheck(memcmp(got.data(), file.bytes.data() + pos, k) == 0);
                break;
            }
            case 4:
                r->PreCache(off, (int32)(n % 5));
                break;
            case 5:
                file.failAll = !file.failAll;
                break;
            case 6:
                // The file changes: a fresh attach forgets what was cached.
                file.bytes = Content(n * 5, (uint32)step);
                FuzzCheck(r->AttachFile(&file, false));
                break;
            default:
                FuzzCheck(r->IsEOF() == (r->GetPosition() == fsize));
                break;
        }
    }
    r->Release();
    return 0;
}
