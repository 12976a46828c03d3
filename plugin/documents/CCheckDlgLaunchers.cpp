// The launchers of the check-in dialog and of the save-time check-out prompt.
#include "CCheckInDlg.h"
#include "CCheckOutPromptDlg.h"
#include "CGlobalHandler.h"
#include "CResourcesMgr.h"
#include "KRHostCalls.h"

int CResourcesMgr::CheckInDlgDoModal(_CheckInDlgInfo_* info, int major, int minor, int mode) {
    CCheckInDlg dialog(major, minor, KRAppGetMainFrameWnd(), mode);
    const int result = dialog.exec();
    // Copied only after OK: after a cancel the caller's block keeps what it held, and a null info
    // just drops the answers. The dialog is a local, so its results must be read before the
    // return.
    if (result == 1 && info) {
        info->keepCheckedOut = dialog.GetKeepCheckedOut();
        info->comment = dialog.GetComment();
        info->checkInType = dialog.GetCheckInType();
    }
    return result;
}

int CResourcesMgr::CheckOutPromptWhenSaveDlgDoModal() {
    CCheckOutPromptWhenSaveDlg dialog(CGlobalHandler::GetInstance().GetTopParentWindow());
    return dialog.exec();
}
