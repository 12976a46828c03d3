// HTTP/1.1 over plain TCP for the request engine's plain-http servers.
//
// Qt's network layer answers authentication challenges by itself: once it
// holds a user and a password it answers whatever scheme the server names
// next (a Basic challenge after an NTLM message included) without asking
// again, and it closes the connection on a challenge it leaves unanswered,
// which makes a sign-in bound to the connection (NTLM) impossible for anyone
// else to answer. Here nothing answers a challenge: a 401 is handed to the
// engine as it came, the engine writes the Authorization header itself, and
// a connection stays open for the engine's next request.
//
// Replies are QNetworkReply objects, so that the engine reads them as it
// reads Qt's: status and reason attributes, raw headers, errors mapped as
// Qt maps them, readyRead, downloadProgress, uploadProgress,
// metaDataChanged, finished, abort() and setReadBufferSize().
//
// Connections are kept per server (host and port) while idle, at most
// kIdleMs and at most kMaxIdle of them in all, and closed when the server
// closes them. Everything runs on the thread of the transport: no thread of
// its own, no descriptor kept for a server once its connections are gone.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QTcpSocket;
class CPlainHttpTransport;

// One kept TCP connection; tag: what the engine noted on it (a sign-in
// bound to the connection).
struct CPlainHttpConnection {
    int nId = 0;
    QString strServer;  // "host:port"
    QTcpSocket* pSocket = nullptr;
    bool bIdle = false;
    bool bUsed = false;  // carried an answer before
    qint64 nIdleSince = 0;
    QString strTag;
};

class CPlainHttpReply : public QNetworkReply {
    Q_OBJECT
public:
    ~CPlainHttpReply() override;
    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    void setReadBufferSize(qint64 size) override;
    // The WWW-Authenticate values of the answer, one per header line.
    QList<QByteArray> Challenges() const { return m_challenges; }
    // The connection that carried the answer (0 when none did).
    int ConnectionId() const { return m_nConnection; }
    // Body bytes that went to the system's socket: with an answer that came
    // early, less than the body.
    qint64 BodyBytesSent() const { return m_nBodyOnWire; }
    // How long a request with "Expect: 100-continue" waits for the interim
    // answer before its body goes anyway.
    static void SetContinueWaitMs(int ms);

    // Bounds of an answer's head (and of a chunked body's trailer): every
    // line, all its lines, its field lines, and the distinct field names
    // (each costs Qt's header list a pass over the names before it).
    static constexpr int kMaxLine = 64 * 1024;
    static constexpr int kMaxHead = 256 * 1024;
    static constexpr int kMaxFieldLines = 50000;
    static constexpr int kMaxNames = 1000;
    // Empty lines skipped before a status line.
    static constexpr int kMaxBlankLines = 64;

protected:
    qint64 readData(char* data, qint64 max) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    friend class CPlainHttpTransport;
    CPlainHttpReply(CPlainHttpTransport* transport, const QNetworkRequest& request,
                    const QByteArray& method, const QByteArray& body, QIODevice* source);
    void Start(int preferred);
    void Attach(CPlainHttpConnection* c);
    void OnConnected();
    void OnReadyRead();
    void OnBytesWritten(qint64 n);
    void OnSocketError();
    void OnContinueWait();
    void WriteMoreBody();
    bool ParseHead();
    bool ReadStatus(const QByteArray& line);
    bool AddField(const QByteArray& line);
    bool EndHead();
    void ResetHead();
    bool ParseBody();
    bool ReadBody(bool bounded);
    void FinishAnswer();
    void Fail(QNetworkReply::NetworkError code, const QString& text);
    void Detach(bool reusable);
    bool ShouldRetry() const;

    enum LineResult { LineReady, LineMore, LineTooLong };
    // The next line of m_in from m_nPos on, without its line end.
    LineResult TakeLine(QByteArray* line);
    void Compact();

    // AwaitContinue: the head went, the body waits for "100 Continue"
    enum Stage { Connecting, Sending, AwaitContinue, Head, Body, Done };
    enum BodyKind { NoBody, Length, Chunked, UntilClose };
    CPlainHttpTransport* m_pTransport;
    QByteArray m_method;
    QByteArray m_head;  // the request's head, as written
    QByteArray m_body;
    QPointer<QIODevice> m_source;
    qint64 m_nBodySize = 0;
    qint64 m_nBodySent = 0;
    CPlainHttpConnection* m_pConn = nullptr;
    int m_nConnection = 0;
    bool m_bReused = false;
    bool m_bRetried = false;
    Stage m_stage = Connecting;
    bool m_bExpect = false;  // the request asks for "100 Continue"
    QTimer m_continueWait;
    qint64 m_nWritten = 0;  // bytes of head and body that went to the socket
    qint64 m_nBodyOnWire = 0;
    QByteArray m_in;  // socket bytes, parsed up to m_nPos
    int m_nPos = 0;
    int m_nScan = 0;         // where the search for the next line end goes on
    bool m_bClosed = false;  // the server closed: everything in the socket is read
    // the head being read
    bool m_bStatusRead = false;
    int m_nStatus = 0;
    bool m_bHttp10 = false;
    QByteArray m_reason;
    int m_nHeadBytes = 0;
    int m_nFieldLines = 0;
    int m_nBlankLines = 0;
    QList<QPair<QByteArray, QByteArray>> m_fields;
    QHash<QByteArray, int> m_fieldOf;  // lower-case name: index in m_fields
    int m_nLastField = -1;             // the field a folded line continues
    bool m_bLastChallenge = false;
    QByteArray m_buffer;  // body bytes for the reader, from m_nBufferPos on
    qint64 m_nBufferPos = 0;
    qint64 Unread() const { return m_buffer.size() - m_nBufferPos; }
    void Append(const char* data, qint64 n);
    BodyKind m_kind = NoBody;
    qint64 m_nRemaining = 0;
    bool m_bInChunkTrailer = false;
    int m_nTrailerBytes = 0;
    int m_nTrailerLines = 0;
    qint64 m_nReceived = 0;
    qint64 m_nTotal = -1;
    qint64 m_nReadBufferSize = 0;
    bool m_bKeepAlive = true;
    bool m_bAnyByte = false;
    bool m_bError = false;
    QList<QByteArray> m_challenges;
};

class CPlainHttpTransport : public QObject {
    Q_OBJECT
public:
    static CPlainHttpTransport& Instance();
    // The transport while it exists: null before its first use and after
    // its destruction at exit.
    static CPlainHttpTransport* Existing();

    // Sends the request; the body is either bytes or a device read from its
    // start (an upload). With preferred, the answer goes on that connection
    // when it is still kept and idle; otherwise on the latest idle one to the
    // server, or a new one; with kFresh always on a new one. The caller owns
    // the reply. An idle connection whose server has closed it, or sent bytes
    // nobody asked for, is never taken, even before the event loop saw it.
    CPlainHttpReply* Send(const QNetworkRequest& request, const QByteArray& method,
                          const QByteArray& body, QIODevice* source = nullptr, int preferred = 0);
    // The connection the next Send to the server (of url) would take: its id,
    // and its tag; 0 when a new one would open.
    int NextConnection(const QUrl& url, QString* tag, int preferred = 0) const;
    void SetTag(int connection, const QString& tag);
    // Whether an idle connection to the server carries the tag.
    bool HasIdleTagged(const QUrl& url, const QString& tag) const;
    // Closes every kept connection to the server (of url), or all.
    void CloseConnections(const QUrl& url);
    void CloseAll();
    int KeptConnections() const { return m_connections.size(); }

    // The request target as written on the request line.
    static QByteArray RequestTarget(const QUrl& url);
    static QString ServerOf(const QUrl& url);

    static constexpr int kFresh = -1;  // preferred: a new connection
    static constexpr int kMaxIdle = 8;
    static constexpr qint64 kIdleMs = 120000;

signals:
    // Every reply, when it has ended.
    void finished(QNetworkReply* reply);

private:
    friend class CPlainHttpReply;
    CPlainHttpTransport();
    ~CPlainHttpTransport() override;
    // The idle connection to the server a Send would take: preferred when
    // kept, else the latest one to go idle; none for kFresh.
    CPlainHttpConnection* Pick(const QString& server, int preferred) const;
    static bool StillOpen(const CPlainHttpConnection* c);
    CPlainHttpConnection* Take(const QString& server, int preferred);
    CPlainHttpConnection* Open(const QString& host, quint16 port, const QString& server);
    void Release(CPlainHttpConnection* c, bool reusable);
    void Drop(CPlainHttpConnection* c);
    void Sweep();

    QList<CPlainHttpConnection*> m_connections;
    int m_nNextId = 0;
    QElapsedTimer m_clock;
    QTimer m_sweep;
};
