// Site entry names and folder display names on any input. The decoder gives
// a time without "@" and a name that ends the decoded text, neither with a
// NUL; a name built from a time and a site name is URL-safe Base64 with its
// padding and decodes back to both; a folder's display name ends its entry.
#include <stdint.h>
#include <stdlib.h>

#include <QString>

#include "CRegistryIterator.h"
#include "CSPSiteInfoRegistry.h"

namespace {
bool EntryAlphabet(const QString& entry) {
    for (QChar c : entry) {
        const ushort u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
              u == '-' || u == '_' || u == '='))
            return false;
    }
    return entry.size() % 4 == 0;
}

void CheckDecoded(const QString& entry) {
    const QString name = CSPSiteInfoRegistry::TrimSiteEntryGetName(entry);
    const QString time = CSPSiteInfoRegistry::TrimSiteEntryGetTime(entry);
    if (name.contains(QChar(0)) || time.contains(QChar(0)))
        abort();
    if (time.contains('@'))
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const QString text = QString::fromUtf8(bytes, int(size));
    CheckDecoded(text);
    CheckDecoded(QString::fromLatin1(bytes, int(size)));

    // The first line is the time, the rest the site name.
    const int line = text.indexOf('\n');
    QString time = line < 0 ? QString() : text.left(line);
    QString name = line < 0 ? text : text.mid(line + 1);
    time.remove(QChar('@')).remove(QChar(0));
    name.remove(QChar(0));
    const QString entry = CSPSiteInfoRegistry::BuildSiteEntry(time, name);
    if (!EntryAlphabet(entry))
        abort();
    if (CSPSiteInfoRegistry::TrimSiteEntryGetName(entry) != name ||
        CSPSiteInfoRegistry::TrimSiteEntryGetTime(entry) != time)
        abort();

    CSPSiteInfoRegistry::SiteMap sites;
    CRegistryIterator it(sites);
    const QString shown = it.TrimFolderEntryGetName(text);
    if (!text.endsWith(shown) || (!text.contains('@') && shown != text))
        abort();
    if (text.contains('@') && shown != text.mid(text.indexOf('@') + 1))
        abort();
    return 0;
}
