// The plug-in's page in the host's preferences ("ECM Integration"): how a
// SharePoint document is opened. Nothing is stored until the host asks the
// page to save; a cancelled preferences dialog writes nothing.
#pragma once

#include <QString>

#include "CPlgBaseDialog.h"
#include "KRHostAPI.h"

class QWidget;
class Ui_PreferenceSettingDlg;

class CPreferenceSettingDlg : public CPlgBaseDialog {
    Q_OBJECT
public:
    explicit CPreferenceSettingDlg(QWidget* parent);
    ~CPreferenceSettingDlg() override;

    // 0 ask each time, 1 check out and open, 2 open only; another stored
    // value is kept as it was read.
    int GetOpenBehavior() const { return m_nOpenBehavior; }
    int GetImanageBehavior() const { return m_nImanageBehavior; }

    void WriteSettingToRegistry();
    void WriteImanageSettingToRegistry();
    int GetPluginLoadBehavior(QString name);
    int GetEnablePluginValue(QString name);

    void SetNetDocCheckbox() {}
    void SavePro() {}
    QString ReadRegNdOfficeKey() { return QString(); }
    QString ReadRegNetdocumentKey() { return QString(); }
    QString ReadMachineRegNdNetdocKey() { return QString(); }
    bool IsWow64OS() { return true; }
    bool CreatNdofficeReg() { return true; }
    bool CreatNetdocumentReg() { return true; }
    bool ChangeNdofficeReg() { return true; }
    bool ChangeNetdocumentReg() { return true; }
    bool IfKeyExist() { return false; }

public slots:
    virtual bool OnInitDialog();
    void OnBnClickedJustOpenRadio();
    void OnBnClickedCheckOutOpenRadio();
    void OnBnClickedChooseYourself();
    void OnBnClickedRadioImanageOpen();
    void OnBnClickedRadioImanageCheckOpen();
    void OnBnClickedCheckNetdoc() {}

private:
    int m_nOpenBehavior;
    // Written back as read: another component owns this setting.
    int m_nImanageBehavior;
    Ui_PreferenceSettingDlg* m_pUi;
};

// The preference-page record's callbacks. The client data is the record's
// two-field block: the tab title's host string and the page.
struct KavriPreferPageCallbacks {
    static void KRPrefPageOnCreate(void* client, QWidget* parent);
    static void KRPrefPageOnDestroy(void* client);
    static void KRPrefPageOnSaveData(void* client);
    static void KRPrefPageOnGetTabTitle(void* client, _t_KZ_WideString* title);
};

// Fills the frame's preference-page seams; done by itself at load.
void InstallPreferencePageSeams();
