// Arbitrary XML through the host parser into the site-URL, segment and
// versions result readers: whatever the tree, a version read is digits.
#include <stdint.h>
#include <stdlib.h>

#include <QRegularExpression>

#include "CMetaInfoCommands.h"
#include "CURLCommands.h"
#include "protocol_fuzz_host.h"

// Three commands each get the same bytes as their reply tree, and their result readers are called
// on it directly. Only the version numbers are checked; the other two readers just have to cope
// with any tree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProtocolFuzzHost();
    static CURLanalyzer url("http://127.0.0.1:9/sites/a/Docs/a.pdf");
    // Parses anew on each call, so no two commands share a tree.
    auto parse = [&] {
        unsigned error = 0;
        return KZXMLElementParse(data, unsigned(size), false, &error);
    };
    {
        CWebURLFromPageURLCmd cmd(url, true);
        cmd.Reply().Reset(parse());
        WideString out;
        // Only a URL the reader reports as found goes on to the acceptance step.
        if (cmd.GetWebURLFromPageURL(out)) {
            QString web;
            CCommandURLLookup::AcceptWebURL(url, out.ToQString(), web);
        }
    }
    {
        CGetURLSegmentsCmd cmd(url);
        cmd.Reply().Reset(parse());
        WideString list, item;
        cmd.GetURLSegmentsResult(list, item);
    }
    {
        CGetDocVersionsCmd cmd(url);
        cmd.Reply().Reset(parse());
        WideString major, minor;
        cmd.GetVersionsResult(major, minor);
        // The group is optional, so a version left empty passes too.
        static const QRegularExpression digits("^([0-9]+)?$");
        if (!digits.match(major.ToQString()).hasMatch() ||
            !digits.match(minor.ToQString()).hasMatch())
            abort();
    }
    return 0;
}
