#include "CUploadFileCmd.h"

#include <QFile>
#include <QNetworkReply>

#include "CHttpRequestHandler.h"
#include "CMetaInfoCommands.h"
#include "CURLanalyzer.h"
#include "CResourcesMgr.h"
#include "KRHostCalls.h"

CUploadFilePkgBuilder::~CUploadFilePkgBuilder() {
    delete m_pFile;
}

QFile* CUploadFilePkgBuilder::GetPkgBodyFile() {
    delete m_pFile;
    m_pFile = new QFile(m_strPath);
    if (m_strPath.isEmpty() || !m_pFile->open(QIODevice::ReadOnly))
        return nullptr;
    return m_pFile;
}

unsigned CUploadFilePkgBuilder::GetRequestDataLength() {
    return m_pFile && m_pFile->isOpen() ? unsigned(quint64(m_pFile->size())) : 0;
}

CUploadFileCmd::CUploadFileCmd(CURLanalyzer& target, QString localPath)
    : CHttpCommand(target), m_strLocalPath(localPath) {
    InitErrorHandler(
        tr("The document could not be uploaded due to a network error.\nPlease check your "
           "network connection or contact the server administrator.\nThe error code is %d."),
        tr("The document could not be uploaded due to a server error.\nPlease contact the "
           "server administrator. \nThe status code is %d."),
        tr("The document could not be uploaded due to an unknown error."));
}

namespace {
// The HEAD of the document, quiet about its own failures (a new document
// answers 404): it only settles the sign-in.
class CSignInFirstCmd : public CGetContentLengthCmd {
public:
    explicit CSignInFirstCmd(CURLanalyzer& url) : CGetContentLengthCmd(url) {}
    void HandleError() override {}
};

// A refused connection or a time-out: the server took nothing.
bool UnreachedServer(unsigned localError) {
    switch (localError) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:  // the engine's time-out
            return true;
        default:
            return false;
    }
}
}  // namespace

void CUploadFileCmd::Execute() {
    // A server that will not take a body before the sign-in answers 401 and
    // closes while the body still arrives: the upload would end with a closed
    // connection and no sign-in. A small request settles the sign-in first,
    // on the connection the body then takes.
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    if (!engine.IsSignInSettled(m_pURLanalyzer->GetHostURLWithPort())) {
        CSignInFirstCmd first(*m_pURLanalyzer);
        first.SetAutoHandleUnauth(GetAutoHandleUnauth());
        first.Execute();
        if (first.IsFailed() && engine.GetRecord() && engine.GetRecord()->bCancelled) {
            m_bFailed = true;  // the user cancelled the sign-in
            return;
        }
        // A server that does not answer, or a port that refuses, would only
        // do the same to the body, after another wait: the upload ends here
        // with its own box.
        const _http_request_info* r = engine.GetRecord();
        if (first.IsFailed() && r && r->pOwner == &first && UnreachedServer(r->nLocalError)) {
            InitErrorInfo(0, r->nLocalError);
            HandleError();
            m_bFailed = true;
            return;
        }
    }
    CUploadFilePkgBuilder builder(m_strLocalPath);
    CRPCpkgHeadHelper head(CRPCpkgHeadHelper::kPutFile);
    if (!engine.ProcessHttpRequest(this, m_pURLanalyzer, &head, &builder, false)) {
        m_bFailed = true;
        return;
    }
    QFile* file = builder.CurrentFile();
    m_nUploadedLength = file && file->isOpen() ? quint64(file->size()) : 0;
}

void CUploadFileCmd::HandleError() {
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    switch (GetHttpStatusCode()) {
        case 409:
            res.ShowMsgBoxWarning(tr("The document could not be uploaded.\nYou must first check "
                                     "out this document before making changes."),
                                  KRAppGetMainFrameWnd());
            return;
        case 413:
            res.ShowMsgBoxInfo(
                tr("The document could not be saved. This file is too big for the current "
                   "operation."),
                KRAppGetMainFrameWnd());
            return;
        default:
            CHttpCommand::HandleError();
    }
}
