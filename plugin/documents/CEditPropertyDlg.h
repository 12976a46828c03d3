// The one-property "Edit" dialog and the edit strategies that give it its
// behaviour. A property makes its strategy; the dialog owns it from
// construction. Only the text strategy does anything: the other field types
// are never created as properties.
#pragma once

#include <QString>
#include <memory>

#include "CPlgBaseDialog.h"

class QLabel;
class QLineEdit;
class CDocProperty;
class CEditPropertyDlg;
class Ui_EditPropertyDlg;

class CSimplePropEditStrategy {
public:
    virtual ~CSimplePropEditStrategy() = default;
    // Fills the dialog from the property; throws the integer 0 when it cannot.
    virtual void CustomInitDialog() = 0;
    // Stores the edited value; a refused value throws the integer 0.
    virtual void HandleChangePropValue() {}

    // Set by the dialog's constructor.
    CEditPropertyDlg* m_pDlg = nullptr;
    CDocProperty* m_pProp = nullptr;
};

class CEditTextStrategy : public CSimplePropEditStrategy {
public:
    void CustomInitDialog() override;
    void HandleChangePropValue() override;
};

class CEditNoteStrategy : public CSimplePropEditStrategy {
public:
    void CustomInitDialog() override {}
};

class CEditNumOrCurStrategy : public CSimplePropEditStrategy {
public:
    void CustomInitDialog() override {}
    void ScientificNotationToNum(QString&) {}
    bool IsValidDigital(QString) { return false; }
    bool InputStringToNumber(QString&) { return true; }
};

class CEditBooleanStrategy : public CSimplePropEditStrategy {
public:
    void CustomInitDialog() override {}
};

class CEditDatetimeStrategy : public CSimplePropEditStrategy {
public:
    void CustomInitDialog() override {}
};

class CEditChoiceOrLookupStrategy : public CSimplePropEditStrategy {
public:
    explicit CEditChoiceOrLookupStrategy(bool lookup) : m_bLookup(lookup) {}
    void CustomInitDialog() override;
    void ShowComboboxChoice() {}
    void InitComboxChoiceOrLookup(bool) {}
    bool IsLookup() const { return m_bLookup; }

private:
    bool m_bLookup;
};

class CEditPropertyDlg : public CPlgBaseDialog {
    Q_OBJECT
public:
    // Takes over the strategy (which may be null: the dialog then rejects
    // itself at start).
    CEditPropertyDlg(CDocProperty& property, CSimplePropEditStrategy* strategy, QWidget* parent);
    ~CEditPropertyDlg() override;

    QLabel* GetTitleLabel() const { return m_pTitleLabel; }
    QLineEdit* GetTitleEdit() const { return m_pTitleEdit; }

    // A dialog that rejected itself while starting returns 0 without showing.
    int exec() override;

public slots:
    virtual bool OnInitDialog();
    void OnBnClickedOk();
    void OnTitleChanged(QString text);

private:
    CDocProperty* m_pProp;
    std::shared_ptr<CSimplePropEditStrategy> m_spStrategy;
    QLabel* m_pTitleLabel = nullptr;
    QLineEdit* m_pTitleEdit = nullptr;
    Ui_EditPropertyDlg* m_pUi;
    bool m_bRejectedAtStart = false;
};

// Makes CPropText's editor the text strategy; done by itself at load.
void InstallPropertyEditors();
