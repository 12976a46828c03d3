// Calls into the current host exactly as a plug-in would: by (category,
// selector) through the manager's lookup, with the host's own plug-in id.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>

#include "CKRHost.h"
#include "TestApp.h"

namespace hostcall {
#define KR_HOST_FN(name, cat, sel, ret, params, args)                                        \
    inline ret name params {                                                                 \
        CKRHost* h = CKRHost::Current();                                                     \
        return reinterpret_cast<name##_Proc>(h->Manager()->lookup(cat, sel, h->PID())) args; \
    }
#include "KRHostSelectors.h"
#undef KR_HOST_FN
}  // namespace hostcall

// A host whose settings start empty, with a plug-in id of its own.
inline CKRHost::Options FreshHostOptions() {
    CKRHost::Options options;
    options.loadSettings = false;
    return options;
}

// A fresh host with its plug-in id, checked for leftover handles at the end.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        kvTestApp();
        host.reset(new CKRHost(FreshHostOptions()));
        host->SetPID(&s_pid);
    }
    void TearDown() override {
        if (host) {
            EXPECT_EQ(host->LiveHandles(), 0) << host->LiveHandleKinds().join(", ").toStdString();
        }
    }
    std::unique_ptr<CKRHost> host;

public:
    static inline char s_pid;
};

// Runs python3 with a program and stdin; returns stdout (fails the test on a
// non-zero exit).
inline QByteArray RunPython(const QString& program, const QByteArray& input) {
    QProcess p;
    p.start(KV_PYTHON3, {"-c", program});
    p.waitForStarted(10000);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}
