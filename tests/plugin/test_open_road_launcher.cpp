// The open prompt's launcher: when it answers without a dialog (not a PDF, a
// remembered answer), what the dialog's buttons give, and when the answer is
// remembered.
#include <QCheckBox>

#include "CResourcesMgr.h"
#include "KRHostCalls.h"
#include "ModalAnswerer.h"
#include "frame_test_util.h"

namespace {
using LauncherTest = FrameTest;

// Runs two tables of cases against the host object of the fixture: one for the open prompt, one
// for the recent-file entry written when a document is opened. Both call the plug-in's singletons
// directly and then look at what reached the host. That host is shared by the rows of a table, so
// the prompt cases reset the stored answer and count journal entries from a fresh baseline.
TEST_F(LauncherTest, CheckOutPromptLauncher) {
    struct Case {
        const char* name;
        int stored;          // "SPSetting"/"HowOpen" before; -1: absent
        const char* button;  // null: no dialog expected
        bool tick;           // "Don't ask me again"
        // how is 1 for check-out and 2 for a plain open, the same numbers that are stored. Cancel
        // gives result 0 and stores nothing, even with the box ticked.
        int result, how;
        int storedAfter;  // -1: absent
        // False for the names that do not end in pdf: they are decided before the settings are
        // looked at.
        bool readsSettings;
    } const cases[] = {
        {"a.docx", -1, nullptr, false, 1, 2, -1, false},
        {"noext", -1, nullptr, false, 1, 2, -1, false},
        {"A.PDF", 1, nullptr, false, 1, 1, 1, true},
        {"a.PPDF", 2, nullptr, false, 1, 2, 2, true},
        {"", 2, nullptr, false, 1, 2, 2, true},
        {"A.PDF", 0, "PB_Open", false, 1, 2, 0, true},
        {"A.PDF", 3, "PB_CheckoutOpen", false, 1, 1, 3, true},
        {"a.pdf", -1, "PB_CheckoutOpen", true, 1, 1, 1, true},
        {"a.pdf", -1, "PB_Open", true, 1, 2, 2, true},
        {"a.pdf", -1, "PB_Cancel", true, 0, 2, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.button ? c.button : "-"));
        // Without this the answer stored by one row would suppress the dialog of the next: the
        // ticked PB_CheckoutOpen row leaves 1 behind.
        KRRegistryRemoveEntry(L"SPSetting", L"HowOpen");
        if (c.stored >= 0)
            KRRegistryWriteInt(L"SPSetting", L"HowOpen", c.stored);
        const int before = host->JournalNames().count("KRRegistryReadInt");
        ModalAnswerer answerer;
        if (c.button) {
            // Registered before the call, which does not return until the dialog has been
            // answered.
            answerer.expect("CheckOutPromptDlg", [&c](QWidget* dlg) {
                if (c.tick)
                    dlg->findChild<QCheckBox*>("CB_ShowAgain")->setChecked(true);
                ModalAnswerer::click(dlg, c.button);
            });
        }
        // 7 is no expected value, so a call that leaves how unset fails.
        int how = 7;
        EXPECT_EQ(CResourcesMgr::GetInstance().CheckOutPromptDlgDoModal(c.name, "127.0.0.1:1", how),
                  c.result);
        EXPECT_EQ(how, c.how);
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(host->JournalNames().count("KRRegistryReadInt") > before, c.readsSettings);
        // This read comes after the count check, and the next row takes a new baseline, so it is
        // not mistaken for a read by the launcher.
        const int after = host->JournalNames().contains("KRRegistryReadInt")
                              ? KRRegistryReadInt(L"SPSetting", L"HowOpen")
                              : 0;
        EXPECT_EQ(after, c.storedAfter < 0 ? 0 : c.storedAfter);
    }
}
}  // namespace

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "CFileOpenRecorder.h"

namespace {
// The local file is called copy.pdf, so the expected names can only come from the URL, while the
// size of 1234 comes from the file.
TEST_F(LauncherTest, RecentEntryOfAnOpenedDocument) {
    const QString local = QDir::temp().filePath("copy.pdf");
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1234, 'c'));
    f.close();
    // In the second row %20, %23 and %C3%A9 become a blank, # and é in the name, while the entry's
    // text keeps the URL as given.
    struct Case {
        const char* url;
        const char* name;
    } const cases[] = {
        {"https://127.0.0.1:8443/sites/s/Docs/a.pdf", "a.pdf"},
        {"https://127.0.0.1:8443/sites/s/Docs/Q1%20plan%23%C3%A9.pdf", "Q1 plan#\u00e9.pdf"},
        {"https://127.0.0.1:8443/sites/s/Docs/r\u00e9sum\u00e9 1.pdf", "r\u00e9sum\u00e9 1.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const qint64 before = QDateTime::currentDateTime().toSecsSinceEpoch();
        CFileOpenRecorder::GetInstance().RecordOpenFile(QString::fromUtf8(c.url), local);
        ASSERT_FALSE(host->RecentFiles().isEmpty());
        // The newest entry is expected at the front.
        const CKRHost::RecentFile e = host->RecentFiles().first();
        EXPECT_EQ(e.text, QString::fromUtf8(c.url));
        EXPECT_EQ(e.name, QString::fromUtf8(c.name));
        EXPECT_EQ(e.size, 1234);
        EXPECT_EQ(e.kind, 1);
        // Times are whole seconds, so both bounds are inclusive.
        EXPECT_GE(e.time, before);
        EXPECT_LE(e.time, QDateTime::currentDateTime().toSecsSinceEpoch());
    }
    EXPECT_EQ(host->RecentFiles().size(), 3);
}
}  // namespace
