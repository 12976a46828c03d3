// The reader's plug-in interface, shared by the host and the plug-in: the
// handle types, the records both sides lay out, the entry interface and the
// function types of every (category, selector) pair in KRHostSelectors.h.
#pragma once

#include <QtPlugin>
#include <cstddef>
#include <cstdint>

// Fixes the binary contract between two separately built sides. Control starts at
// IKR_PIMain::PIMain, which hands out a first entry function; the set-up record then takes a
// second one and gives access to the function table, and the handshake record collects the
// life-cycle functions. From there calls run both ways: the plug-in casts looked-up pointers to
// the function types generated at the end, and the host calls back through records that carry a
// client pointer. The asserts stop the build when a checked slot moves.
class QAction;
class QIcon;
class QObject;
class QString;
class QWidget;

#include <QIcon>
#include <QKeySequence>
#include <QString>

// Wide strings cross as bare wchar_t pointers with no width given, so a build with 2-byte
// characters would misread each path.
static_assert(sizeof(wchar_t) == 4, "host wide text has 4-byte characters");
// The slot offsets below count 8 bytes a pointer: the third slot of a record lies at 0x10.
static_assert(sizeof(void*) == 8, "the host records are laid out for 64-bit pointers");

// Opaque host objects: the plug-in never reads their layout.
struct _t_KZ_WideString;
// Each handle has its own undefined struct, so passing one kind where another is expected fails to
// compile, which void* would let through.
struct _t_KZ_ByteString;
struct _t_KZ_XMLElement;
struct _t_KZ_DIBitmap;
struct _t_KZ_HFT;
struct _t_KR_Document;
struct _t_KR_DocView;
struct _t_KR_PDFDoc;
struct _t_KR_RibbonPage;
struct _t_KR_RibbonGroup;
struct _t_KR_ToolbarPanel;

// The function-table manager: its second slot is the lookup.
typedef void* (*KR_LookupProc)(int category, int selector, void* pid);
struct KR_CoreHFTMgr {
    void* reserved;
    // The result is untyped: cast it to the _Proc type of the same category and selector. The
    // compiler cannot notice a mismatched pair.
    KR_LookupProc lookup;
};
static_assert(offsetof(KR_CoreHFTMgr, lookup) == 0x08, "lookup slot");

// Entry protocol.
typedef bool (*KR_EntryProc)(int version, void* record);
// Takes no client pointer, so these functions must reach their state through globals or statics.
typedef bool (*KR_LifeProc)();
const int KR_SDK_VERSION = 0x10000;

struct KR_SetupRecord {
    uint64_t size;
    void* host;
    // The handshake has the same type as the first entry, and both get their record as void*. Each
    // must cast to its own record type; a mix-up compiles.
    void (*registerHandshake)(KR_SetupRecord* record, KR_EntryProc handshake);
    KR_CoreHFTMgr* (*getCoreHFTMgr)();
    void (*setFlags)(KR_SetupRecord* record, int flags);
};
static_assert(offsetof(KR_SetupRecord, registerHandshake) == 0x10, "set-up slot");
static_assert(offsetof(KR_SetupRecord, getCoreHFTMgr) == 0x18, "set-up slot");
static_assert(offsetof(KR_SetupRecord, setFlags) == 0x20, "set-up slot");

struct KR_HandshakeRecord {
    uint64_t size;
    void* host;
    // Holds slot 0x10, so the functions start at 0x18, not at 0x10 as in the set-up record.
    void* reserved;
    void (*registerNames)(KR_HandshakeRecord* record, const char* name, const wchar_t* wideName);
    // This and the next three slots share one signature, so calls through swapped fields would
    // still compile; the offset asserts below catch the swap.
    void (*registerExportHFTs)(KR_HandshakeRecord* record, KR_LifeProc proc);
    void (*registerImportReplaceAndRegister)(KR_HandshakeRecord* record, KR_LifeProc proc);
    void (*registerInit)(KR_HandshakeRecord* record, KR_LifeProc proc);
    void (*registerUnload)(KR_HandshakeRecord* record, KR_LifeProc proc);
};
static_assert(offsetof(KR_HandshakeRecord, registerNames) == 0x18, "handshake slot");
static_assert(offsetof(KR_HandshakeRecord, registerExportHFTs) == 0x20, "handshake slot");
static_assert(offsetof(KR_HandshakeRecord, registerImportReplaceAndRegister) == 0x28, "slot");
static_assert(offsetof(KR_HandshakeRecord, registerInit) == 0x30, "handshake slot");
static_assert(offsetof(KR_HandshakeRecord, registerUnload) == 0x38, "handshake slot");

// Callback records: a 64-bit size (the record's own byte count), the client
// data handed back as the first argument, then function slots; unlisted slots
// are zero.
struct KR_AppEventCallbacks {
    uint64_t size;
    void* client;
    void (*OnLangUIChange)(void* client);
    // A pad's name gives its own offset in hex, its length the gap to the next known slot: 0x18 +
    // 8 * 8 = 0x58, where OnRunCommandLine lies. To name a slot inside a pad, split the array and
    // keep the total.
    void* pad18[8];
    void (*OnRunCommandLine)(void* client);
    void* pad60[3];
    void (*OnShowRibbonFilePage)(void* client);
    void* pad80[2];
    bool (*OnOpenDocument)(void* client, const wchar_t* path);
    void* pad98[8];
};
static_assert(offsetof(KR_AppEventCallbacks, OnLangUIChange) == 0x10, "app slot");
static_assert(offsetof(KR_AppEventCallbacks, OnRunCommandLine) == 0x58, "app slot");
static_assert(offsetof(KR_AppEventCallbacks, OnShowRibbonFilePage) == 0x78, "app slot");
static_assert(offsetof(KR_AppEventCallbacks, OnOpenDocument) == 0x90, "app slot");
// Covers the trailing pad, which no offset assert reaches: 0x98 + 8 * 8 = 0xD8 = 216.
static_assert(sizeof(KR_AppEventCallbacks) == 216, "app record size");

struct KR_DocEventCallbacks {
    uint64_t size;
    void* client;
    void* pad10;
    void (*DidOpen)(void* client, _t_KR_Document* doc);
    void (*WillClose)(void* client, _t_KR_Document* doc);
    void* pad28[3];
    void (*WillReOpen)(void* client, _t_KR_Document* doc, bool flag);
    void (*DidSave)(void* client, _t_KR_Document* doc, bool saveAs, bool succeeded);
    bool (*CanBeSaved)(void* client, _t_KR_Document* doc);
    // 0x58 + 13 * 8 = 0xC0, the slot of OnFinishRender.
    void* pad58[13];
    void (*OnFinishRender)(void* client, _t_KR_DocView* view);
    void* padC8[8];
    // Gets a path, not a document handle, so a client that keeps state by handle needs the path
    // stored too to match this call.
    void (*DidFileClose)(void* client, const wchar_t* path);
    void* pad110[6];
};
static_assert(offsetof(KR_DocEventCallbacks, DidOpen) == 0x18, "doc slot");
static_assert(offsetof(KR_DocEventCallbacks, WillClose) == 0x20, "doc slot");
static_assert(offsetof(KR_DocEventCallbacks, WillReOpen) == 0x40, "doc slot");
static_assert(offsetof(KR_DocEventCallbacks, DidSave) == 0x48, "doc slot");
static_assert(offsetof(KR_DocEventCallbacks, CanBeSaved) == 0x50, "doc slot");
static_assert(offsetof(KR_DocEventCallbacks, OnFinishRender) == 0xC0, "doc slot");
static_assert(offsetof(KR_DocEventCallbacks, DidFileClose) == 0x108, "doc slot");
static_assert(sizeof(KR_DocEventCallbacks) == 320, "doc record size");

struct KR_RecentFileCallbacks {
    uint64_t size;
    void* client;
    void (*Open)(void* client, const wchar_t* path, int kind);
};
static_assert(offsetof(KR_RecentFileCallbacks, Open) == 0x10, "recent-file slot");
static_assert(sizeof(KR_RecentFileCallbacks) == 24, "recent-file record size");

struct KR_PrefPageCallbacks {
    uint64_t size;
    void* client;
    void (*OnCreate)(void* client, QWidget* parent);
    void (*OnDestroy)(void* client);
    void (*OnSaveData)(void* client);
    void* reserved;
};
static_assert(offsetof(KR_PrefPageCallbacks, OnCreate) == 0x10, "preference slot");
static_assert(offsetof(KR_PrefPageCallbacks, OnDestroy) == 0x18, "preference slot");
static_assert(offsetof(KR_PrefPageCallbacks, OnSaveData) == 0x20, "preference slot");
static_assert(sizeof(KR_PrefPageCallbacks) == 48, "preference record size");

struct KR_SaveAsCallbacks {
    uint64_t size;
    void* client;
    void (*Create)(void* client, QWidget* dialog);
    // Keeps DoSave at 0x20; without it DoSave would move to 0x18.
    void* reserved;
    void (*DoSave)(void* client, QWidget* page);
};
static_assert(offsetof(KR_SaveAsCallbacks, Create) == 0x10, "save-as slot");
static_assert(offsetof(KR_SaveAsCallbacks, DoSave) == 0x20, "save-as slot");
static_assert(sizeof(KR_SaveAsCallbacks) == 40, "save-as record size");

// A ribbon action as the plug-in describes it to KRRibbonAddAction.
struct _KR_RibbonActionInfo_ {
    // QString, QIcon and QKeySequence must each be one pointer wide: the title lies at 0x08, right
    // after the name. A Qt with a larger QString fails the asserts.
    QString m_strName;
    QString m_strTitle;
    QString m_strTooltip;
    QIcon m_largeIcon;
    QIcon m_smallIcon;
    // Four bytes of padding follow this int, which puts the shortcut at 0x30.
    int m_nSetting = 3;
    QKeySequence m_shortcut{QString()};
    bool m_bFlag1 = false;
    bool m_bFlag2 = false;
    QObject* m_pReceiver = nullptr;
    QObject* m_pUpdateReceiver = nullptr;
    // The record neither copies the slot texts nor owns the receivers, so all must stay valid
    // while it is in use.
    const char* m_pszSlot = nullptr;
    const char* m_pszUpdateSlot = nullptr;
};
static_assert(offsetof(_KR_RibbonActionInfo_, m_strTitle) == 0x08, "ribbon slot");
static_assert(offsetof(_KR_RibbonActionInfo_, m_strTooltip) == 0x10, "ribbon slot");
static_assert(offsetof(_KR_RibbonActionInfo_, m_largeIcon) == 0x18, "ribbon slot");
static_assert(offsetof(_KR_RibbonActionInfo_, m_smallIcon) == 0x20, "ribbon slot");
static_assert(offsetof(_KR_RibbonActionInfo_, m_nSetting) == 0x28, "ribbon slot");
static_assert(offsetof(_KR_RibbonActionInfo_, m_shortcut) == 0x30, "ribbon slot");
static_assert(offsetof(_KR_RibbonActionInfo_, m_bFlag1) == 0x38, "ribbon slot");
static_assert(offsetof(_KR_RibbonActionInfo_, m_bFlag2) == 0x39, "ribbon slot");
static_assert(offsetof(_KR_RibbonActionInfo_, m_pReceiver) == 0x40, "ribbon slot");
static_assert(offsetof(_KR_RibbonActionInfo_, m_pUpdateReceiver) == 0x48, "ribbon slot");
static_assert(offsetof(_KR_RibbonActionInfo_, m_pszSlot) == 0x50, "ribbon slot");
static_assert(offsetof(_KR_RibbonActionInfo_, m_pszUpdateSlot) == 0x58, "ribbon slot");

// Open and Save As places: the host asks the plug-in for the page of a place
// and, for an Open place the user removes, disposes of it.
typedef QWidget* (*KR_PlaceCreateProc)(QWidget* parent, void* client);
// The client pointer comes last here, but first in the callback records.
typedef void (*KR_PlaceDestroyProc)(QWidget* page, void* client);

// Message box values.
const int KR_MB_OK = 0x400;
// The button values are separate bits and can be combined: yes and no give 0x14000. They equal
// QMessageBox's standard buttons.
const int KR_MB_YES = 0x4000;
const int KR_MB_NO = 0x10000;
// Unlike the buttons, the icons do not follow QMessageBox::Icon, where 0 is no icon and 2 is the
// warning: map them, don't cast.
const unsigned KR_ICON_WARNING = 0;
const unsigned KR_ICON_INFORMATION = 1;
const unsigned KR_ICON_QUESTION = 2;
const unsigned KR_ICON_ERROR = 3;

// The Qt plug-in's interface: the host asks it for the first entry.
class IKR_PIMain {
public:
    // Virtual calls go by position in the table, so both sides must declare the same functions in
    // the same order.
    virtual ~IKR_PIMain() {}
    virtual bool PIMain(int* version, bool (**entry)(int, void*)) = 0;
};
// The loader compares this text with the plug-in's metadata before loading it, and qobject_cast
// finds the interface by it, so both sides must carry it letter for letter.
#define IKR_PIMain_iid "KavriReader.plugins.ReplaceWithYourPluginName"
Q_DECLARE_INTERFACE(IKR_PIMain, IKR_PIMain_iid)

// One function type per host function: KRAppGetMainFrameWnd_Proc and so on.
#define KR_HOST_FN(name, cat, sel, ret, params, args) typedef ret(*name##_Proc) params;
#include "KRHostSelectors.h"
#undef KR_HOST_FN
