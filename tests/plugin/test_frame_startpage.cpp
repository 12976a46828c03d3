// The start page and the browse-error panel: their forms as built, their
// translation contexts, their signals, and how they look grabbed offscreen.
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QToolButton>
#include <QTranslator>

#include "CSharePointStartPage.h"
#include "SPSiteBrowserError.h"
#include "frame_test_util.h"

namespace {
using StartPageTest = FrameTest;

// Answers every lookup with "<context>|<text>" and remembers the lookups.
class MarkingTranslator : public QTranslator {
public:
    // The answer is the source text in square brackets, so "Add" becomes "[Add]" and a label that
    // skipped translation is easy to tell. The context goes only into the recorded lookup, as in
    // "CSharePointStartPage|Add".
    QString translate(const char* context, const char* source, const char* = nullptr,
                      int = -1) const override {
        asked << QString("%1|%2").arg(context, source);
        return QString("[%1]").arg(source);
    }
    bool isEmpty() const override { return false; }
    mutable QStringList asked;
};

// Describes a form's layout from top to bottom, one string per item, so that order, spacers and
// centring are compared in one go. A spacer is written with its preferred size, as "spacer 20x40",
// and a widget by its object name, with " centred" added when it is aligned that way. A nested
// layout would leave no entry.
QStringList LayoutKinds(QWidget* w) {
    QStringList kinds;
    QLayout* layout = w->layout();
    // The layout is tested before its count, so a widget without one gives an empty list.
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->spacerItem())
            kinds << QString("spacer %1x%2")
                         .arg(item->spacerItem()->sizeHint().width())
                         .arg(item->spacerItem()->sizeHint().height());
        else if (item->widget())
            kinds << item->widget()->objectName() +
                         (item->alignment() & Qt::AlignHCenter ? " centred" : "");
    }
    return kinds;
}

// Pictures for a person to look at, beside the build's other outputs.
void SaveArtifact(const QImage& image, const QString& name) {
    const QString dir = QString(KV_BINARY_DIR) + "/test-artifacts";
    // Creates missing parent folders too, and an existing folder is no error.
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + "/" + name)) << name.toStdString();
}

// Push and tool buttons laid out at their own size hold their text.
void ExpectTextFits(QAbstractButton* b) {
    // A style sheet's font is applied only when the widget is polished. Without this the
    // measurements would be made with the font it had before.
    b->ensurePolished();
    const QFontMetrics fm(b->font());
    EXPECT_GE(b->height(), fm.height()) << b->objectName().toStdString();
    EXPECT_GE(b->width(), fm.horizontalAdvance(b->text())) << b->objectName().toStdString();
}

// Checks the form as it stands after construction, before it is shown, so the sizes are the form's
// own and not a window system's.
TEST_F(StartPageTest, StartPageForm) {
    CSharePointStartPage page(nullptr);
    EXPECT_EQ(page.objectName(), "CSharePointStartPage");  // the caller renames it
    EXPECT_EQ(page.windowTitle(), "Form");
    EXPECT_EQ(page.size(), QSize(640, 480));
    EXPECT_EQ(page.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(page.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(page.minimumSize(), QSize(200, 0));
    EXPECT_EQ(page.layout()->objectName(), "verticalLayout");
    // One spacer above the content and two below; adding, removing or reordering an item changes
    // this list.
    EXPECT_EQ(LayoutKinds(&page),
              QStringList({"spacer 20x40", "image centred", "label", "toolButton centred",
                           "spacer 20x40", "spacer 20x40"}));

    QToolButton* image = page.findChild<QToolButton*>("image");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->text(), "");
    // Minimum and maximum are equal, so the layout can neither stretch nor shrink the picture.
    EXPECT_EQ(image->minimumSize(), QSize(80, 80));
    EXPECT_EQ(image->maximumSize(), QSize(80, 80));
    EXPECT_EQ(image->iconSize(), QSize(80, 80));
    EXPECT_TRUE(image->autoFillBackground());
    // Compared as a whole, blanks included. Both rules name the same picture, so hovering changes
    // nothing.
    EXPECT_EQ(image->styleSheet(),
              "QToolButton{background-image:url(:/imagessp/sharepoint_normal);} "
              "QToolButton:hover{background-image:url(:/imagessp/sharepoint_normal);}");

    QLabel* label = page.findChild<QLabel*>("label");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Microsoft SharePoint");
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(label->minimumHeight(), 30);
    EXPECT_EQ(label->maximumHeight(), 30);
    EXPECT_EQ(label->styleSheet(), "font-size: 16px; color:#666666;");

    QToolButton* add = page.GetAddAnCountBtn();
    ASSERT_TRUE(add);
    EXPECT_EQ(add->objectName(), "toolButton");
    EXPECT_EQ(add->text(), "Add");
    EXPECT_EQ(add->minimumSize(), QSize(40, 32));
    EXPECT_EQ(add->toolButtonStyle(), Qt::ToolButtonTextOnly);
    // Only fragments are looked for, so the order of the rules is free. The radius of 16 is half
    // the minimum height of 32, which gives the button fully rounded ends at that height.
    for (const char* part :
         {"1px solid #e6e6e6", "border-radius:16px", "font-size:14px", "padding-left:20px",
          "padding-right:20px", "background:#f9f9f9", "color:#707070", "CPanelToolButton:checked",
          "font-weight:bold", "#EEEEEE", "color:#923193"})
        EXPECT_TRUE(add->styleSheet().contains(part)) << part;
}

TEST_F(StartPageTest, AddOnlySignals) {
    CSharePointStartPage page(nullptr);
    page.setObjectName("SharePointStartPage");
    QSignalSpy clicked(page.GetAddAnCountBtn(), SIGNAL(clicked(bool)));
    // Taken once the page is built, so that only host calls caused by the clicks would show.
    const int journal = host->Journal().size();
    page.GetAddAnCountBtn()->click();
    page.GetAddAnCountBtn()->click();
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(host->Journal().size(), journal);  // the page calls nothing by itself
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

TEST_F(StartPageTest, ErrorPanelForm) {
    SPSiteBrowserError panel(nullptr);
    EXPECT_EQ(panel.objectName(), "SPSiteBrowserError");
    EXPECT_EQ(panel.windowTitle(), "Form");
    EXPECT_EQ(panel.size(), QSize(678, 494));
    // Needed for the white palette below to be painted when the panel sits inside another widget.
    EXPECT_TRUE(panel.autoFillBackground());
    // All three colour groups are checked: the panel must stay white when its window loses the
    // focus or is disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(panel.palette().color(g, QPalette::Window), QColor(Qt::white)) << int(g);
    EXPECT_EQ(LayoutKinds(&panel), QStringList({"spacer 20x40", "LB_Title", "LB_Content",
                                                "pushButton centred", "spacer 20x40"}));
    QLabel* title = panel.findChild<QLabel*>("LB_Title");
    QLabel* content = panel.findChild<QLabel*>("LB_Content");
    QPushButton* reload = panel.findChild<QPushButton*>("pushButton");
    // All three are used through their pointers below, so the test stops if one is missing.
    ASSERT_TRUE(title && content && reload);
    EXPECT_EQ(title->text(), "Error");
    EXPECT_EQ(title->alignment(), Qt::AlignCenter);
    EXPECT_EQ(title->styleSheet(), "font-size: 16px; font-weight: bold; color:#666666;");
    EXPECT_EQ(content->text(), "An error occurred while fetching your files.");
    EXPECT_EQ(content->alignment(), Qt::AlignCenter);
    EXPECT_EQ(content->styleSheet(), "font-size: 14px; color:#666666;");
    EXPECT_EQ(reload->text(), "Reload");
    EXPECT_TRUE(reload->isDefault());

    // Counted after each click and not just at the end, so a click that signals twice cannot make
    // up for one that signals nothing.
    QSignalSpy reloads(&panel, SIGNAL(ReloadClick()));
    for (int i = 1; i <= 3; ++i) {
        reload->click();
        EXPECT_EQ(reloads.count(), i);
    }
}

TEST_F(StartPageTest, TranslationContexts) {
    MarkingTranslator translator;
    // Installed before the forms exist, because they fetch their texts while being constructed.
    QCoreApplication::installTranslator(&translator);
    {
        // Page and panel live only in this block. Removing the translator announces a language
        // change, and by then no form is left to ask for its texts again.
        CSharePointStartPage page(nullptr);
        SPSiteBrowserError panel(nullptr);
        EXPECT_EQ(page.findChild<QLabel*>("label")->text(), "[Microsoft SharePoint]");
        EXPECT_EQ(page.GetAddAnCountBtn()->text(), "[Add]");
        EXPECT_EQ(panel.findChild<QPushButton*>("pushButton")->text(), "[Reload]");
    }
    QCoreApplication::removeTranslator(&translator);
    for (const char* asked :
         {"CSharePointStartPage|Microsoft SharePoint", "CSharePointStartPage|Add",
          "CSharePointStartPage|Form", "SPSiteBrowserError|Error",
          "SPSiteBrowserError|An error occurred while fetching your files.",
          "SPSiteBrowserError|Reload", "SPSiteBrowserError|Form"})
        EXPECT_TRUE(translator.asked.contains(asked)) << asked;
}

TEST_F(StartPageTest, GrabbedOffscreen) {
    const QPixmap logo(":/imagessp/sharepoint_normal");
    EXPECT_EQ(logo.size(), QSize(80, 80));
    // The picture for high-resolution screens has exactly twice the width and height of the plain
    // one.
    EXPECT_EQ(QPixmap(":/imagessp/sharepoint_normal@2x").size(), QSize(160, 160));

    CSharePointStartPage page(nullptr);
    page.show();
    // Lets the pending show and layout events run, so that the widgets have their final places and
    // sizes before the picture is taken.
    QCoreApplication::processEvents();
    QToolButton* image = page.findChild<QToolButton*>("image");
    const QImage shot = page.grab().toImage();
    SaveArtifact(shot, "startpage.png");
    // A grab is measured in device pixels: at a ratio of 2 it is 1280 by 960. Asserted because a
    // pixel is read from it next.
    ASSERT_EQ(shot.size(), QSize(640, 480) * shot.devicePixelRatio());
    // The logo's tile colour in the middle of its button, beside the share mark.
    const QPoint tile = image->mapTo(&page, QPoint(10, 40));
    // The page point is scaled to device pixels for the grab, while the picture is read at its own
    // unscaled point.
    EXPECT_EQ(shot.pixelColor(tile * shot.devicePixelRatio()), logo.toImage().pixelColor(10, 40));
    EXPECT_EQ(image->size(), QSize(80, 80));
    ExpectTextFits(page.GetAddAnCountBtn());
    EXPECT_GE(page.GetAddAnCountBtn()->height(), 32);

    SPSiteBrowserError panel(nullptr);
    panel.show();
    QCoreApplication::processEvents();
    const QImage error = panel.grab().toImage();
    SaveArtifact(error, "browse-error.png");
    // A point near the corner, away from the labels and the button, shows the panel's own
    // background.
    EXPECT_EQ(error.pixelColor(5, 5), QColor(Qt::white));
    ExpectTextFits(panel.findChild<QPushButton*>("pushButton"));
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        // A label narrower than its size hint would cut off its text. The height is only compared
        // with one line of its font.
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
        EXPECT_GE(label->height(), label->fontMetrics().height())
            << label->objectName().toStdString();
    }
}
}  // namespace
