// Small helpers for the core suites: running an outside tool and reading its
// output, and allocators that count or refuse.
#ifndef KV_TESTS_CORE_BASE_TOOLS_H
#define KV_TESTS_CORE_BASE_TOOLS_H

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kv_memory.h"

namespace kvtest {

// Runs a shell command and returns everything it wrote to stdout; the exit
// status goes to *status when given.
inline std::string RunCapture(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        out.append(chunk, n);
    int rc = pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

// Writes a script to a temporary file and runs it with Debian's python3.
inline std::string RunPython(const std::string& script, int* status = nullptr) {
    char path[] = "/tmp/kvcore_pyXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        if (status)
            *status = -1;
        return std::string();
    }
    FILE* f = fdopen(fd, "w");
    fwrite(script.data(), 1, script.size(), f);
    fclose(f);
    std::string out = RunCapture(std::string(KV_PYTHON3) + " " + path, status);
    remove(path);
    return out;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// An allocator over malloc that counts its calls and can be told to refuse.
struct CountingAllocator : _IKV_Allocator {
    int allocs = 0;
    int reallocs = 0;
    int frees = 0;
    int debugAllocs = 0;
    bool fail = false;
    std::vector<void*> freed;

    CountingAllocator() {
        AllocDebug = [](_IKV_Allocator* a, size_t size, const char*, int) -> void* {
            auto* self = static_cast<CountingAllocator*>(a);
            ++self->debugAllocs;
            return self->fail ? nullptr : malloc(size);
        };
        Alloc = [](_IKV_Allocator* a, size_t size) -> void* {
            auto* self = static_cast<CountingAllocator*>(a);
            ++self->allocs;
            return self->fail ? nullptr : malloc(size);
        };
        ReallocDebug = [](_IKV_Allocator* a, void* p, size_t size, const char*, int) -> void* {
            auto* self = static_cast<CountingAllocator*>(a);
            ++self->reallocs;
            return self->fail ? nullptr : realloc(p, size);
        };
        Realloc = [](_IKV_Allocator* a, void* p, size_t size) -> void* {
            auto* self = static_cast<CountingAllocator*>(a);
            ++self->reallocs;
            return self->fail ? nullptr : realloc(p, size);
        };
        Free = [](_IKV_Allocator* a, void* p) {
            auto* self = static_cast<CountingAllocator*>(a);
            ++self->frees;
            self->freed.push_back(p);
            free(p);
        };
    }
};

inline std::string Hex(const void* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

}  // namespace kvtest

#endif  // KV_TESTS_CORE_BASE_TOOLS_H
