/*
 * Keeps a map of SharePoint sites in memory in step with the host's settings store, where a site
 * is one entry: its name is the Base64 text of "time@name", its value the URL. The first
 * GetInstance() loads the map; lookups then read only the map, while changes go to the store first
 * and to the map after it. The time held in the map links the two, because an entry's name is
 * rebuilt from it when the entry has to go. A removal therefore clears the store before the map,
 * and tells the observers last.
 */
#include "CSPSiteInfoRegistry.h"

#include <QUrl>
#include <cstring>

#include "CRegistryIterator.h"
#include "CUtility.h"
#include "KRHostCalls.h"
#include "KRWideText.h"
#include "KRWrappers.h"

// Built during static initialization, so GetInstance(), whose constructor reads this section, must
// not be called from another file's static initializer.
const QString CSPSiteInfoRegistry::s_wszSPSitesSection = "SharePoint/Sites";
// Stays 0 until EnumerateNamedSite() first runs for a site, which sets it to 10.
int CSPSiteInfoRegistry::s_nMaxRecFolderCount = 0;

namespace {
// The URL and file-name safe alphabet, "-" for 62 and "_" for 63.
int Base64UrlValue(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

// Decodes what it can: characters outside the alphabet ("=" too) are
// skipped, and the text ends at the first zero byte.
QString DecodeEntryText(const QString& entry) {
    const QByteArray in = entry.toUtf8();
    QByteArray out;
    quint32 bits = 0;
    int count = 0;
    // Each character adds 6 bits and a byte leaves as soon as 8 are waiting. "MUAx" gives 12, 20,
    // 0, 49: the count goes 6, 12 (byte "1", 4 left), 10 (byte "@", 2 left), 8 (byte "1", 0 left),
    // so the text is "1@1". Bits left over at the end are dropped, which is why missing padding
    // does no harm.
    for (char c : in) {
        const int v = Base64UrlValue(c);
        if (v < 0)
            continue;
        bits = (bits << 6) | quint32(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.append(char((bits >> count) & 0xFF));
        }
    }
    const int zero = out.indexOf('\0');
    if (zero >= 0)
        out.truncate(zero);
    return QString::fromUtf8(out);
}

QString SiteFolderSection(const QString& name) {
    return CSPSiteInfoRegistry::s_wszSPSitesSection + "/" + name;
}

// False when either the name or the value can't be read; the name may already be set by then, so
// callers use the outputs only on true.
bool ReadEntry(const QString& section, int index, QString* name, QString* value) {
    // Held in a variable because two calls use its pointer; a temporary's c_str() is valid only to
    // the end of its own statement.
    const std::wstring sec = KRToWide(section);
    WideString entry;
    if (!KRRegistryGetEntryName(sec.c_str(), index, entry.GetAddress()))
        return false;
    *name = entry.ToQString();
    WideString text;
    if (!KRRegistryReadString(sec.c_str(), KRToWide(*name).c_str(), text.GetAddress()))
        return false;
    *value = text.ToQString();
    return true;
}

bool WriteEntry(const QString& section, const QString& key, const QString& value) {
    return KRRegistryWriteString(KRToWide(section).c_str(), KRToWide(key).c_str(),
                                 KRToWide(value).c_str());
}

void RemoveEntry(const QString& section, const QString& key) {
    KRRegistryRemoveEntry(KRToWide(section).c_str(), KRToWide(key).c_str());
}
}  // namespace

CSPSiteInfoRegistry& CSPSiteInfoRegistry::GetInstance() {
    static CSPSiteInfoRegistry instance;
    return instance;
}

CSPSiteInfoRegistry::CSPSiteInfoRegistry() {
    // Runs before the iterator exists, hence the null check on m_pIterator in EnumerateSites().
    EnumerateSites();
    m_pIterator = std::make_shared<CRegistryIterator>(m_mapSites);
}

CSPSiteInfoRegistry::~CSPSiteInfoRegistry() {
    DetachAll();
}

// The same time and name give the same entry name, which lets ChangeSiteTimeStamp() and
// RemoveSite() find a stored entry again. Time "1" and name "1" give "MUAx".
QString CSPSiteInfoRegistry::BuildSiteEntry(QString time, QString name) {
    const QByteArray bytes = (time + "@" + name).toUtf8();
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

QString CSPSiteInfoRegistry::BuildSiteEntry(QString name) {
    QString time;
    // Without a time the plain name comes back, not encoded.
    if (!CUtility::GetTimeNowString(time, false))
        return name;
    return BuildSiteEntry(time, name);
}

QString CSPSiteInfoRegistry::TrimSiteEntryGetName(QString entry) {
    const QString text = DecodeEntryText(entry);
    // The first "@" is the separator, as the time is decimal digits; a later "@" belongs to the
    // name. Text without one is returned whole, here and in TrimSiteEntryGetTime().
    const int at = text.indexOf('@');
    return at < 0 ? text : text.mid(at + 1);
}

QString CSPSiteInfoRegistry::TrimSiteEntryGetTime(QString entry) {
    const QString text = DecodeEntryText(entry);
    const int at = text.indexOf('@');
    return at < 0 ? text : text.left(at);
}

QString CSPSiteInfoRegistry::StripUserInfo(const QString& url) {
    return CUtility::RemoveUserInfo(url);
}

bool CSPSiteInfoRegistry::EnumerateSites() {
    // Must come before the clear, which invalidates every iterator into the map.
    if (m_pIterator)
        m_pIterator->Reset();
    m_mapSites.clear();
    const int n = KRRegistryCountEntries(KRToWide(s_wszSPSitesSection).c_str());
    if (n <= 0)
        return false;
    for (int i = 0; i < n; ++i) {
        QString entry, value;
        if (!ReadEntry(s_wszSPSitesSection, i, &entry, &value))
            continue;
        const QString name = TrimSiteEntryGetName(entry);
        // An entry counts as a site only if its decoded name equals its value, apart from case;
        // other entries in the section are passed over and stay in the store.
        if (value.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (m_mapSites.count(name))
            continue;  // the earlier entry in store order stays
        _site_info& info = m_mapSites[name];
        info.m_strURL = value;
        info.m_strTime = TrimSiteEntryGetTime(entry);
    }
    for (SiteMap::iterator it = m_mapSites.begin(); it != m_mapSites.end(); ++it) {
        EnumerateNamedSite(it);
        EnumeratePinedNamedSite(it);
    }
    return true;
}

// Adds to the folders already held without clearing them. An empty section still gives true; only
// the end iterator gives false.
bool CSPSiteInfoRegistry::EnumerateNamedSite(SiteMap::iterator site) {
    if (site == m_mapSites.end())
        return false;
    const QString section = SiteFolderSection(site->first);
    const int m = KRRegistryCountEntries(KRToWide(section).c_str());
    std::map<QString, QString>& folders = site->second.m_mapRecFolders;
    for (int i = 0; i < m; ++i) {
        QString entry, value;
        if (ReadEntry(section, i, &entry, &value))
            folders[entry] = value;
    }
    // With 13 entries the loop below runs i = 0 to 2 and indices 3 to 12 stay; with ten or fewer
    // its bound is negative and nothing is dropped. Only the map shrinks, not the store.
    s_nMaxRecFolderCount = 10;
    // Only the entries of the last ten indices are kept.
    for (int i = 0; i <= m - 1 - s_nMaxRecFolderCount; ++i) {
        WideString entry;
        if (KRRegistryGetEntryName(KRToWide(section).c_str(), i, entry.GetAddress()))
            folders.erase(entry.ToQString());
    }
    return true;
}

// Unlike the recent folders, the pinned ones have no upper limit.
bool CSPSiteInfoRegistry::EnumeratePinedNamedSite(SiteMap::iterator site) {
    if (site == m_mapSites.end())
        return false;
    const QString section = SiteFolderSection(site->first) + "/Pinned";
    const int m = KRRegistryCountEntries(KRToWide(section).c_str());
    for (int i = 0; i < m; ++i) {
        QString entry, value;
        if (ReadEntry(section, i, &entry, &value))
            site->second.m_mapPinedFolders[entry] = value;
    }
    return true;
}

bool CSPSiteInfoRegistry::RegisterNewSite(QString name, QString url) {
    if (name.isEmpty() || url.isEmpty())
        return false;
    // A password in a site URL would be written into the settings in clear.
    name = StripUserInfo(name);
    url = StripUserInfo(url);
    // The name is the map key, so "host" and "host/" must end up as the same site.
    if (!name.endsWith('/'))
        name += '/';
    if (m_mapSites.count(name)) {
        ChangeSiteTimeStamp(name);
        return false;
    }
    QString time;
    if (!CUtility::GetTimeNowString(time, false) || time.isEmpty())
        return false;
    // The map changes only after the store has accepted the entry, so a refused write leaves both
    // as they were.
    if (!WriteEntry(s_wszSPSitesSection, BuildSiteEntry(time, name), url))
        return false;
    _site_info& info = m_mapSites[name];
    info.m_strURL = url;
    info.m_strTime = time;
    EnumerateNamedSite(m_mapSites.find(name));
    RemoveSpareSite();
    return true;
}

bool CSPSiteInfoRegistry::ChangeSiteTimeStamp(QString name) {
    const SiteMap::iterator it = m_mapSites.find(name);
    if (it == m_mapSites.end())
        return false;
    QString time;
    if (!CUtility::GetTimeNowString(time, true) || time.isEmpty())
        return false;
    if (!WriteEntry(s_wszSPSitesSection, BuildSiteEntry(time, name), it->second.m_strURL))
        return false;
    // Going on with an equal time would delete the entry just written and lose the site from the
    // store.
    if (time == it->second.m_strTime)
        return false;  // the write replaced the same entry
    // Comes after the new write, so a refusal keeps the old entry, and before m_strTime changes,
    // since the old entry's name is built from it.
    RemoveEntry(s_wszSPSitesSection, BuildSiteEntry(it->second.m_strTime, name));
    it->second.m_strTime = time;
    return true;
}

void CSPSiteInfoRegistry::RemoveSpareSite() {
    if (m_mapSites.size() < 201)
        return;
    m_pIterator->FisrtSite();
    // Held locally because the name is still needed after EraseSite() has dropped the map entry.
    const QString name = m_pIterator->CurrentSiteName();
    if (!m_mapSites.count(name))
        return;
    RemoveSite(name);
    EraseSite(name);
    NotifyRemoved(name);
}

void CSPSiteInfoRegistry::RemoveSite(QString name) {
    const SiteMap::iterator it = m_mapSites.find(name);
    if (it == m_mapSites.end())
        return;
    // Needs the time from the map, so RemoveSite() has to run before EraseSite(); the other way
    // round it would return early and leave the entry stored.
    RemoveEntry(s_wszSPSitesSection, BuildSiteEntry(it->second.m_strTime, name));
    // The host takes the "/Pinned" section below it along.
    KRRegistryRemoveSection(KRToWide(SiteFolderSection(name)).c_str());
}

void CSPSiteInfoRegistry::EraseSite(const QString& name) {
    const SiteMap::iterator it = m_mapSites.find(name);
    if (it == m_mapSites.end())
        return;
    if (m_pIterator)
        m_pIterator->ForgetSite(it);
    m_mapSites.erase(it);
}

void CSPSiteInfoRegistry::NotifyRemoved(const QString& name) {
    // Observers can tell a removal only while Notify() runs: the flag is reset afterwards, though
    // the site name stays.
    m_bRemoving = true;
    m_strChangedSite = name;
    Notify();
    m_bRemoving = false;
}

void CSPSiteInfoRegistry::KRRibbonRemoveSpSite(void*, const char* url) {
    if (!url)
        return;
    WideString wide;
    KZWideStringFromUTF8(wide, url, int(strlen(url)));
    const QString name = KZWideStringToQString(wide);
    // An empty name is held by every recent file: it names no site.
    if (name.isEmpty())
        return;

    CSPSiteInfoRegistry& registry = GetInstance();
    registry.RemoveSite(name);
    registry.EraseSite(name);

    int i = 0;
    while (i < KRAppCountRecentFiles()) {
        WideString entry;
        QString text;
        if (KRAppGetRecentFile(i, entry.GetAddress()))
            text = KZWideStringToQString(entry);
        // A case-sensitive substring test: the closing "/" of "host/" keeps it from matching
        // "host2/a.pdf". A failed read leaves the text empty, which can't hold the name, so that
        // entry is skipped.
        if (!text.contains(name)) {
            ++i;
            continue;
        }
        const int before = KRAppCountRecentFiles();
        KRAppRemoveRecentFile(KRToWide(text).c_str());
        // A host that keeps the entry would have the scan start again forever.
        if (KRAppCountRecentFiles() >= before)
            break;
        // Removing an entry can shift the others, so the scan starts over; the count has just
        // dropped, so the restarts come to an end.
        i = 0;
    }

    // Sent even if the site was not registered, and only after the recent files have been dealt
    // with.
    registry.NotifyRemoved(name);
}

QString CSPSiteInfoRegistry::GetSiteName(QString url) const {
    QString root = url;
    const int slashes = root.indexOf("//");
    if (slashes >= 0) {
        // Cuts at the first "/" after the server: "//host/docs/a.pdf" has it at index 6, which
        // leaves "//host" and then "//host/". Text without "//" is not cut.
        const int cut = root.indexOf('/', slashes + 2);
        if (cut >= 0)
            root.truncate(cut);
    }
    root = CUtility::TrimRight(root, QChar('/')) + "/";
    // The map is keyed by name, so the URLs are searched one by one; the comparison is exact, case
    // included.
    for (const auto& site : m_mapSites)
        if (site.second.m_strURL == root)
            return site.first;
    return QString();
}

QString CSPSiteInfoRegistry::GetSiteURL(QString name) const {
    const SiteMap::const_iterator it = m_mapSites.find(name);
    return it == m_mapSites.end() ? QString() : it->second.m_strURL;
}

bool CSPSiteInfoRegistry::ExistSite(QString url) const {
    return !GetSiteName(url).isEmpty();
}

// Only ChangedSite() shows a trace of the call; observers are not notified.
bool CSPSiteInfoRegistry::RegisterNewRecFolder(QString site, QString, QString, bool) {
    m_strChangedSite = site;
    return false;
}
