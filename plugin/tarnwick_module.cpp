// The module the reader loads. Its entry points, globals and the Qt plug-in
// object all come from the plug-in's libraries, linked in whole.
#include "CURLCommands.h"

namespace {
// The URL model asks the server for site URLs and list and item identifiers
// through the commands; unit tests of the libraries keep the silent default.
struct InstallCommandLookup {
    InstallCommandLookup() { IURLLookup::install(&CCommandURLLookup::Instance()); }
} s_installCommandLookup;
}  // namespace
