// The open and save prompts and the check-in dialog: their forms, what each
// button leaves in them, and the version choice by versioning mode.
#include <QTest>
#include <QTextEdit>
#include <QTranslator>

#include "CAddSPPlaceDlg.h"
#include "CCheckInDlg.h"
#include "CCheckOutPromptDlg.h"
#include "KRHostCalls.h"
#include "ModalAnswerer.h"
#include "documents_dialogs_util.h"

namespace {

using CheckOutTest = DialogTest;

// The ways out of a dialog, as a user takes them.
void Leave(QWidget* dlg, const QString& how) {
    if (how == "Escape")
        QTest::keyClick(dlg, Qt::Key_Escape);
    else if (how == "Enter")
        QTest::keyClick(dlg, Qt::Key_Return);
    else if (how == "Close")
        dlg->close();
    else
        ModalAnswerer::click(dlg, how);
}

TEST_F(CheckOutTest, OpenPromptForm) {
    const int handles = host->LiveHandles();
    {
        // Server-chosen texts are shown as they are, not as markup.
        CCheckOutPromptDlg dlg("<b>Q1</b> &amp; plan.pdf", "sp.example.test:8443",
                               KRAppGetMainFrameWnd());
        // The name and source are kept in host wide strings.
        EXPECT_EQ(host->LiveHandles(), handles + 2);
        EXPECT_EQ(dlg.objectName(), "CheckOutPromptDlg");
        EXPECT_EQ(dlg.windowTitle(), "Kavri Reader Test");
        EXPECT_EQ(dlg.size(), QSize(496, 238));
        auto* name = dlg.findChild<QLabel*>("LE_Name");
        auto* source = dlg.findChild<QLabel*>("LE_Source");
        EXPECT_EQ(name->text(), "<b>Q1</b> &amp; plan.pdf");
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
        EXPECT_EQ(source->text(), "sp.example.test:8443");
        EXPECT_EQ(source->textFormat(), Qt::PlainText);
        const struct {
            const char* object;
            const char* text;
        } texts[] = {
            {"label_2", "You will open the document"},
            {"label_3", "File Name:"},
            {"label_4", "Source:"},
            {"label", "Tip:"},
            {"LB_Note", "When finished with the file, you can check it in using the \nShare tab."},
            {"CB_ShowAgain", "Don't ask me again"},
            {"PB_Cancel", "Cancel"},
            {"PB_Open", "Open"},
            {"PB_CheckoutOpen", "Check Out and Open"},
        };
        for (const auto& t : texts)
            EXPECT_EQ(ModalAnswerer::text(&dlg, t.object), t.text) << t.object;
        EXPECT_FALSE(dlg.findChild<QCheckBox*>("CB_ShowAgain")->isChecked());
        EXPECT_TRUE(dlg.findChild<QPushButton*>("PB_CheckoutOpen")->isDefault());
        auto* icon = dlg.findChild<QLabel*>("LB_Question");
        EXPECT_EQ(icon->size(), QSize(32, 32));
        const QImage shown = icon->pixmap(Qt::ReturnByValue).toImage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.size(), QSize(32, 32));
        EXPECT_EQ(shown, QIcon(":/imagessp/information").pixmap(32, 32).toImage());
        EXPECT_EQ(dlg.GetOpenChoice(), 2);
        EXPECT_FALSE(dlg.GetDontAskAgain());
    }
    EXPECT_EQ(host->LiveHandles(), handles);
}

// Each way out, with the box ticked or not: exec()'s result, the open choice
// and the don't-ask flag.
TEST_F(CheckOutTest, OpenPromptAnswers) {
    struct Case {
        const char* how;
        bool tick;
        int result;
        int choice;
        bool dontAsk;
    } cases[] = {
        {"PB_Open", false, 1, 2, false},
        {"PB_Open", true, 1, 2, true},
        {"PB_CheckoutOpen", false, 1, 1, false},
        {"PB_CheckoutOpen", true, 1, 1, true},
        {"Enter", true, 1, 1, true},
        {"PB_Cancel", true, 0, 2, false},
        {"Close", true, 0, 2, false},
        {"Escape", true, 0, 2, false},
        {"PB_Cancel", false, 0, 2, false},
    };
    bool grabbed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + (c.tick ? " ticked" : ""));
        CCheckOutPromptDlg dlg("report.pdf", "https://sp.example.test", KRAppGetMainFrameWnd());
        ModalAnswerer answerer;
        answerer.expect("CheckOutPromptDlg", [&](QWidget* d) {
            if (!grabbed)
                CheckWindow(d, "check_out_open_prompt");
            grabbed = true;
            if (c.tick)
                ModalAnswerer::click(d, "CB_ShowAgain");
            Leave(d, c.how);
        });
        EXPECT_EQ(dlg.exec(), c.result);
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(dlg.GetOpenChoice(), c.choice);
        EXPECT_EQ(dlg.GetDontAskAgain(), c.dontAsk);
    }
}

TEST_F(CheckOutTest, SavePrompt) {
    {
        CCheckOutPromptWhenSaveDlg dlg(KRAppGetMainFrameWnd());
        EXPECT_EQ(dlg.objectName(), "CheckOutPromptWhenSaveDlg");
        EXPECT_EQ(dlg.windowTitle(), "Kavri Reader Test");
        EXPECT_EQ(dlg.size(), QSize(485, 127));
        EXPECT_EQ(ModalAnswerer::text(&dlg, "label"),
                  "File is not checked out. You have to check out the file and continue with "
                  "the save operation.");
        EXPECT_TRUE(dlg.findChild<QLabel*>("label")->wordWrap());
        EXPECT_EQ(ModalAnswerer::text(&dlg, "PB_Cancel"), "Cancel");
        EXPECT_EQ(ModalAnswerer::text(&dlg, "PB_Checkout"), "Check Out and Save");
        EXPECT_TRUE(dlg.findChild<QPushButton*>("PB_Checkout")->isDefault());
    }
    const struct {
        const char* how;
        int result;
    } cases[] = {{"PB_Checkout", 1}, {"Enter", 1}, {"PB_Cancel", 0}, {"Escape", 0}, {"Close", 0}};
    bool grabbed = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        CCheckOutPromptWhenSaveDlg dlg(KRAppGetMainFrameWnd());
        ModalAnswerer answerer;
        answerer.expect("CheckOutPromptWhenSaveDlg", [&](QWidget* d) {
            if (!grabbed)
                CheckWindow(d, "check_out_save_prompt");
            grabbed = true;
            Leave(d, c.how);
        });
        EXPECT_EQ(dlg.exec(), c.result);
        EXPECT_TRUE(answerer.done());
    }
}

TEST_F(CheckOutTest, CheckInForm) {
    CCheckInDlg dlg(1, 3, KRAppGetMainFrameWnd(), 3);
    EXPECT_EQ(dlg.objectName(), "CheckInDlg");
    EXPECT_EQ(dlg.windowTitle(), "Check In");
    EXPECT_EQ(dlg.size(), QSize(481, 392));
    const struct {
        const char* object;
        const char* text;
    } texts[] = {
        {"LB_VersionType", "Version"},
        {"LB_VersionTypes", "What kind of version would you like to check in?"},
        {"LB_VersionComment", "Version Comments"},
        {"CB_CheckType", "Keep the document checked out after checking in this version."},
        {"PB_Cancel", "Cancel"},
        {"PB_OK", "OK"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(ModalAnswerer::text(&dlg, t.object), t.text) << t.object;
    EXPECT_TRUE(dlg.findChild<QPushButton*>("PB_OK")->isDefault());
    EXPECT_FALSE(dlg.findChild<QCheckBox*>("CB_CheckType")->isChecked());
    EXPECT_EQ(dlg.GetKeepCheckedOut(), 0);
    EXPECT_EQ(dlg.GetCheckInType(), 1);
    EXPECT_EQ(dlg.GetComment(), "");
}

// The version choice by (mode, major, minor): what is shown, the texts (also
// when hidden), the button checked at start and the type that OK gives.
TEST_F(CheckOutTest, CheckInVersionChoice) {
    const QString minor = "Minor version (draft)", over = " Overwrite the current minor version",
                  major = ".0 Major version (publish)";
    struct Case {
        int mode, major, minor;
        bool choice;  // the version labels and radio buttons shown
        QString minorText, overText, majorText;
        bool overShown;  // within a shown choice
        const char* checked;
        int type;
    } cases[] = {
        {0, 1, 3, false, "1.3" + minor, "1.2" + over, "2" + major, false, "RB_Major", 1},
        {1, 1, 3, false, "1.3" + minor, "1.2" + over, "2" + major, false, "RB_Major", 1},
        {2, 1, 3, false, "1.3" + minor, "1.2" + over, "2" + major, false, "RB_Major", 1},
        {2, 0, 1, false, "0.1" + minor, "RadioButton", "1" + major, false, "RB_Major", 1},
        {3, 1, 3, true, "1.3" + minor, "1.2" + over, "2" + major, true, "RB_Minor", 0},
        {3, 0, 1, true, "0.1" + minor, "RadioButton", "1" + major, false, "RB_Minor", 0},
        {3, 2, 0, true, "2.1" + minor, "2.-1" + over, "3" + major, false, "RB_Minor", 0},
        {3, 0, 0, true, "0.1" + minor, "0.-1" + over, "1" + major, false, "RB_Minor", 0},
        {3, 0, 2, true, "0.2" + minor, "0.1" + over, "1" + major, true, "RB_Minor", 0},
        {7, 4, 5, true, "4.5" + minor, "4.4" + over, "5" + major, true, "RB_Minor", 0},
    };
    bool grabbedChoice = false, grabbedPlain = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QString("mode %1 version %2.%3").arg(c.mode).arg(c.major).arg(c.minor).toStdString());
        CCheckInDlg dlg(c.major, c.minor, KRAppGetMainFrameWnd(), c.mode);
        ModalAnswerer answerer;
        answerer.expect("CheckInDlg", [&](QWidget* d) {
            for (const char* name : {"LB_VersionType", "LB_VersionTypes", "RB_Minor", "RB_Major"})
                EXPECT_EQ(ModalAnswerer::isShown(d, name), c.choice) << name;
            EXPECT_EQ(ModalAnswerer::isShown(d, "RB_OverMinor"), c.choice && c.overShown);
            for (const char* name :
                 {"LB_VersionComment", "TE_Comment", "CB_CheckType", "PB_OK", "PB_Cancel"})
                EXPECT_TRUE(ModalAnswerer::isShown(d, name)) << name;
            EXPECT_EQ(ModalAnswerer::text(d, "RB_Minor"), c.minorText);
            EXPECT_EQ(ModalAnswerer::text(d, "RB_OverMinor"), c.overText);
            EXPECT_EQ(ModalAnswerer::text(d, "RB_Major"), c.majorText);
            EXPECT_TRUE(d->findChild<QRadioButton*>(c.checked)->isChecked());
            int checked = 0;
            for (QRadioButton* b : d->findChildren<QRadioButton*>())
                checked += b->isChecked();
            EXPECT_EQ(checked, 1);
            bool& grabbed = c.choice ? grabbedChoice : grabbedPlain;
            if (!grabbed)
                CheckWindow(d, c.choice ? "check_in_versions" : "check_in_comment_only");
            grabbed = true;
            ModalAnswerer::click(d, "PB_OK");
        });
        EXPECT_EQ(dlg.exec(), 1);
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(dlg.GetCheckInType(), c.type);
        EXPECT_EQ(dlg.GetKeepCheckedOut(), 0);
        EXPECT_EQ(dlg.GetComment(), "");
    }
}

// The user's choice, the box and the comment at OK; Cancel and Escape leave
// the results at their first values.
TEST_F(CheckOutTest, CheckInAnswers) {
    const QString nbsp = QString(QChar(0xA0));
    struct Case {
        const char* pick;  // null: the button checked at start
        bool tick;
        QString typed;  // "\n" is the Return key
        const char* how;
        int result, type, keep;
        QString comment;
    } cases[] = {
        {nullptr, false, "", "PB_OK", 1, 0, 0, ""},
        {"RB_OverMinor", false, "", "PB_OK", 1, 2, 0, ""},
        {"RB_Major", true, "", "PB_OK", 1, 1, 1, ""},
        {"RB_Minor", true, "Fixed totals", "Enter", 1, 0, 1, "Fixed totals"},
        // The raw text: paragraphs end in U+2029, a no-break space stays.
        {nullptr, false, "line 1\nline" + nbsp + "2", "PB_OK", 1, 0, 0,
         "line 1" + QString(QChar(0x2029)) + "line" + nbsp + "2"},
        {"RB_Major", true, "comment", "PB_Cancel", 0, 1, 0, "comment"},
        {"RB_OverMinor", true, "", "Escape", 0, 1, 0, ""},
        {"RB_OverMinor", true, "", "Close", 0, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pick ? c.pick : "start") + " " + c.how);
        CCheckInDlg dlg(1, 3, KRAppGetMainFrameWnd(), 3);
        ModalAnswerer answerer;
        answerer.expect("CheckInDlg", [&](QWidget* d) {
            if (c.pick)
                ModalAnswerer::click(d, c.pick);
            if (c.tick)
                ModalAnswerer::click(d, "CB_CheckType");
            auto* edit = d->findChild<QTextEdit*>("TE_Comment");
            const QStringList lines = c.typed.split('\n');
            for (int i = 0; i < lines.size(); ++i) {
                if (i > 0)
                    QTest::keyClick(edit, Qt::Key_Return);
                TypeInto(edit, lines.at(i));
            }
            Leave(d, c.how);
        });
        EXPECT_EQ(dlg.exec(), c.result);
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(dlg.GetCheckInType(), c.type);
        EXPECT_EQ(dlg.GetKeepCheckedOut(), c.keep);
        EXPECT_EQ(dlg.GetComment(), c.comment);
    }
}

TEST_F(CheckOutTest, CommentTypedThenErasedIsEmpty) {
    CCheckInDlg dlg(0, 1, KRAppGetMainFrameWnd(), 1);
    ModalAnswerer answerer;
    answerer.expect("CheckInDlg", [](QWidget* d) {
        auto* edit = d->findChild<QTextEdit*>("TE_Comment");
        TypeInto(edit, "draft");
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        ModalAnswerer::click(d, "PB_OK");
    });
    EXPECT_EQ(dlg.exec(), 1);
    EXPECT_EQ(dlg.GetComment(), "");
    EXPECT_EQ(dlg.GetCheckInType(), 1);
}

TEST_F(CheckOutTest, RetractHidesTheVersionChoice) {
    CCheckInDlg dlg(1, 3, nullptr, 3);
    dlg.show();
    dlg.RetractDialog();
    for (const char* name :
         {"LB_VersionType", "LB_VersionTypes", "RB_Major", "RB_Minor", "RB_OverMinor"})
        EXPECT_FALSE(ModalAnswerer::isShown(&dlg, name)) << name;
    EXPECT_TRUE(ModalAnswerer::isShown(&dlg, "LB_VersionComment"));
    dlg.hide();
}

// Which context each text is looked up in: the forms' own, and the check-in
// dialog's class for the version texts.
class RecordingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        seen.insert(QString("%1|%2").arg(context, source));
        return QString();
    }
    mutable QSet<QString> seen;
};

TEST_F(CheckOutTest, TextsTranslatedInTheirContexts) {
    RecordingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    {
        CCheckInDlg checkIn(1, 3, nullptr, 3);
        CCheckOutPromptDlg open("a.pdf", "h", nullptr);
        CCheckOutPromptWhenSaveDlg save(nullptr);
        CAddSPPlaceDlg add(nullptr);
    }
    QCoreApplication::removeTranslator(&translator);
    for (const char* key : {
             "CheckInDlg|Check In",
             "CheckInDlg|Version Comments",
             "CCheckInDlg|.0 Major version (publish)",
             "CCheckInDlg| Overwrite the current minor version",
             "CCheckInDlg|Minor version (draft)",
             "CheckOutPromptDlg|Don't ask me again",
             "CheckOutPromptDlg|Check Out and Open",
             "CheckOutPromptWhenSaveDlg|Check Out and Save",
             "OpenOnlineDialog|Add a service",
             "OpenOnlineDialog|Next",
         })
        EXPECT_TRUE(translator.seen.contains(key)) << key;
}

}  // namespace
