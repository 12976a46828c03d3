// The application object against the host stand-in: the start-page panel, the
// "Share" tool-bar panel, the ribbon group and its record, the routing of
// clicks to the dispatcher, a second load, and the usage-data hook.
#include <QAction>
#include <QGroupBox>
#include <QToolButton>
#include <QTranslator>

#include "CFrameSeams.h"
#include "CHostMainWindow.h"
#include "CSharePointStartPage.h"
#include "CTarnwickApp.h"
#include "frame_test_util.h"

namespace {
// One ribbon record as the host received it. The values are copied during the call, the slot names
// into byte arrays of their own, so that a test can look at them later without relying on the
// caller's record. For the icons only the available sizes are kept.
struct SeenRecord {
    QString name, title, tooltip;
    QList<QSize> large, small;
    int setting;
    bool shortcutEmpty, flag1, flag2;
    QObject *receiver, *updateReceiver;
    QByteArray slot, updateSlot;
    int position, style;
};
// These are file-wide because the recorder and the dispatcher hooks are plain function pointers,
// which cannot carry a fixture along. SetUp empties them, so no test sees another's entries.
QList<SeenRecord> s_records;
QStringList s_executed;
int s_evaluated = 0;
QSet<QString> s_enabledNames;

// Stands in for the host's function that adds a ribbon action. It notes the record and then still
// has the main window create the action, so the application gets a working one back. Position and
// style are only noted, not passed on.
QAction* RecordingAddAction(_t_KR_RibbonGroup* group, const _KR_RibbonActionInfo_* info,
                            int position, int style) {
    // The values are matched to SeenRecord by order alone, so a member added or moved there has to
    // be added or moved here too.
    s_records.append({info->m_strName, info->m_strTitle, info->m_strTooltip,
                      info->m_largeIcon.availableSizes(), info->m_smallIcon.availableSizes(),
                      info->m_nSetting, info->m_shortcut.isEmpty(), info->m_bFlag1, info->m_bFlag2,
                      info->m_pReceiver, info->m_pUpdateReceiver, QByteArray(info->m_pszSlot),
                      QByteArray(info->m_pszUpdateSlot), position, style});
    return CKRHost::Current()->MainWindow()->AddRibbonAction(group, *info);
}

// Answers every lookup untranslated and notes the context asked.
class ContextTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        asked << QString("%1|%2").arg(context, source);
        // A null string tells Qt that there is no translation, and it falls back to the source
        // text. The labels therefore stay in English while the lookups are recorded.
        return QString();
    }
    // No translation file is loaded, so without this override the translator would count as empty.
    bool isEmpty() const override { return false; }
    mutable QStringList asked;
};

// Common ground for the ribbon tests: a fresh host whose add-action function is the recorder, and
// no dispatcher unless a test calls UseDispatcher. The two flags decide whether the host offers
// the Share tab and the ribbon page. Derived fixtures change them in their constructors, which run
// before SetUp.
class RibbonTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        s_records.clear();
        s_executed.clear();
        s_evaluated = 0;
        s_enabledNames.clear();
        // Comes after the base SetUp, because the host must exist before one of its functions can
        // be replaced.
        host->Override(50, 12, reinterpret_cast<void*>(&RecordingAddAction));
    }
    void TearDown() override {
        // The hooks are static and outlive the test, so they are cleared here; otherwise the next
        // test would start with this one's dispatcher.
        CFrameSeams::SPMenuExecuteProc = nullptr;
        CFrameSeams::SPMenuComputeEnabledProc = nullptr;
        CFrameSeams::OnClickedSPPlaceOpen = nullptr;
        FrameTest::TearDown();
    }
    void ChangeOptions(CKRHost::Options& options) override {
        options.shareToolbarTab = m_tab;
        options.shareRibbonPage = m_page;
    }
    // Installs a dispatcher that only keeps records. Executing notes the action's name, and an
    // action counts as enabled while its name is in s_enabledNames. s_evaluated counts the
    // questions, which shows how often the state was refreshed.
    static void UseDispatcher() {
        CFrameSeams::SPMenuExecuteProc = [](QAction* a) { s_executed << a->objectName(); };
        CFrameSeams::SPMenuComputeEnabledProc = [](QAction* a) {
            ++s_evaluated;
            return s_enabledNames.contains(a->objectName());
        };
    }
    // Counts how often the named host function was called since the journal began.
    int Calls(const char* fn) const { return host->JournalNames().count(fn); }
    bool m_tab = true, m_page = true;
};

class RibbonNoTabTest : public RibbonTest {
public:
    RibbonNoTabTest() { m_tab = false; }
};
class RibbonNoPageTest : public RibbonTest {
public:
    RibbonNoPageTest() { m_page = false; }
};

// These tables share one row order, which is also the index given to ToolButton() and
// RibbonAction(). Names are compared letter for letter, including row 3, where button and action
// are spelled differently.
const char* const kButtonNames[] = {"Checkin", "Checkout", "DiscartCheckout", "DocPorperty"};
const char* const kActionNames[] = {"Ribbon_Action_Checkin", "Ribbon_Action_Checkout",
                                    "Ribbon_Action_DiscartCheckout", "Ribbon_Action_DocPerty"};
const char* const kTitles[] = {"Check In", "Check Out", "Discard Check Out", "Document Properties"};
// The last entry ends in a blank. Source texts are the keys for translation, so with the blank it
// is looked up separately from the plain title.
const char* const kTipTitles[] = {"Check In", "Check Out", "Discard Check Out",
                                  "Document Properties "};
const char* const kDescriptions[] = {
    "Check in a document that you currently have checked out",
    "Check out this document from the library, a checked out document cannot be edited by anyone "
    "else while it remains checked out",
    "Check in a document that you currently have checked out, discarding any changes you have "
    "made",
    "Edit the properties of a document"};

TEST_F(RibbonTest, StartPageIsHandedOnceAndEachAddClickStartsTheWorkflow) {
    // Static so that the hook, a lambda without captures, can reach it. It is set to 0 separately
    // because it keeps its value if the test is repeated in one process.
    static int clicks;
    clicks = 0;
    CFrameSeams::OnClickedSPPlaceOpen = [](QWidget* parent) {
        EXPECT_EQ(parent, nullptr);
        ++clicks;
    };
    theApp.createUI();
    // The second call must not hand over another page: the host gets exactly one.
    theApp.createUI();
    CSharePointStartPage* page = theApp.StartPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), "SharePointStartPage");
    EXPECT_EQ(host->MainWindow()->StartPages(), QList<QWidget*>({page}));
    EXPECT_EQ(Calls("KRAppAddStartPageWidget"), 1);
    page->GetAddAnCountBtn()->click();
    EXPECT_EQ(clicks, 1);
    page->GetAddAnCountBtn()->click();
    EXPECT_EQ(clicks, 2);
    // Without the workflow a click does nothing.
    CFrameSeams::OnClickedSPPlaceOpen = nullptr;
    page->GetAddAnCountBtn()->click();
    EXPECT_EQ(clicks, 2);
}

// Both loaders run with no dispatcher installed. The buttons must then be complete in name, text,
// look and place, yet all disabled.
TEST_F(RibbonTest, ToolBarPanelHoldsTheFourButtonsAsDescribed) {
    theApp.LoadToolBar(nullptr);
    theApp.LoadRibbonBar();
    EXPECT_EQ(Calls("KRToolbarAddPanel"), 1);
    EXPECT_EQ(Calls("KRToolbarPanelAddWidget"), 4);
    QWidget* tab = host->MainWindow()->ToolbarTab("Share");
    ASSERT_NE(tab, nullptr);
    // The panel is found by its object name, which is separate from any visible caption.
    auto* panel = tab->findChild<QGroupBox*>("SharePoint");
    ASSERT_NE(panel, nullptr);
    for (int i = 0; i < 4; ++i) {
        QToolButton* b = theApp.ToolButton(i);
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(b->objectName(), kButtonNames[i]);
        EXPECT_EQ(b->parentWidget(), panel) << i;
        EXPECT_EQ(b->text(), kTitles[i]);
        // Both values go into one arg() call, so a percent sign in a title could not be taken for
        // a place marker. Row 0 begins "<li><b>Check In</b></li><li>Check in a document".
        EXPECT_EQ(b->toolTip(),
                  QString("<li><b>%1</b></li><li>%2</li>").arg(kTipTitles[i], kDescriptions[i]));
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        EXPECT_EQ(b->iconSize(), QSize(24, 24));
        // Equal minimum and maximum fix the height at 30, whatever the layout offers.
        EXPECT_EQ(b->minimumHeight(), 30);
        EXPECT_EQ(b->maximumHeight(), 30);
        EXPECT_EQ(b->font().pixelSize(), 12);
        EXPECT_FALSE(b->isCheckable());
        EXPECT_TRUE(b->styleSheet().contains("#D7ECFF"));
        EXPECT_TRUE(b->styleSheet().contains("rgba(102,102,102,120)"));
        EXPECT_FALSE(b->icon().isNull());
        // No dispatcher: nothing may run.
        EXPECT_FALSE(b->isEnabled()) << i;
    }
    // Only handlers whose object is a tool button are counted, since the host may hold handlers
    // for other objects as well.
    int buttonHandlers = 0;
    for (const CKRHost::UpdateHandler& h : host->UpdateHandlers())
        if (qobject_cast<QToolButton*>(h.object)) {
            ++buttonHandlers;
            EXPECT_EQ(h.receiver, &theApp);
            // The leading 1 is what Qt's SLOT() macro puts before a slot's signature.
            EXPECT_EQ(h.slot, "1SlotSharePointOperateEnable()");
        }
    EXPECT_EQ(buttonHandlers, 4);
}

TEST_F(RibbonTest, RibbonRecordAsTheHostReadIt) {
    theApp.LoadRibbonBar();
    EXPECT_EQ(Calls("KRRibbonGetGroup"), 1);
    EXPECT_EQ(Calls("KRRibbonAddGroup"), 1);
    _t_KR_RibbonGroup* group = host->MainWindow()->RibbonGroup(
        host->MainWindow()->RibbonPage("Ribbon_Page_Share"), "Ribbon_Group_Share_Tarnwick");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->box->title(), "Tarnwick");
    // Asserted because the loop below reads s_records by index.
    ASSERT_EQ(s_records.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const SeenRecord& r = s_records[i];
        EXPECT_EQ(r.name, kActionNames[i]);
        EXPECT_EQ(r.title, kTitles[i]);
        EXPECT_EQ(r.tooltip, kDescriptions[i]);
        // Each icon comes in two sizes, the second twice the first, and the lists must match in
        // order as well.
        EXPECT_EQ(r.large, QList<QSize>({QSize(32, 32), QSize(64, 64)})) << i;
        EXPECT_EQ(r.small, QList<QSize>({QSize(16, 16), QSize(32, 32)})) << i;
        EXPECT_EQ(r.setting, 3);
        EXPECT_TRUE(r.shortcutEmpty);
        EXPECT_FALSE(r.flag1);
        EXPECT_FALSE(r.flag2);
        // Clicks and state updates both go to the application object, each to a slot of its own.
        EXPECT_EQ(r.receiver, &theApp);
        EXPECT_EQ(r.updateReceiver, &theApp);
        EXPECT_EQ(r.slot, "1SlotSharePointOperate()");
        EXPECT_EQ(r.updateSlot, "1SlotSharePointOperateEnable()");
        EXPECT_EQ(r.position, 0);
        EXPECT_EQ(r.style, 1);
        QAction* a = theApp.RibbonAction(i);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->objectName(), kActionNames[i]);
        // With no dispatcher to ask, an action stays disabled.
        EXPECT_FALSE(a->isEnabled());
    }
}

// Each title must be looked up in two contexts, RibbonTranslation and CTarnwickApp, and the tip
// titles and descriptions in CTarnwickApp. A text moved to another context would lose its
// translation without any error, as Qt then shows the source.
TEST_F(RibbonTest, TextsAreLookedUpInTheirContexts) {
    ContextTranslator translator;
    QCoreApplication::installTranslator(&translator);
    theApp.LoadToolBar(nullptr);
    theApp.LoadRibbonBar();
    QCoreApplication::removeTranslator(&translator);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(translator.asked.contains(QString("RibbonTranslation|") + kTitles[i])) << i;
        EXPECT_TRUE(translator.asked.contains(QString("CTarnwickApp|") + kTitles[i])) << i;
        EXPECT_TRUE(translator.asked.contains(QString("CTarnwickApp|") + kTipTitles[i])) << i;
        EXPECT_TRUE(translator.asked.contains(QString("CTarnwickApp|") + kDescriptions[i])) << i;
    }
    for (const QString& asked : translator.asked) {
        // Share and SharePoint serve as names by which tab and panel are found. If they were
        // translated, the search would fail in other languages.
        EXPECT_FALSE(asked.endsWith("|Share")) << asked.toStdString();
        EXPECT_FALSE(asked.endsWith("|SharePoint")) << asked.toStdString();
        // The case matters: "Check in" begins the descriptions of rows 0 and 2, while the title
        // "Check In" does not match and may be asked for in this context.
        EXPECT_FALSE(asked.startsWith("RibbonTranslation|Check in")) << asked.toStdString();
    }
}

// The tool bar and the ribbon are filled independently, so a missing tab costs only the buttons.
TEST_F(RibbonNoTabTest, NoShareTabMakesNoButtonsYetFillsTheRibbon) {
    theApp.LoadToolBar(nullptr);
    theApp.LoadRibbonBar();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(theApp.ToolButton(i), nullptr);
        EXPECT_NE(theApp.RibbonAction(i), nullptr);
    }
    EXPECT_EQ(Calls("KRToolbarAddPanel"), 0);
    EXPECT_EQ(s_records.size(), 4);
}

TEST_F(RibbonNoPageTest, WithoutARibbonTheButtonsStayDisabledAndRunNothing) {
    UseDispatcher();
    // The dispatcher would allow all four, so a disabled button can only come from its missing
    // ribbon action.
    s_enabledNames = {kActionNames[0], kActionNames[1], kActionNames[2], kActionNames[3]};
    theApp.LoadToolBar(nullptr);
    theApp.LoadRibbonBar();
    EXPECT_TRUE(s_records.isEmpty());
    host->RunUpdateHandlers();
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(theApp.ToolButton(i), nullptr);
        EXPECT_FALSE(theApp.ToolButton(i)->isEnabled());
        // Even a forced click hands the dispatcher nothing.
        theApp.ToolButton(i)->setEnabled(true);
        theApp.ToolButton(i)->click();
        EXPECT_FALSE(theApp.ToolButton(i)->isEnabled());
    }
    EXPECT_TRUE(s_executed.isEmpty());
}

TEST_F(RibbonTest, AnExistingGroupIsReused) {
    _t_KR_RibbonPage* page = host->MainWindow()->RibbonPage("Ribbon_Page_Share");
    // Created directly on the main window, so it does not appear in the journal as a call to
    // KRRibbonAddGroup. The application has to find it by its name.
    _t_KR_RibbonGroup* group =
        host->MainWindow()->AddRibbonGroup(page, "Ribbon_Group_Share_Tarnwick", "Earlier");
    theApp.LoadRibbonBar();
    EXPECT_EQ(Calls("KRRibbonAddGroup"), 0);
    EXPECT_EQ(page->groups.size(), 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(theApp.RibbonAction(i)->parent(), group->box);
}

// A click on either a button or an action ends in the same dispatcher call, always with the ribbon
// action of that row: button 3 runs Ribbon_Action_DocPerty. The state of all four is then asked
// for again, whether or not something was run.
TEST_F(RibbonTest, ClicksReachTheDispatcherWithTheirRowsActionAndAllFourAreReevaluated) {
    UseDispatcher();
    s_enabledNames = {"Ribbon_Action_Checkin", "Ribbon_Action_DocPerty"};
    theApp.LoadToolBar(nullptr);
    theApp.LoadRibbonBar();
    // Four questions for four actions. The buttons take over their action's state; asking for them
    // separately would make eight.
    EXPECT_EQ(s_evaluated, 4);
    const bool expected[] = {true, false, false, true};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(theApp.RibbonAction(i)->isEnabled(), expected[i]) << i;
        EXPECT_EQ(theApp.ToolButton(i)->isEnabled(), expected[i]) << i;
    }

    struct Case {
        const char* what;
        std::function<void()> run;
        QStringList executed;
    } cases[] = {
        {"button DocPorperty", [] { theApp.ToolButton(3)->click(); }, {"Ribbon_Action_DocPerty"}},
        {"button Checkin", [] { theApp.ToolButton(0)->click(); }, {"Ribbon_Action_Checkin"}},
        {"action Checkin", [] { theApp.RibbonAction(0)->trigger(); }, {"Ribbon_Action_Checkin"}},
        {"action Checkout once enabled",
         [] {
             // trigger() does nothing on a disabled action, so its name is added and the state
             // refreshed first. The name stays in the set for the rows that follow.
             s_enabledNames << "Ribbon_Action_Checkout";
             theApp.SlotSharePointOperateEnable();
             // The refresh just above already asked four times, and only the questions caused by
             // the trigger are to be counted.
             s_evaluated = 0;
             theApp.RibbonAction(1)->trigger();
         },
         {"Ribbon_Action_Checkout"}},
        {"no sender", [] { theApp.SlotSharePointOperate(); }, {}},
    };
    for (const Case& c : cases) {
        s_executed.clear();
        s_evaluated = 0;
        c.run();
        EXPECT_EQ(s_executed, c.executed) << c.what;
        EXPECT_EQ(s_evaluated, 4) << c.what;
    }
    // The state a click leaves behind is followed by its button.
    s_enabledNames.clear();
    // The button is still enabled when clicked. The refresh after the command finds the set empty
    // and disables everything.
    theApp.ToolButton(0)->click();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(theApp.RibbonAction(i)->isEnabled());
        EXPECT_FALSE(theApp.ToolButton(i)->isEnabled());
    }
    // The host's update calls refresh them too.
    s_enabledNames = {"Ribbon_Action_Checkout"};
    host->RunUpdateHandlers();
    EXPECT_TRUE(theApp.ToolButton(1)->isEnabled());
    EXPECT_FALSE(theApp.ToolButton(2)->isEnabled());
}

TEST_F(RibbonTest, AThrowingDispatcherStopsAtTheSlot) {
    // One hook throws an int and the other a standard exception, so a handler for std::exception
    // alone would not be enough. Qt does not support exceptions that leave a slot through its
    // signal delivery.
    CFrameSeams::SPMenuExecuteProc = [](QAction*) { throw 0; };
    CFrameSeams::SPMenuComputeEnabledProc = [](QAction*) -> bool { throw std::bad_alloc(); };
    EXPECT_NO_THROW(theApp.LoadRibbonBar());
    // The failed evaluation gives no reason to expect an enabled action, and a disabled one would
    // never reach the throwing hook.
    EXPECT_NO_THROW(theApp.RibbonAction(0)->setEnabled(true));
    EXPECT_NO_THROW(theApp.RibbonAction(0)->trigger());
    EXPECT_NO_THROW(host->RunUpdateHandlers());
}

TEST_F(RibbonTest, ASecondLoadAddsNothingWhileTheFirstLives) {
    theApp.createUI();
    theApp.LoadToolBar(nullptr);
    theApp.LoadRibbonBar();
    // A QPointer turns null when its object is deleted. The comparison at the end therefore also
    // catches an object that was replaced by a new one at the same address.
    QPointer<QAction> first[4];
    QPointer<QToolButton> buttons[4];
    for (int i = 0; i < 4; ++i) {
        first[i] = theApp.RibbonAction(i);
        buttons[i] = theApp.ToolButton(i);
    }
    // Taken after the first load; the second must not register any handler again.
    const int handlers = host->UpdateHandlers().size();
    PILoadRibbonUI(nullptr);
    theApp.LoadToolBar(nullptr);
    theApp.LoadRibbonBar();
    // These counts cover both loads together, so 1 means that the second added nothing.
    EXPECT_EQ(Calls("KRToolbarAddPanel"), 1);
    EXPECT_EQ(Calls("KRAppAddStartPageWidget"), 1);
    EXPECT_EQ(s_records.size(), 4);
    EXPECT_EQ(host->UpdateHandlers().size(), handlers);
    EXPECT_EQ(host->RibbonActions().size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(theApp.RibbonAction(i), first[i].data());
        EXPECT_EQ(theApp.ToolButton(i), buttons[i].data());
    }
}

// Each name is reported beneath "Share/", and each report asks the host for the active document
// once, hence two calls.
TEST_F(RibbonTest, CollectDataReportsUnderShare) {
    EXPECT_TRUE(CTarnwickApp::CollectData(L"CheckOutFileViaSharePoint"));
    EXPECT_TRUE(CTarnwickApp::CollectData(L"CheckInFileViaSharePoint"));
    EXPECT_EQ(host->CollectedData(),
              QStringList({"Share/CheckOutFileViaSharePoint", "Share/CheckInFileViaSharePoint"}));
    EXPECT_EQ(Calls("KRAppGetActiveDocument"), 2);
}

TEST_F(RibbonTest, MessageWindowLivesBetweenInitAndReleaseHidden) {
    theApp.InitGlobal();
    CMsgHandlingWnd* wnd = theApp.MsgHandlingWnd();
    ASSERT_NE(wnd, nullptr);
    // Asking again returns the existing window instead of making a second.
    EXPECT_EQ(theApp.CreateMsgHandlingWnd(), wnd);
    // With no parent, no other object deletes the window; its life is bounded by InitGlobal and
    // ReleaseGlobal. After the release only the application's pointer is checked, not wnd.
    EXPECT_EQ(wnd->parent(), nullptr);
    EXPECT_FALSE(wnd->isVisible());
    theApp.ReleaseGlobal();
    EXPECT_EQ(theApp.MsgHandlingWnd(), nullptr);
}
}  // namespace
