// The two credential prompts: DomainLoginDlg for a server that keeps answering
// 401, WebDomainLogin for a page of the web sign-in. Neither stores anything;
// the caller reads the entries after exec().
#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class DomainLoginDlg;
class WebDomainLogin;
}  // namespace Ui

class DomainLoginDlg : public QDialog {
    Q_OBJECT
public:
    DomainLoginDlg(QString server, QWidget* parent);
    ~DomainLoginDlg() override;

    QString GetUserName() const { return m_strUserName; }
    QString GetPassword() const { return m_strPassword; }
    bool GetIsSaveInfo() const { return m_bSave; }
    // Fills in the user name field before the dialog is shown.
    void SetUserName(const QString& user);

protected:
    void showEvent(QShowEvent* event) override;

protected slots:
    void OnOK();

private:
    QString m_strUserName;
    QString m_strPassword;
    bool m_bSave = false;
    Ui::DomainLoginDlg* ui;
};

class WebDomainLogin : public QDialog {
    Q_OBJECT
public:
    explicit WebDomainLogin(QWidget* parent);
    ~WebDomainLogin() override;

    void GetUserInfo(QString& user, QString& password) const;
    bool IsSaveInfo();
    // A first line naming who asks (plain text: it carries the server's realm).
    void SetPrompt(const QString& text);

protected slots:
    void OnOK();

private:
    Ui::WebDomainLogin* ui;
    QString m_strUserName;
    QString m_strPassword;
    bool m_bSave = false;
};
