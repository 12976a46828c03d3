// A read-only zero-terminated text of any length, of one repeated character,
// without the memory it would take: one small block of shared memory mapped
// again and again over a reserved stretch of address space. A text of
// 4 GiB + 3 bytes costs 32 MiB of memory and a few hundred mappings.
#ifndef KV_TESTS_CORE_HUGE_TEXT_H
#define KV_TESTS_CORE_HUGE_TEXT_H

#include <sys/mman.h>
#include <unistd.h>

#include <stdint.h>

namespace kvtest {

template <typename Ch>
class HugeText {
public:
    // count characters ch followed by a zero character; Get() is null when the
    // system refuses the mappings.
    HugeText(uint64_t count, Ch ch) {
        const uint64_t chunk = kChunk;
        uint64_t bytes = (count + 1) * sizeof(Ch);
        uint64_t chunks = (bytes + chunk - 1) / chunk;
        int full = MakeChunk(ch, false), tail = MakeChunk(ch, true);
        if (full < 0 || tail < 0) {
            CloseAll(full, tail);
            return;
        }
        void* base = mmap(nullptr, chunks * chunk, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) {
            CloseAll(full, tail);
            return;
        }
        m_pBase = static_cast<char*>(base);
        m_Size = chunks * chunk;
        for (uint64_t i = 0; i < chunks; i++) {
            void* at = m_pBase + i * chunk;
            void* p =
                mmap(at, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, i + 1 < chunks ? full : tail, 0);
            if (p != at) {
                CloseAll(full, tail);
                Unmap();
                return;
            }
        }
        CloseAll(full, tail);
        // The text ends with the zero character at the very end.
        m_pText = reinterpret_cast<const Ch*>(m_pBase + m_Size - bytes);
    }
    ~HugeText() { Unmap(); }
    HugeText(const HugeText&) = delete;
    HugeText& operator=(const HugeText&) = delete;

    const Ch* Get() const { return m_pText; }

private:
    static const uint64_t kChunk = 16u << 20;

    // A chunk of ch, with a zero character as its last one for the tail.
    static int MakeChunk(Ch ch, bool zeroAtEnd) {
        int fd = memfd_create("kv-huge-text", 0);
        if (fd < 0)
            return -1;
        if (ftruncate(fd, (off_t)kChunk) != 0) {
            close(fd);
            return -1;
        }
        void* p = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            close(fd);
            return -1;
        }
        Ch* c = static_cast<Ch*>(p);
        uint64_t n = kChunk / sizeof(Ch);
        for (uint64_t i = 0; i < n; i++)
            c[i] = ch;
        if (zeroAtEnd)
            c[n - 1] = 0;
        munmap(p, kChunk);
        return fd;
    }
    static void CloseAll(int a, int b) {
        if (a >= 0)
            close(a);
        if (b >= 0)
            close(b);
    }
    void Unmap() {
        if (m_pBase)
            munmap(m_pBase, m_Size);
        m_pBase = nullptr;
        m_pText = nullptr;
    }

    char* m_pBase = nullptr;
    uint64_t m_Size = 0;
    const Ch* m_pText = nullptr;
};

}  // namespace kvtest

#endif  // KV_TESTS_CORE_HUGE_TEXT_H
