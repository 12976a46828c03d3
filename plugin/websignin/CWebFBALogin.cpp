/*
 * Connects the request engine's sign-in interface to the modal web dialog: SignIn blocks until the
 * dialog ends, then turns its number into a Result.
 */
#include "CWebFBALogin.h"

#include "CResourcesMgr.h"
#include "CWebBrowserDlg.h"
#include "OCUtility.h"

bool CWebFBALogin::ExtractCookies(const QString& key) {
    return OCUtility::DoExtractCookies(key);
}

IFBALogin::Result CWebFBALogin::FromDialogResult(int result) {
    switch (result) {
        case 1:
            return SignedIn;
        case CWebBrowserDlg::LookupFailed:
            return Failed;
        // A 0 lands here for a closed window as well as for a return page reached without cookies.
        default:
            return Cancelled;
    }
}

IFBALogin::Result CWebFBALogin::SignIn(CURLanalyzer& target, bool formsSignIn) {
    return FromDialogResult(CResourcesMgr::GetInstance().WebBrowserDlgDoModal(target, formsSignIn));
}

CWebFBALogin& CWebFBALogin::Instance() {
    static CWebFBALogin s_login;
    return s_login;
}
