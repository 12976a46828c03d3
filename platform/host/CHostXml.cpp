#include "CHostXml.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {
void AppendUtf8(QByteArray& out, uint cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool CHostXml::IsXmlChar(uint c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

namespace {
// A reader skips raw white space (and every control byte) that opens a run of
// text, and normalises line breaks: such characters go out as references. A
// character XML cannot carry at all (NUL, other controls, a lone surrogate)
// goes out as U+FFFD.
void AppendEscaped(QByteArray& out, const CKV_WideStringC& text, bool attribute, bool* runStart) {
    for (int i = 0; i < text.GetLength(); ++i) {
        const uint c = uint(text[i]);
        const bool opening = runStart && *runStart;
        if (runStart)
            *runStart = false;
        if (!CHostXml::IsXmlChar(c)) {
            AppendUtf8(out, 0xFFFD);  // XML has no way to carry it
            continue;
        }
        if (c < 0x20 || (c == ' ' && opening)) {
            out += "&#" + QByteArray::number(c) + ";";
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += attribute ? ">" : "&gt;";
                break;
            case '"':
                out += attribute ? "&quot;" : "\"";
                break;
            default:
                AppendUtf8(out, c);
        }
    }
}

void AppendName(QByteArray& out, const CKV_ByteStringL& space, const CKV_ByteStringL& name) {
    if (!space.IsEmpty()) {
        out.append(space.GetCStr(), space.GetLength());
        out += ':';
    }
    out.append(name.GetCStr(), name.GetLength());
}

void ComposeElement(QByteArray& out, const CXML_Element* e, int depth) {
    out += '<';
    AppendName(out, e->m_QSpaceName, e->m_TagName);
    for (int i = 0; i < e->m_AttrMap.GetSize(); ++i) {
        const CXML_AttrEntry* attr = e->m_AttrMap.GetAt(i);
        out += ' ';
        AppendName(out, attr->m_QSpaceName, attr->m_AttrName);
        out += "=\"";
        AppendEscaped(out, attr->m_Value, true, nullptr);
        out += '"';
    }
    if (e->CountChildren() == 0) {
        out += "/>";
        return;
    }
    out += '>';
    bool runStart = true;
    for (uint32 i = 0; i < e->CountChildren(); ++i) {
        if (e->GetChildType(i) == CXML_Element::Element) {
            if (depth < 4096)
                ComposeElement(out, e->GetElement(i), depth + 1);
            runStart = true;
        } else if (const CKV_WideStringL* text = e->GetContentPtr(i)) {
            AppendEscaped(out, *text, false, &runStart);
        }
    }
    out += "</";
    AppendName(out, e->m_QSpaceName, e->m_TagName);
    out += '>';
}
}  // namespace

QByteArray CHostXml::Compose(const CXML_Element* root) {
    QByteArray out;
    if (root)
        ComposeElement(out, root, 0);
    return out;
}

QString CHostXml::ToQString(const CKV_WideStringC& text) {
    QString out;
    out.reserve(text.GetLength());
    for (int i = 0; i < text.GetLength(); ++i) {
        uint cp = uint(text[i]);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(ushort(cp));
        }
    }
    return out;
}

namespace {
// Positions are valid only for the generation they were taken in.
std::atomic<quint64> s_generation{1};

struct Cursor {
    quint64 generation = 0;
    const CXML_Element* element = nullptr;
    std::string space, tag;
    int index = 0;        // the index answered last
    uint32 position = 0;  // its position among all children
};
// A walk over one element's children may run inside a walk over its parent's.
constexpr int kCursors = 4;
thread_local Cursor t_cursors[kCursors];
thread_local int t_nextCursor = 0;

// A lookup's names, measured once for all the children it looks at.
struct Names {
    const char* space;
    size_t spaceLength;
    const char* tag;
    size_t tagLength;
    Names(const char* s, const char* t)
        : space(s), spaceLength(s ? strlen(s) : 0), tag(t), tagLength(strlen(t)) {}
};

bool Same(const CKV_ByteStringL& stored, const char* text, size_t length) {
    return size_t(stored.GetLength()) == length &&
           (length == 0 || memcmp(stored.GetPtr(), text, length) == 0);
}

bool Matches(const CXML_Element* child, const Names& names) {
    if (names.spaceLength && !Same(child->m_QSpaceName, names.space, names.spaceLength))
        return false;
    return Same(child->m_TagName, names.tag, names.tagLength);
}

// The index-th child (element or text) when it is an element, else null;
// read from the child slots (type, pointer) without the bounds checks of
// GetElement, for a walk whose index stays below CountChildren.
CXML_Element* ElementAt(const CXML_Element* e, uint32 i) {
    void* const* slots = reinterpret_cast<void* const*>(e->m_Children.m_pData);
    return reinterpret_cast<uintptr_t>(slots[2 * i]) == CXML_Element::Element
               ? static_cast<CXML_Element*>(slots[2 * i + 1])
               : nullptr;
}

bool SameQuery(const Cursor& c, const CXML_Element* e, const char* space, const char* tag) {
    return c.element == e && c.tag == tag && c.space == (space ? space : "");
}
}  // namespace

void CHostXml::VoidCursors() {
    s_generation.fetch_add(1, std::memory_order_acq_rel);
}

void CHostXml::TreeChanging() {
    VoidCursors();
    TreesChanged();
}

CXML_Element* CHostXml::FindElement(const CXML_Element* e, const char* space, const char* tag,
                                    int index) {
    if (!e || !tag || index < 0)
        return nullptr;
    const uint32 n = e->CountChildren();
    const Names names(space, tag);
    // Index 0 is found near the start anyway; such lookups, which a walk makes
    // on every step inside the current child, keep the walk's cursor.
    if (index == 0) {
        for (uint32 i = 0; i < n; ++i) {
            CXML_Element* child = ElementAt(e, i);
            if (child && Matches(child, names))
                return child;
        }
        return nullptr;
    }
    const quint64 generation = s_generation.load(std::memory_order_acquire);
    Cursor* cursor = nullptr;
    for (Cursor& c : t_cursors)
        if (c.generation == generation && SameQuery(c, e, space, tag)) {
            cursor = &c;
            break;
        }
    uint32 start = 0;
    int skip = index;
    if (cursor && cursor->index <= index && cursor->position < n) {
        CXML_Element* at = ElementAt(e, cursor->position);
        if (at && Matches(at, names)) {
            if (cursor->index == index)
                return at;
            start = cursor->position + 1;
            skip = index - cursor->index - 1;
        }
    }
    for (uint32 i = start; i < n; ++i) {
        CXML_Element* child = ElementAt(e, i);
        if (!child || !Matches(child, names) || skip-- > 0)
            continue;
        if (!cursor) {
            cursor = &t_cursors[t_nextCursor];
            t_nextCursor = (t_nextCursor + 1) % kCursors;
            cursor->element = e;
            cursor->space = space ? space : "";
            cursor->tag = tag;
        }
        cursor->generation = generation;
        cursor->index = index;
        cursor->position = i;
        return child;
    }
    return nullptr;
}
