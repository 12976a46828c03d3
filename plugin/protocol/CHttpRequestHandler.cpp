#include "CHttpRequestHandler.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <climits>

#include "CAuthProvider.h"
#include "CHttpCommand.h"
#include "CHttpHeadHelper.h"
#include "CHttpRequestState.h"
#include "CPlainHttpTransport.h"
#include "CResourcesMgr.h"
#include "CUIProgressCtrler.h"
#include "CUnloadHooks.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"

int CHttpRequestHandler::s_nTimeout = 60000;
qint64 CHttpRequestHandler::s_nReplyLimit = CHttpRequestHandler::kMaxReplyInMemory;
qint64 CHttpRequestHandler::s_nDownloadBound = CHttpRequestHandler::kDownloadBound;

namespace {
// Bounds the open-send-receive loop; the states end every real sequence long
// before (the user answers each prompt).
const int kMaxSteps = 64;
// How long a server's answer keeps its sign-in settled.
const qint64 kSettledMs = 60000;

// The body goes to the file through one buffer of this size, written when
// full: the pieces the reply offers are as small as 4 KB over TLS.
const int kDownloadPiece = 1 << 20;

struct CActiveGuard {
    explicit CActiveGuard(int& n) : m_n(n) { ++m_n; }
    ~CActiveGuard() { Release(); }
    void Release() {
        if (m_bHeld)
            --m_n;
        m_bHeld = false;
    }
    int& m_n;
    bool m_bHeld = true;
};

// The reply's Content-Length: -1 without one; false when one is there that is
// not a number of digits within 64 bits. Qt joins a repeated header with ", ";
// repeats of one number count as that number.
bool AnnouncedLength(const QNetworkReply* reply, qint64& length) {
    length = -1;
    if (!reply->hasRawHeader("Content-Length"))
        return true;
    for (const QByteArray& part : reply->rawHeader("Content-Length").split(',')) {
        const QByteArray digits = part.trimmed();
        if (digits.isEmpty())
            return false;
        qint64 value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9' || value > (LLONG_MAX - (c - '0')) / 10)
                return false;
            value = value * 10 + (c - '0');
        }
        if (length >= 0 && value != length)
            return false;
        length = value;
    }
    return true;
}
}  // namespace

CHttpRequestHandler& CHttpRequestHandler::GetInstance() {
    static CHttpRequestHandler s_instance;
    return s_instance;
}

CHttpRequestHandler::CHttpRequestHandler() {
    m_transferTimer.setSingleShot(true);
    m_clock.start();
    // made first, so that it outlives the engine at exit: the engine's last
    // reply goes with it
    CPlainHttpTransport::Instance();
    CUnloadHooks::Add([] { CHttpRequestHandler::GetInstance().Clean(); });
}

CHttpRequestHandler::~CHttpRequestHandler() {
    Clean();
    delete m_pRecord;
}

QNetworkAccessManager* CHttpRequestHandler::Manager(const QString& key) {
    if (QNetworkAccessManager* own = m_ownManagers.value(key))
        return own;
    if (!m_pManager) {
        m_pManager = new QNetworkAccessManager(this);
        connect(m_pManager, &QNetworkAccessManager::authenticationRequired, this,
                &CHttpRequestHandler::authenticationRequired);
        connect(m_pManager, &QNetworkAccessManager::sslErrors, this,
                &CHttpRequestHandler::sslErrors);
    }
    return m_pManager;
}

void CHttpRequestHandler::ClearAccessCache() {
    m_settled.clear();
    if (m_pManager)
        m_pManager->clearAccessCache();
}

void CHttpRequestHandler::DropConnections(const QString& key) {
    m_settled.remove(key);
    if (!key.startsWith("https:")) {
        CPlainHttpTransport::Instance().CloseConnections(QUrl(key));
        return;
    }
    // Qt closes all of a manager's connections or none: the server's
    // requests go to a manager of its own from now on, and the shared one's
    // connections to it, no longer used, end when they idle out.
    if (QNetworkAccessManager* own = m_ownManagers.value(key)) {
        own->clearConnectionCache();
        return;
    }
    auto* own = new QNetworkAccessManager(this);
    connect(own, &QNetworkAccessManager::authenticationRequired, this,
            &CHttpRequestHandler::authenticationRequired);
    connect(own, &QNetworkAccessManager::sslErrors, this, &CHttpRequestHandler::sslErrors);
    m_ownManagers.insert(key, own);
}

bool CHttpRequestHandler::IsSignInSettled(const QString& key) const {
    auto it = m_settled.constFind(key);
    if (it == m_settled.constEnd() || m_clock.elapsed() - *it >= kSettledMs)
        return false;
    if (key.startsWith("https:"))
        return true;
    // NTLM signs in a connection: settled while one it signed in is kept
    CAuthProvider::_plain_sign_in* s = CAuthProvider::GetInstance().CurrentPlainSignIn(key);
    return !s || s->strSpace != "ntlm" ||
           CPlainHttpTransport::Instance().HasIdleTagged(QUrl(key), "ntlm:" + s->strUser);
}

void CHttpRequestHandler::SettleSignIn(const QString& key) {
    if (!key.isEmpty())
        m_settled.insert(key, m_clock.elapsed());
}

void CHttpRequestHandler::CleanRecord(_http_request_info* r) {
    if (!r)
        return;
    if (r->pReply) {
        r->pReply->disconnect(this);
        if (r->pReply->isRunning())
            r->pReply->abort();
        r->pReply->deleteLater();
        r->pReply = nullptr;
    }
    delete r->pRequest;
    r->pRequest = nullptr;
    r->pManager = nullptr;
    r->nHttpStatus = 0;
    r->nLocalError = 0;
    r->bCancelled = false;
    r->pURLanalyzer = nullptr;
    r->pOwner = nullptr;
    r->strUser.clear();
    r->strPassword.clear();
    r->bHaveCredentials = false;
    r->bAnsweredThisReply = false;
    r->bReplyTooLarge = false;
    r->pAnswer.reset();
    r->pAnswerReply = nullptr;
    r->nProxyRounds = 0;
    r->nFormsRounds = 0;
    r->method.clear();
    r->plainNext = _http_request_info::PlainAnswer();
    r->plainSent = _http_request_info::PlainAnswer();
    r->nNtlmStage = 0;
    r->strNtlmUser.clear();
    r->strNtlmPassword.clear();
    r->nNtlmRetries = 0;
    r->nNtlmSignIns = 0;
    r->nStaleRedos = 0;
    r->bSignInProbe = false;
    r->bNoSignInProbe = false;
    r->strRefusedUser.clear();
    r->sslErrors.clear();
    r->peerDigest.clear();
}

void CHttpRequestHandler::Clean() {
    CleanRecord(m_pRecord);
    m_settled.clear();
    delete m_pManager;  // its replies go with it
    m_pManager = nullptr;
    qDeleteAll(m_ownManagers);
    m_ownManagers.clear();
    if (CPlainHttpTransport* transport = CPlainHttpTransport::Existing())
        transport->CloseAll();
}

void CHttpRequestHandler::PrepareRequest() {
    CleanRecord(m_pRecord);
    if (!m_pRecord)
        m_pRecord = new _http_request_info;
    ChangeState(CHttpRqtStateInitial::Instance());
    m_pState->SetRecord(m_pRecord);
}

void CHttpRequestHandler::SetURLanalyzer(CURLanalyzer* target) {
    if (m_pRecord)
        m_pRecord->pURLanalyzer = target;
}

void CHttpRequestHandler::OpenRequest(CHttpHeadHelper& head) {
    if (!m_pState)
        throw 0;
    m_pState->OpenRequest(*this, head);
}

bool CHttpRequestHandler::SendRequest(CHttpPkgBuilder& body, CHttpHeadHelper& head) {
    if (!m_pState)
        throw 0;
    return m_pState->SendRequest(*this, body, head);
}

bool CHttpRequestHandler::ReceiveResponse(CHttpHeadHelper& head) {
    if (!m_pState)
        throw 0;
    return m_pState->ReceiveResponse(*this, head);
}

void CHttpRequestHandler::CloseRequest() {
    if (!m_pState)
        throw 0;
    m_pState->CloseRequest(*this);
}

bool CHttpRequestHandler::ProcessHttpRequest(CHttpCommand* cmd, CURLanalyzer* target,
                                             CHttpHeadHelper* head, CHttpPkgBuilder* body,
                                             bool close) {
    CMouseStateController wait;
    if (!cmd || !target || !head || !body)
        return false;
    // Transfers pump all events: a click must not start or clean a request
    // under the running one. Nested requests come through a memento.
    if (m_nActive > m_nMementos) {
        qDebug() << "request refused: another request is running";
        return false;
    }
    CActiveGuard active(m_nActive);
    PrepareRequest();
    m_pRecord->bAutoHandleUnauth = cmd->GetAutoHandleUnauth();
    m_pRecord->pURLanalyzer = target;
    m_pRecord->pOwner = cmd;
    head->SetURLanalyzer(target);
    head->SetOwner(cmd);
    try {
        OpenRequest(*head);
        int steps = 0;
        for (;;) {
            if (++steps > kMaxSteps)
                throw 0;
            if (!SendRequest(*body, *head)) {
                OpenRequest(*head);
                continue;
            }
            if (ReceiveResponse(*head))
                break;
        }
        bool result = true;
        if (cmd->IsSOAPCmd()) {
            _t_KZ_XMLElement* root = nullptr;
            auto* soap = static_cast<CHttpSOAPCommand*>(cmd);
            result = WriteServerResponseToXML(&root, soap->UnreadElement());
            soap->Reply().Reset(root);
        }
        if (close)
            CloseRequest();
        return result;
    } catch (...) {
        if (m_pRecord->bCancelled)
            return false;
        const unsigned status = m_pRecord->nHttpStatus;
        const unsigned localError = m_pRecord->nLocalError;
        // This request is over: a handler may run dialogs that send requests
        // of their own (and so clean the record), so nothing here reads the
        // record after calling it.
        active.Release();
        cmd->InitErrorInfo(status, localError);
        cmd->HandleError();
        return false;
    }
}

bool CHttpRequestHandler::WriteServerResponseToBuffer(_t_KZ_ByteString* out) {
    if (!out || !m_pRecord || !m_pRecord->pReply)
        return false;
    KZByteStringFill(out, "");
    const QByteArray data = TakeAnswer(QByteArray());
    KZByteStringConcat(out, data.constData(), data.size());
    return !data.isEmpty();
}

bool CHttpRequestHandler::WriteServerResponseToXML(_t_KZ_XMLElement** out) {
    return WriteServerResponseToXML(out, QByteArray());
}

bool CHttpRequestHandler::WriteServerResponseToXML(_t_KZ_XMLElement** out,
                                                   const QByteArray& unreadElement) {
    if (!out || !m_pRecord || !m_pRecord->pReply)
        return false;
    // Parsed from the reply's own bytes: an answer may be a whole document.
    const QByteArray data = TakeAnswer(unreadElement);
    if (data.isEmpty())
        return false;
    *out = KZXMLElementParse(data.constData(), unsigned(data.size()), false, nullptr);
    return *out != nullptr;
}

void CHttpRequestHandler::DropElementText(QByteArray& xml, const QByteArray& localName) {
    if (localName.isEmpty())
        return;
    CElementTextDropper kept(localName);
    kept.Append(xml.constData(), xml.size());
    xml = kept.Take();
}

void CHttpRequestHandler::ReadAnswerAsItArrives(QNetworkReply* reply) {
    if (!m_pRecord)
        return;
    m_pRecord->pAnswer.reset();
    m_pRecord->pAnswerReply = nullptr;
    CHttpCommand* owner = m_pRecord->pOwner;
    const QByteArray unread = owner && owner->IsSOAPCmd()
                                  ? static_cast<CHttpSOAPCommand*>(owner)->UnreadElement()
                                  : QByteArray();
    if (!reply || unread.isEmpty())
        return;
    m_pRecord->pAnswer = std::make_unique<CElementTextDropper>(unread);
    m_pRecord->pAnswerReply = reply;
    connect(reply, &QNetworkReply::readyRead, reply, [this, reply] { ReadArrivedAnswer(reply); });
}

void CHttpRequestHandler::ReadArrivedAnswer(QNetworkReply* reply) {
    if (!m_pRecord || !m_pRecord->pAnswer || m_pRecord->pAnswerReply != reply)
        return;
    char piece[64 * 1024];
    for (;;) {
        const qint64 n = reply->read(piece, sizeof piece);
        if (n <= 0)
            return;
        m_pRecord->pAnswer->Append(piece, n);
    }
}

QByteArray CHttpRequestHandler::TakeAnswer(const QByteArray& unreadElement) {
    QNetworkReply* reply = m_pRecord->pReply;
    if (m_pRecord->pAnswer && m_pRecord->pAnswerReply == reply) {
        ReadArrivedAnswer(reply);
        return m_pRecord->pAnswer->Take();
    }
    QByteArray data = reply->readAll();
    DropElementText(data, unreadElement);
    return data;
}

bool CHttpRequestHandler::WriteServerResponseToBuffer(QString& out) {
    ByteString bytes;
    if (!WriteServerResponseToBuffer(bytes))
        return false;
    WideString text;
    KZByteStringUTF8Decode(bytes, text.GetAddress());
    QString decoded = text.ToQString();
    int nul = decoded.indexOf(QChar(0));
    if (nul >= 0)
        decoded.truncate(nul);
    out = decoded;
    return true;
}

void CHttpRequestHandler::WriteResponseHeadToBuffer(QString& out) {
    if (!m_pRecord || !m_pRecord->pReply)
        return;
    for (const QNetworkReply::RawHeaderPair& h : m_pRecord->pReply->rawHeaderPairs())
        out += QString::fromUtf8(h.first) + ":" + QString::fromUtf8(h.second) + "\r\n";
}

qint64 CHttpRequestHandler::GetContentLength() {
    if (!m_pRecord || !m_pRecord->pReply)
        return 0;
    QVariant v = m_pRecord->pReply->header(QNetworkRequest::ContentLengthHeader);
    return v.isValid() ? v.toLongLong() : 0;
}

void CHttpRequestHandler::ShowProgress(qint64 size, qint64 total, bool pumpEvents) {
    CUIProgressCtrler& p = CUIProgressCtrler::Instance();
    if (total <= 0) {
        p.SetProgressRange(0, 0);  // unknown total: busy
        return;
    }
    // one step per thousandth: each step lets the host repaint, which costs
    static qint64 s_lastTotal = -1, s_lastStep = -1;
    const qint64 step = qBound<qint64>(0, size, total) * 1000 / total;
    if (total == s_lastTotal && step == s_lastStep)
        return;
    s_lastTotal = total;
    s_lastStep = step;
    int shift = 0;
    while ((total >> shift) > INT_MAX)
        ++shift;
    p.SetProgressRange(0, static_cast<int>(total >> shift));
    p.SetProgressCurValue(static_cast<int>(qBound<qint64>(0, size, total) >> shift), pumpEvents);
}

void CHttpRequestHandler::BoundReply(QNetworkReply* reply, QObject* scope) {
    if (!reply || !scope)
        return;
    auto refuse = [this, reply] {
        if (m_pRecord && m_pRecord->pReply == reply)
            m_pRecord->bReplyTooLarge = true;
        if (reply->isRunning())
            reply->abort();
    };
    if (reply->bytesAvailable() > s_nReplyLimit) {
        refuse();
        return;
    }
    // What arrived counts, not what is announced: a HEAD announces the
    // document's length and carries nothing. Of an answer read as it arrives,
    // what is kept counts.
    connect(reply, &QNetworkReply::downloadProgress, scope,
            [this, reply, refuse](qint64 received, qint64) {
                const bool filtered =
                    m_pRecord && m_pRecord->pAnswer && m_pRecord->pAnswerReply == reply;
                const qint64 held =
                    filtered ? m_pRecord->pAnswer->KeptSize() + reply->bytesAvailable() : received;
                if (held > s_nReplyLimit)
                    refuse();
            });
}

void CHttpRequestHandler::BoundDownload(QNetworkReply* reply) {
    if (reply)
        reply->setReadBufferSize(s_nDownloadBound);
}

void CHttpRequestHandler::WaitForReply(QNetworkReply* reply, bool headersOnly,
                                       QEventLoop::ProcessEventsFlags flags) {
    if (!reply)
        return;
    QObject scope;  // drops the bound with the wait
    if (!headersOnly) {
        // an answer bounded for streaming would never end unread
        if (reply->readBufferSize() > 0)
            reply->setReadBufferSize(0);
        BoundReply(reply, &scope);
    }
    if (reply->isFinished())
        return;
    if (headersOnly && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (headersOnly)
        connect(reply, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
    timer.start(s_nTimeout);
    if (!reply->isFinished())
        loop.exec(flags);
}

bool CHttpRequestHandler::WriteServerResponseToFile(QString path, CHttpCommand* cmd) {
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qDebug() << "open file failed error is " << file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!WriteServerResponseToFile(&file, cmd) || !CloseDownloadedFile(file, cmd)) {
        file.close();
        file.remove();
        return false;
    }
    return true;
}

bool CHttpRequestHandler::IsIdentityCoded(const QNetworkReply* reply) {
    if (!reply->hasRawHeader("Content-Encoding"))
        return true;
    for (const QByteArray& coding : reply->rawHeader("Content-Encoding").split(',')) {
        const QByteArray name = coding.trimmed().toLower();
        if (!name.isEmpty() && name != "identity")
            return false;
    }
    return true;
}

QString CHttpRequestHandler::FolderOf(const QFile& file) {
    QString path = file.fileName();
    // a file opened on a descriptor has no name of its own
    if (path.isEmpty() && file.handle() >= 0)
        path = QFile::symLinkTarget(QString("/proc/self/fd/%1").arg(file.handle()));
    return path.isEmpty() ? QString() : QDir::toNativeSeparators(QFileInfo(path).absolutePath());
}

void CHttpRequestHandler::ShowSaveFailure(const QString& folder, const QString& reason) {
    CResourcesMgr::GetInstance().ShowMsgBoxError(
        tr("The document could not be saved on this computer, in the folder:\n%1\n%2")
            .arg(folder, reason),
        KRAppGetMainFrameWnd());
}

bool CHttpRequestHandler::CloseDownloadedFile(QFile& file, CHttpCommand* cmd) {
    if (!file.isOpen())
        return false;
    // close() flushes what QFile still holds and closes the descriptor; a
    // failure of either is left in error().
    const bool clean = file.error() == QFileDevice::NoError;
    const QString folder = FolderOf(file);
    file.close();
    if (!clean || file.error() == QFileDevice::NoError)
        return true;
    if (cmd)
        ShowSaveFailure(folder, file.errorString());
    return false;
}

bool CHttpRequestHandler::WriteServerResponseToFile(QFile* file, CHttpCommand* cmd) {
    if (!file || !file->isOpen() || !m_pRecord || !m_pRecord->pReply)
        return false;
    QNetworkReply* reply = m_pRecord->pReply;
    // The engine asks for no content coding: an answer in one is not the
    // document's bytes, whatever its length says.
    if (!IsIdentityCoded(reply)) {
        if (reply->isRunning())
            reply->abort();
        if (cmd) {
            cmd->InitErrorInfo(0, unsigned(QNetworkReply::ProtocolFailure));
            cmd->HandleError();
        }
        return false;
    }
    // the loop below takes all events: no other request may start meanwhile
    CActiveGuard active(m_nActive);
    CMouseStateController wait;
    CUIProgressCtrler& progress = CUIProgressCtrler::Instance();
    progress.CreateUIProgress();
    progress.SetProgressText(tr("Downloading file..."));

    qint64 announced = -1;
    const bool lengthRead = AnnouncedLength(reply, announced);
    qint64 stored = 0;  // bytes the file took, not bytes read
    QString writeError;
    bool stalled = false;
    QByteArray piece(kDownloadPiece, Qt::Uninitialized);
    int filled = 0;
    // The first write that fails ends the transfer: nothing more is read.
    auto fail = [&](const QString& why) {
        if (writeError.isEmpty())
            writeError = why.isEmpty() ? file->errorString() : why;
        if (reply->isRunning())
            reply->abort();
    };
    auto store = [&] {
        int done = 0;
        while (writeError.isEmpty() && done < filled) {
            // a short write is followed by one that says why it stopped
            const qint64 n = file->write(piece.constData() + done, filled - done);
            if (n <= 0) {
                fail(QString());
                break;
            }
            done += int(n);
            stored += n;
        }
        filled = 0;
    };
    // Qt's network thread learns that this thread has read what it handed
    // over only when a read empties the reply: a reply bounded for streaming
    // is read once half its bound is there, not at each piece, so that the
    // call back goes once per half bound and not once per network read.
    const qint64 batch = reply->readBufferSize() / 2;
    auto drain = [&](bool all) {
        if (!reply->isOpen() || !writeError.isEmpty())
            return;
        if (!all && reply->bytesAvailable() < batch)
            return;
        while (writeError.isEmpty()) {
            const qint64 n = reply->read(piece.data() + filled, piece.size() - filled);
            if (n <= 0)
                return;
            filled += int(n);
            if (filled == piece.size())
                store();
        }
    };
    drain(true);
    if (!reply->isFinished()) {
        QObject scope;  // drops the connections with the loop
        QEventLoop loop;
        connect(reply, &QNetworkReply::readyRead, &scope, [&] { drain(false); });
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Shown without pumping events: this loop serves them all already.
        // On Qt's own dispatcher a processEvents() run from one of this
        // loop's events after finished() quit it clears the quit's wake-up,
        // and the loop then sleeps until some other event comes.
        connect(
            reply, &QNetworkReply::downloadProgress, &scope,
            [this](qint64 s, qint64 t) { downloadProgress(s, t, false); }, Qt::QueuedConnection);
        connect(&m_transferTimer, &QTimer::timeout, &scope, [&] {
            stalled = true;
            reply->abort();
        });
        m_transferTimer.start(s_nTimeout);
        if (!reply->isFinished())
            loop.exec(QEventLoop::AllEvents);
        m_transferTimer.stop();
    }
    drain(true);
    store();
    // a flush cut short by a full disk says why only on the next attempt
    if (writeError.isEmpty() && !file->flush() && !file->flush())
        fail(QString());
    httpReplyFinished();
    if (!writeError.isEmpty()) {
        if (cmd)
            ShowSaveFailure(FolderOf(*file), writeError);
        return false;
    }
    const bool complete = lengthRead && !stalled && reply->error() == QNetworkReply::NoError &&
                          (announced < 0 || stored == announced);
    if (!complete && cmd) {
        // A stall is a time-out only when no length was announced; with one
        // the download ended short of it.
        const bool timedOut = stalled && !reply->hasRawHeader("Content-Length");
        cmd->InitErrorInfo(
            0, timedOut ? unsigned(QNetworkReply::OperationCanceledError) : kDownloadEndedShort);
        cmd->HandleError();
    }
    return complete;
}

void CHttpRequestHandler::downloadProgress(qlonglong size, qlonglong totalSize) {
    downloadProgress(size, totalSize, true);
}

void CHttpRequestHandler::downloadProgress(qlonglong size, qlonglong totalSize, bool pumpEvents) {
    m_transferTimer.start(s_nTimeout);
    ShowProgress(size, totalSize, pumpEvents);
}

void CHttpRequestHandler::httpReplyFinished() {
    m_transferTimer.stop();
    CUIProgressCtrler::Instance().DestroyUIProgress();
}

void CHttpRequestHandler::authenticationRequired(QNetworkReply* reply,
                                                 QAuthenticator* authenticator) {
    _http_request_info* r = m_pRecord;
    // Unanswered, the reply ends with its 401 and the Sent state decides the
    // next round; each reply is answered once.
    if (!r || r->pReply != reply || !r->bAutoHandleUnauth)
        return;
    if (r->bAnsweredThisReply || !r->bHaveCredentials)
        return;
    authenticator->setUser(r->strUser);
    authenticator->setPassword(r->strPassword);
    r->bAnsweredThisReply = true;
}

void CHttpRequestHandler::sslErrors(QNetworkReply* reply, const QList<QSslError>& errors) {
    _http_request_info* r = m_pRecord;
    if (!r || r->pReply != reply || !r->pURLanalyzer)
        return;
    QSslCertificate leaf = reply->sslConfiguration().peerCertificate();
    for (int i = 0; leaf.isNull() && i < errors.size(); ++i)
        leaf = errors.at(i).certificate();
    const QByteArray digest =
        leaf.isNull() ? QByteArray() : leaf.digest(QCryptographicHash::Sha256);
    const QByteArray pinned =
        CAuthProvider::GetInstance().AcceptedCertificate(r->pURLanalyzer->GetHostURLWithPort());
    if (!digest.isEmpty() && pinned == digest) {
        reply->ignoreSslErrors(errors);  // exactly these, for the accepted certificate
        return;
    }
    r->sslErrors = errors;
    r->peerDigest = digest;
}

CReqstHandlerMemento* CHttpRequestHandler::CreateMemento() {
    CReqstHandlerMemento* m = new CReqstHandlerMemento;
    m->pState = m_pState;
    m->pRecord = m_pRecord;
    m_pState = nullptr;
    m_pRecord = nullptr;
    // A memento taken while nothing runs licenses nothing: a click during
    // the request made under it must still be refused.
    m->bUnderActive = m_nActive > 0;
    if (m->bUnderActive)
        ++m_nMementos;
    return m;
}

void CHttpRequestHandler::SetMemento(CReqstHandlerMemento* m) {
    if (!m)
        return;
    if (m_pRecord) {
        CleanRecord(m_pRecord);
        delete m_pRecord;
    }
    m_pRecord = m->pRecord;
    m_pState = m->pState;
    if (m_pState)
        m_pState->SetRecord(m_pRecord);
    if (m->bUnderActive)
        --m_nMementos;
    delete m;
}
