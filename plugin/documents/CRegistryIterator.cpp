/*
 * Keeps one position in the site map and three in that site's folder lists: recent forward, recent
 * backward and pinned. FisrtSite() builds a sorted view of site names, and each step looks its
 * name up again in the live map, so a site erased meanwhile yields no site instead of a stale
 * iterator. The folder methods test IsOnSite() before they touch a folder iterator.
 */
#include "CRegistryIterator.h"

namespace {
// Times are decimal seconds; a text that is not one sorts as 0, before all.
qint64 TimeNumber(const QString& time) {
    bool ok = false;
    const qint64 n = time.toLongLong(&ok);
    return ok ? n : 0;
}
}  // namespace

// The folder iterators stay unset until StandOn() gets a real site. m_mapTimeView is declared
// before m_itView, so its end() can be taken here.
CRegistryIterator::CRegistryIterator(SiteMap& sites)
    : m_itCurSite(sites.end()), m_itView(m_mapTimeView.end()), m_pSites(&sites) {}

void CRegistryIterator::StandOn(SiteMap::iterator site) {
    m_itCurSite = site;
    // Folder positions belong to one site: start the new one with its walks done.
    if (site != m_pSites->end()) {
        m_itRecent = site->second.m_mapRecFolders.end();
        m_itRecentReverse = site->second.m_mapRecFolders.rend();
        m_itPined = site->second.m_mapPinedFolders.end();
    }
}

// m_itView must stand on an entry. If the site is gone from the map, find() gives end() and there
// is no current site, but NextSite() can still go on.
void CRegistryIterator::StandOnViewEntry() {
    StandOn(m_pSites->find(m_itView->second));
}

void CRegistryIterator::FisrtSite() {
    // The view is a snapshot: sites added later are not visited. Its numeric keys put "9" before
    // "10", which text order would reverse.
    m_mapTimeView.clear();
    for (const auto& site : *m_pSites)
        m_mapTimeView[{TimeNumber(site.second.m_strTime), site.first}] = site.first;
    m_itView = m_mapTimeView.begin();
    if (m_itView != m_mapTimeView.end())
        StandOnViewEntry();
}

// Past the last entry the current site stays the last one visited, so loops must test
// IsSiteDone(), not IsOnSite().
void CRegistryIterator::NextSite() {
    if (m_itView == m_mapTimeView.end())
        return;
    ++m_itView;
    if (m_itView != m_mapTimeView.end())
        StandOnViewEntry();
}

bool CRegistryIterator::IsSiteDone() const {
    return m_itView == m_mapTimeView.end();
}

bool CRegistryIterator::GotoSite(QString name) {
    const SiteMap::iterator it = m_pSites->find(name);
    if (it == m_pSites->end())
        return false;
    // This also ends the folder walks, so they must be started again before folders are read.
    StandOn(it);
    return true;
}

QString CRegistryIterator::CurrentSiteName() const {
    return IsOnSite() ? m_itCurSite->first : QString();
}

QString CRegistryIterator::CurrentSiteURL() const {
    return IsOnSite() ? m_itCurSite->second.m_strURL : QString();
}

void CRegistryIterator::FisrtFolder() {
    if (IsOnSite())
        m_itRecent = m_itCurSite->second.m_mapRecFolders.begin();
}

void CRegistryIterator::NextFolder() {
    if (!IsFolderDone())
        ++m_itRecent;
}

bool CRegistryIterator::IsFolderDone() const {
    return !IsOnSite() || m_itRecent == m_itCurSite->second.m_mapRecFolders.end();
}

QString CRegistryIterator::CurrentFolderName() const {
    return IsFolderDone() ? QString() : TrimFolderEntryGetName(m_itRecent->first);
}

QString CRegistryIterator::CurrentFolderURL() const {
    return IsFolderDone() ? QString() : m_itRecent->second;
}

// Starts at the greatest key, as the map is sorted by key; the forward walk keeps its own
// position.
void CRegistryIterator::EndFolder() {
    if (IsOnSite())
        m_itRecentReverse = m_itCurSite->second.m_mapRecFolders.rbegin();
}

void CRegistryIterator::UpFolder() {
    if (!IsFolderBegin())
        ++m_itRecentReverse;
}

// True once the walk has passed the first entry, not while it stands there: with two folders that
// takes EndFolder() and two UpFolder() calls.
bool CRegistryIterator::IsFolderBegin() const {
    return !IsOnSite() || m_itRecentReverse == m_itCurSite->second.m_mapRecFolders.rend();
}

QString CRegistryIterator::ReverseCurrentFolderName() const {
    return IsFolderBegin() ? QString() : TrimFolderEntryGetName(m_itRecentReverse->first);
}

QString CRegistryIterator::ReverseCurrentFolderURL() const {
    return IsFolderBegin() ? QString() : m_itRecentReverse->second;
}

void CRegistryIterator::PinedFisrtFolder() {
    if (IsOnSite())
        m_itPined = m_itCurSite->second.m_mapPinedFolders.begin();
}

void CRegistryIterator::PinedNextFolder() {
    if (!PinedIsFolderDone())
        ++m_itPined;
}

bool CRegistryIterator::PinedIsFolderDone() const {
    return !IsOnSite() || m_itPined == m_itCurSite->second.m_mapPinedFolders.end();
}

QString CRegistryIterator::PinedCurrentFolderName() const {
    return PinedIsFolderDone() ? QString() : TrimFolderEntryGetName(m_itPined->first);
}

QString CRegistryIterator::PinedCurrentFolderURL() const {
    return PinedIsFolderDone() ? QString() : m_itPined->second;
}

quint32 CRegistryIterator::GetFolderCount() const {
    return IsOnSite() ? quint32(m_itCurSite->second.m_mapRecFolders.size()) : 0;
}

quint32 CRegistryIterator::PinedGetFolderCount() const {
    return IsOnSite() ? quint32(m_itCurSite->second.m_mapPinedFolders.size()) : 0;
}

QString CRegistryIterator::TrimFolderEntryGetName(QString entry) const {
    const int at = entry.indexOf('@');
    // Only the first "@" splits: "12@a@b" gives "a@b".
    return at < 0 ? entry : entry.mid(at + 1);
}

// Has to run before the erase, because comparing an erased iterator is undefined. The time view is
// left alone, so a walk in progress can continue.
void CRegistryIterator::ForgetSite(SiteMap::iterator site) {
    if (site == m_itCurSite)
        m_itCurSite = m_pSites->end();
}

void CRegistryIterator::Reset() {
    m_itCurSite = m_pSites->end();
    m_mapTimeView.clear();
    // clear() invalidated any entry m_itView stood on, so it is taken anew.
    m_itView = m_mapTimeView.end();
}
