// Conversions whose output would pass INT_MAX bytes stop there, as when the
// output is full. The input is one small block of memory mapped many times
// over, so that a text of hundreds of millions of characters costs no memory.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mman.h>
#include <unistd.h>

#include "kv_encoding.h"

namespace {

// count characters of value ch, as one read-only view of a repeated block.
class RepeatedText {
public:
    RepeatedText(wchar_t ch, size_t count) {
        const size_t block = 16 << 20;
        m_size = (count * sizeof(wchar_t) + block - 1) / block * block;
        int fd = memfd_create("kv-text", 0);
        if (fd < 0 || ftruncate(fd, block) != 0)
            return;
        void* p = mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            close(fd);
            return;
        }
        wchar_t* w = static_cast<wchar_t*>(p);
        for (size_t i = 0; i < block / sizeof(wchar_t); ++i)
            w[i] = ch;
        munmap(p, block);
        void* base = mmap(nullptr, m_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            close(fd);
            return;
        }
        m_base = static_cast<char*>(base);
        for (size_t off = 0; off < m_size; off += block) {
            if (mmap(m_base + off, block, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
                munmap(m_base, m_size);
                m_base = nullptr;
                break;
            }
        }
        close(fd);
    }
    ~RepeatedText() {
        if (m_base)
            munmap(m_base, m_size);
    }
    const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(m_base); }

private:
    char* m_base = nullptr;
    size_t m_size = 0;
};

}  // namespace

TEST(EncodingLimits, UTF8MeasureStopsBeforeIntMax) {
    // Six bytes a character: the last whole character before INT_MAX.
    const int fits = INT_MAX / 6;
    RepeatedText text(0x7FFFFFFF, static_cast<size_t>(fits) + 1000);
    ASSERT_NE(text.get(), nullptr);
    int n = fits + 1000, cap = 0;
    EXPECT_EQ(KV_EncodeString(65001, text.get(), &n, nullptr, &cap, false), 1);
    EXPECT_EQ(n, fits);
    EXPECT_EQ(cap, fits * 6);
}
