// Helpers of the string tests: the Python oracle (strings_oracle.py) and a
// memory manager that forwards to malloc and free, fails on request and
// records the sizes asked of it.
#ifndef TESTS_CORE_STRINGS_ORACLE_H
#define TESTS_CORE_STRINGS_ORACLE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "kv_memory.h"

namespace kvtest {

inline std::string Hex(const void* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline std::string Hex(const std::string& s) {
    return Hex(s.data(), s.size());
}

// Wide text as the hex of its UTF-32LE bytes (wchar_t is 32 bits here).
inline std::string HexW(const wchar_t* data, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        uint32_t c = (uint32_t)data[i];
        unsigned char b[4] = {(unsigned char)c, (unsigned char)(c >> 8), (unsigned char)(c >> 16),
                              (unsigned char)(c >> 24)};
        out += Hex(b, 4);
    }
    return out;
}

inline std::string HexW(const std::wstring& s) {
    return HexW(s.data(), s.size());
}

inline std::string TempPath(const std::string& name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

// Runs a Python script and returns its exit status.
inline int RunPython(const std::string& script, const std::vector<std::string>& args) {
    std::string cmd = std::string("'") + KV_PYTHON3 + "' '" + script + "'";
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    return system(cmd.c_str());
}

// Cases for strings_oracle.py: each Add returns the index of its result.
class Oracle {
public:
    size_t Add(const std::string& op, std::initializer_list<std::string> fields) {
        std::string line = op;
        for (const std::string& f : fields)
            line += "\t" + f;
        m_lines.push_back(line);
        return m_lines.size() - 1;
    }

    // The expected result of every case, in order; empty on failure.
    std::vector<std::string> Run() {
        std::string in = TempPath("oracle-in"), out = TempPath("oracle-out");
        {
            std::ofstream f(in);
            for (const std::string& l : m_lines)
                f << l << "\n";
        }
        std::string script = std::string(KV_SOURCE_DIR) + "/tests/core/strings_oracle.py";
        int rc = RunPython(script, {in, out});
        std::vector<std::string> results;
        if (rc != 0) {
            ADD_FAILURE() << "the oracle failed with status " << rc;
            return results;
        }
        std::ifstream f(out);
        std::string line;
        while (std::getline(f, line))
            results.push_back(line);
        unlink(in.c_str());
        unlink(out.c_str());
        EXPECT_EQ(results.size(), m_lines.size());
        return results;
    }

    const std::string& Case(size_t i) const { return m_lines[i]; }

private:
    std::vector<std::string> m_lines;
};

// Installs itself as the default memory manager for its lifetime. Every
// request goes to malloc, realloc and free, except that allocations beyond
// the size limit, or after the countdown runs out, fail.
class TestMemory {
public:
    TestMemory() {
        m_sys.Alloc = &TestMemory::DoAlloc;
        m_sys.AllocDebug = &TestMemory::DoAllocDebug;
        m_sys.Realloc = &TestMemory::DoRealloc;
        m_sys.ReallocDebug = &TestMemory::DoReallocDebug;
        m_sys.Lock = nullptr;
        m_sys.Unlock = nullptr;
        m_sys.Free = &TestMemory::DoFree;
        m_sys.Purge = nullptr;
        m_sys.CollectAll = nullptr;
        m_sys.user = this;
        m_previous = KVMEM_GetDefaultMgr();
        m_mgr = KVMEM_CreateKavriMgr(&m_sys);
        KVMEM_SetDefaultMgr(m_mgr);
    }
    ~TestMemory() {
        KVMEM_SetDefaultMgr(m_previous);
        KVMEM_DestroyKavriMgr(m_mgr);
    }
    TestMemory(const TestMemory&) = delete;
    TestMemory& operator=(const TestMemory&) = delete;

    // Allocations larger than limit fail.
    void SetLimit(size_t limit) { m_limit = limit; }
    // The next n allocations succeed, then every one fails; -1 = never fail.
    void FailAfter(int n) { m_countdown = n; }

    size_t m_largest = 0;  // largest size requested
    int m_requests = 0;
    int m_failures = 0;

private:
    static TestMemory* Self(_KVMEM_SystemMgr* sys) { return static_cast<TestMemory*>(sys->user); }
    bool Allow(size_t size) {
        m_requests++;
        if (size > m_largest)
            m_largest = size;
        bool ok = size <= m_limit && m_countdown != 0;
        if (m_countdown > 0)
            m_countdown--;
        if (!ok)
            m_failures++;
        return ok;
    }
    static void* DoAlloc(_KVMEM_SystemMgr* sys, size_t size, int) {
        return Self(sys)->Allow(size) ? malloc(size) : nullptr;
    }
    static void* DoAllocDebug(_KVMEM_SystemMgr* sys, size_t size, int flags, const char*, int) {
        return DoAlloc(sys, size, flags);
    }
    static void* DoRealloc(_KVMEM_SystemMgr* sys, void* p, size_t size, int) {
        return Self(sys)->Allow(size) ? realloc(p, size) : nullptr;
    }
    static void* DoReallocDebug(_KVMEM_SystemMgr* sys, void* p, size_t size, int flags, const char*,
                                int) {
        return DoRealloc(sys, p, size, flags);
    }
    static void DoFree(_KVMEM_SystemMgr*, void* p, int) { free(p); }

    _KVMEM_SystemMgr m_sys;
    CKV_MemoryMgr* m_previous;
    CKV_MemoryMgr* m_mgr;
    size_t m_limit = (size_t)64 << 20;
    int m_countdown = -1;
};

}  // namespace kvtest

#endif  // TESTS_CORE_STRINGS_ORACLE_H
