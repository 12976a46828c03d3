// The registered SharePoint sites, kept in the host's settings store under
// "SharePoint/Sites" (one entry per site, named from its time and URL) and
// loaded once. The one iterator over them (CRegistryIterator) walks them
// oldest first; after a registration at most 200 sites remain.
//
// Every change goes to the store at once. The per-site folder sections
// ("SharePoint/Sites/<site>" and ".../Pinned") are read, never written.
#pragma once

#include <QString>
#include <map>
#include <memory>

#include "CSubject.h"

class CRegistryIterator;

class CSPSiteInfoRegistry : public CSubject {
public:
    struct _site_info {
        QString m_strURL;
        // Seconds since the epoch in decimal, as stored in the entry name.
        QString m_strTime;
        std::map<QString, QString> m_mapRecFolders;    // entry name -> folder URL
        std::map<QString, QString> m_mapPinedFolders;  // entry name -> folder URL
    };
    // Keyed by site name (the site URL ending in "/"), code-unit order.
    typedef std::map<QString, _site_info> SiteMap;

    static CSPSiteInfoRegistry& GetInstance();
    // The destroy procedure of a site's Open place: forgets the site (UTF-8
    // name), its settings and every host recent file whose text holds it.
    static void KRRibbonRemoveSpSite(void* client, const char* url);

    CSPSiteInfoRegistry();
    ~CSPSiteInfoRegistry() override;
    CSPSiteInfoRegistry(const CSPSiteInfoRegistry&) = delete;
    CSPSiteInfoRegistry& operator=(const CSPSiteInfoRegistry&) = delete;

    // Reloads from the store; false only when the site section is empty.
    bool EnumerateSites();
    // True when a new site was stored. A known site is refreshed instead
    // (false); an empty text or a refused write gives false and no change.
    bool RegisterNewSite(QString name, QString url);
    // Gives a site now + 1 s; false when absent, refused, or already that time.
    bool ChangeSiteTimeStamp(QString name);
    // Drops the oldest site when more than 200 are held (one at most).
    void RemoveSpareSite();
    // Removes the site's entry and folder sections from the store only.
    void RemoveSite(QString name);

    // The name of the site registered at the server root of `url`, or "".
    QString GetSiteName(QString url) const;
    QString GetSiteURL(QString name) const;
    bool ExistSite(QString url) const;

    static QString BuildSiteEntry(QString time, QString name);
    static QString BuildSiteEntry(QString name);
    static QString TrimSiteEntryGetName(QString entry);
    static QString TrimSiteEntryGetTime(QString entry);
    // The URL without the user information of its authority
    // (CUtility::RemoveUserInfo); the rest, an "@" in a path included, is
    // kept as written.
    static QString StripUserInfo(const QString& url);

    bool EnumerateNamedSite(SiteMap::iterator site);
    bool EnumeratePinedNamedSite(SiteMap::iterator site);

    // Folder lists are never written; these keep their callers' shape.
    bool RegisterNewRecFolder(QString site, QString, QString, bool);
    bool RegisterDelRecFolder(QString, QString, QString) { return false; }
    bool RegisterDelPinedRecFolder(QString, QString, QString) { return false; }
    bool RegisterPinedNewRecFolder(QString, QString, QString) { return false; }
    bool ChangePinedFolderTimeStamp(QString, QString, QString) { return false; }
    bool ChangeFolderTimeStamp(QString, QString, QString) { return false; }
    bool DoRegisterNewRecFolder(QString, QString, QString, SiteMap::iterator) { return false; }
    bool DoRegisterNewRecFolderFromPined(QString, QString, QString, SiteMap::iterator) {
        return false;
    }
    bool DoRegisterPinedNewRecFolder(QString, QString, QString, SiteMap::iterator) { return false; }
    bool DoRegisterPinedNewRecFolderFromUnPined(QString, QString, QString, SiteMap::iterator) {
        return false;
    }

    SiteMap& Sites() { return m_mapSites; }
    const SiteMap& Sites() const { return m_mapSites; }
    CRegistryIterator& Iterator() { return *m_pIterator; }
    std::shared_ptr<CRegistryIterator> m_pIterator;
    // The site being removed while Notify() runs.
    QString ChangedSite() const { return m_strChangedSite; }
    bool IsRemoving() const { return m_bRemoving; }

    static const QString s_wszSPSitesSection;
    static int s_nMaxRecFolderCount;

private:
    // Erases a map entry; the iterator lets go of it first.
    void EraseSite(const QString& name);
    void NotifyRemoved(const QString& name);

    SiteMap m_mapSites;
    QString m_strChangedSite;
    bool m_bRemoving = false;
};
