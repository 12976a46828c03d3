// Input-driven operation sequences on a memory stream in either layout,
// beside the std::vector model of the suite; any difference aborts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "../tests/core/memstream_model.h"
#include "fuzz_input.h"
#include "kv_memstream.h"

// Drives a memory stream and its model through the same operations, up to 512 steps or until the
// input ends. Each step reads an operation, a length and an offset, whether or not the operation
// uses them all, and compares results where there are any. Size and position must agree after
// every step, and the whole contents at the end. Adopting and disowning buffers is tried only in
// the contiguous layout.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput in = {data, size};
    bool contiguous = in.Byte() & 1;
    IKV_MemoryStream* s = KV_CreateMemoryStream(contiguous);
    MemStreamModel m;
    m.contiguous = contiguous;
    // Buffers adopted without ownership live here until the function returns, so they outlast the
    // stream's Release.
    std::deque<std::vector<uint8_t>> lent;
    std::vector<uint8_t> buf, want;
    for (int step = 0; in.n && step < 512; step++) {
        uint8_t op = in.Byte() % 11;
        size_t n = in.Word() % 200000;
        // Only the two writes keep lengths up to 199999; for the others 12345 becomes 2345.
        if (op != 0 && op != 1)
            n %= 5000;
        // Runs from -16 to 299983, so negative offsets and ones beyond the end both occur.
        int64_t off = (int64_t)(in.Word() % 300000) - 16;
        // The fill is the low byte of the step (step 300 writes 44), which tells apart data from
        // different writes. One byte is kept for n == 0 so that there is a real buffer to pass.
        buf.assign(n ? n : 1, (uint8_t)step);
        switch (op) {
            case 0:
                FuzzCheck(s->WriteBlock(buf.data(), (int64)off, n) == m.Write(off, buf.data(), n));
                break;
            case 1:
                FuzzCheck(s->WriteBlock(buf.data(), n) == m.Append(buf.data(), n));
                break;
            case 2: {
                std::vector<uint8_t> got(n ? n : 1);
                bool ok = m.ReadAt(off, n, want);
                FuzzCheck(s->ReadBlock(got.data(), (int64)off, n) == ok);
                FuzzCheck(!ok || memcmp(got.data(), want.data(), n) == 0);
                break;
            }
            case 3: {
                std::vector<uint8_t> got(n ? n : 1);
                size_t k = m.ReadSeq(n, want);
                FuzzCheck(s->ReadBlock(got.data(), n) == k);
                FuzzCheck(k == 0 || memcmp(got.data(), want.data(), k) == 0);
                break;
            }
            case 4: {
                // Gives -8 to 4991, so negative and zero lengths are tried.
                int64_t len = (int64_t)(n % 70000) - 8;
                FuzzCheck(s->SetSubRange(off, len) == m.SetSubRange(off, len));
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
                        // An owned buffer comes from malloc to match the free in the disown case
                        // below.
                        mem = static_cast<uint8_t*>(malloc(n + 1));
                    } else {
                        lent.emplace_back(n + 1);
                        mem = lent.back().data();
                    }
                    memset(mem, 0x5A, n);
                    s->AdoptBuffer(mem, n, own);
                    // The model is fed from separate memory, so it doesn't depend on the buffer
                    // the stream now uses.
                    std::vector<uint8_t> copy(n, 0x5A);
                    m.Adopt(copy.data(), n, own);
                }
                break;
            case 8:
                if (m.contiguous) {
                    // The pointer and the ownership flag must be fetched before disowning.
                    // Afterwards owned memory is this function's to free, while lent memory stays
                    // with the deque.
                    uint8* first = s->FirstBlock();
                    bool owned = m.owns;
                    s->DisownBuffer();
                    if (owned)
                        free(first);
                    m.Disown();
                }
                break;
            case 9:
                FuzzCheck(s->IsEOF() == m.IsEOF());
                break;
            default:
                FuzzCheck(s->IsContiguous() == m.contiguous);
                break;
        }
        FuzzCheck(s->GetSize() == m.GetSize());
        FuzzCheck(s->GetPosition() == m.GetPosition());
    }
    // Lifts any window so that offset 0 and the full size cover all the data.
    s->ClearSubRange();
    m.ClearSubRange();
    std::vector<uint8_t> all(m.data.size() + 1);
    FuzzCheck(m.data.empty() || s->ReadBlock(all.data(), (int64)0, m.data.size()));
    FuzzCheck(m.data.empty() || memcmp(all.data(), m.data.data(), m.data.size()) == 0);
    s->Release();
    return 0;
}
