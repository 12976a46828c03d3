// The web sign-in's rules without a page: the login-URL lookup's header
// reading, the end of the sign-in, the cookies taken, and the three results
// the request engine gets.
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>

#include "CGetFBALoginURLCmd.h"
#include "CWebBrowserDlg.h"
#include "CWebFBALogin.h"
#include "OCUtility.h"
#include "WebViewInQt.h"
#include "websignin_test_util.h"

namespace {

// Hands header text straight to the command, so no server is needed. The return URL must name the
// same scheme, host and port as the site, while the login page may be on another http server.
TEST(WebSignInRules, RetrieveData) {
    const QString server = "https://sp.example:8443";
    struct Case {
        const char* name;
        const char* head;
        bool ok;
        const char* login;
        // In rows that must fail, login and ret are placeholders and are not compared.
        const char* ret;
    } cases[] = {
        {"both headers",
         "Server:x\r\nX-Forms_Based_Auth_Required:https://sp.example:8443/_login/a?R=1\r\n"
         "X-Forms_Based_Auth_Return_Url:https://sp.example:8443/_layouts/Error.aspx\r\n",
         true, "https://sp.example:8443/_login/a?R=1",
         "https://sp.example:8443/_layouts/Error.aspx"},
        {"names in any case, blanks around values",
         "x-forms_based_auth_required: /_login/b\r\nX-FORMS_BASED_AUTH_RETURN_URL: "
         "https://SP.example:8443/_layouts/Error.aspx \r\n",
         true, "https://sp.example:8443/_login/b", "https://SP.example:8443/_layouts/Error.aspx"},
        {"relative login resolved against the site",
         "X-Forms_Based_Auth_Required:_login/c\r\nX-Forms_Based_Auth_Return_Url:"
         "https://sp.example:8443/r\r\n",
         true, "https://sp.example:8443/_login/c", "https://sp.example:8443/r"},
        {"login on another http server is still a page",
         "X-Forms_Based_Auth_Required:http://login.example/x\r\nX-Forms_Based_Auth_Return_Url:"
         "https://sp.example:8443/r\r\n",
         true, "http://login.example/x", "https://sp.example:8443/r"},
        {"return URL on another host",
         "X-Forms_Based_Auth_Required:/l\r\nX-Forms_Based_Auth_Return_Url:https://"
         "evil.example:8443/r\r\n",
         false, "", ""},
        {"the server only inside the return URL's query",
         "X-Forms_Based_Auth_Required:/l\r\nX-Forms_Based_Auth_Return_Url:"
         "https://evil.example/?u=https://sp.example:8443\r\n",
         false, "", ""},
        {"return URL on another port",
         "X-Forms_Based_Auth_Required:/l\r\nX-Forms_Based_Auth_Return_Url:https://sp.example:9443/"
         "r\r\n",
         false, "", ""},
        {"return URL over http",
         "X-Forms_Based_Auth_Required:/l\r\nX-Forms_Based_Auth_Return_Url:http://sp.example:8443/"
         "r\r\n",
         false, "", ""},
        {"relative return URL",
         "X-Forms_Based_Auth_Required:/l\r\nX-Forms_Based_Auth_Return_Url:/_layouts/Error.aspx\r\n",
         false, "", ""},
        {"no return URL", "X-Forms_Based_Auth_Required:/l\r\n", false, "", ""},
        {"no login URL", "X-Forms_Based_Auth_Return_Url:https://sp.example:8443/r\r\n", false, "",
         ""},
        {"script login URL",
         "X-Forms_Based_Auth_Required:javascript:alert(1)\r\nX-Forms_Based_Auth_Return_Url:"
         "https://sp.example:8443/r\r\n",
         false, "", ""},
        {"file login URL",
         "X-Forms_Based_Auth_Required:file:///etc/passwd\r\nX-Forms_Based_Auth_Return_Url:"
         "https://sp.example:8443/r\r\n",
         false, "", ""},
        {"nothing", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CURLanalyzer site(server + "/sites/s/Docs/a.pdf");
        CGetFBALoginURLCmd cmd(site);
        cmd.RetrieveData(QString::fromUtf8(c.head), server);
        EXPECT_EQ(!cmd.IsFailed(), c.ok);
        if (!c.ok)
            continue;
        QString login, ret;
        cmd.GetFBALoginURL(login, ret);
        // Both are compared as exact text: the blanks around a value are gone, but the host keeps
        // the spelling it was sent with, as in "SP.example".
        EXPECT_EQ(login, QString(c.login));
        EXPECT_EQ(ret, QString(c.ret));
    }
    // a default port written out or not is the same server
    CURLanalyzer site("https://sp.example/x");
    CGetFBALoginURLCmd cmd(site);
    // The return URL spells out port 443 and the site's address does not; comparing the two as
    // text could take them for different servers.
    cmd.RetrieveData(
        "X-Forms_Based_Auth_Required:/l\r\nX-Forms_Based_Auth_Return_Url:"
        "https://sp.example:443/r\r\n",
        site.GetHostURLWithPort());
    EXPECT_FALSE(cmd.IsFailed());
}

// The address is judged by its parts, not by searching its text for the end URL. Query and user
// name do not matter, and the host's case does not either. Dots in the path are resolved first:
// /x/../_layouts/Error.aspx ends the sign-in, while /_layouts/x/../../_login/Error.aspx is really
// /_login/Error.aspx and does not.
TEST(WebSignInRules, EndOfTheSignIn) {
    const QString end = "https://sp.example:8443/_layouts/Error.aspx";
    struct Case {
        const char* url;
        // The same address inside an iframe must not end the sign-in, so each row says which kind
        // of frame navigates.
        bool mainFrame;
        bool ends;
    } cases[] = {
        {"https://sp.example:8443/_layouts/Error.aspx", true, true},
        {"https://sp.example:8443/_layouts/Error.aspx?ReturnUrl=%2Fsites%2Fs", true, true},
        {"https://SP.EXAMPLE:8443/_layouts/Error.aspx", true, true},
        {"https://sp.example:8443/_layouts/Error.aspx", false, false},  // an iframe
        {"https://evil.example/?u=https://sp.example:8443/_layouts/Error.aspx", true, false},
        {"https://evil.example/https://sp.example:8443/_layouts/Error.aspx", true, false},
        {"https://sp.example.evil.example:8443/_layouts/Error.aspx", true, false},
        {"https://sp.example:9443/_layouts/Error.aspx", true, false},
        {"http://sp.example:8443/_layouts/Error.aspx", true, false},
        {"https://sp.example:8443/_login/default.aspx?ReturnUrl=/_layouts/Error.aspx", true, false},
        {"https://sp.example:8443/x/../_layouts/Error.aspx", true, true},
        {"https://sp.example:8443/_layouts/x/../../_login/Error.aspx", true, false},
        {"https://user@sp.example:8443/_layouts/Error.aspx", true, true},
        {"not a url", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(OCUtility::IsNavigateEnd(QUrl(c.url), end, c.mainFrame), c.ends);
    }
    // without the forms sign-in the first main-frame navigation ends it
    EXPECT_TRUE(OCUtility::IsNavigateEnd(QUrl("https://any.example/"), QString(), true));
    // Even with no end URL to wait for, a frame inside the page does not count.
    EXPECT_FALSE(OCUtility::IsNavigateEnd(QUrl("https://any.example/"), QString(), false));
    // a default port written out or not
    EXPECT_TRUE(
        OCUtility::IsNavigateEnd(QUrl("https://sp.example/r/x"), "https://sp.example:443/r", true));
}

// The domain is set by hand and not through a Domain attribute, so each test decides whether it
// has the leading "." that separates a domain cookie from a host-only one. If the text does not
// parse, value(0) gives an empty cookie and the test goes on to report the failure.
QNetworkCookie Cookie(const char* setCookie, const char* domain) {
    QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(setCookie);
    EXPECT_EQ(parsed.size(), 1) << setCookie;
    QNetworkCookie c = parsed.value(0);
    c.setDomain(domain);
    return c;
}

// A cookie without a leading "." in its domain (the engine's host-only
// cookie) goes to that one host, no longer to the hosts below it.
TEST(WebSignInRules, CookiesTakenHostOnlyOnesForTheirOwnHostAlone) {
    // The order matters, since the expected lines list cookies in the order of this store. The one
    // named "plain" fits sp.example but lacks HttpOnly, and it is in none of the lines.
    const QList<QNetworkCookie> store = {
        Cookie("FedAuth=f1; HttpOnly; Secure", "sp.example"),
        Cookie("plain=p1", "sp.example"),
        Cookie("rtFa=r1; HttpOnly", ".example"),
        Cookie("tail=t1; HttpOnly", "p.example"),  // only the last characters of the host
        Cookie("other=o1; HttpOnly", "other.example"),
        Cookie("sub=s1; HttpOnly", "x.sp.example"),  // a deeper host only
        Cookie("ip=i1; HttpOnly", "127.0.0.1"),
        Cookie("wide=w1; HttpOnly", ".sp.example"),  // set with Domain=sp.example
    };
    struct Case {
        const char* key;
        const char* line;
    } cases[] = {
        {"https://sp.example:8443", "FedAuth=f1;rtFa=r1;wide=w1;"},
        {"https://SP.Example", "FedAuth=f1;rtFa=r1;wide=w1;"},
        {"http://sp.example:8080", "rtFa=r1;wide=w1;"},  // no Secure cookie over http
        {"https://a.sp.example", "rtFa=r1;wide=w1;"},
        {"https://evil.sp.example", "rtFa=r1;wide=w1;"},
        {"https://x.sp.example", "rtFa=r1;sub=s1;wide=w1;"},
        {"https://y.x.sp.example", "rtFa=r1;wide=w1;"},
        {"https://127.0.0.1:8443", "ip=i1;"},
        {"https://example", "rtFa=r1;"},
        {"https://p.example", "rtFa=r1;tail=t1;"},
        {"https://nothing.test", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(OCUtility::CookieLine(store, c.key), QString(c.line));
    }
    // a cookie that would break the header line is left out
    QNetworkCookie broken("bad", "x\r\nX-Injected: 1");
    // Flag and domain are made to fit, so the line break in the value is the only reason left for
    // dropping this cookie.
    broken.setHttpOnly(true);
    broken.setDomain("sp.example");
    EXPECT_EQ(OCUtility::CookieLine({broken, store.first()}, "https://sp.example"), "FedAuth=f1;");
}

// Domain matching against python's cookie jar on the same pairs.
TEST(WebSignInRules, DomainMatchingAgreesWithPython) {
    // Besides plain equality these cover a suffix that does not start at a dot (xsp.example and
    // sp.example), a domain deeper than the host, and an address whose last numbers look like a
    // parent domain. The expected answers are not written here but come from python.
    const QList<QPair<QString, QString>> pairs = {
        {"sp.example", "sp.example"},
        {"sp.example", ".sp.example"},
        {"a.sp.example", ".sp.example"},
        {"a.sp.example", "sp.example"},
        {"sp.example", "p.example"},
        {"xsp.example", "sp.example"},
        {"sp.example", "a.sp.example"},
        {"SP.Example", "sp.example"},
        {"sp.example", "example"},
        {"deep.a.sp.example", "sp.example"},
        {"sp.example", "sp.example.evil"},
        {"localhost", "localhost"},
        {"10.0.0.1", "0.0.1"},
        {"127.0.0.1", "127.0.0.1"},
    };
    QJsonArray input;
    for (const auto& p : pairs) {
        QString domain = p.second;
        // The python line puts its own "." in front, so one already there would be doubled. Both
        // names are also lowered, because its a==b minds the case; DomainMatches gets them as
        // written and has to cope with "SP.Example" itself.
        if (domain.startsWith('.'))
            domain.remove(0, 1);
        input.append(QJsonArray{p.first.toLower(), domain.toLower()});
    }
    // the host equals the domain, or python's domain_match of the host and "." + domain
    const QByteArray out = RunPython(
        "import json,sys,http.cookiejar as j\n"
        "print(json.dumps([a==b or j.domain_match(a,'.'+b) for a,b in json.load(sys.stdin)]))\n",
        {}, QJsonDocument(input).toJson());
    const QJsonArray expected = QJsonDocument::fromJson(out).array();
    // If python fails, its output parses to an empty array; the test stops here with that output
    // shown and does not index past the end.
    ASSERT_EQ(expected.size(), pairs.size()) << out.toStdString();
    for (int i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE((pairs[i].first + " / " + pairs[i].second).toStdString());
        EXPECT_EQ(OCUtility::DomainMatches(pairs[i].first, pairs[i].second), expected[i].toBool());
    }
}

TEST(WebSignInRules, OnlyWebSchemesLoad) {
    struct Case {
        const char* url;
        bool loads;
    } cases[] = {
        {"http://sp.example/", true},
        {"HTTPS://sp.example/_login/", true},
        {"file:///etc/passwd", false},
        {"xyzzy:payload", false},
        {"smb://host/share", false},
        {"mailto:a@example.invalid", false},
        {"javascript:alert(1)", false},
        {"data:text/html,x", false},
        {"ftp://sp.example/", false},
        {"blob:https://sp.example/1", false},
        {"about:blank", false},
        {"//sp.example/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CustomWebPage::IsWebScheme(QUrl(c.url)), c.loads);
    }
}

TEST(WebSignInRules, CookieStoreKeepsOrderAndReplacesInPlace) {
    CSignInCookieStore& store = CSignInCookieStore::Instance();
    // The store and the auth provider are shared by the whole process, so both are emptied before
    // they are used and again at the end.
    store.Clear();
    store.Add(Cookie("a=1; HttpOnly", "sp.example"));
    store.Add(Cookie("b=2; HttpOnly", "sp.example"));
    // Same name and domain as the first cookie: the value changes but the place stays, so the line
    // reads "a=3;b=2;" and not "b=2;a=3;".
    store.Add(Cookie("a=3; HttpOnly", "sp.example"));
    CAuthProvider::GetInstance().Clear();
    // Carries the matching cookies from the store into the auth provider under this address, which
    // is where the next line finds them as one ready header.
    EXPECT_TRUE(OCUtility::DoExtractCookies("https://sp.example"));
    EXPECT_EQ(CAuthProvider::GetInstance().GetCookie("https://sp.example"), "Cookie:a=3;b=2;");
    // The cookie passed here has no HttpOnly flag and the stored one has, so removal goes by what
    // identifies a cookie and not by full equality.
    store.Remove(Cookie("a=3", "sp.example"));
    EXPECT_TRUE(OCUtility::DoExtractCookies("https://sp.example"));
    EXPECT_EQ(CAuthProvider::GetInstance().GetCookie("https://sp.example"), "Cookie:b=2;");
    store.Clear();
    // With nothing to take the call reports false, and no empty entry may be left behind for that
    // server.
    EXPECT_FALSE(OCUtility::DoExtractCookies("https://other.example"));
    EXPECT_FALSE(CAuthProvider::GetInstance().ExistCookie("https://other.example"));
    CAuthProvider::GetInstance().Clear();
}

// 1 and 0 are Qt's accepted and rejected results, 2 is the dialog's separate result for a failure.
// The value -1 is none of these and counts as a cancel, so it is not mistaken for a finished
// sign-in.
TEST(WebSignInRules, DialogResultsForTheEngine) {
    EXPECT_EQ(CWebFBALogin::FromDialogResult(1), IFBALogin::SignedIn);
    EXPECT_EQ(CWebFBALogin::FromDialogResult(0), IFBALogin::Cancelled);
    EXPECT_EQ(CWebFBALogin::FromDialogResult(2), IFBALogin::Failed);
    EXPECT_EQ(CWebFBALogin::FromDialogResult(-1), IFBALogin::Cancelled);
}

}  // namespace
