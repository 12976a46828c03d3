// The plug-in's hub towards the host's event system: the five callback
// records, the Open places of the registered sites, and a few shared values
// and services (temporary paths, the dialogs' parent window). Every function
// the host calls through a record catches whatever is thrown below it.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "KRHostAPI.h"

class QWidget;

class CGlobalHandler {
public:
    typedef bool (*QorUrlProc)(QString url);
    typedef void (*QorProtectProc)(QString localPath);

    // The preference page's client block, owned by its record.
    struct PrefPageClient {
        void* first = nullptr;
        void* second = nullptr;
    };

    static CGlobalHandler& GetInstance();

    void Init();
    void UnInit();
    bool InitUI(void*);
    void UnInitUI() {}
    void InitSPSites();

    void InitAppEventCallbacks();
    void InitDocEventCallbacks();
    void InitRecentFileEventHandlerCallbacks();
    void InitPreferPageCallbacks();
    void InitSaveAsCallbacks();
    void ReleaseAppEventCallbacks();
    void ReleaseDocEventCallbacks();
    void ReleasePreferPageCallbacks();
    void InitWinMSGCallbacks() {}
    void ReleaseWinMSGCallbacks() {}
    void ReleaseRecentFileEventHandlerCallbacks() {}

    void ChangeLanguage() {}
    void HandleURLWithPort(QString&) {}
    bool ReadLogValue() { return false; }
    bool TrytoGetRemoteName(QString&) { return true; }
    bool UseLargeIcon() const { return m_bUseLargeIcon; }
    void EndMFCMaintainState() {}
    void StartMFCMaintainState() {}
    void ReStartMFCMaintainState() {}

    // The parent of the plug-in's dialogs.
    QWidget* GetTopParentWindow();
    // A new, empty file (0600, made exclusively) next to the source, named
    // "<base>_Temp.<suffix>" or "<base>(n).<suffix>"; false (out empty) when
    // none could be made.
    static bool GenerateUniqueTempFilePath(QString source, QString& out);

    // Writes the start-up duration as a debug line and returns it in ms.
    static qint64 LogPluginInitTime(const QDateTime& start, const QDateTime& end, bool ok);

    // Record functions.
    static void KRAppOnLangUIChange(void*);
    static void KRAppOnRunCommandLine(void*);
    static void KRAppOnShowRibbonFilePage(void*);
    static bool KRAppOnOpenDocument(void*, const wchar_t*);
    static bool KRPIPreTranslateMessage(void*, void*);
    static void KRRibbonRecentFileRemoveItem(void*, const char*, int, const wchar_t*) {}
    static void KRCustomSaveDlgCreate(void* client, QWidget* dialog);
    static void KRCustomSaveDlgDoSave(void* client, QWidget* page);
    static void KRRecentFileOpen(void* client, const wchar_t* path, int kind);

    // The records as built (null before Init, or when not built).
    const KR_AppEventCallbacks* AppEventRecord() const { return m_pAppEventCallbacks; }
    const KR_DocEventCallbacks* DocEventRecord() const { return m_pDocEventCallbacks; }
    const KR_RecentFileCallbacks* RecentFileRecord() const { return m_pRecentFileCallbacks; }
    const KR_PrefPageCallbacks* PreferPageRecord() const { return m_pPreferPageCallbacks; }
    const KR_SaveAsCallbacks* SaveAsRecord() const { return m_pSaveAsCallbacks; }
    void* RecentFileRegistration() const { return m_pRecentFileRegistration; }

    QList<QString> m_listURLs;
    bool m_bLog = false;
    bool m_bUseActiveWindow = false;
    QString m_strUploadFileName;

    // Entries of the "Qor Extension HFT", null until ImportQorPluginInterface.
    static QorUrlProc m_pFunGetQorAllowSta;
    static QorUrlProc m_spFunGetQorSta;
    static QorProtectProc m_spFuncProtectFile;

private:
    CGlobalHandler() = default;
    CGlobalHandler(const CGlobalHandler&) = delete;
    CGlobalHandler& operator=(const CGlobalHandler&) = delete;

    KR_AppEventCallbacks* m_pAppEventCallbacks = nullptr;
    KR_DocEventCallbacks* m_pDocEventCallbacks = nullptr;
    KR_RecentFileCallbacks* m_pRecentFileCallbacks = nullptr;
    KR_PrefPageCallbacks* m_pPreferPageCallbacks = nullptr;
    KR_SaveAsCallbacks* m_pSaveAsCallbacks = nullptr;
    void* m_pRecentFileRegistration = nullptr;
    bool m_bUseLargeIcon = false;
};
