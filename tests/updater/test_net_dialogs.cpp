// The update-check and message dialogs on the offscreen platform, answered by
// object name.
#include <gtest/gtest-spi.h>

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "DlgMessage.h"
#include "DlgUpdateChecking.h"
#include "ModalAnswerer.h"
#include "QHttpDownLoadS.h"
#include "UpdaterApp.h"
#include "UpdaterWorkDir.h"
#include "test_net_support.h"

using net::Env;

namespace {

// A limit for rows that end some other way: it never runs out during the test, so
// that the end the row is about is the only one that can come.
const int kNever = 24 * 3600 * 1000;

void pressEscape(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

class Checking : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::get().ok) << Env::get().error.toStdString();
        net::setServiceHost(Env::get().server->hostPort());
        ASSERT_TRUE(net::writeFile(Env::get().files.filePath("dlg-reply.xml"), "<addons/>"));
    }
    void TearDown() override {
        DlgUpdateChecking::setCheckTimeLimit(60000);
        QHttpDownLoadS::setTimeLimits(90000, 90000);
    }
};

}  // namespace

TEST_F(Checking, FormsAsDesigned) {
    DlgUpdateChecking check("Update List");
    EXPECT_EQ(check.objectName(), "DlgUpdateChecking");
    EXPECT_EQ(check.size(), QSize(400, 91));
    EXPECT_EQ(check.windowTitle(), "Kavri Updater");
    EXPECT_FALSE(check.windowIcon().isNull());
    EXPECT_TRUE(check.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_EQ(check.findChild<QLabel*>("label")->text(), "Checking for updates...");
    QProgressBar* bar = check.findChild<QProgressBar*>("progressBar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(check.findChild<QPushButton*>("cancelButton")->text(), "Cancel");
    EXPECT_EQ(check.m_result, -1);
    EXPECT_EQ(check.m_timer, nullptr);
    EXPECT_EQ(DlgUpdateChecking::checkTimeLimit(), 60000);

    DlgMessage msg;
    EXPECT_EQ(msg.objectName(), "DlgMessage");
    EXPECT_EQ(msg.size(), QSize(404, 139));
    EXPECT_EQ(msg.minimumSize(), msg.maximumSize());
    EXPECT_EQ(msg.windowTitle(), "Kavri Updater");
    EXPECT_FALSE(msg.windowIcon().isNull());
    EXPECT_TRUE(msg.windowFlags() & Qt::WindowCloseButtonHint);
    QLabel* label = msg.findChild<QLabel*>("label");
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->alignment(), Qt::AlignTop);
    EXPECT_FALSE(msg.m_ok);
    // Texts carry values from the service: never read as markup.
    msg.setInformation("<img src=x>1.0 <b>b</b>");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// The ways the checking window ends, each with the m_result and timer state the
// run relies on.
TEST_F(Checking, EndsByQueryCancelTimeLimitAndFailure) {
    Env& env = Env::get();
    enum Answer { None, Cancel, Escape };
    struct Row {
        const char* label;
        QString fault;  // empty: the reply fixture
        Answer answer;
        int checkLimitMs;
        int result;
        bool timerLeft;
        bool warning;
    };
    // The downloader keeps its own limits (90 s): the time-limit row's 400 ms
    // comes first, and no other row meets either.
    const QList<Row> rows = {
        {"query finishes", "", None, kNever, 1, false, false},
        {"cancel", "silent", Cancel, kNever, 0, false, false},
        {"time limit", "silent", None, 400, -1, false, false},
        {"query fails", "404", None, kNever, -1, true, true},
        {"escape", "silent", Escape, kNever, -1, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.fault.isEmpty())
            ASSERT_TRUE(env.server->setFixture(env.files.filePath("dlg-reply.xml")));
        else
            ASSERT_TRUE(env.server->setFault(row.fault));
        DlgUpdateChecking::setCheckTimeLimit(row.checkLimitMs);
        UpdaterApp app;
        CReaderModuleManager manager("Update List", &app);
        auto* dlg = new DlgUpdateChecking("Update List");
        dlg->setModuleManager(&manager);
        {
            ModalAnswerer answerer;
            if (row.answer == None) {
                answerer.tolerate("DlgUpdateChecking");
            } else {
                answerer.expect("DlgUpdateChecking", [&](QWidget* w) {
                    if (row.answer == Cancel)
                        ModalAnswerer::click(w, "cancelButton");
                    if (row.answer == Escape)
                        pressEscape(w);
                });
            }
            if (row.warning) {
                answerer.expect("QMessageBox", [](QWidget* box) {
                    ModalAnswerer::clickMessageButton(box, QMessageBox::Ok);
                });
            }
            dlg->startUpdateCheck();
            ASSERT_NE(dlg->m_timer, nullptr);
            EXPECT_EQ(dlg->exec(), int(QDialog::Rejected));
        }
        EXPECT_EQ(dlg->m_result, row.result);
        net::settle(20);  // a timer handed to deleteLater
        EXPECT_EQ(dlg->m_timer != nullptr, row.timerLeft);
        if (row.timerLeft && dlg->m_timer) {
            EXPECT_TRUE(dlg->m_timer->isActive());
        }
        delete dlg;  // the run destroys the window; a late end reaches nothing
        net::settle(50);
    }
}

// A reply file that cannot be written ends the wait through the failure road
// (warning, then -1), not through the time limit.
TEST_F(Checking, UnwritableReplyFailsAtOnce) {
    const QString reply = CReaderModuleManager::nextReplyFilePath();
    QFile::remove(reply);
    ASSERT_TRUE(QDir().mkpath(reply));
    // The failure road is the only end: the limit cannot run out first.
    DlgUpdateChecking::setCheckTimeLimit(kNever);
    UpdaterApp app;
    CReaderModuleManager manager("Update List", &app);
    DlgUpdateChecking dlg("Update List");
    dlg.setModuleManager(&manager);
    {
        // The box may come up before the window itself has been seen.
        ModalAnswerer answerer;
        answerer.tolerate("DlgUpdateChecking");
        answerer.expect("QMessageBox", [](QWidget* box) {
            EXPECT_EQ(ModalAnswerer::messageText(box),
                      "Cannot connect to the server. Please check your network connection.");
            ModalAnswerer::clickMessageButton(box, QMessageBox::Ok);
        });
        dlg.startUpdateCheck();
        dlg.exec();
    }
    EXPECT_EQ(dlg.m_result, -1);
    ASSERT_NE(dlg.m_timer, nullptr);
    EXPECT_TRUE(dlg.m_timer->isActive());  // the limit had not run out
    QDir(reply).removeRecursively();
}

// A late end of the query on a window that still exists sets 1 and finds no timer.
TEST_F(Checking, LateFinishAfterTimeOut) {
    DlgUpdateChecking dlg("Update List");
    dlg.startTimer(100);
    ModalAnswerer answerer;
    answerer.tolerate("DlgUpdateChecking");
    dlg.exec();
    EXPECT_EQ(dlg.m_result, -1);
    net::settle(20);
    EXPECT_EQ(dlg.m_timer, nullptr);
    dlg.checkFinsh();
    EXPECT_EQ(dlg.m_result, 1);
}

// Without a catalogue nothing starts: the window waits for the user.
TEST_F(Checking, NoCatalogueWaitsForCancel) {
    DlgUpdateChecking dlg("Update List");
    dlg.startUpdateCheck();
    EXPECT_EQ(dlg.m_timer, nullptr);
    ModalAnswerer answerer;
    answerer.expect("DlgUpdateChecking", [](QWidget* w) {
        // Still open well after it was shown.
        QTimer::singleShot(200, w, [w] { ModalAnswerer::click(w, "cancelButton"); });
    });
    dlg.exec();
    EXPECT_EQ(dlg.m_result, 0);
}

TEST(Message, ButtonsAndOutcome) {
    kvTestApp();
    enum How { Ok, CancelButton, CloseButton, Escape };
    struct Row {
        const char* label;
        QString okText;  // empty: setStandardButtonsOk
        How how;
        bool ok;
    };
    const QList<Row> rows = {
        {"plain message, OK", "", Ok, true},
        {"plain message, Escape", "", Escape, false},
        {"question, Download", "Download", Ok, true},
        {"question, Cancel", "Download", CancelButton, false},
        {"question, close button", "Download", CloseButton, false},
        {"question, Escape", "Download", Escape, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        DlgMessage dlg;
        dlg.setInformation("Kavri Reader is already the latest version.");
        if (row.okText.isEmpty())
            dlg.setStandardButtonsOk();
        else
            dlg.setOkButtonText(row.okText);
        ModalAnswerer answerer;
        answerer.expect("DlgMessage", [&](QWidget* w) {
            EXPECT_EQ(ModalAnswerer::text(w, "label"),
                      "Kavri Reader is already the latest version.");
            EXPECT_EQ(ModalAnswerer::text(w, "pushButton_ok"),
                      row.okText.isEmpty() ? QString("OK") : row.okText);
            EXPECT_EQ(ModalAnswerer::isShown(w, "pushButton_cancel"), !row.okText.isEmpty());
            switch (row.how) {
                case Ok:
                    ModalAnswerer::click(w, "pushButton_ok");
                    break;
                case CancelButton:
                    ModalAnswerer::click(w, "pushButton_cancel");
                    break;
                case CloseButton:
                    w->close();
                    break;
                case Escape:
                    pressEscape(w);
                    break;
            }
        });
        EXPECT_EQ(dlg.exec(), int(QDialog::Rejected));
        EXPECT_EQ(dlg.m_ok, row.ok);
    }
}

// The answerer itself: an unexpected dialog fails the test instead of hanging it.
TEST(Answerer, RejectsUnexpectedDialog) {
    kvTestApp();
    DlgMessage dlg;
    dlg.setStandardButtonsOk();
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        ModalAnswerer answerer;
        answerer.expect("QMessageBox", [](QWidget*) {});
        answerer.allowUnanswered();
        dlg.exec();
        EXPECT_EQ(answerer.seen(), QStringList{"DlgMessage/DlgMessage"});
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("unexpected modal dialog"),
              std::string::npos);
    EXPECT_FALSE(dlg.m_ok);
}
