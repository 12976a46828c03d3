// Arbitrary bytes as the answers to the property calls (content types, one
// content type, the list, the item in both forms, the list collection and the update), parsed
// by the host and read into a properties manager. The first byte picks the
// reader; the manager's walk must stay consistent whatever the answer held.
#include <stdint.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <memory>

#include "CDocPropertiesMgr.h"
#include "CGetListCollectionCmd.h"
#include "CGetListContentTypesCmd.h"
#include "CHttpRequestHandler.h"
#include "CKRHost.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"
#include "KRPIMain.h"
#include "protocol_fuzz_host.h"

namespace {
// As the engine does: the text no reader wants is left out before parsing.
// The answer also arrives in pieces (split where its last byte says, then
// byte by byte): what is kept must not depend on where the pieces end.
void Load(CHttpSOAPCommand& cmd, const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    CHttpRequestHandler::DropElementText(bytes, cmd.UnreadElement());
    if (size_t(bytes.size()) > size)
        abort();
    if (!cmd.UnreadElement().isEmpty() && size > 0 && size <= 4096) {
        const char* text = reinterpret_cast<const char*>(data);
        const size_t cut = data[size - 1] % (size + 1);
        CElementTextDropper halves(cmd.UnreadElement());
        halves.Append(text, qint64(cut));
        halves.Append(text + cut, qint64(size - cut));
        CElementTextDropper bytewise(cmd.UnreadElement());
        for (size_t i = 0; i < size; ++i)
            bytewise.Append(text + i, 1);
        if (halves.Take() != bytes || bytewise.Take() != bytes)
            abort();
    }
    unsigned error = 0;
    cmd.Reply().Reset(KZXMLElementParse(bytes.constData(), unsigned(bytes.size()), false, &error));
}

void CheckWalk(CDocPropertiesMgr& m) {
    int n = 0;
    for (m.FistProperty(); !m.IsPropDone() && n <= m.Count(); m.NextProperty(), ++n) {
        CDocProperty* p = m.CurrentProp();
        if (!p || m.GetProperty(m.CurrentPropType()) != p)
            abort();
        (void)p->GetValue();
    }
    if (n != m.Count())
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    std::unique_ptr<CKRHost> host = FreshFuzzHost();
    {
        const uint8_t kind = data[0] % 6;
        ++data;
        --size;
        CURLanalyzer url("https://127.0.0.1:1/sites/s/Docs/a.pdf");
        CDocPropertiesMgr m;
        switch (kind) {
            case 0: {
                CGetListContentTypesCmd cmd(url, "{L}");
                Load(cmd, data, size);
                if (!cmd.GetContentTypesResult() && !cmd.m_strContentTypeID.isEmpty())
                    abort();
                break;
            }
            case 1:
            case 2: {
                // The same bytes through both field readers: the two paths differ.
                CGetListContentTypeCmd cmd(url, &m, "{L}", "0x01");
                Load(cmd, data, size);
                CGetDocPropsInfoHelper content(cmd.Reply(), &m,
                                               CGetDocPropsInfoHelper::CONTENT_TYPE);
                CGetDocPropsInfoHelper list(cmd.Reply(), &m, CGetDocPropsInfoHelper::LIST);
                if (!(kind == 1 ? content : list).GetUserDefinedColumnsResult() && m.Count() != 0)
                    abort();
                CheckWalk(m);
                break;
            }
            case 3: {
                m.CreateProperty("Text", "Title")->SetDisplayName("Title");
                m.CreateProperty("Computed", "Type")->SetDisplayName("Type");
                CGetListItemsCmd_PropValues cmd(url, &m, false, true);
                Load(cmd, data, size);
                if (!cmd.GetListItemsResult())
                    abort();
                if (m.IsPropsChanged())
                    abort();
                CheckWalk(m);
                // the same bytes as a list-query answer
                CGetListItemsCmd_PropValues rows(url, &m, false, true);
                Load(rows, data, size);
                if (!rows.GetListItemsResult2() || m.IsPropsChanged())
                    abort();
                CheckWalk(m);
                break;
            }
            case 4: {
                CGetListCollectionCmd cmd(url);
                Load(cmd, data, size);
                (void)cmd.GetItemCount("{L}");
                (void)cmd.GetListProperty("EnableVersioning");
                break;
            }
            case 5: {
                CUpdateListItemsCmd cmd(url, &m, true);
                Load(cmd, data, size);
                QString code = "unset", text = "unset";
                const bool ok = cmd.GetUpdateListItemsResult(code, text);
                if (!ok && (code.isEmpty() || CUpdateListItemsCmd::IsSuccessCode(code)))
                    abort();
                break;
            }
        }
        CheckWalk(m);
        m.Clean();
    }
    if (!host->CheckAtEnd())
        abort();
    return 0;
}
