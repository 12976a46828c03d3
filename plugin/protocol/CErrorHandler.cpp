/*
 * Passes the outcome of a failed HTTP request along a chain of handlers and lets the last one,
 * reached through m_pNextHandler, choose the message and show it. The texts come from
 * InitErrorHandler and the codes from InitErrorInfo, so both must be in place before HandleError
 * for a specific message; otherwise it falls back to the generic one. A request cut off by the
 * application quitting shows no box.
 */
#include "CErrorHandler.h"

#include <QNetworkReply>
#include <QObject>

#include "CHttpCommand.h"
#include "CHttpRequestHandler.h"
#include "CResourcesMgr.h"
#include "KRHostAPI.h"

namespace {
// The engine's wait for this handler's own request ended while the reply still
// runs, with neither a status nor a network error: the timer aborts a reply,
// so only the application quitting ends the wait so.
bool AnswerCutOff(const CHttpErrorHandler* handler) {
    const _http_request_info* r = CHttpRequestHandler::GetInstance().GetRecord();
    return r && r->pOwner && static_cast<const CHttpErrorHandler*>(r->pOwner) == handler &&
           r->pReply && r->pReply->isRunning() && r->nHttpStatus == 0 && r->nLocalError == 0;
}
}  // namespace

void CPropEditErrorHandler::InitErrorTypeAndThrow(unsigned type) {
    // Stored before the throw, since the thrown 0 says nothing; the catcher can read the type with
    // GetErrorType.
    m_nErrorType = type;
    throw 0;
}

CHttpErrorHandler::~CHttpErrorHandler() {
    delete m_pErrorInfo;
}

QString CHttpErrorHandler::GenericConnectionMessage() {
    return QObject::tr(
        "Could not connect to the server. Please check your network connection.\nAlso, check if "
        "the URL is in the correct format and ensure that you have permissions to access this "
        "network resource.");
}

void CHttpErrorHandler::InitErrorHandler(QString network, QString server, QString unknown) {
    // A new record also sets both codes back to 0, unlike ChangeErrorHandler, which keeps them and
    // the unknown-error text.
    delete m_pErrorInfo;
    m_pErrorInfo = new _http_error_info;
    m_pErrorInfo->strNetworkError = network;
    m_pErrorInfo->strServerError = server;
    m_pErrorInfo->strUnknownError = unknown;
}

void CHttpErrorHandler::ChangeErrorHandler(QString network, QString server) {
    if (!m_pErrorInfo)
        return;
    m_pErrorInfo->strNetworkError = network;
    m_pErrorInfo->strServerError = server;
}

// Empty texts fail both tests in HandleError, so this handler, when last in the chain, shows the
// generic message.
void CHttpErrorHandler::UseFinalHandling() {
    ChangeErrorHandler(QString(), QString());
}

void CHttpErrorHandler::InitErrorInfo(unsigned status, unsigned localCode) {
    if (status == 0 && localCode == 0)
        return;
    if (m_pNextHandler)
        m_pNextHandler->InitErrorInfo(status, localCode);
    if (m_pErrorInfo) {
        m_pErrorInfo->nHttpStatus = status;
        m_pErrorInfo->nLocalError = localCode;
    }
}

void CHttpErrorHandler::HandleError() {
    // Must come before the other checks: with both codes 0 the code below would end in the generic
    // connection message.
    if (AnswerCutOff(this)) {
        for (CHttpErrorHandler* h = this; h; h = h->m_pNextHandler)
            h->m_bCutOff = true;
        return;
    }
    if (!m_bMustHandle || m_bHandled)
        return;
    if (m_pNextHandler) {
        m_pNextHandler->HandleError();
        return;
    }
    CResourcesMgr& res = CResourcesMgr::GetInstance();
    if (m_pErrorInfo) {
        // The HTTP status goes first: 503 with a server text shows that text and 503. If the
        // server text is empty, a nonzero local code with a network text is tried next.
        if (m_pErrorInfo->nHttpStatus != 0 && !m_pErrorInfo->strServerError.isEmpty()) {
            res.ShowMsgBoxErrorWithCode(m_pErrorInfo->strServerError, m_pErrorInfo->nHttpStatus,
                                        m_pErrorWnd);
            m_bHandled = true;
            return;
        }
        if (m_pErrorInfo->nLocalError != 0 && !m_pErrorInfo->strNetworkError.isEmpty()) {
            res.ShowMsgBoxErrorWithCode(m_pErrorInfo->strNetworkError, m_pErrorInfo->nLocalError,
                                        m_pErrorWnd);
            m_bHandled = true;
            return;
        }
    }
    res.ShowMsgBoxError(GenericConnectionMessage(), m_pErrorWnd);
    m_bHandled = true;
}

// Leaves m_bHandled alone and shows nothing when no text was set.
void CHttpErrorHandler::HandleUnknownError() {
    if (!m_bMustHandle)
        return;
    if (m_pNextHandler) {
        m_pNextHandler->HandleUnknownError();
        return;
    }
    if (m_pErrorInfo && !m_pErrorInfo->strUnknownError.isEmpty())
        CResourcesMgr::GetInstance().ShowMsgBoxError(m_pErrorInfo->strUnknownError, m_pErrorWnd);
}

void CHttpErrorHandler::HandleknownError(QString text) {
    if (text.isEmpty())
        return;
    CResourcesMgr::GetInstance().ShowMessageBox(text, KR_MB_OK, KR_ICON_ERROR, m_pErrorWnd);
}
