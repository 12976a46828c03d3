// Error handlers of the commands: a chain from a sub-command up to the workflow
// that started it, showing at most one message for a failed request.
#pragma once

#include <QString>

class QWidget;

class CErrorHandler {
public:
    virtual ~CErrorHandler() = default;
    virtual void HandleError() = 0;
};

// Base of the list-item properties: a refused edit throws the integer 0, which
// the property dialogs catch.
class CPropEditErrorHandler : public CErrorHandler {
public:
    CPropEditErrorHandler() = default;
    void HandleError() override {}

    void InitErrorWnd(QWidget* w) { m_pErrorWnd = w; }
    QWidget* GetErrorWnd() const { return m_pErrorWnd; }
    // Stores the type and throws 0; callers sit inside a dialog's catch.
    [[noreturn]] void InitErrorTypeAndThrow(unsigned type);
    bool ErrorHandled() const { return m_bHandled; }
    void SetErrorHandled() { m_bHandled = true; }
    void ResetErrorHandled() { m_bHandled = false; }
    unsigned GetErrorType() const { return m_nErrorType; }

private:
    QWidget* m_pErrorWnd = nullptr;
    unsigned m_nErrorType = 0;
    bool m_bHandled = false;
};

struct _http_error_info {
    QString strNetworkError;  // may hold "%d" for the local error code
    QString strServerError;   // may hold "%d" for the HTTP status
    QString strUnknownError;
    unsigned nHttpStatus = 0;
    unsigned nLocalError = 0;
};

class CHttpErrorHandler : public CErrorHandler {
public:
    CHttpErrorHandler() = default;
    ~CHttpErrorHandler() override;
    CHttpErrorHandler(const CHttpErrorHandler&) = delete;
    CHttpErrorHandler& operator=(const CHttpErrorHandler&) = delete;

    void HandleError() override;
    virtual void HandleUnknownError();
    virtual void HandleknownError(QString text);

    void InitErrorHandler(QString network, QString server, QString unknown);
    void ChangeErrorHandler(QString network, QString server);
    void UseFinalHandling();
    // Passes the pair up the chain first, so every handler holds the deepest
    // failure; 0 and 0 change nothing.
    void InitErrorInfo(unsigned status, unsigned localCode);
    void SetErrorHandler(CHttpErrorHandler* next) { m_pNextHandler = next; }
    CHttpErrorHandler* GetNextHandler() const { return m_pNextHandler; }
    void InitErrorWnd(QWidget* w) { m_pErrorWnd = w; }
    QWidget* GetErrorWnd() const { return m_pErrorWnd; }
    void LetErrorEscape() { m_bMustHandle = false; }
    bool MustHandleError() const { return m_bMustHandle; }
    bool IsErrorHandled() const { return m_bHandled; }
    // The request ended with its answer still to come and no failure of its
    // own: the application quit, which ends every waiting loop. What the
    // server did is not known, and no box blames the network; the workflow
    // that ran it says what is not known.
    bool WasCutOff() const { return m_bCutOff; }
    unsigned GetHttpStatusCode() const { return m_pErrorInfo ? m_pErrorInfo->nHttpStatus : 0; }
    unsigned GetLocalErrorCode() const { return m_pErrorInfo ? m_pErrorInfo->nLocalError : 0; }

    static QString GenericConnectionMessage();

private:
    _http_error_info* m_pErrorInfo = nullptr;
    CHttpErrorHandler* m_pNextHandler = nullptr;
    QWidget* m_pErrorWnd = nullptr;
    bool m_bMustHandle = true;
    bool m_bHandled = false;
    bool m_bCutOff = false;
};
