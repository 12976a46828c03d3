// A console reporter that also keeps each benchmark's time per iteration
// (the median when the runs are repeated), so that a program can print its
// times as ratios of its peer's after the runs.
#ifndef KV_BENCH_RATIO_H
#define KV_BENCH_RATIO_H

#include <benchmark/benchmark.h>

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

    // Time of one benchmark over another's ("Name" or "Name/args"); 0 when
    // either did not run.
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

#endif  // KV_BENCH_RATIO_H
