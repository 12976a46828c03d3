// Decoding and encoding 8 MiB of 932, 936 and 1252 text with the built-in
// tables beside glibc's iconv(3) on the same text, in the same run. Both
// sides convert between the code page and 32-bit characters. After the runs
// a table gives each of our times as a ratio of iconv's.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <stdio.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "kv_codepage.h"
#include "kv_encoding.h"

namespace {

// Measures code page conversion with one fixed text per page, so both libraries get identical
// input. Samples() builds the texts on first use; each benchmark picks one by its range argument,
// converts it repeatedly into a buffer of the exact size, and compares the last output with the
// sample after the loop. The expected bytes come from KV_EncodeString, so the iconv runs also show
// whether the two libraries agree. main then looks up pairs of benchmarks by name and prints their
// ratios.
const size_t kTextBytes = 8 << 20;

// The same text in both forms. text.size() and bytes.size() are the exact output sizes for
// decoding and encoding, so the benchmarks allocate their buffers from them with no slack.
struct Sample {
    uint16 number;
    const char* iconvName;
    std::string bytes;
    std::vector<wchar_t> text;
};

// Random text of the page's mapped characters: a quarter ASCII letters and
// spaces, the rest from the whole table (for the double-byte pages mostly
// pairs).
Sample MakeSample(uint16 number, const char* iconvName) {
    Sample s{number, iconvName, {}, {}};
    IKV_CodePage* cp = IKV_CodePage::Create(number);
    std::vector<wchar_t> pool;
    for (uint32 code = 0x80; code < 0x10000; ++code) {
        // Codes up to 0xFF are tried as single bytes; a larger one only if its high byte is a lead
        // byte, so 0x8140 is judged by 0x81.
        if (code > 0xFF && !cp->IsLeadByte(static_cast<uint8>(code >> 8)))
            continue;
        wchar_t u = cp->GetUnicode(static_cast<uint16>(code));
        // Keeps only characters that return to the same code. Where two codes decode to one
        // character, the other code is dropped, since text made from it could not be compared byte
        // for byte.
        if (static_cast<uint32>(u) != 0xFEFF && cp->GetCharcode(u) == code)
            pool.push_back(u);
    }
    cp->Release();
    // Seeding with the page number gives the same text on every run.
    std::mt19937 rng(number);
    size_t bytes = 0;
    while (bytes < kTextBytes) {
        wchar_t u = rng() % 4 == 0 ? static_cast<wchar_t>("etaoin shrdlu"[rng() % 13])
                                   : pool[rng() % pool.size()];
        s.text.push_back(u);
        // This is only an estimate that ends the loop: half-width katakana count as 2 here but
        // take one byte in 932. The real size is asked for below.
        bytes += u > 0x7F && number != 1252 ? 2 : 1;
    }
    int n = static_cast<int>(s.text.size()), cap = 0;
    // Called without a buffer to learn the size in cap; the second call fills the string resized
    // to it.
    KV_EncodeString(number, s.text.data(), &n, nullptr, &cap, false);
    s.bytes.resize(cap);
    KV_EncodeString(number, s.text.data(), &n, &s.bytes[0], &cap, false);
    return s;
}

std::vector<Sample>& Samples() {
    // The order is the meaning of range arguments 0 to 2 and must match pages[] in main.
    static std::vector<Sample> samples = {MakeSample(932, "CP932"), MakeSample(936, "CP936"),
                                          MakeSample(1252, "CP1252")};
    return samples;
}

size_t IconvRun(iconv_t cd, const char* in, size_t inLen, char* out, size_t outLen) {
    // The descriptor is reused for each pass, so it is put back into its initial state first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    char* dst = out;
    size_t left = outLen;
    iconv(cd, &src, &inLen, &dst, &left);
    // Bytes written, not characters. iconv's own result is dropped: a conversion that stops early
    // shows as a short count, which the callers compare after their loops.
    return outLen - left;
}

void Decode_KV(benchmark::State& state) {
    const Sample& s = Samples()[state.range(0)];
    std::vector<wchar_t> out(s.text.size());
    for (auto _ : state) {
        // Both counts are passed by address, so they are set afresh for each pass.
        int in = static_cast<int>(s.bytes.size()), cap = static_cast<int>(out.size());
        KV_DecodeString(s.number, s.bytes.data(), &in, out.data(), &cap, false);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != s.text)
        state.SkipWithError("wrong decoding");
    state.SetItemsProcessed(state.iterations() * s.text.size());
    state.SetLabel(std::to_string(s.number));
}

void Decode_Iconv(benchmark::State& state) {
    const Sample& s = Samples()[state.range(0)];
    iconv_t cd = iconv_open("WCHAR_T", s.iconvName);
    std::vector<wchar_t> out(s.text.size());
    size_t n = 0;
    for (auto _ : state) {
        n = IconvRun(cd, s.bytes.data(), s.bytes.size(), reinterpret_cast<char*>(out.data()),
                     out.size() * sizeof(wchar_t));
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    if (n != out.size() * sizeof(wchar_t) || out != s.text)
        state.SkipWithError("iconv decodes otherwise");
    state.SetItemsProcessed(state.iterations() * s.text.size());
    state.SetLabel(std::to_string(s.number));
}

void Encode_KV(benchmark::State& state) {
    const Sample& s = Samples()[state.range(0)];
    std::string out(s.bytes.size(), '\0');
    for (auto _ : state) {
        int n = static_cast<int>(s.text.size()), cap = static_cast<int>(out.size());
        KV_EncodeString(s.number, s.text.data(), &n, &out[0], &cap, false);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != s.bytes)
        state.SkipWithError("wrong encoding");
    // Items are characters here too, not bytes, so encoding and decoding rates share one unit.
    state.SetItemsProcessed(state.iterations() * s.text.size());
    state.SetLabel(std::to_string(s.number));
}

void Encode_Iconv(benchmark::State& state) {
    const Sample& s = Samples()[state.range(0)];
    iconv_t cd = iconv_open(s.iconvName, "WCHAR_T");
    std::string out(s.bytes.size(), '\0');
    size_t n = 0;
    for (auto _ : state) {
        n = IconvRun(cd, reinterpret_cast<const char*>(s.text.data()),
                     s.text.size() * sizeof(wchar_t), &out[0], out.size());
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    if (n != out.size() || out != s.bytes)
        state.SkipWithError("iconv encodes otherwise");
    state.SetItemsProcessed(state.iterations() * s.text.size());
    state.SetLabel(std::to_string(s.number));
}

BENCHMARK(Decode_KV)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode_Iconv)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Encode_KV)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Encode_Iconv)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Time of ours over iconv's for one operation and sample index; 0 when
// either did not run.
double Ratio(const CKV_RatioReporter& r, const std::string& op, const std::string& arg) {
    // With "Decode" and "/1" this compares Decode_KV/1 with Decode_Iconv/1, so the function names
    // above must keep this pattern.
    return r.Ratio(op + "_KV" + arg, op + "_Iconv" + arg);
}

}  // namespace

int main(int argc, char** argv) {
    return KV_RunBenchmarks(argc, argv, [](const CKV_RatioReporter& r) {
        printf("\nTime relative to iconv (lower is faster; goal 1.5 or less):\n");
        printf("%-8s %10s %10s\n", "page", "decode", "encode");
        const char* pages[] = {"932", "936", "1252"};
        for (int i = 0; i < 3; ++i) {
            std::string arg = "/" + std::to_string(i);
            printf("%-8s %10.3f %10.3f\n", pages[i], Ratio(r, "Decode", arg),
                   Ratio(r, "Encode", arg));
        }
    });
}
