// Arbitrary bytes as the answers a check-in meets (the CheckInFile result or
// fault, the UpdateListItems result of the properties written before a retry,
// the list collection), parsed by the host parser and read by the commands'
// readers. The first byte picks the reader.
#include <stdint.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <memory>

#include "CCheckinCmd.h"
#include "CDocPropertiesMgr.h"
#include "CGetListCollectionCmd.h"
#include "CURLanalyzer.h"
#include "KRPIMain.h"
#include "protocol_fuzz_host.h"

namespace {
void Load(CHttpSOAPCommand& cmd, const uint8_t* data, size_t size) {
    unsigned error = 0;
    cmd.Reply().Reset(KZXMLElementParse(data, unsigned(size), false, &error));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    std::unique_ptr<CKRHost> host = FreshFuzzHost();
    {
        const uint8_t kind = data[0] % 3;
        ++data;
        --size;
        CURLanalyzer url("https://127.0.0.1:1/sites/s/Docs/a.pdf");
        switch (kind) {
            case 0: {
                CCheckinCmd cmd(url, 3, false);
                Load(cmd, data, size);
                const bool checkedIn = cmd.CheckInResult();
                QString reason = "unset";
                const bool fault = cmd.GetServerErrorString(reason);
                if (!fault && reason != QLatin1String("unset"))
                    abort();
                if (!cmd.Reply().GetHandle() && (checkedIn || fault))
                    abort();
                break;
            }
            case 1: {
                CDocPropertiesMgr m;
                CUpdateListItemsCmd cmd(url, &m, true);
                Load(cmd, data, size);
                QString code = "unset", text = "unset";
                const bool ok = cmd.GetUpdateListItemsResult(code, text);
                if (!ok && (code.isEmpty() || CUpdateListItemsCmd::IsSuccessCode(code)))
                    abort();
                break;
            }
            case 2: {
                CGetListCollectionCmd cmd(url);
                Load(cmd, data, size);
                (void)cmd.GetItemCount("{6B6A4F3E-1D2C-4C1B-9A8E-000000000002}");
                (void)cmd.GetListProperty("EnableMinorVersion");
                break;
            }
        }
    }
    if (!host->CheckAtEnd())
        abort();
    return 0;
}
