// Arbitrary text as a SharePoint URL: every accessor answers, folder paths end
// in "/", ports follow the scheme, and the site questions fail cleanly.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "CURLanalyzer.h"

namespace {
// Answers the site question with a second piece of the input.
class FuzzLookup : public IURLLookup {
public:
    // Empty means no answer for WebURL, which then returns false; URLSegments still succeeds, with
    // two empty results.
    QString web;
    bool WebURL(const CURLanalyzer&, CHttpCommand*, bool, QString& out) override {
        out = web;
        return !web.isEmpty();
    }
    bool URLSegments(const CURLanalyzer&, CHttpCommand*, QString& l, QString& i) override {
        l = web;
        i = web;
        return true;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const int cut = all.indexOf(QChar('\n'));
    const QString text = cut < 0 ? all : all.left(cut);
    FuzzLookup lookup;
    lookup.web = cut < 0 ? QString() : all.mid(cut + 1);
    // The lookup is a local object, so the previous one must be put back before this function
    // returns.
    IURLLookup* previous = IURLLookup::install(&lookup);
    {
        CURLanalyzer u(text);
        // Going to another URL and back means that anything Reset leaves over from the "/x" form
        // can show up in the checks below.
        u.Reset(text + "/x");
        u.Reset(text);
        if (!u.GetNonTerminalURLPath().endsWith('/'))
            abort();
        const QString scheme = u.GetScheme();
        const unsigned port = u.GetInternetPort();
        if (scheme != "http" && scheme != "https" && port != 0)
            abort();
        if (!text.isEmpty() && !u.GetHostURLWithPort().startsWith(scheme + "://"))
            abort();
        if (u.GetHostNameWithPort().contains('/') || u.GetHostNameWithPort().endsWith(':'))
            abort();
        u.UseSSLorNot();
        u.GetURLPath();
        u.GetPDFFileNmae();
        u.InvalidURL();
        u.GetSiteName();
        u.GetHostName();
        u.GetWebURL(nullptr, true);
        u.GetListID(nullptr);
        u.GetItemID(nullptr);
        // Kept for the catch below: GetURLPathFromWebURL may throw an int, which is accepted only
        // when this path is empty.
        const QString relative = u.GetURLDeleteWebURL(nullptr);
        try {
            const QString site = u.GetURLPathFromWebURL(nullptr);
            if (!site.isEmpty() && !site.startsWith('/'))
                abort();
            // Together with the test above this allows "" and "/a/b" but not "/a/" or a lone "/".
            if (site.endsWith('/'))
                abort();
        } catch (int) {
            if (!relative.isEmpty())
                abort();
        }
    }
    IURLLookup::install(previous);
    return 0;
}
