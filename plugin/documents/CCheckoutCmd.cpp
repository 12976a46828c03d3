/*
 * Sends a check-out or a discard of one to the server, after making sure that it still makes
 * sense. In both commands Filter() looks up the document's record, holds it and asks whether
 * another user has the document; a true return stops the command. Execute() then counts the
 * request as done only if the reply says so, and TellEnd() reports a cut-off request or a document
 * closed meanwhile. Each wait for the server can see the document closed, hence the repeated
 * checks.
 */
#include "CCheckoutCmd.h"

#include "CHttpHeadHelper.h"
#include "CResourcesMgr.h"
#include "CSOAPReply.h"
#include "CSPDocument.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"

namespace {
// Only the exact text "true" counts as success: a reply with "false", or without the element at
// the given path, gives false.
bool ResultIsTrue(XMLElement& reply, const char* response, const char* result) {
    _t_KZ_XMLElement* e = soapreply::Path(reply.GetHandle(), {response, result});
    return e && soapreply::Text(e) == "true";
}

// After the request: a quit cut it off, or the document was closed while it
// waited for the answer (which came, and did what it said).
void TellEnd(const CHttpCommand& cmd, const CSPDocument* record, const QString& notKnown,
             const QString& closedButDone) {
    // A stopped command gets no closing message here, so the user is not told twice after a
    // message from the filter.
    if (cmd.IsStopped())
        return;
    if (cmd.IsFailed()) {
        // A cut-off request may still have reached the server, so the outcome is called unknown
        // rather than failed. Other failures get no second message.
        if (cmd.WasCutOff())
            CSPDocsManager::TellCutOff(notKnown);
        return;
    }
    // Reached only after a success. The record is null when the filter found none, and then no
    // closing can be noticed. The pointer can still be compared after a close because the command
    // holds the record.
    if (record && !CSPDocsManager::GetInstance().IsListed(record))
        CResourcesMgr::GetInstance().ShowMsgBoxInfo(closedButDone, KRAppGetMainFrameWnd());
}
}  // namespace

// The texts are for a network error, a server error and an unknown error, in that order; the %d in
// the first two takes the code.
CCheckoutCmd::CCheckoutCmd(CURLanalyzer& target) : CHttpSOAPCommand(target) {
    InitErrorHandler(
        tr("The document could not be checked out due to a network error.\nPlease check your "
           "network connection or contact the server administrator.\nThe error code is %d."),
        tr("The document could not be checked out due to a server error.\nPlease contact the "
           "server administrator. \nThe status code is %d."),
        tr("The document could not be checked out due to an unknown error.\nPlease contact the "
           "server administrator."));
}

bool CCheckoutCmd::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    builder.Build(CSOAPpkgBuilder::kCheckOutFile, "CheckOutFile", QString());
    builder.BuildParam("pageUrl", m_pURLanalyzer->GetEncodedURL());
    builder.BuildParam("checkoutToLocal", "false");
    return true;
}

bool CCheckoutCmd::Filter() {
    CSPDocument* doc = CSPDocsManager::GetInstance().GetDocument(m_pURLanalyzer->GetURL());
    // Without a record there is nothing to compare with, so the request goes out unchecked and the
    // server decides.
    if (!doc)
        return false;
    m_pRecord = doc;
    // The hold must be taken before the first request below: the host may close the document
    // during it, and doc is used again afterwards.
    m_pHold.reset(new CSPDocsManager::CRecordHold(doc));
    const QString closed =
        tr("The document was closed before it could be checked out.\n"
           "It has not been checked out.");
    try {
        const bool held = doc->IsCheckoutbyAnother(this);
        // Asked before the answer is used, so that a closed document is reported as closed and not
        // as checked out by another user.
        if (CSPDocsManager::GetInstance().StopWhenClosed(doc, closed))
            return true;
        if (held) {
            CResourcesMgr::GetInstance().ShowCombinedMsgBox(
                tr("%ls has been checked out by another user.\nYou cannot check it out until "
                   "the other user has checked it in."),
                m_pURLanalyzer->GetURL(), KR_MB_OK, KR_ICON_INFORMATION, KRAppGetMainFrameWnd());
            return true;
        }
    } catch (int) {
        return true;  // the failed request has reported
    }
    // Asked last, since it matters only once nobody else holds the document. It can wait as well,
    // so the closed check is repeated after it.
    const bool updated = doc->IsDocOnServerUpdated();
    if (CSPDocsManager::GetInstance().StopWhenClosed(doc, closed))
        return true;
    if (updated) {
        // Stops without a message; the flag sets this case apart from the other stops, which have
        // already told the user something.
        m_bServerCopyChanged = true;
        return true;
    }
    return false;
}

void CCheckoutCmd::Execute() {
    // The check is passed as a function because the reply exists only after the request has run.
    RunSOAP(
        [this] { return ResultIsTrue(m_xmlReply, "CheckOutFileResponse", "CheckOutFileResult"); });
    TellEnd(*this, m_pRecord, tr("It is not known whether the document has been checked out."),
            tr("The document was closed while it was being checked out.\nIt is checked out to "
               "you on the SharePoint server."));
}

CUndoCheckoutCmd::CUndoCheckoutCmd(CURLanalyzer& target, bool ownWarning)
    : CHttpSOAPCommand(target), m_bOwnWarning(ownWarning) {
    // One text serves both network and server errors, so its %d may show either kind of code.
    const QString network =
        tr("Checkout could not be discarded due to a network error.\nPlease check your network "
           "connection or contact the server administrator.\nThe error code is %d.");
    InitErrorHandler(network, network,
                     tr("Checkout could not be discarded due to an unknown error.\nPlease "
                        "contact the server administrator."));
}

bool CUndoCheckoutCmd::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    builder.Build(CSOAPpkgBuilder::kUndoCheckOut, "UndoCheckOut", QString());
    builder.BuildParam("pageUrl", m_pURLanalyzer->GetEncodedURL());
    return true;
}

bool CUndoCheckoutCmd::Filter() {
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    // Any answer but Yes stops the command before a request is sent. When m_bAskFirst is off, the
    // discard goes ahead without the question.
    if (m_bAskFirst &&
        res.ShowCombinedConfirmMsgBox(tr("The checkout for this file will be discarded and any "
                                         "changes will not be saved to the SharePoint server."),
                                      QString(), true, KRAppGetMainFrameWnd()) != KR_MB_YES)
        return true;
    // The record of the document being discarded, not whatever is active.
    CSPDocument* doc = CSPDocsManager::GetInstance().GetDocument(m_pURLanalyzer->GetURL());
    if (!doc)
        return false;
    m_pRecord = doc;
    // Held for the same reason as in the check-out: TellEnd() still needs the pointer after the
    // request.
    m_pHold.reset(new CSPDocsManager::CRecordHold(doc));
    try {
        const bool held = doc->IsCheckoutbyAnother(this);
        if (CSPDocsManager::GetInstance().StopWhenClosed(
                doc, tr("The document was closed before its checkout could be "
                        "discarded.\nThe checkout has not been discarded.")))
            return true;
        if (held) {
            res.ShowMsgBoxWarning(tr("The checkout could not be discarded as the document is "
                                     "checked out by another user."),
                                  KRAppGetMainFrameWnd());
            return true;
        }
    } catch (int) {
        // The check throws an int when its own request fails; whether another user holds the
        // document is then unknown, so nothing is discarded.
        return true;
    }
    return false;
}

void CUndoCheckoutCmd::Execute() {
    RunSOAP(
        [this] { return ResultIsTrue(m_xmlReply, "UndoCheckOutResponse", "UndoCheckOutResult"); });
    // A document closed during the request has still lost its checkout, so the message reports the
    // discard as done.
    TellEnd(*this, m_pRecord, tr("It is not known whether the checkout has been discarded."),
            tr("The document was closed while its checkout was being discarded.\nThe checkout "
               "has been discarded."));
}

void CUndoCheckoutCmd::HandleUnknownError() {
    // With m_bOwnWarning set, a warning box replaces the base class's handling. Its text repeats
    // the one given to InitErrorHandler(), so change both together.
    if (!m_bOwnWarning) {
        CHttpSOAPCommand::HandleUnknownError();
        return;
    }
    CResourcesMgr::GetInstance().ShowMsgBoxWarning(
        tr("Checkout could not be discarded due to an unknown error.\nPlease contact the server "
           "administrator."),
        KRAppGetMainFrameWnd());
}
