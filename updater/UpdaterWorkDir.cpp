#include "UpdaterWorkDir.h"

#include <QStandardPaths>

QString getUpdaterWorkDir() {
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
           QStringLiteral("/Library/Application Support/Kavri Software/updater");
}

QString getUncompressDir() {
    return getUpdaterWorkDir() + QStringLiteral("/uncompress/");
}

QPoint centeredTopLeft(const QPoint& centre, const QSize& size) {
    return QPoint(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
}
