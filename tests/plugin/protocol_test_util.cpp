/*
 * Resets the protocol client's shared state around each case and implements the test commands that
 * drive it. TestVerbCmd sends one request through the single CHttpRequestHandler and then fetches
 * the reply from that same engine. TestLookup gives fixed answers or runs a WebLookupCmd inside
 * the caller's command, with a memento around the nested request.
 */
#include "protocol_test_util.h"

#include "CUIProgressCtrler.h"

void ProtocolTest::SetUp() {
    FrameTest::SetUp();
    CAuthProvider::GetInstance().Clear();
    previousStore = ICredentialStore::install(&store);
    // The engine's own limit, whatever an earlier test set: a request of these
    // tests ends by its answer, on a busy machine too. A test that needs the
    // limit to run out sets a short one itself.
    static const int s_productTimeout = CHttpRequestHandler::Timeout();
    // The static is filled once, at the first SetUp of the process, so later cases get that value
    // back.
    CHttpRequestHandler::SetTimeout(s_productTimeout);
    CHttpRequestHandler::SetReplyLimit(CHttpRequestHandler::kMaxReplyInMemory);
}

void ProtocolTest::TearDown() {
    CHttpRequestHandler::GetInstance().Clean();
    CUIProgressCtrler::Instance().DestroyUIProgress();
    // Objects released with deleteLater go now, while the host and the store still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The store is a member of the fixture, so it has to be uninstalled before the fixture is
    // destroyed.
    ICredentialStore::install(previousStore);
    CAuthProvider::GetInstance().Clear();
    FrameTest::TearDown();
}

void TestVerbCmd::Execute() {
    CRPCpkgHeadHelper rpc(m_type);
    // Both heads are built, but only one is sent: depth -1 picks the RPC head, and depth 1 a
    // PROPFIND head made with 1. The 0 only keeps a negative depth out of the unsigned conversion.
    CPropfindHeadHelper propfind(m_depth < 0 ? 0 : unsigned(m_depth));
    CHttpHeadHelper& head = m_depth < 0 ? static_cast<CHttpHeadHelper&>(rpc) : propfind;
    TestBodyBuilder builder;
    builder.file = uploadFrom;
    if (!body.isEmpty())
        builder.SetBytes(body);
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    result = engine.ProcessHttpRequest(this, m_pURLanalyzer, &head, &builder, false);
    if (!result) {
        m_bFailed = true;
        return;
    }
    if (!downloadTo.isEmpty() || downloadInto) {
        // An open file takes precedence over a path when both are set.
        saved = downloadInto ? engine.WriteServerResponseToFile(downloadInto, this)
                             : engine.WriteServerResponseToFile(downloadTo, this);
        if (!saved)
            m_bFailed = true;
        return;
    }
    engine.WriteServerResponseToBuffer(text);
}

namespace {
// A non-SOAP carrier of the site lookup: its text reply is read by pattern.
class WebLookupCmd : public CHttpRPCCommand {
public:
    WebLookupCmd(CURLanalyzer& url, QString page) : CHttpRPCCommand(url), m_page(page) {}
    void Execute() override {
        CSOAPpkgBuilder b;
        b.Build(CSOAPpkgBuilder::kWebUrlFromPageUrl, "WebUrlFromPageUrl", QString());
        b.BuildParam("pageUrl", m_page);
        CSOAPpkgHeadHelper head(b);
        CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
        if (!engine.ProcessHttpRequest(this, m_pURLanalyzer, &head, &b, false)) {
            m_bFailed = true;
            return;
        }
        QString text;
        engine.WriteServerResponseToBuffer(text);
        QRegularExpressionMatch m =
            QRegularExpression("<WebUrlFromPageUrlResult>([^<]*)<").match(text);
        if (m.hasMatch())
            web = m.captured(1);
        // The pattern also matches an empty result element, so that fails just like a reply
        // without one.
        if (web.isEmpty())
            m_bFailed = true;
    }
    QString web;

private:
    QString m_page;
};
}  // namespace

bool TestLookup::WebURL(const CURLanalyzer& url, CHttpCommand* owner, bool quiet, QString& out) {
    ++webCalls;
    if (!askServer) {
        out = web;
        return !web.isEmpty();
    }
    CURLanalyzer target(url.GetURL());
    CHttpRequestHandler& engine = CHttpRequestHandler::GetInstance();
    // Taken before the nested request and put back after it whether or not it succeeded, because
    // the caller's command uses the same engine.
    CReqstHandlerMemento* m = engine.CreateMemento();
    WebLookupCmd cmd(target, url.GetURL());
    if (quiet)
        cmd.LetErrorEscape();
    bool ok = CHttpCommand::FakeExecute(cmd, owner);
    engine.SetMemento(m);
    out = cmd.web;
    return ok;
}

bool TestLookup::URLSegments(const CURLanalyzer&, CHttpCommand*, QString& listID, QString& itemID) {
    ++segmentCalls;
    listID = "{L}";
    itemID = "7";
    return true;
}

QByteArray RunPython(const QString& script, const QStringList& args, const QByteArray& input) {
    QProcess p;
    // The script travels as the -c argument, which leaves standard input free for the input bytes.
    p.start(KV_PYTHON3, QStringList{"-c", script} + args);
    p.waitForStarted(10000);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}
// The one definition of the list declared in frame_test_util.h; a program that uses DebugLines has
// to link it.
QStringList DebugLines::s_lines;
