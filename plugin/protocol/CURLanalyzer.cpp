#include "CURLanalyzer.h"

#include "CUtility.h"

namespace {
class CNoLookup : public IURLLookup {
public:
    bool WebURL(const CURLanalyzer&, CHttpCommand*, bool, QString&) override { return false; }
    bool URLSegments(const CURLanalyzer&, CHttpCommand*, QString&, QString&) override {
        return false;
    }
};
CNoLookup s_noLookup;
IURLLookup* s_pLookup = nullptr;

QString TrimSlashes(QString path) {
    while (path.endsWith('/'))
        path.chop(1);
    return path;
}
}  // namespace

IURLLookup* IURLLookup::current() {
    return s_pLookup ? s_pLookup : &s_noLookup;
}

IURLLookup* IURLLookup::install(IURLLookup* lookup) {
    IURLLookup* previous = s_pLookup;
    s_pLookup = lookup;
    return previous;
}

CURLanalyzer::CURLanalyzer(QString url) {
    Reset(url);
}

CURLanalyzer::~CURLanalyzer() {
    delete m_pURLSegments;
}

bool CURLanalyzer::Reset(QString url) {
    if (url.isEmpty())
        return false;
    m_strWebURL.clear();
    delete m_pURLSegments;
    m_pURLSegments = nullptr;
    m_strURL = CURLEncode::GetInstance().Decode(url);
    m_pURL.reset(new QUrl);
    m_pURL->setUrl(url, QUrl::TolerantMode);
    return true;
}

QString CURLanalyzer::GetEncodedURL() const {
    // Links are kept from it: a password in the text stays out.
    return m_pURL ? m_pURL->toString(QUrl::RemovePassword) : QString();
}

QString CURLanalyzer::GetScheme() const {
    return m_pURL ? m_pURL->scheme() : QString();
}

QString CURLanalyzer::GetHostName() const {
    return m_pURL ? m_pURL->host(QUrl::FullyDecoded) : QString();
}

QString CURLanalyzer::GetHostNameWithPort() const {
    if (!m_pURL)
        return QString();
    const QString host = m_pURL->host(QUrl::FullyDecoded);
    // An IPv6 address keeps its brackets, or its colons would read as a port;
    // no other host holds a colon, so every other key is the bare host.
    QString text = (host.contains(':') ? "[" + host + "]" : host) + ":";
    if (m_pURL->port() != -1)
        text += QString::number(m_pURL->port());
    int slash = text.indexOf('/');
    if (slash >= 0)
        text.truncate(slash);
    return CUtility::TrimRight(text, QChar(':'));
}

QString CURLanalyzer::GetHostURLWithPort() const {
    if (!m_pURL)
        return QString();
    return GetScheme() + "://" + GetHostNameWithPort();
}

unsigned short CURLanalyzer::GetInternetPort() const {
    if (!m_pURL)
        return 0;
    const QString scheme = GetScheme();
    if (scheme == "http")
        return static_cast<unsigned short>(m_pURL->port(80));
    if (scheme == "https")
        return static_cast<unsigned short>(m_pURL->port(443));
    return 0;
}

bool CURLanalyzer::UseSSLorNot() const {
    if (!m_pURL)
        return false;
    if (m_pURL->port() == 443)
        return true;
    return GetScheme().compare("https", Qt::CaseInsensitive) == 0;
}

QString CURLanalyzer::GetURLPath() const {
    return m_pURL ? m_pURL->path(QUrl::FullyDecoded) : QString();
}

QString CURLanalyzer::GetNonTerminalURLPath() const {
    QString path = GetURLPath();
    // A last segment with a "." is a document name, however short the path.
    int slash = path.lastIndexOf('/');
    if (slash >= 0 && path.indexOf('.', slash + 1) > slash)
        path.truncate(slash + 1);
    return TrimSlashes(path) + "/";
}

QString CURLanalyzer::GetEncodedURLPath() const {
    return m_pURL ? m_pURL->path(QUrl::FullyEncoded) : QString();
}

QString CURLanalyzer::GetEncodedNonTerminalURLPath() const {
    QString path = GetEncodedURLPath();
    // the rule of the decoded folder, applied to whole encoded segments
    const int slash = path.lastIndexOf('/');
    if (slash >= 0 && QUrl::fromPercentEncoding(path.mid(slash + 1).toLatin1()).contains('.'))
        path.truncate(slash + 1);
    return TrimSlashes(path) + "/";
}

QString CURLanalyzer::GetPDFFileNmae() const {
    int slash = m_strURL.lastIndexOf('/');
    return slash < 0 ? m_strURL : m_strURL.mid(slash + 1);
}

bool CURLanalyzer::InvalidURL() const {
    // Qt marks a server part it cannot read (a port out of range or with
    // other characters, a host that holds "@", "/" or ":" once Qt has folded
    // look-alike characters and decoded "%40") by an invalid URL; the host it
    // would then give is not the one typed.
    if (!m_pURL || !m_pURL->isValid() || m_pURL->host().isEmpty())
        return true;
    // Qt resolves a ".." segment (also "%2e%2e") when it sends a request: the
    // request would reach another resource than the one named.
    for (const QString& segment : m_pURL->path(QUrl::FullyEncoded).split('/'))
        if (QUrl::fromPercentEncoding(segment.toLatin1()) == QLatin1String(".."))
            return true;
    return false;
}

QString CURLanalyzer::GetWebURL(CHttpCommand* owner, bool quiet) const {
    if (!m_strWebURL.isEmpty())
        return m_strWebURL;
    QString web;
    if (IURLLookup::current()->WebURL(*this, owner, quiet, web) && !web.isEmpty())
        m_strWebURL = web;
    return m_strWebURL;
}

bool CURLanalyzer::TryGetListIDandItemID(CHttpCommand* owner) {
    QString list, item;
    if (!IURLLookup::current()->URLSegments(*this, owner, list, item))
        return false;
    m_pURLSegments = new _url_segments{list, item};
    return true;
}

QString CURLanalyzer::GetListID(CHttpCommand* owner) {
    if (!m_pURLSegments && !TryGetListIDandItemID(owner))
        return QString();
    return m_pURLSegments->strListID;
}

QString CURLanalyzer::GetItemID(CHttpCommand* owner) {
    if (!m_pURLSegments && !TryGetListIDandItemID(owner))
        return QString();
    return m_pURLSegments->strItemID;
}

bool CURLanalyzer::SitePathOf(const QString& web, QString& sitePath) const {
    if (web.isEmpty() || !m_pURL)
        return false;
    QUrl site(web, QUrl::TolerantMode);
    QString sp = TrimSlashes(site.path(QUrl::FullyDecoded));
    QString own = GetURLPath();
    if (!sp.isEmpty() && !sp.startsWith('/'))
        return false;  // not the address of a site
    if (!sp.isEmpty()) {
        if (own.size() < sp.size() || own.leftRef(sp.size()).compare(sp, Qt::CaseInsensitive))
            return false;
        // whole segments only: "/sites/a" is no prefix of "/sites/ab"
        if (own.size() > sp.size() && own.at(sp.size()) != '/')
            return false;
    }
    sitePath = sp;
    return true;
}

QString CURLanalyzer::GetURLDeleteWebURL(CHttpCommand* owner) {
    QString sitePath;
    if (!SitePathOf(GetWebURL(owner, false), sitePath))
        return QString();
    return GetURLPath().mid(sitePath.size() + 1);
}

QString CURLanalyzer::GetURLPathFromWebURL(CHttpCommand* owner) {
    QString sitePath;
    if (!SitePathOf(GetWebURL(owner, false), sitePath))
        throw 0;
    return sitePath;
}
