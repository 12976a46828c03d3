// A forms sign-in answer: the first line is the site, then header lines up to
// an empty line (the dump the login-URL lookup reads, Set-Cookie among them),
// then navigation URLs. The lookup either fails or yields a return URL on the
// site and an http(s) login page; only main-frame navigations on the return
// URL's server end the sign-in; the cookie line holds whole "n=v;" pairs,
// no line break, and no Secure cookie for plain http.
#include <QNetworkCookie>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <cstdlib>

#include "CGetFBALoginURLCmd.h"
#include "CURLanalyzer.h"
#include "OCUtility.h"
#include "protocol_fuzz_host.h"

namespace {
void Check(bool condition) {
    if (!condition)
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProtocolFuzzHost();
    const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    QStringList lines = all.split('\n');
    const QString site = lines.takeFirst().trimmed();
    QStringList head;
    while (!lines.isEmpty()) {
        const QString line = lines.takeFirst();
        if (line.trimmed().isEmpty())
            break;
        head << line;
    }
    const QString dump = head.join("\r\n") + "\r\n";

    CURLanalyzer url(site);
    const QString key = url.GetHostURLWithPort();
    CGetFBALoginURLCmd cmd(url);
    cmd.RetrieveData(dump, key);
    QString login, ret;
    cmd.GetFBALoginURL(login, ret);
    if (!cmd.IsFailed()) {
        Check(OCUtility::SameOrigin(QUrl(ret), QUrl(key)));
        const QString scheme = QUrl(login).scheme();
        Check(scheme == "http" || scheme == "https");
        Check(OCUtility::IsNavigateEnd(QUrl(ret), ret, true));
    }

    QList<QNetworkCookie> cookies;
    for (const QString& h : head) {
        const int colon = h.indexOf(':');
        if (colon <= 0 || h.left(colon).trimmed().compare("Set-Cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (QNetworkCookie c : QNetworkCookie::parseCookies(h.mid(colon + 1).toUtf8())) {
            if (c.domain().isEmpty())
                c.setDomain(QUrl(key).host());
            cookies << c;
        }
    }
    for (const QString& k : {key, QString(key).replace("https://", "http://")}) {
        const QString line = OCUtility::CookieLine(cookies, k);
        Check(!line.contains('\r') && !line.contains('\n'));
        Check(line.isEmpty() || line.endsWith(';'));
        int taken = 0;
        for (const QNetworkCookie& c : cookies) {
            if (!c.isHttpOnly() || !OCUtility::DomainMatches(QUrl(k).host(), c.domain()))
                continue;
            if (c.isSecure() && !k.startsWith("https://"))
                continue;
            if (line.contains(QString::fromUtf8(c.name() + "=" + c.value() + ";")))
                ++taken;
        }
        Check(line.count(';') <= taken);
    }

    for (const QString& nav : lines) {
        const QUrl target(nav.trimmed());
        Check(!OCUtility::IsNavigateEnd(target, ret, false));
        if (!ret.isEmpty() && OCUtility::IsNavigateEnd(target, ret, true))
            Check(OCUtility::SameOrigin(target, QUrl(ret)));
    }
    return 0;
}
