/*
 * Turns a ribbon click into a check-in, check-out, discard or properties dialog for the SharePoint
 * record of the host's active document. A static object fills the frame's two ribbon seams at
 * load; a click then passes from the QAction through the void* dispatcher to the handler chosen by
 * object name. Requests pump events, so the document can close in the middle of a handler. Each
 * handler therefore holds the record and asks the documents manager whether it is still listed
 * before writing state back. A shared flag keeps a second click out until the first has finished.
 */
#include "CUserEventHandler.h"

#include <QAction>
#include <QDebug>
#include <QObject>
#include <algorithm>

#include "CCheckinCmd.h"
#include "CCheckoutCmd.h"
#include "CFrameSeams.h"
#include "CHttpRequestHandler.h"
#include "COpenSPDocCmd.h"
#include "CResourcesMgr.h"
#include "CSPDocument.h"
#include "CTarnwickApp.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"

// Matched character for character against the actions' object names. A spelling changed here must
// change where the actions are named too, or the dispatcher falls through: the click does nothing
// and the action stays disabled.
const char CUserEventHandler::s_szCheckin[] = "Ribbon_Action_Checkin";
const char CUserEventHandler::s_szCheckout[] = "Ribbon_Action_Checkout";
const char CUserEventHandler::s_szDiscardCheckout[] = "Ribbon_Action_DiscartCheckout";
const char CUserEventHandler::s_szDocProperty[] = "Ribbon_Action_DocPerty";

namespace {
// Covers a whole ribbon action, including its message boxes and the gaps between its requests,
// when the request handler itself may be idle.
bool s_bRunning = false;

// Clears the flag on every way out, early returns and exceptions included. It is a plain bool and
// not a count, so guards must not nest: the inner one would clear the flag for the outer. The
// dispatcher ensures this by testing IsWorkflowRunning first.
struct CRunningGuard {
    CRunningGuard() { s_bRunning = true; }
    ~CRunningGuard() { s_bRunning = false; }
};

// Compares addresses and never looks into doc, so it can be asked about a document the host may
// already have destroyed.
bool HostShows(_t_KR_Document* doc) {
    if (!doc)
        return false;
    const int n = KRAppCountDocuments();
    for (int i = 0; i < n; ++i)
        if (KRAppGetDocument(i) == doc)
            return true;
    return false;
}

// The active document's record, when it is a complete SharePoint record.
CSPDocument* ActiveRecord() {
    _t_KR_Document* active = KRAppGetActiveDocument();
    if (!active)
        return nullptr;
    CSPDocument* doc = CSPDocsManager::GetInstance().GetDocument(active);
    // A record the open command never completed has no URL to act on.
    if (!doc || !doc->GetURLanalyzer() || !doc->GetStatus())
        return nullptr;
    return doc;
}

QString ActionName(void* action) {
    return static_cast<QObject*>(action)->objectName();
}

// The seams take a QAction*, the class's procedures a void*; these two functions bridge the
// signatures.
void ExecuteAction(QAction* action) {
    CUserEventHandler::SPMenuExecuteProc(action);
}

bool ComputeEnabled(QAction* action) {
    return CUserEventHandler::SPMenuComputeEnabledProc(action);
}

// Constructed while the library loads, which is what fills the seams without a call from the
// frame.
struct Install {
    Install() { InstallRibbonSeams(); }
} s_install;
}  // namespace

void InstallRibbonSeams() {
    CFrameSeams::SPMenuExecuteProc = &ExecuteAction;
    CFrameSeams::SPMenuComputeEnabledProc = &ComputeEnabled;
}

bool CUserEventHandler::IsWorkflowRunning() {
    return s_bRunning || CHttpRequestHandler::GetInstance().IsBusy() ||
           COpenSPDocCmd::GetInstance().IsBusy();
}

void CUserEventHandler::SPMenuExecuteProc(void* action) {
    if (!action)
        return;
    // A click that arrives while a transfer pumps events would meet the
    // engine's refusal half-way through a workflow of its own.
    if (IsWorkflowRunning()) {
        qDebug() << "ribbon action ignored: a workflow is running";
        return;
    }
    CSPDocument* doc = ActiveRecord();
    if (!doc)
        return;
    CRunningGuard running;
    // The host may close the document while an action's request runs.
    CSPDocsManager::CRecordHold hold(doc);
    // Copied before any request runs. A name that matches none of the four does nothing.
    const QString name = ActionName(action);
    if (name == QLatin1String(s_szCheckin)) {
        OnClickedCheckin(doc);
    } else if (name == QLatin1String(s_szCheckout)) {
        OnClickedCheckOut(doc);
    } else if (name == QLatin1String(s_szDiscardCheckout)) {
        bool discarded = false;
        {
            CUndoCheckoutCmd cmd(*doc->GetURLanalyzer(), doc->IsCheckoutbyMyself());
            discarded = CHttpCommand::FakeExecute(cmd, nullptr);
        }
        // The server has dropped the check-out either way, but the record's state is written only
        // while the document is still open here.
        if (discarded && CSPDocsManager::GetInstance().IsListed(doc)) {
            doc->GetStatus()->m_nCheckoutState = 0;
            doc->CleanProerties();
        }
    } else if (name == QLatin1String(s_szDocProperty)) {
        CDocPropertiesMgr* props = doc->GetPropertiesMgr(nullptr, true);
        // Closed while they loaded: nothing left to show them for.
        if (props &&
            !CSPDocsManager::GetInstance().StopWhenClosed(
                doc, QObject::tr("The document was closed before its properties could be shown.")))
            CResourcesMgr::GetInstance().DocPropertyDlgDoModal(props, false, true, false);
    }
}

bool CUserEventHandler::SPMenuComputeEnabledProc(void* action) {
    if (!action)
        return false;
    CSPDocument* doc = ActiveRecord();
    // Without a complete record, or for a document that is not a PDF, all four actions are
    // disabled.
    if (!doc || doc->IsNonPDFDocument())
        return false;
    const QString name = ActionName(action);
    const _sp_doc_status* status = doc->GetStatus();
    // State 1 is what a successful check-out stores, 0 what a check-in or discard stores. So after
    // a check-out Check In and Discard light up and Check Out greys; going back to 0 reverses
    // this, provided editing is permitted.
    if (name == QLatin1String(s_szCheckin) || name == QLatin1String(s_szDiscardCheckout))
        return status->m_nCheckoutState == 1;
    if (name == QLatin1String(s_szDocProperty))
        return status->m_bPropertiesEnabled;
    if (name == QLatin1String(s_szCheckout))
        return status->m_nCheckoutState != 1 && !status->m_bNoEditPermission;
    return false;
}

void CUserEventHandler::OnClickedCheckin(CSPDocument* doc) {
    if (!doc || !doc->GetURLanalyzer())
        return;
    // Taken here as well because the close question enters this routine without passing through
    // the dispatcher and its hold.
    CSPDocsManager::CRecordHold hold(doc);
    bool checkedIn = false;
    bool missedLaterSave = false;
    int keepCheckedOut = 0;
    {
        CCheckinCmd cmd(*doc->GetURLanalyzer(), int(doc->GetStatus()->m_nVersioningType), false);
        // Loaded under the command: a failure shows the check-in's texts, and
        // a refusal for empty required properties finds them loaded.
        doc->GetPropertiesMgr(&cmd, false);
        checkedIn = CHttpCommand::FakeExecute(cmd, nullptr);
        // A close meanwhile ends the retry with the command's box.
        while (!checkedIn && cmd.GetRetry())
            checkedIn = CHttpCommand::FakeExecute(cmd, nullptr);
        // The answers live in the command, which ends with this block, so they are copied out
        // first.
        keepCheckedOut = cmd.GetKeepCheckedOut();
        missedLaterSave = cmd.MissedLaterSave();
    }
    if (!checkedIn)
        return;
    // Closed while CheckInFile ran: checked in all the same.
    const bool listed = CSPDocsManager::GetInstance().IsListed(doc);
    // A record no longer listed is left untouched, yet the user is still told the result below,
    // since the server did take the file.
    if (listed) {
        doc->GetStatus()->m_bChangedOnServer = false;
        doc->GetStatus()->m_nCheckoutState = 0;
    }
    if (missedLaterSave)
        CResourcesMgr::GetInstance().ShowMsgBoxWarning(
            QObject::tr("The document has been checked in without the changes saved while it "
                        "was being checked in.\nThose changes have not been uploaded to the "
                        "SharePoint server."),
            KRAppGetMainFrameWnd());
    else
        CResourcesMgr::GetInstance().ShowMsgBoxInfo(
            QObject::tr("The document has been checked in successfully."), KRAppGetMainFrameWnd());
    CTarnwickApp::CollectData(L"CheckInFileViaSharePoint");
    // Asked afresh instead of reusing listed: the message box above runs its own event loop, in
    // which the document may have been closed. Keeping the document checked out means checking it
    // out again, so the state goes from 1 to 0 and back to 1; if the second request fails it stays
    // 0.
    if (keepCheckedOut != 1 || !CSPDocsManager::GetInstance().IsListed(doc))
        return;
    bool checkedOut = false;
    {
        CCheckoutCmd cmd(*doc->GetURLanalyzer());
        checkedOut = CHttpCommand::FakeExecute(cmd, nullptr);
    }
    if (checkedOut) {
        CTarnwickApp::CollectData(L"CheckOutFileViaSharePoint");
        if (CSPDocsManager::GetInstance().IsListed(doc))
            doc->GetStatus()->m_nCheckoutState = 1;
    }
}

// Has three outcomes: checked out, failed, or refused because the server's copy is newer. In the
// last case an unmodified document is closed and opened again from the server, while a modified
// one is left as it is.
void CUserEventHandler::OnClickedCheckOut(CSPDocument* doc) {
    if (!doc || !doc->GetURLanalyzer())
        return;
    CSPDocsManager::CRecordHold hold(doc);
    bool checkedOut = false;
    bool serverCopyChanged = false;
    {
        CCheckoutCmd cmd(*doc->GetURLanalyzer());
        checkedOut = CHttpCommand::FakeExecute(cmd, nullptr);
        serverCopyChanged = cmd.FailedDuetoDocOnServerUpdated();
    }
    if (checkedOut) {
        if (CSPDocsManager::GetInstance().IsListed(doc))
            doc->GetStatus()->m_nCheckoutState = 1;
        CTarnwickApp::CollectData(L"CheckOutFileViaSharePoint");
        return;
    }
    if (!serverCopyChanged || !CSPDocsManager::GetInstance().IsListed(doc))
        return;
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    _t_KR_Document* krDoc = doc->GetKRDocument();
    // Unsaved changes rule out the close and reopen below, so the user is told to save a copy and
    // nothing else happens.
    if (KRDocIsModified(krDoc)) {
        res.ShowMsgBoxInfo(QObject::tr("This document has been updated on the SharePoint "
                                       "server.\nHowever, you cannot check it out unless you save "
                                       "your changes in another copy."),
                           KRAppGetMainFrameWnd());
        return;
    }
    res.ShowMsgBoxInfo(
        QObject::tr("This document has been updated on the SharePoint server.\nClick "
                    "OK to check out the updated document."),
        KRAppGetMainFrameWnd());
    // Opened again from the record's URL, not from its decoded text.
    const QString url = doc->GetURLanalyzer()->GetEncodedURL();
    // The close may take the record off the list and destroy the host document. That is why url
    // was copied beforehand, and why krDoc serves from here on only as an address to compare.
    KRDocClose(krDoc, 1, 0, 0);
    if (CSPDocsManager::GetInstance().IsListed(doc)) {
        // Still shown: the host kept it open, and opening the URL would only
        // bring it to the front.
        if (HostShows(krDoc))
            return;
        // Closed, and no close event took the record away: it names a host
        // document that is gone.
        CSPDocsManager::GetInstance().RemoveDocument(doc);
    }
    // The open command is a single shared instance, so both the URL and the local path are set
    // before Execute, leaving neither as an earlier open set it.
    COpenSPDocCmd& open = COpenSPDocCmd::GetInstance();
    open.SetDocumentURL(url);
    open.SetLocalFilePath(QString());
    open.Execute();
}
