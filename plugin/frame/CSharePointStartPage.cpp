/*
 * Builds the start-page panel from its generated form, then sets sizes and style sheets in code.
 * The image resource is registered before the style sheet that names it is set, and the button is
 * handed out so that a caller can connect it.
 */
#include "CSharePointStartPage.h"

#include <QLabel>
#include <QToolButton>

#include "ui_CSharePointStartPage.h"

// The logo lives in the frame's own resources; a static library's resource
// initialiser is only linked in when something names it.
static void InitFrameImages() {
    Q_INIT_RESOURCE(frame_images);
}

CSharePointStartPage::CSharePointStartPage(QWidget* parent)
    : QWidget(parent), ui(new Ui_CSharePointStartPage) {
    InitFrameImages();
    ui->setupUi(this);

    ui->image->setFixedSize(80, 80);
    ui->image->setIconSize(QSize(80, 80));
    ui->image->setAutoFillBackground(true);
    // Both states name the same image, so the logo does not change under the mouse.
    ui->image->setStyleSheet(
        "QToolButton{background-image:url(:/imagessp/sharepoint_normal);} "
        "QToolButton:hover{background-image:url(:/imagessp/sharepoint_normal);}");

    ui->label->setFixedHeight(30);
    ui->label->setStyleSheet("font-size: 16px; color:#666666;");

    ui->toolButton->setMinimumSize(40, 32);
    ui->toolButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The 16px radius is half the 32px minimum height, so at that height the button's ends are
    // half circles.
    ui->toolButton->setStyleSheet(
        "QToolButton{border:1px solid #e6e6e6; border-radius:16px; font-size:14px; "
        "padding-left:20px; padding-right:20px; background:#f9f9f9; color:#707070;} "
        "CPanelToolButton:checked{font-weight:bold; font-size:14px; "
        "background:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #EEEEEE, stop:1 #EEEEEE); "
        "color:#923193;}");
    ui->toolButton->setText(tr("Add"));
}

CSharePointStartPage::~CSharePointStartPage() {
    // Frees only the form's struct of pointers; the widgets are children of this page, and
    // QWidget's destructor deletes them.
    delete ui;
}

QToolButton* CSharePointStartPage::GetAddAnCountBtn() const {
    return ui->toolButton;
}
