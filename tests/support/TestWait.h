// How a test waits: for the thing itself (a signal its spy counts, a state its
// events change, a file another process writes), never for a fixed time, and
// under an outer limit generous enough for a machine busy with other work. A
// passing run never comes near the limit; only a hang reaches it. A product
// time limit that a test relies on is set by the test itself, shorter than the
// outer limit, so that the order of the two is never left to chance.
//
//   QSignalSpy finished(&manager, &CReaderModuleManager::sQueryModuleInfoFinish);
//   manager.QueryModuleInfo(nullptr, false);
//   ASSERT_TRUE(TestWait::until([&] { return finished.count() > 0; })) << "no end";
//   ASSERT_TRUE(TestWait::forFile(path)) << path.toStdString();
//   TestWait::idle(300);   // only to see that nothing more happens
//
// While it waits the thread sleeps in its event loop: each event wakes it, and a
// short tick re-checks what no event of this process announces. It never spins,
// so that waiting tests leave the processors to the servers and programs they
// wait for.
#pragma once

#include <QString>
#include <functional>

class TestWait {
public:
    // The outer limit of a wait: minutes, not seconds.
    static constexpr int kOuterLimitMs = 240000;
    // How often a condition that no event announces is looked at again.
    static constexpr int kTickMs = 20;

    // Runs the event loop until done() holds (true) or limitMs have passed (false).
    static bool until(const std::function<bool()>& done, int limitMs = kOuterLimitMs);
    // Until the file exists.
    static bool forFile(const QString& path, int limitMs = kOuterLimitMs);
    // Runs the event loop for ms milliseconds, for checks that nothing more comes.
    static void idle(int ms);
};
