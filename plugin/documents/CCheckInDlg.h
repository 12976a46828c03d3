// The check-in dialog: the kind of version to check in (as far as the
// library's versioning offers a choice), a version comment, and whether the
// document stays checked out. Its launcher copies the results after exec()
// returned 1.
#pragma once

#include <QString>

#include "CPlgBaseDialog.h"

class Ui_CheckInDlg;

class CCheckInDlg : public CPlgBaseDialog {
    Q_OBJECT
public:
    // major.minor is the document's latest version; mode is the library's
    // versioning: 1 none, 2 major versions only, 3 major and minor (0 counts
    // as 1). Only mode 3 offers a choice of version.
    CCheckInDlg(int major, int minor, QWidget* parent, int mode);
    ~CCheckInDlg() override;

    int GetKeepCheckedOut() const { return m_nKeepCheckedOut; }
    // 0 minor version, 1 major version, 2 overwrite the current minor version.
    int GetCheckInType() const { return m_nCheckInType; }
    QString GetComment() const { return m_strComment; }

    void RetractDialog();

public slots:
    virtual bool OnInitDialog();
    void OnEnChangeEditComments();
    void OnBnClickedOk();

private:
    int m_nKeepCheckedOut;
    int m_nCheckInType;
    QString m_strComment;
    int m_nMajor;
    int m_nMinor;
    int m_nMode;
    Ui_CheckInDlg* m_pUi;
};
