// The directory list's time column, written directly for the common case,
// reads as Qt's own formatting of the same time in every case; the icons of
// folder rows and of names without extension come from the resources.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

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

// The size column, written directly for whole kilobytes below 10^15, reads as
// the C library's "%.0lf" of the rounded-up kilobytes.
TEST(BrowseRowTexts, SizeColumnEqualsPrintf) {
    // Sizes are never negative (a listing stores 0 for those).
    std::vector<double> sizes = {
        0,           1,        1023,  1024,           1025,        1048576,         0.5,
        1e18,        1.024e18, 1e300, 9.99e14 * 1024, 1e15 * 1024, 1e15 * 1024 - 1, 4294967295.0,
        2147483648.0};
    for (double b = 1; b < 1e19; b *= 3.7)
        sizes.push_back(b);
    sizes.push_back(std::numeric_limits<double>::infinity());
    sizes.push_back(std::numeric_limits<double>::quiet_NaN());
    for (double b : sizes) {
        char expected[400];
        snprintf(expected, sizeof expected, "%.0lf KB", std::ceil(b * (1.0 / 1024)));
        EXPECT_EQ(CSPSiteBrowseDlg::BytesToSize(b), QString::fromLatin1(expected)) << b;
    }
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
