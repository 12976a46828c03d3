// The forms sign-in's first step: a GET to the server whose 403 names the
// login page and the page the server returns to after a successful login.
// Runs nested inside the request that received the 403, in the engine's
// memento, and shows nothing itself.
#pragma once

#include <QString>

#include "CHttpCommand.h"
#include "CHttpHeadHelper.h"

class CReqstHandlerMemento;

class CGetFBALoginURLpkgHeadHelper : public CHttpHeadHelper {
public:
    QString GetHttpMethod() override { return "GET"; }
};

class CGetFBALoginURLCmd : public CHttpCommand {
public:
    explicit CGetFBALoginURLCmd(CURLanalyzer& url) : CHttpCommand(url) {}
    void Execute() override;
    // Reads the two headers (names ignoring case) out of a dump of
    // "name:value\r\n" lines. Fails unless the return URL is on the server
    // (serverURL: scheme, host and port) and the login URL, resolved against
    // the server, is http or https.
    void RetrieveData(const QString& head, QString serverURL);
    void GetFBALoginURL(QString& login, QString& ret) const {
        login = m_strLoginURL;
        ret = m_strReturnURL;
    }
    void HandleError() override {}

    static const char* LoginHeader() { return "X-Forms_Based_Auth_Required"; }
    static const char* ReturnHeader() { return "X-Forms_Based_Auth_Return_Url"; }

private:
    QString m_strLoginURL;
    QString m_strReturnURL;
    CReqstHandlerMemento* m_pMemento = nullptr;
};
