/*
 * Takes one document from its URL to an open host window, or ties a record to a document the host
 * already shows. Both kinds of run clear the last results, then Filter() settles the cases that
 * end early and fills in the check-out state and edit permission that later steps branch on.
 * Execute() then gets a local copy, settles how to open it and hands it to a CLocalDocOpener;
 * ExecuteII() attaches to m_pKrDoc instead. The steps share the singleton's members, so the URL,
 * local path and flags must be set before a run.
 */
#include "COpenSPDocCmd.h"

#include <QDebug>
#include <QFileInfo>

#include "CAddSPPlace.h"
#include "CBrowseSPSiteStrategy.h"
#include "CBrowseTracker.h"
#include "CCheckoutCmd.h"
#include "CDownloadFileCmd.h"
#include "CFileOpenRecorder.h"
#include "CGetListCollectionCmd.h"
#include "CFrameSeams.h"
#include "CGlobalHandler.h"
#include "CMetaInfoCommands.h"
#include "CPropfindCmd.h"
#include "CResourcesMgr.h"
#include "CSPDocument.h"
#include "CSPSiteBrowseDlg.h"
#include "CTarnwickApp.h"
#include "KRHostCalls.h"

void (*COpenSPDocCmd::s_pfnRegisterServerOfDocument)(const QString&) =
    &CAddSPPlace::RegisterServerOfDocument;

namespace {
// Clears the flag on every way out of a run, early returns and exceptions included. It sets the
// flag without looking at it, so the caller must test m_bBusy first: a nested guard would clear
// the flag while the outer run is still going.
struct CBusyGuard {
    explicit CBusyGuard(bool& b) : m_b(b) { m_b = true; }
    ~CBusyGuard() { m_b = false; }
    bool& m_b;
};

bool IsPDFSuffix(const QString& fileName) {
    // suffix() is what follows the last dot: "a.pdf.docx" is not a PDF, "A.PDF" and "a.ppdf" are.
    const QString suffix = QFileInfo(fileName).suffix();
    return suffix.compare("pdf", Qt::CaseInsensitive) == 0 ||
           suffix.compare("ppdf", Qt::CaseInsensitive) == 0;
}
}  // namespace

COpenSPDocCmd& COpenSPDocCmd::GetInstance() {
    static COpenSPDocCmd s_instance;
    return s_instance;
}

void COpenSPDocCmd::SetDocumentURL(QString url) {
    if (m_bBusy) {
        qDebug() << "open command busy: URL not changed";
        return;
    }
    m_URLanalyzer.Reset(url);
}

void COpenSPDocCmd::SetLocalFilePath(QString path) {
    if (!m_bBusy)
        m_strLocalPath = path;
}

void COpenSPDocCmd::SetNeedOpen(bool on) {
    if (!m_bBusy)
        m_bNeedOpen = on;
}

// Resets what a run finds out, not what the caller put in: URL, local path, m_bNeedOpen, m_bQuiet
// and m_pKrDoc stay. Results remain readable until the next run starts.
void COpenSPDocCmd::CleanState() {
    m_bDownloaded = false;
    m_bEditPermission = false;
    m_bOpenConfirmed = false;
    m_bFinished = false;
    m_nCheckoutState = 0;
    m_nVersioningType = 0;
    m_nContentLength = 0;
    m_bCheckedOutThisRun = false;
}

void COpenSPDocCmd::HandleError() {
    if (!m_bQuiet)
        CResourcesMgr::GetInstance().ShowMsgBoxError(GenericConnectionMessage(),
                                                     KRAppGetMainFrameWnd());
}

bool COpenSPDocCmd::IsWebURL() const {
    const QString scheme = m_URLanalyzer.GetScheme().toLower();
    return (scheme == "http" || scheme == "https") && m_URLanalyzer.GetInternetPort() != 0;
}

bool COpenSPDocCmd::IsDocCheckoutByAnother() {
    CGetDocsMetaInfoCmd meta(m_URLanalyzer, false, m_bQuiet);
    if (!CHttpCommand::FakeExecute(meta, this))
        throw 0;
    // Stored before the holder is looked at, so it is known even when nobody holds the document.
    m_bEditPermission = meta.GetDocCanbeEdit();
    const QString holder = meta.GetCheckOutUserName();
    if (holder.isEmpty())
        return false;
    CGetWebMetaInfoCmd web(m_URLanalyzer);
    if (!CHttpCommand::FakeExecute(web, this))
        throw 0;
    // 1 means the site's user holds the document, 2 somebody else; without a holder the state
    // keeps the 0 from CleanState(). The names are compared with case.
    m_nCheckoutState = holder == web.GetSiteUserName() ? 1 : 2;
    return m_nCheckoutState == 2;
}

// True stops the run. m_bFinished tells the two kinds of stop apart: it is set when an open
// document was brought forward or the user declined, and stays false when a request failed.
bool COpenSPDocCmd::Filter() {
    if (m_bNeedOpen) {
        if (CSPDocument* doc = CSPDocsManager::GetInstance().GetDocument(m_URLanalyzer.GetURL())) {
            KRAppSetActiveDocument(doc->GetKRDocument());
            m_bFinished = true;
            return true;
        }
    }
    CGetOptionsCmd options(m_URLanalyzer);
    if (!CHttpCommand::FakeExecute(options, this))
        return true;
    // When no open is wanted, the options request is all that is sent: no check-out state is read
    // and nobody is asked.
    if (!m_bNeedOpen)
        return false;
    try {
        if (IsDocCheckoutByAnother()) {
            const int answer = CResourcesMgr::GetInstance().ShowCombinedConfirmMsgBox(
                tr("%ls has been checked out by another user.\nWould you like to download and "
                   "open a local copy of the document?"),
                m_URLanalyzer.GetURL(), false, KRAppGetMainFrameWnd());
            // A yes goes on with state 2, which spares Execute() the check-out question later.
            if (answer != KR_MB_YES) {
                m_bFinished = true;
                return true;
            }
        }
    } catch (int) {
        return true;
    }
    return false;
}

// False only on cancel. Choice 2 opens without a check-out, choice 1 checks out first. A failed
// check-out still returns true but leaves m_bOpenConfirmed false, and Execute() then drops the
// copy.
bool COpenSPDocCmd::AskHowToOpen() {
    int how = 1;
    const int result = CResourcesMgr::GetInstance().CheckOutPromptDlgDoModal(
        m_URLanalyzer.GetPDFFileNmae(), m_URLanalyzer.GetHostNameWithPort(), how);
    if (result == 0) {
        m_bFinished = true;
        return false;
    }
    if (how == 2) {
        m_bOpenConfirmed = true;
    } else if (how == 1) {
        CCheckoutCmd checkout(m_URLanalyzer);
        if (CHttpCommand::FakeExecute(checkout, nullptr)) {
            m_bOpenConfirmed = true;
            m_nCheckoutState = 1;
            m_bCheckedOutThisRun = true;
            CTarnwickApp::CollectData(L"CheckOutFileViaSharePoint");
        }
    }
    return true;
}

// Leaves its decision in m_bOpenConfirmed, not in the return value. A document that is already
// checked out, by this user or another, or that cannot be edited is confirmed without a question.
bool COpenSPDocCmd::KRAppEmptyFramWndCanClose(void* p, QWidget*) {
    auto* cmd = static_cast<COpenSPDocCmd*>(p);
    if (!cmd || !cmd->m_bDownloaded)
        return true;
    bool readServer = true;
    if (cmd->m_nCheckoutState == 1 || cmd->m_nCheckoutState == 2) {
        cmd->m_bOpenConfirmed = true;
    } else if (!cmd->m_bEditPermission) {
        cmd->m_bOpenConfirmed = true;
        // Size and versioning are not fetched for a document without edit permission; both stay 0.
        readServer = false;
    } else if (!cmd->AskHowToOpen()) {
        readServer = false;
    }
    if (readServer && cmd->m_bEditPermission && cmd->m_bOpenConfirmed) {
        cmd->GetContentLengthFromServer();
        cmd->GetCollectionVersioningType();
    }
    QList<QString>& urls = CGlobalHandler::GetInstance().m_listURLs;
    // Takes this URL off the shared list whatever was decided above; at most one entry goes,
    // compared without case.
    for (int i = 0; i < urls.size(); ++i) {
        if (urls.at(i).compare(cmd->m_URLanalyzer.GetURL(), Qt::CaseInsensitive) == 0) {
            urls.removeAt(i);
            break;
        }
    }
    return true;
}

void COpenSPDocCmd::GetContentLengthFromServer() {
    CGetContentLengthCmd head(m_URLanalyzer);
    head.LetErrorEscape();
    // A negative length is clamped before the cast, since -1 would become 18446744073709551615. A
    // failed request leaves the member as it was.
    if (CHttpCommand::FakeExecute(head, nullptr))
        m_nContentLength = quint64(qMax<qint64>(0, head.GetContentLength()));
}

// Sets 1 for no versioning, 2 for versioning without minor versions, 3 with them: "True" and
// "False" give 2. A failed request or an empty property leaves the value alone, which during a run
// is 0.
void COpenSPDocCmd::GetCollectionVersioningType() {
    CGetListCollectionCmd lists(m_URLanalyzer);
    lists.LetErrorEscape();
    if (!CHttpCommand::FakeExecute(lists, nullptr))
        return;
    const QString versioning = lists.GetListProperty("EnableVersioning");
    if (versioning.isEmpty())
        return;
    if (versioning.compare("False", Qt::CaseInsensitive) == 0) {
        m_nVersioningType = 1;
        return;
    }
    const QString minor = lists.GetListProperty("EnableMinorVersion");
    if (minor.isEmpty())
        return;
    m_nVersioningType = minor.compare("False", Qt::CaseInsensitive) == 0 ? 2 : 3;
}

void COpenSPDocCmd::Execute() {
    if (m_bBusy) {
        qDebug() << "open command busy: a second open is refused";
        return;
    }
    CBusyGuard busy(m_bBusy);
    CleanState();
    if (!IsWebURL()) {
        qDebug() << "open refused: not an http or https URL";
        HandleError();
        return;
    }
    if (Filter())
        return;
    CDownloadFileCmd download(m_URLanalyzer);
    if (!m_bNeedOpen)
        return;
    // A local path set by the caller stands in for the download, which the || then skips.
    m_bDownloaded = !m_strLocalPath.isEmpty() || CHttpCommand::FakeExecute(download, nullptr);
    if (!m_bDownloaded)
        return;
    // Settles m_bOpenConfirmed and the check-out state, so it must come before the test below and
    // before CompleteRecord() copies the state.
    KRAppEmptyFramWndCanClose(this, nullptr);
    const QString local = m_strLocalPath.isEmpty() ? download.GetLocalPath() : m_strLocalPath;
    CLocalDocOpener* opener = new CLocalDocOpener(local);
    if (!m_bOpenConfirmed) {
        delete opener;  // no record uses the copy: it goes with the opener
        return;
    }
    const bool nonPDF = !IsPDFSuffix(QFileInfo(local).fileName());
    const QString url = m_URLanalyzer.GetURL();
    // Both hooks must be installed. The first judges the URL, the second gets the local copy,
    // before the host opens it.
    if (CGlobalHandler::m_spFunGetQorSta && CGlobalHandler::m_spFuncProtectFile &&
        CGlobalHandler::m_spFunGetQorSta(url))
        CGlobalHandler::m_spFuncProtectFile(local);
    CSPDocument* doc = opener->OpenDocument();
    m_bFinished = true;
    if (!doc) {
        // The host cannot show it: take back what this run changed.
        if (m_bCheckedOutThisRun) {
            // Only this run's check-out is undone, without asking; one the user already had stays
            // in place.
            CUndoCheckoutCmd undo(m_URLanalyzer, true);
            undo.SetAskFirst(false);
            CHttpCommand::FakeExecute(undo, nullptr);
        }
        delete opener;
        return;
    }
    CompleteRecord(doc, local, nonPDF);
}

// Copies the run's results into the document's status, so it must follow the check-out question
// and the server reads.
void COpenSPDocCmd::CompleteRecord(CSPDocument* doc, const QString& local, bool nonPDF) {
    // The record, the site and the recent file keep the URL, not its decoded text.
    const QString url = m_URLanalyzer.GetEncodedURL();
    doc->SetURLanalyzer(new CURLanalyzer(url));
    _sp_doc_status* status = doc->GetStatus();
    status->m_bNoEditPermission = !m_bEditPermission;
    status->m_nCheckoutState = m_nCheckoutState;
    status->m_nVersioningType = m_nVersioningType;
    status->m_nContentLength = m_nContentLength;
    status->m_bNonPDF = nonPDF;
    status->m_bPropertiesEnabled = true;
    if (s_pfnRegisterServerOfDocument)
        s_pfnRegisterServerOfDocument(url);
    CBrowseTracker::GetInstance().SetCurSiteAndRecordFolderInfo(url);
    CFileOpenRecorder::GetInstance().RecordOpenFile(url, local);
}

// Serves a document the host already has, so nothing is downloaded. When the run stops early,
// attachBare still attaches the document, but without status values, site registration or recent
// entry.
void COpenSPDocCmd::ExecuteII() {
    if (m_bBusy)
        return;
    CBusyGuard busy(m_bBusy);
    CleanState();
    auto attachBare = [this] {
        if (!m_pKrDoc)
            return;
        CLocalDocOpener* opener = new CLocalDocOpener(m_strLocalPath);
        if (!opener->AttachDocument(m_pKrDoc))
            delete opener;
    };
    if (!IsWebURL() || Filter()) {
        m_bFinished = true;
        attachBare();
        return;
    }
    // Only state 1 skips the question; state 2 still asks, unlike in Execute().
    if (m_nCheckoutState != 1 && !AskHowToOpen()) {
        attachBare();
        return;
    }
    GetContentLengthFromServer();
    GetCollectionVersioningType();
    CLocalDocOpener* opener = new CLocalDocOpener(m_strLocalPath);
    CSPDocument* doc = opener->AttachDocument(m_pKrDoc);
    m_bFinished = true;
    if (!doc) {
        delete opener;
        return;
    }
    CompleteRecord(doc, m_strLocalPath, !IsPDFSuffix(QFileInfo(m_strLocalPath).fileName()));
}

// Clears the local path so that the document is downloaded. True also covers a user's refusal and
// an already open document brought forward, so it does not prove that a new one was opened.
bool COpenSPDocCmd::OpenSPDocument(QString url, bool quiet) {
    if (m_bBusy)
        return false;
    SetDocumentURL(url);
    SetLocalFilePath(QString());
    m_bQuiet = quiet;
    Execute();
    return m_bFinished;
}

// ---- seams ----

namespace {
void OpenFromBrowseWindow(COpenStrategy& strategy, const _directory_info& entry) {
    COpenSPDocCmd& cmd = COpenSPDocCmd::GetInstance();
    // During a run the setters below would be ignored one by one, so the click is dropped as a
    // whole.
    if (cmd.IsBusy()) {
        qDebug() << "open command busy: the double-click is ignored";
        return;
    }
    cmd.SetNeedOpen(strategy.Dialog().IsSharePointMode());
    cmd.SetDocumentURL(entry.strHref);
    cmd.SetLocalFilePath(QString());
    cmd.Execute();
    // The instance outlives this call: with false left in place, a later open would stop after the
    // options request. The busy flag is down again by now, so the setter takes effect.
    cmd.SetNeedOpen(true);
}

void OpenRecent(const QString& path, void* client) {
    CFileOpenRecorder::GetInstance().OpenRecentFile(path, client);
}

struct Install {
    Install() { InstallOpenSeams(); }
} s_install;
}  // namespace

void InstallOpenSeams() {
    COpenStrategy::s_pfnOpenDocument = &OpenFromBrowseWindow;
    CFrameSeams::OpenRecentFile = &OpenRecent;
}
