// The hash maps beside std::unordered_map: insert n keys into a fresh map,
// then look every one up; pointer keys and 8- to 32-byte string keys, at
// 1 000, 10 000 and 1 000 000 keys (the last past the bucket-table cap).
// After the runs a table gives each time as a ratio of the std map's.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_ratio.h"
#include "kv_map.h"

namespace {

// Pointers as a program has them: addresses of separately allocated blocks.
const std::vector<void*>& PointerKeys(size_t n) {
    static std::map<size_t, std::vector<void*>> cache;
    std::vector<void*>& keys = cache[n];
    if (keys.empty()) {
        for (size_t i = 0; i < n; ++i)
            keys.push_back(malloc(24));
        std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
    }
    return keys;
}

const std::vector<std::string>& StringKeys(size_t n) {
    static std::map<size_t, std::vector<std::string>> cache;
    std::vector<std::string>& keys = cache[n];
    if (keys.empty()) {
        std::mt19937 rng(2);
        for (size_t i = 0; i < n; ++i) {
            std::string k = std::to_string(i) + "/";
            size_t len = 8 + rng() % 25;
            while (k.size() < len)
                k += (char)('a' + rng() % 26);
            keys.push_back(k);
        }
    }
    return keys;
}

void Ptr_KV(benchmark::State& state) {
    const std::vector<void*>& keys = PointerKeys(state.range(0));
    for (auto _ : state) {
        CKV_MapPtrToPtr m(10);
        for (void* k : keys)
            m[k] = k;
        size_t found = 0;
        for (void* k : keys) {
            void* v;
            found += m.Lookup(k, v);
        }
        benchmark::DoNotOptimize(found);
    }
}

void Ptr_Std(benchmark::State& state) {
    const std::vector<void*>& keys = PointerKeys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<void*, void*> m;
        for (void* k : keys)
            m[k] = k;
        size_t found = 0;
        for (void* k : keys)
            found += m.find(k) != m.end();
        benchmark::DoNotOptimize(found);
    }
}

void Str_KV(benchmark::State& state) {
    const std::vector<std::string>& keys = StringKeys(state.range(0));
    for (auto _ : state) {
        CKV_MapByteStringToPtr m(10);
        for (const std::string& k : keys)
            m[CKV_ByteStringC(k.data(), (int)k.size())] = nullptr;
        size_t found = 0;
        for (const std::string& k : keys) {
            void* v;
            found += m.Lookup(CKV_ByteStringC(k.data(), (int)k.size()), v);
        }
        benchmark::DoNotOptimize(found);
    }
}

void Str_Std(benchmark::State& state) {
    const std::vector<std::string>& keys = StringKeys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string, void*> m;
        for (const std::string& k : keys)
            m[k] = nullptr;
        size_t found = 0;
        for (const std::string& k : keys)
            found += m.find(k) != m.end();
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(Ptr_KV)->Arg(1000)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ptr_Std)->Arg(1000)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Str_KV)->Arg(1000)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Str_Std)->Arg(1000)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Time of ours over std::unordered_map for one kind and key count; 0 when
// either did not run.
double Ratio(const CKV_RatioReporter& r, const std::string& kind, const std::string& n) {
    return r.Ratio(kind + "_KV/" + n, kind + "_Std/" + n);
}

}  // namespace

int main(int argc, char** argv) {
    return KV_RunBenchmarks(argc, argv, [](const CKV_RatioReporter& r) {
        printf(
            "\nTime relative to std::unordered_map (lower is faster; goal 1.5 at 1000 and "
            "10000, none at 1000000):\n");
        printf("%-10s %10s %10s\n", "keys", "pointer", "string");
        for (const char* n : {"1000", "10000", "1000000"}) {
            printf("%-10s %10.3f %10.3f\n", n, Ratio(r, "Ptr", n), Ratio(r, "Str", n));
        }
    });
}
