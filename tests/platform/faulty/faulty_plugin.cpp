// A small reader plug-in that makes one mistake on purpose, for reader-host's
// tests: which one is named by KV_FAULTY_PLUGIN_DOES when it initialises.
//
//   dead-tab          adds a panel to a tool-bar tab widget it has deleted
//   made-up-widget    adds a widget pointer it made up to a tool-bar panel
//   null-action       adds a ribbon action without its record
//   null-widget       adds no widget to a tool-bar panel
//   null-start-page   adds no start page
//   dead-pref-page    adds a page it has deleted to the preference dialog
//   dead-progress-parent  shows a progress indicator on a widget it has deleted
//   made-up-update-object  registers an update handler for an object it made up
//   dead-receiver     adds a ribbon action whose receiver it has deleted
//   dead-box-parent   from the second update on, shows a message box over a
//                     widget it has deleted
//   (anything else)   no mistake
#include <QByteArray>
#include <QIcon>
#include <QKeySequence>
#include <QObject>
#include <QWidget>
#include <QtPlugin>

#include "KRHostAPI.h"

extern "C" {
Q_DECL_EXPORT void* _gPID = nullptr;
}

namespace {

KR_CoreHFTMgr* g_manager = nullptr;

namespace call {
#define KR_HOST_FN(name, cat, sel, ret, params, args)                                  \
    inline ret name params {                                                           \
        return reinterpret_cast<name##_Proc>(g_manager->lookup(cat, sel, _gPID)) args; \
    }
#include "KRHostSelectors.h"
#undef KR_HOST_FN
}  // namespace call

alignas(QWidget) char g_zeros[sizeof(QWidget)] = {};

QWidget* DeadWidget() {
    auto* gone = new QWidget;
    delete gone;
    return gone;
}

void AddPreferencePage(void*, QWidget* dialog) {
    call::KRAppAddPreferencePage(dialog, DeadWidget(), "Faulty");
}

bool Done() {
    return true;
}
}  // namespace

// The receiver of the plug-in's update handler.
class CFaultyReceiver : public QObject {
    Q_OBJECT
public slots:
    void Update() {
        if (++m_updates > 1 && qgetenv("KV_FAULTY_PLUGIN_DOES") == "dead-box-parent")
            call::KRSysShowMessageBox("Faulty box", KR_MB_OK, KR_ICON_INFORMATION, "Faulty", 0,
                                      DeadWidget());
    }

private:
    int m_updates = 0;
};

namespace {
CFaultyReceiver g_receiver;
KR_PrefPageCallbacks g_preferences{
    sizeof(KR_PrefPageCallbacks), nullptr, &AddPreferencePage, nullptr, nullptr, nullptr};

bool Init() {
    const QByteArray what = qgetenv("KV_FAULTY_PLUGIN_DOES");
    QWidget* tab = call::KRToolbarGetTab("Share");
    _t_KR_ToolbarPanel* panel = call::KRToolbarAddPanel(tab, "Faulty", -1);
    if (what == "dead-tab") {
        auto* gone = new QWidget;
        delete gone;
        call::KRToolbarAddPanel(gone, "Gone", -1);
    } else if (what == "made-up-widget") {
        call::KRToolbarPanelAddWidget(panel, reinterpret_cast<QWidget*>(g_zeros), -1);
    } else if (what == "null-action") {
        _t_KR_RibbonGroup* group =
            call::KRRibbonAddGroup(call::KRRibbonGetPage("Ribbon_Page_Share"), "Faulty", "Faulty");
        call::KRRibbonAddAction(group, nullptr, 0, 1);
    } else if (what == "null-widget") {
        call::KRToolbarPanelAddWidget(panel, nullptr, -1);
    } else if (what == "null-start-page") {
        call::KRAppAddStartPageWidget(nullptr);
    } else if (what == "dead-pref-page") {
        call::KRAppRegisterPreferencePageHandler(&g_preferences);
    } else if (what == "dead-progress-parent") {
        if (void* progress = call::KRProgressCreate(DeadWidget(), 0))
            call::KRProgressDestroy(progress);
    } else if (what == "made-up-update-object") {
        call::KRUIRegisterUpdateHandler(reinterpret_cast<QObject*>(g_zeros), "Faulty", &g_receiver,
                                        "1Update()");
    } else if (what == "dead-receiver") {
        _t_KR_RibbonGroup* group =
            call::KRRibbonAddGroup(call::KRRibbonGetPage("Ribbon_Page_Share"), "Faulty", "Faulty");
        auto* gone = new QObject;
        delete gone;
        _KR_RibbonActionInfo_ info;
        info.m_strName = "Faulty_Action";
        info.m_pReceiver = gone;
        info.m_pszSlot = "1Update()";
        call::KRRibbonAddAction(group, &info, 0, 1);
    } else if (what == "dead-box-parent") {
        auto* button = new QWidget(tab);
        button->setObjectName("FaultyButton");
        call::KRUIRegisterUpdateHandler(button, "Faulty", &g_receiver, "1Update()");
    }
    return true;
}

bool Handshake(int, void* record) {
    auto* hs = static_cast<KR_HandshakeRecord*>(record);
    hs->registerNames(hs, "FaultyPlugin", L"Faulty");
    hs->registerExportHFTs(hs, &Done);
    hs->registerImportReplaceAndRegister(hs, &Done);
    hs->registerInit(hs, &Init);
    hs->registerUnload(hs, &Done);
    return true;
}

bool SetupSDK(int, void* record) {
    auto* setup = static_cast<KR_SetupRecord*>(record);
    g_manager = setup->getCoreHFTMgr();
    setup->registerHandshake(setup, &Handshake);
    return true;
}

}  // namespace

class CFaultyPlugin : public QObject, public IKR_PIMain {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IKR_PIMain_iid)
    Q_INTERFACES(IKR_PIMain)
public:
    bool PIMain(int* version, bool (**entry)(int, void*)) override {
        *version = KR_SDK_VERSION;
        *entry = &SetupSDK;
        return true;
    }
};

#include "faulty_plugin.moc"
