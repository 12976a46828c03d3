// A host for the plug-in's frame: made fresh for each case, with the plug-in's
// globals reset, and checked at the end for faults and leftover handles.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <memory>

#include "CGlobalHandler.h"
#include "CKRHost.h"
#include "KRHostCalls.h"
#include "KRPIMain.h"
#include "TestApp.h"

// Each case gets a new CKRHost, and SetUp publishes its manager and a PID through the plug-in's
// globals before the test body runs; TearDown clears them again. A derived fixture adjusts the
// host by overriding ChangeOptions, which SetUp calls before it builds the host. DebugLines
// replaces Qt's message handler for its own lifetime, and RunProgram runs a helper process and
// returns its output.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        kvTestApp();
        CKRHost::Options options;
        options.loadSettings = false;
        ChangeOptions(options);
        host.reset(new CKRHost(options));
        // Static, because _gPID still points at it after SetUp has returned.
        static char pid;
        _gPID = &pid;
        host->SetPID(&pid);
        _gpCoreHFTMgr = host->Manager();
    }
    void TearDown() override {
        // Must come before the reset: both the check and the fault list need the living host.
        EXPECT_TRUE(host->CheckAtEnd()) << host->Faults().join("\n").toStdString();
        host.reset();
        _gpCoreHFTMgr = nullptr;
        _gPID = nullptr;
        SharePointExtensionHFT = nullptr;
        CGlobalHandler::m_pFunGetQorAllowSta = nullptr;
        CGlobalHandler::m_spFunGetQorSta = nullptr;
        CGlobalHandler::m_spFuncProtectFile = nullptr;
    }
    virtual void ChangeOptions(CKRHost::Options&) {}

    std::unique_ptr<CKRHost> host;
};

// Collects Qt's debug lines while it lives.
class DebugLines {
public:
    DebugLines() {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&Handler);
    }
    ~DebugLines() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return s_lines; }

private:
    // Qt takes a plain function here, hence the static list. Messages of every type are kept, and
    // none is passed on to the previous handler.
    static void Handler(QtMsgType, const QMessageLogContext&, const QString& text) {
        s_lines << text;
    }
    static QStringList s_lines;
    QtMessageHandler m_previous;
};

inline QByteArray RunProgram(const QString& program, const QStringList& args,
                             const QByteArray& input = QByteArray()) {
    QProcess p;
    p.start(program, args);
    p.waitForStarted(10000);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}
