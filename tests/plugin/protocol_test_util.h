// The protocol client under the host stand-in: a fresh host, provider and
// password store per case, the engine's own time limit (a test that needs it to
// run out shortens it), and small commands of the test's own that drive the
// engine on each road.
#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <functional>

#include "CAuthProvider.h"
#include "CHttpCommand.h"
#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "CHttpRequestState.h"
#include "CURLanalyzer.h"
#include "ICredentialStore.h"
#include "frame_test_util.h"

class ProtocolTest : public FrameTest {
protected:
    void SetUp() override;
    void TearDown() override;

    CMemoryCredentialStore store;
    ICredentialStore* previousStore = nullptr;
};

// A SOAP call of any operation; the reader only wants a parsed reply.
class TestSOAPCmd : public CHttpSOAPCommand {
public:
    TestSOAPCmd(CURLanalyzer& url, CSOAPpkgBuilder::SOAPACTION_TYPE type, QString operation,
                QList<QPair<QString, QString>> params = {})
        : CHttpSOAPCommand(url), m_type(type), m_op(operation), m_params(params) {}
    bool CreateSOAPpkg(CSOAPpkgBuilder& b) override {
        b.Build(m_type, m_op, QString());
        for (const auto& p : m_params)
            b.BuildParam(p.first, p.second);
        return true;
    }
    void Execute() override {
        RunSOAP([this] { return m_xmlReply.GetHandle() != nullptr; });
    }

private:
    CSOAPpkgBuilder::SOAPACTION_TYPE m_type;
    QString m_op;
    QList<QPair<QString, QString>> m_params;
};

// A body of bytes, or an open file for an upload.
class TestBodyBuilder : public CHttpPkgBuilder {
public:
    QFile* file = nullptr;
    void SetBytes(const QByteArray& b) {
        KZByteStringFill(m_bsHttpPkgBody, "");
        KZByteStringConcat(m_bsHttpPkgBody, b.constData(), b.size());
    }
    bool PkgBodyContainsPDFFile() override { return file != nullptr; }
    QFile* GetPkgBodyFile() override { return file; }
};

// A plain verb (an RPC type, or PROPFIND with depth >= 0), read back as text,
// or saved to a file when downloadTo (a path) or downloadInto (an open file) is set.
class TestVerbCmd : public CHttpRPCCommand {
public:
    TestVerbCmd(CURLanalyzer& url, CRPCpkgHeadHelper::RPC_TYPE rpcType, int depth = -1)
        : CHttpRPCCommand(url), m_type(rpcType), m_depth(depth) {
        InitErrorHandler("net %d", "server %d", "unknown");
    }
    bool IsDownloadFile() override { return !downloadTo.isEmpty() || downloadInto; }
    void Execute() override;

    QString downloadTo;
    QFile* downloadInto = nullptr;
    QFile* uploadFrom = nullptr;
    QByteArray body;
    QString text;  // the reply as text after success
    bool result = false;
    bool saved = false;

private:
    CRPCpkgHeadHelper::RPC_TYPE m_type;
    int m_depth;
};

// Answers the site and segment questions: either fixed texts or, with a
// server, through a nested WebUrlFromPageUrl call in a memento.
class TestLookup : public IURLLookup {
public:
    TestLookup() : m_previous(IURLLookup::install(this)) {}
    ~TestLookup() override { IURLLookup::install(m_previous); }
    bool WebURL(const CURLanalyzer& url, CHttpCommand* owner, bool quiet, QString& web) override;
    bool URLSegments(const CURLanalyzer& url, CHttpCommand* owner, QString& listID,
                     QString& itemID) override;

    QString web;  // fixed answer when not asking the server
    bool askServer = false;
    int webCalls = 0;
    int segmentCalls = 0;

private:
    IURLLookup* m_previous;
};

// The forms sign-in seam with scripted results.
class TestFBALogin : public IFBALogin {
public:
    TestFBALogin() : m_previous(IFBALogin::install(this)) {}
    ~TestFBALogin() override { IFBALogin::install(m_previous); }
    bool ExtractCookies(const QString& key) override {
        ++extractCalls;
        if (systemCookie.isEmpty())
            return false;
        CAuthProvider::GetInstance().AddCookie(key, "Cookie:" + systemCookie + ";");
        return true;
    }
    Result SignIn(CURLanalyzer& target, bool) override {
        ++signInCalls;
        if (result == SignedIn)
            CAuthProvider::GetInstance().AddCookie(target.GetHostURLWithPort(),
                                                   "Cookie:" + signInCookie + ";");
        return result;
    }
    QString systemCookie;  // "n=v"; empty: the system holds none
    QString signInCookie;
    Result result = Failed;
    int extractCalls = 0;
    int signInCalls = 0;

private:
    IFBALogin* m_previous;
};

// Runs python3 with the script on stdin and the arguments; its stdout.
QByteArray RunPython(const QString& script, const QStringList& args = {},
                     const QByteArray& input = QByteArray());
