// The URL model: one table of URLs through every text accessor, and the site
// questions through a lookup of the test's own.
#include "protocol_test_util.h"

namespace {
// Each row is one URL with the answer expected from every accessor, so a change to one parsing
// rule shows up next to the answers it must not disturb. The analyzer is built from the URL alone,
// and no lookup is set up here.
TEST(URLModel, TextAccessors) {
    struct Case {
        const char* url;
        const char* hostPort;
        const char* hostURL;
        bool ssl;
        // The written port, else 443 for https and 80 for http.
        unsigned port;
        // Percent-decoded, and empty when the URL stops after the host.
        const char* path;
        // Ends in a slash in every row. In these rows a last segment with a dot is taken for a
        // document and dropped, so "/sites/team/v1.2" gives "/sites/team/"; one without a dot is
        // kept as a folder, so "/x" gives "/x/".
        const char* folder;
        // The text after the URL's last slash, dot or not: "/x" has the folder "/x/" and also the
        // file "x". With no path at all, that text is the host name.
        const char* file;
    } cases[] = {
        {"https://sp.example:8443/sites/a/Docs/f.pdf", "sp.example:8443", "https://sp.example:8443",
         true, 8443, "/sites/a/Docs/f.pdf", "/sites/a/Docs/", "f.pdf"},
        {"http://sp.example/sites/a/Docs/", "sp.example", "http://sp.example", false, 80,
         "/sites/a/Docs/", "/sites/a/Docs/", ""},
        {"http://sp.example:443/x", "sp.example:443", "http://sp.example:443", true, 443, "/x",
         "/x/", "x"},
        {"https://sp.example/sites/a/Shared%20Documents/a%20b.pdf", "sp.example",
         "https://sp.example", true, 443, "/sites/a/Shared Documents/a b.pdf",
         "/sites/a/Shared Documents/", "a b.pdf"},
        {"https://sp.example/sites/team/v1.2", "sp.example", "https://sp.example", true, 443,
         "/sites/team/v1.2", "/sites/team/", "v1.2"},
        // a short path loses its document name too
        {"https://sp.example/Docs/a.pdf", "sp.example", "https://sp.example", true, 443,
         "/Docs/a.pdf", "/Docs/", "a.pdf"},
        {"https://sp.example", "sp.example", "https://sp.example", true, 443, "", "/",
         "sp.example"},
        // another scheme: no port, nothing is sent there
        {"ftp://sp.example/Docs/a.pdf", "sp.example", "ftp://sp.example", false, 0, "/Docs/a.pdf",
         "/Docs/", "a.pdf"},
        {"https://SP.Example:443/a", "sp.example:443", "https://sp.example:443", true, 443, "/a",
         "/a/", "a"},
        // an IPv6 host keeps its brackets: the text reads as the same server
        {"https://[::1]:8443/sites/demo", "[::1]:8443", "https://[::1]:8443", true, 8443,
         "/sites/demo", "/sites/demo/", "demo"},
        {"http://[2001:DB8::7]/Docs/a.pdf", "[2001:db8::7]", "http://[2001:db8::7]", false, 80,
         "/Docs/a.pdf", "/Docs/", "a.pdf"},
        {"https://127.0.0.1:42533/x", "127.0.0.1:42533", "https://127.0.0.1:42533", true, 42533,
         "/x", "/x/", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CURLanalyzer u(c.url);
        EXPECT_EQ(u.GetHostNameWithPort(), c.hostPort);
        EXPECT_EQ(u.GetHostURLWithPort(), c.hostURL);
        // The site name has no column of its own because it equals the host URL in every row.
        EXPECT_EQ(u.GetSiteName(), c.hostURL);
        EXPECT_EQ(u.UseSSLorNot(), c.ssl);
        EXPECT_EQ(u.GetInternetPort(), c.port);
        EXPECT_EQ(u.GetURLPath(), c.path);
        EXPECT_EQ(u.GetNonTerminalURLPath(), c.folder);
        EXPECT_EQ(u.GetPDFFileNmae(), c.file);
        // This holds for the ftp row too: port 0 alone does not make a URL invalid.
        EXPECT_FALSE(u.InvalidURL());
    }
    EXPECT_EQ(CURLanalyzer("https://sp.example/a%20b").GetURL(), "https://sp.example/a b");
    // what the host URL with port names is the server Qt reads from it
    for (const char* url : {"https://[::1]:8443/sites/demo", "http://[2001:db8::7]/x"}) {
        // Strict mode makes QUrl reject malformed text instead of repairing it, so lost brackets
        // would show. The second URL writes no port, so both sides must report QUrl's -1.
        const QUrl again(CURLanalyzer(url).GetHostURLWithPort() + "/", QUrl::StrictMode);
        EXPECT_TRUE(again.isValid()) << url;
        EXPECT_EQ(again.host(), QUrl(url).host()) << url;
        EXPECT_EQ(again.port(), QUrl(url).port()) << url;
    }
}

// An address that cannot be used: Qt cannot read its server part as a host
// with an optional port (so the request would go elsewhere: another host, or
// port 443), or its path climbs with "..".
TEST(URLModel, InvalidURLs) {
    // The rows cover look-alike or escaped "@" and ":" in the server part, ports above 65535 or
    // with trailing text, backslashes, an unclosed bracket, a missing host, ".." segments plain or
    // escaped, and empty text.
    const char* invalid[] = {
        "https://frank:pw\uff20127.0.0.1:42533/sites/s",
        "https://frank:pw\ufe6b127.0.0.1:42533/sites/s",
        "https://frank:pw\uff20127.0.0.1/sites/s",
        "https://\uff46\uff52\uff41\uff4e\uff4b\uff1a\uff50\uff57\uff20\uff48\uff4f\uff53"
        "\uff54\uff1a\uff14\uff12\uff15\uff13\uff13\uff0f\uff53",
        "https://frank:pw%40127.0.0.1:42533/sites/s",
        "https://frank%40host/sites/s",
        "https://127.0.0.1:99999/",
        "https://127.0.0.1:65536/",
        "https://127.0.0.1:42533x/",
        "https://127.0.0.1:42533\\sites\\third",
        "https://127.0.0.1\uff1a42533/",
        "https://[::1/x",
        "https:///x",
        "https://h/sites/../x",
        "https://h/sites/%2e%2E/x",
        "https://h/..",
        "",
    };
    for (const char* url : invalid)
        EXPECT_TRUE(CURLanalyzer(url).InvalidURL()) << url;
    // Near misses of the rows above that must stay usable: 65535 is the highest port, "@" and
    // "%40" do no harm once in the path, a port may be left empty, and dots matter only when a
    // whole segment is "..".
    const char* valid[] = {
        "https://127.0.0.1:65535/",
        "https://[::1]:8443/sites/s",
        "https://h/sites/a%40b/x",
        "https://h/sites/mail@example.com/x",
        "https://h:/x",
        "https://example\u3002com/x",
        "https://h/sites/a..b/.../x%2e",
        "https://h/sites/./x",
        "http://h/sp ace/x",
    };
    for (const char* url : valid)
        EXPECT_FALSE(CURLanalyzer(url).InvalidURL()) << url;
}

// The decoded text is for showing and file names; the encoded URL makes the
// same URL again, "#", "?" and "%" in a name included.
TEST(URLModel, TheEncodedURLMakesTheSameURLAgain) {
    struct Case {
        const char* url;
        // Decoded exactly once: "%2541" becomes "%41", and a second pass would turn it into "A".
        const char* text;
        // Not fully escaped: "%23", "%3F" and "%25" stay, but "%20" comes back as a plain space.
        const char* encoded;
        const char* path;
        const char* file;
    } cases[] = {
        {"http://h/lib/x%23y/", "http://h/lib/x#y/", "http://h/lib/x%23y/", "/lib/x#y/", ""},
        {"http://h/lib/q%3Fx/a.pdf", "http://h/lib/q?x/a.pdf", "http://h/lib/q%3Fx/a.pdf",
         "/lib/q?x/a.pdf", "a.pdf"},
        {"http://h/lib/100%25%20sure.pdf", "http://h/lib/100% sure.pdf",
         "http://h/lib/100%25 sure.pdf", "/lib/100% sure.pdf", "100% sure.pdf"},
        {"http://h/lib/%2541.pdf", "http://h/lib/%41.pdf", "http://h/lib/%2541.pdf", "/lib/%41.pdf",
         "%41.pdf"},
        {"https://h:8443/a%20b/", "https://h:8443/a b/", "https://h:8443/a b/", "/a b/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CURLanalyzer u(c.url);
        EXPECT_EQ(u.GetURL(), c.text);
        EXPECT_EQ(u.GetEncodedURL(), c.encoded);
        EXPECT_EQ(u.GetURLPath(), c.path);
        EXPECT_EQ(u.GetPDFFileNmae(), c.file);
        CURLanalyzer again(u.GetEncodedURL());
        EXPECT_EQ(again.GetURLPath(), c.path);
        EXPECT_EQ(again.GetURL(), c.text);
        EXPECT_EQ(again.GetEncodedURL(), c.encoded);
    }
    EXPECT_TRUE(CURLanalyzer().GetEncodedURL().isEmpty());
    // The password is dropped from the encoded URL, while the user name stays.
    EXPECT_EQ(CURLanalyzer("https://u:pw@h/a%23b").GetEncodedURL(), "https://u@h/a%23b");
}

TEST(URLModel, EmptyAndReset) {
    CURLanalyzer empty("");
    EXPECT_TRUE(empty.InvalidURL());
    EXPECT_FALSE(empty.UseSSLorNot());
    EXPECT_EQ(empty.GetInternetPort(), 0);
    for (const QString& s :
         {empty.GetScheme(), empty.GetHostName(), empty.GetHostNameWithPort(),
          empty.GetHostURLWithPort(), empty.GetURLPath(), empty.GetPDFFileNmae()})
        EXPECT_TRUE(s.isEmpty());
    CURLanalyzer u("https://sp.example/a/b.pdf");
    // A refused Reset returns false and leaves the earlier URL in place, as the path read next
    // shows.
    EXPECT_FALSE(u.Reset(""));
    EXPECT_EQ(u.GetURLPath(), "/a/b.pdf");
    // A file URL without a host is invalid, unlike the ftp URL with one in the first table.
    EXPECT_TRUE(CURLanalyzer("file:///tmp/a.pdf").InvalidURL());
}

TEST(URLModel, SitePathsByWholeSegments) {
    struct Case {
        const char* url;
        // What the lookup answers as the document's site. Only its path is compared, ignoring
        // case, and a trailing slash makes no difference.
        const char* web;
        // Has no leading slash, and is empty when the site is not above the document: "/sites/a"
        // does not contain "/sites/ab/Docs/f.pdf".
        const char* relative;  // GetURLDeleteWebURL
        // Spelled as the lookup's answer, not as the document's URL: "/Sites/a b" for a document
        // under "/sites/A%20B".
        const char* site;      // GetURLPathFromWebURL; null: throws
    } cases[] = {
        {"https://sp.example/sites/a/Docs/f.pdf", "https://sp.example/sites/a", "Docs/f.pdf",
         "/sites/a"},
        {"https://sp.example/Docs/f.pdf", "https://sp.example", "Docs/f.pdf", ""},
        {"https://sp.example/Docs/f.pdf", "https://sp.example/", "Docs/f.pdf", ""},
        // the server spells the host otherwise
        {"https://sp.example/sites/a/Docs/f.pdf", "https://SP-01.corp:443/sites/a", "Docs/f.pdf",
         "/sites/a"},
        {"https://sp.example/sites/A%20B/Docs/f.pdf", "https://sp.example/Sites/a%20b",
         "Docs/f.pdf", "/Sites/a b"},
        {"https://sp.example/sites/ab/Docs/f.pdf", "https://sp.example/sites/a", "", nullptr},
        {"https://sp.example/other/f.pdf", "https://sp.example/sites/a", "", nullptr},
    };
    TestLookup lookup;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        lookup.web = c.web;
        // A new analyzer for each row, since one that had already found its site would keep the
        // previous row's answer.
        CURLanalyzer u(c.url);
        EXPECT_EQ(u.GetURLDeleteWebURL(nullptr), c.relative);
        // Tests the pointer, not the text: a root site expects "" and must not throw.
        if (c.site) {
            EXPECT_EQ(u.GetURLPathFromWebURL(nullptr), c.site);
        } else {
            EXPECT_THROW(u.GetURLPathFromWebURL(nullptr), int);
        }
    }
}

TEST(URLModel, CachesAndTheDefaultFindsNothing) {
    CURLanalyzer u("https://sp.example/sites/a/Docs/f.pdf");
    // No lookup exists yet, so the questions come back empty, and the site path, which cannot be
    // given as empty without meaning the root site, throws.
    EXPECT_EQ(u.GetWebURL(nullptr, true), "");
    EXPECT_EQ(u.GetListID(nullptr), "");
    EXPECT_THROW(u.GetURLPathFromWebURL(nullptr), int);
    // Declaring the lookup is enough for the analyzer to reach it; it is never passed in.
    TestLookup lookup;
    EXPECT_EQ(u.GetWebURL(nullptr, true), "");  // failed: not cached
    lookup.web = "https://sp.example/sites/a";
    EXPECT_EQ(u.GetWebURL(nullptr, true), lookup.web);
    EXPECT_EQ(u.GetWebURL(nullptr, true), lookup.web);
    // One failed call and one successful call; the third question was answered from the cache.
    EXPECT_EQ(lookup.webCalls, 2);
    EXPECT_EQ(u.GetListID(nullptr), "{L}");
    EXPECT_EQ(u.GetItemID(nullptr), "7");
    // The list and item IDs come from a single segment call, and the empty list ID from before the
    // lookup existed was not kept.
    EXPECT_EQ(lookup.segmentCalls, 1);
    // Reset drops both caches, even for a document in the same folder, so each kind of question
    // costs one more call.
    u.Reset("https://sp.example/sites/a/Docs/g.pdf");
    u.GetWebURL(nullptr, true);
    u.GetItemID(nullptr);
    EXPECT_EQ(lookup.webCalls, 3);
    EXPECT_EQ(lookup.segmentCalls, 2);
}
}  // namespace
