#include "TestWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

bool TestWait::until(const std::function<bool()>& done, int limitMs) {
    if (done())
        return true;
    QDeadlineTimer deadline(limitMs);
    // Wakes the sleeping loop for conditions that no event of ours announces,
    // and at the deadline.
    QTimer tick;
    tick.start(kTickMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool TestWait::forFile(const QString& path, int limitMs) {
    return until([&path] { return QFileInfo::exists(path); }, limitMs);
}

void TestWait::idle(int ms) {
    until([] { return false; }, ms);
}
