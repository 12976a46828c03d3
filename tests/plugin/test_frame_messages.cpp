// Message boxes through the host, templates filled once, and the dialog base.
#include "CPlgBaseDialog.h"
#include "CHostMainWindow.h"
#include "CResourcesMgr.h"
#include "frame_test_util.h"

namespace {
using MessageTest = FrameTest;

// Each row fills one template and compares the whole result. A marker that occurs twice is filled
// twice ("%d then %d" with "7" gives "7 then 7"), and a text without the marker comes back
// unchanged, its insert dropped. A literal %1 in a template is filled as well, while %0 stays:
// "%ls is %0 of %1" with "a" gives "a is %0 of a".
TEST(MessageTemplate, FilledOnce) {
    struct Case {
        const char* text;
        const char* marker;
        QString insert;
        QString shown;
    } cases[] = {
        {"Server error. The status code is %d.", "%d", "404",
         "Server error. The status code is 404."},
        {"No code here.", "%d", "404", "No code here."},
        {"%d then %d", "%d", "7", "7 then 7"},
        {"%ls has been checked out by another user.\nYou cannot check it out until the other "
         "user has checked it in.",
         "%ls", "a.pdf",
         "a.pdf has been checked out by another user.\nYou cannot check it out until the other "
         "user has checked it in."},
        {"Nothing to insert.", "%ls", "dropped", "Nothing to insert."},
        {"%ls and %ls", "%ls", "x", "x and x"},
        {"%ls", "%ls", "100%1 %d %ls %2", "100%1 %d %ls %2"},  // the insert stays as it is
        {"%ls is %0 of %1", "%ls", "a", "a is %0 of a"},
        {"%ls", "%ls", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CResourcesMgr::FillTemplate(c.text, c.marker, c.insert), c.shown) << c.text;
}

TEST_F(MessageTest, PresetsReachTheHostWithTheirButtonsIconAndTitle) {
    host->SetAppTitle("Reader Title");
    CResourcesMgr& m = CResourcesMgr::GetInstance();
    QWidget own;
    struct Case {
        // Wrapping each call in a lambda lets presets with and without a result share one table.
        std::function<int()> show;
        const char* text;
        int buttons;
        unsigned icon;
        QWidget* parent;  // null: the host main window
        int answer;
        int result;  // -1: the preset has no result
    } cases[] = {
        {[&] {
             m.ShowMsgBoxInfo("info", nullptr);
             return -1;
         },
         "info", KR_MB_OK, KR_ICON_INFORMATION, nullptr, KR_MB_OK, -1},
        {[&] {
             m.ShowMsgBoxWarning("warn", &own);
             return -1;
         },
         "warn", KR_MB_OK, KR_ICON_WARNING, &own, KR_MB_OK, -1},
        {[&] {
             m.ShowMsgBoxError("err", nullptr);
             return -1;
         },
         "err", KR_MB_OK, KR_ICON_ERROR, nullptr, KR_MB_OK, -1},
        {[&] {
             m.ShowMsgBoxErrorWithCode("code %d", 12029, nullptr);
             return -1;
         },
         "code 12029", KR_MB_OK, KR_ICON_ERROR, nullptr, KR_MB_OK, -1},
        {[&] { return m.ShowCombinedConfirmMsgBox("%ls?", "a.pdf", false, nullptr); }, "a.pdf?",
         KR_MB_YES | KR_MB_NO, KR_ICON_QUESTION, nullptr, KR_MB_YES, KR_MB_YES},
        {[&] { return m.ShowCombinedConfirmMsgBox("%ls?", "b.pdf", true, nullptr); }, "b.pdf?",
         KR_MB_YES | KR_MB_NO, KR_ICON_WARNING, nullptr, KR_MB_NO, KR_MB_NO},
        {[&] { return m.ShowCombinedMsgBox("t %ls", "x", KR_MB_OK, KR_ICON_INFORMATION, &own); },
         "t x", KR_MB_OK, KR_ICON_INFORMATION, &own, KR_MB_OK, KR_MB_OK},
        {[&] { return m.ShowMessageBox("plain", KR_MB_YES | KR_MB_NO, KR_ICON_ERROR, nullptr); },
         "plain", KR_MB_YES | KR_MB_NO, KR_ICON_ERROR, nullptr, KR_MB_YES, KR_MB_YES},
    };
    // The two confirm rows differ in their flag: false gives the question icon, true the warning
    // icon. Their answers differ too, Yes for a.pdf and No for b.pdf, so a preset returning a
    // fixed button would fail.
    for (const Case& c : cases) {
        // Announced before show() raises the box, together with the answer the host is to give.
        host->ExpectMessageBox(c.text, int(c.icon), c.answer);
        const int result = c.show();
        if (c.result != -1) {
            EXPECT_EQ(result, c.result) << c.text;
        }
        // Stops the test here if no box was raised, since last() must not be called on an empty
        // list.
        ASSERT_FALSE(host->MessageBoxes().isEmpty());
        const CKRHost::MessageBoxCall& box = host->MessageBoxes().last();
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.buttons, c.buttons) << c.text;
        EXPECT_EQ(box.icon, c.icon) << c.text;
        EXPECT_EQ(box.title, "Reader Title");
        EXPECT_EQ(box.parent, c.parent ? c.parent : static_cast<QWidget*>(host->MainWindow()))
            << c.text;
    }
    // Eight rows, one box each. The loop looks only at the last box, so a preset raising two would
    // be noticed here.
    EXPECT_EQ(host->MessageBoxes().size(), 8);
    EXPECT_EQ(KVLoadString("same"), "same");
}

// The host's message box takes and answers with these numbers.
TEST(MessageValues, KeepTheHostsNumbers) {
    // The button values are separate bits and can be joined, Yes and No making 0x14000. The icons
    // are plain consecutive numbers, and 0 is a real icon, the warning, so it cannot stand for "no
    // icon".
    const struct {
        long long value, number;
    } values[] = {{KR_MB_OK, 0x400},    {KR_MB_YES, 0x4000},      {KR_MB_NO, 0x10000},
                  {KR_ICON_WARNING, 0}, {KR_ICON_INFORMATION, 1}, {KR_ICON_QUESTION, 2},
                  {KR_ICON_ERROR, 3}};
    for (const auto& v : values)
        EXPECT_EQ(v.value, v.number);
}

TEST_F(MessageTest, DialogBaseFlags) {
    CPlgBaseDialog alone;
    EXPECT_EQ(alone.parentWidget(), nullptr);
    EXPECT_FALSE(alone.windowFlags() & Qt::CustomizeWindowHint);
    // Declared before the child so that it is destroyed after it; a parent going first would try
    // to delete a dialog that lives on the stack.
    QWidget parent;
    CPlgBaseDialog child(&parent);
    EXPECT_EQ(child.parentWidget(), &parent);
    EXPECT_TRUE(child.windowFlags() & Qt::CustomizeWindowHint);
    // The hint has to be added to the dialog's window type. Flags holding the hint alone would
    // turn a dialog with a parent into a widget embedded in that parent.
    EXPECT_TRUE(child.isWindow());
}
}  // namespace
