// The reader's settings store: sections and keys kept exactly as written
// ("SharePoint/Sites/https://h/a/" is one section name, not a path), entries
// in insertion order. Saved after every change under XDG_CONFIG_HOME so that a
// second host in the same test sees what the first wrote (a restart).
#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class CHostSettings {
public:
    explicit CHostSettings(bool load);

    static QString FilePath();

    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool ReadString(const QString& section, const QString& key, QString* value) const;
    int CountEntries(const QString& section) const;
    bool EntryName(const QString& section, int index, QString* name) const;
    // Removes the section and every section below it ("section/...").
    bool RemoveSection(const QString& section);
    bool RemoveEntry(const QString& section, const QString& key);

    QStringList Sections() const;
    // The next `count` writes fail (-1: every write) without changing anything.
    void FailWrites(int count) { m_failWrites = count; }
    // Every write into this section fails (empty: none).
    void FailWritesIn(const QString& section) { m_failSection = section; }

private:
    struct Section {
        QString name;
        QList<QPair<QString, QString>> entries;
        QHash<QString, int> keys;  // key -> its first entry
        void Index();
    };
    Section* Find(const QString& name);
    const Section* Find(const QString& name) const;
    bool WriteAllowed();
    void Save() const;

    void Index();

    QList<Section> m_sections;
    QHash<QString, int> m_index;  // name -> the first section of that name
    int m_failWrites = 0;
    QString m_failSection;
};
