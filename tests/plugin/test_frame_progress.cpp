// The host progress indicator, the wait cursor and the small widgets.
#include <QApplication>
#include <QDialog>
#include <QTest>

#include "CCustomWidgets.h"
#include "CHostMainWindow.h"
#include "CUIProgressCtrler.h"
#include "frame_test_util.h"

namespace {
using ProgressTest = FrameTest;

// Turns each recorded call into one line that a test can compare: what was called, the handle,
// then the details for that kind. Setting value 4 on handle 1 gives "value 1 4", and a range gives
// "range 2 0-100"; create and destroy have no details. The text is appended instead of going
// through arg(), so a percent sign in it stays as it is.
QStringList Calls(CKRHost& h) {
    QStringList out;
    for (const CKRHost::ProgressCall& c : h.ProgressCalls())
        out << QString("%1 %2").arg(c.what).arg(c.handle) +
                   (c.what == "text" ? " " + c.text : QString()) +
                   (c.what == "value" ? QString(" %1").arg(c.a) : QString()) +
                   (c.what == "range" ? QString(" %1-%2").arg(c.a).arg(c.b) : QString());
    return out;
}

TEST_F(ProgressTest, WithoutAnIndicatorNothingReachesTheHostButTheLengthAdds) {
    CUIProgressCtrler& p = CUIProgressCtrler::Instance();
    // The controller is one shared instance, so anything an earlier user left in it is cleared
    // first.
    p.DestroyUIProgress();
    p.SetProgressText("x");
    p.SetProgressRange(0, 10);
    p.SetProgressCurValue(3);
    p.AddProgressLength(5);
    p.AddProgressLength(7);
    EXPECT_TRUE(host->ProgressCalls().isEmpty());
    // The sum grows even with no indicator, 5 + 7 = 12, whereas the range is not kept and the
    // maximum stays 0. Destroying resets the sum although there is nothing to destroy.
    EXPECT_EQ(p.Accumulated(), 12);
    EXPECT_EQ(p.Maximum(), 0);
    p.DestroyUIProgress();
    EXPECT_EQ(p.Accumulated(), 0);
}

// Creating while an indicator is shown destroys the old one and restarts the sum: after 4 on the
// first, adding 10 sends the second 10, not 14.
TEST_F(ProgressTest, ASecondCreateRemovesTheFirst) {
    CUIProgressCtrler& p = CUIProgressCtrler::Instance();
    void* first = p.CreateUIProgress();
    p.AddProgressLength(4);
    void* second = p.CreateUIProgress();
    EXPECT_NE(first, second);
    EXPECT_EQ(host->ShownProgress(), 1);
    p.SetProgressRange(0, 100);
    p.AddProgressLength(10);
    p.SetProgressText("Uploading");
    p.DestroyUIProgress();
    EXPECT_EQ(Calls(*host),
              QStringList({"create 1", "value 1 4", "destroy 1", "create 2", "range 2 0-100",
                           "value 2 10", "text 2 Uploading", "destroy 2"}));
    EXPECT_EQ(host->ProgressCalls().first().text, "ReaderMainWindow");  // its parent
    EXPECT_EQ(p.Handle(), nullptr);
    EXPECT_EQ(p.Accumulated(), 0);
}

TEST_F(ProgressTest, AutoControllerShowsForItsLifetime) {
    CUIProgressCtrler& p = CUIProgressCtrler::Instance();
    p.CreateUIProgress();  // still shown when the listing starts
    {
        // The constructor replaces the indicator already shown, and the end of the block destroys
        // the new one. The first is not brought back, so nothing is shown afterwards. Each added
        // length sends the running total, here 1 and then 2.
        CProgressAutoCtrler listing("Loading");
        listing.SetProgressRange(0, 3);
        listing.AddProgressLength(1);
        listing.AddProgressLength(1);
        EXPECT_EQ(host->ShownProgress(), 1);
    }
    EXPECT_EQ(host->ShownProgress(), 0);
    EXPECT_EQ(Calls(*host), QStringList({"create 1", "destroy 1", "create 2", "text 2 Loading",
                                         "range 2 0-3", "value 2 1", "value 2 2", "destroy 2"}));
}

TEST_F(ProgressTest, NestedCursorControllersRestoreInOrder) {
    QWidget* window = host->MainWindow();
    // The window must start without a cursor of its own, or the later check that it is unset again
    // would prove nothing.
    ASSERT_FALSE(window->testAttribute(Qt::WA_SetCursor));
    {
        CMouseStateController outer;
        EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor);
        {
            CMouseStateController inner;
            EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor);
        }
        // The inner controller puts back what it found, which is the outer one's wait cursor.
        EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor);
        // The cursor is set on the main window and not as the application's override, which would
        // also cover windows that have their own cursor, such as the dialog below.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);  // unset again
    // This time the window has a cursor of its own, which must come back instead of being unset.
    window->setCursor(Qt::PointingHandCursor);
    QDialog dialog(window);
    dialog.setCursor(Qt::IBeamCursor);
    {
        CMouseStateController busy;
        EXPECT_EQ(dialog.cursor().shape(), Qt::IBeamCursor);
    }
    EXPECT_EQ(window->cursor().shape(), Qt::PointingHandCursor);
    window->unsetCursor();
}

int s_clicks = 0;
// Reads through its argument without a check, so a link that called it with null would fail at
// once.
void Clicked(void* arg) {
    s_clicks += *static_cast<int*>(arg);
}

TEST_F(ProgressTest, LinkRunsItsFunctionOnlyWhenSet) {
    CCustomLink link;
    // Gives the link an area for the simulated click, which lands at its centre.
    link.resize(50, 20);
    s_clicks = 0;
    QTest::mouseClick(&link, Qt::LeftButton);
    link.OnClicked();
    EXPECT_EQ(s_clicks, 0);
    // A function without an argument is not run either: both have to be set.
    link.SetLinkExecProc(&Clicked, nullptr);
    link.OnClicked();
    EXPECT_EQ(s_clicks, 0);
    int step = 5;
    link.SetLinkExecProc(&Clicked, &step);
    QTest::mouseClick(&link, Qt::LeftButton);
    link.OnClicked();
    // One mouse click and one direct call, each adding 5.
    EXPECT_EQ(s_clicks, 10);
    EXPECT_FALSE(link.OnSetCursor(nullptr, 0, 0));
}

TEST_F(ProgressTest, WidgetsStartWithTheirValues) {
    CCustomStatic s;
    EXPECT_EQ(s.parentWidget(), nullptr);
    // Compared with an explicit opaque black, because a default-constructed QColor is invalid and
    // does not equal it.
    EXPECT_EQ(s.FirstColor(), QColor(0, 0, 0, 255));
    EXPECT_EQ(s.SecondColor(), QColor(0, 0, 0, 255));
    s.InitCustomStatic("t", Qt::red, Qt::blue);
    EXPECT_EQ(s.Text(), "t");
    EXPECT_EQ(s.SecondColor(), QColor(Qt::blue));
    CCustomPicture p;
    EXPECT_TRUE(p.Icon().isNull());
    EXPECT_EQ(p.Color(), QColor(0, 0, 0, 255));
    QWidget parent;
    CCustomColorStatic c(&parent);
    EXPECT_EQ(c.parentWidget(), &parent);
    EXPECT_EQ(c.TextColor(), QColor(255, 255, 255, 255));
    c.SetText("x");
    c.SetTextColor(Qt::green);
    EXPECT_EQ(c.Text(), "x");
    EXPECT_EQ(c.TextColor(), QColor(Qt::green));
}
}  // namespace
