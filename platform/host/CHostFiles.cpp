/*
 * Writes through QSaveFile's temporary file; a failed open, short write or failed flush keeps the
 * old file.
 */
#include "CHostFiles.h"

#include <QSaveFile>

bool HostWriteWholeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
