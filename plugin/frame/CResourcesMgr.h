// Every message the plug-in shows goes through the host's message box, with the
// host's application title and, by default, its main window as parent.
#pragma once

#include <QString>

class QWidget;
class CDocPropertiesMgr;
class CDocProperty;
class CSimplePropEditStrategy;
class CURLanalyzer;

// What an accepted check-in dialog hands its caller.
struct _CheckInDlgInfo_ {
    int keepCheckedOut = 0;  // 1: stays checked out after the check-in
    QString comment;
    int checkInType = 0;  // 0 minor, 1 major, 2 overwrite the current minor version
};

// Callers pass their translated literal through it.
QString KVLoadString(QString text);

class CResourcesMgr {
public:
    static CResourcesMgr& GetInstance();

    void Init() {}
    void UnInit() {}

    // The button pressed (Ok 0x400, Yes 0x4000, No 0x10000).
    int ShowMessageBox(QString text, int buttons, unsigned icon, QWidget* parent);
    void ShowMsgBoxInfo(QString text, QWidget* parent);
    void ShowMsgBoxWarning(QString text, QWidget* parent);
    void ShowMsgBoxError(QString text, QWidget* parent);
    // Fills every "%d" of the text with the code; a text without one is shown
    // unchanged.
    void ShowMsgBoxErrorWithCode(QString text, unsigned code, QWidget* parent);
    // Yes and No, icon 0 with the flag, 2 without; fills every "%ls".
    int ShowCombinedConfirmMsgBox(QString text, QString insert, bool flag, QWidget* parent);
    int ShowCombinedMsgBox(QString text, QString insert, int buttons, unsigned icon,
                           QWidget* parent);

    // Puts the insert in place of every marker of the template, once: an
    // insert holding "%1", "%d" or "%ls" stays as it is. A template without
    // the marker is returned unchanged.
    static QString FillTemplate(const QString& text, const QString& marker, const QString& insert);

    // Modal launchers: each builds its dialog on its own stack, runs exec()
    // and copies out what the caller needs. An exec result of 1 means
    // accepted. The dialogs live above the frame, so each launcher is defined
    // beside the dialog it runs.
    int CheckInDlgDoModal(_CheckInDlgInfo_* info, int major, int minor, int mode);
    int DocPropertyDlgDoModal(CDocPropertiesMgr* manager, bool forSave, bool flag, bool itemExists);
    int WebBrowserDlgDoModal(CURLanalyzer& url, bool formsSignIn);
    int AddSPPlaceDlgDoModal(QString& url);
    int SPSiteBrowseDlgDoModal(QString const& url, QString site, bool, bool registerSite, bool,
                               bool);
    int CheckOutPromptWhenSaveDlgDoModal();
    int CheckOutPromptDlgDoModal(QString name, QString source, int& how);
    int EditPropertyDlgDoModal(CDocProperty& property, CSimplePropEditStrategy* strategy);

private:
    CResourcesMgr() = default;
    CResourcesMgr(const CResourcesMgr&) = delete;
    CResourcesMgr& operator=(const CResourcesMgr&) = delete;
};
