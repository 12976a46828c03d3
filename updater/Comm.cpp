/*
 * Stateless helpers that read one setting, delete a directory tree from the bottom up and convert
 * a runtime wide string to a QString.
 */
#include "Comm.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "CRegister.h"
#include "kv_widestring.h"

QVariant Comm::getSettrings(const QString& key) {
    QSettings settings(CRegister::organizationName(), CRegister::applicationName());
    return settings.value(key);
}

bool Comm::deleteDir(const QString& path) {
    QDir dir(path);
    if (!dir.exists())
        return true;

    QString prefix = QDir::toNativeSeparators(path);
    if (!prefix.endsWith(QDir::separator()))
        prefix += QDir::separator();

    bool ok = true;
    // Hidden and special entries are listed too, since one left unseen would make the final rmdir
    // fail.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString fullPath = prefix + entry.fileName();
        // A link is checked first: following it would change or delete its target.
        if (entry.isSymLink()) {
            if (!QFile::remove(fullPath)) {
                qDebug().noquote() << "remove file" + fullPath + " faild!";
                ok = false;
            }
        } else if (entry.isDir()) {
            // A failure below is remembered but does not stop the loop, so as much as possible is
            // still removed.
            if (!deleteDir(fullPath))
                ok = false;
        } else {
            QFile::setPermissions(fullPath, QFile::WriteOwner);
            if (!QFile::remove(fullPath)) {
                qDebug().noquote() << "remove file" + fullPath + " faild!";
                ok = false;
            }
        }
    }

    if (!QDir().rmdir(path)) {
        qDebug().noquote() << "remove dir" + path + " faild!";
        ok = false;
    }
    return ok;
}

QString Comm::ws2qs(const CKV_WideString& text) {
    const wchar_t* chars = text.GetPtr();
    const int length = text.GetLength();
    int count = 0;
    // The length bounds the search, so a string without a zero character is not read past its end.
    while (count < length && chars[count] != 0)
        ++count;
    // fromUcs4 reads 32-bit units; where wchar_t is narrower, the cast below would misread the
    // text, so the build stops instead.
    static_assert(sizeof(wchar_t) == sizeof(uint), "wide characters are code points");
    return QString::fromUcs4(reinterpret_cast<const uint*>(chars), count);
}
