/*
 * Registers the plug-in's callbacks with the host and passes what arrives on to the frame's seams.
 * Init builds one record of function pointers per kind of event, hands each to the host, then adds
 * the pages of the registered sites; UnInit stops the requests and empties the documents before it
 * frees records. The callbacks that forward to a seam run inside Guarded, so an exception ends
 * there and not in the host. The class also picks the parent window for dialogs and reserves
 * temporary files.
 */
#include "CGlobalHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QVector>
#include <cerrno>

#include "CFrameSeams.h"
#include "CResourcesMgr.h"
#include "CTarnwickApp.h"
#include "CUnloadHooks.h"
#include "KRHostCalls.h"

CGlobalHandler::QorUrlProc CGlobalHandler::m_pFunGetQorAllowSta = nullptr;
CGlobalHandler::QorUrlProc CGlobalHandler::m_spFunGetQorSta = nullptr;
CGlobalHandler::QorProtectProc CGlobalHandler::m_spFuncProtectFile = nullptr;

namespace {
// Bounds the search for a free name: the "_Temp" name and then "(1)" to "(9999)" are tried, 10000
// attempts in all.
const int kMaxTempNames = 10000;

// Nothing thrown below a record function may reach the host.
template <class R, class F>
R Guarded(const char* what, R failed, F body) {
    // The result type comes from failed, and body must return something convertible to it. That is
    // why the callbacks without a result return a dummy 0 from their lambdas.
    try {
        return body();
    } catch (...) {
        qDebug("Tarnwick Plugin %s: an error stopped the callback", what);
        return failed;
    }
}

// Records the host may go on reading after they were replaced: kept, never
// freed (nor is the list, which outlives the library's static objects).
QVector<void*>& KeptRecords() {
    static QVector<void*>* s_kept = new QVector<void*>();
    return *s_kept;
}

void DocDidOpen(void* client, _t_KR_Document* doc) {
    Guarded("KRDocDidOpen", 0, [&] {
        if (CFrameSeams::DocDidOpen)
            CFrameSeams::DocDidOpen(client, doc);
        return 0;
    });
}
void DocWillClose(void* client, _t_KR_Document* doc) {
    Guarded("KRDocWillClose", 0, [&] {
        if (CFrameSeams::DocWillClose)
            CFrameSeams::DocWillClose(client, doc);
        return 0;
    });
}
void DocWillReOpen(void* client, _t_KR_Document* doc, bool flag) {
    Guarded("KRDocWillReOpen", 0, [&] {
        if (CFrameSeams::DocWillReOpen)
            CFrameSeams::DocWillReOpen(client, doc, flag);
        return 0;
    });
}
void DocDidSave(void* client, _t_KR_Document* doc, bool saveAs, bool succeeded) {
    Guarded("KRDocDidSave", 0, [&] {
        if (CFrameSeams::DocDidSave)
            CFrameSeams::DocDidSave(client, doc, saveAs, succeeded);
        return 0;
    });
}
// Answers true when the seam is empty and also when the handler throws, so an error in the plug-in
// does not keep the user from saving.
bool DocCanBeSaved(void* client, _t_KR_Document* doc) {
    return Guarded("KRDocCanBeSaved", true, [&] {
        return CFrameSeams::DocCanBeSaved ? CFrameSeams::DocCanBeSaved(client, doc) : true;
    });
}
void DocOnFinishRender(void* client, _t_KR_DocView* view) {
    Guarded("KRDocOnFinishRender", 0, [&] {
        if (CFrameSeams::DocOnFinishRender)
            CFrameSeams::DocOnFinishRender(client, view);
        return 0;
    });
}
void DocDidFileClose(void* client, const wchar_t* path) {
    Guarded("KRDocDidFileClose", 0, [&] {
        if (CFrameSeams::DocDidFileClose)
            CFrameSeams::DocDidFileClose(client, path);
        return 0;
    });
}
void PrefPageOnCreate(void* client, QWidget* parent) {
    Guarded("KRPrefPageOnCreate", 0, [&] {
        if (CFrameSeams::PrefPageOnCreate)
            CFrameSeams::PrefPageOnCreate(client, parent);
        return 0;
    });
}
void PrefPageOnDestroy(void* client) {
    Guarded("KRPrefPageOnDestroy", 0, [&] {
        if (CFrameSeams::PrefPageOnDestroy)
            CFrameSeams::PrefPageOnDestroy(client);
        return 0;
    });
}
void PrefPageOnSaveData(void* client) {
    Guarded("KRPrefPageOnSaveData", 0, [&] {
        if (CFrameSeams::PrefPageOnSaveData)
            CFrameSeams::PrefPageOnSaveData(client);
        return 0;
    });
}

QStringList RegisteredSiteURLs() {
    return CFrameSeams::SiteURLs ? CFrameSeams::SiteURLs() : QStringList();
}
}  // namespace

CGlobalHandler& CGlobalHandler::GetInstance() {
    static CGlobalHandler instance;
    return instance;
}

void CGlobalHandler::Init() {
    // A repeated Init leaves the app record alone, while the records below are built and
    // registered anew. After UnInit the pointer is null, so the next Init registers this one
    // again.
    if (!m_pAppEventCallbacks)
        InitAppEventCallbacks();
    InitDocEventCallbacks();
    InitRecentFileEventHandlerCallbacks();
    InitPreferPageCallbacks();
    InitSaveAsCallbacks();
    InitSPSites();
    m_listURLs.clear();
}

void CGlobalHandler::UnInit() {
    // The request engine drops its requests through its unload hook.
    CUnloadHooks::RunAll();
    // Follows the hooks, so no dropped request can still be working on a document, and precedes
    // the release of the document callbacks.
    if (CFrameSeams::CleanDocuments)
        CFrameSeams::CleanDocuments();
    ReleaseAppEventCallbacks();
    ReleaseDocEventCallbacks();
    ReleasePreferPageCallbacks();
    CResourcesMgr::GetInstance().UnInit();
    m_listURLs.clear();
}

bool CGlobalHandler::InitUI(void*) {
    theApp.createUI();
    theApp.LoadToolBar(nullptr);
    theApp.LoadRibbonBar();
    return true;
}

void CGlobalHandler::InitSPSites() {
    const QStringList urls = RegisteredSiteURLs();
    if (!CFrameSeams::AddNewSiteEntryPage)
        return;
    // Walks its own copy of the list, so a page that changes the registered sites while being
    // added does not disturb the loop.
    for (const QString& url : urls)
        CFrameSeams::AddNewSiteEntryPage(url);
}

void CGlobalHandler::InitAppEventCallbacks() {
    if (m_pAppEventCallbacks)
        KeptRecords().append(m_pAppEventCallbacks);
    auto* record = new KR_AppEventCallbacks();
    record->size = sizeof(KR_AppEventCallbacks);
    record->OnLangUIChange = &KRAppOnLangUIChange;
    record->OnRunCommandLine = &KRAppOnRunCommandLine;
    record->OnShowRibbonFilePage = &KRAppOnShowRibbonFilePage;
    record->OnOpenDocument = &KRAppOnOpenDocument;
    // Filled completely and stored before it is registered, since the host may use the record from
    // that call on. The other Init functions keep the same order.
    m_pAppEventCallbacks = record;
    KRAppRegisterAppEventHandler(record);
}

void CGlobalHandler::InitDocEventCallbacks() {
    if (m_pDocEventCallbacks)
        KeptRecords().append(m_pDocEventCallbacks);
    auto* record = new KR_DocEventCallbacks();
    record->size = sizeof(KR_DocEventCallbacks);
    record->DidOpen = &DocDidOpen;
    record->WillClose = &DocWillClose;
    record->WillReOpen = &DocWillReOpen;
    record->DidSave = &DocDidSave;
    record->CanBeSaved = &DocCanBeSaved;
    record->OnFinishRender = &DocOnFinishRender;
    record->DidFileClose = &DocDidFileClose;
    m_pDocEventCallbacks = record;
    KRAppRegisterDocEventHandler(record);
}

void CGlobalHandler::InitRecentFileEventHandlerCallbacks() {
    if (m_pRecentFileCallbacks)
        KeptRecords().append(m_pRecentFileCallbacks);
    auto* record = new KR_RecentFileCallbacks();
    record->size = sizeof(KR_RecentFileCallbacks);
    record->Open = &KRRecentFileOpen;
    m_pRecentFileCallbacks = record;
    // Unlike the other registrations, this one returns a value, which is kept beside the record.
    m_pRecentFileRegistration = KRAppRegisterRecentFileHandler(record);
}

void CGlobalHandler::InitPreferPageCallbacks() {
    // With the extension UI disabled no record is made and the pointer stays null, which
    // ReleasePreferPageCallbacks accepts.
    if (KRAppIsExtensionUIDisabled())
        return;
    if (m_pPreferPageCallbacks) {
        // The client is a separate allocation that the host hands back to the callbacks, so it has
        // to be kept along with the record that points to it.
        KeptRecords().append(m_pPreferPageCallbacks->client);
        KeptRecords().append(m_pPreferPageCallbacks);
    }
    auto* record = new KR_PrefPageCallbacks();
    record->size = sizeof(KR_PrefPageCallbacks);
    record->client = new PrefPageClient();
    record->OnCreate = &PrefPageOnCreate;
    record->OnDestroy = &PrefPageOnDestroy;
    record->OnSaveData = &PrefPageOnSaveData;
    m_pPreferPageCallbacks = record;
    KRAppRegisterPreferencePageHandler(record);
}

void CGlobalHandler::InitSaveAsCallbacks() {
    if (KRAppIsExtensionUIDisabled())
        return;
    if (m_pSaveAsCallbacks)
        KeptRecords().append(m_pSaveAsCallbacks);
    auto* record = new KR_SaveAsCallbacks();
    record->size = sizeof(KR_SaveAsCallbacks);
    record->Create = &KRCustomSaveDlgCreate;
    record->DoSave = &KRCustomSaveDlgDoSave;
    m_pSaveAsCallbacks = record;
    KRAppRegisterSaveAsDialogHandler(record);
}

void CGlobalHandler::ReleaseAppEventCallbacks() {
    delete m_pAppEventCallbacks;
    m_pAppEventCallbacks = nullptr;
}

void CGlobalHandler::ReleaseDocEventCallbacks() {
    delete m_pDocEventCallbacks;
    m_pDocEventCallbacks = nullptr;
}

void CGlobalHandler::ReleasePreferPageCallbacks() {
    if (!m_pPreferPageCallbacks)
        return;
    // Goes first because it is reached through the record. The cast is needed: client is a void*,
    // and deleting it as such would not run PrefPageClient's destructor.
    delete static_cast<PrefPageClient*>(m_pPreferPageCallbacks->client);
    delete m_pPreferPageCallbacks;
    m_pPreferPageCallbacks = nullptr;
}

// May return null when the active window is asked for and none of the application's windows has
// the focus.
QWidget* CGlobalHandler::GetTopParentWindow() {
    if (m_bUseActiveWindow)
        return QApplication::activeWindow();
    return KRAppGetMainFrameWnd();
}

// Reserves a new file beside source. The base is the name up to its first dot and the suffix what
// follows the last: "/tmp/a.b.pdf" gives "/tmp/a_Temp.pdf", then "/tmp/a(1).pdf", "/tmp/a(2).pdf"
// and so on. On success an empty file that its owner alone can read and write exists at out, and
// the caller must fill or delete it; on failure out is empty.
bool CGlobalHandler::GenerateUniqueTempFilePath(QString source, QString& out) {
    out.clear();
    const QFileInfo info(source);
    const QString folder = info.path();
    const QString base = info.fileName().section('.', 0, 0);
    const QString suffix = info.suffix();
    QString candidate = folder + "/" + base + "_Temp" + "." + suffix;
    for (int n = 1; n <= kMaxTempNames; ++n) {
        // Made here, exclusively: a name checked and left free could be taken
        // (or planted as a link) before the caller writes.
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The descriptor is not needed further: the empty file left behind is what holds the name.
        if (fd >= 0) {
            ::close(fd);
            out = candidate;
            return true;
        }
        // Only a name already taken, by a file or a link, is worth another try. Other errors, such
        // as a folder that cannot be written to, would meet the next name as well.
        if (errno != EEXIST && errno != ELOOP)
            break;
        candidate = folder + "/" + base + "(" + QString::number(n) + ")" + "." + suffix;
    }
    qDebug() << "Tarnwick Plugin: no temporary file could be made beside" << source;
    return false;
}

// Measured on the wall clock: 10:00:00.000 to 10:00:00.250 gives 250, and a clock set back in
// between gives a negative number.
qint64 CGlobalHandler::LogPluginInitTime(const QDateTime& start, const QDateTime& end, bool ok) {
    const qint64 ms = end.toMSecsSinceEpoch() - start.toMSecsSinceEpoch();
    qDebug().noquote() << QString("Tarnwick Plugin PIInit %1, pluginInitTime: %2 ms")
                              .arg(ok ? "true" : "false")
                              .arg(ms);
    return ms;
}

void CGlobalHandler::KRAppOnLangUIChange(void*) {}
void CGlobalHandler::KRAppOnRunCommandLine(void*) {}
void CGlobalHandler::KRAppOnShowRibbonFilePage(void*) {}
bool CGlobalHandler::KRAppOnOpenDocument(void*, const wchar_t*) {
    return false;
}
bool CGlobalHandler::KRPIPreTranslateMessage(void*, void*) {
    return false;
}

void CGlobalHandler::KRCustomSaveDlgCreate(void*, QWidget* dialog) {
    Guarded("KRCustomSaveDlgCreate", 0, [&] {
        // Read each time a dialog is created, so sites registered after Init get their entry too.
        const QStringList urls = RegisteredSiteURLs();
        if (CFrameSeams::AddSiteEntryToSave)
            for (const QString& url : urls)
                CFrameSeams::AddSiteEntryToSave(dialog, url);
        return 0;
    });
}

void CGlobalHandler::KRCustomSaveDlgDoSave(void*, QWidget* page) {
    Guarded("KRCustomSaveDlgDoSave", 0, [&] {
        // The seam tells whether the page was a browse page, but this callback has no result to
        // pass that on, so the answer is dropped.
        if (CFrameSeams::SaveAsPageDoSave)
            CFrameSeams::SaveAsPageDoSave(page);
        return 0;
    });
}

void CGlobalHandler::KRRecentFileOpen(void* client, const wchar_t* path, int kind) {
    Guarded("KRRecentFileOpen", 0, [&] {
        // Entries of another kind are ignored. A null path is replaced because fromWCharArray
        // measures the text up to its terminator and needs a real pointer.
        if (kind == 1 && CFrameSeams::OpenRecentFile)
            CFrameSeams::OpenRecentFile(QString::fromWCharArray(path ? path : L""), client);
        return 0;
    });
}
