// The directory list's time column, written directly for the common case,
// reads as Qt's own formatting of the same time in every case; the icons of
// folder rows and of names without extension come from the resources.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <ctime>

#include "CFileListTableWidget.h"
#include "CSPSiteBrowseDlg.h"
#include "TestApp.h"

namespace {

TEST(BrowseRowTexts, TimeColumnEqualsQtFormatting) {
    const QByteArray old = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QString format = "yyyy/MM/dd        hh:mm:ss";
    std::vector<QDateTime> times = {
        QDateTime(),
        QDateTime(QDate(2011, 8, 15), QTime(18, 44, 7), Qt::LocalTime),
        QDateTime(QDate(999, 12, 31), QTime(23, 59, 59), Qt::UTC),
        QDateTime(QDate(1000, 1, 1), QTime(0, 0, 0), Qt::UTC),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(-44, 3, 15), QTime(12, 0), Qt::UTC),
        QDateTime(QDate(2025, 10, 26), QTime(2, 30), Qt::OffsetFromUTC, 3600),
        QDateTime(QDate(2024, 2, 30), QTime(1, 2, 3), Qt::LocalTime),  // invalid
    };
    for (qint64 t = 0; t < 2200000000LL; t += 3333331)
        times.push_back(QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime));
    for (const QDateTime& t : times)
        EXPECT_EQ(CSPSiteBrowseDlg::DateText(t), t.toString(format)) << t.toString().toStdString();
    if (old.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", old);
    tzset();
}

TEST(BrowseRowTexts, FolderAndNoExtensionIconsAreTheResourceIcons) {
    kvTestApp();
    CImageProvider icons(nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(icons.FolderIcon().pixmap(32).toImage(),
                  QIcon(":/imagessp/foldericon").pixmap(32).toImage());
        EXPECT_EQ(icons.GetImagePosition("README").pixmap(32).toImage(),
                  QIcon(":/imagessp/folder").pixmap(32).toImage());
    }
    EXPECT_EQ(icons.PlatformLookups(), 0);
}

}  // namespace
