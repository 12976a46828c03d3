/*
 * Stores and reads settings through short-lived QSettings objects, so the class keeps no state
 * between calls. One group of methods works on the reader's own store, selected by organization
 * and application name, and builds its keys with mappedKey. The other group takes path as the
 * settings file itself and key as a key or group inside it. regTest runs part of the file group
 * against a scratch file.
 */
#include "CRegister.h"

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

// A path "A\B" with the name "C" becomes "A/B/C". QSettings reads each slash as a group level, so
// a backslash inside name opens a group as well.
QString CRegister::mappedKey(const QString& path, const QString& name) {
    QString key = path + QLatin1Char('\\') + name;
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return key;
}

QString CRegister::regGetString(const QString& path, const QString& name) {
    QSettings settings(organizationName(), applicationName());
    return settings.value(mappedKey(path, name)).toString();
}

bool CRegister::regSetString(const QString& path, const QString& name, const QString& value) {
    QSettings settings(organizationName(), applicationName());
    settings.setValue(mappedKey(path, name), value);
    return true;
}

// An absent key and text that is no unsigned number both give 0, just like a stored 0;
// regCheckValue tells an absent key from a present one.
quint32 CRegister::regGetDword(const QString& path, const QString& name) {
    QSettings settings(organizationName(), applicationName());
    return settings.value(mappedKey(path, name)).toUInt();
}

bool CRegister::regSetDword(const QString& path, const QString& name, quint32 value) {
    QSettings settings(organizationName(), applicationName());
    settings.setValue(mappedKey(path, name), value);
    return true;
}

// The value argument takes no part: the key only has to exist, whatever it holds.
bool CRegister::regCheckValue(const QString& path, const QString& name, const QVariant&) {
    QSettings settings(organizationName(), applicationName());
    return settings.contains(mappedKey(path, name));
}

bool CRegister::regAddKey(const QString& path, const QString& key) {
    QSettings settings(path, QSettings::NativeFormat);
    settings.setValue(key, QString());
    // Writes the change to the file now, so that status() below reflects the write and not just
    // the change in memory.
    settings.sync();
    // Success is the key being there afterwards; a key with a group part is
    // never itself one of the top-level groups.
    return settings.status() == QSettings::NoError && settings.contains(key);
}

// childGroups lists only the top level: with "Test/Number" stored, "Test" is found, while a nested
// "Test/Sub" would not be.
bool CRegister::regCheckKey(const QString& path, const QString& key) {
    QSettings settings(path, QSettings::NativeFormat);
    return settings.childGroups().contains(key);
}

// QSettings::remove also takes everything below the key, so a name that is a group loses the whole
// group.
bool CRegister::regRemoveValue(const QString& path, const QString& key) {
    QSettings settings(path, QSettings::NativeFormat);
    settings.remove(key);
    return true;
}

bool CRegister::regRemoveSubKey(const QString& path, const QString& key) {
    QSettings settings(path, QSettings::NativeFormat);
    settings.remove(key);
    return true;
}

bool CRegister::regSetValue(const QString& path, const QString& key, const QVariant& value) {
    QSettings settings(path, QSettings::NativeFormat);
    settings.setValue(key, value);
    return true;
}

QString CRegister::regGetAllChildKeyValue(const QString& path) {
    QSettings settings(path, QSettings::NativeFormat);
    return settings.childKeys().join(QLatin1Char(';'));
}

QString CRegister::regGetAllChildGroup(const QString& path) {
    QSettings settings(path, QSettings::NativeFormat);
    return settings.childGroups().join(QLatin1Char(';'));
}

bool CRegister::regTest() {
    // The reader's own store is never touched by the self-test.
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString file = dir.filePath(QStringLiteral("regtest.conf"));
    // Each helper call stands before "&& ok", so later steps still run after a failure and ok
    // stays false.
    bool ok = regSetValue(file, QStringLiteral("Test/Number"), 42);
    ok = regSetValue(file, QStringLiteral("Test/Text"), QStringLiteral("value")) && ok;
    ok = regSetValue(file, QStringLiteral("Top"), QStringLiteral("1")) && ok;
    ok = regCheckKey(file, QStringLiteral("Test")) && ok;
    ok = regGetAllChildGroup(file) == QLatin1String("Test") && ok;
    ok = regGetAllChildKeyValue(file) == QLatin1String("Top") && ok;
    {
        QSettings settings(file, QSettings::NativeFormat);
        ok = settings.value(QStringLiteral("Test/Number")).toInt() == 42 && ok;
        ok = settings.value(QStringLiteral("Test/Text")).toString() == QLatin1String("value") && ok;
    }
    ok = regRemoveSubKey(file, QStringLiteral("Test")) && ok;
    ok = !regCheckKey(file, QStringLiteral("Test")) && ok;
    return ok;
}
