// What the benchmark programs share: a console reporter that also keeps each
// benchmark's time per iteration (the median when the runs are repeated), so
// that a program can print its times as ratios of its peer's after the runs;
// the default flags for shuffled repeated runs; the peak resident growth of
// one call; the median of a program's own timings.
#ifndef KV_BENCH_RATIO_H
#define KV_BENCH_RATIO_H

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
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
// KiB; the call happens in a child of its own with the peak reset, so that
// neither earlier calls nor memory the heap kept count.
template <class Fn>
long KV_PeakGrowthKb(Fn run) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    malloc_trim(0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        long base = KV_StatusKb("VmRSS:");
        run();
        long delta = KV_StatusKb("VmHWM:") - base;
        ssize_t w = write(fds[1], &delta, sizeof delta);
        (void)w;
        _exit(0);
    }
    close(fds[1]);
    long delta = -1;
    if (read(fds[0], &delta, sizeof delta) != sizeof delta)
        delta = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return delta;
}

// The median of a program's own timings; 0 for none.
inline double KV_Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

#endif  // KV_BENCH_RATIO_H
