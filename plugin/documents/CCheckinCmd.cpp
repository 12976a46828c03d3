#include "CCheckinCmd.h"

#include <QObject>

#include "CDocEventHandler.h"
#include "CDocPropertiesMgr.h"
#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "CMetaInfoCommands.h"
#include "CResourcesMgr.h"
#include "CSOAPReply.h"
#include "CSPDocument.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"

std::function<int(CDocPropertiesMgr*, bool, bool, bool)> CCheckinCmd::s_fnDocPropertyDlgDoModal =
    [](CDocPropertiesMgr* manager, bool forSave, bool flag, bool itemExists) {
        return CResourcesMgr::GetInstance().DocPropertyDlgDoModal(manager, forSave, flag,
                                                                  itemExists);
    };

namespace {
// The record that owns the target model, else the one for its URL.
CSPDocument* RecordOf(CURLanalyzer& target) {
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    for (CSPDocument* doc : docs.Documents())
        if (doc->GetURLanalyzer() == &target)
            return doc;
    return docs.GetDocument(target.GetURL());
}

struct CFlagReset {
    explicit CFlagReset(bool& flag) : m_flag(flag) {}
    ~CFlagReset() { m_flag = false; }
    bool& m_flag;
};
}  // namespace

CCheckinCmd::CCheckinCmd(CURLanalyzer& target, int versioningType, bool silent)
    : CHttpSOAPCommand(target),
      m_nVersioningType(versioningType),
      m_bSilent(silent),
      m_strTargetURL(target.GetURL()),
      m_pRecord(RecordOf(target)),
      m_hold(m_pRecord) {
    InitErrorHandler(QObject::tr("The document could not be checked in due to a network "
                                 "error.\nPlease check your network connection or contact the "
                                 "server administrator.\nThe error code is %d."),
                     QObject::tr("The document could not be checked  in due to a server "
                                 "error.\nPlease contact the server administrator. \nThe status "
                                 "code is %d."),
                     QString());
}

bool CCheckinCmd::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    builder.Build(CSOAPpkgBuilder::kCheckInFile, "CheckInFile", QString());
    builder.BuildParam("CheckinType", m_strCheckInType);
    builder.BuildParam("comment", m_strComment);
    builder.BuildParam("pageUrl", m_pURLanalyzer->GetEncodedURL());
    return true;
}

bool CCheckinCmd::CheckInResult() {
    _t_KZ_XMLElement* result =
        soapreply::Path(m_xmlReply, {"CheckInFileResponse", "CheckInFileResult"});
    return result && soapreply::Text(result) == QLatin1String("true");
}

void CCheckinCmd::Execute() {
    if (m_bRetry) {
        // The type and comment chosen before are sent again.
        m_bFailed = false;
        m_bStop = false;
        m_bRetry = false;
        if (StopWhenClosed()) {
            m_bStop = true;
            return;
        }
    } else if (Filter()) {
        m_bStop = true;
        return;
    }
    if (!SendSOAP()) {
        m_bFailed = true;
        if (WasCutOff())
            CSPDocsManager::TellCutOff(
                QObject::tr("It is not known whether the document has been checked in."));
        return;
    }
    if (!CheckInResult()) {
        if (!m_bSilent)
            HandleUnknownError();
        m_bFailed = true;
        return;
    }
    // A save while CheckInFile ran could not upload: the version is the one
    // before it.
    if (!Closed())
        if (CSPDocument* record = CSPDocsManager::GetInstance().GetDocument(m_strTargetURL))
            m_bMissedLaterSave = record->GetStatus() && record->GetStatus()->m_bUploadPending;
}

bool CCheckinCmd::Closed() const {
    return m_pRecord && !CSPDocsManager::GetInstance().IsListed(m_pRecord);
}

bool CCheckinCmd::StopWhenClosed() {
    return m_pRecord &&
           CSPDocsManager::GetInstance().StopWhenClosed(
               m_pRecord, QObject::tr("The document was closed before it could be checked "
                                      "in.\nNothing has been checked in."));
}

bool CCheckinCmd::Filter() {
    if (m_bSilent) {
        m_strCheckInType = "0";
        return !SendPendingUpload();
    }
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    if (StopWhenClosed())
        return true;
    if (CSPDocument* record = docs.GetDocument(m_strTargetURL)) {
        bool held = false;
        try {
            held = record->IsCheckoutbyAnother(this);
        } catch (int) {
            return true;  // reported through this command's handler
        }
        if (StopWhenClosed())
            return true;
        if (held) {
            CResourcesMgr::GetInstance().ShowMsgBoxWarning(
                QObject::tr(
                    "The document could not be checked in as it is checked out by another user."),
                KRAppGetMainFrameWnd());
            return true;
        }
    }

    CGetDocVersionsCmd versions(*m_pURLanalyzer);
    if (!CHttpCommand::FakeExecute(versions, this))
        return true;
    if (StopWhenClosed())
        return true;
    const int major = versions.GetMajorVersion().toInt(nullptr, 10);
    const int minor = versions.GetMinorVersion().toInt(nullptr, 10);

    _CheckInDlgInfo_ info;
    if (CResourcesMgr::GetInstance().CheckInDlgDoModal(&info, major, minor, m_nVersioningType) != 1)
        return true;
    if (StopWhenClosed())
        return true;

    if (!SaveAndUpload()) {
        StopWhenClosed();  // a close meanwhile is told
        return true;
    }

    m_nKeepCheckedOut = info.keepCheckedOut;
    m_strComment = info.comment;
    switch (info.checkInType) {
        case 0:
            m_strCheckInType = "0";
            break;
        case 1:
            m_strCheckInType = "1";
            break;
        case 2:
            m_strCheckInType = "2";
            break;
        default:
            break;
    }
    return false;
}

bool CCheckinCmd::SaveAndUpload() {
    CSPDocument* record = CSPDocsManager::GetInstance().GetDocument(m_strTargetURL);
    _t_KR_Document* doc = record ? record->GetKRDocument() : nullptr;
    if (!doc || !KRDocIsModified(doc))
        return SendPendingUpload();
    // Both flags fresh for this save, and the first never left set: a vetoed
    // save would otherwise mark the next, unrelated upload as a check-in's.
    CDocEventHandler::s_bUploadedWhenCheckinWithSaving = true;
    CDocEventHandler::s_bCheckinWithSaving = true;
    bool uploadTried = false;
    {
        CFlagReset reset(CDocEventHandler::s_bCheckinWithSaving);
        KRDocSave(doc, 0, 0, 0, 0);
        // The did-save upload clears the flag after each attempt.
        uploadTried = !CDocEventHandler::s_bCheckinWithSaving;
    }
    const bool uploaded = CDocEventHandler::s_bUploadedWhenCheckinWithSaving;
    CDocEventHandler::s_bUploadedWhenCheckinWithSaving = true;
    // A refused save keeps the edits unsent: checking in would publish the
    // server's old copy as the new version.
    if (Closed() || !uploadTried || !uploaded)
        return false;
    // Saved again while that upload ran: that save is sent as well. What was
    // saved is checked in; a change made since and not saved stays in the
    // reader.
    return SendPendingUpload() && !Closed();
}

bool CCheckinCmd::SendPendingUpload() {
    // A save while the copy is sent (the transfer takes user input) cannot
    // upload then and stays unsent: the server must hold the last save before
    // anything is checked in, so the copy goes again until it held still, but
    // not for ever: another program may keep writing it.
    for (int sends = 0;; ++sends) {
        if (Closed())
            return false;
        CSPDocument* record = CSPDocsManager::GetInstance().GetDocument(m_strTargetURL);
        if (!record || !record->GetStatus() || !record->GetStatus()->m_bUploadPending)
            return true;
        if (sends == kMaxSends) {
            CResourcesMgr::GetInstance().ShowMsgBoxWarning(
                QObject::tr("The document could not be checked in because its copy on this "
                            "computer keeps changing.\nThe latest changes have not been "
                            "uploaded to the SharePoint server."),
                KRAppGetMainFrameWnd());
            return false;
        }
        // The host holds nothing unsaved, but the saved edits never reached
        // the server: checked in now, its old bytes would be the new version.
        const QString path = record->GetLocalFilePath();
        QByteArray before;
        if (!CDocEventHandler::UploadLocalCopy(record, &before, true))
            return false;
        if (before.isEmpty() || CLocalDocOpener::CopySum(path) == before)
            return true;
    }
}

void CCheckinCmd::HandleError() {
    if (GetHttpStatusCode() == 500) {
        if (HandleError_RequiredPropEmpty())
            return;
        if (HandleError_PromptServerInfo())
            return;
    }
    CHttpSOAPCommand::HandleError();
}

bool CCheckinCmd::HandleError_RequiredPropEmpty() {
    if (m_bInRequiredPropHandling)
        return false;
    // The target's own record, with what was loaded before the request: a
    // load from here would run under this failing command.
    CSPDocument* record = CSPDocsManager::GetInstance().GetDocument(m_strTargetURL);
    CDocPropertiesMgr* manager = record ? record->PropertiesMgr() : nullptr;
    if (!manager || !manager->IsRequiredPropEmpty())
        return false;
    m_bInRequiredPropHandling = true;
    CResourcesMgr::GetInstance().ShowMsgBoxWarning(
        m_bSilent ? QObject::tr("The document could not be checked in because some properties are "
                                "missing. \nPlease fill in document properties required by the "
                                "server.")
                  : QObject::tr("The document could not be saved because some properties are "
                                "missing. \nPlease fill in document properties required by the "
                                "server."),
        KRAppGetMainFrameWnd());
    if (s_fnDocPropertyDlgDoModal && s_fnDocPropertyDlgDoModal(manager, false, true, false) == 1)
        m_bRetry = true;
    m_bInRequiredPropHandling = false;
    return true;
}

bool CCheckinCmd::GetServerErrorString(QString& out) {
    _t_KZ_XMLElement* e = soapreply::Path(m_xmlReply, {"Fault", "detail", "errorstring"});
    if (!e)
        return false;
    out = soapreply::Text(e);
    return true;
}

bool CCheckinCmd::HandleError_PromptServerInfo() {
    _t_KZ_XMLElement* root = nullptr;
    if (!CHttpRequestHandler::GetInstance().WriteServerResponseToXML(&root))
        return false;
    m_xmlReply.Reset(root);
    QString reason;
    if (!GetServerErrorString(reason))
        return false;
    CResourcesMgr::GetInstance().ShowCombinedMsgBox(
        QObject::tr("File check in failed. The server said:\n\n\"%ls\""), reason, KR_MB_OK,
        KR_ICON_ERROR, KRAppGetMainFrameWnd());
    return true;
}

void CCheckinCmd::HandleUnknownError() {
    CResourcesMgr::GetInstance().ShowMsgBoxWarning(
        QObject::tr("The document could not be checked in. Please make sure the document has been "
                    "checked out."),
        KRAppGetMainFrameWnd());
}
