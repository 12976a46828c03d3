/*
 * Shows the two check-out questions and keeps the open prompt's answer in fields that outlive the
 * button click. Each constructor builds its widgets before calling its OnInitDialog(), which fills
 * them. The open prompt has two accepting buttons, told apart by the stored choice; the save
 * prompt has one, so the result of exec() is its whole answer.
 */
#include "CCheckOutPromptDlg.h"

#include <QIcon>
#include <string>

#include "KRHostCalls.h"
#include "KRWideText.h"
#include "ui_CheckOutPromptDlg.h"
#include "ui_CheckOutPromptWhenSaveDlg.h"

// A function of its own at global scope, since Q_INIT_RESOURCE cannot be used inside a namespace.
static void InitDocumentResources() {
    Q_INIT_RESOURCE(imagessp);
}

// The prompts carry the host application's title.
static QString KRHostAppTitle() {
    // The host fills the string through its address; a handle still null afterwards gives an empty
    // title.
    WideString title;
    KRAppGetAppTitle(title.GetAddress());
    return title.GetHandle() ? KRFromWide(KZWideStringCastToLPCWSTR(title)) : QString();
}

// The fields start as "open only" and "ask again". Cancel goes straight to reject() and changes
// neither, so these starting values are what the launcher then reads.
CCheckOutPromptDlg::CCheckOutPromptDlg(QString name, QString source, QWidget* parent)
    : CPlgBaseDialog(parent),
      m_nOpenChoice(2),
      m_bDontAskAgain(false),
      m_pUi(new Ui_CheckOutPromptDlg) {
    // Both texts must be stored before OnInitDialog() runs, as it fills the edit fields from them.
    KZWideStringFill(m_wsFileName, KRToWide(name).c_str());
    KZWideStringFill(m_wsSource, KRToWide(source).c_str());
    m_pUi->setupUi(this);
    // Registers the images before the icon path below is looked up.
    InitDocumentResources();
    m_pUi->LB_Question->setPixmap(QIcon(":/imagessp/information").pixmap(32, 32));
    OnInitDialog();
}

CCheckOutPromptDlg::~CCheckOutPromptDlg() {
    delete m_pUi;
}

bool CCheckOutPromptDlg::OnInitDialog() {
    setWindowTitle(KRHostAppTitle());
    m_pUi->LE_Name->setText(m_wsFileName.ToQString());
    m_pUi->LE_Source->setText(m_wsSource.ToQString());
    connect(m_pUi->PB_CheckoutOpen, &QPushButton::clicked, this,
            &CCheckOutPromptDlg::OnBnClickedBtnCheckoutopen);
    connect(m_pUi->PB_Open, &QPushButton::clicked, this, &CCheckOutPromptDlg::OnBnClickedOk);
    connect(m_pUi->PB_Cancel, &QPushButton::clicked, this, &CCheckOutPromptDlg::reject);
    return true;
}

void CCheckOutPromptDlg::OnBnClickedBtnCheckoutopen() {
    m_nOpenChoice = 1;
    m_bDontAskAgain = m_pUi->CB_ShowAgain->isChecked();
    accept();
}

void CCheckOutPromptDlg::OnBnClickedOk() {
    m_nOpenChoice = 2;
    // The box is read only in the two accepting handlers, so a tick followed by Cancel is not
    // kept.
    m_bDontAskAgain = m_pUi->CB_ShowAgain->isChecked();
    accept();
}

CCheckOutPromptWhenSaveDlg::CCheckOutPromptWhenSaveDlg(QWidget* parent)
    : CPlgBaseDialog(parent), m_pUi(new Ui_CheckOutPromptWhenSaveDlg) {
    m_pUi->setupUi(this);
    OnInitDialog();
    connect(m_pUi->PB_Cancel, &QPushButton::clicked, this, &CCheckOutPromptWhenSaveDlg::reject);
    connect(m_pUi->PB_Checkout, &QPushButton::clicked, this, &CCheckOutPromptWhenSaveDlg::accept);
}

CCheckOutPromptWhenSaveDlg::~CCheckOutPromptWhenSaveDlg() {
    delete m_pUi;
}

bool CCheckOutPromptWhenSaveDlg::OnInitDialog() {
    setWindowTitle(KRHostAppTitle());
    return true;
}
