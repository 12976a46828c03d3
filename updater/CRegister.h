#pragma once

#include <QString>
#include <QVariant>

// Registry-style access over the reader's settings store: a location is a path
// and a name, stored under the key path + "\" + name with every backslash turned
// into a forward slash. The file forms work on a settings file named by a path.
class CRegister {
public:
    virtual ~CRegister() = default;

    static QString organizationName() { return QStringLiteral("Kavri Software"); }
    static QString applicationName() { return QStringLiteral("Kavri Reader"); }

    // The settings key of a registry-style location.
    static QString mappedKey(const QString& path, const QString& name);

    static QString regGetString(const QString& path, const QString& name);
    static bool regSetString(const QString& path, const QString& name, const QString& value);
    static quint32 regGetDword(const QString& path, const QString& name);
    static bool regSetDword(const QString& path, const QString& name, quint32 value);
    static bool regCheckValue(const QString& path, const QString& name, const QVariant& value);

    static bool regAddKey(const QString& path, const QString& key);
    static bool regCheckKey(const QString& path, const QString& key);
    static bool regRemoveValue(const QString& path, const QString& key);
    static bool regRemoveSubKey(const QString& path, const QString& key);
    static bool regSetValue(const QString& path, const QString& key, const QVariant& value);
    static QString regGetAllChildKeyValue(const QString& path);
    static QString regGetAllChildGroup(const QString& path);

    // Writes sample values into a scratch settings file and reads them back.
    static bool regTest();
};
