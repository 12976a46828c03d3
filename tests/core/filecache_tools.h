// An in-memory IKV_FileRead that records every positioned read, can refuse
// reads and can be cut short under its reader.
#ifndef KV_TESTS_CORE_FILECACHE_TOOLS_H
#define KV_TESTS_CORE_FILECACHE_TOOLS_H

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "kv_stream.h"

struct RecordingFile : IKV_FileRead {
    std::string bytes;
    std::vector<std::pair<int64, size_t>> reads;  // (offset, count) of positioned reads
    int64 pos = 0;
    bool failAll = false;
    int64 failAt = -1;  // a read starting here fails
    int released = 0;

    explicit RecordingFile(std::string b = std::string()) : bytes(std::move(b)) {}

    void Release() override { released++; }
    bool IsEOF() override { return pos >= GetSize(); }
    int64 GetPosition() override { return pos; }
    size_t ReadBlock(void* buffer, size_t size) override {
        size_t n = pos < GetSize() ? (size_t)(GetSize() - pos) : 0;
        n = n < size ? n : size;
        if (n && !ReadBlock(buffer, pos, n))
            return 0;
        return n;
    }
    int64 GetSize() override { return (int64)bytes.size(); }
    bool ReadBlock(void* buffer, int64 offset, size_t size) override {
        reads.emplace_back(offset, size);
        if (failAll || offset == failAt || offset < 0 || (uint64)offset > bytes.size() ||
            size > bytes.size() - (size_t)offset)
            return false;
        if (size)
            memcpy(buffer, bytes.data() + offset, size);
        pos = offset + (int64)size;
        return true;
    }
};

#endif  // KV_TESTS_CORE_FILECACHE_TOOLS_H
