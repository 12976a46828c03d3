// Runs input-driven operations on the four maps beside std containers; any
// difference in a result, a count or a full walk aborts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <unordered_map>

#include "fuzz_input.h"
#include "kv_cmap.h"
#include "kv_map.h"

namespace {

// Keys of up to 23 bytes, cut short where the input ends.
struct Reader : CFuzzInput {
    // The length byte is reduced to 0..23 and then clipped to what is left: a byte of 30 asks for
    // 6, and with 4 bytes remaining the key has 4. Once the input is used up, Byte() gives zero
    // and the key is empty, so the empty key gets tested too.
    std::string Key() {
        size_t len = Byte() % 24;
        if (len > n)
            len = n;
        std::string k(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return k;
    }
};

// The length is passed explicitly because keys are raw input and may hold zero bytes.
CKV_ByteStringC View(const std::string& s) {
    return CKV_ByteStringC(s.data(), static_cast<int>(s.size()));
}

std::string StdString(const CKV_ByteString& k) {
    return std::string(k.GetCStr(), k.GetLength());
}

// A full walk of the map, gathered like its reference, must meet no key twice
// and give the reference's pairs.
template <class Key, class Map, class Ref, class Conv>
void CheckWalk(const Map& map, const Ref& ref, Conv conv) {
    Ref walked;
    KV_POSITION pos = map.GetStartPosition();
    // The bound lets the walk gather one pair more than the reference holds, so a walk that never
    // ends still stops. With 3 reference pairs it halts at 4, and the comparison below then fails.
    while (pos && walked.size() <= ref.size()) {
        Key k;
        typename Ref::mapped_type v;
        map.GetNextAssoc(pos, k, v);
        // emplace reports false for a key already gathered, so a repeated key aborts here instead
        // of vanishing in the container.
        FuzzCheck(walked.emplace(conv(k), v).second);
    }
    FuzzCheck(walked == ref);
}

}  // namespace

// Each step applies one operation to a map and its reference: pm with pref, sm with sref, cm with
// cref, dm with dref. The low three bits of the operation byte choose the case, and some cases
// reuse its high bits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in = {{data, size}};
    CKV_MapPtrToPtr pm(1 + in.Byte() % 8);
    CKV_MapByteStringToPtr sm(1 + in.Byte() % 8);
    CKV_CMapByteStringToPtr cm;
    CKV_CMapDWordToDWord dm;
    std::unordered_map<void*, void*> pref;
    std::unordered_map<std::string, void*> sref;
    std::map<std::string, void*> cref;
    std::map<uint32_t, uint32_t> dref;

    for (int step = 0; in.n && step < 4096; ++step) {
        uint8_t op = in.Byte();
        // Different and non-null at every step, so a stale value left by an earlier write shows
        // up. It is only compared, never dereferenced.
        void* value = reinterpret_cast<void*>(static_cast<uintptr_t>(step + 1));
        switch (op % 8) {
            case 0: {
                // The top three bits of op shift the key byte by 0 to 7: op 0x68 selects this case
                // and shifts by 3, so byte 5 becomes 40. Byte 0 makes a null key.
                void* key = reinterpret_cast<void*>(static_cast<uintptr_t>(in.Byte()) << (op >> 5));
                pm[key] = value;
                pref[key] = value;
                break;
            }
            case 1: {
                void* key = reinterpret_cast<void*>(static_cast<uintptr_t>(in.Byte()) << (op >> 5));
                FuzzCheck(pm.RemoveKey(key) == (pref.erase(key) == 1));
                void* v = nullptr;
                // A removed key must be gone at once, whether or not it was there before.
                FuzzCheck(!pm.Lookup(key, v));
                break;
            }
            case 2: {
                std::string k = in.Key();
                sm[View(k)] = value;
                sref[k] = value;
                cm.SetAt(View(k), value);
                cref[k] = value;
                break;
            }
            case 3: {
                std::string k = in.Key();
                FuzzCheck(sm.RemoveKey(View(k)) == (sref.erase(k) == 1));
                // This result is not compared; the count check after the switch and later lookups
                // show whether the key went.
                cm.RemoveKey(View(k));
                cref.erase(k);
                break;
            }
            case 4: {
                std::string k = in.Key();
                void* v = nullptr;
                auto it = sref.find(k);
                FuzzCheck(sm.Lookup(View(k), v) == (it != sref.end()));
                FuzzCheck(it == sref.end() || v == it->second);
                auto ct = cref.find(k);
                FuzzCheck(cm.Lookup(View(k), v) == (ct != cref.end()));
                FuzzCheck(ct == cref.end() || v == ct->second);
                break;
            }
            case 5: {
                // Only the top and bottom bytes can be nonzero, as in 0x01000001, so keys lie far
                // apart yet repeat often enough to be overwritten and found.
                uint32_t key = static_cast<uint32_t>(in.Byte()) << 24 | in.Byte();
                dm.SetAt(key, step);
                dref[key] = step;
                break;
            }
            case 6: {
                uint32_t key = static_cast<uint32_t>(in.Byte()) << 24 | in.Byte();
                uint32_t v = 0;
                auto it = dref.find(key);
                FuzzCheck(dm.Lookup(key, v) == (it != dref.end()));
                FuzzCheck(it == dref.end() || v == it->second);
                break;
            }
            default:
                // Op 0x87 empties pm, while 0x07 empties sm.
                if (op & 0x80) {
                    pm.RemoveAll();
                    pref.clear();
                } else {
                    sm.RemoveAll();
                    sref.clear();
                }
                break;
        }
        FuzzCheck(pm.GetCount() == static_cast<int>(pref.size()));
        FuzzCheck(sm.GetCount() == static_cast<int>(sref.size()));
        // dm gets no count check here; its contents are compared by the closing walk.
        FuzzCheck(cm.GetCount() == static_cast<int>(cref.size()));
    }

    CheckWalk<void*>(pm, pref, [](void* k) { return k; });
    CheckWalk<CKV_ByteString>(sm, sref, StdString);
    CheckWalk<CKV_ByteString>(cm, cref, StdString);
    CheckWalk<uint32_t>(dm, dref, [](uint32_t k) { return k; });
    return 0;
}
