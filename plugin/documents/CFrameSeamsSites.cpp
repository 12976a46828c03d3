// Gives the frame the registered sites: it links nothing of this library.
#include "CFrameSeamsSites.h"

#include "CAddSPPlacePages.h"
#include "CFrameSeams.h"
#include "CSPSiteBrowseDlg.h"
#include "CRegistryIterator.h"
#include "CSPSiteInfoRegistry.h"

namespace {
QStringList RegisteredSiteURLs() {
    QStringList urls;
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    // An empty registry returns before its iterator is touched.
    if (registry.Sites().empty())
        return urls;
    CRegistryIterator& it = registry.Iterator();
    for (it.FisrtSite(); !it.IsSiteDone(); it.NextSite())
        urls << it.CurrentSiteURL();
    return urls;
}

void AddOpenPlace(const QString& url) {
    CAddSPPlace::AddNewSiteEntryPage(url);
}

void AddSaveAsPlace(QWidget* dialog, const QString& url) {
    CAddSPPlace::AddSiteEntryToSave(dialog, url);
}

// False means the page is no site browser (or is null) and nothing was done; true means its open
// handler ran, not that a save succeeded.
bool SaveOnBrowsePage(QWidget* page) {
    auto* browse = qobject_cast<CSPSiteBrowseDlg*>(page);
    if (!browse)
        return false;
    browse->OnBnClickedOpen();
    return true;
}

// Constructing this static object installs the functions while the library loads, without a call
// from the frame.
struct Install {
    Install() { InstallSiteSeams(); }
} s_install;
}  // namespace

// The targets have internal linkage, so the frame reaches them through these pointers; a second
// call stores the same ones.
void InstallSiteSeams() {
    CFrameSeams::SiteURLs = &RegisteredSiteURLs;
    CFrameSeams::AddNewSiteEntryPage = &AddOpenPlace;
    CFrameSeams::AddSiteEntryToSave = &AddSaveAsPlace;
    CFrameSeams::SaveAsPageDoSave = &SaveOnBrowsePage;
}
