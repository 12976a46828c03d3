// Every window of the updater under the application's own look (style sheet and
// 12-pixel font), photographed on the offscreen platform: each visible push
// button must be tall and wide enough for its text inside the style's margins.
// With KV_WINDOW_SHOTS set to a folder, the photographs are kept there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>

#include <functional>

#include "CDlgComponentFound.h"
#include "CReaderModuleManager.h"
#include "DlgDownload.h"
#include "DlgMessage.h"
#include "DlgUpdateChecking.h"
#include "ModalAnswerer.h"
#include "MyApplication.h"
#include "TestApp.h"
#include "UpdaterApp.h"

namespace {

// Delivers the events that showing a window leaves behind. Up to five rounds are run, each bounded
// to 20 ms, so that work posted by one round is picked up by the next.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Photographs the window and checks its buttons; returns how many were checked.
int checkButtons(QWidget* window, const QString& name) {
    // Layout and style changes arrive as events, so sizes read before this could be those of an
    // unfinished layout.
    settle();
    const QPixmap shot = window->grab();
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    // Saving is optional: an unset or empty variable, or a folder that cannot be made, skips it
    // without failing the test.
    const QString shots = qEnvironmentVariable("KV_WINDOW_SHOTS");
    if (!shots.isEmpty() && QDir().mkpath(shots))
        shot.save(QDir(shots).filePath(name + QStringLiteral(".png")));

    // 32 points at the screen's logical resolution, as the style sheet asks.
    const int tall = qRound(32 * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72);
    int checked = 0;
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        // The search also reaches buttons nested in other widgets, so those hidden in this window
        // are left out of the count.
        if (!b->isVisibleTo(window))
            continue;
        // Adds the window and button text to each failure below, which would otherwise not say
        // which button it was.
        SCOPED_TRACE((name + QLatin1Char('/') + b->text()).toStdString());
        ++checked;
        const QFontMetrics fm(b->font());
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.rect = b->rect();
        opt.text = b->text();
        // The rectangle the style leaves for the label once border and padding are taken off.
        // Passing the button itself lets the style sheet apply the rules that match it.
        const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        EXPECT_GE(contents.height(), fm.height())
            << "button " << b->width() << "x" << b->height() << ", contents " << contents.width()
            << "x" << contents.height();
        EXPECT_GE(contents.width(), fm.horizontalAdvance(b->text()));
        // The limit follows the screen: 32 pixels at 72 dpi, and 43 at 96 dpi, where 42.67 is
        // rounded.
        EXPECT_GE(b->height(), tall);
    }
    return checked;
}

// Style sheet and font belong to the whole application, so they are swapped once for the suite and
// put back afterwards for other tests in the process.
class WindowsLook : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QApplication* app = kvTestApp();
        s_sheet = app->styleSheet();
        s_font = QApplication::font();
        // As main() sets them up.
        app->setStyleSheet(applicationStyleSheet());
        // A default QFont starts from the application's font, so only the size changes. A pixel
        // size does not vary with the screen's resolution.
        QFont font;
        font.setPixelSize(12);
        QApplication::setFont(font);
    }
    static void TearDownTestSuite() {
        kvTestApp()->setStyleSheet(s_sheet);
        QApplication::setFont(s_font);
    }
    static inline QString s_sheet;
    static inline QFont s_font;
};

}  // namespace

TEST_F(WindowsLook, UpdateCheckingWindow) {
    DlgUpdateChecking dlg(QStringLiteral("Update List"));
    dlg.show();
    // The exact count also catches a window with no visible button, where the size checks would
    // pass without running.
    EXPECT_EQ(checkButtons(&dlg, QStringLiteral("DlgUpdateChecking")), 1);
}

TEST_F(WindowsLook, MessageDialogs) {
    struct Row {
        const char* name;
        std::function<void(DlgMessage&)> fill;
        int buttons;
    };
    const Row rows[] = {
        {"DlgMessage-question",
         [](DlgMessage& d) {
             d.setInformation(QStringLiteral(
                 "A new version (11.0.0.1) of Kavri Reader is available. Do you want to download "
                 "it?"));
         },
         2},
        {"DlgMessage-install",
         [](DlgMessage& d) {
             d.setInformation(
                 QStringLiteral("Download completed. Please close Kavri Reader when you complete "
                                "your job, and click \"Install\"."));
             d.setOkButtonText(QStringLiteral("Install"));
         },
         2},
        {"DlgMessage-ok",
         [](DlgMessage& d) {
             d.setInformation(QStringLiteral("Kavri Reader is already the latest version."));
             d.setStandardButtonsOk();
         },
         1},
    };
    for (const Row& row : rows) {
        // A new dialog for each row keeps one row's button settings out of the next.
        DlgMessage dlg;
        row.fill(dlg);
        dlg.show();
        EXPECT_EQ(checkButtons(&dlg, QLatin1String(row.name)), row.buttons) << row.name;
    }
}

TEST_F(WindowsLook, ComponentFoundDialog) {
    CDlgComponentFound dlg(ComponentInfo{QStringLiteral("Kavri Reader"), QStringLiteral("11.2.3.4"),
                                         QStringLiteral("Spell Check"), QStringLiteral("en-US"),
                                         QStringLiteral("Business")});
    dlg.show();
    // "Spell Check" is not a key of the dialog's own table, so it is displayed as given, with an
    // empty description.
    EXPECT_GE(checkButtons(&dlg, QStringLiteral("CDlgComponentFound")), 2);
}

TEST_F(WindowsLook, DownloadWindow) {
    UpdaterApp app;
    // The dialog is declared after the app it points to, so it is destroyed first.
    DlgDownload dlg(&app, nullptr);
    dlg.show();
    EXPECT_EQ(checkButtons(&dlg, QStringLiteral("DlgDownload")), 1);
}

// The warning box, as the catalogue shows it when a query fails.
TEST_F(WindowsLook, WarningBox) {
    UpdaterApp app;
    CReaderModuleManager manager(QStringLiteral("Update List"), &app);
    int checked = 0;
    ModalAnswerer answerer;
    answerer.expect("QMessageBox", [&](QWidget* box) {
        // The box is measured before the click, because the answer closes it.
        checked = checkButtons(box, QStringLiteral("QMessageBox-warning"));
        ModalAnswerer::clickMessageButton(box, QMessageBox::Ok);
    });
    manager.errorfinish(QString());
    EXPECT_TRUE(answerer.done());
    // The count stays 0 if the box never came up, so this fails then too.
    EXPECT_EQ(checked, 1);
}
