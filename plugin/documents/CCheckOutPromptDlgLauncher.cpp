// The open prompt's launcher: no dialog when the answer is already known (a
// document that is no PDF, or the answer remembered under "SPSetting").
#include <QFileInfo>

#include "CCheckOutPromptDlg.h"
#include "CResourcesMgr.h"
#include "KRHostCalls.h"

int CResourcesMgr::CheckOutPromptDlgDoModal(QString name, QString source, int& how) {
    if (!name.isEmpty()) {
        const int dot = name.lastIndexOf('.');
        const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
        if (suffix.compare("pdf", Qt::CaseInsensitive) != 0 &&
            suffix.compare("ppdf", Qt::CaseInsensitive) != 0) {
            how = 2;
            return 1;
        }
    }
    const int stored = KRRegistryReadInt(L"SPSetting", L"HowOpen");
    if (stored == 1 || stored == 2) {
        how = stored;
        return 1;
    }
    CCheckOutPromptDlg dlg(name, source, KRAppGetMainFrameWnd());
    const int result = dlg.exec();
    how = dlg.GetOpenChoice() == 1 ? 1 : 2;
    if (result == 1 && dlg.GetDontAskAgain())
        KRRegistryWriteInt(L"SPSetting", L"HowOpen", how);
    return result;
}
