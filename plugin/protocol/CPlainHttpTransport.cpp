/*
 * Speaks HTTP/1.x over plain TCP and presents each answer as a QNetworkReply, keeping connections
 * for later requests to the same server. Send creates a reply, which takes an idle connection or
 * opens one and then advances on the socket's signals from Connecting through AwaitContinue or
 * Sending, Head and Body to Done. Raw bytes wait in m_in until parsed, body bytes in m_buffer
 * until read. A connection serves one reply at a time; Detach returns it and Release decides
 * whether it is kept. There are no locks, so all of it has to run on one thread.
 */
#include "CPlainHttpTransport.h"

#include <QTcpSocket>
#include <QUrl>
#include <algorithm>

#include <cerrno>
#include <sys/socket.h>

namespace {
const qint64 kWriteAhead = 256 * 1024;  // body bytes queued on the socket at most
// The body goes out in slices of this size, the last one shorter: 150000 bytes leave as 65536,
// 65536 and 18928.
const int kPiece = 64 * 1024;
const qint64 kMaxBodyRead = 16 << 20;       // one read of the socket at most
const qint64 kMaxBuffer = 0x7fffffff - 64;  // what a QByteArray holds

// Statuses below 400 are no error, so a redirect such as 302 finishes normally and its handling is
// left to the caller. Codes without a case fall into two groups: 412 gives UnknownContentError,
// 502 gives UnknownServerError.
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

// AddField joins repeated header lines with commas, which is why a list arrives here: "42, 42"
// gives 42, while "42, 43", "+42" and an empty value are refused. On false, out may hold a number
// from an earlier part and must not be used.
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

namespace {
// Milliseconds, shared by all replies; a change applies to waits started after it.
int s_nContinueWaitMs = 1000;

// "HTTP/1.<digit> <3 digits>", then the end or a space and the reason.
bool IsStatusLine(const QByteArray& l) {
    // Positions past the end count as no digit, so a short line is refused without reading out of
    // range. The reason may be missing: "HTTP/1.1 200" passes, "HTTP/1.1 099" does not.
    auto digit = [&l](int i) { return i < l.size() && l[i] >= '0' && l[i] <= '9'; };
    return l.startsWith("HTTP/1.") && digit(7) && l.size() >= 12 && l[8] == ' ' && digit(9) &&
           digit(10) && digit(11) && l[9] != '0' && (l.size() == 12 || l[12] == ' ');
}

// 1*HEXDIG, then optional blanks and extensions; -1 when it is no size.
qint64 ChunkSize(const QByteArray& line) {
    qint64 size = 0;
    int i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (v < 0)
            break;
        // Fifteen hex digits stay below 2^60, so the multiplication below cannot overflow a
        // qint64.
        if (i >= 15)
            return -1;  // beyond any body that can be kept
        // "1a;x=y" goes 1, then 1 * 16 + 10 = 26, and stops at the semicolon. Other text behind
        // the digits, as in "1ag", makes the line no size.
        size = size * 16 + v;
    }
    if (i == 0)
        return -1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i == line.size() || line[i] == ';' ? size : -1;
}

// Whether the comma-separated list holds the token (any case).
bool HasToken(const QByteArray& list, const char* token) {
    // Whole elements are compared, so "close" is found in "foo, Close" but not in "closed".
    for (const QByteArray& part : list.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
}  // namespace

void CPlainHttpReply::SetContinueWaitMs(int ms) {
    s_nContinueWaitMs = ms;
}

// The head is built here once and kept in m_head, so a retry on another connection sends the same
// bytes. The transport is the parent, through which its destructor finds replies that are left. A
// source is read while the body goes out and has to stay open until then.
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
    // Unbuffered keeps QIODevice from holding a second copy of the body: reads go straight to
    // readData, which takes from m_buffer.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // The size is fixed now, since it becomes the Content-Length. A source therefore has to know
    // its size in advance.
    m_nBodySize = source ? source->size() : body.size();

    const QUrl url = request.url();
    QByteArray head = method + ' ' + CPlainHttpTransport::RequestTarget(url) + " HTTP/1.1\r\n";
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // A colon in the host means an IPv6 address, which needs brackets to keep it apart from the
    // port: "::1" at port 8080 becomes "[::1]:8080".
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port(80) != 80)
        host += ':' + QByteArray::number(url.port());
    head += "Host: " + host + "\r\n";
    for (const QByteArray& name : request.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        // These three are written by this constructor itself; a copy from the caller would send
        // them twice, perhaps with another value.
        if (lower == "host" || lower == "content-length" || lower == "connection")
            continue;
        // a line break inside a value would start a header of its own
        QByteArray value = request.rawHeader(name);
        value.replace('\r', ' ').replace('\n', ' ');
        if (lower == "expect") {
            if (!HasToken(value, "100-continue") || m_nBodySize <= 0)
                continue;  // nothing else is asked of a server, nor without a body
            m_bExpect = true;
        }
        head += name + ": " + value + "\r\n";
    }
    if (method == "POST" && !request.hasRawHeader("Content-Type"))
        head += "Content-Type: application/x-www-form-urlencoded\r\n";
    head += "Connection: Keep-Alive\r\n";
    // POST and PUT state a length of 0 too, as the server could not tell otherwise that no body
    // follows.
    if (m_nBodySize > 0 || method == "POST" || method == "PUT")
        head += "Content-Length: " + QByteArray::number(m_nBodySize) + "\r\n";
    head += "\r\n";
    m_head = head;
    m_continueWait.setSingleShot(true);
    connect(&m_continueWait, &QTimer::timeout, this, &CPlainHttpReply::OnContinueWait);
}

// An unfinished reply gives its connection back as not reusable, since the rest of its answer may
// still arrive there. No signal is emitted for it.
CPlainHttpReply::~CPlainHttpReply() {
    if (m_stage != Done)
        Detach(false);
}

// The preferred connection is a wish: if it is gone, Take may return another idle one to the same
// server, and a new one is opened when there is none.
void CPlainHttpReply::Start(int preferred) {
    CPlainHttpConnection* c = m_pTransport->Take(CPlainHttpTransport::ServerOf(url()), preferred);
    if (!c) {
        const QUrl u = url();
        c = m_pTransport->Open(u.host(), quint16(u.port(80)), CPlainHttpTransport::ServerOf(u));
    }
    Attach(c);
}

// Everything that belongs to one connection starts from zero here, because OnSocketError calls
// this a second time for a retry and the whole request is then written again.
void CPlainHttpReply::Attach(CPlainHttpConnection* c) {
    m_pConn = c;
    m_nConnection = c->nId;
    // Remembers whether the connection has already served an answer; ShouldRetry depends on it,
    // since such a connection may have been closed by the server in the meantime.
    m_bReused = c->bUsed;
    m_stage = Connecting;
    m_in.clear();
    m_nPos = m_nScan = 0;
    m_bClosed = false;
    m_nBodySent = 0;
    m_nWritten = 0;
    m_nBodyOnWire = 0;
    ResetHead();
    QTcpSocket* s = c->pSocket;
    connect(s, &QTcpSocket::connected, this, &CPlainHttpReply::OnConnected);
    connect(s, &QTcpSocket::readyRead, this, &CPlainHttpReply::OnReadyRead);
    connect(s, &QTcpSocket::bytesWritten, this, &CPlainHttpReply::OnBytesWritten);
    connect(s, &QTcpSocket::errorOccurred, this, &CPlainHttpReply::OnSocketError);
    connect(s, &QTcpSocket::disconnected, this, &CPlainHttpReply::OnSocketError);
    // A kept connection emits no connected signal, so the slot is called by hand. It is queued to
    // let Send return first: OnConnected can fail, and the caller must have had the chance to
    // connect to the reply's signals.
    if (s->state() == QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &CPlainHttpReply::OnConnected, Qt::QueuedConnection);
}

void CPlainHttpReply::OnConnected() {
    if (m_stage != Connecting || !m_pConn)
        return;
    // Rewinds the source, because a first attempt may have read part of it before its connection
    // was lost.
    if (m_source && !m_source->seek(0)) {
        Fail(QNetworkReply::UnknownContentError, tr("The body could not be read"));
        return;
    }
    m_pConn->pSocket->write(m_head);
    // With an expectation the head goes alone. The body follows on a 100 answer in ParseHead or
    // when the timer runs out, whichever comes first.
    if (m_bExpect) {
        m_stage = AwaitContinue;
        m_continueWait.start(s_nContinueWaitMs);
        return;
    }
    m_stage = Sending;
    WriteMoreBody();
}

void CPlainHttpReply::OnContinueWait() {
    // no interim answer came: the server may not know the expectation
    if (m_stage != AwaitContinue)
        return;
    m_stage = Sending;
    WriteMoreBody();
}

// Queues slices until enough waits on the socket, then returns; OnBytesWritten calls it again as
// the queue drains, so a large file is never in memory as a whole. Without a body the loop is
// skipped and the stage moves on to Head at once.
void CPlainHttpReply::WriteMoreBody() {
    if (m_stage != Sending || !m_pConn)
        return;
    QTcpSocket* s = m_pConn->pSocket;
    while (m_nBodySent < m_nBodySize && s->bytesToWrite() < kWriteAhead) {
        QByteArray piece;
        const qint64 want = qMin<qint64>(kPiece, m_nBodySize - m_nBodySent);
        if (m_source) {
            piece = m_source->read(want);
            // The source ended before its announced size. The Content-Length is already sent, so
            // the request cannot be completed and fails.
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

void CPlainHttpReply::OnBytesWritten(qint64 n) {
    if (!m_pConn || m_stage == Done)
        return;
    m_nWritten += n;
    if (m_nBodySize > 0) {
        // The socket counts head and body together. With a head of 300 bytes and 1000 written, 700
        // body bytes are out; while the head is still leaving, the difference is negative and
        // counts as 0.
        const qint64 onWire = qBound<qint64>(0, m_nWritten - m_head.size(), m_nBodySent);
        if (onWire != m_nBodyOnWire) {
            m_nBodyOnWire = onWire;
            emit uploadProgress(onWire, m_nBodySize);
        }
    }
    // A slot of uploadProgress may have aborted the reply; WriteMoreBody checks stage and
    // connection again before it writes.
    WriteMoreBody();
}

// Drives the whole answer: bytes go into m_in, ParseHead and ParseBody consume them, and a plain
// body takes the shorter way through ReadBody. The parsers return false when they need more bytes,
// failed or finished, and the loop then ends.
void CPlainHttpReply::OnReadyRead() {
    if (!m_pConn || m_stage == Done || m_stage == Connecting)
        return;
    QTcpSocket* s = m_pConn->pSocket;
    for (;;) {
        // a reader that falls behind holds the rest in the socket, until
        // the server closes: then all of it is the reader's
        const bool bounded = m_stage == Body && m_nReadBufferSize > 0 && !m_bClosed;
        // The rest stays on the socket, for which no new signal comes by itself. readData queues
        // this slot again once the reader has made room.
        if (bounded && Unread() >= m_nReadBufferSize)
            return;
        // The direct way is open only when m_in is used up. Body bytes that arrived together with
        // the head come first and would be overtaken otherwise.
        if (m_stage == Body && (m_kind == Length || m_kind == UntilClose) &&
            m_nPos == m_in.size()) {
            if (!ReadBody(bounded))
                return;
            continue;
        }
        // unbounded, all that arrived is offered at once, as Qt's reply does
        const QByteArray got = bounded ? s->read(m_nReadBufferSize - Unread()) : s->readAll();
        if (!got.isEmpty()) {
            m_bAnyByte = true;
            if (m_nPos == m_in.size()) {
                m_in = got;
                m_nPos = m_nScan = 0;
            } else {
                m_in += got;
            }
        }
        if (m_stage == Sending || m_stage == AwaitContinue || m_stage == Head) {
            // an answer may come before the whole body went (a refusal)
            if (!ParseHead()) {
                Compact();
                return;
            }
        }
        if (m_stage == Body && !ParseBody()) {
            Compact();
            return;
        }
        Compact();
        if (m_stage == Done || got.isEmpty())
            return;
    }
}

// Returns true when something was read and the body goes on, which makes the caller try again.
bool CPlainHttpReply::ReadBody(bool bounded) {
    // A body of a length, or until the close, goes from the socket straight
    // into the kept buffer: no new buffer for each read, no pages mapped anew.
    QTcpSocket* s = m_pConn->pSocket;
    qint64 want = s->bytesAvailable();
    if (bounded)
        want = qMin(want, m_nReadBufferSize - Unread());
    // Never reads past the stated length. Surplus bytes stay on the socket, where Release sees
    // them and drops the connection.
    if (m_kind == Length)
        want = qMin(want, m_nRemaining);
    want = qMin<qint64>(want, kMaxBodyRead);
    if (want <= 0)
        return false;
    if (Unread() == 0) {
        m_buffer.resize(0);  // a reserved buffer keeps its memory
        // The part already read is cut off when the new bytes would not fit behind it, not on each
        // read, which would move the unread rest every time.
        m_nBufferPos = 0;
    } else if (m_nBufferPos > 0 && m_buffer.size() + want > m_buffer.capacity()) {
        m_buffer.remove(0, int(m_nBufferPos));
        m_nBufferPos = 0;
    }
    const int at = m_buffer.size();
    // Grows to at least double, so repeated reads cause few copies: with a capacity of 1 MB and
    // 1.5 MB needed, 2 MB are reserved. Near kMaxBuffer the read is shortened to what fits, and
    // with no room left the reply fails.
    if (at + want > m_buffer.capacity())
        m_buffer.reserve(int(
            qMin<qint64>(qMax<qint64>(at + want, 2 * qint64(m_buffer.capacity())), kMaxBuffer)));
    if (at + want > m_buffer.capacity())
        want = m_buffer.capacity() - at;
    if (want <= 0) {
        Fail(QNetworkReply::UnknownContentError, tr("The answer does not fit in memory"));
        return false;
    }
    m_buffer.resize(at + int(want));
    const qint64 n = s->read(m_buffer.data() + at, want);
    // Cuts the buffer back to what really arrived; a failed read returns -1 and leaves the old
    // size.
    m_buffer.resize(at + int(qMax<qint64>(0, n)));
    if (n <= 0)
        return false;
    m_bAnyByte = true;
    m_nReceived += n;
    if (m_kind == Length)
        m_nRemaining -= n;
    emit readyRead();
    // A slot of readyRead may have aborted the reply, which has then already finished and given up
    // its connection.
    if (m_stage == Done)
        return false;
    emit downloadProgress(m_nReceived, m_nTotal);
    if (m_kind == Length && m_nRemaining == 0) {
        FinishAnswer();
        return false;
    }
    return m_stage == Body;
}

void CPlainHttpReply::Compact() {
    // once per read, not once per line: the rest is at most a line or a piece
    if (m_stage == Done || m_nPos == 0)
        return;
    m_in.remove(0, m_nPos);
    // m_nScan is never behind m_nPos, so it does not become negative here. Code that advances
    // m_nPos has to keep it so.
    m_nScan -= m_nPos;
    m_nPos = 0;
}

CPlainHttpReply::LineResult CPlainHttpReply::TakeLine(QByteArray* line) {
    // the search goes on where the last one stopped: a line that comes in
    // many pieces is looked at once
    const int eol = m_in.indexOf('\n', qMax(m_nScan, m_nPos));
    if (eol < 0) {
        m_nScan = m_in.size();
        // An unfinished line counts against the limit as well; otherwise a server that sends no
        // line end could make m_in grow without bound.
        return m_in.size() - m_nPos > kMaxLine ? LineTooLong : LineMore;
    }
    if (eol - m_nPos >= kMaxLine)
        return LineTooLong;
    int end = eol;
    // A bare "\n" ends a line as "\r\n" does. The line is returned without its end, while m_nPos
    // moves behind it.
    if (end > m_nPos && m_in[end - 1] == '\r')
        --end;
    *line = m_in.mid(m_nPos, end - m_nPos);
    m_nPos = m_nScan = eol + 1;
    return LineReady;
}

// Needed for a new connection and after an interim answer, whose status, fields and challenges
// must not mix with those of the real one.
void CPlainHttpReply::ResetHead() {
    m_bStatusRead = false;
    m_nStatus = 0;
    m_bHttp10 = false;
    m_reason.clear();
    m_nHeadBytes = 0;
    m_nFieldLines = 0;
    m_nBlankLines = 0;
    m_fields.clear();
    m_fieldOf.clear();
    m_nLastField = -1;
    m_bLastChallenge = false;
    m_challenges.clear();
}

// Returns true when the head is complete and a body is to be read. False means that more bytes are
// needed, the reply failed, or the answer is already over.
bool CPlainHttpReply::ParseHead() {
    for (;;) {
        const int from = m_nPos;
        QByteArray line;
        const LineResult r = TakeLine(&line);
        if (r == LineMore)
            return false;
        if (r == LineTooLong) {
            Fail(QNetworkReply::ProtocolFailure, tr("A line of the answer's head is too long"));
            return false;
        }
        // Counts line ends too. The number restarts with ResetHead, so each head is measured by
        // itself.
        m_nHeadBytes += m_nPos - from;
        if (m_nHeadBytes > kMaxHead) {
            Fail(QNetworkReply::ProtocolFailure, tr("The answer's head is too long"));
            return false;
        }
        if (!m_bStatusRead) {
            // empty lines before an answer (a stray line end after the last) are skipped
            if (line.isEmpty()) {
                if (++m_nBlankLines > kMaxBlankLines) {
                    Fail(QNetworkReply::ProtocolFailure, tr("The answer is not HTTP/1.x"));
                    return false;
                }
                continue;
            }
            if (!ReadStatus(line)) {
                Fail(QNetworkReply::ProtocolFailure, tr("The answer is not HTTP/1.x"));
                return false;
            }
            continue;
        }
        if (!line.isEmpty()) {
            if (!AddField(line))
                return false;
            continue;
        }
        if (m_nStatus < 200) {
            // 100 Continue and the like: the answer follows
            if (m_nStatus == 100 && m_stage == AwaitContinue) {
                m_continueWait.stop();
                m_stage = Sending;
                WriteMoreBody();
                // Sending the body may fail on an unreadable source, and the reply is then
                // finished.
                if (m_stage == Done)
                    return false;
            }
            ResetHead();
            continue;
        }
        return EndHead();
    }
}

bool CPlainHttpReply::ReadStatus(const QByteArray& line) {
    if (!IsStatusLine(line))
        return false;
    m_bStatusRead = true;
    m_bHttp10 = line[7] == '0';
    m_nStatus = line.mid(9, 3).toInt();
    // In "HTTP/1.1 200 OK" the reason starts at 13. A line of 12 characters has none, and mid()
    // returns an empty value there.
    m_reason = line.mid(13);
    return true;
}

// Stores one line of the head and returns false after a Fail. Repeated names are joined with ", "
// under their first spelling. Challenges are also kept one by one in m_challenges, as they contain
// commas themselves and could not be separated again from the joined value.
bool CPlainHttpReply::AddField(const QByteArray& line) {
    // The caller passes no empty line, so the first character exists.
    if (line[0] == ' ' || line[0] == '\t') {
        // a folded line continues the field before it, joined with one space
        const QByteArray more = line.trimmed();
        if (m_nLastField < 0 || more.isEmpty())
            return true;  // nothing to continue: consumed, as the rules allow
        QByteArray& value = m_fields[m_nLastField].second;
        if (!value.isEmpty())
            value += ' ';
        value += more;
        if (m_bLastChallenge) {
            QByteArray& c = m_challenges.last();
            if (!c.isEmpty())
                c += ' ';
            c += more;
        }
        return true;
    }
    if (++m_nFieldLines > kMaxFieldLines) {
        Fail(QNetworkReply::ProtocolFailure, tr("The answer has too many header lines"));
        return false;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0) {
        // A line without a name is skipped. Clearing both marks makes its folded continuation
        // lines disappear too, instead of being added to an earlier field.
        m_nLastField = -1;
        m_bLastChallenge = false;
        return true;
    }
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    const QByteArray lower = name.toLower();
    m_bLastChallenge = lower == "www-authenticate";
    if (m_bLastChallenge)
        m_challenges << value;
    const auto known = m_fieldOf.constFind(lower);
    if (known != m_fieldOf.constEnd()) {
        m_nLastField = known.value();
        m_fields[m_nLastField].second += ", " + value;
        return true;
    }
    // Limits different names; the count above limits lines, which also covers endless repeats of
    // one name.
    if (m_fields.size() >= kMaxNames) {
        Fail(QNetworkReply::ProtocolFailure, tr("The answer has too many header fields"));
        return false;
    }
    m_nLastField = m_fields.size();
    m_fieldOf.insert(lower, m_nLastField);
    m_fields << qMakePair(name, value);
    return true;
}

// Decides from the complete head how the body ends and whether the connection may serve again,
// then publishes status and headers. After metaDataChanged the stage is checked anew, since a slot
// may have aborted.
bool CPlainHttpReply::EndHead() {
    const bool bodyWent = m_stage != Sending && m_stage != AwaitContinue;
    m_continueWait.stop();
    QByteArray connection, encoding, length;
    bool hasLength = false, hasEncoding = false;
    for (const auto& h : qAsConst(m_fields)) {
        const QByteArray lower = h.first.toLower();
        if (lower == "connection") {
            connection = h.second;
        } else if (lower == "transfer-encoding") {
            encoding = h.second;
            hasEncoding = true;
        } else if (lower == "content-length") {
            length = h.second;
            hasLength = true;
        }
    }
    // HTTP/1.1 keeps a connection unless told to close it, 1.0 closes it unless told to keep it.
    m_bKeepAlive = m_bHttp10 ? HasToken(connection, "keep-alive") : !HasToken(connection, "close");
    // answered before the body went: the connection's state is unknown
    if (!bodyWent)
        m_bKeepAlive = false;
    // These answers have no body whatever their headers say. Waiting for the stated length of a
    // HEAD answer would never end.
    if (m_method == "HEAD" || m_nStatus == 204 || m_nStatus == 304) {
        m_kind = NoBody;
    } else if (hasEncoding) {
        // the last coding decides; a length beside it is ignored, and the
        // connection is not trusted with another answer
        const QList<QByteArray> codings = encoding.split(',');
        if (codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0) {
            m_kind = Chunked;
            m_nRemaining = -1;
        } else {
            m_kind = UntilClose;
        }
        if (hasLength || m_kind == UntilClose || m_bHttp10)
            m_bKeepAlive = false;
    } else if (hasLength) {
        if (!ParseLength(length, m_nRemaining)) {
            Fail(QNetworkReply::ProtocolFailure, tr("The answer's length is not one number"));
            return false;
        }
        m_kind = Length;
        m_nTotal = m_nRemaining;
    } else {
        // With neither length nor coding, the server's close is the one sign of the end, so the
        // connection cannot be used again.
        m_kind = UntilClose;
        m_bKeepAlive = false;
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_nStatus);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(m_reason));
    for (const auto& h : qAsConst(m_fields))
        setRawHeader(h.first, h.second);
    m_fields.clear();
    m_fieldOf.clear();
    m_stage = Body;
    emit metaDataChanged();
    // An answer without body bytes is finished here, because no further data would arrive to
    // trigger it.
    if (m_stage == Body && (m_kind == NoBody || (m_kind == Length && m_nRemaining == 0))) {
        FinishAnswer();
        return false;
    }
    return m_stage == Body;
}

bool CPlainHttpReply::ParseBody() {
    const qint64 before = m_nReceived;
    bool done = false;
    auto take = [&](qint64 n) {
        m_nReceived += n;
        // Allowed when all of m_in is body and the reader has nothing unread; otherwise bytes
        // would be lost or come in the wrong order.
        if (m_nPos == 0 && n == m_in.size() && Unread() == 0) {
            // the whole piece is body: handed over, not copied
            m_buffer = m_in;
            m_nBufferPos = 0;
            m_in = QByteArray();
            m_nScan = 0;
            return;
        }
        Append(m_in.constData() + m_nPos, n);
        m_nPos += int(n);
        m_nScan = qMax(m_nScan, m_nPos);
    };
    auto fault = [this](const QString& text) { Fail(QNetworkReply::ProtocolFailure, text); };
    switch (m_kind) {
        case Length: {
            const qint64 n = qMin<qint64>(m_nRemaining, m_in.size() - m_nPos);
            take(n);
            m_nRemaining -= n;
            done = m_nRemaining == 0;
            break;
        }
        case UntilClose:
            take(m_in.size() - m_nPos);
            break;
        // m_nRemaining tells what comes next: above 0 chunk data, 0 the line end behind a chunk,
        // -1 a size line. "5", "hello", "0" and an empty line, each with its line end, go -1, 5,
        // 0, -1, then into the trailer, whose empty line ends the body.
        case Chunked:
            for (;;) {
                if (m_nRemaining > 0) {
                    const qint64 n = qMin<qint64>(m_nRemaining, m_in.size() - m_nPos);
                    if (n == 0)
                        break;
                    take(n);
                    m_nRemaining -= n;
                    continue;
                }
                const int from = m_nPos;
                QByteArray line;
                const LineResult r = TakeLine(&line);
                if (r == LineMore)
                    break;
                if (r == LineTooLong) {
                    fault(m_bInChunkTrailer ? tr("A trailer line of the answer is too long")
                                            : tr("A chunk size line of the answer is too long"));
                    return false;
                }
                if (m_bInChunkTrailer) {
                    if (line.isEmpty()) {
                        done = true;
                        break;
                    }
                    // Trailer lines are counted against the limits of the head and thrown away;
                    // they do not become headers of the reply.
                    m_nTrailerBytes += m_nPos - from;
                    if (++m_nTrailerLines > kMaxFieldLines || m_nTrailerBytes > kMaxHead) {
                        fault(tr("The answer's trailer is too long"));
                        return false;
                    }
                    continue;
                }
                if (m_nRemaining == 0) {  // the line end after a chunk
                    if (!line.isEmpty()) {
                        fault(tr("A chunk of the answer is longer than its size"));
                        return false;
                    }
                    m_nRemaining = -1;
                    continue;
                }
                const qint64 size = ChunkSize(line);
                if (size < 0) {
                    fault(tr("A chunk size is not a number"));
                    return false;
                }
                if (size == 0)
                    m_bInChunkTrailer = true;
                else
                    m_nRemaining = size;
            }
            break;
        case NoBody:
            done = true;
            break;
    }
    // Signalled once per pass, however many chunks it held.
    if (m_nReceived != before) {
        emit readyRead();
        if (m_stage == Done)
            return false;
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
        m_buffer.resize(0);
        // Drops the part already read when it exceeds 1 MB and half the buffer: with 2 of 3 MB
        // read, 1 MB is moved. Fewer bytes are moved than were read, which keeps the cost low.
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
    // Set before any signal, so that a slot calling abort or reading finds the answer finished.
    m_stage = Done;
    // bytes beyond the answer: the connection is out of step; empty lines
    // after a body are no answer, but after a head alone they may be a body
    if (m_kind != NoBody)
        while (m_nPos < m_in.size() && (m_in[m_nPos] == '\r' || m_in[m_nPos] == '\n') &&
               m_nBlankLines++ < 2 * kMaxBlankLines)
            ++m_nPos;
    // The connection goes back before the signals, so a slot that starts the next request can take
    // it. It is kept when the server allows it, no bytes are left over and the whole body was
    // sent.
    Detach(m_bKeepAlive && m_nPos >= m_in.size() && m_nBodySent >= m_nBodySize);
    const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError e = ErrorOfStatus(status);
    if (e != QNetworkReply::NoError) {
        // An error status does not discard the body; it stays readable in m_buffer.
        m_bError = true;
        setError(e, attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        emit errorOccurred(e);
    }
    setFinished(true);
    // The transport's signal still follows with this reply, so a slot of finished must use
    // deleteLater and not delete it directly.
    emit finished();
    emit m_pTransport->finished(this);
}

bool CPlainHttpReply::ShouldRetry() const {
    // a kept connection that the server closed meanwhile took nothing
    return m_bReused && !m_bRetried && !m_bAnyByte;
}

// Serves both errorOccurred and disconnected, which can come for the same event. The first call
// settles the matter, and the check above all else ignores the second.
void CPlainHttpReply::OnSocketError() {
    if (!m_pConn || m_stage == Done)
        return;
    QTcpSocket* s = m_pConn->pSocket;
    const QAbstractSocket::SocketError e = s->error();
    // what the server sent before it closed still counts, all of it
    m_bClosed = true;
    if (s->bytesAvailable() > 0)
        OnReadyRead();
    if (m_stage == Done)
        return;
    // For this kind of body the close is the regular end, not an error.
    if (m_stage == Body && m_kind == UntilClose) {
        FinishAnswer();
        return;
    }
    if (ShouldRetry()) {
        m_bRetried = true;
        Detach(false);
        m_bAnyByte = false;
        const QUrl u = url();
        // Opens a new connection instead of taking another idle one, which might have been closed
        // by the server just the same.
        Attach(m_pTransport->Open(u.host(), quint16(u.port(80)), CPlainHttpTransport::ServerOf(u)));
        return;
    }
    // A socket that had no error reports UnknownSocketError, so this means the server simply
    // closed.
    Fail(e == QAbstractSocket::UnknownSocketError ? QNetworkReply::RemoteHostClosedError
                                                  : ErrorOfSocket(e),
         s->errorString());
}

// Ends the reply like FinishAnswer but never keeps the connection. After the end it does nothing,
// so the first error stands and finished is emitted once.
void CPlainHttpReply::Fail(QNetworkReply::NetworkError code, const QString& text) {
    if (m_stage == Done)
        return;
    m_stage = Done;
    m_continueWait.stop();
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
    // Without this, the old reply would go on receiving the signals of a connection that already
    // serves another one.
    c->pSocket->disconnect(this);
    m_pTransport->Release(c, reusable);
}

// After the end an abort emits nothing. Before it, errorOccurred and finished are emitted from
// within this call.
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

// The limit is set on the socket too: when its buffer and the kernel's are full, TCP slows the
// server down. A size of 0 means no limit.
void CPlainHttpReply::setReadBufferSize(qint64 size) {
    m_nReadBufferSize = size;
    QNetworkReply::setReadBufferSize(size);
    if (m_pConn)
        m_pConn->pSocket->setReadBufferSize(size);
}

qint64 CPlainHttpReply::readData(char* data, qint64 max) {
    const qint64 n = qMin<qint64>(max, Unread());
    // QIODevice reads 0 as "nothing yet" and -1 as the end.
    if (n <= 0)
        return m_stage == Done ? -1 : 0;
    memcpy(data, m_buffer.constData() + m_nBufferPos, size_t(n));
    m_nBufferPos += n;
    if (m_nBufferPos == m_buffer.size()) {
        m_buffer.resize(0);
        m_nBufferPos = 0;
    }
    // The read made room for bytes that wait on the socket. Queued, so that readyRead is not
    // emitted inside the reader's own read call.
    if (m_nReadBufferSize > 0 && m_pConn && m_pConn->pSocket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &CPlainHttpReply::OnReadyRead, Qt::QueuedConnection);
    return n;
}

// ---- transport

namespace {
// Lets callers ask for the transport without creating it; null before the first Instance() and
// after its destruction.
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
    // Replies go first: their destructors hand connections back through Release, which needs the
    // list still alive. CloseAll then finds the idle ones. Left to QObject, the children would be
    // deleted after the members.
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
    // Peeking leaves the byte in place and does not block. "Would block" is the one good result: 0
    // means the server closed, 1 means unasked bytes, any other error a broken connection.
    const ssize_t n = ::recv(int(s->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Returns the preferred connection if it is idle and alive, otherwise the one that became idle
// last, which the server is least likely to have timed out. kFresh asks for none, so that a new
// one is opened.
CPlainHttpConnection* CPlainHttpTransport::Pick(const QString& server, int preferred) const {
    CPlainHttpConnection* best = nullptr;
    if (preferred == kFresh)
        return best;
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
        // Removes the handlers set in Release; they would drop the connection at the first byte of
        // the new answer.
        best->pSocket->disconnect(this);
    }
    return best;
}

// Tells which connection Take would choose, without reserving it, so the result holds only until
// another request or a close intervenes. 0 means that a new one would be opened.
int CPlainHttpTransport::NextConnection(const QUrl& url, QString* tag, int preferred) const {
    const CPlainHttpConnection* best = Pick(ServerOf(url), preferred);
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
    // The handler below is connected before the reply's OnConnected, and slots run in that order,
    // so the option is on before the head is written.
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
    // Sorted by idle time, the oldest come first: with two more than allowed, the two idle longest
    // go.
    if (idle.size() > kMaxIdle) {
        std::sort(idle.begin(), idle.end(),
                  [](auto* a, auto* b) { return a->nIdleSince < b->nIdleSince; });
        for (int i = 0; i < idle.size() - kMaxIdle; ++i)
            Drop(idle[i]);
    }
}

void CPlainHttpTransport::Drop(CPlainHttpConnection* c) {
    // The list decides whether c still exists. It must be asked before c is touched, since a
    // second call may come with a pointer already deleted.
    if (!m_connections.removeOne(c))
        return;
    // abort() emits disconnected, which would lead back here. The socket is deleted later because
    // this may run inside one of its own signals.
    c->pSocket->disconnect(this);
    c->pSocket->abort();
    c->pSocket->deleteLater();
    delete c;
    if (m_connections.isEmpty())
        m_sweep.stop();
}

void CPlainHttpTransport::Sweep() {
    const qint64 now = m_clock.elapsed();
    // Works on a copy, as Drop changes the list. The timer runs every 10 seconds, so a connection
    // can outlive kIdleMs by about that long.
    const QList<CPlainHttpConnection*> all = m_connections;
    for (CPlainHttpConnection* c : all)
        if (c->bIdle && now - c->nIdleSince >= kIdleMs)
            Drop(c);
}

// Connections in use are left alone; their replies finish normally.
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
        // Deleted at once, not later: during the destructor there may be no event loop left to do
        // it.
        delete c->pSocket;
        delete c;
    }
    if (m_connections.isEmpty())
        m_sweep.stop();
}
