// The host stand-in as the benchmarks run the plug-in's code under it: not
// strict, its plug-in id set, and every host function reached straight rather
// than through the journaling trampolines, as a reader's own tables would be;
// and a child program run to its end.
#ifndef KV_BENCH_HOST_H
#define KV_BENCH_HOST_H

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "CKRHost.h"
#include "KRHostCalls.h"

extern char** environ;

// The host's implementations behind its journaling trampolines.
namespace kvhost {
#define KR_HOST_FN(name, cat, sel, ret, params, args) ret name params;
#include "KRHostSelectors.h"
#undef KR_HOST_FN
}  // namespace kvhost

class KV_BenchHost {
public:
    explicit KV_BenchHost(bool loadSettings) : m_host(Options(loadSettings)) {
        static char pid;
        m_host.SetPID(&pid);
        _gPID = &pid;
        _gpCoreHFTMgr = m_host.Manager();
#define KR_HOST_FN(name, cat, sel, ret, params, args) \
    m_host.Override(cat, sel, reinterpret_cast<void*>(&kvhost::name));
#include "KRHostSelectors.h"
#undef KR_HOST_FN
    }
    ~KV_BenchHost() {
        _gpCoreHFTMgr = nullptr;
    }
    CKRHost& Host() {
        return m_host;
    }

private:
    static CKRHost::Options Options(bool loadSettings) {
        CKRHost::Options o;
        o.loadSettings = loadSettings;
        o.strict = false;
        return o;
    }
    CKRHost m_host;
};

// Runs argv (looked up in PATH) and waits; false unless it exits with 0.
inline bool KV_Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif  // KV_BENCH_HOST_H
