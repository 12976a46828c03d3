// A small reader plug-in that makes one mistake on purpose, for reader-host's
// tests: which one is named by KV_FAULTY_PLUGIN_DOES when it initialises.
//
//   dead-tab          adds a panel to a tool-bar tab widget it has deleted
//   made-up-widget    adds a widget pointer it made up to a tool-bar panel
//   null-action       adds a ribbon action without its record
//   null-widget       adds no widget to a tool-bar panel
//   null-start-page   adds no start page
//   (anything else)   no mistake
#include <QByteArray>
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

bool Done() {
    return true;
}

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
