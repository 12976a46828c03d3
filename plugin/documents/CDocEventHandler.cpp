#include "CDocEventHandler.h"

#include <QDebug>
#include <QObject>
#include <algorithm>

#include "CCheckoutCmd.h"
#include "CFrameSeams.h"
#include "CHttpRequestHandler.h"
#include "CResourcesMgr.h"
#include "CSPDocument.h"
#include "CURLanalyzer.h"
#include "CUploadFileCmd.h"
#include "CUserEventHandler.h"
#include "KRHostCalls.h"
#include "KRWideText.h"
#include "KRWrappers.h"

bool CDocEventHandler::s_bUploadedBeforeSaveNewFile = true;
bool CDocEventHandler::s_bCheckinWithSaving = false;
bool CDocEventHandler::s_bUploadedWhenCheckinWithSaving = true;
_t_KR_Document* CDocEventHandler::s_pSaveNewFileDoc = nullptr;

namespace {
QWidget* MainWindow() {
    return KRAppGetMainFrameWnd();
}

// A request's model is made from the record's URL, not from its decoded text.
QString EncodedURLOf(const CSPDocument* record) {
    const CURLanalyzer* url = record->GetURLanalyzer();
    return url ? url->GetEncodedURL() : QString();
}
}  // namespace

void CDocEventHandler::KRDocDidOpen(void*, _t_KR_Document* doc) {
    if (!doc)
        return;
    WideString path;
    KRDocGetFilePath(doc, path.GetAddress());
    if (CSPDocument* record = CSPDocsManager::GetInstance().GetDocumentByPath(path.ToQString()))
        record->SetKRDocument(doc);
}

bool CDocEventHandler::KRDocCanBeSaved(void*, _t_KR_Document* doc) {
    CSPDocument* record = CSPDocsManager::GetInstance().GetDocument(doc);
    if (!record || record->IsNonPDFDocument())
        return true;
    // The requests below pump events: the host may close the document.
    CSPDocsManager::CRecordHold hold(record);
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    if (record->GetStatus()->m_bNoEditPermission) {
        res.ShowMsgBoxError(QObject::tr("The document could not be saved. You don't have "
                                        "permission. Please choose another document library."),
                            MainWindow());
        return false;
    }
    // Closed while the server was asked: there is nothing left to save.
    if (record->IsCheckoutbyMyself())
        return record->SaveStillIfDocOnServerChangedElseWhere() &&
               CSPDocsManager::GetInstance().IsListed(record);
    if (res.CheckOutPromptWhenSaveDlgDoModal() != 1 ||
        !CSPDocsManager::GetInstance().IsListed(record))
        return false;
    const QString url = record->GetDocURL();
    CURLanalyzer target(EncodedURLOf(record));
    if (record->CannotCheckoutDoc()) {
        res.ShowCombinedMsgBox(QObject::tr("%ls has been checked out by another user.\nYou cannot "
                                           "check it out until the other user has checked it in."),
                               url, KR_MB_OK, KR_ICON_INFORMATION, MainWindow());
        return false;
    }
    bool checkedOut = false;
    bool serverCopyChanged = false;
    {
        CCheckoutCmd checkout(target);
        checkedOut = CHttpCommand::FakeExecute(checkout, nullptr);
        serverCopyChanged = checkout.FailedDuetoDocOnServerUpdated();
    }
    if (checkedOut) {
        if (!CSPDocsManager::GetInstance().IsListed(record))
            return false;
        record->GetStatus()->m_nCheckoutState = 1;
        return true;
    }
    if (serverCopyChanged)
        res.ShowMsgBoxInfo(QObject::tr("This document has been updated on the SharePoint "
                                       "server.\nHowever, you cannot check it out unless you save "
                                       "your changes in another copy."),
                           MainWindow());
    return false;
}

bool CDocEventHandler::SendCopy(const QString& url, const QString& path, const QByteArray& sent,
                                quint64* length, bool checkIn) {
    CURLanalyzer target(url);
    bool uploaded = false;
    bool cutOff = false;
    CLocalDocOpener::BeginSend(path);
    {
        CUploadFileCmd upload(target, path);
        uploaded = CHttpCommand::FakeExecute(upload, nullptr);
        cutOff = !uploaded && upload.WasCutOff();
        if (length)
            *length = upload.GetUploadedLength();
    }
    using Outcome = CLocalDocOpener::SendOutcome;
    CLocalDocOpener::EndSend(path,
                             uploaded ? Outcome::Uploaded
                             : cutOff ? Outcome::NotKnown
                                      : Outcome::NotUploaded,
                             sent);
    if (cutOff)
        CSPDocsManager::TellCutOff(
            checkIn ? QObject::tr("It is not known whether your changes have been uploaded. "
                                  "Nothing has been checked in.")
                    : QObject::tr("It is not known whether your changes have been uploaded."));
    return uploaded;
}

bool CDocEventHandler::UploadLocalCopy(CSPDocument* record, QByteArray* sentSum, bool checkIn) {
    const QString path = record->GetLocalFilePath();
    // Taken before the transfer, which pumps events: a save meanwhile leaves
    // the copy unlike what was sent.
    const QByteArray sent = CLocalDocOpener::CopySum(path);
    if (sentSum)
        *sentSum = sent;
    quint64 length = 0;
    const bool uploaded = SendCopy(EncodedURLOf(record), path, sent, &length, checkIn);
    if (CSPDocsManager::GetInstance().IsListed(record)) {
        _sp_doc_status* status = record->GetStatus();
        if (uploaded) {
            status->m_nContentLength = length;
            status->m_bChangedOnServer = true;
            CLocalDocOpener::RecordServerCopy(path, sent);
        }
        // Still pending when a save came while the transfer ran.
        status->m_bUploadPending =
            !uploaded || (!sent.isEmpty() && !CLocalDocOpener::HoldsServerCopy(path));
    }
    return uploaded;
}

void CDocEventHandler::KRDocDidSave(void*, _t_KR_Document* doc, bool first, bool) {
    if (doc && doc == s_pSaveNewFileDoc)
        return;
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    CSPDocument* record = docs.GetDocument(doc);
    if (!record) {
        // A copy whose record went may just have been saved under another name.
        CLocalDocOpener::DisposeUnshownCopies();
        CLocalDocOpener::TellKeptCopies();
        return;
    }
    if (record->IsNonPDFDocument() || !record->IsCheckoutbyMyself()) {
        docs.RemoveDocument(record);
        return;
    }
    if (first) {
        const int answer = CResourcesMgr::GetInstance().ShowCombinedConfirmMsgBox(
            QObject::tr("The document is checked out to you. Would you like to discard\nthe check "
                        "out and allow other users to edit the document?"),
            QString(), false, MainWindow());
        if (answer == KR_MB_YES && record->GetURLanalyzer()) {
            CUndoCheckoutCmd discard(*record->GetURLanalyzer(), true);
            CHttpCommand::FakeExecute(discard, nullptr);
        }
        docs.RemoveDocument(record);
        return;
    }
    if (CHttpRequestHandler::GetInstance().IsBusy()) {
        // Saved while a request runs (a transfer takes user input): the upload
        // cannot start now and the copy stays unsent. The check-in's flags
        // belong to the save whose upload is running; the check-in sends this
        // save after it.
        qDebug() << "upload refused: another request is running";
        record->GetStatus()->m_bUploadPending = true;
        s_bUploadedBeforeSaveNewFile = false;
        return;
    }
    if (UploadLocalCopy(record, nullptr, s_bCheckinWithSaving)) {
        s_bUploadedBeforeSaveNewFile = true;
    } else {
        s_bUploadedBeforeSaveNewFile = false;
        if (s_bCheckinWithSaving)
            s_bUploadedWhenCheckinWithSaving = false;
    }
    s_bCheckinWithSaving = false;
}

void CDocEventHandler::KRDocWillClose(void*, _t_KR_Document* doc) {
    CSPDocument* record = CSPDocsManager::GetInstance().GetDocument(doc);
    if (!record)
        return;
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    _sp_doc_status* status = record->GetStatus();
    // The saved edits never reached the server: the last chance to send them
    // before the copy is gone from the host.
    if (status->m_bUploadPending && !status->m_bWillReopen) {
        const int answer = res.ShowCombinedConfirmMsgBox(
            QObject::tr("Your saved changes to this document could not be uploaded to the "
                        "SharePoint server.\nDo you want to try uploading them again?"),
            QString(), false, MainWindow());
        if (answer == KR_MB_YES)
            UploadLocalCopy(record);
        if (!CSPDocsManager::GetInstance().IsListed(record))
            return;
    }
    // Closed while a request runs (a transfer takes user input): no check-in
    // could start under it, and a running check-in ends with its own box.
    if (record->IsCheckoutbyMyself() && status->m_bChangedOnServer && !status->m_bWillReopen &&
        !CHttpRequestHandler::GetInstance().IsBusy()) {
        const int answer = res.ShowCombinedConfirmMsgBox(
            QObject::tr("Do you want to check in the file before closing to make changes "
                        "available to other users?"),
            QString(), false, MainWindow());
        if (answer == KR_MB_YES)
            CUserEventHandler::OnClickedCheckin(record);
        if (!CSPDocsManager::GetInstance().IsListed(record))
            return;
    }
    if (record->IsNonPDFDocument() && !record->GetStatus()->m_bChangedOnServer)
        CSPDocsManager::GetInstance().RemoveDocument(record);
}

QString CDocEventHandler::UnsentDirectory() {
    return CLocalDocOpener::UnsentDirectory();
}

void CDocEventHandler::KRDocDidFileClose(void*, const wchar_t* path) {
    CSPDocsManager& docs = CSPDocsManager::GetInstance();
    const QString closed = KRFromWide(path);
    CSPDocument* record = docs.GetDocumentByPath(closed);
    if (!record) {
        // A copy whose record went before: kept or deleted now that it is closed.
        if (!CLocalDocOpener::TakeReopenedShownCopy(closed)) {
            CLocalDocOpener::DisposeUnshownCopies();
            CLocalDocOpener::TellKeptCopies();
        }
        return;
    }
    _sp_doc_status* status = record->GetStatus();
    if (status->m_bWillReopen) {
        status->m_bWillReopen = false;
        return;
    }
    // The copy goes with the record, or to the unsent folder (and the user is
    // told) when it may hold edits the server lacks.
    docs.RemoveDocument(record);
}

void CDocEventHandler::KRDocWillReOpen(void*, _t_KR_Document* doc, bool) {
    if (CSPDocument* record = CSPDocsManager::GetInstance().GetDocument(doc)) {
        record->GetStatus()->m_bWillReopen = true;
    } else if (doc) {
        WideString path;
        KRDocGetFilePath(doc, path.GetAddress());
        CLocalDocOpener::ReopeningShownCopy(path.ToQString());
    }
}

namespace {
struct Install {
    Install() { InstallDocEventSeams(); }
} s_install;
}  // namespace

void InstallDocEventSeams() {
    CFrameSeams::DocDidOpen = &CDocEventHandler::KRDocDidOpen;
    CFrameSeams::DocCanBeSaved = &CDocEventHandler::KRDocCanBeSaved;
    CFrameSeams::DocDidSave = &CDocEventHandler::KRDocDidSave;
    CFrameSeams::DocWillClose = &CDocEventHandler::KRDocWillClose;
    CFrameSeams::DocDidFileClose = &CDocEventHandler::KRDocDidFileClose;
    CFrameSeams::DocWillReOpen = &CDocEventHandler::KRDocWillReOpen;
    CFrameSeams::DocOnFinishRender = &CDocEventHandler::KRDocOnFinishRender;
}
