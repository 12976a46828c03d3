// The command family: one request each, built on the caller's stack for one
// target URL, executed synchronously and read through its own members. No
// exception leaves Execute(); failure is the failed or stop flag.
#pragma once

#include "CErrorHandler.h"
#include "KRWrappers.h"

class CURLanalyzer;
class CSOAPpkgBuilder;
class CRPCpkgBuilder;

class CBaseCommand {
public:
    virtual ~CBaseCommand() = default;
    virtual void Execute() = 0;
};

class CHttpCommand : public CBaseCommand, public CHttpErrorHandler {
public:
    explicit CHttpCommand(CURLanalyzer& target) : m_pURLanalyzer(&target) {}
    ~CHttpCommand() override = default;

    void Execute() override = 0;
    virtual bool IsSOAPCmd() { return false; }
    virtual bool IsDownloadFile() { return false; }
    // True: the request must not be sent.
    virtual bool Filter() { return false; }

    // Runs the command under the given parent handler (when not null); true
    // when it neither stopped nor failed.
    static bool FakeExecute(CHttpCommand& cmd, CHttpErrorHandler* parent);

    void SetAutoHandleUnauth(bool on) { m_bAutoHandleUnauth = on; }
    bool GetAutoHandleUnauth() const { return m_bAutoHandleUnauth; }
    bool IsFailed() const { return m_bFailed; }
    bool IsStopped() const { return m_bStop; }
    CURLanalyzer* GetURLanalyzer() const { return m_pURLanalyzer; }

protected:
    CURLanalyzer* m_pURLanalyzer;
    bool m_bFailed = false;
    bool m_bStop = false;
    bool m_bAutoHandleUnauth = true;
};

class CHttpSOAPCommand : public CHttpCommand {
public:
    explicit CHttpSOAPCommand(CURLanalyzer& target) : CHttpCommand(target) {}
    bool IsSOAPCmd() override { return true; }
    virtual bool CreateSOAPpkg(CSOAPpkgBuilder& builder) = 0;
    XMLElement& Reply() { return m_xmlReply; }
    // The local name of an answer element whose text no reader of the command
    // looks at; the engine drops that text as the answer arrives. Empty: none.
    virtual QByteArray UnreadElement() const { return QByteArray(); }

protected:
    // The SOAP road: filter, package, request, then the command's reader.
    // A reader returning false shows the unknown-error text.
    template <class Reader>
    void RunSOAP(Reader readResult);
    bool SendSOAP();

    XMLElement m_xmlReply;
};

class CHttpRPCCommand : public CHttpCommand {
public:
    explicit CHttpRPCCommand(CURLanalyzer& target) : CHttpCommand(target) {}
    virtual bool CreateRPCpkg(CRPCpkgBuilder&) { return false; }
};

template <class Reader>
void CHttpSOAPCommand::RunSOAP(Reader readResult) {
    if (Filter()) {
        m_bStop = true;
        return;
    }
    if (!SendSOAP()) {
        m_bFailed = true;
        return;
    }
    if (!readResult()) {
        HandleUnknownError();
        m_bFailed = true;
    }
}
