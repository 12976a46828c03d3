/*
 * Checks how the current desktop opener is replaced and restored, and what the recording one
 * keeps. CScopedDesktopOpener installs an opener for its own lifetime, and nested scopes unwind to
 * the one before. The recorder stores calls in place of carrying them out.
 */
#include "IDesktopOpener.h"

#include <gtest/gtest.h>

TEST(DesktopOpener, InstallAndRestore) {
    IDesktopOpener* real = IDesktopOpener::current();
    ASSERT_NE(real, nullptr);
    EXPECT_NE(dynamic_cast<CDesktopOpener*>(real), nullptr);
    {
        // Declared before its scope object, so it is destroyed after it and stays valid while
        // installed.
        CRecordingDesktopOpener outer;
        CScopedDesktopOpener a(&outer);
        EXPECT_EQ(IDesktopOpener::current(), &outer);
        {
            CRecordingDesktopOpener inner;
            CScopedDesktopOpener b(&inner);
            EXPECT_EQ(IDesktopOpener::current(), &inner);
        }
        EXPECT_EQ(IDesktopOpener::current(), &outer);
    }
    EXPECT_EQ(IDesktopOpener::current(), real);
}

TEST(DesktopOpener, RecorderKeepsOrderAndKind) {
    CRecordingDesktopOpener rec;
    EXPECT_TRUE(rec.openFile(QStringLiteral("/a/first.pkg")));
    EXPECT_TRUE(rec.openUrl(QUrl(QStringLiteral("https://example.org/x?a=b c"))));
    // A false result changes only the answer; the call is still recorded, hence three calls below.
    rec.setResult(false);
    EXPECT_FALSE(rec.openFile(QStringLiteral("/a/second.pkg")));
    ASSERT_EQ(rec.calls().size(), 3);
    EXPECT_EQ(rec.calls()[1].kind, CRecordingDesktopOpener::Call::Url);
    EXPECT_EQ(rec.files(), QStringList({"/a/first.pkg", "/a/second.pkg"}));
    // The recorded URL is in encoded form: the space comes back as %20.
    EXPECT_EQ(rec.urls(), QStringList({"https://example.org/x?a=b%20c"}));
}

// The real opener refuses what it cannot hand over, without reaching the desktop.
TEST(DesktopOpener, RealOpenerRefusesEmptyTargets) {
    CDesktopOpener real;
    EXPECT_FALSE(real.openFile(QString()));
    EXPECT_FALSE(real.openUrl(QUrl()));
}
