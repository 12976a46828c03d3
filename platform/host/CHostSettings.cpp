#include "CHostSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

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
        m_sections.append(section);
    }
}

QString CHostSettings::FilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/kavri-reader-host/settings.json";
}

CHostSettings::Section* CHostSettings::Find(const QString& name) {
    for (Section& s : m_sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

const CHostSettings::Section* CHostSettings::Find(const QString& name) const {
    for (const Section& s : m_sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

bool CHostSettings::WriteAllowed() {
    if (m_failWrites == 0)
        return true;
    if (m_failWrites > 0)
        --m_failWrites;
    return false;
}

bool CHostSettings::WriteString(const QString& section, const QString& key, const QString& value) {
    if (!m_failSection.isEmpty() && section == m_failSection)
        return false;
    if (!WriteAllowed())
        return false;
    Section* s = Find(section);
    if (!s) {
        m_sections.append({section, {}});
        s = &m_sections.last();
    }
    bool found = false;
    for (auto& entry : s->entries) {
        if (entry.first == key) {
            entry.second = value;
            found = true;
            break;
        }
    }
    if (!found)
        s->entries.append({key, value});
    Save();
    return true;
}

bool CHostSettings::ReadString(const QString& section, const QString& key, QString* value) const {
    const Section* s = Find(section);
    if (!s)
        return false;
    for (const auto& entry : s->entries) {
        if (entry.first == key) {
            if (value)
                *value = entry.second;
            return true;
        }
    }
    return false;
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
    const QString below = section + "/";
    bool removed = false;
    for (int i = m_sections.size() - 1; i >= 0; --i) {
        const QString& name = m_sections.at(i).name;
        if (name == section || name.startsWith(below)) {
            m_sections.removeAt(i);
            removed = true;
        }
    }
    if (removed)
        Save();
    return removed;
}

bool CHostSettings::RemoveEntry(const QString& section, const QString& key) {
    if (!WriteAllowed())
        return false;
    Section* s = Find(section);
    if (!s)
        return false;
    for (int i = 0; i < s->entries.size(); ++i) {
        if (s->entries.at(i).first == key) {
            s->entries.removeAt(i);
            Save();
            return true;
        }
    }
    return false;
}

QStringList CHostSettings::Sections() const {
    QStringList names;
    for (const Section& s : m_sections)
        names << s.name;
    return names;
}

void CHostSettings::Save() const {
    QJsonArray sections;
    for (const Section& s : m_sections) {
        QJsonArray entries;
        for (const auto& entry : s.entries)
            entries.append(QJsonArray{entry.first, entry.second});
        sections.append(QJsonObject{{"section", s.name}, {"entries", entries}});
    }
    QDir().mkpath(QFileInfo(FilePath()).path());
    QSaveFile file(FilePath());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(sections).toJson());
        file.commit();
    }
}
