// Arbitrary author-service pages through the four readers: values never run
// past an item, a list end or a line end.
#include <stdint.h>
#include <stdlib.h>

#include <QString>

#include "CMetaInfoCommands.h"
#include "CURLanalyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CURLanalyzer url("http://127.0.0.1:9/sites/a/Docs/a.pdf");
    const QString page = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    CGetDocsMetaInfoCmd docs(url, false, true);
    docs.SetReplyText(page);
    CGetWebMetaInfoCmd web(url);
    web.SetReplyText(page);
    const QString values[] = {docs.GetCheckOutUserName(), docs.GetListName(),
                              web.GetSiteUserName()};
    (void)docs.GetDocCanbeEdit();
    for (const QString& v : values)
        if (v.contains('\n') || v.contains('\r') || v != v.trimmed())
            abort();
    return 0;
}
