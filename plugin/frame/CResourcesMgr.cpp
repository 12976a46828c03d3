/*
 * Turns message text into host message boxes. The fixed-purpose wrappers choose buttons and icon,
 * those taking a code or an insert first pass the text through FillTemplate, and they all end in
 * ShowMessageBox, which adds title and parent and returns the button pressed. The single instance
 * is built on the first GetInstance call.
 */
#include "CResourcesMgr.h"

#include "KRHostAPI.h"
#include "KRHostCalls.h"
#include "KRWrappers.h"

QString KVLoadString(QString text) {
    return text;
}

CResourcesMgr& CResourcesMgr::GetInstance() {
    static CResourcesMgr instance;
    return instance;
}

int CResourcesMgr::ShowMessageBox(QString text, int buttons, unsigned icon, QWidget* parent) {
    WideString title;
    KRAppGetAppTitle(title.GetAddress());
    // A null parent is allowed: the host's main frame then takes its place.
    if (!parent)
        parent = KRAppGetMainFrameWnd();
    return KRSysShowMessageBox(text, buttons, icon, title.ToQString(), 0, parent);
}

void CResourcesMgr::ShowMsgBoxInfo(QString text, QWidget* parent) {
    ShowMessageBox(text, KR_MB_OK, KR_ICON_INFORMATION, parent);
}

void CResourcesMgr::ShowMsgBoxWarning(QString text, QWidget* parent) {
    ShowMessageBox(text, KR_MB_OK, KR_ICON_WARNING, parent);
}

void CResourcesMgr::ShowMsgBoxError(QString text, QWidget* parent) {
    ShowMessageBox(text, KR_MB_OK, KR_ICON_ERROR, parent);
}

void CResourcesMgr::ShowMsgBoxErrorWithCode(QString text, unsigned code, QWidget* parent) {
    // The code is formatted as unsigned decimal although the marker reads "%d", so 0x80004005
    // shows as 2147500037, not as a negative number.
    ShowMessageBox(FillTemplate(text, "%d", QString::number(code)), KR_MB_OK, KR_ICON_ERROR,
                   parent);
}

int CResourcesMgr::ShowCombinedConfirmMsgBox(QString text, QString insert, bool flag,
                                             QWidget* parent) {
    return ShowMessageBox(FillTemplate(text, "%ls", insert), KR_MB_YES | KR_MB_NO,
                          flag ? KR_ICON_WARNING : KR_ICON_QUESTION, parent);
}

int CResourcesMgr::ShowCombinedMsgBox(QString text, QString insert, int buttons, unsigned icon,
                                      QWidget* parent) {
    return ShowMessageBox(FillTemplate(text, "%ls", insert), buttons, icon, parent);
}

QString CResourcesMgr::FillTemplate(const QString& text, const QString& marker,
                                    const QString& insert) {
    if (!text.contains(marker))
        return text;
    // The marker becomes "%1", then every "%1" takes the insert in one pass.
    QString tmpl = text;
    tmpl.replace(marker, "%1");
    QString out;
    int from = 0;
    for (int at = tmpl.indexOf("%1"); at >= 0; at = tmpl.indexOf("%1", from)) {
        out += tmpl.midRef(from, at - from);
        out += insert;
        // The search resumes in the template, behind the two-character marker, and never looks at
        // the insert. With "Error %d" and "404", the marker is found at 6, out becomes "Error 404"
        // and from is 8, leaving an empty tail.
        from = at + 2;
    }
    out += tmpl.midRef(from);
    return out;
}
