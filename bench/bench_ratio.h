// What the benchmark programs share: a console reporter that also keeps each
// benchmark's time per iteration (the median when the runs are repeated), so
// that a program can print its times as ratios of its peer's after the runs;
// the default flags for shuffled repeated runs; the peak resident growth of
// one call, measured in a run of the program of its own; the median of a
// program's own timings.
#ifndef KV_BENCH_RATIO_H
#define KV_BENCH_RATIO_H

#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// The call a child run measures; 0 in an ordinary run.
inline int KV_PeakChildCall() {
    static const int call = [] {
        const char* v = getenv("KV_BENCH_PEAK_CALL");
        return v ? atoi(v) : 0;
    }();
    return call;
}

inline int KV_PeakChildFd() {
    static const int fd = [] {
        const char* v = getenv("KV_BENCH_PEAK_FD");
        const int n = v ? atoi(v) : -1;
        // Not handed on to the programs the child run starts itself.
        if (n >= 0)
            fcntl(n, F_SETFD, FD_CLOEXEC);
        return n;
    }();
    return fd;
}

// Set up before main, so that no program started by a child run keeps the
// figures' pipe open.
inline const bool kKV_PeakChildReady = (KV_PeakChildFd(), true);

// Benchmark flags of a child run: none of the benchmarks runs.
inline void KV_SkipBenchmarksInPeakChild(std::vector<char*>& args) {
    static char kNone[] = "--benchmark_filter=^$";
    if (KV_PeakChildCall() > 0)
        args.push_back(kNone);
}

class CKV_RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty())
                name += "/" + r.run_name.args;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                m_times[name] = r.GetAdjustedRealTime();
                m_fromMedian[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !m_fromMedian[name]) {
                m_times[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Whether a benchmark ("Name" or "Name/args") has a time.
    bool Has(const std::string& name) const { return m_times.count(name) != 0; }

    // A benchmark's time per iteration in its unit; 0 when it did not run.
    double Time(const std::string& name) const {
        auto it = m_times.find(name);
        return it == m_times.end() ? 0.0 : it->second;
    }

    // Time of one benchmark over another's; 0 when either did not run.
    double Ratio(const std::string& name, const std::string& peer) const {
        auto a = m_times.find(name);
        auto b = m_times.find(peer);
        if (a == m_times.end() || b == m_times.end() || b->second <= 0)
            return 0.0;
        return a->second / b->second;
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, bool> m_fromMedian;
};

// Runs the registered benchmarks through a CKV_RatioReporter, then print(reporter).
template <class Print>
int KV_RunBenchmarks(int argc, char** argv, Print print) {
    std::vector<char*> args(argv, argv + argc);
    KV_SkipBenchmarksInPeakChild(args);
    int nargs = (int)args.size();
    args.push_back(nullptr);
    benchmark::Initialize(&nargs, args.data());
    if (benchmark::ReportUnrecognizedArguments(nargs, args.data()))
        return 1;
    CKV_RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print(reporter);
    benchmark::Shutdown();
    return 0;
}

// On a shared machine one pass per benchmark drifts with the load: by default
// each runs `repetitions` times, the runs of all shuffled together, and only
// the aggregates are reported. Flags given on the command line come later and
// win.
inline void KV_InitializeRepeated(int argc, char** argv, int repetitions) {
    static std::string rep;
    static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
    static char kAggregates[] = "--benchmark_report_aggregates_only=true";
    rep = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, {&rep[0], kInterleave, kAggregates});
    KV_SkipBenchmarksInPeakChild(args);
    int nargs = (int)args.size();
    args.push_back(nullptr);
    benchmark::Initialize(&nargs, args.data());
}

// A value of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB; -1 when absent.
inline long KV_StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return atol(line.c_str() + n + 1);
    return -1;
}

// Peak resident growth of the whole process during one call of run(), in
// KiB; -1 when it could not be measured.
//
// The call is made in a run of its own: the program is started again (exec
// of /proc/self/exe with the same arguments and the environment below), goes
// its way with its benchmarks and its other measurements skipped, and makes
// this one call with the peak reset just before, so that neither earlier calls
// nor memory the heap kept count. A fork of the running process would not do:
// a Qt program has threads of its own, and one of them may hold a lock at the
// fork that the child then waits for forever.
//
// The n-th call of a run is measured by the n-th call of the child run, so the
// program must reach its calls in the same order whatever the figures are.
// The parent waits for the child's whole run (its output goes to /dev/null),
// at most kKV_PeakChildSeconds, then ends it.
//
//   KV_BENCH_PEAK_CALL  in a child run: the number of the call to measure
//   KV_BENCH_PEAK_FD    in a child run: where the figures are written
const int kKV_PeakChildSeconds = 1800;

// Starts the child run for call n and waits for its figures and its end:
// the growth, and the peak into peakKb when given.
inline long KV_PeakInChildRun(int n, long* peakKb) {
    std::vector<std::string> argStore;
    {
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::string arg;
        while (std::getline(cmdline, arg, '\0'))
            argStore.push_back(arg);
    }
    if (argStore.empty())
        return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const int childFd = fds[1] == 100 ? 101 : 100;
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "KV_BENCH_PEAK_", 14) != 0)
            envStore.push_back(*e);
    envStore.push_back("KV_BENCH_PEAK_CALL=" + std::to_string(n));
    envStore.push_back("KV_BENCH_PEAK_FD=" + std::to_string(childFd));
    std::vector<char*> argv, envp;
    for (std::string& a : argStore)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : envStore)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, fds[1], childFd);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }

    // The figures arrive before the child run ends; the end is waited for, so
    // that nothing of the child runs beside the parent's own benchmarks.
    long figures[2] = {-1, -1};
    size_t got = 0;
    bool open = true, ended = false;
    // Reads what the pipe holds, waiting at most ms for it.
    auto readSome = [&](int ms) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        const ssize_t r =
            read(fds[0], reinterpret_cast<char*>(figures) + got, sizeof figures - got);
        if (r > 0)
            got += size_t(r);
        if (r == 0 || (r < 0 && errno != EINTR) || got == sizeof figures)
            open = false;
        return r > 0;
    };
    const time_t deadline = time(nullptr) + kKV_PeakChildSeconds;
    while (!ended && time(nullptr) < deadline) {
        if (open)
            readSome(200);
        else
            usleep(20000);
        ended = waitpid(pid, nullptr, WNOHANG) == pid;
    }
    while (ended && open && readSome(0)) {
    }
    close(fds[0]);
    if (!ended) {
        fprintf(stderr, "peak measurement: the child run %d did not end; stopped\n", int(pid));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    if (got != sizeof figures)
        return -1;
    if (peakKb)
        *peakKb = figures[1];
    return figures[0];
}

// The calls of KV_PeakGrowthKb so far, whatever their function type.
inline int KV_NextPeakCall() {
    static int calls = 0;
    return ++calls;
}

// peakKb, when given, receives the peak resident size of the child run
// during the call (VmHWM after it, the peak reset before), in KiB.
template <class Fn>
long KV_PeakGrowthKb(Fn run, long* peakKb = nullptr) {
    const int n = KV_NextPeakCall();
    const int measured = KV_PeakChildCall();
    if (measured == 0)
        return KV_PeakInChildRun(n, peakKb);
    if (n != measured)
        return -1;
    malloc_trim(0);
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const long base = KV_StatusKb("VmRSS:");
    run();
    const long peak = KV_StatusKb("VmHWM:");
    const long figures[2] = {peak - base, peak};
    const int fd = KV_PeakChildFd();
    if (fd >= 0) {
        const ssize_t w = write(fd, figures, sizeof figures);
        (void)w;
        close(fd);
    }
    if (peakKb)
        *peakKb = figures[1];
    return figures[0];
}

// The median of a program's own timings; 0 for none.
inline double KV_Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

#endif  // KV_BENCH_RATIO_H
