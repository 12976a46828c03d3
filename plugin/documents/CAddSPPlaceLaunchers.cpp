// The launchers of the add-a-place road: the "Add a service" dialog, and the
// site-browse launcher, which opens no dialog but registers a site and asks
// the host to show its place.
#include <QWidget>

#include "CAddSPPlace.h"
#include "CAddSPPlaceDlg.h"
#include "CGlobalHandler.h"
#include "CResourcesMgr.h"
#include "CSPSiteBrowseDlg.h"
#include "CUtility.h"
#include "KRHostCalls.h"
#include "KRWideText.h"

int CResourcesMgr::AddSPPlaceDlgDoModal(QString& url) {
    CAddSPPlaceDlg dlg(CGlobalHandler::GetInstance().GetTopParentWindow());
    const int result = dlg.exec();
    if (result == 1)
        url = dlg.GetURL().toLower().trimmed();
    return result;
}

int CResourcesMgr::SPSiteBrowseDlgDoModal(QString const&, QString site, bool, bool registerSite,
                                          bool, bool) {
    CGlobalHandler& handler = CGlobalHandler::GetInstance();
    handler.StartMFCMaintainState();
    if (registerSite) {
        site = CUtility::TrimRight(site, QChar('/')) + '/';
        if (CAddSPPlace::RegandTrackNewSPPlace(site))
            KRAppShowOpenPlace(KRToWide(site).c_str());
    }
    handler.EndMFCMaintainState();
    return -1;
}

bool CSPSiteBrowseDlg::OpenSiteBrowser(QString url, bool forSave, bool a, bool b) {
    if (forSave && CGlobalHandler::m_pFunGetQorAllowSta &&
        !CGlobalHandler::m_pFunGetQorAllowSta(url))
        return false;
    return CResourcesMgr::GetInstance().SPSiteBrowseDlgDoModal(url, url, forSave, false, a, b) !=
           -1;
}
