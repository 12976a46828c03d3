/*
 * Takes a SharePoint address from the "Add" click to a registered site with an Open place.
 * StartAddSPPlace asks for the URL, has ValidateURL probe the server and rewrite the URL, then
 * hands it to the site-browse launcher, which comes back through RegandTrackNewSPPlace. Opened
 * documents take a shorter road that registers only their server root. The roads share the site
 * registry, and the probe works through flags on the single CAuthProvider.
 */
#include "CAddSPPlace.h"

#include <QNetworkAccessManager>

#include "CAuthProvider.h"
#include "CFrameSeams.h"
#include "CGlobalHandler.h"
#include "CMetaInfoCommands.h"
#include "CPropfindCmd.h"
#include "CResourcesMgr.h"
#include "CSPSiteInfoRegistry.h"
#include "CURLanalyzer.h"
#include "CUtility.h"

const QString CAddSPPlace::s_ppszItemName[2] = {"File_Main_FilePageOpen",
                                                "File_Main_FilePageSaveAs"};

namespace {
QString WithOneSlash(const QString& text) {
    return CUtility::TrimRight(text, QChar('/')) + '/';
}

void StartPageAdd(QWidget*) {
    CAddSPPlace::OnClickedSPPlaceOpen(nullptr);
}

// The hook is set by constructing this static object when the module loads; no explicit call is
// needed.
struct Install {
    Install() { CFrameSeams::OnClickedSPPlaceOpen = &StartPageAdd; }
} s_install;
}  // namespace

// The tables are static, so constructing an object resets the filters for the whole process.
CAddSPPlace::CAddSPPlace() {
    m_mapFilter.clear();
    m_vecFilter.clear();
    m_iDefaultIndex = 0;
}

void CAddSPPlace::OnClickedSPPlaceOpen(void*) {
    StartAddSPPlace(false);
}

void CAddSPPlace::OnClickedSPPlaceSaveAs(void*) {
    StartAddSPPlace(true);
}

void CAddSPPlace::StartAddSPPlace(bool forSave) {
    QString url;
    if (CResourcesMgr::GetInstance().AddSPPlaceDlgDoModal(url) != 1)
        return;
    CUtility::DeleteDocNameFromURL(url);
    QString host;
    if (!ValidateURL(url, host, true))
        return;
    // The other plug-in may keep a server out on either road.
    if (CGlobalHandler::m_pFunGetQorAllowSta && !CGlobalHandler::m_pFunGetQorAllowSta(host))
        return;
    // The launcher registers the site text it is given: the URL just
    // validated (a folder or a site), not the server root.
    CResourcesMgr::GetInstance().SPSiteBrowseDlgDoModal(url, url, forSave, true, true, true);
}

bool CAddSPPlace::ValidateURL(QString& url, QString& host, bool probe) {
    CURLanalyzer target(url);
    if (target.InvalidURL()) {
        CResourcesMgr::GetInstance().ShowMsgBoxInfo(
            tr("Invalid URL. Please check the URL and try again."), nullptr);
        return false;
    }
    // Filled before any request, so the caller has the host even when the probe fails.
    host = target.GetHostURLWithPort();
    if (!probe)
        return true;

    CAuthProvider& auth = CAuthProvider::GetInstance();
    // Probe mode covers the OPTIONS request only. Both flags are cleared before the result is
    // looked at, so a failed probe cannot leave them set for later requests.
    auth.m_bProbeMode = true;
    CGetOptionsCmd options(target);
    const bool reached = CHttpCommand::FakeExecute(options, nullptr);
    // Only a certificate accepted during this probe is forgotten; one the
    // user accepted before stays.
    if (auth.m_bProbeAccepted)
        auth.DelIgnoreSecureFailure(host);  // closes the connections that carried it
    auth.m_bProbeAccepted = false;
    auth.m_bProbeMode = false;
    if (!reached)
        return false;

    CPropfindCmd propfind(target, 0);
    propfind.UseFinalHandling();
    if (!CHttpCommand::FakeExecute(propfind, nullptr))
        return false;
    if (propfind.IsFolder())
        return true;
    const int k = url.lastIndexOf('/') + 1;
    if (url.mid(k).contains('.')) {
        url.truncate(k);
        target.Reset(url);
    }
    url = target.GetWebURL(nullptr, false);
    return !url.isEmpty();
}

bool CAddSPPlace::RegisterNewSPEntry(QString url) {
    return CSPSiteInfoRegistry::GetInstance().RegisterNewSite(url, url);
}

bool CAddSPPlace::RegandTrackNewSPPlace(QString url) {
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    // Read before registering: RegisterNewSPEntry returns false both for a known site and for a
    // refused save, and only this earlier look tells them apart.
    const bool known = registry.Sites().count(WithOneSlash(url)) > 0;
    if (RegisterNewSPEntry(url)) {
        AddNewSiteEntryPage(url);
        return true;
    }
    if (known)
        return true;
    CResourcesMgr::GetInstance().ShowMsgBoxWarning(
        tr("The SharePoint site could not be added because the settings could not be saved."),
        nullptr);
    return false;
}

void CAddSPPlace::RegandTrackNewSPPlace2(QString url) {
    RegisterNewSPEntry(url);
}

void CAddSPPlace::RegisterServerOfDocument(const QString& docURL) {
    CURLanalyzer document(docURL);
    if (document.InvalidURL())
        return;
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    const QString root = WithOneSlash(document.GetHostURLWithPort());
    if (registry.Sites().count(root)) {
        registry.ChangeSiteTimeStamp(root);
        return;
    }
    QString folder = docURL;
    CUtility::DeleteDocNameFromURL(folder);
    folder = WithOneSlash(folder);
    QString host;
    if (!ValidateURL(folder, host, true))
        return;
    // The rewritten folder is dropped; it served to prove the server answers, and the root is what
    // the next document's lookup will find.
    RegandTrackNewSPPlace2(WithOneSlash(host));
}
