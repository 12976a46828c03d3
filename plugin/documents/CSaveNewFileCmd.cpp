#include "CSaveNewFileCmd.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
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
#include "KRWrappers.h"

namespace {
const char* const kCheckedOutByAnother =
    QT_TR_NOOP("The document could not be saved as it is checked out by another user.");

// Around each save of the command's own: the did-save it raises for the
// document passes the handler by (the source's record keeps its state), and
// a did-save upload that fails all the same clears the flag; it is left set
// for whoever saves next.
class CDidSaveUploadWatch {
public:
    explicit CDidSaveUploadWatch(_t_KR_Document* doc)
        : m_previous(CDocEventHandler::s_pSaveNewFileDoc) {
        CDocEventHandler::s_bUploadedBeforeSaveNewFile = true;
        CDocEventHandler::s_pSaveNewFileDoc = doc;
    }
    ~CDidSaveUploadWatch() {
        CDocEventHandler::s_bUploadedBeforeSaveNewFile = true;
        CDocEventHandler::s_pSaveNewFileDoc = m_previous;
    }
    CDidSaveUploadWatch(const CDidSaveUploadWatch&) = delete;
    CDidSaveUploadWatch& operator=(const CDidSaveUploadWatch&) = delete;
    bool UploadFailed() const { return !CDocEventHandler::s_bUploadedBeforeSaveNewFile; }

private:
    _t_KR_Document* m_previous;
};

bool WritePDFCopy(_t_KR_Document* doc, const QString& path) {
    return KRPDFDocSaveAs(KRDocGetPDFDoc(doc), path.toUtf8().constData(), 0, 1);
}

QString FilePathOf(_t_KR_Document* doc) {
    WideString path;
    if (!KRDocGetFilePath(doc, path.GetAddress()))
        return QString();
    return path.ToQString();
}

bool SamePath(const QString& a, const QString& b) {
    return !a.isEmpty() && !b.isEmpty() &&
           QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// A file that an open document is bound to is the host's: never deleted.
bool IsFileOfOpenDocument(const QString& path) {
    const int count = KRAppCountDocuments();
    for (int i = 0; i < count; ++i)
        if (_t_KR_Document* doc = KRAppGetDocument(i))
            if (SamePath(FilePathOf(doc), path))
                return true;
    return false;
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
            open.SetDocumentURL(m_URLanalyzer.GetEncodedURL());
            open.SetLocalFilePath(QString());
            open.Execute();
        }
        return;
    }
    if (extension.compare(".pdf", Qt::CaseInsensitive) == 0 ||
        extension.compare(".ppdf", Qt::CaseInsensitive) == 0)
        return;
    open.SetNeedOpen(false);
    open.SetDocumentURL(m_URLanalyzer.GetEncodedURL());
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
    // The requests below pump events: the host may close the document.
    CSPDocsManager::CRecordHold hold(record);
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
    if (CSPDocsManager::GetInstance().StopWhenClosed(
            record, tr("The document was closed before it could be saved.\nNothing has "
                       "been uploaded to the SharePoint server.")))
        return;
    // An unwritten file holds the server's old bytes: sending it would lose
    // the edits and mark the record clean.
    if (!WritePDFCopy(record->GetKRDocument(), m_strLocalPath)) {
        res.ShowMsgBoxError(WriteFailedMessage(), KRAppGetMainFrameWnd());
        return;
    }
    const QByteArray sent = CLocalDocOpener::CopySum(m_strLocalPath);
    quint64 length = 0;
    if (!CDocEventHandler::SendCopy(record->GetURLanalyzer()->GetEncodedURL(), m_strLocalPath, sent,
                                    &length))
        return;
    if (!CSPDocsManager::GetInstance().IsListed(record) || !record->GetStatus())
        return;
    record->GetStatus()->m_nContentLength = length;
    record->GetStatus()->m_bChangedOnServer = false;
    if (m_strLocalPath == record->GetLocalFilePath())
        CLocalDocOpener::RecordServerCopy(m_strLocalPath, sent);  // the copy is the server's again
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
    QString temporary;  // the copy this step made, deleted unless the host kept it
    bool written = true;
    bool didSaveUploadFailed = false;
    CSPDocument* rebound = nullptr;  // a source record whose copy now holds the edits
    _t_KR_Document* active = KRAppGetActiveDocument();
    if (!m_strLocalPath.contains('/')) {
        if (active && KRDocCanSaveCopy(active)) {
            m_bCopiedToTempFile = true;
            QString path;
            CLocalDocOpener::GenTempFilePath(m_URLanalyzer.GetPDFFileNmae(), path);
            m_strLocalPath = path;
            temporary = path;
            CDidSaveUploadWatch watch(active);
            KRDocPrepareForCopy(active);
            written = !path.isEmpty() && WritePDFCopy(active, path);
            didSaveUploadFailed = watch.UploadFailed();
        }
    } else if (active && KRDocIsModified(active)) {
        QString path;
        if (CGlobalHandler::GenerateUniqueTempFilePath(m_strLocalPath, path)) {
            temporary = path;
            CDidSaveUploadWatch watch(active);
            written = KRDocSaveAs(active, path.toStdWString().c_str(), 0, 0, 1, 0, L"");
            if (written) {
                rebound = KeepSourceBinding(active, m_strLocalPath, path);
                m_strLocalPath = path;
            }
            didSaveUploadFailed = watch.UploadFailed();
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
        // Taken before the transfer, which pumps events: an edit saved
        // meanwhile is not taken for sent.
        const QByteArray sent =
            rebound ? CLocalDocOpener::CopySum(rebound->GetLocalFilePath()) : QByteArray();
        CUploadFileCmd upload(m_URLanalyzer, m_strLocalPath);
        uploaded = CHttpCommand::FakeExecute(upload, nullptr);
        if (!uploaded && upload.WasCutOff())
            CSPDocsManager::TellCutOff(tr("It is not known whether the document has been saved."));
        // The source's copy holds what the new document now has on the
        // server: closing it loses nothing.
        if (uploaded && rebound && CSPDocsManager::GetInstance().IsListed(rebound))
            CLocalDocOpener::RecordServerCopy(rebound->GetLocalFilePath(), sent);
    }
    // A host whose Save As binds the document to the new file made the copy
    // the document's own file: it stays, holding the edits.
    if (!temporary.isEmpty() && !IsFileOfOpenDocument(temporary))
        QFile::remove(temporary);
    // The edits the host marked saved are in the source's local copy and on no
    // server: its close keeps them as it keeps a failed upload's.
    if (rebound && !uploaded && CSPDocsManager::GetInstance().IsListed(rebound))
        rebound->GetStatus()->m_bUploadPending = true;
    return uploaded;
}

CSPDocument* CSaveNewFileCmd::KeepSourceBinding(_t_KR_Document* doc, const QString& own,
                                                const QString& written) {
    CSPDocument* record = CSPDocsManager::GetInstance().GetDocument(doc);
    if (!record || !SamePath(record->GetLocalFilePath(), own) ||
        !SamePath(FilePathOf(doc), written))
        return nullptr;
    // The host bound the SharePoint document to the temporary copy: its
    // record (the local copy, the file-close that ends it, the did-save
    // uploads) would no longer match. Bound back to the local copy, which
    // then holds the edits.
    if (!KRDocSaveAs(doc, own.toStdWString().c_str(), 0, 0, 1, 0, L"") ||
        !SamePath(FilePathOf(doc), own)) {
        qDebug() << "save as new: the document stays bound to its temporary copy";
        return nullptr;
    }
    return record;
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
