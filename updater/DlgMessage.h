// One message with an OK button and, when asked, a Cancel button. Always closes
// through reject(); the caller reads m_ok.
#pragma once

#include <QDialog>
#include <QString>

class Ui_DlgMessage;

class DlgMessage : public QDialog {
    Q_OBJECT
public:
    explicit DlgMessage(QWidget* parent = nullptr);
    ~DlgMessage() override;

    // Shown as plain text: the texts carry values from the add-on service.
    void setInformation(QString text);
    // A question with two answers: Cancel and an OK button with this text.
    void setOkButtonText(QString text);
    // A plain message: only OK.
    void setStandardButtonsOk();

    Ui_DlgMessage* ui;
    bool m_ok;

public slots:
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();
};
