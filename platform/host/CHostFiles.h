// Files the host writes whole or not at all.
#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file with the bytes, or leaves the old one and answers false.
// The flush comes before QSaveFile::commit(), which renames the file even when
// its own last flush failed (a small file on a full disk is then left empty or
// cut).
bool HostWriteWholeFile(const QString& path, const QByteArray& bytes);
