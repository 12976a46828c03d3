// Copy, append and find of CKV_ByteString beside std::string and QByteArray,
// all in one process. After the runs a table gives each time as a ratio of
// the std::string time of the same operation.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <map>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "kv_string.h"

namespace {

const int kTextSize = 4096;

std::string MakeText(int size) {
    std::string s;
    unsigned x = 12345;
    while ((int)s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += (char)('a' + (x >> 16) % 20);
    }
    return s;
}

const std::string& Text() {
    static const std::string text = MakeText(kTextSize);
    return text;
}

// The needle occurs once, at the end; its first letters occur often before.
const std::string kNeedle = "needle-of-the-haystack";

// ---------------------------------------------------------------- copy

void Copy_KV(benchmark::State& state) {
    CKV_ByteString src(Text().c_str());
    for (auto _ : state) {
        CKV_ByteString copy(src);
        benchmark::DoNotOptimize(copy.GetBlock());
    }
}

void Copy_Std(benchmark::State& state) {
    std::string src = Text();
    for (auto _ : state) {
        std::string copy(src);
        benchmark::DoNotOptimize(copy.data());
    }
}

void Copy_Qt(benchmark::State& state) {
    QByteArray src(Text().c_str());
    for (auto _ : state) {
        QByteArray copy(src);
        benchmark::DoNotOptimize(copy.constData());
    }
}

// ---------------------------------------------------------------- append

// Builds a text of kTextSize * 4 bytes from 16-byte pieces.
void Append_KV(benchmark::State& state) {
    const char* piece = "0123456789abcdef";
    for (auto _ : state) {
        CKV_ByteString s;
        for (int i = 0; i < kTextSize / 4; i++)
            s += piece;
        benchmark::DoNotOptimize(s.GetBlock());
    }
}

void Append_Std(benchmark::State& state) {
    const char* piece = "0123456789abcdef";
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kTextSize / 4; i++)
            s += piece;
        benchmark::DoNotOptimize(s.data());
    }
}

void Append_Qt(benchmark::State& state) {
    const char* piece = "0123456789abcdef";
    for (auto _ : state) {
        QByteArray s;
        for (int i = 0; i < kTextSize / 4; i++)
            s += piece;
        benchmark::DoNotOptimize(s.constData());
    }
}

// Builds a text of kTextSize bytes one character at a time.
void AppendChar_KV(benchmark::State& state) {
    for (auto _ : state) {
        CKV_ByteString s;
        for (int i = 0; i < kTextSize; i++)
            s += (char)('a' + (i & 15));
        benchmark::DoNotOptimize(s.GetBlock());
    }
}

void AppendChar_Std(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kTextSize; i++)
            s += (char)('a' + (i & 15));
        benchmark::DoNotOptimize(s.data());
    }
}

void AppendChar_Qt(benchmark::State& state) {
    for (auto _ : state) {
        QByteArray s;
        for (int i = 0; i < kTextSize; i++)
            s += (char)('a' + (i & 15));
        benchmark::DoNotOptimize(s.constData());
    }
}

// ---------------------------------------------------------------- find

void Find_KV(benchmark::State& state) {
    CKV_ByteString s((Text() + kNeedle).c_str());
    CKV_ByteStringC needle(kNeedle.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Find(needle));
}

void Find_Std(benchmark::State& state) {
    std::string s = Text() + kNeedle;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.find(kNeedle));
}

void Find_Qt(benchmark::State& state) {
    QByteArray s((Text() + kNeedle).c_str());
    QByteArray needle(kNeedle.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(s.indexOf(needle));
}

void FindChar_KV(benchmark::State& state) {
    CKV_ByteString s((Text() + "#").c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Find('#'));
}

void FindChar_Std(benchmark::State& state) {
    std::string s = Text() + "#";
    for (auto _ : state)
        benchmark::DoNotOptimize(s.find('#'));
}

void FindChar_Qt(benchmark::State& state) {
    QByteArray s((Text() + "#").c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(s.indexOf('#'));
}

BENCHMARK(Copy_KV);
BENCHMARK(Copy_Std);
BENCHMARK(Copy_Qt);
BENCHMARK(Append_KV);
BENCHMARK(Append_Std);
BENCHMARK(Append_Qt);
BENCHMARK(AppendChar_KV);
BENCHMARK(AppendChar_Std);
BENCHMARK(AppendChar_Qt);
BENCHMARK(Find_KV);
BENCHMARK(Find_Std);
BENCHMARK(Find_Qt);
BENCHMARK(FindChar_KV);
BENCHMARK(FindChar_Std);
BENCHMARK(FindChar_Qt);

}  // namespace

int main(int argc, char** argv) {
    return KV_RunBenchmarks(argc, argv, [](const CKV_RatioReporter& r) {
        printf("\nTime relative to std::string (lower is faster):\n");
        printf("%-12s %12s %12s\n", "operation", "CKV/std", "Qt/std");
        for (const char* op : {"Copy", "Append", "AppendChar", "Find", "FindChar"}) {
            std::string name(op);
            if (r.Time(name + "_Std") <= 0)
                continue;
            printf("%-12s %12.3f %12.3f\n", op, r.Ratio(name + "_KV", name + "_Std"),
                   r.Ratio(name + "_Qt", name + "_Std"));
        }
    });
}
