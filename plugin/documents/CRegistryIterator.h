// The walk over the registered sites, oldest first, and over the folder lists
// of the site it stands on. The registry owns the one iterator; every user
// positions it (FisrtSite or GotoSite) before reading.
//
// Sites are ordered by (time as a number, name), so sites registered within
// one second are all visited. Until it is positioned, and after the site it
// stood on was erased, it stands on no site: the site accessors return "",
// the folder walks are done at once.
#pragma once

#include <QString>
#include <map>
#include <utility>

#include "CSPSiteInfoRegistry.h"

class CRegistryIterator {
public:
    typedef CSPSiteInfoRegistry::SiteMap SiteMap;

    explicit CRegistryIterator(SiteMap& sites);

    // Site walk.
    void FisrtSite();
    void NextSite();
    bool IsSiteDone() const;
    // False (and no change) when no site of that name is registered. The
    // walk's own position is not touched.
    bool GotoSite(QString name);
    QString CurrentSiteName() const;
    QString CurrentSiteURL() const;
    bool IsOnSite() const { return m_itCurSite != m_pSites->end(); }

    // Recent folders of the current site, forward and backward.
    void FisrtFolder();
    void NextFolder();
    bool IsFolderDone() const;
    QString CurrentFolderName() const;
    QString CurrentFolderURL() const;
    void EndFolder();
    void UpFolder();
    bool IsFolderBegin() const;
    QString ReverseCurrentFolderName() const;
    QString ReverseCurrentFolderURL() const;

    // Pinned folders of the current site.
    void PinedFisrtFolder();
    void PinedNextFolder();
    bool PinedIsFolderDone() const;
    QString PinedCurrentFolderName() const;
    QString PinedCurrentFolderURL() const;

    quint32 GetFolderCount() const;
    quint32 PinedGetFolderCount() const;

    // The text after the first "@", the whole text without one.
    QString TrimFolderEntryGetName(QString entry) const;

    // Called by the registry before it erases a site or reloads the map.
    void ForgetSite(SiteMap::iterator site);
    void Reset();

private:
    typedef std::map<QString, QString> FolderMap;
    typedef std::map<std::pair<qint64, QString>, QString> TimeView;

    void StandOn(SiteMap::iterator site);
    void StandOnViewEntry();

    SiteMap::iterator m_itCurSite;
    FolderMap::iterator m_itRecent;
    FolderMap::reverse_iterator m_itRecentReverse;
    FolderMap::iterator m_itPined;
    TimeView m_mapTimeView;
    TimeView::iterator m_itView;
    SiteMap* m_pSites;
};
