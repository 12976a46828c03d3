#include "CSaveNewFileCmd.h"

#include <QDebug>
#include <QFile>
#include <algorithm>

#include "CBrowseSPSiteStrategy.h"
#include "CBrowseTracker.h"
#include "CCheckinCmd.h"
#include "CDocEventHandler.h"
#include "CDocPropertiesMgr.h"
#include "CGetListCollectionCmd.h"
#include "CGetListContentTypesCmd.h"
#include "CGlobalHandler.h"
#include "CMetaInfoCommands.h"
#include "COpenSPDocCmd.h"
#include "CResourcesMgr.h"
#include "CSPDocument.h"
#include "CUploadFileCmd.h"
#include "KRHostCalls.h"

namespace {
const char* const kCheckedOutByAnother =
    QT_TR_NOOP("The document could not be saved as it is checked out by another user.");

// Around each save of the command's own: the did-save upload it may raise
// clears the flag when it fails; it is left set for whoever saves next.
class CDidSaveUploadWatch {
public:
    CDidSaveUploadWatch() { CDocEventHandler::s_bUploadedBeforeSaveNewFile = true; }
    ~CDidSaveUploadWatch() { CDocEventHandler::s_bUploadedBeforeSaveNewFile = true; }
    bool UploadFailed() const { return !CDocEventHandler::s_bUploadedBeforeSaveNewFile; }
};

bool WritePDFCopy(_t_KR_Document* doc, const QString& path) {
    return KRPDFDocSaveAs(KRDocGetPDFDoc(doc), path.toUtf8().constData(), 0, 1);
}
}  // namespace

CSaveNewFileCmd::CSaveNewFileCmd(QString targetURL, QString localPath, bool replacing)
    : m_URLanalyzer(targetURL), m_strLocalPath(localPath), m_bReplace(replacing) {
    InitErrorHandler(tr("This operation could not be completed due to a network error.\nPlease "
                        "check your network connection or contact the server administrator.\nThe "
                        "error code is %d."),
                     tr("This operation could not be completed due to a server error.\nPlease "
                        "contact the server administrator.\nThe status code is %d."),
                     QString());
}

CSaveNewFileCmd::~CSaveNewFileCmd() {
    delete m_pProps;
}

QString CSaveNewFileCmd::WriteFailedMessage() {
    return tr(
        "The document could not be saved because the file could not be written.\nPlease "
        "check the free disk space and try again.");
}

void CSaveNewFileCmd::Execute() {
    if (Filter())
        return;
    if (ShowDocPropertyDlg() != 1)
        return;
    if (!UploadNewFile())
        return;

    {
        // Stores the new item's content type and ID in the manager.
        CGetListItemsCmd_PropValues items(m_URLanalyzer, m_pProps, true, false);
        items.LetErrorEscape();
        CHttpCommand::FakeExecute(items, nullptr);
    }
    {
        CUpdateListItemsCmd update(m_URLanalyzer, m_pProps, true);
        // A replaced document keeps the check-out state it had; a new one is
        // checked in only once its properties are on the server.
        if (CHttpCommand::FakeExecute(update, nullptr) && !m_bReplace) {
            CCheckinCmd checkin(m_URLanalyzer, 0, true);
            CHttpCommand::FakeExecute(checkin, nullptr);
        }
    }
    CBrowseTracker::GetInstance().SetCurSiteAndRecordFolderInfo(m_URLanalyzer.GetURL());

    const int dot = m_strLocalPath.lastIndexOf('.');
    const QString extension = dot < 0 ? QString() : m_strLocalPath.mid(dot);
    COpenSPDocCmd& open = COpenSPDocCmd::GetInstance();
    if (!m_bEcm) {
        const int answer = CResourcesMgr::GetInstance().ShowCombinedConfirmMsgBox(
            tr("The document \u2018%ls\u2019 has been saved successfully.\nWould you like to open "
               "it now?"),
            m_URLanalyzer.GetPDFFileNmae(), false, KRAppGetMainFrameWnd());
        if (answer == KR_MB_YES) {
            open.SetDocumentURL(m_URLanalyzer.GetURL());
            open.SetLocalFilePath(QString());
            open.Execute();
        }
        return;
    }
    if (extension.compare(".pdf", Qt::CaseInsensitive) == 0 ||
        extension.compare(".ppdf", Qt::CaseInsensitive) == 0)
        return;
    open.SetNeedOpen(false);
    open.SetDocumentURL(m_URLanalyzer.GetURL());
    open.SetLocalFilePath(QString());
    open.Execute();
    open.SetNeedOpen(true);
}

bool CSaveNewFileCmd::Filter() {
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    if (CSPDocument* record = CSPDocsManager::GetInstance().GetDocument(m_URLanalyzer.GetURL())) {
        if (record->GetKRDocument() != KRAppGetActiveDocument()) {
            res.ShowMsgBoxInfo(tr("The document could not be saved. This file is already open."),
                               KRAppGetMainFrameWnd());
            return true;
        }
        SaveInPlace(record);
        return true;
    }
    if (!m_bReplace)
        return false;

    CGetDocsMetaInfoCmd meta(m_URLanalyzer, false, false);
    if (!CHttpCommand::FakeExecute(meta, nullptr))
        return false;
    const QString holder = meta.GetCheckOutUserName();
    if (holder.isEmpty())
        return false;
    CGetWebMetaInfoCmd web(m_URLanalyzer);
    if (!CHttpCommand::FakeExecute(web, nullptr))
        return false;
    if (web.GetSiteUserName() != holder) {
        res.ShowMsgBoxInfo(tr(kCheckedOutByAnother), KRAppGetMainFrameWnd());
        return true;
    }
    return false;
}

void CSaveNewFileCmd::SaveInPlace(CSPDocument* record) {
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    _sp_doc_status* status = record->GetStatus();
    if (!status || !record->GetURLanalyzer()) {
        qDebug() << "save in place refused: the record is not complete";
        return;
    }
    if (status->m_bNoEditPermission) {
        res.ShowMsgBoxError(tr("The document could not be saved. You don't have permission. "
                               "Please choose another document library."),
                            KRAppGetMainFrameWnd());
        return;
    }
    if (!record->IsCheckoutbyMyself() && record->CannotCheckoutDoc()) {
        res.ShowMsgBoxInfo(tr(kCheckedOutByAnother), KRAppGetMainFrameWnd());
        return;
    }
    if (!record->SaveStillIfDocOnServerChangedElseWhere())
        return;
    if (!CSPDocsManager::GetInstance().IsListed(record))
        return;
    // An unwritten file holds the server's old bytes: sending it would lose
    // the edits and mark the record clean.
    if (!WritePDFCopy(record->GetKRDocument(), m_strLocalPath)) {
        res.ShowMsgBoxError(WriteFailedMessage(), KRAppGetMainFrameWnd());
        return;
    }
    const QString url = record->GetURLanalyzer()->GetURL();
    CURLanalyzer target(url);
    CUploadFileCmd upload(target, m_strLocalPath);
    if (!CHttpCommand::FakeExecute(upload, nullptr))
        return;
    if (!CSPDocsManager::GetInstance().IsListed(record) || !record->GetStatus())
        return;
    record->GetStatus()->m_nContentLength = upload.GetUploadedLength();
    record->GetStatus()->m_bChangedOnServer = false;
    if (m_strLocalPath == record->GetLocalFilePath())
        CLocalDocOpener::RecordServerCopy(m_strLocalPath);  // the copy is the server's again
}

int CSaveNewFileCmd::ShowDocPropertyDlg() {
    delete m_pProps;
    m_pProps = new CDocPropertiesMgr;
    m_pProps->SetServerLocation(m_URLanalyzer.GetURL());
    const bool loaded = m_bReplace ? m_pProps->GetListAndListItems(m_URLanalyzer, nullptr, true)
                                   : GetSavingFolderList();
    if (!loaded)
        return -1;
    m_pProps->SetBrotherFileURL(m_strBrotherFileURL);
    return CResourcesMgr::GetInstance().DocPropertyDlgDoModal(m_pProps, true, m_bReplace,
                                                              m_bReplace);
}

bool CSaveNewFileCmd::GetSavingFolderList() {
    CGetDocsMetaInfoCmd meta(m_URLanalyzer, true, false);
    if (!CHttpCommand::FakeExecute(meta, this))
        return false;
    const QString listName = meta.GetListName();
    if (listName.isEmpty()) {
        CResourcesMgr::GetInstance().ShowMsgBoxInfo(
            tr("You cannot save to this location. Please choose another folder or document "
               "library."),
            KRAppGetMainFrameWnd());
        return false;
    }
    CGetListContentTypesCmd types(m_URLanalyzer, listName);
    if (!CHttpCommand::FakeExecute(types, this))
        return false;
    CGetListContentTypeCmd fields(m_URLanalyzer, m_pProps, listName, types.m_strContentTypeID);
    return CHttpCommand::FakeExecute(fields, this);
}

bool CSaveNewFileCmd::UploadNewFile() {
    QString temporary;  // the copy this step made, deleted whatever happens
    bool written = true;
    bool didSaveUploadFailed = false;
    _t_KR_Document* active = KRAppGetActiveDocument();
    if (!m_strLocalPath.contains('/')) {
        if (active && KRDocCanSaveCopy(active)) {
            m_bCopiedToTempFile = true;
            QString path;
            CLocalDocOpener::GenTempFilePath(m_URLanalyzer.GetPDFFileNmae(), path);
            m_strLocalPath = path;
            temporary = path;
            CDidSaveUploadWatch watch;
            KRDocPrepareForCopy(active);
            written = !path.isEmpty() && WritePDFCopy(active, path);
            didSaveUploadFailed = watch.UploadFailed();
        }
    } else if (active && KRDocIsModified(active)) {
        QString path;
        if (CGlobalHandler::GenerateUniqueTempFilePath(m_strLocalPath, path)) {
            temporary = path;
            CDidSaveUploadWatch watch;
            written = KRDocSaveAs(active, path.toStdWString().c_str(), 0, 0, 1, 0, L"");
            didSaveUploadFailed = watch.UploadFailed();
            if (written)
                m_strLocalPath = path;
        } else {
            written = false;
        }
    }

    bool uploaded = false;
    if (!written) {
        // The file on disk lacks the unsaved edits: it is not sent in their place.
        CResourcesMgr::GetInstance().ShowMsgBoxError(WriteFailedMessage(), KRAppGetMainFrameWnd());
    } else if (didSaveUploadFailed) {
        // The did-save upload that failed has told the user.
        qDebug() << "save as new: the host's save failed to upload, nothing sent";
    } else {
        CUploadFileCmd upload(m_URLanalyzer, m_strLocalPath);
        uploaded = CHttpCommand::FakeExecute(upload, nullptr);
    }
    if (!temporary.isEmpty())
        QFile::remove(temporary);
    return uploaded;
}

// ---- seam ----

namespace {
void SaveNewFile(const CSaveAsStrategy::_save_new_file_args& args) {
    CSaveNewFileCmd cmd(args.target, args.source, args.replace);
    cmd.SetEcmFlag(args.ecm);
    cmd.SetBrotherFileURL(args.brother);
    cmd.Execute();
}

struct Install {
    Install() { InstallSaveNewFileSeam(); }
} s_install;
}  // namespace

void InstallSaveNewFileSeam() {
    CSaveAsStrategy::s_pfnSaveNewFile = &SaveNewFile;
}
