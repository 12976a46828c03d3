// Input-driven operation sequences on a memory stream in either layout,
// beside the std::vector model of the suite; any difference aborts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "../tests/core/memstream_model.h"
#include "kv_memstream.h"

namespace {

void Check(bool ok) {
    if (!ok)
        abort();
}

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    uint32_t Word() { return Byte() | (uint32_t)Byte() << 8 | (uint32_t)Byte() << 16; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in = {data, size};
    bool contiguous = in.Byte() & 1;
    IKV_MemoryStream* s = KV_CreateMemoryStream(contiguous);
    MemStreamModel m;
    m.contiguous = contiguous;
    std::deque<std::vector<uint8_t>> lent;
    std::vector<uint8_t> buf, want;
    for (int step = 0; in.n && step < 512; step++) {
        uint8_t op = in.Byte() % 11;
        size_t n = in.Word() % 200000;
        if (op != 0 && op != 1)
            n %= 5000;
        int64_t off = (int64_t)(in.Word() % 300000) - 16;
        buf.assign(n ? n : 1, (uint8_t)step);
        switch (op) {
            case 0:
                Check(s->WriteBlock(buf.data(), (int64)off, n) == m.Write(off, buf.data(), n));
                break;
            case 1:
                Check(s->WriteBlock(buf.data(), n) == m.Append(buf.data(), n));
                break;
            case 2: {
                std::vector<uint8_t> got(n ? n : 1);
                bool ok = m.ReadAt(off, n, want);
                Check(s->ReadBlock(got.data(), (int64)off, n) == ok);
                Check(!ok || memcmp(got.data(), want.data(), n) == 0);
                break;
            }
            case 3: {
                std::vector<uint8_t> got(n ? n : 1);
                size_t k = m.ReadSeq(n, want);
                Check(s->ReadBlock(got.data(), n) == k);
                Check(k == 0 || memcmp(got.data(), want.data(), k) == 0);
                break;
            }
            case 4: {
                int64_t len = (int64_t)(n % 70000) - 8;
                Check(s->SetSubRange(off, len) == m.SetSubRange(off, len));
                break;
            }
            case 5:
                s->ClearSubRange();
                m.ClearSubRange();
                break;
            case 6:
                s->ReserveGrowth(n, in.Word());
                break;
            case 7:
                if (m.contiguous) {
                    bool own = in.Byte() & 1;
                    uint8_t* mem;
                    if (own) {
                        mem = static_cast<uint8_t*>(malloc(n + 1));
                    } else {
                        lent.emplace_back(n + 1);
                        mem = lent.back().data();
                    }
                    memset(mem, 0x5A, n);
                    s->AdoptBuffer(mem, n, own);
                    std::vector<uint8_t> copy(n, 0x5A);
                    m.Adopt(copy.data(), n, own);
                }
                break;
            case 8:
                if (m.contiguous) {
                    uint8* first = s->FirstBlock();
                    bool owned = m.owns;
                    s->DisownBuffer();
                    if (owned)
                        free(first);
                    m.Disown();
                }
                break;
            case 9:
                Check(s->IsEOF() == m.IsEOF());
                break;
            default:
                Check(s->IsContiguous() == m.contiguous);
                break;
        }
        Check(s->GetSize() == m.GetSize());
        Check(s->GetPosition() == m.GetPosition());
    }
    s->ClearSubRange();
    m.ClearSubRange();
    std::vector<uint8_t> all(m.data.size() + 1);
    Check(m.data.empty() || s->ReadBlock(all.data(), (int64)0, m.data.size()));
    Check(m.data.empty() || memcmp(all.data(), m.data.data(), m.data.size()) == 0);
    s->Release();
    return 0;
}
