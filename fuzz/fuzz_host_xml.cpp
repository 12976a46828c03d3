// Parses arbitrary bytes as XML with the core parser, composes the tree as the
// host does for the plug-in, and parses that again: the second tree must equal
// the first (names, attributes in order, elements, and texts with adjacent
// runs joined; characters XML cannot carry come back as U+FFFD).
#include <stdint.h>
#include <stdlib.h>
#include <ctype.h>
#include <string.h>

#include <QByteArray>
#include <memory>

#include "CHostXml.h"
#include "kv_xml.h"

namespace {
// What the composer can carry of a text: U+FFFD for what XML cannot.
CKV_WideString Carried(const CKV_WideString& text) {
    CKV_WideString out;
    for (int i = 0; i < text.GetLength(); ++i)
        out += CHostXml::IsXmlChar(uint(text[i])) ? text[i] : wchar_t(0xFFFD);
    return out;
}

bool SameText(const CKV_WideString& a, const CKV_WideString& b) {
    return Carried(a) == b;
}

// Names the parser took from broken input but that are no XML names (empty,
// not starting like a name, or with blanks or markup bytes) are out of the
// composer's reach.
bool Writable(const CKV_ByteString& name, bool mayBeEmpty) {
    if (name.IsEmpty())
        return mayBeEmpty;
    const uint8_t first = uint8_t(name.GetCStr()[0]);
    if (!(isalpha(first) || first == '_' || first >= 0x80))
        return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        const uint8_t c = uint8_t(name.GetCStr()[i]);
        if (c <= 0x20 || c == 0x7F || c >= 0xFE || strchr("<>&\"'=/!?", c))
            return false;
    }
    return true;
}

bool AllWritable(const CXML_Element* e, int depth) {
    if (depth > 2000 || !Writable(e->GetNamespace(), true) || !Writable(e->GetTagName(), false))
        return false;
    for (int i = 0; i < e->CountAttrs(); ++i) {
        CKV_ByteString space, name;
        CKV_WideString value;
        e->GetAttrByIndex(i, space, name, value);
        if (!Writable(space, true) || !Writable(name, false))
            return false;
    }
    for (uint32 i = 0; i < e->CountChildren(); ++i)
        if (e->GetChildType(i) == CXML_Element::Element &&
            !AllWritable(e->GetElement(i), depth + 1))
            return false;
    return true;
}

bool Same(const CXML_Element* a, const CXML_Element* b, int depth) {
    if (depth > 2000)
        return true;
    if (a->GetTagName(true) != b->GetTagName(true) || a->CountAttrs() != b->CountAttrs())
        return false;
    for (int i = 0; i < a->CountAttrs(); ++i) {
        CKV_ByteString sa, na, sb, nb;
        CKV_WideString va, vb;
        a->GetAttrByIndex(i, sa, na, va);
        b->GetAttrByIndex(i, sb, nb, vb);
        if (sa != sb || na != nb || !SameText(va, vb))
            return false;
    }
    uint32 i = 0, j = 0;
    const uint32 n = a->CountChildren(), m = b->CountChildren();
    while (i < n || j < m) {
        CKV_WideString ta, tb;
        while (i < n && a->GetChildType(i) == CXML_Element::Content)
            ta += a->GetContent(i++);
        while (j < m && b->GetChildType(j) == CXML_Element::Content)
            tb += b->GetContent(j++);
        if (!SameText(ta, tb))
            return false;
        if (i < n && j < m) {
            if (!Same(a->GetElement(i++), b->GetElement(j++), depth + 1))
                return false;
        } else if (i < n || j < m) {
            return false;
        }
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<CXML_Element> first(CXML_Element::Parse(data, size, true));
    if (!first)
        return 0;
    const QByteArray composed = CHostXml::Compose(first.get());
    if (!AllWritable(first.get(), 0))
        return 0;
    std::unique_ptr<CXML_Element> second(
        CXML_Element::Parse(composed.constData(), size_t(composed.size()), true));
    if (!second || !Same(first.get(), second.get(), 0))
        abort();
    return 0;
}
