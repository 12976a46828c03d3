// The tests' own waits: they end when the awaited thing happens, give up at their
// limit, and sleep meanwhile instead of spinning.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

#include "TestApp.h"
#include "TestWait.h"

namespace {

// Processor time of the whole process so far.
double cpuSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// A wait that spins would burn a processor for as long as it waits (the share
// the scheduler gives it); one that sleeps uses a few milliseconds.
void expectSlept(double cpu, qint64 wallMs) {
    EXPECT_LT(cpu, 0.25 * double(wallMs) / 1000.0)
        << cpu << " s of processor time in a wait of " << wallMs << " ms";
}

TEST(TestWait, EndsWhenAnEventMakesTheConditionTrue) {
    kvTestApp();
    bool done = false;
    QTimer::singleShot(800, [&] { done = true; });
    QElapsedTimer wall;
    wall.start();
    const double cpu = cpuSeconds();
    EXPECT_TRUE(TestWait::until([&] { return done; }));
    const qint64 ms = wall.elapsed();
    EXPECT_GE(ms, 790);
    EXPECT_LT(ms, TestWait::kOuterLimitMs);
    expectSlept(cpuSeconds() - cpu, ms);
}

TEST(TestWait, GivesUpAtItsLimit) {
    kvTestApp();
    QElapsedTimer wall;
    wall.start();
    const double cpu = cpuSeconds();
    EXPECT_FALSE(TestWait::until([] { return false; }, 1000));
    const qint64 ms = wall.elapsed();
    EXPECT_GE(ms, 1000);
    expectSlept(cpuSeconds() - cpu, ms);

    wall.restart();
    TestWait::idle(300);
    EXPECT_GE(wall.elapsed(), 300);
}

// No event of this process announces a file that another process writes.
TEST(TestWait, SeesAFileAnotherProcessWrites) {
    kvTestApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("late.txt");
    QProcess writer;
    writer.start(KV_PYTHON3, {"-c",
                              "import os, sys, time\n"
                              "time.sleep(0.5)\n"
                              "open(sys.argv[1] + '.part', 'w').write('x')\n"
                              "os.rename(sys.argv[1] + '.part', sys.argv[1])\n",
                              path});
    ASSERT_TRUE(writer.waitForStarted(60000));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(TestWait::forFile(path));
    // It may have ended while the wait ran the event loop.
    EXPECT_TRUE(writer.state() == QProcess::NotRunning || writer.waitForFinished(60000));
}

}  // namespace
