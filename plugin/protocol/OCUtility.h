// The web sign-in's cookie capture: the cookies the sign-in view's profile
// reported, in the order it reported them, and the rules that decide which of
// them become a server's cookie line and which navigation ends the sign-in.
// Everything stays in memory; no cookie value is ever written to a log.
#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

// Fed by the sign-in view's cookie store (cookieAdded/cookieRemoved).
class CSignInCookieStore : public QObject {
    Q_OBJECT
public:
    static CSignInCookieStore& Instance();

    // A cookie of the same name, domain and path replaces the earlier one in
    // its place.
    void Add(const QNetworkCookie& cookie);
    void Remove(const QNetworkCookie& cookie);
    void Clear();
    QList<QNetworkCookie> Cookies() const { return m_cookies; }

signals:
    void Changed();

private:
    CSignInCookieStore() = default;
    QList<QNetworkCookie> m_cookies;
};

class OCUtility {
public:
    // Stores "Cookie:" and the line of the server's cookies as its cookie
    // line (CAuthProvider::AddCookie); false, nothing stored, when none.
    static bool DoExtractCookies(QString serverURL);

    // "n=v;m=w;" of the cookies that the server (its GetHostURLWithPort text)
    // receives: HTTP-only, for its host (CookieForHost), Secure ones only over
    // https; a cookie that would break the header line is left out.
    static QString CookieLine(const QList<QNetworkCookie>& cookies, const QString& serverURL);
    // Whether a cookie goes to the host: a host-only cookie (its domain as the
    // engine reports it, without a leading ".") to the identical host only, a
    // Domain cookie (a leading ".") to every host that domain-matches it.
    static bool CookieForHost(const QNetworkCookie& cookie, const QString& host);
    // RFC 6265 domain matching: the host equals the domain (a leading "."
    // removed) or, for a host name, ends with "." and the domain.
    static bool DomainMatches(const QString& host, const QString& domain);

    // Whether a navigation ends the forms sign-in: a main-frame navigation to
    // the return URL's scheme, host and port with a path that starts with the
    // return URL's path. An empty end URL ends at the first main-frame one.
    static bool IsNavigateEnd(const QUrl& url, const QString& endURL, bool mainFrame);

    // Scheme, host and effective port of two URLs agree.
    static bool SameOrigin(const QUrl& a, const QUrl& b);
};
