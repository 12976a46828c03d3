// Shared pieces of the network suites: one throwaway CA trusted by Qt, the add-on
// service stand-in with its files, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "AddonServer.h"
#include "CReaderModuleManager.h"
#include "TestApp.h"
#include "TestCA.h"
#include "TestWait.h"

namespace net {

// Lets events run for a while, for checks that nothing more arrives.
inline void settle(int ms) {
    TestWait::idle(ms);
}

// Until done() holds; the outer limit only ends a hang (product limits that a
// test relies on are shorter and set by the test).
inline bool waitFor(const std::function<bool()>& done, int ms = TestWait::kOuterLimitMs) {
    return TestWait::until(done, ms);
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Where the catalogue sends its queries.
inline void setServiceHost(const QString& hostPort) {
    QSettings s(QStringLiteral("Kavri Software"), QStringLiteral("Kavri Reader"));
    s.setValue(CReaderModuleManager::serviceHostKey(), hostPort);
    s.sync();
}

// One CA and one stand-in for the whole test process.
struct Env {
    static Env& get() {
        if (!s_env)
            s_env = new Env();
        return *s_env;
    }
    // Stops the stand-in at the end of the run (its stdin closing would, too).
    static void stop() {
        if (s_env)
            s_env->server.reset();
    }
    static inline Env* s_env = nullptr;
    TestCA ca;
    QTemporaryDir files;
    std::unique_ptr<AddonServer> server;
    bool ok = false;
    QString error;

private:
    Env() {
        kvTestApp();
        if (!ca.ok() || !ca.trustInQt()) {
            error = "CA: " + ca.error();
            return;
        }
        server = std::make_unique<AddonServer>(
            AddonServer::Options{ca.host().cert, ca.host().key, files.path(), false});
        if (!server->start()) {
            error = server->error();
            return;
        }
        ok = true;
    }
};

struct EnvStopper : ::testing::Environment {
    void TearDown() override { Env::stop(); }
};
inline ::testing::Environment* const kEnvStopper =
    ::testing::AddGlobalTestEnvironment(new EnvStopper);

}  // namespace net
