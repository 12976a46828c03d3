// "Checking for updates..." while the add-on catalogue runs its query, with a
// time limit. Always closes through reject(); the caller reads m_result:
// 1 the query finished, 0 the user cancelled, -1 time-out, failure or Escape.
#pragma once

#include <QDialog>
#include <QString>

class Ui_DlgUpdateChecking;
class QTimer;
class CReaderModuleManager;

class DlgUpdateChecking : public QDialog {
    Q_OBJECT
public:
    explicit DlgUpdateChecking(QString type, QWidget* parent = nullptr);
    ~DlgUpdateChecking() override;

    void setModuleManager(CReaderModuleManager* manager);
    // Starts the limit and the query; without a catalogue it does nothing.
    void startUpdateCheck();
    // Creates the limit timer on first use and (re)starts it.
    void startTimer(int milliseconds);

    // The limit startUpdateCheck() allows, 60000 ms; tests shorten it.
    static void setCheckTimeLimit(int milliseconds);
    static int checkTimeLimit() { return s_checkTimeLimitMs; }

    Ui_DlgUpdateChecking* ui;
    QTimer* m_timer;
    CReaderModuleManager* m_moduleManager;
    int m_result;

public slots:
    void checkFinsh();
    void on_cancelButton_clicked();
    void timeOut();

private:
    static int s_checkTimeLimitMs;
};
