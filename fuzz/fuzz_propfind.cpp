// Arbitrary multistatus answers into the listing and the folder probe: every
// entry kept has a usable name and, when it has one, an href on the listed
// server.
#include <stdint.h>
#include <stdlib.h>

#include <QUrl>

#include "CPropfindCmd.h"
#include "protocol_fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProtocolFuzzHost();
    const QString base = "http://127.0.0.1:9/sites/a/Docs/";
    unsigned error = 0;
    XMLElement tree;
    tree.Reset(KZXMLElementParse(data, unsigned(size), false, &error));
    DirectoryListing listing;
    CPropfindCmd::ReadListing(tree, base, listing);
    (void)CPropfindCmd::ReadIsFolder(tree);
    for (const auto& e : listing) {
        const QString& name = e.first;
        if (name.isEmpty() || name == "." || name == ".." || name.contains('/') ||
            name.contains(QChar(0)))
            abort();
        const _directory_info& info = e.second;
        if (info.bIsFolder == info.bSupported || info.dSize < 0)
            abort();
        if (!info.strHref.isEmpty()) {
            const QUrl u(info.strHref);
            if (u.host() != "127.0.0.1" || u.port(80) != 9 || u.scheme() != "http")
                abort();
        }
    }
    return 0;
}
