// Every message the plug-in shows goes through the host's message box, with the
// host's application title and, by default, its main window as parent.
#pragma once

#include <QString>

class QWidget;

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

private:
    CResourcesMgr() = default;
    CResourcesMgr(const CResourcesMgr&) = delete;
    CResourcesMgr& operator=(const CResourcesMgr&) = delete;
};
