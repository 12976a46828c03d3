/*
 * Runs the modal editor for a single property, with a strategy object moving the value between the
 * property and the line edit. The constructor links strategy, dialog and property, then lets the
 * strategy fill the field; OK asks it to store the text. Failure in either direction is signalled
 * by an exception, caught in the dialog's own methods. At load, the text strategy's factory is
 * installed in CPropText.
 */
#include "CEditPropertyDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExp>

#include "CDocProperty.h"
#include "CGlobalHandler.h"
#include "CResourcesMgr.h"
#include "ui_EditPropertyDlg.h"

// ---- strategies ----

void CEditTextStrategy::CustomInitDialog() {
    if (!m_pDlg || !m_pProp)
        throw 0;
    QLineEdit* edit = m_pDlg->GetTitleEdit();
    if (auto* text = dynamic_cast<CPropText*>(m_pProp)) {
        // 0 stands for no limit and must not be passed on, because setMaxLength(0) would allow no
        // text at all.
        if (text->GetMaxLength() > 0)
            edit->setMaxLength(text->GetMaxLength());
    }
    edit->setText(m_pProp->GetValue());
    edit->selectAll();
}

void CEditTextStrategy::HandleChangePropValue() {
    if (!m_pDlg || !m_pProp)
        throw 0;
    // Trimming comes before the check, so a required property given only spaces is refused as
    // empty.
    m_pProp->ResetPropValue(m_pDlg->GetTitleEdit()->text().trimmed());
}

void CEditChoiceOrLookupStrategy::CustomInitDialog() {
    if (!m_pDlg || !m_pProp)
        throw 0;
}

// ---- the dialog ----

CEditPropertyDlg::CEditPropertyDlg(CDocProperty& property, CSimplePropEditStrategy* strategy,
                                   QWidget* parent)
    : CPlgBaseDialog(parent),
      m_pProp(&property),
      m_spStrategy(strategy),
      m_pUi(new Ui_EditPropertyDlg) {
    m_pUi->setupUi(this);
    m_pTitleLabel = m_pUi->LB_Title;
    m_pTitleEdit = m_pUi->LE_Title;
    // The display name comes from the server.
    m_pTitleLabel->setTextFormat(Qt::PlainText);
    // The links must be set before OnInitDialog, as the strategy's CustomInitDialog throws without
    // them.
    if (m_spStrategy) {
        m_spStrategy->m_pDlg = this;
        m_spStrategy->m_pProp = m_pProp;
    }
    connect(m_pUi->PB_Cancel, &QPushButton::clicked, this, &CEditPropertyDlg::reject);
    connect(m_pUi->PB_OK, &QPushButton::clicked, this, &CEditPropertyDlg::OnBnClickedOk);
    // Connected before the field is filled, so the initial text goes through the same cut as typed
    // text.
    connect(m_pTitleEdit, &QLineEdit::textChanged, this, &CEditPropertyDlg::OnTitleChanged);
    OnInitDialog();
}

CEditPropertyDlg::~CEditPropertyDlg() {
    delete m_pUi;
}

int CEditPropertyDlg::exec() {
    if (m_bRejectedAtStart)
        return QDialog::Rejected;
    return CPlgBaseDialog::exec();
}

bool CEditPropertyDlg::OnInitDialog() {
    try {
        // A missing strategy is thrown into the same catch as a failed fill, so both end in a
        // dialog that exec() will not show.
        if (!m_spStrategy)
            throw 0;
        m_spStrategy->CustomInitDialog();
    } catch (...) {
        m_bRejectedAtStart = true;
        reject();
    }
    m_pTitleLabel->setText(m_pProp->GetDisplayName());
    return true;
}

void CEditPropertyDlg::OnBnClickedOk() {
    try {
        if (m_spStrategy)
            m_spStrategy->HandleChangePropValue();
        accept();
    } catch (...) {
        // The message window gets this dialog as its parent. A handled error leaves the dialog
        // open for another try; an unhandled one closes it as rejected.
        m_pProp->InitErrorWnd(this);
        m_pProp->HandleError();
        if (!m_pProp->ErrorHandled())
            reject();
    }
}

void CEditPropertyDlg::OnTitleChanged(QString text) {
    // The class also holds "|": a pasted line break or bar cuts the value.
    const QRegExp cut("[\r\n|\n\n]", Qt::CaseSensitive, QRegExp::RegExp);
    const int at = cut.indexIn(text);
    // Pasting "a|b" finds the bar at 1 and sets "a". That emits textChanged again, and the nested
    // call finds nothing to cut, which ends the recursion.
    if (at >= 0)
        m_pTitleEdit->setText(text.left(at));
}

// ---- launcher and installation ----

int CResourcesMgr::EditPropertyDlgDoModal(CDocProperty& property,
                                          CSimplePropEditStrategy* strategy) {
    // The dialog owns the strategy, so it is gone when this returns; the property is only
    // referenced and must outlive the call.
    CEditPropertyDlg dlg(property, strategy, CGlobalHandler::GetInstance().GetTopParentWindow());
    return dlg.exec();
}

namespace {
// The property is ignored because the dialog's constructor links it to the strategy.
CSimplePropEditStrategy* CreateTextStrategy(CPropText*) {
    return new CEditTextStrategy;
}

struct Install {
    Install() { InstallPropertyEditors(); }
} s_install;
}  // namespace

void InstallPropertyEditors() {
    CPropText::s_pfnCreateTextStrategy = &CreateTextStrategy;
}
