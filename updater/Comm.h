#pragma once

#include <QString>
#include <QVariant>

class CKV_WideString;

// Small static helpers shared by the updater's classes.
class Comm {
public:
    // Value of a key in the reader's settings store; an invalid variant when absent.
    static QVariant getSettrings(const QString& key);

    // Deletes a directory and everything below it. Symbolic links are removed
    // themselves, never followed. True when the directory did not exist or when
    // every entry and the directory itself were removed.
    static bool deleteDir(const QString& path);

    // The characters of a core-runtime wide string up to its first zero character.
    static QString ws2qs(const CKV_WideString& text);
};
