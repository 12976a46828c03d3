/*
 * Builds the error panel from its form, paints it white and passes the form button's click on as
 * ReloadClick.
 */
#include "SPSiteBrowserError.h"

#include <QPalette>

#include "ui_SPSiteBrowserError.h"

SPSiteBrowserError::SPSiteBrowserError(QWidget* parent)
    : QWidget(parent), ui(new Ui_SPSiteBrowserError) {
    ui->setupUi(this);
    setObjectName("SPSiteBrowserError");

    QPalette pal = palette();
    pal.setColor(QPalette::All, QPalette::Window, Qt::white);
    setPalette(pal);
    // Without this a child widget does not fill its background with the palette's colour.
    setAutoFillBackground(true);

    connect(ui->pushButton, SIGNAL(clicked(bool)), this, SIGNAL(ReloadClick()));
}

SPSiteBrowserError::~SPSiteBrowserError() {
    delete ui;
}
