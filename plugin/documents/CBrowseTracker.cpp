/*
 * Keeps two strings for the whole process: the site found for the last URL handed in, and the URL
 * of the active SharePoint document. Separate calls set them. The folder getters work from the
 * stored URL, so they are as fresh as the last IsOpeningDocInSPFolder() that returned true.
 */
#include "CBrowseTracker.h"

#include "CSPSiteInfoRegistry.h"
#include "CUtility.h"
#include "KRHostCalls.h"

CBrowseTracker::SPDocumentURLProc CBrowseTracker::s_pfnSPDocumentURL = nullptr;

CBrowseTracker& CBrowseTracker::GetInstance() {
    static CBrowseTracker instance;
    return instance;
}

void CBrowseTracker::SetCurSiteAndRecordFolderInfo(QString url) {
    SetCurrentSite(url);
    RecordFolderInfo(url);
}

void CBrowseTracker::SetCurrentSite(QString url) {
    m_strCurSite = CSPSiteInfoRegistry::GetInstance().GetSiteName(url);
}

bool CBrowseTracker::IsOpeningDocInSPFolder() {
    _t_KR_Document* doc = KRAppGetActiveDocument();
    if (!doc || !s_pfnSPDocumentURL)
        return false;
    QString url;
    if (!s_pfnSPDocumentURL(doc, &url))
        return false;
    // The document's own URL is kept, file name included; the false returns above leave the
    // earlier one in place.
    m_strCurFolder = url;
    return true;
}

QString CBrowseTracker::GetCurFolderURL() const {
    QString url = m_strCurFolder;
    CUtility::DeleteDocNameFromURL(url);
    return url;
}

QString CBrowseTracker::GetCurSPFolderName() const {
    return CUtility::GetFolderNameFromURL(m_strCurFolder);
}

QString CBrowseTracker::GetCurSPTrimedFolderPath() const {
    return CUtility::GetTrimedFolderPathFromURL(m_strCurFolder);
}
