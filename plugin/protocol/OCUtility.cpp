/*
 * Collects the web sign-in's cookies in one shared in-memory store and turns those meant for a
 * server into a single header line. DoExtractCookies() takes the store's list, filters it through
 * CookieLine() and hands the result to CAuthProvider under the server URL. The navigation test is
 * separate: it reads no cookies and shares only the origin comparison.
 */
#include "OCUtility.h"

#include <QHostAddress>

#include "CAuthProvider.h"

CSignInCookieStore& CSignInCookieStore::Instance() {
    static CSignInCookieStore s_store;
    return s_store;
}

namespace {
// The value and the flags are left out, so a renewed cookie with a new value still counts as the
// same one.
bool SameCookie(const QNetworkCookie& a, const QNetworkCookie& b) {
    return a.name() == b.name() && a.domain().compare(b.domain(), Qt::CaseInsensitive) == 0 &&
           a.path() == b.path();
}

int DefaultPort(const QString& scheme) {
    if (scheme == "https")
        return 443;
    if (scheme == "http")
        return 80;
    return -1;
}

// A name or value that would end the line or start another header.
bool HeaderSafe(const QByteArray& text) {
    // Plain char may be signed: without the cast, UTF-8 bytes from 0x80 up could turn negative and
    // fail the test below 0x20.
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ';')
            return false;
    }
    return true;
}
}  // namespace

void CSignInCookieStore::Add(const QNetworkCookie& cookie) {
    for (QNetworkCookie& c : m_cookies) {
        if (SameCookie(c, cookie)) {
            c = cookie;
            emit Changed();
            return;
        }
    }
    m_cookies.append(cookie);
    emit Changed();
}

// Add() keeps one entry per identity, so the first match is the only one; without a match no
// signal is sent.
void CSignInCookieStore::Remove(const QNetworkCookie& cookie) {
    for (int i = 0; i < m_cookies.size(); ++i) {
        if (SameCookie(m_cookies.at(i), cookie)) {
            m_cookies.removeAt(i);
            emit Changed();
            return;
        }
    }
}

void CSignInCookieStore::Clear() {
    m_cookies.clear();
    emit Changed();
}

bool OCUtility::SameOrigin(const QUrl& a, const QUrl& b) {
    const QString sa = a.scheme().toLower(), sb = b.scheme().toLower();
    if (sa.isEmpty() || sa != sb || a.host().isEmpty())
        return false;
    if (a.host().compare(b.host(), Qt::CaseInsensitive) != 0)
        return false;
    return a.port(DefaultPort(sa)) == b.port(DefaultPort(sb));
}

bool OCUtility::DomainMatches(const QString& host, const QString& domain) {
    QString d = domain.toLower();
    if (d.startsWith('.'))
        d.remove(0, 1);
    const QString h = host.toLower();
    if (d.isEmpty() || h.isEmpty())
        return false;
    if (h == d)
        return true;
    // an address matches only itself
    if (!QHostAddress(h).isNull())
        return false;
    // The added dot keeps the match on whole labels: "a.example.com" matches "example.com",
    // "badexample.com" does not.
    return h.endsWith("." + d);
}

bool OCUtility::CookieForHost(const QNetworkCookie& cookie, const QString& host) {
    const QString domain = cookie.domain();
    // The engine reports a cookie set without a Domain attribute under the
    // bare host that set it, one with a Domain attribute with a leading ".":
    // the first kind goes back to that very host alone (RFC 6265, 5.4).
    if (!domain.startsWith('.'))
        return !host.isEmpty() && domain.compare(host, Qt::CaseInsensitive) == 0;
    return DomainMatches(host, domain);
}

QString OCUtility::CookieLine(const QList<QNetworkCookie>& cookies, const QString& serverURL) {
    const QUrl server(serverURL);
    const QString host = server.host();
    const bool https = server.scheme().compare("https", Qt::CaseInsensitive) == 0;
    QString line;
    if (host.isEmpty())
        return line;
    for (const QNetworkCookie& c : cookies) {
        if (!c.isHttpOnly() || !CookieForHost(c, host))
            continue;
        if (c.isSecure() && !https)
            continue;
        // A "=" in the name would move the split: name "a=b" with value "c" would read as "a" with
        // value "b=c". In a value it does no harm.
        if (c.name().isEmpty() || !HeaderSafe(c.name()) || !HeaderSafe(c.value()) ||
            c.name().contains('='))
            continue;
        line += QString::fromUtf8(c.name()) + "=" + QString::fromUtf8(c.value()) + ";";
    }
    return line;
}

bool OCUtility::DoExtractCookies(QString serverURL) {
    const QString line = CookieLine(CSignInCookieStore::Instance().Cookies(), serverURL);
    if (line.isEmpty())
        return false;
    CAuthProvider::GetInstance().AddCookie(serverURL, "Cookie:" + line);
    return true;
}

bool OCUtility::IsNavigateEnd(const QUrl& url, const QString& endURL, bool mainFrame) {
    if (!mainFrame)
        return false;
    if (endURL.isEmpty())
        return true;
    const QUrl end(endURL);
    if (!url.isValid() || !end.isValid() || !SameOrigin(url, end))
        return false;
    // Dot segments are resolved before comparing, so "/x/../done" counts as "/done".
    const QString path = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
    // An end URL without a path becomes "/", which every path on that origin starts with.
    QString endPath = end.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
    if (endPath.isEmpty())
        endPath = "/";
    return (path.isEmpty() ? QString("/") : path).startsWith(endPath);
}
