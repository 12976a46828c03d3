// The module the reader loads. Its entry points, globals and the Qt plug-in
// object all come from the plug-in's libraries, linked in whole.
#include "CURLCommands.h"
#include "CWebFBALogin.h"

namespace {
// The URL model asks the server for site URLs and list and item identifiers
// through the commands; unit tests of the libraries keep the silent default.
struct InstallCommandLookup {
    InstallCommandLookup() { IURLLookup::install(&CCommandURLLookup::Instance()); }
} s_installCommandLookup;
// A 403 with the forms headers runs the web sign-in.
struct InstallWebSignIn {
    InstallWebSignIn() { IFBALogin::install(&CWebFBALogin::Instance()); }
} s_installWebSignIn;
}  // namespace
