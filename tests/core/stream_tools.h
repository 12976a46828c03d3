// Helpers for the stream suites: an allocator that refuses its n-th call, a
// temporary directory, and whole-file reads and writes.
#ifndef KV_TESTS_CORE_STREAM_TOOLS_H
#define KV_TESTS_CORE_STREAM_TOOLS_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "base_tools.h"
#include "kv_memory.h"

namespace kvtest {

// Counts Alloc and Realloc calls (both forms); call number failAt (1-based)
// and, when sticky, every later one returns null. failAt 0 never fails.
struct FailNthAllocator : _IKV_Allocator {
    int calls = 0;
    int failAt = 0;
    bool sticky = false;
    int failures = 0;
    // Blocks handed out less blocks freed; it returns to zero once every block has been given
    // back.
    long live = 0;

    bool Refuse() {
        ++calls;
        // With failAt 3, only call 3 is refused; with sticky set as well, calls 3, 4, 5 and so on
        // are.
        bool no = failAt > 0 && (calls == failAt || (sticky && calls > failAt));
        failures += no;
        return no;
    }
    static FailNthAllocator* Self(_IKV_Allocator* a) { return static_cast<FailNthAllocator*>(a); }

    FailNthAllocator() {
        // Goes through the plain form, which does the counting, so a debug call counts once and
        // not twice.
        AllocDebug = [](_IKV_Allocator* a, size_t n, const char*, int) -> void* {
            return a->Alloc(a, n);
        };
        Alloc = [](_IKV_Allocator* a, size_t n) -> void* {
            if (Self(a)->Refuse())
                return nullptr;
            // A size of zero still asks for one byte, so null can only mean failure.
            void* p = malloc(n ? n : 1);
            Self(a)->live += p != nullptr;
            return p;
        };
        ReallocDebug = [](_IKV_Allocator* a, void* p, size_t n, const char*, int) -> void* {
            return a->Realloc(a, p, n);
        };
        Realloc = [](_IKV_Allocator* a, void* p, size_t n) -> void* {
            // A refused realloc leaves the old block valid and still counted in live.
            if (Self(a)->Refuse())
                return nullptr;
            void* q = realloc(p, n ? n : 1);
            // Only growth from null makes a new block; a resized or moved one was counted before.
            if (q && !p)
                Self(a)->live++;
            return q;
        };
        Free = [](_IKV_Allocator* a, void* p) {
            if (p)
                Self(a)->live--;
            free(p);
        };
    }
};

class TempDir {
public:
    TempDir() {
        const char* tmp = getenv("TMPDIR");
        m_Path = std::string(tmp ? tmp : "/tmp") + "/kvstreamXXXXXX";
        // mkdtemp writes the final name over the X characters in place. On failure the path
        // becomes empty, which tells the destructor there is nothing to remove.
        if (!mkdtemp(&m_Path[0]))
            m_Path.clear();
    }
    ~TempDir() {
        // Write permission comes back first, because rm cannot empty a directory that a test has
        // made read-only.
        if (!m_Path.empty())
            RunCapture("chmod -R u+w '" + m_Path + "' 2>/dev/null; rm -rf '" + m_Path + "'");
    }
    const std::string& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

inline bool PutFile(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs even after a short write, and its result counts because buffered bytes may fail
    // only when flushed.
    return fclose(f) == 0 && ok;
}

inline std::string GetFile(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    // The marker tells a file that cannot be opened from an empty one.
    if (!f)
        return "<missing>";
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

inline long long StatSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

}  // namespace kvtest

#endif  // KV_TESTS_CORE_STREAM_TOOLS_H
