// The plug-in's side of the reader's entry protocol: the Qt plug-in object
// through which the host finds the first entry, and the exported entries and
// globals. Every entry catches whatever is thrown below it and returns its
// documented result.
#pragma once

#include <QObject>

#include "KRHostAPI.h"

#define KR_EXPORT __attribute__((visibility("default")))

extern "C" {
KR_EXPORT extern KR_CoreHFTMgr* _gpCoreHFTMgr;
KR_EXPORT extern void* _gPID;
KR_EXPORT extern _t_KZ_HFT* SharePointExtensionHFT;

KR_EXPORT bool PISetupSDK(int version, void* record);
KR_EXPORT bool PIHandshake(int version, void* record);
KR_EXPORT bool PIExportHFTs();
KR_EXPORT bool CreateExtensionHFT();
KR_EXPORT bool PIImportReplaceAndRegister();
KR_EXPORT bool PIInit();
KR_EXPORT bool PIUnload();
KR_EXPORT void ImportQorPluginInterface();
KR_EXPORT void PILoadRibbonUI(void*);
KR_EXPORT void PILoadMenuBarUI(void*);
KR_EXPORT void PIReleaseMenuBarUI(void*);
KR_EXPORT void PILoadToolBarUI(void*);
KR_EXPORT void PIReleaseToolBarUI(void*);
KR_EXPORT void PIReleaseRibbonUI(void*);
}

class CKR_PIMain : public QObject, public IKR_PIMain {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IKR_PIMain_iid)
    Q_INTERFACES(IKR_PIMain)
public:
    CKR_PIMain() = default;
    ~CKR_PIMain() override = default;
    bool PIMain(int* version, bool (**entry)(int, void*)) override;
};
