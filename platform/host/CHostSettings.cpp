/*
 * Keeps named sections of string pairs in memory, in list order, and mirrors them to one JSON
 * file. Hash indexes map a section name or a key to its list position, so whatever shifts
 * positions must rebuild the index concerned before the next lookup. Changes first pass the
 * simulated-failure check, then alter the lists, then rewrite the whole file; reads touch only
 * memory.
 */
#include "CHostSettings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "CHostFiles.h"

// Without load the store starts empty and leaves the file alone, but the first successful change
// then replaces its content. A missing file or one that is not a JSON array also gives an empty
// store.
CHostSettings::CHostSettings(bool load) {
    if (!load)
        return;
    QFile file(FilePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonArray sections = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue& s : sections) {
        Section section;
        section.name = s.toObject().value("section").toString();
        for (const QJsonValue& e : s.toObject().value("entries").toArray()) {
            const QJsonArray pair = e.toArray();
            section.entries.append({pair.at(0).toString(), pair.at(1).toString()});
        }
        // Positions are final only once the section's entries are all in.
        section.Index();
        m_sections.append(section);
    }
    Index();
}

// Lookups by name go through indexes: a reader start-up reads thousands of
// entries, and a scan per read would make it quadratic.
void CHostSettings::Section::Index() {
    keys.clear();
    for (int i = entries.size() - 1; i >= 0; --i)  // the first of equal keys wins
        keys[entries.at(i).first] = i;
}

// Runs backwards for the same reason as the section's own index: with equal names at 0 and 3,
// position 0 is stored last and wins.
void CHostSettings::Index() {
    m_index.clear();
    for (int i = m_sections.size() - 1; i >= 0; --i)
        m_index[m_sections.at(i).name] = i;
}

QString CHostSettings::FilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/kavri-reader-host/settings.json";
}

// The pointer is good only until m_sections next grows or shrinks.
CHostSettings::Section* CHostSettings::Find(const QString& name) {
    const auto it = m_index.constFind(name);
    return it == m_index.constEnd() ? nullptr : &m_sections[it.value()];
}

const CHostSettings::Section* CHostSettings::Find(const QString& name) const {
    const auto it = m_index.constFind(name);
    return it == m_index.constEnd() ? nullptr : &m_sections.at(it.value());
}

// Uses up one planned failure per refused call: a count of 2 refuses twice, reaches 0, and the
// third call passes. A negative count is not decremented, so it keeps refusing.
bool CHostSettings::WriteAllowed() {
    if (m_failWrites == 0)
        return true;
    if (m_failWrites > 0)
        --m_failWrites;
    return false;
}

bool CHostSettings::WriteString(const QString& section, const QString& key, const QString& value) {
    // Tested before WriteAllowed, so a refusal here does not use up a counted failure.
    if (!m_failSection.isEmpty() && section == m_failSection)
        return false;
    if (!WriteAllowed())
        return false;
    Section* s = Find(section);
    if (!s) {
        m_sections.append({section, {}, {}});
        // Appending moves no earlier section, so one insert keeps the index right without a
        // rebuild.
        m_index.insert(section, m_sections.size() - 1);
        s = &m_sections.last();
    }
    const auto it = s->keys.constFind(key);
    if (it != s->keys.constEnd()) {
        s->entries[it.value()].second = value;
    } else {
        s->entries.append({key, value});
        s->keys.insert(key, s->entries.size() - 1);
    }
    Save();
    return true;
}

bool CHostSettings::ReadString(const QString& section, const QString& key, QString* value) const {
    const Section* s = Find(section);
    if (!s)
        return false;
    const auto it = s->keys.constFind(key);
    if (it == s->keys.constEnd())
        return false;
    // A null value turns the call into a test for existence.
    if (value)
        *value = s->entries.at(it.value()).second;
    return true;
}

int CHostSettings::CountEntries(const QString& section) const {
    const Section* s = Find(section);
    return s ? s->entries.size() : 0;
}

bool CHostSettings::EntryName(const QString& section, int index, QString* name) const {
    const Section* s = Find(section);
    if (!s || index < 0 || index >= s->entries.size())
        return false;
    if (name)
        *name = s->entries.at(index).first;
    return true;
}

bool CHostSettings::RemoveSection(const QString& section) {
    if (!WriteAllowed())
        return false;
    // The slash keeps siblings apart: removing "a" takes "a/b" but leaves "ab".
    const QString below = section + "/";
    bool removed = false;
    // Going from the end, a removal shifts only positions already visited.
    for (int i = m_sections.size() - 1; i >= 0; --i) {
        const QString& name = m_sections.at(i).name;
        if (name == section || name.startsWith(below)) {
            m_sections.removeAt(i);
            removed = true;
        }
    }
    if (removed) {
        Index();
        Save();
    }
    return removed;
}

bool CHostSettings::RemoveEntry(const QString& section, const QString& key) {
    if (!WriteAllowed())
        return false;
    Section* s = Find(section);
    if (!s)
        return false;
    const auto it = s->keys.constFind(key);
    if (it == s->keys.constEnd())
        return false;
    s->entries.removeAt(it.value());
    // Entries behind the removed one moved down by one, so their stored positions are stale.
    s->Index();
    Save();
    return true;
}

QStringList CHostSettings::Sections() const {
    QStringList names;
    for (const Section& s : m_sections)
        names << s.name;
    return names;
}

// Entries go out as two-element arrays, because a JSON object would lose their order and any
// repeated keys.
void CHostSettings::Save() const {
    QJsonArray sections;
    for (const Section& s : m_sections) {
        QJsonArray entries;
        for (const auto& entry : s.entries)
            entries.append(QJsonArray{entry.first, entry.second});
        sections.append(QJsonObject{{"section", s.name}, {"entries", entries}});
    }
    QDir().mkpath(QFileInfo(FilePath()).path());
    // On a full disk the file written before stays whole.
    if (!HostWriteWholeFile(FilePath(), QJsonDocument(sections).toJson()))
        qWarning().noquote() << "host: the settings could not be saved to" << FilePath();
}
