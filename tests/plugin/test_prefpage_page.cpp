// The preference page in the host's preferences dialog: the stored choice
// checks its button, OK writes both settings (the hidden group's as it was
// read), Cancel and a disabled extension UI write nothing.
#include <QRadioButton>
#include <QTabWidget>

#include "CGlobalHandler.h"
#include "CHostSettings.h"
#include "CPreferenceSettingDlg.h"
#include "ModalAnswerer.h"
#include "frame_test_util.h"

namespace {
// Drives the preference page through the host's modal dialog and compares the stored "HowOpen"
// values and the count of integer registry writes before and after. The page callbacks are
// registered first, the settings seeded next, and an answerer is then given the checks and clicks
// to carry out while the dialog runs. The later tests call the page callbacks and the page's own
// methods directly, with a client pair or a title string that the test owns.
class PrefPageTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        InstallPreferencePageSeams();
    }
    // A missing value comes back as "absent", so a test can tell "never written" from a written
    // "0".
    QString Stored(const QString& section) {
        QString value;
        return host->Settings().ReadString(section, "HowOpen", &value) ? value : "absent";
    }
    // The count runs over the whole journal, so tests compare it with a number taken earlier
    // rather than with zero.
    int Writes() { return host->JournalNames().count("KRRegistryWriteInt"); }
};

const char* const kButtons[] = {"RB_OpenJust", "RB_CheckoutAndOpen", "RB_ChooseToOpen"};

// Joins the names of all checked buttons, so none checked gives an empty string and two checked
// give a joined name; either fails a comparison with a single name. A button that isn't found
// counts as unchecked.
QString Checked(QWidget* dialog) {
    QString out;
    for (const char* name : kButtons) {
        auto* b = dialog->findChild<QRadioButton*>(name);
        if (b && b->isChecked())
            out += name;
    }
    return out;
}
}  // namespace

// An unknown stored value such as "7" shows RB_ChooseToOpen, yet OK writes 7 back unless a button
// is clicked. Clicking RB_ChooseToOpen, though already checked, turns that 7 into 0. An absent
// value is written as 0.
TEST_F(PrefPageTest, StoredChoiceToCheckedButtonToWrittenValues) {
    struct Case {
        const char* stored;   // "SPSetting"/"HowOpen"; null: absent
        const char* imanage;  // "WorkSite/iManageSetting"/"HowOpen"; null: absent
        const char* checked;
        const char* click;  // null: untouched
        const char* button;
        QString sp, im;  // stored afterwards
    } const cases[] = {
        {nullptr, nullptr, "RB_ChooseToOpen", nullptr, "OkButton", "0", "0"},
        {"2", nullptr, "RB_OpenJust", nullptr, "OkButton", "2", "0"},
        {"1", "5", "RB_CheckoutAndOpen", nullptr, "OkButton", "1", "5"},
        {"7", "1", "RB_ChooseToOpen", nullptr, "OkButton", "7", "1"},
        {"0", nullptr, "RB_ChooseToOpen", "RB_OpenJust", "OkButton", "2", "0"},
        {"2", nullptr, "RB_OpenJust", "RB_CheckoutAndOpen", "OkButton", "1", "0"},
        {"7", nullptr, "RB_ChooseToOpen", "RB_ChooseToOpen", "OkButton", "0", "0"},
        {"1", "3", "RB_CheckoutAndOpen", "RB_OpenJust", "CancelButton", "1", "3"},
        {nullptr, nullptr, "RB_ChooseToOpen", "RB_OpenJust", "CancelButton", "absent", "absent"},
    };
    // Registered once, before the loop: the one record serves every dialog run, which is why each
    // run expects exactly one tab.
    CGlobalHandler::GetInstance().InitPreferPageCallbacks();
    ASSERT_EQ(host->PrefRecords().size(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "-") + " " + (c.click ? c.click : "-") +
                     " " + c.button);
        // Both sections are cleared so that a null in the row really means absent and not the
        // value left by the row before.
        host->Settings().RemoveSection("SPSetting");
        host->Settings().RemoveSection("WorkSite/iManageSetting");
        if (c.stored)
            host->Settings().WriteString("SPSetting", "HowOpen", c.stored);
        if (c.imanage)
            host->Settings().WriteString("WorkSite/iManageSetting", "HowOpen", c.imanage);
        const int writesBefore = Writes();
        ModalAnswerer answerer;
        // The answer has to be queued before the dialog is run. An ASSERT that fails in here
        // leaves only the lambda, so the checks after the dialog still run.
        answerer.expect("HostPreferenceDialog", [&](QWidget* d) {
            auto* tabs = d->findChild<QTabWidget*>("PreferencePages");
            ASSERT_NE(tabs, nullptr);
            ASSERT_EQ(tabs->count(), 1);
            EXPECT_EQ(tabs->tabText(0), "ECM Integration");
            EXPECT_EQ(tabs->widget(0)->objectName(), "PreferenceSettingDlg");
            EXPECT_EQ(Checked(d), c.checked);
            EXPECT_FALSE(ModalAnswerer::isShown(d, "GB_iManger"));
            EXPECT_TRUE(ModalAnswerer::isShown(d, "GB_SharePoint"));
            if (c.click)
                ModalAnswerer::click(d, c.click);
            ModalAnswerer::click(d, c.button);
        });
        host->RunPreferenceDialog();
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(Stored("SPSetting"), c.sp);
        EXPECT_EQ(Stored("WorkSite/iManageSetting"), c.im);
        // OK writes both settings even when neither changed, hence two writes; Cancel makes none.
        EXPECT_EQ(Writes() - writesBefore, QByteArray(c.button) == "OkButton" ? 2 : 0);
    }
    // Every page and title handle was freed by the destroy callback.
    EXPECT_EQ(host->LiveHandles(), 0) << host->LiveHandleKinds().join(", ").toStdString();
}

TEST_F(PrefPageTest, ExtensionUIDisabled) {
    // Registered while enabled, then disabled: no page, nothing written.
    CGlobalHandler::GetInstance().InitPreferPageCallbacks();
    const int records = host->PrefRecords().size();
    ASSERT_GE(records, 1);
    host->SetExtensionUIDisabled(true);
    // Registering again while disabled must add no record; the earlier ones stay, so the dialog
    // below runs with a record but shows no page.
    CGlobalHandler::GetInstance().InitPreferPageCallbacks();
    EXPECT_EQ(host->PrefRecords().size(), records);
    host->Settings().WriteString("SPSetting", "HowOpen", "1");
    // Also the baseline for the second dialog further down, so nothing in between may write an
    // integer setting.
    const int writesBefore = Writes();
    {
        ModalAnswerer answerer;
        answerer.expect("HostPreferenceDialog", [](QWidget* d) {
            auto* tabs = d->findChild<QTabWidget*>("PreferencePages");
            ASSERT_NE(tabs, nullptr);
            EXPECT_EQ(tabs->count(), 0);
            ModalAnswerer::click(d, "OkButton");
        });
        host->RunPreferenceDialog();
        EXPECT_TRUE(answerer.done());
    }
    EXPECT_EQ(Writes(), writesBefore);
    EXPECT_EQ(Stored("SPSetting"), "1");
    // A page that saved would have left "0" here, as the absent rows of the first test show.
    EXPECT_EQ(Stored("WorkSite/iManageSetting"), "absent");

    // A page built while enabled saves nothing once the switch is on.
    CGlobalHandler::PrefPageClient client;
    // The switch goes back off so that the create callback builds a page; it is turned on again
    // only between the click and the save.
    host->SetExtensionUIDisabled(false);
    ModalAnswerer again;
    again.expect("HostPreferenceDialog", [&](QWidget* d) {
        KavriPreferPageCallbacks::KRPrefPageOnCreate(&client, d);
        ASSERT_NE(client.second, nullptr);
        // Moves the page's choice from the stored 1 to 2, so a save that got through would show in
        // both the stored value and the write count.
        static_cast<CPreferenceSettingDlg*>(client.second)->OnBnClickedJustOpenRadio();
        host->SetExtensionUIDisabled(true);
        KavriPreferPageCallbacks::KRPrefPageOnSaveData(&client);
        // Destroy still has to clear both halves of the client pair while the extension UI is
        // disabled.
        KavriPreferPageCallbacks::KRPrefPageOnDestroy(&client);
        EXPECT_EQ(client.first, nullptr);
        EXPECT_EQ(client.second, nullptr);
        // Cancel keeps the dialog itself from writing, so the count below reflects the direct save
        // call alone.
        ModalAnswerer::click(d, "CancelButton");
    });
    host->RunPreferenceDialog();
    EXPECT_EQ(Stored("SPSetting"), "1");
    EXPECT_EQ(Writes(), writesBefore);
    // No client data: nothing happens.
    KavriPreferPageCallbacks::KRPrefPageOnCreate(nullptr, nullptr);
    KavriPreferPageCallbacks::KRPrefPageOnSaveData(nullptr);
    KavriPreferPageCallbacks::KRPrefPageOnDestroy(nullptr);
}

TEST_F(PrefPageTest, StubsAndLoadBehavior) {
    CPreferenceSettingDlg page(nullptr);
    EXPECT_EQ(page.GetOpenBehavior(), 0);
    EXPECT_EQ(page.GetImanageBehavior(), 0);
    // Stored as text and read back as the number 3; the same entry makes the enable value 1, while
    // a plug-in with no entry gives 0.
    host->Settings().WriteString("Installed/Qor", "LoadBehavior", "3");
    EXPECT_EQ(page.GetPluginLoadBehavior("Qor"), 3);
    EXPECT_EQ(page.GetEnablePluginValue("Qor"), 1);
    EXPECT_EQ(page.GetEnablePluginValue("Missing"), 0);
    EXPECT_TRUE(page.ReadRegNdOfficeKey().isEmpty());
    EXPECT_TRUE(page.IsWow64OS());
    EXPECT_FALSE(page.IfKeyExist());
    // The hidden group's slots change only the value written back.
    page.OnBnClickedRadioImanageOpen();
    EXPECT_EQ(page.GetImanageBehavior(), 1);
    page.OnBnClickedRadioImanageCheckOpen();
    EXPECT_EQ(page.GetImanageBehavior(), 0);
    // The caller creates and destroys the title string; the callback only fills it, and does so
    // without client data.
    _t_KZ_WideString* title = KZWideStringNew();
    KavriPreferPageCallbacks::KRPrefPageOnGetTabTitle(nullptr, title);
    EXPECT_EQ(QString::fromWCharArray(KZWideStringCastToLPCWSTR(title)), "ECM Integration");
    KZWideStringDestroy(title);
}
