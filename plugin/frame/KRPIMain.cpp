/*
 * Brings the plug-in up and down in steps driven by the host. PIMain hands out PISetupSDK, which
 * stores the function-table manager in _gpCoreHFTMgr and registers PIHandshake; that in turn
 * registers the entries for export, import, init and unload. The manager has to be stored first,
 * because KRHostLookup finds no host function without it. Guarded's second argument is the result
 * an entry returns after an exception.
 */
#include "KRPIMain.h"

#include <QDateTime>
#include <QDebug>

#include "CGlobalHandler.h"
#include "CTarnwickApp.h"
#include "KRHostCalls.h"

extern "C" {
KR_CoreHFTMgr* _gpCoreHFTMgr = nullptr;
void* _gPID = nullptr;
_t_KZ_HFT* SharePointExtensionHFT = nullptr;
}

namespace {
const char kExtensionHFTName[] = "SharePoint Extension HFT";
const char kQorHFTName[] = "Qor Extension HFT";
const int kExtensionEntries = 4;

// Runs an entry's body; nothing thrown below it may reach the host.
template <class F, class R>
R Guarded(const char* entry, R failed, F body) {
    try {
        return body();
    } catch (...) {
        qDebug("Tarnwick Plugin %s: an error stopped the entry", entry);
        return failed;
    }
}
}  // namespace

bool CKR_PIMain::PIMain(int* version, bool (**entry)(int, void*)) {
    if (version)
        *version = KR_SDK_VERSION;
    if (entry)
        *entry = &PISetupSDK;
    return true;
}

bool PISetupSDK(int version, void* record) {
    // The version must match exactly, and the record is tested before the cast below gives it a
    // type.
    if (version != KR_SDK_VERSION || !record)
        return false;
    return Guarded("PISetupSDK", false, [&] {
        auto* setup = static_cast<KR_SetupRecord*>(record);
        _gpCoreHFTMgr = setup->getCoreHFTMgr ? setup->getCoreHFTMgr() : nullptr;
        // Callbacks in the record are optional here: a null one is skipped and the result stays
        // true.
        if (setup->registerHandshake)
            setup->registerHandshake(setup, &PIHandshake);
        if (setup->setFlags)
            setup->setFlags(setup, 0x1000000);
        return true;
    });
}

bool PIHandshake(int version, void* record) {
    if (version != KR_SDK_VERSION || !record)
        return false;
    return Guarded("PIHandshake", false, [&] {
        auto* hs = static_cast<KR_HandshakeRecord*>(record);
        if (hs->registerNames)
            hs->registerNames(hs, "KavriInnerPluginTarnwick", L"Tarnwick");
        if (hs->registerExportHFTs)
            hs->registerExportHFTs(hs, &PIExportHFTs);
        if (hs->registerImportReplaceAndRegister)
            hs->registerImportReplaceAndRegister(hs, &PIImportReplaceAndRegister);
        if (hs->registerInit)
            hs->registerInit(hs, &PIInit);
        if (hs->registerUnload)
            hs->registerUnload(hs, &PIUnload);
        return true;
    });
}

bool PIExportHFTs() {
    // An exception still reports true to the host, and the result of the registration is not
    // looked at. CreateExtensionHFT does the same work but returns that result, and false after an
    // exception.
    return Guarded("PIExportHFTs", true, [] {
        SharePointExtensionHFT = KZHFTNew(kExtensionEntries);
        KZHFTRegister(SharePointExtensionHFT, kExtensionHFTName, 1);
        return true;
    });
}

bool CreateExtensionHFT() {
    return Guarded("CreateExtensionHFT", false, [] {
        SharePointExtensionHFT = KZHFTNew(kExtensionEntries);
        return KZHFTRegister(SharePointExtensionHFT, kExtensionHFTName, 1);
    });
}

bool PIImportReplaceAndRegister() {
    return true;
}

bool PIInit() {
    return Guarded("PIInit", true, [] {
        // Taken before the first step, so the logged time covers the UI creation and InitGlobal.
        const QDateTime start = QDateTime::currentDateTime();
        qDebug().noquote() << QString("Tarnwick Plugin PIInit CurrentTime: %1")
                                  .arg(start.toString("yyyy.MM.dd hh:mm:ss.zzz ddd"));
        CGlobalHandler::GetInstance();
        theApp.createUI();
        theApp.LoadToolBar(nullptr);
        theApp.LoadRibbonBar();
        theApp.InitGlobal();
        CGlobalHandler::LogPluginInitTime(start, QDateTime::currentDateTime(), true);
        return true;
    });
}

bool PIUnload() {
    return Guarded("PIUnload", true, [] {
        theApp.ReleaseGlobal();
        return true;
    });
}

void ImportQorPluginInterface() {
    // The 0 only gives Guarded a result type; the entry itself returns nothing.
    Guarded("ImportQorPluginInterface", 0, [] {
        // Without this table the three function pointers keep their earlier values.
        _t_KZ_HFT* hft = KZHFTFind(kQorHFTName, 1);
        if (!hft)
            return 0;
        CGlobalHandler::GetInstance();
        // The casts rest on the table's order: entries 0 and 1 are QorUrlProc, entry 2 is
        // QorProtectProc.
        CGlobalHandler::m_pFunGetQorAllowSta =
            reinterpret_cast<CGlobalHandler::QorUrlProc>(KZHFTGetEntry(hft, 0));
        CGlobalHandler::m_spFunGetQorSta =
            reinterpret_cast<CGlobalHandler::QorUrlProc>(KZHFTGetEntry(hft, 1));
        CGlobalHandler::m_spFuncProtectFile =
            reinterpret_cast<CGlobalHandler::QorProtectProc>(KZHFTGetEntry(hft, 2));
        return 0;
    });
}

// Repeats the UI steps of PIInit in the same order, but runs neither InitGlobal nor the timing
// log.
void PILoadRibbonUI(void*) {
    Guarded("PILoadRibbonUI", 0, [] {
        CGlobalHandler::GetInstance();
        theApp.createUI();
        theApp.LoadToolBar(nullptr);
        theApp.LoadRibbonBar();
        return 0;
    });
}

void PILoadMenuBarUI(void*) {}
void PIReleaseMenuBarUI(void*) {}
void PILoadToolBarUI(void*) {}
void PIReleaseToolBarUI(void*) {}
void PIReleaseRibbonUI(void*) {}
