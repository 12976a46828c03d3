// Gives the frame the registered sites: it links nothing of this library.
#include "CFrameSeamsSites.h"

#include "CFrameSeams.h"
#include "CRegistryIterator.h"
#include "CSPSiteInfoRegistry.h"

namespace {
QStringList RegisteredSiteURLs() {
    QStringList urls;
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    if (registry.Sites().empty())
        return urls;
    CRegistryIterator& it = registry.Iterator();
    for (it.FisrtSite(); !it.IsSiteDone(); it.NextSite())
        urls << it.CurrentSiteURL();
    return urls;
}

struct Install {
    Install() { InstallSiteSeams(); }
} s_install;
}  // namespace

void InstallSiteSeams() {
    CFrameSeams::SiteURLs = &RegisteredSiteURLs;
}
