// The four states of one request. Initial builds the QNetworkRequest, Open
// sends it and waits, Sent examines the answer (401 credentials, 403 forms
// sign-in), End closes. A state fails the request by throwing 0, always from a
// call the engine made inside its try, never from a slot.
#pragma once

#include <QObject>
#include <QTimer>

class CHttpRequestHandler;
class CHttpHeadHelper;
class CHttpPkgBuilder;
class CURLanalyzer;
class QFile;
class QNetworkReply;
class QNetworkRequest;
struct _http_request_info;

// The forms sign-in behind a 403: the system's cookies for a server, then the
// web sign-in. The default finds no cookies and fails.
class IFBALogin {
public:
    enum Result { SignedIn, Cancelled, Failed };
    virtual ~IFBALogin() = default;
    // Stores a cookie line for the key (CAuthProvider::AddCookie) when the
    // system holds cookies for it; false when none.
    virtual bool ExtractCookies(const QString& key) = 0;
    // Runs the web sign-in, which stores the new cookie line on success.
    virtual Result SignIn(CURLanalyzer& target, bool formsSignIn) = 0;

    static IFBALogin* current();
    static IFBALogin* install(IFBALogin* login);  // not owned; returns the previous one
};

class CHttpRequestState : public QObject {
    Q_OBJECT
public:
    virtual void OpenRequest(CHttpRequestHandler&, CHttpHeadHelper&) { throw 0; }
    virtual bool SendRequest(CHttpRequestHandler&, CHttpPkgBuilder&, CHttpHeadHelper&) { throw 0; }
    virtual bool ReceiveResponse(CHttpRequestHandler&, CHttpHeadHelper&) { throw 0; }
    virtual void CloseRequest(CHttpRequestHandler&) { throw 0; }
    virtual void InitState() {}
    virtual bool PreHandleLastError(unsigned int) { return false; }

    void ChangeState(CHttpRequestHandler* engine, CHttpRequestState* next);
    void SetRecord(_http_request_info* record) { m_pRecord = record; }

protected:
    _http_request_info* m_pRecord = nullptr;
};

class CHttpRqtStateInitial : public CHttpRequestState {
    Q_OBJECT
public:
    static CHttpRqtStateInitial* Instance();
    void OpenRequest(CHttpRequestHandler& engine, CHttpHeadHelper& head) override;

private:
    void ClearRequest(CHttpRequestHandler& engine);
    void TrytoAddCredentials(QNetworkRequest* request);
};

class CHttpRqtStateOpen : public CHttpRequestState {
    Q_OBJECT
public:
    static CHttpRqtStateOpen* Instance();
    bool SendRequest(CHttpRequestHandler& engine, CHttpPkgBuilder& builder,
                     CHttpHeadHelper& head) override;
    bool PreHandleLastError(unsigned int error) override;

protected slots:
    void uploadProgress(qlonglong size, qlonglong totalsize);
    void httpReplyFinished();

private:
    enum Wait { NoWait, WaitHeaders, WaitEnd };
    void SetIgnoreSecureFailureOptions();
    QNetworkReply* WinHttpSendRequest(CHttpRequestHandler& engine, QNetworkRequest& request,
                                      CHttpHeadHelper& head, QByteArray data, Wait wait);
    void WriteFileDataToRequest(CHttpRequestHandler& engine, QNetworkRequest& request,
                                CHttpHeadHelper& head, QFile* file);
    bool HandleSecureFailureUsingSSL();

    QTimer m_uploadTimer;
};

class CHttpRqtStateSent : public CHttpRequestState {
    Q_OBJECT
public:
    static CHttpRqtStateSent* Instance();
    bool ReceiveResponse(CHttpRequestHandler& engine, CHttpHeadHelper& head) override;
    bool PreHandleLastError(unsigned int) override { return false; }

    // Repeats of a 407 and of the forms sign-in within one request.
    static constexpr int kMaxRounds = 3;

private:
    void OnRecHttpStatus_401();
    void OnRecHttpStatus_403();
    // Asks for a pair (over plain http always, the user name filled in);
    // over plain http it is left in the record's strUser and strPassword.
    void DomainLogin();
    // A 401 over plain http: the engine picks the challenge and writes the
    // answer of the next send (the record's plainNext).
    void PlainChallenge();
    void FBALogin(bool formsSignIn);
};

class CHttpRqtStateEnd : public CHttpRequestState {
    Q_OBJECT
public:
    static CHttpRqtStateEnd* Instance();
    void CloseRequest(CHttpRequestHandler& engine) override;
};
