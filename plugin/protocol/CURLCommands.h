// The two SOAP commands the URL model asks the server with: the site that holds
// a URL, and the list and item identifiers a URL denotes.
#pragma once

#include <QCoreApplication>

#include "CHttpCommand.h"
#include "CURLanalyzer.h"

class CReqstHandlerMemento;

class CWebURLFromPageURLCmd : public CHttpSOAPCommand {
    Q_DECLARE_TR_FUNCTIONS(CWebURLFromPageURLCmd)
public:
    CWebURLFromPageURLCmd(CURLanalyzer& url, bool quiet);
    void Execute() override;
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;
    bool GetWebURLFromPageURL(_t_KZ_WideString* out);
    QString GetWebURLFromPageURL() const { return m_wsWebURL.ToQString(); }
    void HandleError() override;

private:
    CReqstHandlerMemento* m_pMemento = nullptr;
    WideString m_wsWebURL;
    bool m_bQuiet;
    QString m_strNetworkText;
};

class CGetURLSegmentsCmd : public CHttpSOAPCommand {
    Q_DECLARE_TR_FUNCTIONS(CGetURLSegmentsCmd)
public:
    explicit CGetURLSegmentsCmd(CURLanalyzer& url);
    void Execute() override;
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;
    bool GetURLSegmentsResult(_t_KZ_WideString* listID, _t_KZ_WideString* itemID);
    QString GetListID() const { return m_wsListID.ToQString(); }
    QString GetItemID() const { return m_wsItemID.ToQString(); }

private:
    WideString m_wsListID;
    WideString m_wsItemID;
};

// The URL model's lookup through the two commands above. A site URL counts only
// when it is an absolute http(s) URL whose path prefixes the target's by whole
// segments; it is kept on the target's scheme, host and port.
class CCommandURLLookup : public IURLLookup {
public:
    bool WebURL(const CURLanalyzer& url, CHttpCommand* owner, bool quiet, QString& web) override;
    bool URLSegments(const CURLanalyzer& url, CHttpCommand* owner, QString& listID,
                     QString& itemID) override;

    static CCommandURLLookup& Instance();
    // The site URL the target keeps from the server's answer; false when the
    // answer names no site of the target.
    static bool AcceptWebURL(const CURLanalyzer& target, const QString& answer, QString& web);
};
