// Arbitrary status, headers and body through a fake reply into every reader
// of the request engine: "<status>\n<Name: value lines>\n\n<body>".
#include <QApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cstdint>
#include <cstdlib>

#include "CHttpRequestHandler.h"
#include "CKRHost.h"
#include "KRHostCalls.h"
#include "KRWrappers.h"

namespace {
// Turns the input into a finished in-memory network reply and puts it in the engine's current
// record, once for each of five readers. The constructor fills the reply completely; after that
// only the read position moves, so each round builds a fresh reply to give its reader an unread
// body. The host and the Qt application are made on the first input and kept for later ones.
class FakeReply : public QNetworkReply {
public:
    FakeReply(const QByteArray& input) {
        // For "200\nA: b\n\nxyz" split is 8: the head is the first 8 bytes and the body starts at
        // 10 with "xyz". Without a blank line the whole input is head and the body is empty.
        const int split = input.indexOf("\n\n");
        const QByteArray head = split < 0 ? input : input.left(split);
        m_body = split < 0 ? QByteArray() : input.mid(split + 2);
        const QList<QByteArray> lines = head.split('\n');
        bool ok = false;
        const int status = lines.value(0).trimmed().toInt(&ok);
        // A first line that is not a number leaves the attribute unset, so the readers also meet a
        // reply without a status.
        if (ok)
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            // A colon at 0 would give an empty header name and -1 means there is none; such lines
            // are dropped.
            if (colon > 0)
                setRawHeader(lines[i].left(colon), lines[i].mid(colon + 1).trimmed());
        }
        // QIODevice refuses reads until it is open.
        open(QIODevice::ReadOnly);
        setFinished(true);
    }
    void abort() override {}
    qint64 bytesAvailable() const override {
        // QIODevice may already have pulled bytes into its own buffer, so those are added to what
        // m_body still holds.
        return m_body.size() - m_pos + QIODevice::bytesAvailable();
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = qMin<qint64>(max, m_body.size() - m_pos);
        memcpy(data, m_body.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }

private:
    QByteArray m_body;
    qint64 m_pos = 0;
};

CKRHost* Host() {
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "fuzz_reply_readers";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The platform is chosen while QApplication is constructed, so this must be set before; no
        // display is needed then.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)app;
    static CKRHost* host = [] {
        CKRHost::Options o;
        o.loadSettings = false;
        CKRHost* h = new CKRHost(o);
        // Only the address serves as the identifier, so it is static and its value is never set.
        static char pid;
        h->SetPID(&pid);
        _gPID = &pid;
        _gpCoreHFTMgr = h->Manager();
        return h;
    }();
    return host;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Host();
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    for (int reader = 0; reader < 5; ++reader) {
        engine.PrepareRequest();
        FakeReply* reply = new FakeReply(input);
        engine.GetRecord()->pReply = reply;
        switch (reader) {
            case 0: {
                ByteString bytes;
                const bool got = engine.WriteServerResponseToBuffer(bytes);
                if (got != (KZByteStringGetLength(bytes) > 0))
                    abort();
                if (engine.WriteServerResponseToBuffer(bytes))  // consumed
                    abort();
                break;
            }
            case 1: {
                QString text = "unchanged";
                if (engine.WriteServerResponseToBuffer(text) && text.contains(QChar(0)))
                    abort();
                break;
            }
            case 2: {
                _t_KZ_XMLElement* root = nullptr;
                // Success and a non-null tree must go together; the tree is released here after
                // the check.
                if (engine.WriteServerResponseToXML(&root) != (root != nullptr))
                    abort();
                if (root)
                    KZXMLElementRelease(root);
                break;
            }
            case 3: {
                QString head;
                engine.WriteResponseHeadToBuffer(head);
                if (!head.isEmpty() && !head.endsWith("\r\n"))
                    abort();
                break;
            }
            default:
                // A missing length header converts to 0, so a negative answer is refused in that
                // case as well.
                if (engine.GetContentLength() < 0 &&
                    reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() >= 0)
                    abort();
                break;
        }
        // Cleared before the delete, so the record does not enter the next round with a pointer to
        // a freed reply.
        engine.GetRecord()->pReply = nullptr;
        delete reply;
    }
    return 0;
}
