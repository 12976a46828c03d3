/*
 * Two credential forms that copy what was typed into members when OK is clicked; Cancel only
 * rejects, so a first showing that is cancelled leaves the user name and password members empty.
 * The caller can set the user name or the prompt beforehand, and reads the results while the
 * dialog object still exists.
 */
#include "DomainLoginDlg.h"

#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui_DomainLoginDlg.h"
#include "ui_WebDomainLogin.h"

DomainLoginDlg::DomainLoginDlg(QString server, QWidget* parent)
    : QDialog(parent), ui(new Ui::DomainLoginDlg) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::CustomizeWindowHint);
    ui->LB_Serervalue->setText(server);
    connect(ui->PB_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->PB_OK_2, &QPushButton::clicked, this, &DomainLoginDlg::OnOK);
}

DomainLoginDlg::~DomainLoginDlg() {
    delete ui;
}

void DomainLoginDlg::SetUserName(const QString& user) {
    ui->LE_Username->setText(user);
}

void DomainLoginDlg::showEvent(QShowEvent* event) {
    // with the user name filled in, the password is what is left to type
    if (ui->LE_Username->text().isEmpty())
        ui->LE_Username->setFocus(Qt::OtherFocusReason);
    else
        ui->LE_Password->setFocus(Qt::OtherFocusReason);
    QDialog::showEvent(event);
}

// The fields are copied before accept(), which ends exec(), so the getters already hold the
// entries when the caller resumes.
void DomainLoginDlg::OnOK() {
    m_strUserName = ui->LE_Username->text();
    m_strPassword = ui->LE_Password->text();
    m_bSave = ui->checkBox->isChecked();
    accept();
}

WebDomainLogin::WebDomainLogin(QWidget* parent) : QDialog(parent), ui(new Ui::WebDomainLogin) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::CustomizeWindowHint);
    connect(ui->PB_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->PB_OK, &QPushButton::clicked, this, &WebDomainLogin::OnOK);
}

WebDomainLogin::~WebDomainLogin() {
    delete ui;
}

void WebDomainLogin::OnOK() {
    m_strUserName = ui->LE_Username->text();
    m_strPassword = ui->LE_Password->text();
    accept();
}

void WebDomainLogin::GetUserInfo(QString& user, QString& password) const {
    user = m_strUserName;
    password = m_strPassword;
}

// The check box is read at the time of this call, not in OnOK(), so the answer follows the box
// even after a cancel.
bool WebDomainLogin::IsSaveInfo() {
    m_bSave = ui->checkBox->isChecked();
    return m_bSave;
}

// The label is made on the first call and found by its object name on later ones, so a new prompt
// replaces the text instead of stacking a second line.
void WebDomainLogin::SetPrompt(const QString& text) {
    QLabel* label = findChild<QLabel*>("LB_Prompt");
    if (!label) {
        label = new QLabel(this);
        label->setObjectName("LB_Prompt");
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        ui->verticalLayout->insertWidget(0, label);
    }
    label->setText(text);
}
