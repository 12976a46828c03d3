// Measures the peak growth of one call with KV_PeakGrowthKb while another
// thread holds a lock that the call takes: the thread takes it just before
// the measurement and lets it go 300 ms later, as a thread of Qt's may hold
// one of its own at any moment. The call then touches 64 MiB ("idle" as the
// argument: nothing). Prints the growth in KiB; exits with 0 when it covers
// the 64 MiB, less the kernel's rounding: resident sizes are counted in
// batches per CPU and come out some hundred KiB short of what was touched.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_ratio.h"

namespace {
std::mutex g_lock;

// The least growth that counts as the call's 64 MiB.
const long kCoversKb = 60 << 10;
}  // namespace

int main(int argc, char** argv) {
    const bool idle = argc > 1 && strcmp(argv[1], "idle") == 0;
    std::promise<void> held;
    std::thread holder([&held] {
        std::lock_guard<std::mutex> guard(g_lock);
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    held.get_future().wait();
    const long growthKb = KV_PeakGrowthKb([idle] {
        std::lock_guard<std::mutex> guard(g_lock);
        if (idle)
            return;
        std::vector<char> bytes(64 << 20);
        memset(bytes.data(), 1, bytes.size());
        benchmark::DoNotOptimize(bytes.data());
    });
    holder.join();
    printf("%ld\n", growthKb);
    return growthKb >= kCoversKb ? 0 : 1;
}
