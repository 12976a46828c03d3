// Memory streams beside std::vector<uint8_t>: append 256 MiB in 4 KiB or
// 64 KiB writes (contiguous and chunked layouts; vector insert at the end),
// then read it all back in 64 KiB positioned reads (memcpy out of the
// vector). After the runs a table gives each time as a ratio of the
// vector's (goal: within 1.2).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "kv_memstream.h"

namespace {

// Stream and Vector do the same work per iteration, filling a fresh container from one prepared
// block and then copying it out piece by piece into a single buffer, so their times can be
// compared directly. Contiguous and Chunked only pick the layout that Stream asks for. The library
// runs the registered functions into one reporter, and main turns its times into ratios once the
// run has ended.
const size_t kTotal = 256u << 20;
const size_t kReadSize = 64u << 10;

// Filled on the first call for a size, before the timed loop starts. std::map never moves its
// values, so the reference stays good when another size is added.
const std::vector<uint8_t>& Source(size_t n) {
    static std::map<size_t, std::vector<uint8_t>> cache;
    std::vector<uint8_t>& v = cache[n];
    if (v.empty()) {
        v.resize(n);
        for (size_t i = 0; i < n; i++)
            v[i] = (uint8_t)(i * 7 + 3);
    }
    return v;
}

void Stream(benchmark::State& state, bool contiguous) {
    size_t chunk = (size_t)state.range(0);
    const std::vector<uint8_t>& src = Source(chunk);
    std::vector<uint8_t> out(kReadSize);
    for (auto _ : state) {
        IKV_MemoryStream* s = KV_CreateMemoryStream(contiguous);
        // The write size must divide kTotal: 4 KiB makes 65536 writes, 64 KiB makes 4096, and both
        // end exactly at 256 MiB.
        for (size_t done = 0; done < kTotal; done += chunk)
            s->WriteBlock(src.data(), chunk);
        for (size_t off = 0; off < kTotal; off += kReadSize)
            s->ReadBlock(out.data(), (int64)off, kReadSize);
        benchmark::DoNotOptimize(out.data());
        s->Release();
    }
    // Doubled because each byte goes in once and comes out once: 512 MiB per iteration.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal * 2);
}

void Contiguous(benchmark::State& state) {
    Stream(state, true);
}

void Chunked(benchmark::State& state) {
    Stream(state, false);
}

void Vector(benchmark::State& state) {
    size_t chunk = (size_t)state.range(0);
    const std::vector<uint8_t>& src = Source(chunk);
    std::vector<uint8_t> out(kReadSize);
    for (auto _ : state) {
        // No reserve, so the cost of growing and moving the data is counted.
        std::vector<uint8_t> v;
        for (size_t done = 0; done < kTotal; done += chunk)
            v.insert(v.end(), src.begin(), src.end());
        for (size_t off = 0; off < kTotal; off += kReadSize)
            memcpy(out.data(), v.data() + off, kReadSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal * 2);
}

BENCHMARK(Contiguous)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Chunked)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Vector)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CKV_RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nTime relative to std::vector (lower is faster; goal 1.2):\n");
    printf("%-8s %12s %12s\n", "write", "contiguous", "chunked");
    // A std::string, since a literal + n would not compile for two C strings.
    for (std::string n : {"4096", "65536"})
        printf("%-8s %12.3f %12.3f\n", n.c_str(), reporter.Ratio("Contiguous/" + n, "Vector/" + n),
               reporter.Ratio("Chunked/" + n, "Vector/" + n));
    benchmark::Shutdown();
    return 0;
}
