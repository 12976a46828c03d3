// One host stand-in for the protocol fuzz targets: the plug-in reaches the
// host's XML and strings through its tables.
#pragma once

#include <QCoreApplication>
#include <memory>

#include "CKRHost.h"
#include "KRHostCalls.h"

inline void ProtocolFuzzHost() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    static CKRHost* host = [] {
        CKRHost::Options options;
        options.loadSettings = false;
        CKRHost* h = new CKRHost(options);
        static char pid;
        _gPID = &pid;
        h->SetPID(&pid);
        _gpCoreHFTMgr = h->Manager();
        return h;
    }();
    (void)app;
    (void)host;
}

// A fresh host for one input, over the one application: its handle count
// shows what the input leaked.
inline std::unique_ptr<CKRHost> FreshFuzzHost() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    static char pid;
    CKRHost::Options options;
    options.loadSettings = false;
    std::unique_ptr<CKRHost> h(new CKRHost(options));
    h->SetPID(&pid);
    _gPID = &pid;
    _gpCoreHFTMgr = h->Manager();
    return h;
}
