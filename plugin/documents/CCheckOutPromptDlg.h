// The check-out prompts. The open prompt asks, before a downloaded document
// is opened, whether to check it out first; the save prompt asks to check out
// a document the user saves without holding it. Neither talks to a server:
// the launcher reads the answer after exec().
#pragma once

#include <QString>

#include "CPlgBaseDialog.h"
#include "KRWrappers.h"

class Ui_CheckOutPromptDlg;
class Ui_CheckOutPromptWhenSaveDlg;

class CCheckOutPromptDlg : public CPlgBaseDialog {
    Q_OBJECT
public:
    // The name and source are shown as plain text: both come from the server.
    CCheckOutPromptDlg(QString name, QString source, QWidget* parent);
    ~CCheckOutPromptDlg() override;

    // 2 open only (also after Cancel), 1 check out and open.
    int GetOpenChoice() const { return m_nOpenChoice; }
    // The "Don't ask me again" box at Open or Check Out and Open; false after
    // Cancel or closing, whatever the box shows.
    bool GetDontAskAgain() const { return m_bDontAskAgain; }

public slots:
    virtual bool OnInitDialog();
    void OnBnClickedBtnCheckoutopen();
    void OnBnClickedOk();

private:
    int m_nOpenChoice;
    WideString m_wsFileName;
    WideString m_wsSource;
    bool m_bDontAskAgain;
    Ui_CheckOutPromptDlg* m_pUi;
};

// exec() returns 1 for "Check Out and Save", 0 otherwise.
class CCheckOutPromptWhenSaveDlg : public CPlgBaseDialog {
    Q_OBJECT
public:
    explicit CCheckOutPromptWhenSaveDlg(QWidget* parent);
    ~CCheckOutPromptWhenSaveDlg() override;

public slots:
    virtual bool OnInitDialog();

private:
    Ui_CheckOutPromptWhenSaveDlg* m_pUi;
};
