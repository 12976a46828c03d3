// Measures the peak growth of one call with KV_PeakGrowthKb while another
// thread holds a lock that the call takes: the thread takes it just before
// the measurement and lets it go 300 ms later, as a thread of Qt's may hold
// one of its own at any moment. The call then touches 64 MiB. Prints the
// growth in KiB; exits with 0 when it covers the 64 MiB.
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
}

int main() {
    std::promise<void> held;
    std::thread holder([&held] {
        std::lock_guard<std::mutex> guard(g_lock);
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    held.get_future().wait();
    const long growthKb = KV_PeakGrowthKb([] {
        std::lock_guard<std::mutex> guard(g_lock);
        std::vector<char> bytes(64 << 20);
        memset(bytes.data(), 1, bytes.size());
        benchmark::DoNotOptimize(bytes.data());
    });
    holder.join();
    printf("%ld\n", growthKb);
    return growthKb >= (64 << 10) ? 0 : 1;
}
