// Folder targets of the browse page: one trailing "/", and the server of the
// listed folder kept once the page stands on the target (its current URL is
// the decoded text of the request), whatever user info an href carries.
#include <gtest/gtest.h>

#include "CSPSiteBrowseDlg.h"
#include "CURLanalyzer.h"

TEST(BrowseRoadTargets, AFolderTargetStaysOnTheListedServer) {
    const std::pair<const char*, const char*> rows[] = {
        {"https://127.0.0.1:9/sites/s/Docs", "https://127.0.0.1:9/sites/s/Docs/"},
        {"https://127.0.0.1:9/sites/s/Docs///", "https://127.0.0.1:9/sites/s/Docs/"},
        {"https://127.0.0.1:9/sites/s/Docs/Q1.2024", "https://127.0.0.1:9/sites/s/Docs/Q1.2024/"},
        {"https://127.0.0.1:9/sites/s/a%20b", "https://127.0.0.1:9/sites/s/a%20b/"},
        {"https://127.0.0.1:9", "https://127.0.0.1:9/"},
        // User info is dropped: a password is not kept, and an encoded "/" or
        // "?" in it would otherwise name the server "evil" or "a" once decoded.
        {"https://user:pw@127.0.0.1:9/sites/s/x", "https://127.0.0.1:9/sites/s/x/"},
        {"https://evil%2F@127.0.0.1:9/sites/s/x/", "https://127.0.0.1:9/sites/s/x/"},
        {"https://a%3F@127.0.0.1:9/", "https://127.0.0.1:9/"},
    };
    for (const auto& r : rows) {
        const QString target = CSPSiteBrowseDlg::FolderTarget(r.first);
        EXPECT_EQ(target.toStdString(), r.second) << r.first;
        CURLanalyzer request(target);
        CURLanalyzer current;
        current.Reset(request.GetURL());
        EXPECT_EQ(request.GetHostURLWithPort().toStdString(), "https://127.0.0.1:9") << r.first;
        EXPECT_EQ(current.GetHostURLWithPort().toStdString(), "https://127.0.0.1:9") << r.first;
        QString url = current.GetURL(), parent;
        if (CSPSiteBrowseDlg::GetParentFloder(url, parent)) {
            EXPECT_TRUE(parent.startsWith("https://127.0.0.1:9")) << r.first;
        }
    }
}
