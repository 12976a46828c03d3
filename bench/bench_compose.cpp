// Composing a 20 MiB document (many elements, attributes, escaped text)
// into a string and into a file stream, beside pugixml saving the same
// document to a string and to a file. Ends with the time ratios and the
// peak resident growth of each form, the file forms also for a document
// of half the size: the file form's peak must not grow with the document.
//
//   bench_compose [google benchmark flags]   (default: 7 shuffled repetitions, medians)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "kv_file.h"
#include "kv_xml.h"

namespace {

// Records with attributes, texts that need escaping, UTF-8 and CDATA.
std::string Generated(size_t bytes) {
    std::string s = "<catalog version=\"2\">";
    // A fixed seed and wrapping unsigned arithmetic make the same document on every run.
    unsigned seed = 4242;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
    // The entities become plain characters when parsed, so both composers have to escape them
    // again on output.
    const char* words[] = {"alpha",
                           "beta",
                           "gamma &amp; delta",
                           "\xC3\xA9t\xC3\xA9",
                           "\xE6\x97\xA5\xE6\x9C\xAC",
                           "&quot;quoted&quot;",
                           "it&apos;s",
                           "x &lt; y &gt; z"};
    // The size is tested before each record, so the result passes the requested size by at most
    // one record and the closing tag.
    for (int i = 0; s.size() < bytes; i++) {
        s += "<module name=\"mod" + std::to_string(i) + "\" version=\"1." +
             std::to_string(next() % 100) +
             "\" url=\"https://example.invalid/p?id=" + std::to_string(i) +
             "&amp;k=&quot;v&quot;\">";
        s += "<description lang=\"en\">";
        for (int w = 0; w < 8; w++)
            s += std::string(words[next() % 8]) + (w < 7 ? " " : "");
        s += "</description>";
        if (i % 7 == 0)
            s += "<notes><![CDATA[raw <text> & more]]></notes>";
        s += "<files><file name=\"setup" + std::to_string(i) +
             ".pkg\" iscommon=\"1\"/><file name=\"readme.txt\"/></files></module>";
    }
    return s + "</catalog>";
}

// One generated text parsed by both libraries. Doc owns the tree in ours and deletes it;
// pugi::xml_document cannot be copied, so neither can Doc, and the tree is not deleted twice.
struct Doc {
    std::string text;
    CXML_Element* ours = nullptr;
    pugi::xml_document pugi;
    explicit Doc(size_t bytes) : text(Generated(bytes)) {
        // A null result is left for main to check before any composing starts.
        ours = CXML_Element::Parse(text.data(), text.size());
        pugi.load_buffer(text.data(), text.size());
    }
    ~Doc() { delete ours; }
};

std::string TempPath(const char* name) {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/" + name;
}

// pugixml hands over its output in pieces, so write must append rather than assign.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

size_t OursString(Doc& d) {
    // The temporary string dies inside this call, so its release is part of the measured time, as
    // it is for the StringWriter in PugiString.
    return (size_t)d.ours->OutputStream(false, true).GetLength();
}

size_t OursFile(Doc& d) {
    IKV_FileWrite* f = KV_CreateFileWrite(TempPath("bench_compose_ours.xml").c_str());
    if (!f || !d.ours->OutputStream(f, false, true))
        abort();
    // The size has to be read before Release gives up the file.
    size_t n = (size_t)f->GetSize();
    f->Release();
    return n;
}

size_t PugiString(Doc& d) {
    StringWriter w;
    d.pugi.save(w, "", pugi::format_raw, pugi::encoding_utf8);
    return w.out.size();
}

size_t PugiFile(Doc& d) {
    std::string path = TempPath("bench_compose_pugi.xml");
    if (!d.pugi.save_file(path.c_str(), "", pugi::format_raw, pugi::encoding_utf8))
        abort();
    // The size of the file form is not used; main compares sizes from the string forms only.
    return 0;
}

typedef size_t (*ComposeFn)(Doc&);
struct Composer {
    const char* name;
    ComposeFn fn;
};
// The names are also keys: they form the benchmark names and index the peak maps, and main spells
// them out again for the final ratios, so a rename must be made in both places.
const Composer kComposers[] = {{"ours/string", OursString},
                               {"pugixml/string", PugiString},
                               {"ours/file", OursFile},
                               {"pugixml/file", PugiFile}};

void BM_Compose(benchmark::State& state, ComposeFn fn, Doc* d) {
    for (auto _ : state)
        benchmark::DoNotOptimize(fn(*d));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d->text.size());
}

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return atol(line.c_str() + n + 1);
    return -1;
}

// Peak resident growth of the whole process during one composition, in KiB.
long PeakKb(ComposeFn fn, Doc& d) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // Returns free heap pages to the system before the fork. Otherwise the child could reuse pages
    // that are already resident, and its growth would look too small.
    malloc_trim(0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        {
            // Writing 5 sets the kernel's peak mark back to the present resident size. The inner
            // block closes the stream, so the write has happened before base is read.
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        long base = StatusKb("VmRSS:");
        fn(d);
        long delta = StatusKb("VmHWM:") - base;
        ssize_t w = write(fds[1], &delta, sizeof delta);
        (void)w;
        // Leaves without flushing stdio. The line main printed earlier may still sit in the copied
        // buffer and would come out twice.
        _exit(0);
    }
    // The parent must drop its write end: if the child aborts before writing, read then returns 0
    // and the result is -1 instead of a wait without end.
    close(fds[1]);
    long delta = -1;
    if (read(fds[0], &delta, sizeof delta) != sizeof delta)
        delta = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return delta;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const std::string& name = r.run_name.function_name;
            // A plain run counts only while no median is known, so with a single repetition the
            // table still has a time, and a median is not overwritten by a later plain run.
            if (r.run_type == Run::RT_Iteration && !medians.count(name))
                times[name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times[name] = r.GetAdjustedRealTime();
                medians[name] = true;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, bool> medians;
};

}  // namespace

int main(int argc, char** argv) {
    Doc half(10 << 20);
    Doc full(20 << 20);
    if (!half.ours || !full.ours) {
        fprintf(stderr, "the generated document did not parse\n");
        return 1;
    }
    // Both composers must write the same document.
    StringWriter w;
    full.pugi.save(w, "", pugi::format_raw, pugi::encoding_utf8);
    printf("document: %zu bytes; ours writes %zu, pugixml %zu\n", full.text.size(),
           OursString(full), w.out.size());

    std::map<std::string, long> peak, peakHalf;
    // Peaks are taken before the timed runs, so the children fork from a heap those runs have not
    // touched.
    for (const Composer& c : kComposers) {
        peak[c.name] = PeakKb(c.fn, full);
        peakHalf[c.name] = PeakKb(c.fn, half);
    }

    for (const Composer& c : kComposers)
        benchmark::RegisterBenchmark((std::string("compose/") + c.name).c_str(), BM_Compose, c.fn,
                                     &full)
            ->Unit(benchmark::kMillisecond);
    std::vector<char*> args(argv, argv + argc);
    static char kRepetitions[] = "--benchmark_repetitions=7";
    static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
    static char kAggregates[] = "--benchmark_report_aggregates_only=true";
    // The defaults go straight after the program name, ahead of the user's own flags. Flags are
    // read in order, so a later --benchmark_repetitions=3 wins over the 7 given here.
    args.insert(args.begin() + 1, {kRepetitions, kInterleave, kAggregates});
    // Counted before the closing null pointer is added, since argc does not include it.
    int nargs = (int)args.size();
    args.push_back(nullptr);
    benchmark::Initialize(&nargs, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\n%-16s %10s %14s %16s\n", "composer", "ms", "peak KiB 20MiB", "peak KiB 10MiB");
    // A composer left out by a filter has no entry in times; operator[] then creates one and the
    // table shows 0.0.
    for (const Composer& c : kComposers)
        printf("%-16s %10.1f %14ld %16ld\n", c.name,
               reporter.times["compose/" + std::string(c.name)], peak[c.name], peakHalf[c.name]);
    // Time over time, so a value above 1 means ours is slower: 150 ms against 100 ms gives 1.50.
    double s = reporter.times["compose/ours/string"] / reporter.times["compose/pugixml/string"];
    double f = reporter.times["compose/ours/file"] / reporter.times["compose/pugixml/file"];
    printf("\nratio ours/pugixml: string %.2f, file %.2f (goal: within 2)\n", s, f);
    printf("file form peak growth: %ld KiB at 20 MiB, %ld KiB at 10 MiB\n", peak["ours/file"],
           peakHalf["ours/file"]);
    remove(TempPath("bench_compose_ours.xml").c_str());
    remove(TempPath("bench_compose_pugi.xml").c_str());
    return 0;
}
