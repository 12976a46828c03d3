// Sequential 64 KiB reads of a 256 MiB file in the page cache through
// CKV_MMapedFile, beside pread(2) into the same buffer. After the runs the
// mapped file's time is given as a ratio of pread's (goal: within 1.3).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "kv_mmapfile.h"

namespace {

// Both benchmarks walk the same file from start to end, opening it anew each iteration, copying 64
// KiB at a time into a buffer and adding up what they got. File() builds the file on its first
// call, outside the timed loops, and hands back its path. A total other than kTotal marks the run
// as an error, so a file cut short cannot pass for a fast one; main then prints the ratio of the
// two times.
const size_t kTotal = 256u << 20;
const size_t kRead = 64u << 10;

// The file, made once and read once so that it sits in the page cache.
const std::string& File() {
    static std::string path;
    if (path.empty()) {
        const char* tmp = getenv("TMPDIR");
        path = std::string(tmp ? tmp : "/tmp") + "/kv_bench_mmap.bin";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        std::vector<uint8_t> block(1 << 20);
        for (size_t i = 0; i < block.size(); i++)
            block[i] = (uint8_t)(i * 13 + 1);
        // 256 blocks of 1 MiB. A short write is not reported here; the benchmarks notice it by
        // their totals.
        for (size_t done = 0; fd >= 0 && done < kTotal; done += block.size())
            if (write(fd, block.data(), block.size()) != (ssize_t)block.size())
                break;
        for (off_t off = 0; fd >= 0 && off < (off_t)kTotal; off += (off_t)block.size())
            if (pread(fd, block.data(), block.size(), off) <= 0)
                break;
        if (fd >= 0)
            close(fd);
        // The lambda can use path without capturing it because path is static. Registered after
        // path was constructed, it runs before path is destroyed.
        atexit([] { remove(path.c_str()); });
    }
    return path;
}

void Mapped(benchmark::State& state) {
    std::string path = File();
    // Widens char by char, which holds for a path in ASCII.
    std::wstring wide(path.begin(), path.end());
    std::vector<uint8_t> buf(kRead);
    for (auto _ : state) {
        CKV_MMapedFile* f = CKV_MMapedFile::Create(CKV_WideStringC(wide.c_str()), 0, 4 << 20);
        size_t total = 0, n;
        while ((n = f->ReadBlock(buf.data(), kRead)) > 0)
            total += n;
        benchmark::DoNotOptimize(buf.data());
        f->Release();
        if (total != kTotal)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
}

void Pread(benchmark::State& state) {
    std::string path = File();
    std::vector<uint8_t> buf(kRead);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        size_t total = 0;
        ssize_t n;
        // pread leaves the file position alone, so total doubles as the next offset; 0 at the end
        // of the file or -1 on error ends the loop.
        while ((n = pread(fd, buf.data(), kRead, (off_t)total)) > 0)
            total += (size_t)n;
        benchmark::DoNotOptimize(buf.data());
        close(fd);
        if (total != kTotal)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
}

BENCHMARK(Mapped)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Pread)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CKV_RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nCKV_MMapedFile time relative to pread (lower is faster; goal 1.3): %.3f\n",
           reporter.Ratio("Mapped", "Pread"));
    benchmark::Shutdown();
    return 0;
}
