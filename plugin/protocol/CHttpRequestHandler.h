// The request engine: the only place that performs HTTP. A command hands it a
// head helper and a body; the engine runs one request through the states
// (Initial, Open, Sent, End), waiting in local event loops on the user-interface
// thread, and either succeeds or reports the failure through the command's
// handler chain. Inside, a failure is the thrown integer 0; none leaves
// ProcessHttpRequest. The reply stays readable until the next request.
//
// One request at a time: a top-level request while one runs is refused (false);
// a request needed while another is composed runs inside a memento.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QSet>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <memory>

#include "CElementTextDropper.h"
#include "KRHostAPI.h"

class CHttpCommand;
class CURLanalyzer;
class CHttpHeadHelper;
class CHttpPkgBuilder;
class CHttpRequestState;
class QAuthenticator;
class QFile;
class QNetworkAccessManager;
class QNetworkRequest;

struct _http_request_info {
    QNetworkReply* pReply = nullptr;
    // https only (plain http goes through CPlainHttpTransport); not owned
    QNetworkAccessManager* pManager = nullptr;
    QNetworkRequest* pRequest = nullptr;
    unsigned nHttpStatus = 0;
    unsigned nLocalError = 0;
    bool bCancelled = false;
    CURLanalyzer* pURLanalyzer = nullptr;
    bool bAutoHandleUnauth = true;

    CHttpCommand* pOwner = nullptr;
    // The credentials the next challenge of this request is answered with,
    // once per reply; over https only.
    QString strUser;
    QString strPassword;
    bool bHaveCredentials = false;
    bool bAnsweredThisReply = false;
    bool bReplyTooLarge = false;  // the latest answer passed the in-memory bound
    // The answer of pAnswerReply as read while it arrived, without the text
    // its command leaves unread (ReadAnswerAsItArrives).
    std::unique_ptr<CElementTextDropper> pAnswer;
    QNetworkReply* pAnswerReply = nullptr;
    int nProxyRounds = 0;
    int nFormsRounds = 0;
    // Over plain http (CPlainHttpTransport) the engine answers challenges
    // itself: what the next send carries, and what the latest one carried.
    struct PlainAnswer {
        bool bSet = false;
        QByteArray value;           // the Authorization value; empty: none
        QString strSpace;           // the sign-in it belongs to
        bool bCarriesPair = false;  // Basic, Digest or NTLM's last message
        int nConnection = 0;        // the connection it prefers
    };
    QByteArray method;
    PlainAnswer plainNext, plainSent;
    int nNtlmStage = 0;  // 1 negotiate message sent, 2 authenticate message sent
    QString strNtlmUser, strNtlmPassword;
    int nNtlmRetries = 0;         // negotiate messages sent again on a new connection
    int nNtlmSignIns = 0;         // NTLM sign-ins this request completed
    int nStaleRedos = 0;          // Digest answers redone for a stale nonce
    bool bSignInProbe = false;    // an upload's NTLM message goes as a HEAD, without the body
    bool bNoSignInProbe = false;  // a HEAD passes unsigned: the upload carries them
    QString strRefusedUser;
    // The certificate failure of the latest send, for the prompt.
    QList<QSslError> sslErrors;
    QByteArray peerDigest;
};

class CReqstHandlerMemento {
public:
    CHttpRequestState* pState = nullptr;
    _http_request_info* pRecord = nullptr;
    // Taken under a running request: it lets one nested request through.
    bool bUnderActive = false;
};

class CHttpRequestHandler : public QObject {
    Q_OBJECT
public:
    static CHttpRequestHandler& GetInstance();
    ~CHttpRequestHandler() override;

    bool ProcessHttpRequest(CHttpCommand* cmd, CURLanalyzer* target, CHttpHeadHelper* head,
                            CHttpPkgBuilder* body, bool close);

    void PrepareRequest();
    void SetURLanalyzer(CURLanalyzer* target);
    void OpenRequest(CHttpHeadHelper& head);
    bool SendRequest(CHttpPkgBuilder& body, CHttpHeadHelper& head);
    bool ReceiveResponse(CHttpHeadHelper& head);
    void CloseRequest();
    void ChangeState(CHttpRequestState* state) { m_pState = state; }
    CHttpRequestState* GetState() const { return m_pState; }
    _http_request_info* GetRecord() const { return m_pRecord; }

    // Releases the request and, at unload, the network manager with it, so no
    // network object outlives the application.
    void Clean();
    // Releases the current request only (reply, request, values).
    void CleanRecord(_http_request_info* record);

    bool WriteServerResponseToXML(_t_KZ_XMLElement** out);
    // The same, the leading text of every element of that local name (with or
    // without a prefix) left out of the tree.
    bool WriteServerResponseToXML(_t_KZ_XMLElement** out, const QByteArray& unreadElement);
    // Empties, in place, the leading text of each element of that local name
    // (CElementTextDropper).
    static void DropElementText(QByteArray& xml, const QByteArray& localName);
    // When the record's command leaves an element unread, its answer on this
    // reply is read as it arrives and kept without that element's text: an
    // item answer is then never held whole, nor copied once more at its end.
    void ReadAnswerAsItArrives(QNetworkReply* reply);
    bool WriteServerResponseToBuffer(_t_KZ_ByteString* out);
    bool WriteServerResponseToBuffer(QString& out);
    // Streams the rest of the body into the file; true after an error-free end
    // with the announced length of bytes stored. A Content-Length that cannot
    // be read fails, and so does an answer in a content coding (the network
    // text with ProtocolFailure). The first write or flush that fails aborts
    // the reply at once and shows, with cmd, that the document could not be
    // saved on this computer, with the file's folder and the system's reason.
    // The caller closes the file with CloseDownloadedFile.
    bool WriteServerResponseToFile(QFile* file, CHttpCommand* cmd);
    // Creates the file (an existing file or link fails) readable by the user
    // only; a failed download removes it again.
    bool WriteServerResponseToFile(QString path, CHttpCommand* cmd);
    // Closes a downloaded file; false, with the same box (with cmd), when the
    // close fails to store what was written.
    static bool CloseDownloadedFile(QFile& file, CHttpCommand* cmd);
    static bool IsIdentityCoded(const QNetworkReply* reply);
    void WriteResponseHeadToBuffer(QString& out);
    qint64 GetContentLength();

    // A request is running (its transfer may pump user input): callers that
    // start workflows from a click refuse then.
    bool IsBusy() const { return m_nActive > 0; }
    CReqstHandlerMemento* CreateMemento();
    void SetMemento(CReqstHandlerMemento* memento);

    // Qt's manager for https; a server whose certificate exception was
    // removed gets one of its own from then on (DropConnections).
    QNetworkAccessManager* Manager(const QString& key = QString());
    // Forgets Qt's cached https credentials and settled sign-ins.
    void ClearAccessCache();
    // Closes the kept-alive connections of one https server: a certificate
    // accepted on them is asked about again on the next request. Other
    // servers keep theirs.
    void DropConnections(const QString& key);
    // Whether a request to the server (host URL with port) got an answer other
    // than 401 in the last minute, on connections kept since, so that a body
    // goes without a challenge. Over plain http with an NTLM sign-in, only
    // while a connection it signed in is kept.
    bool IsSignInSettled(const QString& key) const;
    void SettleSignIn(const QString& key);
    // Waits for the reply's end, or with headersOnly for its status, at most
    // the time-out; an expired wait aborts the reply. A whole answer is held
    // to the in-memory bound (BoundReply), not to a download's.
    void WaitForReply(QNetworkReply* reply, bool headersOnly, QEventLoop::ProcessEventsFlags flags);
    // A download's reply, before it starts: what it holds unread is bounded
    // from its first byte, whatever the speed of the file it goes to.
    static void BoundDownload(QNetworkReply* reply);
    // While the scope lives, an answer that grows past ReplyLimit() is aborted
    // and marked in the record (bReplyTooLarge) when it is the record's reply.
    void BoundReply(QNetworkReply* reply, QObject* scope);

    // The local error of a download that ended short of its announced length.
    static constexpr unsigned kDownloadEndedShort = 299;

    // 60 s; tests shorten it.
    static int Timeout() { return s_nTimeout; }
    static void SetTimeout(int ms) { s_nTimeout = ms; }
    // An answer kept in memory whole (SOAP, RPC, a listing, the body of a
    // refused download) longer than this fails its request with local error
    // 299. Downloads stream to disk; an answer read as it arrives counts what
    // it keeps (an item answer without its document's base64 text).
    static constexpr qint64 kMaxReplyInMemory = qint64(512) << 20;
    static qint64 ReplyLimit() { return s_nReplyLimit; }
    static void SetReplyLimit(qint64 bytes) { s_nReplyLimit = bytes; }  // tests shorten it
    // What a download's reply may hold unread. Qt's network thread hands over
    // at most this much and waits until this thread has read it all, reading
    // as much again from the connection meanwhile: about twice this is held,
    // however slowly the file takes it.
    static constexpr qint64 kDownloadBound = qint64(4) << 20;
    // 0 leaves downloads unbounded (benchmarks compare)
    static void SetDownloadBound(qint64 bytes) { s_nDownloadBound = bytes; }
    // The progress indicator for 64-bit sizes: scaled into int, busy when the
    // total is unknown.
    static void ShowProgress(qint64 size, qint64 total, bool pumpEvents = true);

protected slots:
    void downloadProgress(qlonglong size, qlonglong totalSize);
    void httpReplyFinished();
    void authenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    void sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

private:
    CHttpRequestHandler();
    // The rest of the reply's answer: the part kept as it arrived, or all of
    // it with the element's text dropped now.
    QByteArray TakeAnswer(const QByteArray& unreadElement);
    void ReadArrivedAnswer(QNetworkReply* reply);
    void downloadProgress(qlonglong size, qlonglong totalSize, bool pumpEvents);
    static QString FolderOf(const QFile& file);
    static void ShowSaveFailure(const QString& folder, const QString& reason);

    _http_request_info* m_pRecord = nullptr;
    CHttpRequestState* m_pState = nullptr;
    QTimer m_transferTimer;
    QNetworkAccessManager* m_pManager = nullptr;
    QHash<QString, QNetworkAccessManager*> m_ownManagers;  // https servers, see Manager()
    int m_nActive = 0;
    int m_nMementos = 0;
    QElapsedTimer m_clock;
    QHash<QString, qint64> m_settled;  // key -> m_clock time of the answer
    static int s_nTimeout;
    static qint64 s_nReplyLimit;
    static qint64 s_nDownloadBound;
};
