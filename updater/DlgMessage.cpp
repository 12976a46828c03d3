/*
 * Builds the dialog from its form and turns a click into a flag: m_ok starts false and only the OK
 * slot sets it. Closing the window or pressing Escape therefore counts as Cancel.
 */
#include "DlgMessage.h"

#include "ui_DlgMessage.h"

DlgMessage::DlgMessage(QWidget* parent) : QDialog(parent), ui(new Ui_DlgMessage), m_ok(false) {
    Q_INIT_RESOURCE(updater_res);
    ui->setupUi(this);
    setFixedSize(size());
    setWindowFlags(windowFlags() | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    ui->label->setWordWrap(true);
    ui->label->setAlignment(Qt::AlignTop);
}

DlgMessage::~DlgMessage() {
    delete ui;
}

void DlgMessage::setInformation(QString text) {
    ui->label->setText(text);
}

// Shows Cancel again, so a dialog that setStandardButtonsOk() reduced to one button can be reused
// for a question.
void DlgMessage::setOkButtonText(QString text) {
    ui->pushButton_cancel->show();
    ui->pushButton_ok->setText(text);
}

void DlgMessage::setStandardButtonsOk() {
    ui->pushButton_cancel->hide();
    ui->pushButton_ok->setText(tr("OK"));
}

void DlgMessage::on_pushButton_ok_clicked() {
    m_ok = true;
    reject();
}

void DlgMessage::on_pushButton_cancel_clicked() {
    reject();
}
