// The benchmarks' peak measurement ends, and measures the call, in a program
// with a thread that holds a lock the call needs at the moment of the
// measurement (bench_peak_probe). A measurement in a fork of the program
// copies the lock as held and no thread to let it go: that child, and the
// program waiting for it, never end. The kernel's resident figures run a
// little short of the 64 MiB touched; a measurement that misses the call (a
// call that touches nothing) stays far below the margin.
#include <gtest/gtest.h>

#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace {
// What the probe takes for the call's 64 MiB (as bench_peak_probe does).
const long kCoversKb = 60 << 10;

// Runs the probe in a process group of its own with its output in a file;
// its exit status, or -1 when it did not end within the limit (the group is
// then ended).
int RunProbe(const std::string& out, int limitSeconds, const char* mode = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    char* argv[] = {const_cast<char*>(KV_PEAK_PROBE), const_cast<char*>(mode), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, KV_PEAK_PROBE, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return -2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

QString ReadAll(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return QString();
    char line[256] = {0};
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    return got ? QString::fromLatin1(line).trimmed() : QString();
}
}  // namespace

TEST(BenchPeak, EndsAndMeasuresTheCallWhileAnotherThreadHoldsALock) {
    const char* tmp = getenv("TMPDIR");
    const std::string out = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_peak_probe.out";
    const int status = RunProbe(out, 30);
    ASSERT_NE(status, -1) << "the measurement did not end within 30 s";
    const QString growth = ReadAll(out);
    EXPECT_EQ(status, 0) << growth.toStdString();
    EXPECT_GE(growth.toLong(), kCoversKb);  // the 64 MiB the call touched
    unlink(out.c_str());
}

// The margin still tells a measurement that missed the call: a call that
// touches nothing is not taken for one that touched 64 MiB.
TEST(BenchPeak, ACallThatTouchesNothingDoesNotCover) {
    const char* tmp = getenv("TMPDIR");
    const std::string out = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_peak_idle.out";
    const int status = RunProbe(out, 30, "idle");
    ASSERT_NE(status, -1) << "the measurement did not end within 30 s";
    const QString growth = ReadAll(out);
    EXPECT_EQ(status, 1) << growth.toStdString();
    EXPECT_FALSE(growth.isEmpty());
    EXPECT_LT(growth.toLong(), kCoversKb);
    unlink(out.c_str());
}
