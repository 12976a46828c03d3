/*
 * Runs a command under a given error handler, and packs and sends a SOAP command's request.
 */
#include "CHttpCommand.h"

#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"

bool CHttpCommand::FakeExecute(CHttpCommand& cmd, CHttpErrorHandler* parent) {
    if (parent)
        cmd.SetErrorHandler(parent);
    cmd.Execute();
    return !cmd.m_bStop && !cmd.m_bFailed;
}

bool CHttpSOAPCommand::SendSOAP() {
    CSOAPpkgBuilder builder;
    // A command that cannot build its package fails before anything is sent.
    if (!CreateSOAPpkg(builder))
        return false;
    CSOAPpkgHeadHelper head(builder);
    return CHttpRequestHandler::GetInstance().ProcessHttpRequest(this, m_pURLanalyzer, &head,
                                                                 &builder, false);
}
