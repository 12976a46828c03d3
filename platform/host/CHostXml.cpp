#include "CHostXml.h"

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

void AppendEscaped(QByteArray& out, const CKV_WideStringC& text, bool attribute) {
    for (int i = 0; i < text.GetLength(); ++i) {
        const uint c = uint(text[i]);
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
            case '\r':
                out += "&#13;";
                break;
            case '\n':
                out += attribute ? "&#10;" : "\n";
                break;
            case '\t':
                out += attribute ? "&#9;" : "\t";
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
        AppendEscaped(out, attr->m_Value, true);
        out += '"';
    }
    if (e->CountChildren() == 0) {
        out += "/>";
        return;
    }
    out += '>';
    for (uint32 i = 0; i < e->CountChildren(); ++i) {
        if (e->GetChildType(i) == CXML_Element::Element) {
            if (depth < 4096)
                ComposeElement(out, e->GetElement(i), depth + 1);
        } else if (const CKV_WideStringL* text = e->GetContentPtr(i)) {
            AppendEscaped(out, *text, false);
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
