// One SharePoint URL: its decoded text, the tolerant parse of the raw text, and
// the site URL and list/item identifiers, asked of the server on first use and
// cached. GetHostURLWithPort() keys every stored account, cookie line and
// accepted certificate.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QUrl>

class CHttpCommand;
class CURLanalyzer;

struct _url_segments {
    QString strListID;
    QString strItemID;
};

// How the analyzer asks the server for a site URL and for the list and item
// identifiers. The default finds nothing; the commands that ask the server
// install their own.
class IURLLookup {
public:
    virtual ~IURLLookup() = default;
    virtual bool WebURL(const CURLanalyzer& url, CHttpCommand* owner, bool quiet, QString& web) = 0;
    virtual bool URLSegments(const CURLanalyzer& url, CHttpCommand* owner, QString& listID,
                             QString& itemID) = 0;

    static IURLLookup* current();
    // Not owned; null brings back the default. Returns the previous one.
    static IURLLookup* install(IURLLookup* lookup);
};

class CURLanalyzer {
public:
    explicit CURLanalyzer(QString url = QString());
    ~CURLanalyzer();
    CURLanalyzer(const CURLanalyzer&) = delete;
    CURLanalyzer& operator=(const CURLanalyzer&) = delete;

    bool Reset(QString url);

    // The decoded text: for showing, comparing and file names.
    QString GetURL() const { return m_strURL; }
    // The URL with the percent-encoding of its path kept ("x%23y" stays one
    // segment): what another analyzer, a request value or a kept link is made
    // from; without a password. Empty when the text did not read as a URL.
    QString GetEncodedURL() const;
    QString GetScheme() const;
    QString GetHostName() const;
    // An IPv6 host in brackets ("[::1]:8443"), any other bare.
    QString GetHostNameWithPort() const;
    QString GetHostURLWithPort() const;
    QString GetSiteName() const { return GetHostURLWithPort(); }
    // 0 for a scheme other than http and https: nothing is sent there.
    unsigned short GetInternetPort() const;
    bool UseSSLorNot() const;
    QString GetURLPath() const;
    QString GetNonTerminalURLPath() const;
    // The path with its percent-encoding kept, as a request line carries it:
    // "a%2Fb.pdf" stays one segment and "%3B" stays data.
    QString GetEncodedURLPath() const;
    // GetNonTerminalURLPath() of the encoded path.
    QString GetEncodedNonTerminalURLPath() const;
    QString GetPDFFileNmae() const;
    // True for an address that cannot be used: no host, a server part that
    // Qt cannot read as a host with an optional port, or a ".." segment.
    bool InvalidURL() const;

    QString GetWebURL(CHttpCommand* owner, bool quiet) const;
    QString GetListID(CHttpCommand* owner);
    QString GetItemID(CHttpCommand* owner);
    QString GetURLDeleteWebURL(CHttpCommand* owner);
    // Throws 0 when the site URL cannot be found; called inside the engine.
    QString GetURLPathFromWebURL(CHttpCommand* owner);

    // The decoded path of the site URL when it prefixes this URL's path by
    // whole segments (ASCII case ignored); false otherwise.
    bool SitePathOf(const QString& web, QString& sitePath) const;

private:
    bool TryGetListIDandItemID(CHttpCommand* owner);

    QString m_strURL;
    mutable QString m_strWebURL;
    _url_segments* m_pURLSegments = nullptr;
    QSharedPointer<QUrl> m_pURL;
};
