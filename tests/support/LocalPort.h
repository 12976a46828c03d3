// A fixed TCP port on 127.0.0.1 that a suite needs (the updater's listener on
// 8999). ctest keeps the suites of one run apart (RESOURCE_LOCK port8999), but a
// program outside the run, another checkout's tests among them, may hold the
// port: the suite then waits a while for it and says plainly who holds it.
//
//   QString note;
//   ASSERT_TRUE(LocalPort::waitUntilFree(8999, &note)) << note.toStdString();
//   ...
//   EXPECT_TRUE(listener.isListening()) << LocalPort::holder(8999).toStdString();
#pragma once

#include <QString>

class LocalPort {
public:
    // Whether 127.0.0.1:port can be listened on now, as the product listens.
    static bool isFree(quint16 port);
    // Who listens on the port: "pid 123 (updater)" per process, "this test
    // process" for our own, or a note that no listener could be named. Only
    // process ids and names are read, never command lines.
    static QString holder(quint16 port);
    // Waits (event-driven, bounded) until the port is free. On failure *message
    // names the holder; after a wait it says how long it took and who held it.
    static bool waitUntilFree(quint16 port, QString* message, int limitMs = 120000);
};
