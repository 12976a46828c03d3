// Helpers for running the real updater program in a home of its own.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "TestWait.h"

namespace startup_test {

// A private HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR for one child process.
class ChildHome {
public:
    ChildHome() {
        home = dir.filePath(QStringLiteral("home"));
        config = dir.filePath(QStringLiteral("config"));
        runtime = dir.filePath(QStringLiteral("runtime"));
        QDir().mkpath(home);
        QDir().mkpath(config);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }
    bool valid() const { return dir.isValid(); }

    // The reader's store as the child sees it.
    QString settingsFile() const {
        return config + QStringLiteral("/Kavri Software/Kavri Reader.conf");
    }
    void setSetting(const QString& key, const QVariant& value) const {
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.setValue(key, value);
        s.sync();
    }
    QString serverPath() const { return runtime + QStringLiteral("/Kavri Reader Update"); }
    QString workDir() const {
        return home + QStringLiteral("/Library/Application Support/Kavri Software/updater");
    }

    QTemporaryDir dir;
    QString home, config, runtime;
    QProcessEnvironment env;
};

struct RunResult {
    bool finished = false;
    int exitCode = -1;
    QString out;  // stdout and stderr together
};

// Runs a program to its end while this process's event loop keeps serving;
// bounded so that a hung child fails the test instead of blocking it.
inline RunResult runToEnd(QProcess& p, int limitMs = TestWait::kOuterLimitMs) {
    RunResult r;
    QEventLoop loop;
    QObject::connect(&p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (p.state() != QProcess::NotRunning)
        loop.exec();
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
        return r;
    }
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

inline RunResult runUpdater(const QProcessEnvironment& env, const QStringList& args = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KV_UPDATER_BIN), args);
    return runToEnd(p);
}

inline RunResult runPython(
    const QString& script, const QStringList& args = {},
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KV_PYTHON3), QStringList{QStringLiteral("-c"), script} + args);
    return runToEnd(p);
}

}  // namespace startup_test
