// A plain model of a memory stream over std::vector, for the suite and the
// fuzz target: what every operation must give, failures included.
#ifndef KV_TESTS_CORE_MEMSTREAM_MODEL_H
#define KV_TESTS_CORE_MEMSTREAM_MODEL_H

#include <stdint.h>
#include <string.h>

#include <vector>

// Keeps the bytes in data and one cursor in pos, which is absolute: a sub-range shifts the offsets
// callers pass and get back, not the cursor itself. Write and ReadAt move the bytes and leave pos
// just past them; Append and ReadSeq only work out an offset or a length and hand over to those
// two. SetSubRange, Adopt and Disown change the window, the ownership or the layout that later
// calls are judged by.
struct MemStreamModel {
    std::vector<uint8_t> data;
    size_t pos = 0;
    bool range = false;
    size_t start = 0, rsize = 0;
    bool contiguous = true;
    bool owns = true;
    size_t cap = 0;  // only binds a contiguous stream that does not own its block

    size_t Start() const { return range ? start : 0; }
    int64_t GetSize() const { return (int64_t)(range ? rsize : data.size()); }
    int64_t GetPosition() const { return (int64_t)pos - (int64_t)Start(); }
    bool IsEOF() const { return GetPosition() >= GetSize(); }

    bool Write(int64_t offset, const uint8_t* p, size_t n) {
        if (!p || n == 0 || offset < 0)
            return false;
        size_t off = (size_t)offset + Start();
        size_t end = off + n;
        // Tested before the resize, so a refused write leaves both data and pos as they were.
        if (contiguous && !owns && end > cap)
            return false;
        // A gap is filled with zeros: with 4 bytes held, writing 2 at offset 6 gives 8 bytes, of
        // which bytes 4 and 5 are zero.
        if (end > data.size())
            data.resize(end, 0);
        memcpy(data.data() + off, p, n);
        pos = end;
        return true;
    }
    bool Append(const uint8_t* p, size_t n) { return Write(GetSize(), p, n); }
    bool ReadAt(int64_t offset, size_t n, std::vector<uint8_t>& out) {
        if (offset < 0 || n == 0)
            return false;
        size_t off = (size_t)offset + Start();
        // Comparing n first keeps the subtraction from wrapping below zero.
        if (n > data.size() || off > data.size() - n)
            return false;
        out.assign(data.begin() + off, data.begin() + off + n);
        pos = off + n;
        return true;
    }
    size_t ReadSeq(size_t n, std::vector<uint8_t>& out) {
        out.clear();
        if (pos >= data.size())
            return 0;
        if (range) {
            // This must precede the subtraction below, since pos can lie beyond the range's end.
            if (pos >= start + rsize)
                return 0;
            n = n < start + rsize - pos ? n : start + rsize - pos;
        }
        n = n < data.size() - pos ? n : data.size() - pos;
        return ReadAt(GetPosition(), n, out) ? n : 0;
    }
    bool SetSubRange(int64_t offset, int64_t size) {
        if (offset < 0 || size < 0 || (uint64_t)offset > data.size() ||
            (uint64_t)size > data.size() - (uint64_t)offset)
            return false;
        range = true;
        start = (size_t)offset;
        rsize = (size_t)size;
        pos = start;
        return true;
    }
    // pos stays absolute, so the reported position grows by start.
    void ClearSubRange() { range = false; }
    void Adopt(const uint8_t* p, size_t n, bool own) {
        if (!contiguous)
            return;
        data.assign(p, p + n);
        cap = n;
        owns = own;
        pos = 0;
        range = false;
    }
    void Disown() {
        if (!contiguous)
            return;
        data.clear();
        pos = 0;
        range = false;
        contiguous = false;
        owns = true;
    }
};

#endif  // KV_TESTS_CORE_MEMSTREAM_MODEL_H
