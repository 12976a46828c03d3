#include "CPlainHttpTransport.h"

#include <QTcpSocket>
#include <QUrl>
#include <algorithm>

#include <cerrno>
#include <sys/socket.h>

namespace {
const qint64 kWriteAhead = 256 * 1024;  // body bytes queued on the socket at most
const int kPiece = 64 * 1024;
const int kMaxHead = 256 * 1024;  // a longer head is no answer of a server

QNetworkReply::NetworkError ErrorOfStatus(int status) {
    switch (status) {
        case 400:
        case 418:
            return QNetworkReply::ProtocolInvalidOperationError;
        case 401:
            return QNetworkReply::AuthenticationRequiredError;
        case 403:
            return QNetworkReply::ContentAccessDenied;
        case 404:
            return QNetworkReply::ContentNotFoundError;
        case 405:
            return QNetworkReply::ContentOperationNotPermittedError;
        case 407:
            return QNetworkReply::ProxyAuthenticationRequiredError;
        case 409:
            return QNetworkReply::ContentConflictError;
        case 410:
            return QNetworkReply::ContentGoneError;
        case 500:
            return QNetworkReply::InternalServerError;
        case 501:
            return QNetworkReply::OperationNotImplementedError;
        case 503:
            return QNetworkReply::ServiceUnavailableError;
        default:
            if (status > 500)
                return QNetworkReply::UnknownServerError;
            if (status > 400)
                return QNetworkReply::UnknownContentError;
            return QNetworkReply::NoError;
    }
}

QNetworkReply::NetworkError ErrorOfSocket(QAbstractSocket::SocketError e) {
    switch (e) {
        case QAbstractSocket::ConnectionRefusedError:
            return QNetworkReply::ConnectionRefusedError;
        case QAbstractSocket::RemoteHostClosedError:
            return QNetworkReply::RemoteHostClosedError;
        case QAbstractSocket::HostNotFoundError:
            return QNetworkReply::HostNotFoundError;
        case QAbstractSocket::SocketTimeoutError:
            return QNetworkReply::TimeoutError;
        case QAbstractSocket::NetworkError:
            return QNetworkReply::TemporaryNetworkFailureError;
        default:
            return QNetworkReply::UnknownNetworkError;
    }
}

bool ParseLength(const QByteArray& value, qint64& out) {
    // repeats of one number count as that number, as the engine reads them
    out = -1;
    for (const QByteArray& part : value.split(',')) {
        bool ok = false;
        const QByteArray digits = part.trimmed();
        const qint64 n = digits.toLongLong(&ok);
        if (!ok || n < 0 || digits.startsWith('+') || (out >= 0 && n != out))
            return false;
        out = n;
    }
    return out >= 0;
}
}  // namespace

// ---- reply

CPlainHttpReply::CPlainHttpReply(CPlainHttpTransport* transport, const QNetworkRequest& request,
                                 const QByteArray& method, const QByteArray& body,
                                 QIODevice* source)
    : QNetworkReply(transport),
      m_pTransport(transport),
      m_method(method),
      m_body(body),
      m_source(source) {
    setRequest(request);
    setUrl(request.url());
    if (method == "GET")
        setOperation(QNetworkAccessManager::GetOperation);
    else if (method == "HEAD")
        setOperation(QNetworkAccessManager::HeadOperation);
    else if (method == "POST")
        setOperation(QNetworkAccessManager::PostOperation);
    else if (method == "PUT")
        setOperation(QNetworkAccessManager::PutOperation);
    else
        setOperation(QNetworkAccessManager::CustomOperation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_nBodySize = source ? source->size() : body.size();

    const QUrl url = request.url();
    QByteArray head = method + ' ' + CPlainHttpTransport::RequestTarget(url) + " HTTP/1.1\r\n";
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port(80) != 80)
        host += ':' + QByteArray::number(url.port());
    head += "Host: " + host + "\r\n";
    for (const QByteArray& name : request.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "content-length" || lower == "connection")
            continue;
        // a line break inside a value would start a header of its own
        QByteArray value = request.rawHeader(name);
        value.replace('\r', ' ').replace('\n', ' ');
        head += name + ": " + value + "\r\n";
    }
    if (method == "POST" && !request.hasRawHeader("Content-Type"))
        head += "Content-Type: application/x-www-form-urlencoded\r\n";
    head += "Connection: Keep-Alive\r\n";
    if (m_nBodySize > 0 || method == "POST" || method == "PUT")
        head += "Content-Length: " + QByteArray::number(m_nBodySize) + "\r\n";
    head += "\r\n";
    m_head = head;
}

CPlainHttpReply::~CPlainHttpReply() {
    if (m_stage != Done)
        Detach(false);
}

void CPlainHttpReply::Start(int preferred) {
    CPlainHttpConnection* c =
        preferred == CPlainHttpTransport::kFresh
            ? nullptr
            : m_pTransport->Take(CPlainHttpTransport::ServerOf(url()), preferred);
    if (!c) {
        const QUrl u = url();
        c = m_pTransport->Open(u.host(), quint16(u.port(80)), CPlainHttpTransport::ServerOf(u));
    }
    Attach(c);
}

void CPlainHttpReply::Attach(CPlainHttpConnection* c) {
    m_pConn = c;
    m_nConnection = c->nId;
    m_bReused = c->bUsed;
    m_stage = Connecting;
    m_in.clear();
    m_nBodySent = 0;
    QTcpSocket* s = c->pSocket;
    connect(s, &QTcpSocket::connected, this, &CPlainHttpReply::OnConnected);
    connect(s, &QTcpSocket::readyRead, this, &CPlainHttpReply::OnReadyRead);
    connect(s, &QTcpSocket::bytesWritten, this, &CPlainHttpReply::OnBytesWritten);
    connect(s, &QTcpSocket::errorOccurred, this, &CPlainHttpReply::OnSocketError);
    connect(s, &QTcpSocket::disconnected, this, &CPlainHttpReply::OnSocketError);
    if (s->state() == QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &CPlainHttpReply::OnConnected, Qt::QueuedConnection);
}

void CPlainHttpReply::OnConnected() {
    if (m_stage != Connecting || !m_pConn)
        return;
    m_stage = Sending;
    if (m_source && !m_source->seek(0)) {
        Fail(QNetworkReply::UnknownContentError, tr("The body could not be read"));
        return;
    }
    m_pConn->pSocket->write(m_head);
    WriteMoreBody();
}

void CPlainHttpReply::WriteMoreBody() {
    if (m_stage != Sending || !m_pConn)
        return;
    QTcpSocket* s = m_pConn->pSocket;
    while (m_nBodySent < m_nBodySize && s->bytesToWrite() < kWriteAhead) {
        QByteArray piece;
        const qint64 want = qMin<qint64>(kPiece, m_nBodySize - m_nBodySent);
        if (m_source) {
            piece = m_source->read(want);
            if (piece.isEmpty()) {
                Fail(QNetworkReply::UnknownContentError, tr("The body could not be read"));
                return;
            }
        } else {
            piece = m_body.mid(int(m_nBodySent), int(want));
        }
        s->write(piece);
        m_nBodySent += piece.size();
    }
    if (m_nBodySent >= m_nBodySize && m_stage == Sending)
        m_stage = Head;
}

void CPlainHttpReply::OnBytesWritten() {
    if (!m_pConn || m_stage == Done)
        return;
    if (m_nBodySize > 0) {
        const qint64 sent = qMax<qint64>(0, m_nBodySent - m_pConn->pSocket->bytesToWrite());
        emit uploadProgress(sent, m_nBodySize);
    }
    WriteMoreBody();
}

void CPlainHttpReply::OnReadyRead() {
    if (!m_pConn || m_stage == Done || m_stage == Connecting)
        return;
    QTcpSocket* s = m_pConn->pSocket;
    for (;;) {
        // a reader that falls behind holds the rest in the socket
        if (m_stage == Body && m_nReadBufferSize > 0 && Unread() >= m_nReadBufferSize)
            return;
        // unbounded, all that arrived is offered at once, as Qt's reply does
        const bool bounded = m_stage == Body && m_nReadBufferSize > 0;
        const QByteArray got = bounded ? s->read(m_nReadBufferSize - Unread()) : s->readAll();
        if (!got.isEmpty()) {
            m_bAnyByte = true;
            m_in += got;
        }
        if (m_stage == Sending || m_stage == Head) {
            // an answer may come before the whole body went (a refusal)
            if (!ParseHead())
                return;
        }
        if (m_stage == Body && !ParseBody())
            return;
        if (m_stage == Done || got.isEmpty())
            return;
    }
}

bool CPlainHttpReply::ParseHead() {
    for (;;) {
        int end = m_in.indexOf("\r\n\r\n");
        int skip = 4;
        const int lf = m_in.indexOf("\n\n");
        if (lf >= 0 && (end < 0 || lf < end)) {
            end = lf;
            skip = 2;
        }
        if (end < 0) {
            if (m_in.size() > kMaxHead)
                Fail(QNetworkReply::ProtocolFailure, tr("The answer's head is too long"));
            return false;
        }
        const QByteArray head = m_in.left(end);
        m_in.remove(0, end + skip);
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray& l : lines)
            if (l.endsWith('\r'))
                l.chop(1);
        const QList<QByteArray> status = lines.value(0).split(' ');
        bool ok = false;
        const int code = status.value(1).toInt(&ok);
        if (!status.value(0).startsWith("HTTP/") || !ok || code < 100 || code > 999) {
            Fail(QNetworkReply::ProtocolFailure, tr("The answer is not HTTP"));
            return false;
        }
        if (code >= 100 && code < 200)
            continue;  // 100 Continue and the like: the answer follows
        const bool http10 = status.value(0) == "HTTP/1.0";
        const int reasonAt = lines.value(0).indexOf(' ', lines.value(0).indexOf(' ') + 1);
        const QByteArray reason = reasonAt > 0 ? lines.value(0).mid(reasonAt + 1) : QByteArray();
        QList<QPair<QByteArray, QByteArray>> headers;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0)
                m_challenges << value;
            bool merged = false;
            for (auto& h : headers) {
                if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                    h.second += ", " + value;
                    merged = true;
                    break;
                }
            }
            if (!merged)
                headers << qMakePair(name, value);
        }
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, code);
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(reason));
        QByteArray connection, encoding, length;
        bool hasLength = false;
        for (const auto& h : headers) {
            setRawHeader(h.first, h.second);
            const QByteArray lower = h.first.toLower();
            if (lower == "connection")
                connection = h.second.toLower();
            else if (lower == "transfer-encoding")
                encoding = h.second.toLower();
            else if (lower == "content-length") {
                length = h.second;
                hasLength = true;
            }
        }
        m_bKeepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
        if (m_stage == Sending) {
            // answered before the body went: the connection's state is unknown
            m_bKeepAlive = false;
        }
        if (m_method == "HEAD" || code == 204 || code == 304) {
            m_kind = NoBody;
        } else if (encoding.contains("chunked")) {
            m_kind = Chunked;
            m_nRemaining = -1;
        } else if (hasLength) {
            if (!ParseLength(length, m_nRemaining)) {
                m_kind = UntilClose;
                m_bKeepAlive = false;
            } else {
                m_kind = Length;
                m_nTotal = m_nRemaining;
            }
        } else {
            m_kind = UntilClose;
            m_bKeepAlive = false;
        }
        m_stage = Body;
        emit metaDataChanged();
        if (m_kind == NoBody || (m_kind == Length && m_nRemaining == 0)) {
            FinishAnswer();
            return false;
        }
        return true;
    }
}

bool CPlainHttpReply::ParseBody() {
    const qint64 before = m_nReceived;
    bool done = false;
    // m_in is consumed from pos on and cut once at the end: a piece of many
    // small chunks costs one move, not one for each chunk
    int pos = 0;
    auto take = [&](qint64 n) {
        m_nReceived += n;
        if (pos == 0 && n == m_in.size() && Unread() == 0) {
            // the whole piece is body: handed over, not copied
            m_buffer = m_in;
            m_nBufferPos = 0;
            m_in = QByteArray();
            return;
        }
        Append(m_in.constData() + pos, n);
        pos += int(n);
    };
    switch (m_kind) {
        case Length: {
            const qint64 n = qMin<qint64>(m_nRemaining, m_in.size());
            take(n);
            m_nRemaining -= n;
            done = m_nRemaining == 0;
            break;
        }
        case UntilClose:
            take(m_in.size());
            break;
        case Chunked:
            for (;;) {
                const int eol = m_in.indexOf('\n', pos);
                if (m_bInChunkTrailer) {
                    if (eol < 0)
                        break;
                    const bool blank = m_in.mid(pos, eol - pos).trimmed().isEmpty();
                    pos = eol + 1;
                    if (blank) {
                        done = true;
                        break;
                    }
                    continue;
                }
                if (m_nRemaining <= 0) {
                    if (eol < 0)
                        break;
                    QByteArray line = m_in.mid(pos, eol - pos).trimmed();
                    pos = eol + 1;
                    if (m_nRemaining == 0) {  // the line end after a chunk
                        m_nRemaining = -1;
                        if (line.isEmpty())
                            continue;
                    }
                    const int semi = line.indexOf(';');
                    if (semi >= 0)
                        line.truncate(semi);
                    bool ok = false;
                    const qint64 size = line.trimmed().toLongLong(&ok, 16);
                    if (!ok || size < 0) {
                        Fail(QNetworkReply::ProtocolFailure, tr("A chunk size is not a number"));
                        return false;
                    }
                    if (size == 0) {
                        m_bInChunkTrailer = true;
                        continue;
                    }
                    m_nRemaining = size;
                }
                const qint64 n = qMin<qint64>(m_nRemaining, m_in.size() - pos);
                if (n == 0)
                    break;
                take(n);
                m_nRemaining -= n;
            }
            break;
        case NoBody:
            done = true;
            break;
    }
    m_in.remove(0, pos);
    if (m_nReceived != before) {
        emit readyRead();
        emit downloadProgress(m_nReceived, m_nTotal);
    }
    if (done && m_stage == Body) {
        FinishAnswer();
        return false;
    }
    return m_stage == Body;
}

void CPlainHttpReply::Append(const char* data, qint64 n) {
    if (n <= 0)
        return;
    if (m_nBufferPos == m_buffer.size()) {
        m_buffer.clear();
        m_nBufferPos = 0;
    } else if (m_nBufferPos > (1 << 20) && m_nBufferPos > m_buffer.size() / 2) {
        m_buffer.remove(0, int(m_nBufferPos));
        m_nBufferPos = 0;
    }
    m_buffer.append(data, int(n));
}

void CPlainHttpReply::FinishAnswer() {
    if (m_stage == Done)
        return;
    m_stage = Done;
    // bytes beyond the answer: the connection is out of step
    Detach(m_bKeepAlive && m_in.isEmpty() && m_nBodySent >= m_nBodySize);
    const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError e = ErrorOfStatus(status);
    if (e != QNetworkReply::NoError) {
        m_bError = true;
        setError(e, attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        emit errorOccurred(e);
    }
    setFinished(true);
    emit finished();
    emit m_pTransport->finished(this);
}

bool CPlainHttpReply::ShouldRetry() const {
    // a kept connection that the server closed meanwhile took nothing
    return m_bReused && !m_bRetried && !m_bAnyByte;
}

void CPlainHttpReply::OnSocketError() {
    if (!m_pConn || m_stage == Done)
        return;
    QTcpSocket* s = m_pConn->pSocket;
    const QAbstractSocket::SocketError e = s->error();
    // what the server sent before it closed still counts
    if (s->bytesAvailable() > 0)
        OnReadyRead();
    if (m_stage == Done)
        return;
    if (m_stage == Body && m_kind == UntilClose) {
        FinishAnswer();
        return;
    }
    if (ShouldRetry()) {
        m_bRetried = true;
        Detach(false);
        m_bAnyByte = false;
        const QUrl u = url();
        Attach(m_pTransport->Open(u.host(), quint16(u.port(80)), CPlainHttpTransport::ServerOf(u)));
        return;
    }
    Fail(e == QAbstractSocket::UnknownSocketError ? QNetworkReply::RemoteHostClosedError
                                                  : ErrorOfSocket(e),
         s->errorString());
}

void CPlainHttpReply::Fail(QNetworkReply::NetworkError code, const QString& text) {
    if (m_stage == Done)
        return;
    m_stage = Done;
    Detach(false);
    m_bError = true;
    setError(code, text);
    emit errorOccurred(code);
    setFinished(true);
    emit finished();
    emit m_pTransport->finished(this);
}

void CPlainHttpReply::Detach(bool reusable) {
    CPlainHttpConnection* c = m_pConn;
    m_pConn = nullptr;
    if (!c)
        return;
    c->pSocket->disconnect(this);
    m_pTransport->Release(c, reusable);
}

void CPlainHttpReply::abort() {
    if (m_stage == Done) {
        Detach(false);
        return;
    }
    Fail(QNetworkReply::OperationCanceledError, tr("Operation canceled"));
}

qint64 CPlainHttpReply::bytesAvailable() const {
    return Unread() + QNetworkReply::bytesAvailable();
}

void CPlainHttpReply::setReadBufferSize(qint64 size) {
    m_nReadBufferSize = size;
    QNetworkReply::setReadBufferSize(size);
    if (m_pConn)
        m_pConn->pSocket->setReadBufferSize(size);
}

qint64 CPlainHttpReply::readData(char* data, qint64 max) {
    const qint64 n = qMin<qint64>(max, Unread());
    if (n <= 0)
        return m_stage == Done ? -1 : 0;
    memcpy(data, m_buffer.constData() + m_nBufferPos, size_t(n));
    m_nBufferPos += n;
    if (m_nBufferPos == m_buffer.size()) {
        m_buffer.clear();
        m_nBufferPos = 0;
    }
    if (m_nReadBufferSize > 0 && m_pConn && m_pConn->pSocket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &CPlainHttpReply::OnReadyRead, Qt::QueuedConnection);
    return n;
}

// ---- transport

namespace {
CPlainHttpTransport* s_pExisting = nullptr;
}

CPlainHttpTransport& CPlainHttpTransport::Instance() {
    static CPlainHttpTransport s_transport;
    return s_transport;
}

CPlainHttpTransport* CPlainHttpTransport::Existing() {
    return s_pExisting;
}

CPlainHttpTransport::CPlainHttpTransport() {
    s_pExisting = this;
    m_clock.start();
    m_sweep.setInterval(10000);
    connect(&m_sweep, &QTimer::timeout, this, &CPlainHttpTransport::Sweep);
}

CPlainHttpTransport::~CPlainHttpTransport() {
    qDeleteAll(findChildren<CPlainHttpReply*>(QString(), Qt::FindDirectChildrenOnly));
    CloseAll();
    s_pExisting = nullptr;
}

QByteArray CPlainHttpTransport::RequestTarget(const QUrl& url) {
    QUrl copy = url;
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo |
                                   QUrl::FullyEncoded | QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

QString CPlainHttpTransport::ServerOf(const QUrl& url) {
    return url.host(QUrl::FullyEncoded).toLower() + ':' + QString::number(url.port(80));
}

CPlainHttpReply* CPlainHttpTransport::Send(const QNetworkRequest& request, const QByteArray& method,
                                           const QByteArray& body, QIODevice* source,
                                           int preferred) {
    auto* reply = new CPlainHttpReply(this, request, method, body, source);
    reply->Start(preferred);
    return reply;
}

bool CPlainHttpTransport::StillOpen(const CPlainHttpConnection* c) {
    // The socket's state changes only when the event loop has seen the
    // server's close: a connection that idled out while this thread was busy
    // still reads as connected. The kernel knows: an end of stream, an error
    // or bytes nobody asked for are there to peek at.
    const QTcpSocket* s = c->pSocket;
    if (s->state() != QAbstractSocket::ConnectedState || s->bytesAvailable() > 0)
        return false;
    char byte;
    const ssize_t n = ::recv(int(s->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

CPlainHttpConnection* CPlainHttpTransport::Pick(const QString& server, int preferred) const {
    CPlainHttpConnection* best = nullptr;
    for (CPlainHttpConnection* c : m_connections) {
        if (!c->bIdle || c->strServer != server || !StillOpen(c))
            continue;
        if (c->nId == preferred)
            return c;
        if (!best || c->nIdleSince >= best->nIdleSince)
            best = c;
    }
    return best;
}

CPlainHttpConnection* CPlainHttpTransport::Take(const QString& server, int preferred) {
    CPlainHttpConnection* best = Pick(server, preferred);
    if (best) {
        best->bIdle = false;
        best->pSocket->disconnect(this);
    }
    return best;
}

int CPlainHttpTransport::NextConnection(const QUrl& url, QString* tag, int preferred) const {
    const CPlainHttpConnection* best =
        preferred == kFresh ? nullptr : Pick(ServerOf(url), preferred);
    if (tag)
        *tag = best ? best->strTag : QString();
    return best ? best->nId : 0;
}

void CPlainHttpTransport::SetTag(int connection, const QString& tag) {
    for (CPlainHttpConnection* c : qAsConst(m_connections))
        if (c->nId == connection)
            c->strTag = tag;
}

bool CPlainHttpTransport::HasIdleTagged(const QUrl& url, const QString& tag) const {
    const QString server = ServerOf(url);
    for (const CPlainHttpConnection* c : m_connections)
        if (c->bIdle && c->strServer == server && c->strTag == tag && StillOpen(c))
            return true;
    return false;
}

CPlainHttpConnection* CPlainHttpTransport::Open(const QString& host, quint16 port,
                                                const QString& server) {
    auto* c = new CPlainHttpConnection;
    c->nId = ++m_nNextId;
    c->strServer = server;
    c->pSocket = new QTcpSocket(this);
    // a request's head and body, and the next request, leave at once
    connect(c->pSocket, &QTcpSocket::connected, c->pSocket,
            [s = c->pSocket] { s->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    m_connections << c;
    c->pSocket->connectToHost(host, port);
    if (!m_sweep.isActive())
        m_sweep.start();
    return c;
}

void CPlainHttpTransport::Release(CPlainHttpConnection* c, bool reusable) {
    if (!reusable || c->pSocket->state() != QAbstractSocket::ConnectedState ||
        c->pSocket->bytesAvailable() > 0) {
        Drop(c);
        return;
    }
    c->bIdle = true;
    c->bUsed = true;
    c->nIdleSince = m_clock.elapsed();
    // an idle connection that the server closes, or that gets bytes nobody
    // asked for, is of no further use
    connect(c->pSocket, &QTcpSocket::readyRead, this, [this, c] { Drop(c); });
    connect(c->pSocket, &QTcpSocket::disconnected, this, [this, c] { Drop(c); });
    QList<CPlainHttpConnection*> idle;
    for (CPlainHttpConnection* k : qAsConst(m_connections))
        if (k->bIdle)
            idle << k;
    if (idle.size() > kMaxIdle) {
        std::sort(idle.begin(), idle.end(),
                  [](auto* a, auto* b) { return a->nIdleSince < b->nIdleSince; });
        for (int i = 0; i < idle.size() - kMaxIdle; ++i)
            Drop(idle[i]);
    }
}

void CPlainHttpTransport::Drop(CPlainHttpConnection* c) {
    if (!m_connections.removeOne(c))
        return;
    c->pSocket->disconnect(this);
    c->pSocket->abort();
    c->pSocket->deleteLater();
    delete c;
    if (m_connections.isEmpty())
        m_sweep.stop();
}

void CPlainHttpTransport::Sweep() {
    const qint64 now = m_clock.elapsed();
    const QList<CPlainHttpConnection*> all = m_connections;
    for (CPlainHttpConnection* c : all)
        if (c->bIdle && now - c->nIdleSince >= kIdleMs)
            Drop(c);
}

void CPlainHttpTransport::CloseConnections(const QUrl& url) {
    const QString server = ServerOf(url);
    const QList<CPlainHttpConnection*> all = m_connections;
    for (CPlainHttpConnection* c : all)
        if (c->bIdle && c->strServer == server)
            Drop(c);
}

void CPlainHttpTransport::CloseAll() {
    const QList<CPlainHttpConnection*> all = m_connections;
    for (CPlainHttpConnection* c : all) {
        if (!c->bIdle)
            continue;  // a reply still holds it: it goes with the reply
        m_connections.removeOne(c);
        c->pSocket->disconnect(this);
        c->pSocket->abort();
        delete c->pSocket;
        delete c;
    }
    if (m_connections.isEmpty())
        m_sweep.stop();
}
