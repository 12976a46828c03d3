// The reader's side of the plug-in interface, for tests and for reader-host:
// the function tables (every host function the plug-in calls), a journal of
// the calls, the host objects (strings, XML trees, extension tables), the
// windows, documents, settings, message boxes and progress indicators.
//
// One host is current at a time (the lookup is a plain function); make it
// before the plug-in's first call and check Faults() at the end:
//
//   CKRHost host;                       // strict: a missing pair aborts
//   host.SetPID(&_gPID);                // the value written into the plug-in
//   _gPID = host.PID();
//   host.RunEntryProtocol(&pluginMain); // PIMain .. PIInit
//   ...
//   host.Unload();                      // PIUnload
//   EXPECT_TRUE(host.CheckAtEnd()) << host.Faults().join('\n');
//
// A fault is anything a real reader would notice as the plug-in's mistake: a
// lookup with a wrong identifier, a double free, an unexpected message box, a
// progress indicator left shown, a leftover handle at the end, a call on a
// document that is no longer open (in a reader its memory is gone), on a
// ribbon page, group, tool-bar tab or panel the host never handed out, a
// widget to take in that is missing, dead or made up, an action without its
// record. Handles, widgets and other objects are checked by address before anything looks
// into them, the journal included.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

#include "KRHostAPI.h"

class QAction;
class CHostMainWindow;
class CHostSettings;

struct _t_KR_Document {
    QString path;  // a document that was never saved has no "/" in its path
    QByteArray bytes;
    bool modified = false;
    _t_KR_PDFDoc* pdf = nullptr;
};
struct _t_KR_PDFDoc {
    _t_KR_Document* doc;
};

class CKRHost {
public:
    struct Options {
        bool strict = true;           // a missing pair aborts naming it; else null
        bool shareToolbarTab = true;  // the "Share" tool-bar tab exists
        bool shareRibbonPage = true;  // the "Ribbon_Page_Share" ribbon page exists
        bool extensionUIDisabled = false;
        bool interactive = false;  // real message boxes instead of the scripted queue
        bool loadSettings = true;  // read the settings saved by an earlier run
        // JSON lines, one per call, written as they come (mode 0600: the steps
        // copy the script's lines). A journal that cannot be written is a fault.
        QString journalFile;
        bool keepJournal = true;      // every entry also kept in Journal(); else only names
        int showAnsweredBoxesMs = 0;  // >0: a scripted answer's box is shown that long
        // KRDocSaveAs writes a copy and the document keeps its file and its
        // unsaved state (no did-save); by default the document is bound to
        // the new file and saved, as the reader's Save As does.
        bool saveAsWritesCopy = false;
    };

    CKRHost();
    explicit CKRHost(const Options& options);
    ~CKRHost();
    CKRHost(const CKRHost&) = delete;
    CKRHost& operator=(const CKRHost&) = delete;

    static CKRHost* Current();
    const Options& options() const { return m_options; }

    // --- tables ---
    KR_CoreHFTMgr* Manager() { return &m_manager; }
    void SetPID(void* pid) { m_pid = pid; }
    void* PID() const { return m_pid; }
    void SetStrict(bool strict) { m_options.strict = strict; }
    // Leaves a pair out (a lookup of it then aborts or answers null) or puts a
    // function of the test's own in its place (null: the host's own again).
    void Remove(int category, int selector);
    void Override(int category, int selector, void* fn);
    // The host function of a pair as the plug-in's lookup sees it.
    void* Lookup(int category, int selector, void* pid);
    static const char* NameOf(int category, int selector);  // null when unknown

    // --- journal ---
    // Empty unless Options::keepJournal: reader-host writes its journal to the
    // file as it goes and keeps none of it.
    const QVector<QJsonObject>& Journal() const { return m_journal; }
    QStringList JournalNames() const;  // the "fn" of every entry kept, in order
    // Whether a call or event of that name came, kept or not.
    bool Journaled(const QString& fn) const { return m_journaledNames.contains(fn); }
    // Whether entries are kept or written (else only their names are noted).
    bool Journaling() const { return m_options.keepJournal || m_journalFd >= 0; }
    void NoteCall(const char* name);
    void JournalEvent(const QString& what, const QJsonArray& args = QJsonArray());
    void JournalCall(const char* name, int category, int selector, const QJsonArray& args);

    // --- faults ---
    void Fault(const QString& text);
    const QStringList& Faults() const { return m_faults; }
    // Adds the faults only visible at the end (live handles, progress
    // indicators left shown, message boxes expected but never shown) and
    // returns whether there are none.
    bool CheckAtEnd();

    // --- live handles ---
    int LiveHandles() const;
    QStringList LiveHandleKinds() const;
    void AddLive(const void* handle, const char* kind);
    // False (and a fault naming the caller) when the handle is not alive.
    bool TakeLive(const void* handle, const char* kind, const char* caller);
    bool IsLive(const void* handle, const char* kind) const;

    // --- entry protocol ---
    // PIMain, PISetupSDK, PIHandshake, then the registered PIExportHFTs,
    // PIImportReplaceAndRegister and PIInit, in this order. False when a step
    // fails or an entry is missing.
    bool RunEntryProtocol(IKR_PIMain* plugin);
    bool Unload();  // the registered PIUnload
    const QStringList& ProtocolLog() const { return m_protocol; }
    QString RegisteredName() const { return m_pluginName; }
    QString RegisteredWideName() const { return m_pluginWideName; }
    int SetupFlags() const { return m_setupFlags; }

    // --- extension tables ---
    struct PublishedHFT {
        QString name;
        int version;
        _t_KZ_HFT* table;
    };
    const QList<PublishedHFT>& Published() const { return m_published; }
    // A table of another plug-in (a test's "Qor Extension HFT").
    _t_KZ_HFT* PublishHFT(const QString& name, int version, const QVector<void*>& entries);
    static int HFTEntryCount(_t_KZ_HFT* table);
    static void* HFTEntry(_t_KZ_HFT* table, int index);
    _t_KZ_HFT* NewHFT(int entries);
    bool RegisterHFT(_t_KZ_HFT* table, const QString& name, int version);
    _t_KZ_HFT* FindHFT(const QString& name, int version) const;

    // --- callback records (copies, checked by their size field) ---
    const QList<KR_AppEventCallbacks>& AppRecords() const { return m_appRecords; }
    const QList<KR_DocEventCallbacks>& DocRecords() const { return m_docRecords; }
    const QList<KR_RecentFileCallbacks>& RecentRecords() const { return m_recentRecords; }
    const QList<KR_PrefPageCallbacks>& PrefRecords() const { return m_prefRecords; }
    const QList<KR_SaveAsCallbacks>& SaveAsRecords() const { return m_saveAsRecords; }
    bool RegisterAppRecord(const KR_AppEventCallbacks* record);
    bool RegisterDocRecord(const KR_DocEventCallbacks* record);
    void* RegisterRecentRecord(const KR_RecentFileCallbacks* record);
    bool RegisterPrefRecord(const KR_PrefPageCallbacks* record);
    bool RegisterSaveAsRecord(const KR_SaveAsCallbacks* record);

    // --- windows ---
    CHostMainWindow* MainWindow();
    void RunUpdateHandlers();
    // The Save As dialog and the preference dialog, run modally.
    int RunSaveAsDialog();
    int RunPreferenceDialog();

    // --- places and recent files ---
    struct Place {
        QString title;
        QString key;
        QIcon icon;
        KR_PlaceCreateProc create;
        KR_PlaceDestroyProc destroy;
        void* client;
        QPointer<QWidget> page;
        // The place's area among the Open pages, made at the first choice and
        // kept until the place goes (also when its create gave no page).
        QPointer<QWidget> holder;
    };
    const QList<Place>& OpenPlaces() const { return m_openPlaces; }
    int AddOpenPlace(const Place& place);
    // Choosing calls the place's create procedure (once); removing calls its
    // destroy procedure and drops the place.
    QWidget* ChooseOpenPlace(const QString& title);
    bool RemoveOpenPlace(const QString& title);
    QString ShownOpenPlace() const { return m_shownOpenPlace; }
    void SetShownOpenPlace(const QString& title) { m_shownOpenPlace = title; }

    struct RecentFile {
        QString text, name;
        int size, time, kind;
    };
    QList<RecentFile>& RecentFiles() { return m_recentFiles; }
    bool OpenRecentFile(int index);

    // --- documents ---
    const QList<_t_KR_Document*>& Documents() const { return m_documents; }
    _t_KR_Document* ActiveDocument() const { return m_active; }
    void SetActiveDocument(_t_KR_Document* doc);
    _t_KR_Document* FindDocument(const QString& path) const;
    bool IsDocument(const _t_KR_Document* doc) const;
    // True for an open document; otherwise a fault naming the caller (a
    // closed document, one never opened, or none).
    bool CheckDocument(const _t_KR_Document* doc, const char* caller);
    bool CheckPDFDoc(const _t_KR_PDFDoc* pdf, const char* caller);
    // Reads the file and fires did-open inside the call; null on failure.
    _t_KR_Document* OpenFromFile(const QString& path);
    // A new unsaved document ("Untitled1"...).
    _t_KR_Document* NewUnsavedDocument(const QByteArray& bytes);
    // Asks can-be-saved (any record may veto), writes, fires did-save. A
    // write that fails is a failed save: false, the document still modified,
    // no did-save.
    bool Save(_t_KR_Document* doc);
    // KRDocSaveAs: binds the document to the path and fires did-save, or
    // only writes a copy (Options::saveAsWritesCopy); nothing when the write
    // fails.
    bool SaveAs(_t_KR_Document* doc, const QString& path);
    void SetSaveAsWritesCopy(bool copy) { m_options.saveAsWritesCopy = copy; }
    bool WriteCopy(_t_KR_Document* doc, const QString& path);
    // KRPDFDocSaveAs: a copy, or nothing while failing is switched on.
    bool WritePDFCopy(_t_KR_Document* doc, const QString& path);
    void SetFailPDFSaveAs(bool fail) { m_failPDFSaveAs = fail; }
    // Fires will-close, forgets the document, then fires did-file-close.
    bool Close(_t_KR_Document* doc);
    // Fires will-reopen, closes the document (its close events) and opens its
    // file again; the new document, null when it is gone or cannot be opened.
    _t_KR_Document* Reopen(_t_KR_Document* doc);
    void Modify(_t_KR_Document* doc, const QByteArray& bytes);
    void SetSaveVeto(bool veto) { m_saveVeto = veto; }  // the host itself refuses
    void SetExtensionUIDisabled(bool on) { m_options.extensionUIDisabled = on; }
    void SetFailOpens(bool fail) { m_failOpens = fail; }  // no file can be opened

    // --- settings ---
    CHostSettings& Settings();

    // --- message boxes ---
    struct MessageBoxCall {
        QString text, title;
        int buttons;
        unsigned icon;
        QWidget* parent;
        int result;
    };
    // The next box must contain the fragment (and have the icon, unless -1);
    // it is answered with the button. A box with no answer queued is a fault.
    void ExpectMessageBox(const QString& fragment, int icon, int button);
    int PendingMessageBoxes() const { return m_boxAnswers.size(); }
    const QList<MessageBoxCall>& MessageBoxes() const { return m_boxes; }
    int ShowMessageBox(const QString& text, int buttons, unsigned icon, const QString& title,
                       QWidget* parent);
    void ShowAnsweredBox(const QString& text, int buttons, unsigned icon, const QString& title,
                         QWidget* parent, int answer);
    void SetAppTitle(const QString& title) { m_appTitle = title; }
    QString AppTitle() const { return m_appTitle; }

    // --- progress indicators ---
    struct ProgressCall {
        QString what;  // "create", "text", "range", "value", "destroy"
        quintptr handle;
        QString text;
        int a, b;
    };
    const QList<ProgressCall>& ProgressCalls() const { return m_progressCalls; }
    int ShownProgress() const { return m_progress.size(); }
    void* ProgressCreate(QWidget* parent);
    bool ProgressStep(const QString& what, void* handle, const QString& text, int a, int b);

    // --- usage data ---
    QStringList CollectedData() const { return m_collected; }
    void CollectData(const QString& text) { m_collected << text; }

    // Tool bar and ribbon containers the plug-in fills.
    struct UpdateHandler {
        QPointer<QObject> object;
        QString text;
        QPointer<QObject> receiver;
        QByteArray slot;
    };
    QList<UpdateHandler>& UpdateHandlers() { return m_updateHandlers; }
    QList<QPointer<QAction>>& RibbonActions() { return m_ribbonActions; }

private:
    friend struct CKRHostRecords;
    void Init();
    void OpenJournal();
    void WriteJournal(const QJsonObject& entry);

    Options m_options;
    KR_CoreHFTMgr m_manager;
    void* m_pid = nullptr;
    QMap<QPair<int, int>, void*> m_overrides;
    QSet<QPair<int, int>> m_removed;

    QVector<QJsonObject> m_journal;
    QSet<QString> m_journaledNames;
    int m_journalFd = -1;
    bool m_journalIsPipe = false;  // a FIFO: its reader may leave
    QStringList m_faults;
    QMap<const void*, const char*> m_live;

    QStringList m_protocol;
    QString m_pluginName, m_pluginWideName;
    int m_setupFlags = 0;
    KR_EntryProc m_handshake = nullptr;
    KR_LifeProc m_exportHFTs = nullptr, m_importReplace = nullptr, m_init = nullptr,
                m_unload = nullptr;
    bool m_unloaded = false;

    QList<PublishedHFT> m_published;
    QList<_t_KZ_HFT*> m_tables;

    QList<KR_AppEventCallbacks> m_appRecords;
    QList<KR_DocEventCallbacks> m_docRecords;
    QList<KR_RecentFileCallbacks> m_recentRecords;
    QList<KR_PrefPageCallbacks> m_prefRecords;
    QList<KR_SaveAsCallbacks> m_saveAsRecords;

    std::unique_ptr<CHostMainWindow> m_window;
    QList<Place> m_openPlaces;
    // Holders whose place's create procedure is running.
    QSet<QWidget*> m_creatingIn;
    QString m_shownOpenPlace;
    quint64 m_openPlaceChoices = 0;  // counts the choices, to tell the latest
    QList<RecentFile> m_recentFiles;

    QList<_t_KR_Document*> m_documents;
    // Closed documents stay allocated until the host goes, so that no new
    // document takes the address of one the plug-in may still hold; their
    // bytes are freed at the close.
    QList<_t_KR_Document*> m_closed;
    _t_KR_Document* m_active = nullptr;
    int m_untitled = 0;
    bool m_saveVeto = false;
    bool m_failOpens = false;
    bool m_failPDFSaveAs = false;

    std::unique_ptr<CHostSettings> m_settings;

    struct BoxAnswer {
        QString fragment;
        int icon;
        int button;
    };
    QList<BoxAnswer> m_boxAnswers;
    QList<MessageBoxCall> m_boxes;
    QString m_appTitle = "Kavri Reader";

    QList<ProgressCall> m_progressCalls;
    QSet<quintptr> m_progress;
    quintptr m_nextProgress = 1;

    QStringList m_collected;
    QList<UpdateHandler> m_updateHandlers;
    QList<QPointer<QAction>> m_ribbonActions;
};
