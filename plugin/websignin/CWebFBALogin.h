// The request engine's forms sign-in through the web sign-in dialog.
#pragma once

#include "CHttpRequestState.h"

class CWebFBALogin : public IFBALogin {
public:
    bool ExtractCookies(const QString& key) override;
    // The dialog's 1 signs in, 2 (login page not found) fails, anything else
    // cancels.
    Result SignIn(CURLanalyzer& target, bool formsSignIn) override;
    static Result FromDialogResult(int result);

    static CWebFBALogin& Instance();
};
