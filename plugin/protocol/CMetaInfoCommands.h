// Commands that ask the server about a URL without changing anything: the
// reachability probe, the document's and the site's meta-information of the
// author service, the current version, and the document's size.
#pragma once

#include <QCoreApplication>

#include "CHttpCommand.h"

class CGetOptionsCmd : public CHttpCommand {
public:
    explicit CGetOptionsCmd(CURLanalyzer& url) : CHttpCommand(url) {}
    void Execute() override;
};

// The reply of an author-service call, held as text.
class CGetMetaInfoCmd : public CHttpRPCCommand {
public:
    explicit CGetMetaInfoCmd(CURLanalyzer& url) : CHttpRPCCommand(url) {}
    void Execute() override;
    QString GetReplyText() const { return m_strReply; }
    void SetReplyText(const QString& text) { m_strReply = text; }

    // The value item after the key: from after the first "|" past the key up
    // to the next "<li>", "</ul>" or line end, trimmed, character references
    // decoded. Empty when the key or the "|" is missing.
    static QString ValueAfter(const QString& text, int keyEnd, const QString& mark = "|");
    static QString DecodeReferences(QString text);

protected:
    // Converts the body text to bytes and hands them to the builder.
    static void BuildBody(CRPCpkgBuilder& builder, const QString& text);
    QString m_strReply;
};

class CGetDocsMetaInfoCmd : public CGetMetaInfoCmd {
public:
    CGetDocsMetaInfoCmd(CURLanalyzer& url, bool folder, bool quiet)
        : CGetMetaInfoCmd(url), m_bQuiet(quiet), m_bFolder(folder) {}
    bool CreateRPCpkg(CRPCpkgBuilder& builder) override;
    QString GetCheckOutUserName() const;
    bool GetDocCanbeEdit() const;
    QString GetListName() const;

private:
    bool m_bQuiet;
    bool m_bFolder;
};

class CGetWebMetaInfoCmd : public CGetMetaInfoCmd {
public:
    explicit CGetWebMetaInfoCmd(CURLanalyzer& url) : CGetMetaInfoCmd(url) {}
    bool CreateRPCpkg(CRPCpkgBuilder& builder) override;
    QString GetSiteUserName() const;
};

class CGetDocVersionsCmd : public CHttpSOAPCommand {
    Q_DECLARE_TR_FUNCTIONS(CGetDocVersionsCmd)
public:
    explicit CGetDocVersionsCmd(CURLanalyzer& url);
    void Execute() override;
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;
    bool GetVersionsResult(_t_KZ_WideString* major, _t_KZ_WideString* minor);
    QString GetMajorVersion() const { return m_wsMajor.ToQString(); }
    QString GetMinorVersion() const { return m_wsMinor.ToQString(); }

private:
    WideString m_wsMajor;
    WideString m_wsMinor;
};

class CGetContentLengthCmd : public CHttpRPCCommand {
public:
    explicit CGetContentLengthCmd(CURLanalyzer& url) : CHttpRPCCommand(url) {}
    void Execute() override;
    // The reply's Content-Length; read it before any other request.
    qint64 GetContentLength() const;
};
