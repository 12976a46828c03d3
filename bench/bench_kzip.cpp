// Unpacks a ~100 MB package (a few hundred entries, text and random data) with
// CKV_Kzip::Unzip2, and beside it runs `xz -dc --format=lzma` on the same stream
// while writing the same files from its output. Each run happens in a child
// process, so that the peak resident size is that run's alone (for xz: the xz
// process plus the process writing the files).
//
//   bench_kzip [--benchmark_repetitions=N]    (environment KZIP_BENCH_MB, default 100)
#include "CKV_Kzip.h"
#include "bench_ratio.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Entries stand in the order of their data in the stream, because xzAndWrite cuts xz's output into
// files by these sizes alone. A directory has size 0 and a name ending in "/".
struct Entry {
    QByteArray name;  // with "/" separators
    qint64 size;
    bool directory;
};

// In both arrays index 0 belongs to Unzip2 and index 1 to xz with its writer. The benchmarks fill
// them in the parent process, since whatever a forked child changes in its own copy is lost.
struct Fixture {
    QTemporaryDir dir;
    QString package, stream;
    std::vector<Entry> entries;
    qint64 packed = 0, unpacked = 0, largest = 0;
    std::vector<double> seconds[2];
    long peakKiB[2] = {0, 0};
};

Fixture* g_fixture = nullptr;

void makeFixture(Fixture& f) {
    // An unset, non-numeric, zero or negative value falls back to 100.
    const qint64 totalMB = qEnvironmentVariableIntValue("KZIP_BENCH_MB") > 0
                               ? qEnvironmentVariableIntValue("KZIP_BENCH_MB")
                               : 100;
    // The fixed seed gives the same file sizes on each run with the same total, so results can be
    // compared.
    std::mt19937 rng(20260618);
    QJsonArray list;
    qint64 total = 0;
    int index = 0;
    const qint64 target = totalMB << 20;
    // The directory comes first so that xzAndWrite has created it before it opens the files
    // inside. The layout uses a backslash where the entry list uses "/".
    list.append(QJsonObject{{"name", "data\\"}, {"size", 0}});
    f.entries.push_back({"data/", 0, true});
    while (total < target) {
        // Sizes run from 50 000 to 699 999 bytes, and the last file is cut to what remains: with
        // 20 000 bytes to go it gets 20 000. The total thus lands exactly on the target.
        const qint64 size = std::min<qint64>(target - total, 50000 + qint64(rng() % 650000));
        const bool random = (index % 2) == 1;
        const QString name =
            QStringLiteral("data\\file%1.%2").arg(index).arg(random ? "bin" : "txt");
        QJsonObject e{{"name", name}, {"seed", index}};
        // The key tells the kind of content and its value is the size: even indexes become
        // "words", odd ones "random".
        e.insert(random ? "random" : "words", size);
        list.append(e);
        f.entries.push_back({name.toUtf8().replace('\\', '/'), size, false});
        f.largest = std::max(f.largest, size);
        total += size;
        ++index;
    }
    f.unpacked = total;
    const QString layout = f.dir.path() + "/layout.json";
    QFile s(layout);
    if (!s.open(QIODevice::WriteOnly))
        abort();
    s.write(QJsonDocument(QJsonObject{{"entries", list}, {"preset", 1}}).toJson());
    s.close();
    f.package = f.dir.path() + "/bench.kzip";
    f.stream = f.dir.path() + "/bench.lzma";
    fprintf(stderr, "making a %lld MB package of %d entries...\n", (long long)totalMB, index + 1);
    const int rc = QProcess::execute(QStringLiteral(KV_PYTHON3),
                                     {QStringLiteral(KV_SOURCE_DIR "/tests/fixtures/make_kzip.py"),
                                      layout, f.package, QStringLiteral("--stream"), f.stream});
    if (rc != 0)
        abort();
    f.packed = QFileInfo(f.stream).size();
}

// Runs fn in a child process; returns its wall time and (through peakKiB) the
// child's peak resident size plus whatever the child reports of its own children.
template <class Fn>
double inChild(Fn fn, long& peakKiB) {
    // The pipe carries one long from the child: extra KiB to add to its peak, or a negative value
    // for failure. Any failure aborts the whole benchmark, so no time of a broken run is recorded.
    int pipefd[2];
    if (pipe(pipefd) != 0)
        abort();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        const long extra = fn();
        if (write(pipefd[1], &extra, sizeof extra) != sizeof extra)
            _exit(3);
        // _exit skips the exit handlers and stdio flushing inherited from the parent, which would
        // otherwise run in both processes.
        _exit(extra < 0 ? 1 : 0);
    }
    // The parent must drop its own write end, or the read below would never see end of file if the
    // child died before writing.
    close(pipefd[1]);
    long extra = 0;
    if (read(pipefd[0], &extra, sizeof extra) != sizeof extra)
        extra = -1;
    close(pipefd[0]);
    int status = 0;
    struct rusage ru;
    // wait4 is used rather than waitpid because it also hands back the resource usage of this
    // child.
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        extra < 0) {
        fprintf(stderr, "child run failed\n");
        abort();
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The highest value over all runs is kept, in KiB as Linux reports ru_maxrss.
    peakKiB = std::max(peakKiB, ru.ru_maxrss + extra);
    return secs;
}

void clearOutput(const QString& out) {
    QDir(out).removeRecursively();
}

void BM_Unzip2(benchmark::State& state) {
    Fixture& f = *g_fixture;
    const QString out = f.dir.path() + "/out-kzip";
    for (auto _ : state) {
        // Removing the previous run's files stays out of the measurement: the reported time is the
        // one given to SetIterationTime, which covers only the child's run from before the fork to
        // its end.
        state.PauseTiming();
        clearOutput(out);
        state.ResumeTiming();
        const double secs = inChild(
            [&]() -> long {
                CKV_Kzip kzip;
                return kzip.Unzip2(f.package, out) == CKV_Kzip::kUnpacked ? 0 : -1;
            },
            f.peakKiB[0]);
        state.SetIterationTime(secs);
        f.seconds[0].push_back(secs);
    }
    state.counters["peak_MB"] = f.peakKiB[0] / 1024.0;
    state.SetBytesProcessed(state.iterations() * f.unpacked);
}

// The peer: xz decodes the stream into a pipe; this process splits the output
// into the same files.
long xzAndWrite(const Fixture& f, const QString& out) {
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    const QByteArray stream = f.stream.toUtf8();
    const pid_t xz = fork();
    if (xz == 0) {
        // xz gets the pipe as its standard output; both original descriptors are then closed, so
        // it holds no read end of its own pipe.
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        execlp("xz", "xz", "-dc", "--format=lzma", stream.constData(), (char*)nullptr);
        // Reached only if xz can't be started; the exit code 127 then makes the wait4 check below
        // return -1.
        _exit(127);
    }
    // Without this close, fread would never meet the end of the data, as this process itself would
    // still hold a write end.
    close(pipefd[1]);
    FILE* in = fdopen(pipefd[0], "rb");
    std::vector<char> buf(1 << 20);
    bool ok = QDir().mkpath(out);
    for (const Entry& e : f.entries) {
        const QByteArray path = (out + "/").toUtf8() + e.name;
        if (e.directory) {
            // The trailing "/" is cut off, so ".../data/" is created as ".../data".
            mkdir(path.chopped(1).constData(), 0755);
            continue;
        }
        FILE* o = fopen(path.constData(), "wb");
        ok = ok && o;
        for (qint64 left = e.size; o && left > 0;) {
            // Never asks for more than the current file still needs, so the next file starts at
            // its own first byte. A file of 300 000 bytes is read with a single request for 300
            // 000, well within the 1 MiB buffer.
            const size_t n = fread(buf.data(), 1, size_t(std::min<qint64>(left, buf.size())), in);
            if (n == 0 || fwrite(buf.data(), 1, n, o) != n) {
                ok = false;
                break;
            }
            left -= qint64(n);
        }
        // fclose stands before "&& ok" so that it runs even after an earlier error, and a failure
        // while flushing the last bytes counts too.
        if (o)
            ok = fclose(o) == 0 && ok;
    }
    // The read end is closed before waiting: an xz with output left over then meets a broken pipe
    // instead of blocking on a full one, which would leave wait4 waiting forever.
    fclose(in);
    int status = 0;
    struct rusage ru;
    if (wait4(xz, &status, 0, &ru) != xz || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return ok ? ru.ru_maxrss : -1;
}

void BM_XzPeer(benchmark::State& state) {
    Fixture& f = *g_fixture;
    const QString out = f.dir.path() + "/out-xz";
    for (auto _ : state) {
        state.PauseTiming();
        clearOutput(out);
        state.ResumeTiming();
        const double secs = inChild([&]() { return xzAndWrite(f, out); }, f.peakKiB[1]);
        state.SetIterationTime(secs);
        f.seconds[1].push_back(secs);
    }
    state.counters["peak_MB"] = f.peakKiB[1] / 1024.0;
    state.SetBytesProcessed(state.iterations() * f.unpacked);
}

}  // namespace

// The CRC over a 64 MiB buffer, beside the byte-at-a-time table loop it replaces.
const std::vector<unsigned char>& crcData() {
    // Built once, on the first call, and shared by both CRC benchmarks, which fetch it before
    // their timed loops.
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(64 << 20);
        std::mt19937 rng(7);
        for (auto& b : d)
            b = (unsigned char)rng();
        return d;
    }();
    return data;
}

void BM_RunCRC32(benchmark::State& state) {
    const auto& d = crcData();
    for (auto _ : state)
        benchmark::DoNotOptimize(CKV_Kzip::RunCRC32(d.data(), d.size(), CKV_Kzip::kMagic));
    state.SetBytesProcessed(state.iterations() * int64_t(d.size()));
}

// Takes the highest byte first: with r = 0x12345678 and b = 0x9A the table index is 0x12 ^ 0x9A =
// 0x88, and that entry's low 32 bits are XORed into 0x34567800.
void BM_Crc32Bytewise(benchmark::State& state) {
    const auto& d = crcData();
    uint64_t table[256];
    CKV_Kzip::BuildTable64(CKV_Kzip::kMagic, table);
    for (auto _ : state) {
        uint32_t r = 0;
        for (unsigned char b : d)
            r = (r << 8) ^ uint32_t(table[(r >> 24) ^ b]);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(d.size()));
}

BENCHMARK(BM_RunCRC32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Bytewise)->Unit(benchmark::kMillisecond);
// Manual time makes the library use the seconds measured around the child; three fixed iterations
// keep it from choosing a count of its own for such long runs.
BENCHMARK(BM_Unzip2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XzPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    if (!fixture.dir.isValid())
        return 1;
    // The reader's temporary files go under the home folder: use a private one.
    qputenv("HOME", (fixture.dir.path() + "/home").toUtf8());
    makeFixture(fixture);
    // Both unpacking benchmarks dereference this pointer, so it has to be set before the
    // benchmarks run.
    g_fixture = &fixture;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // A benchmark filter may have left out one side or both; there is nothing to compare then.
    if (fixture.seconds[0].empty() || fixture.seconds[1].empty())
        return 0;
    const double ours = KV_Median(fixture.seconds[0]), xz = KV_Median(fixture.seconds[1]);
    // The memory goal is the packed stream, all unpacked data and one more copy of the largest
    // file: 60 MB packed, 100 MB unpacked and a largest file of 0.7 MB give 160.7 MB.
    const double budgetMB =
        double(fixture.packed + fixture.unpacked + fixture.largest) / (1024.0 * 1024.0);
    printf("\npackage: %.1f MB packed, %.1f MB unpacked, %zu entries, largest %.1f MB\n",
           fixture.packed / 1048576.0, fixture.unpacked / 1048576.0, fixture.entries.size(),
           fixture.largest / 1048576.0);
    // The goals are only printed; missing one does not change the exit code.
    printf("wall time  Unzip2 %.3f s, xz + writing %.3f s, ratio %.3f (goal <= 1.15)\n", ours, xz,
           xz > 0 ? ours / xz : 0.0);
    printf("peak RSS   Unzip2 %.1f MB, xz + writing %.1f MB (goal for Unzip2 <= %.1f MB)\n",
           fixture.peakKiB[0] / 1024.0, fixture.peakKiB[1] / 1024.0, budgetMB);
    return 0;
}
