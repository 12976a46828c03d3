/*
 * Plays the reader application for a plug-in: it answers function lookups by category and
 * selector, walks the plug-in through its entry protocol and keeps the documents, tables, dialogs
 * and Open places the plug-in works with. RunEntryProtocol comes first, since it collects the
 * procedures that later calls and Unload need. After that, host operations such as Save or Close
 * call back into the records the plug-in registered. The static callbacks reach the one live host
 * through s_current. Misuse is gathered by Fault rather than stopping the run, and CheckAtEnd
 * turns what was gathered into a verdict.
 */
#include "CKRHost.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageBox>
#include <QMetaObject>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "CHostMainWindow.h"
#include "CHostFiles.h"
#include "CHostSettings.h"
#include "CKRHostTable.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// A table of function pointers addressed by index. NewHFT fixes its size with each slot null, and
// the host owns it until its destructor runs.
struct _t_KZ_HFT {
    QVector<void*> entries;
};

namespace {
// Set by Init and cleared by the destructor. The registration callbacks below use it without a
// check, so they may run only while a host exists.
CKRHost* s_current = nullptr;

// The manager record holds a plain function pointer, so this free function carries the call over
// to the current host's Lookup.
void* LookupProc(int category, int selector, void* pid) {
    if (!s_current) {
        qFatal("host: lookup of %d/%d with no host", category, selector);
        return nullptr;
    }
    return s_current->Lookup(category, selector, pid);
}
}  // namespace

// Record registration entry points the plug-in calls through the set-up and
// handshake records.
struct CKRHostRecords {
    // Only stores the procedure. RunEntryProtocol calls it once the set-up call has returned.
    static void RegisterHandshake(KR_SetupRecord*, KR_EntryProc handshake) {
        s_current->m_protocol << "register PIHandshake";
        s_current->JournalEvent("setup.registerHandshake");
        s_current->m_handshake = handshake;
    }
    // The manager is a member of the host, so the pointer is good for as long as the host lives.
    static KR_CoreHFTMgr* GetManager() {
        s_current->m_protocol << "get manager";
        s_current->JournalEvent("setup.getCoreHFTMgr");
        return &s_current->m_manager;
    }
    static void SetFlags(KR_SetupRecord*, int flags) {
        // The protocol line is in hexadecimal: flags of 18 read "flags 0x12", while the journal
        // entry keeps the plain number 18.
        s_current->m_protocol << QString("flags 0x%1").arg(flags, 0, 16);
        s_current->JournalEvent("setup.setFlags", {flags});
        s_current->m_setupFlags = flags;
    }
    static void Names(KR_HandshakeRecord*, const char* name, const wchar_t* wide) {
        // Both names are copied into strings of the host, so the plug-in's buffers need not
        // outlive the call. A null name becomes an empty one.
        s_current->m_pluginName = QString::fromUtf8(name ? name : "");
        s_current->m_pluginWideName = wide ? QString::fromWCharArray(wide) : QString();
        s_current->m_protocol << "register names";
        s_current->JournalEvent("handshake.names",
                                {s_current->m_pluginName, s_current->m_pluginWideName});
    }
    // Shared body of the four registrations below. The member pointer says which field of the
    // current host takes the procedure. Nothing is run here, and a repeated registration replaces
    // the earlier one.
    static void Life(const char* what, KR_LifeProc proc, KR_LifeProc CKRHost::*slot) {
        s_current->m_protocol << QString("register %1").arg(what);
        s_current->JournalEvent(QString("handshake.%1").arg(what));
        s_current->*slot = proc;
    }
    static void ExportHFTs(KR_HandshakeRecord*, KR_LifeProc p) {
        Life("PIExportHFTs", p, &CKRHost::m_exportHFTs);
    }
    static void ImportReplace(KR_HandshakeRecord*, KR_LifeProc p) {
        Life("PIImportReplaceAndRegister", p, &CKRHost::m_importReplace);
    }
    static void Init(KR_HandshakeRecord*, KR_LifeProc p) { Life("PIInit", p, &CKRHost::m_init); }
    static void Unload(KR_HandshakeRecord*, KR_LifeProc p) {
        Life("PIUnload", p, &CKRHost::m_unload);
    }
};

CKRHost::CKRHost() : CKRHost(Options()) {}

CKRHost::CKRHost(const Options& options) : m_options(options) {
    Init();
}

// A second host ends the process, because the static callbacks can serve just one. The current
// pointer and the manager are set before the journal is opened.
void CKRHost::Init() {
    if (s_current)
        qFatal("host: a second host while one is current");
    s_current = this;
    m_manager.reserved = this;
    m_manager.lookup = &LookupProc;
    if (!m_options.journalFile.isEmpty())
        OpenJournal();
    m_settings.reset(new CHostSettings(m_options.loadSettings));
}

CKRHost::~CKRHost() {
    if (m_journalFd >= 0)
        ::close(m_journalFd);
    // Destroyed by hand here, as the member's own destruction would come after this body, when the
    // documents and tables are already deleted.
    m_window.reset();
    // Closed documents were kept until now so that their addresses stayed recognisable. Each PDF
    // record is a separate allocation and is deleted before the document that points to it.
    for (_t_KR_Document* doc : m_documents + m_closed)
        delete doc->pdf;
    qDeleteAll(m_documents);
    qDeleteAll(m_closed);
    for (_t_KZ_HFT* table : m_tables)
        delete table;
    if (s_current == this)
        s_current = nullptr;
}

CKRHost* CKRHost::Current() {
    return s_current;
}

// Searches the built-in table alone, so a removed or overridden function still has its name. An
// unknown pair gives null.
const char* CKRHost::NameOf(int category, int selector) {
    for (int i = 0; i < kKRHostTableSize; ++i)
        if (kKRHostTable[i].category == category && kKRHostTable[i].selector == selector)
            return kKRHostTable[i].name;
    return nullptr;
}

// Drops an override as well, so the function is missing until Override is called for the same
// pair.
void CKRHost::Remove(int category, int selector) {
    m_removed.insert({category, selector});
    m_overrides.remove({category, selector});
}

// Undoes an earlier Remove in either case. A null function also takes the override away, which
// lets the built-in table answer again.
void CKRHost::Override(int category, int selector, void* fn) {
    m_removed.remove({category, selector});
    if (fn)
        m_overrides.insert({category, selector}, fn);
    else
        m_overrides.remove({category, selector});
}

// Answers in a fixed order: a removed pair gives null, then an override is taken, then the first
// match in the built-in table. The result is null when none of them has a function.
void* CKRHost::Lookup(int category, int selector, void* pid) {
    // The id must be the one this host holds. Any other is a fault and gets no function, even when
    // the pair exists.
    if (pid != m_pid) {
        Fault(QString("lookup of %1/%2 with the plug-in id %3 instead of %4")
                  .arg(category)
                  .arg(selector)
                  .arg(quintptr(pid), 0, 16)
                  .arg(quintptr(m_pid), 0, 16));
        return nullptr;
    }
    const QPair<int, int> key(category, selector);
    void* fn = nullptr;
    if (!m_removed.contains(key)) {
        // An override ends the loop below before its first step, because the loop runs only while
        // fn is null.
        fn = m_overrides.value(key);
        for (int i = 0; !fn && i < kKRHostTableSize; ++i)
            if (kKRHostTable[i].category == category && kKRHostTable[i].selector == selector)
                fn = kKRHostTable[i].fn;
    }
    if (!fn) {
        // A removed function is reported by its table name, and a pair the table lacks as "an
        // unknown function". In strict mode the process ends here; otherwise the miss is journaled
        // and the caller gets null.
        const char* name = NameOf(category, selector);
        const QByteArray what = name ? QByteArray(name) : QByteArray("an unknown function");
        if (m_options.strict)
            qFatal("host: no function for category %d selector %d (%s)", category, selector,
                   what.constData());
        JournalEvent("missing", {category, selector, QString::fromUtf8(what)});
    }
    return fn;
}

namespace {
// The whole line or false with errno set. On a pipe whose reader has left the
// write fails with EPIPE; the SIGPIPE that comes with it, which would end the
// process, is taken here.
bool WriteAll(int fd, const QByteArray& line, bool pipe) {
    sigset_t pipeSignal, before;
    // The signal is blocked for this thread only, and the old mask is kept in "before" so that it
    // can be put back exactly.
    if (pipe) {
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    }
    const char* data = line.constData();
    qint64 left = line.size();
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        // Interrupted before a byte was written, so the same piece is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno. It is reported as a full device, since trying
            // again could loop for ever.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        // A write may take part of the line. With 100 bytes left and 60 taken, data moves on by 60
        // and the next round writes the other 40.
        data += n;
        left -= n;
    }
    if (pipe) {
        // The pending signal is taken only if the caller had not blocked it already; otherwise it
        // is left pending for the caller to deal with. The zero timeout means that nothing waits
        // here if no signal is pending.
        if (error == EPIPE && !sigismember(&before, SIGPIPE)) {
            const timespec now{0, 0};
            sigtimedwait(&pipeSignal, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    // Set last, because the signal calls above may have changed errno and the callers read it for
    // their message.
    errno = error;
    return error == 0;
}
}  // namespace

// A failure leaves the host without a journal file but with a fault, so the run goes on and
// CheckAtEnd still reports it. O_NONBLOCK is meant for the open alone: it is cleared afterwards,
// so a full pipe makes a write wait instead of failing with EAGAIN.
void CKRHost::OpenJournal() {
    const QByteArray path = QFile::encodeName(m_options.journalFile);
    // Not blocking: a FIFO without a reader would hold the run here, before
    // its script's time limit starts.
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        // ENXIO is what a non-blocking open for writing gives on a FIFO that nobody reads, so it
        // gets a clearer text than strerror's.
        qWarning().noquote() << QString("host: journal %1: %2")
                                    .arg(m_options.journalFile,
                                         error == ENXIO ? "a FIFO with no reader"
                                                        : QString::fromLocal8Bit(strerror(error)));
        Fault("cannot write the journal " + m_options.journalFile);
        return;
    }
    // The steps copy the script's lines, passwords of a demo included: for
    // the user alone, also when the file was there before.
    if (S_ISREG(st.st_mode))
        ::fchmod(fd, 0600);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Tells WriteAll whether it has to guard against SIGPIPE, which a regular file does not raise.
    m_journalIsPipe = S_ISFIFO(st.st_mode);
    m_journalFd = fd;
}

// A journal that cannot be written is named once and then closed: a run
// whose journal misses entries must not pass for one that saw them all.
void CKRHost::WriteJournal(const QJsonObject& entry) {
    if (m_journalFd < 0)
        return;
    if (WriteAll(m_journalFd, QJsonDocument(entry).toJson(QJsonDocument::Compact) + "\n",
                 m_journalIsPipe))
        return;
    // Kept before close can change it; the warning below needs the reason of the failed write.
    const int error = errno;
    ::close(m_journalFd);
    // Must be reset before Fault is called. Fault journals its text and so comes back into this
    // method, where the negative descriptor makes it return at once.
    m_journalFd = -1;
    qWarning().noquote() << QString("host: journal %1: %2")
                                .arg(m_options.journalFile,
                                     QString::fromLocal8Bit(strerror(error)));
    Fault("cannot write the journal " + m_options.journalFile);
}

// Reads the entries held in memory, so it gives names only when keepJournal is set. Order and
// repeats are kept.
QStringList CKRHost::JournalNames() const {
    QStringList names;
    for (const QJsonObject& entry : m_journal)
        names << entry.value("fn").toString();
    return names;
}

// Remembers the name without making an entry.
void CKRHost::NoteCall(const char* name) {
    m_journaledNames.insert(QString::fromUtf8(name));
}

void CKRHost::JournalEvent(const QString& what, const QJsonArray& args) {
    // The name is remembered even when no journal is kept, so the set of names does not depend on
    // the journal options.
    m_journaledNames.insert(what);
    if (!Journaling())
        return;
    QJsonObject entry{{"fn", what}, {"args", args}};
    if (m_options.keepJournal)
        m_journal.append(entry);
    WriteJournal(entry);
}

// Like JournalEvent, but the entry also carries the category and selector, which tells a looked-up
// function from an event of the host.
void CKRHost::JournalCall(const char* name, int category, int selector, const QJsonArray& args) {
    const QString fn = QString::fromUtf8(name);
    m_journaledNames.insert(fn);
    if (!Journaling())
        return;
    QJsonObject entry{{"fn", fn}, {"category", category}, {"selector", selector}, {"args", args}};
    if (m_options.keepJournal)
        m_journal.append(entry);
    WriteJournal(entry);
}

// Records the fault in three places: the log, the list that CheckAtEnd judges by, and the journal.
// It does not stop anything, so a caller has to return its own failure value.
void CKRHost::Fault(const QString& text) {
    qWarning().noquote() << "host fault:" << text;
    m_faults << text;
    JournalEvent("fault", {text});
}

// Turns what is left over into faults: live handles, progress indicators and message boxes that
// never came. The result covers the faults of the whole run, not just those found here.
bool CKRHost::CheckAtEnd() {
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        Fault(QString("handle still alive at the end: %1").arg(it.value()));
    if (!m_progress.isEmpty())
        Fault(
            QString("%1 progress indicator(s) created and never destroyed").arg(m_progress.size()));
    for (const BoxAnswer& answer : m_boxAnswers)
        Fault(QString("an expected message box never came: \"%1\"").arg(answer.fragment));
    // Emptied so that a second call does not report the same boxes again.
    m_boxAnswers.clear();
    return m_faults.isEmpty();
}

int CKRHost::LiveHandles() const {
    return m_live.size();
}

QStringList CKRHost::LiveHandleKinds() const {
    QStringList kinds;
    for (const char* kind : m_live)
        kinds << kind;
    return kinds;
}

// A null handle is ignored, so the result of a failed creation can be passed straight in. The kind
// is stored as a pointer and has to outlive the entry, as a string literal does.
void CKRHost::AddLive(const void* handle, const char* kind) {
    if (handle)
        m_live.insert(handle, kind);
}

// Ends a handle's life. The kind is compared by its text, and a handle of another kind is a fault
// that leaves the entry in place.
bool CKRHost::TakeLive(const void* handle, const char* kind, const char* caller) {
    auto it = m_live.find(handle);
    if (!handle || it == m_live.end() || qstrcmp(it.value(), kind) != 0) {
        Fault(QString("%1 of a %2 handle that is not alive (freed twice or never made)")
                  .arg(caller, kind));
        return false;
    }
    m_live.erase(it);
    return true;
}

// The same test as TakeLive, but it neither faults nor removes anything.
bool CKRHost::IsLive(const void* handle, const char* kind) const {
    auto it = m_live.find(handle);
    return handle && it != m_live.end() && qstrcmp(it.value(), kind) == 0;
}

// Runs the entry steps in order and stops at the first that fails, with a fault that names it.
// Each step supplies what the next needs: PIMain gives the set-up procedure, set-up registers the
// handshake, and the handshake registers the life procedures.
bool CKRHost::RunEntryProtocol(IKR_PIMain* plugin) {
    if (!plugin) {
        Fault("no plug-in interface");
        return false;
    }
    int version = 0;
    bool (*setup)(int, void*) = nullptr;
    m_protocol << "PIMain";
    JournalEvent("PIMain");
    // A true answer is not enough: the set-up pointer must be filled in and the version must equal
    // the host's exactly.
    if (!plugin->PIMain(&version, &setup) || !setup || version != KR_SDK_VERSION) {
        Fault(QString("PIMain answered version 0x%1").arg(version, 0, 16));
        return false;
    }
    // Lives on the stack, so the plug-in may use it during the set-up call only. Fields not set
    // here are zero.
    KR_SetupRecord record{};
    record.size = sizeof(record);
    record.host = this;
    record.registerHandshake = &CKRHostRecords::RegisterHandshake;
    record.getCoreHFTMgr = &CKRHostRecords::GetManager;
    record.setFlags = &CKRHostRecords::SetFlags;
    m_protocol << "PISetupSDK";
    JournalEvent("PISetupSDK", {version});
    // RegisterHandshake fills m_handshake while setup runs, so a set-up that returns true without
    // registering fails too.
    if (!setup(version, &record) || !m_handshake) {
        Fault("PISetupSDK failed");
        return false;
    }
    KR_HandshakeRecord hs{};
    hs.size = sizeof(hs);
    hs.host = this;
    hs.registerNames = &CKRHostRecords::Names;
    hs.registerExportHFTs = &CKRHostRecords::ExportHFTs;
    hs.registerImportReplaceAndRegister = &CKRHostRecords::ImportReplace;
    hs.registerInit = &CKRHostRecords::Init;
    hs.registerUnload = &CKRHostRecords::Unload;
    m_protocol << "PIHandshake";
    JournalEvent("PIHandshake", {version});
    if (!m_handshake(version, &hs)) {
        Fault("PIHandshake failed");
        return false;
    }
    // Built only after the handshake, because it copies the procedures at this point; made earlier
    // it would hold those from before registration. The order of the rows is the order of the
    // calls.
    const struct {
        const char* name;
        KR_LifeProc proc;
    } steps[] = {{"PIExportHFTs", m_exportHFTs},
                 {"PIImportReplaceAndRegister", m_importReplace},
                 {"PIInit", m_init}};
    for (const auto& step : steps) {
        if (!step.proc) {
            Fault(QString("%1 was not registered").arg(step.name));
            return false;
        }
        m_protocol << step.name;
        JournalEvent(step.name);
        if (!step.proc()) {
            Fault(QString("%1 failed").arg(step.name));
            return false;
        }
    }
    // Gives the plug-in's actions their first state, now that PIInit has succeeded.
    RunUpdateHandlers();
    return true;
}

bool CKRHost::Unload() {
    if (m_unloaded)
        return true;
    // Set before the procedure is called, so a second call, or one made from inside PIUnload, does
    // not run it again.
    m_unloaded = true;
    if (!m_unload) {
        Fault("PIUnload was not registered");
        return false;
    }
    m_protocol << "PIUnload";
    JournalEvent("PIUnload");
    return m_unload();
}

// Accepts 0 to 4096 entries and gives null outside that range.
_t_KZ_HFT* CKRHost::NewHFT(int entries) {
    if (entries < 0 || entries > 4096)
        return nullptr;
    auto* table = new _t_KZ_HFT{QVector<void*>(entries, nullptr)};
    m_tables.append(table);
    return table;
}

// Takes only tables made by NewHFT of this host. Name and version together must be new: the same
// name may be published with versions 1 and 2, but not twice with 1.
bool CKRHost::RegisterHFT(_t_KZ_HFT* table, const QString& name, int version) {
    if (!table || !m_tables.contains(table) || name.isEmpty())
        return false;
    for (const PublishedHFT& p : m_published)
        if (p.name == name && p.version == version)
            return false;
    m_published.append({name, version, table});
    return true;
}

_t_KZ_HFT* CKRHost::FindHFT(const QString& name, int version) const {
    for (const PublishedHFT& p : m_published)
        if (p.name == name && p.version == version)
            return p.table;
    return nullptr;
}

_t_KZ_HFT* CKRHost::PublishHFT(const QString& name, int version, const QVector<void*>& entries) {
    _t_KZ_HFT* table = NewHFT(entries.size());
    table->entries = entries;
    RegisterHFT(table, name, version);
    return table;
}

int CKRHost::HFTEntryCount(_t_KZ_HFT* table) {
    return table ? table->entries.size() : 0;
}

// Null means either an index out of range or a slot not yet filled; HFTEntryCount tells the two
// apart.
void* CKRHost::HFTEntry(_t_KZ_HFT* table, int index) {
    if (!table || index < 0 || index >= table->entries.size())
        return nullptr;
    return table->entries.at(index);
}

namespace {
// A record is taken only when its size field names its own layout; it is
// copied, so the plug-in may free it without unregistering.
template <class R>
bool CopyRecord(CKRHost* host, const R* record, QList<R>& into, const char* what) {
    if (!record) {
        host->Fault(QString("%1: a null record").arg(what));
        return false;
    }
    if (record->size != sizeof(R)) {
        host->Fault(QString("%1: a record of size %2 instead of %3")
                        .arg(what)
                        .arg(record->size)
                        .arg(sizeof(R)));
        return false;
    }
    into.append(*record);
    return true;
}
}  // namespace

bool CKRHost::RegisterAppRecord(const KR_AppEventCallbacks* record) {
    return CopyRecord(this, record, m_appRecords, "KRAppRegisterAppEventHandler");
}
bool CKRHost::RegisterDocRecord(const KR_DocEventCallbacks* record) {
    return CopyRecord(this, record, m_docRecords, "KRAppRegisterDocEventHandler");
}
void* CKRHost::RegisterRecentRecord(const KR_RecentFileCallbacks* record) {
    if (!CopyRecord(this, record, m_recentRecords, "KRAppRegisterRecentFileHandler"))
        return nullptr;
    // The token is the number of records so far: the first registration gives 1, the second 2. It
    // is therefore never null, which stands for a refused record.
    return reinterpret_cast<void*>(quintptr(m_recentRecords.size()));
}
bool CKRHost::RegisterPrefRecord(const KR_PrefPageCallbacks* record) {
    return CopyRecord(this, record, m_prefRecords, "KRAppRegisterPreferencePageHandler");
}
bool CKRHost::RegisterSaveAsRecord(const KR_SaveAsCallbacks* record) {
    return CopyRecord(this, record, m_saveAsRecords, "KRAppRegisterSaveAsDialogHandler");
}

// The window is made on first use, so a run that needs none does not create one.
CHostMainWindow* CKRHost::MainWindow() {
    if (!m_window)
        m_window.reset(
            new CHostMainWindow(this, m_options.shareToolbarTab, m_options.shareRibbonPage));
    return m_window.get();
}

void CKRHost::RunUpdateHandlers() {
    JournalEvent("update handlers");
    // A copy, because a handler that runs here may add or remove handlers.
    const QList<UpdateHandler> handlers = m_updateHandlers;
    for (const UpdateHandler& h : handlers) {
        if (!h.object || !h.receiver)
            continue;
        // "1Name()" is a slot signature as SLOT() writes it.
        QByteArray name = h.slot.mid(1);
        // For "1OnUpdate()" the name is "OnUpdate()" at this point; the bracket is at 8 and the
        // cut leaves "OnUpdate", the bare name that invokeMethod wants. The direct connection runs
        // the slot before the next handler is looked at.
        const int paren = name.indexOf('(');
        if (paren >= 0)
            name.truncate(paren);
        if (!QMetaObject::invokeMethod(h.receiver, name.constData(), Qt::DirectConnection))
            Fault(QString("update handler \"%1\" of %2 cannot be run")
                      .arg(QString::fromLatin1(h.slot), h.text));
    }
}

// The plug-in adds its parts to the dialog before it is shown. The result is that of the dialog.
int CKRHost::RunSaveAsDialog() {
    CHostSaveAsDialog dialog(this, MainWindow());
    JournalEvent("save-as dialog");
    for (const KR_SaveAsCallbacks& record : m_saveAsRecords)
        if (record.Create)
            record.Create(record.client, &dialog);
    return dialog.exec();
}

int CKRHost::RunPreferenceDialog() {
    CHostPreferenceDialog dialog(this, MainWindow());
    JournalEvent("preference dialog");
    // One copy serves all three passes, so a record that was asked to create its page is also the
    // one asked to save and destroy it.
    const QList<KR_PrefPageCallbacks> records = m_prefRecords;
    for (const KR_PrefPageCallbacks& record : records)
        if (record.OnCreate)
            record.OnCreate(record.client, &dialog);
    const int result = dialog.exec();
    // Data is saved only when the dialog was accepted, while OnDestroy below comes in either case.
    // The dialog still exists during both.
    if (result == QDialog::Accepted)
        for (const KR_PrefPageCallbacks& record : records)
            if (record.OnSaveData)
                record.OnSaveData(record.client);
    for (const KR_PrefPageCallbacks& record : records)
        if (record.OnDestroy)
            record.OnDestroy(record.client);
    return result;
}

// Returns the place's index, which holds until RemoveOpenPlace takes out an earlier place and
// moves the later ones down.
int CKRHost::AddOpenPlace(const Place& place) {
    m_openPlaces.append(place);
    MainWindow()->AddPlaceItem(place.icon, place.title);
    return m_openPlaces.size() - 1;
}

// Brings the first place with this title to the front and returns its page, which is created on
// the first choice and reused later. Null means that the title is unknown, that create gave no
// page or has not returned yet, or that the place was removed meanwhile.
QWidget* CKRHost::ChooseOpenPlace(const QString& title) {
    for (int i = 0; i < m_openPlaces.size(); ++i) {
        if (m_openPlaces.at(i).title != title)
            continue;
        JournalEvent("choose open place", {title});
        // Numbers the choices so that a newer one can be noticed. If this is choice 5 and the user
        // picks another place while create runs, the counter stands at 6 afterwards and this place
        // stays behind.
        const quint64 choice = ++m_openPlaceChoices;
        bool front = true;
        // Points into the list, so it must not be used after a plug-in call that may change the
        // list.
        Place* place = &m_openPlaces[i];
        if (place->holder && m_creatingIn.contains(place->holder.data())) {
            // Its create procedure is still at work: its area comes to the
            // front, and the procedure is not run a second time inside it.
            MainWindow()->OpenPlacePages()->setCurrentWidget(place->holder);
        } else if (!place->page && place->create) {
            QStackedWidget* pages = MainWindow()->OpenPlacePages();
            // One holder per place: a create that gave no page before is
            // asked again in the same one.
            QPointer<QWidget> holder = place->holder;
            if (!holder) {
                holder = new QWidget(pages);
                pages->addWidget(holder);
                place->holder = holder;
            }
            // Copied before the call, since the place may be gone afterwards. Together with the
            // title it finds the place again, so a new place with the same title but another
            // client is not mistaken for it.
            void* client = place->client;
            // A plain pointer kept as the key: the guarded one may turn null during create, and
            // then the entry could not be removed.
            QWidget* const making = holder;
            m_creatingIn.insert(making);
            QWidget* page = place->create(holder, client);
            m_creatingIn.remove(making);
            // The create procedure may wait in a loop of its own, in which the
            // place can go: look it up again.
            place = nullptr;
            for (Place& p : m_openPlaces)
                if (p.title == title && p.client == client)
                    place = &p;
            // The place was removed while its page was made. RemoveOpenPlace left the area alone
            // because of m_creatingIn, so it is deleted here.
            if (!place) {
                if (holder)
                    holder->deleteLater();
                return nullptr;
            }
            // A null page stays null, and the next choice asks create again.
            place->page = page;
            // The user may have chosen another place while the page was
            // made: that one stays in front, as the list shows.
            front = choice == m_openPlaceChoices;
            if (front)
                pages->setCurrentWidget(holder);
            // The page fills the place's area and is shown, as the reader
            // embeds it (a child of a shown widget stays hidden otherwise).
            if (page) {
                auto* layout = new QVBoxLayout(holder);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(page);
                page->show();
            }
        } else if (place->page) {
            // A page made before comes to the front again, over another
            // place's page.
            QStackedWidget* pages = MainWindow()->OpenPlacePages();
            // A place without a holder was given its page ready-made, so the page's parent stands
            // in for the area. It is raised only if it is one of the Open pages.
            QWidget* holder = place->holder ? place->holder.data() : place->page->parentWidget();
            if (holder && pages->indexOf(holder) >= 0)
                pages->setCurrentWidget(holder);
        }
        if (front)
            m_shownOpenPlace = title;
        return place->page;
    }
    Fault(QString("no Open place \"%1\"").arg(title));
    return nullptr;
}

bool CKRHost::RemoveOpenPlace(const QString& title) {
    for (int i = 0; i < m_openPlaces.size(); ++i) {
        if (m_openPlaces.at(i).title != title)
            continue;
        // Taken out of the list before the destroy procedure runs, so a call made from inside it
        // no longer finds this place.
        const Place place = m_openPlaces.takeAt(i);
        JournalEvent("remove open place", {title});
        if (place.destroy)
            place.destroy(place.page, place.client);
        // The place's area goes with it: the Open pages show another place's,
        // or none.
        QStackedWidget* pages = MainWindow()->OpenPlacePages();
        // removeWidget does not delete the area, and it remains a child of the stack, so it is
        // hidden as well.
        if (QWidget* holder = place.holder) {
            pages->removeWidget(holder);
            holder->hide();
            // Never under the plug-in's feet: a page still being made in it
            // goes once its create has returned (ChooseOpenPlace), a page
            // still alive (it may be busy in a loop of its own) when the
            // plug-in has deleted it. Without a destroy procedure nothing
            // will: the page goes with its area, deferred past any loop of
            // its own.
            if (!m_creatingIn.contains(holder)) {
                if (place.destroy && place.page && place.page->parent() == holder)
                    QObject::connect(place.page.data(), &QObject::destroyed, holder,
                                     [holder] { holder->deleteLater(); });
                else
                    holder->deleteLater();
            }
        }
        // Removing the area may have brought another to the front. The shown title is taken from
        // the place that owns the current area, or stays empty if none does.
        if (m_shownOpenPlace == title) {
            m_shownOpenPlace.clear();
            for (const Place& other : m_openPlaces)
                if (other.holder && other.holder == pages->currentWidget())
                    m_shownOpenPlace = other.title;
        }
        MainWindow()->ShowPlaces();
        return true;
    }
    Fault(QString("no Open place \"%1\" to remove").arg(title));
    return false;
}

// True means that the index was valid and the handlers were called, not that a document was
// opened.
bool CKRHost::OpenRecentFile(int index) {
    if (index < 0 || index >= m_recentFiles.size())
        return false;
    // A copy, as a handler may change the recent list while it opens the file.
    const RecentFile file = m_recentFiles.at(index);
    JournalEvent("open recent file", {file.text, file.kind});
    const std::wstring text = file.text.toStdWString();
    for (const KR_RecentFileCallbacks& record : m_recentRecords)
        if (record.Open)
            record.Open(record.client, text.c_str(), file.kind);
    return true;
}

// Null is allowed and means that no document is active. A pointer that is not an open document is
// ignored and runs no handlers.
void CKRHost::SetActiveDocument(_t_KR_Document* doc) {
    if (doc && !IsDocument(doc))
        return;
    m_active = doc;
    RunUpdateHandlers();
}

_t_KR_Document* CKRHost::FindDocument(const QString& path) const {
    for (_t_KR_Document* doc : m_documents)
        if (doc->path == path)
            return doc;
    return nullptr;
}

// Compares addresses and never reads through the pointer, so it can be asked about a pointer that
// is no longer valid.
bool CKRHost::IsDocument(const _t_KR_Document* doc) const {
    return doc && m_documents.contains(const_cast<_t_KR_Document*>(doc));
}

// Like IsDocument, but a failure becomes a fault that says which case it is. The path can be read
// for a closed document because its record is kept in m_closed.
bool CKRHost::CheckDocument(const _t_KR_Document* doc, const char* caller) {
    if (IsDocument(doc))
        return true;
    if (!doc)
        Fault(QString("%1 without a document").arg(caller));
    else if (m_closed.contains(const_cast<_t_KR_Document*>(doc)))
        Fault(QString("%1 on a document that is no longer open (%2)").arg(caller, doc->path));
    else
        Fault(QString("%1 on a document the host never opened").arg(caller));
    return false;
}

// Looks for the PDF through the documents that own it, open ones first, and does not read through
// the pointer it was given.
bool CKRHost::CheckPDFDoc(const _t_KR_PDFDoc* pdf, const char* caller) {
    for (const _t_KR_Document* doc : m_documents)
        if (pdf && doc->pdf == pdf)
            return true;
    for (const _t_KR_Document* doc : m_closed)
        if (pdf && doc->pdf == pdf) {
            Fault(QString("%1 on the PDF of a document that is no longer open (%2)")
                      .arg(caller, doc->path));
            return false;
        }
    Fault(QString(pdf ? "%1 on a PDF the host never handed out" : "%1 without a PDF").arg(caller));
    return false;
}

_t_KR_Document* CKRHost::OpenFromFile(const QString& path) {
    // An open document is made active and returned as it is, without reading the file again or
    // calling the open handlers.
    if (_t_KR_Document* open = FindDocument(path)) {
        SetActiveDocument(open);
        return open;
    }
    if (m_failOpens) {
        JournalEvent("open failed", {path});
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        JournalEvent("open failed", {path});
        return nullptr;
    }
    auto* doc = new _t_KR_Document;
    doc->path = QFileInfo(path).absoluteFilePath();
    doc->bytes = file.readAll();
    doc->pdf = new _t_KR_PDFDoc{doc};
    m_documents.append(doc);
    // Set directly rather than through SetActiveDocument, so the update handlers run once, after
    // the open handlers.
    m_active = doc;
    const QList<KR_DocEventCallbacks> records = m_docRecords;
    for (const KR_DocEventCallbacks& record : records)
        if (record.DidOpen)
            record.DidOpen(record.client, doc);
    // An open handler may have closed the document again. Then Close has already run the update
    // handlers, and the caller gets null.
    if (IsDocument(doc))
        RunUpdateHandlers();
    return IsDocument(doc) ? doc : nullptr;
}

// Gives names such as "Untitled1" and "Untitled2". Having no slash, they make Save refuse the
// document until SaveAs gives it a real path. The open handlers are not called.
_t_KR_Document* CKRHost::NewUnsavedDocument(const QByteArray& bytes) {
    auto* doc = new _t_KR_Document;
    doc->path = QString("Untitled%1").arg(++m_untitled);
    doc->bytes = bytes;
    doc->modified = true;
    doc->pdf = new _t_KR_PDFDoc{doc};
    m_documents.append(doc);
    m_active = doc;
    RunUpdateHandlers();
    return doc;
}

bool CKRHost::Save(_t_KR_Document* doc) {
    if (!IsDocument(doc))
        return false;
    if (!doc->path.contains('/'))
        return false;  // an unsaved document needs Save As
    // Each handler is asked before anything is written, and the first refusal ends the save.
    for (const KR_DocEventCallbacks& record : m_docRecords)
        if (record.CanBeSaved && !record.CanBeSaved(record.client, doc)) {
            JournalEvent("save vetoed", {doc->path});
            return false;
        }
    if (m_saveVeto)
        return false;
    // A save that could not be written did not happen: the document keeps
    // its edits and no did-save comes (its handler would send the file).
    if (!HostWriteWholeFile(doc->path, doc->bytes)) {
        JournalEvent("save failed", {doc->path});
        return false;
    }
    doc->modified = false;
    const QList<KR_DocEventCallbacks> records = m_docRecords;
    // Checked again for each record, because a handler may close the document and the later ones
    // must not be given it.
    for (const KR_DocEventCallbacks& record : records)
        if (record.DidSave && IsDocument(doc))
            record.DidSave(record.client, doc, false, true);
    return true;
}

bool CKRHost::SaveAs(_t_KR_Document* doc, const QString& path) {
    if (!IsDocument(doc) || path.isEmpty())
        return false;
    // In this mode the document keeps its path and its modified mark, and no did-save handler
    // runs.
    if (m_options.saveAsWritesCopy) {
        JournalEvent("save-as writes a copy", {path});
        return HostWriteWholeFile(path, doc->bytes);
    }
    if (!HostWriteWholeFile(path, doc->bytes)) {
        JournalEvent("save failed", {path});
        return false;
    }
    // The document moves to the new file before the handlers run, so they already see the new
    // path. They get true as the third argument, where Save passes false.
    doc->path = QFileInfo(path).absoluteFilePath();
    doc->modified = false;
    const QList<KR_DocEventCallbacks> records = m_docRecords;
    for (const KR_DocEventCallbacks& record : records)
        if (record.DidSave && IsDocument(doc))
            record.DidSave(record.client, doc, true, true);
    return true;
}

// Writes the current bytes elsewhere and leaves the path, the modified mark and the handlers
// alone.
bool CKRHost::WriteCopy(_t_KR_Document* doc, const QString& path) {
    if (!IsDocument(doc) || path.isEmpty())
        return false;
    return HostWriteWholeFile(path, doc->bytes);
}

bool CKRHost::WritePDFCopy(_t_KR_Document* doc, const QString& path) {
    if (m_failPDFSaveAs) {
        JournalEvent("pdf save-as failed", {path});
        return false;
    }
    return WriteCopy(doc, path);
}

bool CKRHost::Close(_t_KR_Document* doc) {
    if (!IsDocument(doc))
        return false;
    const QList<KR_DocEventCallbacks> records = m_docRecords;
    for (const KR_DocEventCallbacks& record : records)
        if (record.WillClose)
            record.WillClose(record.client, doc);
    // A will-close handler may have closed the document itself. That inner call did the rest, so
    // this one reports false.
    if (!IsDocument(doc))
        return false;
    // Copied for the handlers below, which get the path instead of the document because it is no
    // longer open by then.
    const std::wstring path = doc->path.toStdWString();
    m_documents.removeOne(doc);
    m_closed.append(doc);
    // The record stays (its address is not handed out again); its bytes go.
    doc->bytes = QByteArray();
    // The most recently opened of the rest becomes active: with A, B and C open, closing the
    // active A makes C active.
    if (m_active == doc)
        m_active = m_documents.isEmpty() ? nullptr : m_documents.last();
    for (const KR_DocEventCallbacks& record : records)
        if (record.DidFileClose)
            record.DidFileClose(record.client, path.c_str());
    RunUpdateHandlers();
    return true;
}

// Reads the file afresh, so edits that were not saved are lost. The result is a new record at
// another address, and CheckDocument reports later use of the old one.
_t_KR_Document* CKRHost::Reopen(_t_KR_Document* doc) {
    if (!IsDocument(doc))
        return nullptr;
    const QString path = doc->path;
    JournalEvent("reopen", {path});
    const QList<KR_DocEventCallbacks> records = m_docRecords;
    for (const KR_DocEventCallbacks& record : records)
        if (record.WillReOpen && IsDocument(doc))
            record.WillReOpen(record.client, doc, false);
    if (!Close(doc))
        return nullptr;
    return OpenFromFile(path);
}

// Only changes the bytes and sets the modified mark; no handler is told.
void CKRHost::Modify(_t_KR_Document* doc, const QByteArray& bytes) {
    if (!IsDocument(doc))
        return;
    doc->bytes = bytes;
    doc->modified = true;
}

CHostSettings& CKRHost::Settings() {
    return *m_settings;
}

// Answers are queued and used in the order they were added. A negative icon accepts any icon.
void CKRHost::ExpectMessageBox(const QString& fragment, int icon, int button) {
    m_boxAnswers.append({fragment, icon, button});
}

namespace {
void FillBox(QMessageBox& box, const QString& text, int buttons, unsigned icon,
             const QString& title) {
    box.setTextFormat(Qt::PlainText);  // a message may hold server text
    box.setText(text);
    box.setWindowTitle(title);
    // An icon value that is none of the three named ones is shown as critical.
    box.setIcon(icon == KR_ICON_WARNING       ? QMessageBox::Warning
                : icon == KR_ICON_INFORMATION ? QMessageBox::Information
                : icon == KR_ICON_QUESTION    ? QMessageBox::Question
                                              : QMessageBox::Critical);
    // The button bits are handed to Qt as they are, and the result of exec comes back the same
    // way, so the KR_MB_ values have to agree with Qt's.
    box.setStandardButtons(QMessageBox::StandardButtons(buttons));
}
}  // namespace

int CKRHost::ShowMessageBox(const QString& text, int buttons, unsigned icon, const QString& title,
                            QWidget* parent) {
    // The answer when nobody gives one: No if that button is offered, otherwise OK.
    int result = (buttons & KR_MB_NO) ? KR_MB_NO : KR_MB_OK;
    if (!m_boxAnswers.isEmpty()) {
        // The expectation is used up even when it does not match, so one wrong box does not shift
        // the later answers. With the fragment "Delete" and icon -1, a box "Delete the file?" gets
        // the prepared button, whatever its icon.
        const BoxAnswer answer = m_boxAnswers.takeFirst();
        if (!text.contains(answer.fragment) || (answer.icon >= 0 && unsigned(answer.icon) != icon))
            Fault(QString("message box \"%1\" (icon %2) where \"%3\" (icon %4) was expected")
                      .arg(text)
                      .arg(icon)
                      .arg(answer.fragment)
                      .arg(answer.icon));
        else
            result = answer.button;
        if (m_options.showAnsweredBoxesMs > 0)
            ShowAnsweredBox(text, buttons, icon, title, parent, result);
    } else if (m_options.interactive) {
        QMessageBox box(parent);
        FillBox(box, text, buttons, icon, title);
        result = box.exec();
    } else {
        Fault(QString("unexpected message box \"%1\"").arg(text));
    }
    // Recorded in each case, the faulty ones included, with the answer that was given.
    m_boxes.append({text, title, buttons, icon, parent, result});
    return result;
}

// A box whose answer the script gave, shown for a while so that someone
// watching sees it, then closed with that answer.
void CKRHost::ShowAnsweredBox(const QString& text, int buttons, unsigned icon, const QString& title,
                              QWidget* parent, int answer) {
    QMessageBox box(parent);
    FillBox(box, text, buttons, icon, title);
    // The timer fires inside the loop of exec. It is tied to the box, so closing the box by hand
    // first cancels it, and the script's answer stands either way because the result of exec is
    // not used.
    QTimer::singleShot(m_options.showAnsweredBoxesMs, &box, [&box, answer] { box.done(answer); });
    box.exec();
}

// The handle is a running number and not an address. Numbers are not given out again, so a
// destroyed indicator is not confused with a newer one.
void* CKRHost::ProgressCreate(QWidget* parent) {
    const quintptr handle = m_nextProgress++;
    m_progress.insert(handle);
    m_progressCalls.append({"create", handle, parent ? parent->objectName() : QString(), 0, 0});
    return reinterpret_cast<void*>(handle);
}

bool CKRHost::ProgressStep(const QString& what, void* handle, const QString& text, int a, int b) {
    const quintptr h = reinterpret_cast<quintptr>(handle);
    // Noted before the check, so calls on a dead handle show up in the list too.
    m_progressCalls.append({what, h, text, a, b});
    if (!m_progress.contains(h)) {
        Fault(QString("progress %1 on an indicator that is not shown").arg(what));
        return false;
    }
    // From here on the handle is unknown, so a further step or a second destroy is a fault. What
    // is never removed is reported by CheckAtEnd.
    if (what == "destroy")
        m_progress.remove(h);
    return true;
}
