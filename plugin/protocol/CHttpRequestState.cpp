#include "CHttpRequestState.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "CAuthProvider.h"
#include "CHttpCommand.h"
#include "CHttpHeadHelper.h"
#include "CHttpAuthAnswer.h"
#include "CHttpRequestHandler.h"
#include "CLowDelaySockets.h"
#include "CPlainHttpTransport.h"
#include "CResourcesMgr.h"
#include "CUIProgressCtrler.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"

namespace {
class CNoFBALogin : public IFBALogin {
public:
    bool ExtractCookies(const QString&) override { return false; }
    Result SignIn(CURLanalyzer&, bool) override { return Failed; }
};
CNoFBALogin s_noFBALogin;
IFBALogin* s_pFBALogin = nullptr;

QString Key(const _http_request_info* r) {
    return r && r->pURLanalyzer ? r->pURLanalyzer->GetHostURLWithPort() : QString();
}

// Qt reads "%2e" as "." and sends a path with its dot segments resolved:
// "x/%2e%2e/a.pdf" would ask for the parent's "a.pdf", another document than
// the one named. Such a path is not sent; a "." names the same resource.
bool HasParentSegment(const QUrl& url) {
    for (const QString& segment : url.path(QUrl::FullyEncoded).split('/'))
        if (QUrl::fromPercentEncoding(segment.toLatin1()) == "..")
            return true;
    return false;
}

bool IsDownload(const _http_request_info* r) {
    return r->pOwner && r->pOwner->IsDownloadFile();
}

// An answer that passed the in-memory bound fails the request with 299; the
// status it came with is not the outcome.
void RefuseOversizedReply(_http_request_info* r) {
    if (!r->bReplyTooLarge)
        return;
    r->nHttpStatus = 0;
    r->nLocalError = QNetworkReply::UnknownContentError;
    throw 0;
}

// An upload's file as Qt reads it: on this thread, a piece of 16 KiB each
// time its network thread asks for one through this thread's event loop. A
// loop that sleeps between pieces pays two thread wake-ups for each, about
// half the speed of a fast network; so while pieces are asked for in close
// succession a zero timer keeps the loop from sleeping, and after a quiet
// spell it sleeps again, so that a slow network costs no CPU.
class CUploadSource : public QIODevice {
public:
    CUploadSource(QFile* file, QObject* waitScope) : m_file(file) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_sinceRead.start();
        m_awake = new QTimer(waitScope);
        m_awake->setInterval(0);
        QObject::connect(m_awake, &QTimer::timeout, this, [this] {
            if (m_sinceRead.nsecsElapsed() > kQuietNs)
                m_awake->stop();
        });
    }
    ~CUploadSource() override { delete m_awake; }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_file->size(); }
    bool seek(qint64 pos) override { return QIODevice::seek(pos) && m_file->seek(pos); }

protected:
    qint64 readData(char* data, qint64 max) override {
        m_sinceRead.start();
        if (m_awake && !m_awake->isActive())
            m_awake->start();
        return m_file->read(data, max);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static constexpr qint64 kQuietNs = 250 * 1000;
    QFile* m_file;
    QElapsedTimer m_sinceRead;
    QPointer<QTimer> m_awake;  // goes with the wait or with this device
};

// SHA-256 as openssl prints it: upper-case hex pairs joined by colons.
QString Fingerprint(const QByteArray& digest) {
    return QString::fromLatin1(digest.toHex(':').toUpper());
}
}  // namespace

IFBALogin* IFBALogin::current() {
    return s_pFBALogin ? s_pFBALogin : &s_noFBALogin;
}

IFBALogin* IFBALogin::install(IFBALogin* login) {
    IFBALogin* previous = s_pFBALogin;
    s_pFBALogin = login;
    return previous;
}

void CHttpRequestState::ChangeState(CHttpRequestHandler* engine, CHttpRequestState* next) {
    engine->ChangeState(next);
    next->SetRecord(engine->GetRecord());
}

// ---- Initial

CHttpRqtStateInitial* CHttpRqtStateInitial::Instance() {
    static CHttpRqtStateInitial s_state;
    return &s_state;
}

void CHttpRqtStateInitial::ClearRequest(CHttpRequestHandler&) {
    if (m_pRecord->pReply) {
        if (m_pRecord->pReply->isRunning())
            m_pRecord->pReply->abort();
        m_pRecord->pReply->deleteLater();
        m_pRecord->pReply = nullptr;
    }
    m_pRecord->pAnswer.reset();
    m_pRecord->pAnswerReply = nullptr;
    delete m_pRecord->pRequest;
    m_pRecord->pRequest = nullptr;
}

void CHttpRqtStateInitial::TrytoAddCredentials(QNetworkRequest*) {
    _http_request_info* r = m_pRecord;
    // Over plain http the engine writes the Authorization itself, at each
    // send (PlainAuthorize): Qt is not given a pair there.
    if (!r->pURLanalyzer->UseSSLorNot())
        return;
    CAuthProvider& auth = CAuthProvider::GetInstance();
    const QString key = Key(r);
    if (!auth.ExistDomainAccount(key))
        return;
    auth.GetDomainAccount(key, r->strUser, r->strPassword);
    r->bHaveCredentials = true;
}

void CHttpRqtStateInitial::OpenRequest(CHttpRequestHandler& engine, CHttpHeadHelper& head) {
    SetRecord(engine.GetRecord());
    if (!m_pRecord || !m_pRecord->pURLanalyzer)
        return;
    CURLanalyzer* target = m_pRecord->pURLanalyzer;
    if (target->GetInternetPort() == 0)
        return;  // no http or https: nothing is sent
    ClearRequest(engine);
    // plain http goes through CPlainHttpTransport, which has no manager
    m_pRecord->pManager = target->UseSSLorNot() ? engine.Manager(Key(m_pRecord)) : nullptr;
    m_pRecord->method = head.GetHttpMethod().toUtf8();

    QUrl url;
    url.setScheme(target->UseSSLorNot() ? "https" : "http");
    url.setHost(target->GetHostName(), QUrl::DecodedMode);
    url.setPort(target->GetInternetPort());
    // May run a nested request (the site URL) and throw when it fails.
    const QString path = head.GetHttpObjectPath();
    SetRecord(engine.GetRecord());
    url.setPath(path, QUrl::TolerantMode);
    qDebug().noquote() << "GetHpptObjectName " + path + " http math " + head.GetHttpMethod();
    if (HasParentSegment(url))
        throw 0;

    QNetworkRequest* request = new QNetworkRequest(url);
    m_pRecord->pRequest = request;
    request->setHeader(QNetworkRequest::UserAgentHeader, "Tarnwick 2.1");
    request->setRawHeader("Accept-Language", "*/*");
    // Left to itself Qt asks for gzip and expands the answer unseen: past the
    // download's length check and past any bound on what is kept in memory.
    request->setRawHeader("Accept-Encoding", "identity");
    request->setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::ManualRedirectPolicy);
    // The cookie line of the forms sign-in is the only cookie sent.
    request->setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request->setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    TrytoAddCredentials(request);

    QString block;
    head.GetFinalAdditionalHeaders(block);
    if (!block.isEmpty()) {
        for (const QString& line : block.split("\r\n")) {
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request->setRawHeader(line.left(colon).toUtf8(), line.mid(colon + 1).toUtf8());
        }
    }
    ChangeState(&engine, CHttpRqtStateOpen::Instance());
}

namespace {
// Bodies above this wait for "100 Continue" over plain http, as curl's do.
const qint64 kExpectContinueSize = qint64(1) << 20;

QString NtlmTag(const QString& user) {
    return "ntlm:" + user;
}

bool IsPlain(const _http_request_info* r) {
    return r->pURLanalyzer && !r->pURLanalyzer->UseSSLorNot();
}

CHttpAuthAnswer::Challenge DigestOf(const CAuthProvider::_plain_sign_in& s) {
    return CHttpAuthAnswer::Challenge{"digest", s.digestParams, QByteArray()};
}

// The Authorization of a plain-http send: the answer a 401 chose, or what
// the server's current sign-in sends ahead (Basic, the next Digest count,
// NTLM's negotiate message on a connection it has not signed in).
void PlainAuthorize(_http_request_info* r, QNetworkRequest& request) {
    _http_request_info::PlainAnswer a = r->plainNext;
    r->plainNext = _http_request_info::PlainAnswer();
    if (!a.bSet) {
        r->nNtlmStage = 0;
        CAuthProvider::_plain_sign_in* s = CAuthProvider::GetInstance().CurrentPlainSignIn(Key(r));
        if (s && s->strSpace.startsWith("basic:")) {
            a = {true, CHttpAuthAnswer::Basic(s->strUser, s->strPassword), s->strSpace, true, 0};
        } else if (s && s->strSpace.startsWith("digest:")) {
            a = {true,
                 CHttpAuthAnswer::Digest(DigestOf(*s), s->strUser, s->strPassword, r->method,
                                         CPlainHttpTransport::RequestTarget(request.url()),
                                         ++s->nDigestCount),
                 s->strSpace, true, 0};
        } else if (s && s->strSpace == "ntlm") {
            QString tag;
            const int c = CPlainHttpTransport::Instance().NextConnection(request.url(), &tag);
            a = {true, QByteArray(), s->strSpace, false, c};
            if (tag != NtlmTag(s->strUser)) {
                a.value = "NTLM " + CHttpAuthAnswer::NtlmNegotiate();
                r->nNtlmStage = 1;
                r->strNtlmUser = s->strUser;
                r->strNtlmPassword = s->strPassword;
            }
        }
    }
    request.setRawHeader("Authorization", a.value);  // empty: none
    r->plainSent = a;
}

// An answer other than 401: the sign-in it went with is the server's
// current one, and a connection NTLM signed in is marked so.
void PlainAnswered(_http_request_info* r, QNetworkReply* reply) {
    const QString space = r->plainSent.strSpace;
    if (space.isEmpty())
        return;
    CAuthProvider& auth = CAuthProvider::GetInstance();
    auth.SetCurrentPlainSpace(Key(r), space);
    auto* plain = qobject_cast<CPlainHttpReply*>(reply);
    CAuthProvider::_plain_sign_in* s = auth.PlainSignIn(Key(r), space);
    if (space == "ntlm" && r->nNtlmStage == 2 && plain && s) {
        CPlainHttpTransport::Instance().SetTag(plain->ConnectionId(), NtlmTag(s->strUser));
        ++r->nNtlmSignIns;
    }
    r->nNtlmStage = 0;
}
}  // namespace

// ---- Open

CHttpRqtStateOpen* CHttpRqtStateOpen::Instance() {
    static CHttpRqtStateOpen s_state;
    return &s_state;
}

void CHttpRqtStateOpen::SetIgnoreSecureFailureOptions() {
    // Verification stays on; the engine ignores a failure only for the
    // certificate the user accepted (its SHA-256), see sslErrors().
    m_pRecord->sslErrors.clear();
    m_pRecord->peerDigest.clear();
}

QNetworkReply* CHttpRqtStateOpen::WinHttpSendRequest(CHttpRequestHandler& engine,
                                                     QNetworkRequest& request,
                                                     CHttpHeadHelper& head, QByteArray data,
                                                     Wait wait) {
    const QString method = head.GetHttpMethod();
    qDebug().noquote() << "current http method " + method;
    QNetworkAccessManager* m = m_pRecord->pManager;
    QNetworkReply* reply;
    if (IsPlain(m_pRecord)) {
        PlainAuthorize(m_pRecord, request);
        reply = CPlainHttpTransport::Instance().Send(request, method.toUtf8(), data, nullptr,
                                                     m_pRecord->plainSent.nConnection);
    } else if (method == "GET")
        reply = m->get(request);
    else if (method == "HEAD")
        reply = m->head(request);
    else if (method == "POST")
        reply = m->post(request, data);
    else if (method == "PUT")
        reply = m->put(request, data);
    else
        reply = m->sendCustomRequest(request, method.toUtf8());
    // the transport's own sockets are switched when they connect
    if (!data.isEmpty() && !IsPlain(m_pRecord))
        CLowDelaySockets::ForReply(reply);
    if (wait == WaitHeaders)
        CHttpRequestHandler::BoundDownload(reply);
    if (m_pRecord->pReply)
        m_pRecord->pReply->deleteLater();
    m_pRecord->pReply = reply;
    m_pRecord->bAnsweredThisReply = false;
    m_pRecord->bReplyTooLarge = false;
    engine.ReadAnswerAsItArrives(wait == WaitEnd ? reply : nullptr);
    if (wait != NoWait) {
        engine.WaitForReply(reply, wait == WaitHeaders, QEventLoop::ExcludeUserInputEvents);
        qDebug() << "reply error" << reply->error();
    }
    return reply;
}

void CHttpRqtStateOpen::WriteFileDataToRequest(CHttpRequestHandler& engine,
                                               QNetworkRequest& request, CHttpHeadHelper&,
                                               QFile* file) {
    if (!file || !m_pRecord || !m_pRecord->pURLanalyzer)
        return;
    if (!file->isOpen() || !file->seek(0))
        throw 0;
    CUIProgressCtrler& progress = CUIProgressCtrler::Instance();
    progress.CreateUIProgress();
    progress.SetProgressText(tr("Uploading..."));
    qDebug() << "current http method "
             << "PUT";
    QObject scope;
    CUploadSource* source = nullptr;  // the body; none for a sign-in's HEAD
    QNetworkReply* reply;
    m_pRecord->bSignInProbe = false;
    if (IsPlain(m_pRecord)) {
        // A large body waits for the server's go-ahead: a refusal (a sign-in
        // the server no longer takes, a stale nonce) comes before it went.
        if (file->size() > kExpectContinueSize)
            request.setRawHeader("Expect", "100-continue");
        PlainAuthorize(m_pRecord, request);
        CPlainHttpTransport& transport = CPlainHttpTransport::Instance();
        if (m_pRecord->nNtlmStage != 0 && !m_pRecord->bNoSignInProbe) {
            // NTLM signs in the connection, not the request: its messages go
            // on a HEAD, and the body follows on the connection signed in.
            QNetworkRequest probe(request);
            probe.setRawHeader("Expect", QByteArray());
            m_pRecord->bSignInProbe = true;
            reply = transport.Send(probe, "HEAD", QByteArray(), nullptr,
                                   m_pRecord->plainSent.nConnection);
        } else {
            source = new CUploadSource(file, &scope);
            reply = transport.Send(request, "PUT", QByteArray(), source,
                                   m_pRecord->plainSent.nConnection);
        }
    } else {
        source = new CUploadSource(file, &scope);
        reply = m_pRecord->pManager->put(request, source);
        CLowDelaySockets::ForReply(reply);
    }
    if (source)
        source->setParent(reply);
    if (m_pRecord->pReply)
        m_pRecord->pReply->deleteLater();
    m_pRecord->pReply = reply;
    m_pRecord->bAnsweredThisReply = false;
    m_pRecord->bReplyTooLarge = false;
    engine.ReadAnswerAsItArrives(nullptr);
    QEventLoop loop;
    engine.BoundReply(reply, &scope);
    connect(
        reply, &QNetworkReply::uploadProgress, &scope,
        [this](qint64 s, qint64 t) { uploadProgress(s, t); }, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    m_uploadTimer.setSingleShot(true);
    connect(&m_uploadTimer, &QTimer::timeout, reply, &QNetworkReply::abort);
    m_uploadTimer.start(CHttpRequestHandler::Timeout());
    if (!reply->isFinished())
        loop.exec(QEventLoop::AllEvents);
    m_uploadTimer.stop();
    m_uploadTimer.disconnect(reply);
    httpReplyFinished();
}

void CHttpRqtStateOpen::uploadProgress(qlonglong size, qlonglong totalsize) {
    m_uploadTimer.start(CHttpRequestHandler::Timeout());
    CHttpRequestHandler::ShowProgress(size, totalsize);
}

void CHttpRqtStateOpen::httpReplyFinished() {
    CUIProgressCtrler::Instance().DestroyUIProgress();
}

bool CHttpRqtStateOpen::SendRequest(CHttpRequestHandler& engine, CHttpPkgBuilder& builder,
                                    CHttpHeadHelper& head) {
    SetRecord(engine.GetRecord());
    if (!m_pRecord || !m_pRecord->pRequest)
        return false;
    if (m_pRecord->nHttpStatus == 403) {
        // the forms sign-in stored a cookie line: a new request carries it
        m_pRecord->nHttpStatus = 0;
        ChangeState(&engine, CHttpRqtStateInitial::Instance());
        return false;
    }
    SetIgnoreSecureFailureOptions();
    const bool download = IsDownload(m_pRecord);
    qint64 uploadSize = -1;  // of a body that went from a file, not a sign-in's HEAD
    if (builder.PkgBodyContainsPDFFile()) {
        QFile* file = builder.GetPkgBodyFile();
        if (!file)
            return false;
        WriteFileDataToRequest(engine, *m_pRecord->pRequest, head, file);
        if (!m_pRecord->bSignInProbe)
            uploadSize = file->size();
    } else {
        _t_KZ_ByteString* body = builder.GetHttpPkgBody();
        QByteArray data;
        if (body) {
            data = QByteArray(KZByteStringCastToLPCSTR(body), KZByteStringGetLength(body));
            qDebug().noquote() << "post lspSOAPPack " + QString::number(data.size()) + " bytes";
        }
        WinHttpSendRequest(engine, *m_pRecord->pRequest, head, data,
                           download ? WaitHeaders : WaitEnd);
    }
    RefuseOversizedReply(m_pRecord);
    QNetworkReply* reply = m_pRecord->pReply;
    const QNetworkReply::NetworkError error = reply->error();
    const unsigned status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toUInt();
    if (status != 0 && status != 401 && status != 407)
        engine.SettleSignIn(Key(m_pRecord));
    // A server that answered before the whole body went did not take the
    // document, whatever its status says.
    auto* plain = qobject_cast<CPlainHttpReply*>(reply);
    if (plain && uploadSize >= 0 && status >= 200 && status < 300 &&
        plain->BodyBytesSent() < uploadSize) {
        m_pRecord->nLocalError = QNetworkReply::ProtocolFailure;
        throw 0;
    }
    const int ntlmStage = m_pRecord->nNtlmStage;
    if (status != 0 && status != 401 && IsPlain(m_pRecord))
        PlainAnswered(m_pRecord, reply);
    if (m_pRecord->bSignInProbe && status != 0 && status != 401) {
        // The HEAD signed the connection in (whatever it says of the
        // document): now the upload itself. A HEAD answered without asking
        // for the sign-in says nothing of the upload's: its messages go on
        // the upload then.
        m_pRecord->bSignInProbe = false;
        if (ntlmStage != 2)
            m_pRecord->bNoSignInProbe = true;
        ChangeState(&engine, CHttpRqtStateInitial::Instance());
        return false;
    }
    if (download && status >= 200 && status < 300) {
        // the file writer judges the body, however it ended
        ChangeState(&engine, CHttpRqtStateSent::Instance());
        return true;
    }
    switch (error) {
        case QNetworkReply::NoError:
        case QNetworkReply::ContentAccessDenied:
        case QNetworkReply::AuthenticationRequiredError:
        case QNetworkReply::InternalServerError:
            ChangeState(&engine, CHttpRqtStateSent::Instance());
            return true;
        default:
            break;
    }
    m_pRecord->nLocalError = error;
    // A refusal (400 and above) is the outcome. A head that announced an
    // answer is not when the network failed it afterwards (a wait that ran
    // out, a connection cut): that failure is, as when no head came.
    if (status >= 400)
        m_pRecord->nHttpStatus = status;
    if (PreHandleLastError(error)) {
        ChangeState(&engine, CHttpRqtStateInitial::Instance());
        return false;
    }
    throw 0;
}

bool CHttpRqtStateOpen::PreHandleLastError(unsigned int error) {
    return error == QNetworkReply::SslHandshakeFailedError && HandleSecureFailureUsingSSL();
}

bool CHttpRqtStateOpen::HandleSecureFailureUsingSSL() {
    if (!m_pRecord || !m_pRecord->pURLanalyzer || m_pRecord->peerDigest.isEmpty())
        return false;
    CAuthProvider& auth = CAuthProvider::GetInstance();
    if (auth.m_bProbeMode && auth.m_bProbeAccepted)
        return false;
    QStringList problems;
    for (const QSslError& e : m_pRecord->sslErrors)
        problems << e.errorString();
    QString text =
        tr("This action requires a secure connection and server authentication.\nThe certificate "
           "issuer for this site is untrusted or unknown.\nWould you like to proceed?");
    text += "\n\n" + tr("Server: %1").arg(m_pRecord->pURLanalyzer->GetHostNameWithPort());
    text += "\n" + problems.join("\n");
    text += "\n" + tr("SHA-256 fingerprint: %1").arg(Fingerprint(m_pRecord->peerDigest));
    const int answer =
        CResourcesMgr::GetInstance().ShowCombinedConfirmMsgBox(text, QString(), true, nullptr);
    if (answer == KR_MB_YES) {
        auth.SetIgnoreSecureFailure(Key(m_pRecord), m_pRecord->peerDigest);
        if (auth.m_bProbeMode)
            auth.m_bProbeAccepted = true;
        return true;
    }
    m_pRecord->bCancelled = true;
    return false;
}

// ---- Sent

CHttpRqtStateSent* CHttpRqtStateSent::Instance() {
    static CHttpRqtStateSent s_state;
    return &s_state;
}

bool CHttpRqtStateSent::ReceiveResponse(CHttpRequestHandler& engine, CHttpHeadHelper&) {
    SetRecord(engine.GetRecord());
    if (!m_pRecord || !m_pRecord->pRequest || !m_pRecord->pReply)
        return false;
    QNetworkReply* reply = m_pRecord->pReply;
    QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) {
        m_pRecord->nLocalError = reply->error();
        throw 0;
    }
    const unsigned status = statusValue.toUInt();
    const bool download = IsDownload(m_pRecord);
    if (status != 401)
        m_pRecord->nHttpStatus = status;
    if ((status == 401 || status == 403) && !m_pRecord->bAutoHandleUnauth) {
        m_pRecord->nHttpStatus = status;
        throw 0;
    }
    if (status >= 200 && status < 300 && status != 206) {
        // a download stays in Sent: the file writer reads and checks its body
        if (!download)
            ChangeState(&engine, CHttpRqtStateEnd::Instance());
        return true;
    }
    if (download) {
        // the answer is no body to save: let it end, then judge it as any other
        engine.WaitForReply(reply, false, QEventLoop::ExcludeUserInputEvents);
        RefuseOversizedReply(m_pRecord);
        if (reply->error() != QNetworkReply::NoError)
            m_pRecord->nLocalError = reply->error();
    }
    switch (status) {
        case 401:
            OnRecHttpStatus_401();
            ChangeState(&engine, CHttpRqtStateOpen::Instance());
            return false;
        case 403:
            if (++m_pRecord->nFormsRounds > kMaxRounds)
                throw 0;
            OnRecHttpStatus_403();
            ChangeState(&engine, CHttpRqtStateOpen::Instance());
            return false;
        case 407:
            if (++m_pRecord->nProxyRounds > kMaxRounds)
                throw 0;
            ChangeState(&engine, CHttpRqtStateOpen::Instance());
            return false;
        default:
            throw 0;
    }
}

void CHttpRqtStateSent::OnRecHttpStatus_401() {
    _http_request_info* r = m_pRecord;
    if (!r || !r->pRequest || !r->pURLanalyzer)
        return;
    if (!r->pURLanalyzer->UseSSLorNot()) {
        r->nHttpStatus = 401;
        PlainChallenge();
        return;
    }
    // Qt keeps what was tried in its cache and would send it unasked.
    CHttpRequestHandler::GetInstance().ClearAccessCache();
    // from the second 401 in a row on
    if (r->nHttpStatus == 401)
        DomainLogin();
    r->nHttpStatus = 401;
    CAuthProvider& auth = CAuthProvider::GetInstance();
    const QString key = Key(r);
    r->bHaveCredentials = auth.ExistDomainAccount(key);
    if (r->bHaveCredentials)
        auth.GetDomainAccount(key, r->strUser, r->strPassword);
}

void CHttpRqtStateSent::DomainLogin() {
    _http_request_info* r = m_pRecord;
    if (!r || !r->pURLanalyzer)
        return;
    CAuthProvider& auth = CAuthProvider::GetInstance();
    const QString key = Key(r);
    const bool plain = !r->pURLanalyzer->UseSSLorNot();
    if (!plain && auth.ExistDomainAccount(key) && !auth.IsResetNoDomainAccount(key)) {
        auth.ResetNoDomainAccount(key);
        return;
    }
    QString user, password;
    bool save = false;
    bool asked = false;
    CDomainLogin login(r->pURLanalyzer->GetHostName());
    BasicDomainAuthStore& store = auth.GetAuthStore();
    store.setUrl(QUrl(key));
    if (plain) {
        // Remembered passwords go over https only; the dialog is filled in
        // with the user name the process knows for the server.
        user = r->strRefusedUser;
        if (user.isEmpty())
            auth.GetDomainAccount(key, user, password);
        if (user.isEmpty())
            user = auth.PlainUserName(key);
        if (user.isEmpty())
            store.fetchCreatentialFromUsername(user, password);
        password.clear();
        login.CustomLogon(user, password, save);
        asked = true;
    } else if (!store.fetchCreatentialFromUsername(user, password)) {
        login.CustomLogon(user, password, save);
        asked = true;
    }
    if (login.IsCancelled()) {
        r->bCancelled = true;
        throw 0;
    }
    if (asked && save && !user.isEmpty() && !password.isEmpty())
        store.createCredentialForUsername(user, password);
    auth.AddDomainAccount(key, user, password);
    r->strUser = user;
    r->strPassword = password;
}

void CHttpRqtStateSent::PlainChallenge() {
    _http_request_info* r = m_pRecord;
    CAuthProvider& auth = CAuthProvider::GetInstance();
    CPlainHttpTransport& transport = CPlainHttpTransport::Instance();
    const QString key = Key(r);
    auto* reply = qobject_cast<CPlainHttpReply*>(r->pReply);
    const QList<CHttpAuthAnswer::Challenge> challenges =
        CHttpAuthAnswer::Parse(reply ? reply->Challenges() : QList<QByteArray>());
    const int connection = reply ? reply->ConnectionId() : 0;
    const QUrl url = r->pRequest->url();
    // still kept, so that the next message of NTLM goes on it
    const bool kept =
        connection && transport.NextConnection(url, nullptr, connection) == connection;
    const _http_request_info::PlainAnswer sent = r->plainSent;
    r->plainSent = _http_request_info::PlainAnswer();

    // a connection whose sign-in was refused may keep the refusal (some
    // servers answer every later negotiate message on it without a challenge)
    bool refused = false;
    if (r->nNtlmStage == 1) {
        // the negotiate message went: its challenge message is answered with
        // the same pair, on the same connection
        r->nNtlmStage = 0;
        bool offered = false;
        for (const CHttpAuthAnswer::Challenge& c : challenges) {
            if (c.scheme != "ntlm")
                continue;
            offered = true;
            const QByteArray answer =
                kept && !c.token.isEmpty()
                    ? CHttpAuthAnswer::NtlmAuthenticate(c.token, r->strNtlmUser, r->strNtlmPassword)
                    : QByteArray();
            if (answer.isEmpty())
                continue;
            r->plainNext = {true, "NTLM " + answer, "ntlm", true, connection};
            r->nNtlmStage = 2;
            return;
        }
        if (offered) {
            // No challenge to answer on that connection: it came without one,
            // or the server closed the connection after it. One more try on a
            // new connection; then the 401 is the outcome.
            if (++r->nNtlmRetries > 1)
                throw 0;
            r->plainNext = {true, "NTLM " + CHttpAuthAnswer::NtlmNegotiate(), "ntlm", false,
                            CPlainHttpTransport::kFresh};
            r->nNtlmStage = 1;
            return;
        }
        // NTLM is no longer offered: the server asks for another sign-in
    } else if (sent.bCarriesPair) {
        // the server refused the pair it carried
        CAuthProvider::_plain_sign_in* held = auth.PlainSignIn(key, sent.strSpace);
        if (held && sent.strSpace.startsWith("digest:") && r->nStaleRedos == 0) {
            // a nonce gone stale is no refusal of the pair (redone once: a
            // server that calls every nonce stale refuses)
            for (const CHttpAuthAnswer::Challenge& c : challenges) {
                if (!CHttpAuthAnswer::CanAnswerDigest(c) ||
                    "digest:" + QString::fromUtf8(c.params.value("realm")) != sent.strSpace ||
                    c.params.value("stale").toLower() != "true")
                    continue;
                ++r->nStaleRedos;
                held->digestParams = c.params;
                held->nDigestCount = 1;
                r->plainNext = {
                    true,
                    CHttpAuthAnswer::Digest(c, held->strUser, held->strPassword, r->method,
                                            CPlainHttpTransport::RequestTarget(url), 1),
                    sent.strSpace, true, 0};
                return;
            }
        }
        // Refused: NTLM's last message, or a pair whose space the server
        // names again. A challenge of another space only asks for that one.
        bool again = r->nNtlmStage == 2;
        for (const CHttpAuthAnswer::Challenge& c : challenges) {
            const QString realm = QString::fromUtf8(c.params.value("realm"));
            if ((c.scheme == "basic" && sent.strSpace == "basic:" + realm) ||
                (c.scheme == "digest" && sent.strSpace == "digest:" + realm))
                again = true;
        }
        if (again) {
            r->strRefusedUser = held ? held->strUser : r->strNtlmUser;
            auth.ForgetPlainSignIn(key, sent.strSpace);
            refused = true;
        }
    } else if (sent.strSpace == "ntlm" && r->nNtlmSignIns > 0) {
        // signed in on this connection a moment ago, and asked again: the
        // server does not keep NTLM on its connections
        throw 0;
    }
    r->nNtlmStage = 0;

    // The strongest scheme offered that this engine answers, whatever was
    // refused: a mistyped password is asked again for the same scheme, and
    // Basic goes only where nothing stronger is offered.
    struct Option {
        QString space;
        CHttpAuthAnswer::Challenge c;
    };
    QList<Option> options;
    for (const CHttpAuthAnswer::Challenge& c : challenges)
        if (c.scheme == "ntlm" && c.token.isEmpty()) {
            options << Option{"ntlm", c};
            break;
        }
    for (const CHttpAuthAnswer::Challenge& c : challenges)
        if (CHttpAuthAnswer::CanAnswerDigest(c))
            options << Option{"digest:" + QString::fromUtf8(c.params.value("realm")), c};
    for (const CHttpAuthAnswer::Challenge& c : challenges)
        if (c.scheme == "basic")
            options << Option{"basic:" + QString::fromUtf8(c.params.value("realm")), c};
    if (options.isEmpty())
        throw 0;  // nothing this engine can answer: the 401 is the outcome
    const Option chosen = options.first();

    CAuthProvider::_plain_sign_in* held = auth.PlainSignIn(key, chosen.space);
    if (!held) {
        // Only a pair typed for this very sign-in answers it: one typed for
        // another realm or scheme of the server asks again.
        DomainLogin();
        CAuthProvider::_plain_sign_in typed;
        typed.strSpace = chosen.space;
        typed.strUser = r->strUser;
        typed.strPassword = r->strPassword;
        r->strUser.clear();
        r->strPassword.clear();
        auth.AddPlainSignIn(key, typed);
        held = auth.PlainSignIn(key, chosen.space);
        if (!held) {
            // an empty name or password: sent without, and the next 401 asks
            r->plainNext = {true, QByteArray(), QString(), false, 0};
            return;
        }
    }
    if (chosen.space.startsWith("basic:")) {
        r->plainNext = {true, CHttpAuthAnswer::Basic(held->strUser, held->strPassword),
                        chosen.space, true, 0};
    } else if (chosen.space.startsWith("digest:")) {
        held->digestParams = chosen.c.params;
        held->nDigestCount = 1;
        r->plainNext = {
            true,
            CHttpAuthAnswer::Digest(chosen.c, held->strUser, held->strPassword, r->method,
                                    CPlainHttpTransport::RequestTarget(url), 1),
            chosen.space, true, 0};
    } else {
        r->plainNext = {true, "NTLM " + CHttpAuthAnswer::NtlmNegotiate(), chosen.space, false,
                        refused ? CPlainHttpTransport::kFresh
                        : kept  ? connection
                                : 0};
        r->nNtlmStage = 1;
        r->strNtlmUser = held->strUser;
        r->strNtlmPassword = held->strPassword;
    }
}

void CHttpRqtStateSent::OnRecHttpStatus_403() {
    if (m_pRecord && m_pRecord->pRequest && m_pRecord->pURLanalyzer)
        FBALogin(true);
}

void CHttpRqtStateSent::FBALogin(bool formsSignIn) {
    _http_request_info* r = m_pRecord;
    if (!r || !r->pURLanalyzer)
        return;
    CAuthProvider& auth = CAuthProvider::GetInstance();
    const QString key = Key(r);
    IFBALogin* login = IFBALogin::current();
    if (!auth.ExistCookie(key) && login->ExtractCookies(key) && auth.ExistCookie(key))
        return;
    auth.DelCookie(key);
    switch (login->SignIn(*r->pURLanalyzer, formsSignIn)) {
        case IFBALogin::SignedIn:
            return;
        case IFBALogin::Cancelled:
            r->bCancelled = true;
            throw 0;
        default:
            r->nHttpStatus = 403;
            throw 0;
    }
}

// ---- End

CHttpRqtStateEnd* CHttpRqtStateEnd::Instance() {
    static CHttpRqtStateEnd s_state;
    return &s_state;
}

void CHttpRqtStateEnd::CloseRequest(CHttpRequestHandler& engine) {
    engine.CleanRecord(engine.GetRecord());
}
