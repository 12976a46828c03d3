// Parses arbitrary bytes, composes the tree, parses the text again and
// composes once more: the two texts must be equal and every composed text
// must parse. Adjacent text runs of one kind are merged first, as a reader
// merges them (the spaces at the ends of a run are written as references).
// The first byte picks whether white space is kept (then without line
// breaks, which would become text) and the line breaks.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kv_xml.h"

namespace {

void MergeRuns(CXML_Element* e) {
    for (uint32 i = 0; i < e->CountChildren(); i++) {
        if (CXML_Element* c = e->GetElement(i)) {
            MergeRuns(c);
            continue;
        }
        while (i + 1 < e->CountChildren() && e->GetChildType(i) == CXML_Element::Content &&
               e->GetChildType(i + 1) == CXML_Element::Content &&
               e->IsChildCDATA(i) == e->IsChildCDATA(i + 1)) {
            bool cdata = e->IsChildCDATA(i);
            CKV_WideString merged = e->GetContent(i);
            merged += e->GetContent(i + 1);
            e->RemoveChild(i + 1);
            e->RemoveChild(i);
            e->InsertChildContent(i, merged, cdata);
        }
    }
}

CKV_ByteString Compose(CXML_Element* e, bool noBreaks) {
    if (!e)
        return CKV_ByteString();
    MergeRuns(e);
    return e->OutputStream(false, noBreaks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    bool save = data[0] & 1;
    bool noBreaks = save || (data[0] & 2);
    data++;
    size--;

    CXML_Element* first = CXML_Element::Parse(data, size, save);
    CKV_ByteString t1 = Compose(first, noBreaks);
    delete first;
    if (t1.IsEmpty())
        return 0;  // no tree, or a name the composer will not write

    CXML_Element* second = CXML_Element::Parse(t1.GetPtr(), (size_t)t1.GetLength(), save);
    if (!second)
        abort();
    CKV_ByteString t2 = Compose(second, noBreaks);
    delete second;
    if (t2 != t1)
        abort();
    return 0;
}
