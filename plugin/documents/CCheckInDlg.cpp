/*
 * Turns a version number and a versioning mode into up to three labelled choices and keeps the
 * user's answers in plain fields. The constructor builds the widgets and then sets them up through
 * OnInitDialog(). The comment is stored at each edit, the other answers only at OK, so they are to
 * be read after exec() returned 1.
 */
#include "CCheckInDlg.h"

#include <QTextDocument>

#include "ui_CheckInDlg.h"

CCheckInDlg::CCheckInDlg(int major, int minor, QWidget* parent, int mode)
    : CPlgBaseDialog(parent),
      m_nKeepCheckedOut(0),
      m_nCheckInType(1),
      m_nMajor(0),
      m_nMinor(0),
      m_nMode(0),
      m_pUi(new Ui_CheckInDlg) {
    m_pUi->setupUi(this);
    m_nMajor = major;
    m_nMinor = minor;
    m_nMode = mode;
    connect(m_pUi->TE_Comment, &QTextEdit::textChanged, this, &CCheckInDlg::OnEnChangeEditComments);
    connect(m_pUi->PB_OK, &QPushButton::clicked, this, &CCheckInDlg::OnBnClickedOk);
    connect(m_pUi->PB_Cancel, &QPushButton::clicked, this, &CCheckInDlg::reject);
    OnInitDialog();
}

CCheckInDlg::~CCheckInDlg() {
    delete m_pUi;
}

bool CCheckInDlg::OnInitDialog() {
    if (m_nMode == 0)
        m_nMode = 1;
    m_pUi->RB_Minor->setChecked(true);
    // Without minor versions there is nothing to choose. The hidden major button is still checked,
    // because OnBnClickedOk() reads the buttons whether they are visible or not, and so reports
    // type 1.
    if (m_nMode == 1 || m_nMode == 2) {
        RetractDialog();
        m_pUi->RB_Major->setChecked(true);
    }
    // One pass over each template, so a "%" in a translation stays as it is.
    m_pUi->RB_Major->setText(
        QString("%1%2").arg(QString::number(m_nMajor + 1), tr(".0 Major version (publish)")));
    // With 2 and 3 passed in, the labels start with 3.0, 2.3 and 2.2. At 0.1 the overwrite choice
    // would read 0.0, so it is hidden.
    if (m_nMajor == 0 && m_nMinor == 1)
        m_pUi->RB_OverMinor->hide();
    else
        m_pUi->RB_OverMinor->setText(
            QString("%1.%2%3").arg(QString::number(m_nMajor), QString::number(m_nMinor - 1),
                                   tr(" Overwrite the current minor version")));
    // At 2.0 there is no minor version to overwrite, and the draft is offered as 2.1. This must
    // stay ahead of the minor label, which uses the raised number.
    if (m_nMinor == 0) {
        m_pUi->RB_OverMinor->hide();
        m_nMinor = 1;
    }
    m_pUi->RB_Minor->setText(QString("%1.%2%3").arg(
        QString::number(m_nMajor), QString::number(m_nMinor), tr("Minor version (draft)")));
    return true;
}

void CCheckInDlg::OnEnChangeEditComments() {
    m_strComment = m_pUi->TE_Comment->document()->toRawText();
}

void CCheckInDlg::OnBnClickedOk() {
    if (m_pUi->CB_CheckType->isChecked())
        m_nKeepCheckedOut = 1;
    if (m_pUi->RB_Major->isChecked())
        m_nCheckInType = 1;
    else if (m_pUi->RB_Minor->isChecked())
        m_nCheckInType = 0;
    else if (m_pUi->RB_OverMinor->isChecked())
        m_nCheckInType = 2;
    accept();
}

void CCheckInDlg::RetractDialog() {
    m_pUi->LB_VersionType->hide();
    m_pUi->LB_VersionTypes->hide();
    m_pUi->RB_Major->hide();
    m_pUi->RB_Minor->hide();
    m_pUi->RB_OverMinor->hide();
}
