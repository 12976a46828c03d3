/*
 * Writes an element tree as UTF-8 XML text, either kept in memory or passed to a file in blocks. A
 * first walk over the tree checks the names and attribute entries, and only then does a second
 * walk write start tags, text and end tags, so a bad name stops the work before any output. Both
 * walks keep their own stack of frames instead of recursing, so deep nesting costs heap rather
 * than call stack. Output gathers in m_Buffer, which the Put functions append to and Drain empties
 * into the file. Failure travels up as false from the lowest append to the caller.
 */
#include "kv_xmlcomposer.h"

#include <string.h>

#include "kv_array.h"
#include "kv_xmlparser.h"

namespace {

// What happens to a character below 0x80 in a text: 0 copied, 1 an entity
// of kTextEntity, 2 a space (an entity at either end of the text), 3 a
// character XML cannot carry.
constexpr uint8 kCopy = 0, kEntity = 1, kSpace = 2, kBad = 3;

// Built at compile time and indexed by a character below 0x80; callers must test for that first.
// The tables differ because a quoted value can hold a plain apostrophe, ">" or space, while text
// turns the first two into entities and treats a space by its position.
struct AsciiClasses {
    uint8 text[128];
    uint8 attr[128];
    constexpr AsciiClasses() : text(), attr() {
        for (int c = 0; c < 128; c++) {
            uint8 k = kCopy;
            if (c < 0x20)
                k = c == '\t' || c == '\n' || c == '\r' ? kEntity : kBad;
            // Tab, newline and carriage return keep the entity class from k, since an XML reader
            // would turn them into spaces if they stood literally in an attribute value.
            attr[c] = c == '<' || c == '&' || c == '"' ? kEntity : k;
            if (c == '"' || c == '&' || c == '\'' || c == '<' || c == '>')
                k = kEntity;
            text[c] = c == ' ' ? kSpace : k;
        }
    }
};
constexpr AsciiClasses g_Classes;

// Meant only for characters classed kEntity or kSpace: anything not listed comes out as the entity
// for ">".
const char* Entity(uint32 c) {
    switch (c) {
        case '\t':
            return "&#x09;";
        case '\n':
            return "&#x0A;";
        case '\r':
            return "&#x0D;";
        case ' ':
            return "&#x20;";
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '\'':
            return "&apos;";
        case '<':
            return "&lt;";
        default:
            return "&gt;";
    }
}

// The most bytes one character can become (an entity; "]]>" splits into
// "]]]]><![CDATA[>", at most 13 bytes for its last character).
enum { kMaxPerChar = 13, kChunk = 4096 };

// What gathers before it goes to a file.
const int kFileBlock = 32768;

// Needs c of 0x80 or more, as there is no one-byte form here. For example 0xE9 gives 0xC3 0xA9.
// Surrogates, 0xFFFE, 0xFFFF and values above 0x10FFFF become U+FFFD, so a negative wchar_t cast
// to uint32 is replaced too.
inline uint8* PutChar(uint8* p, uint32 c) {
    if (c < 0x800) {
        *p++ = (uint8)(0xC0 | (c >> 6));
        *p++ = (uint8)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
            c = 0xFFFD;
        *p++ = (uint8)(0xE0 | (c >> 12));
        *p++ = (uint8)(0x80 | ((c >> 6) & 0x3F));
        *p++ = (uint8)(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        *p++ = (uint8)(0xF0 | (c >> 18));
        *p++ = (uint8)(0x80 | ((c >> 12) & 0x3F));
        *p++ = (uint8)(0x80 | ((c >> 6) & 0x3F));
        *p++ = (uint8)(0x80 | (c & 0x3F));
    } else {
        *p++ = 0xEF;
        *p++ = 0xBF;
        *p++ = 0xBD;
    }
    return p;
}

inline uint8* PutReplacement(uint8* p) {
    *p++ = 0xEF;
    *p++ = 0xBF;
    *p++ = 0xBD;
    return p;
}

inline uint8* PutEntity(uint8* p, uint32 c) {
    const char* e = Entity(c);
    size_t n = strlen(e);
    memcpy(p, e, n);
    return p + n;
}

// An empty string passes, which is how a missing prefix is accepted. A colon is refused because
// PutName writes the separator itself.
bool NameBytesOk(const CKV_ByteStringL& s) {
    for (int i = 0; i < s.GetLength(); i++) {
        uint8 c = s.GetPtr()[i];
        if (c == ':' || !g_KVCRT_XML_IsNameChar(c))
            return false;
    }
    return true;
}

// A prefix (maybe empty) and a non-empty name, neither with a colon, every
// byte a name byte and the first one able to start a name.
bool QualifiedNameOk(const CKV_ByteStringL& space, const CKV_ByteStringL& name) {
    if (name.IsEmpty() || !NameBytesOk(space) || !NameBytesOk(name))
        return false;
    uint8 first = space.IsEmpty() ? name.GetPtr()[0] : space.GetPtr()[0];
    return g_KVCRT_XML_IsNameIntro(first);
}

// An element whose children are being visited, with the index of the child to take next.
struct WalkFrame {
    const CXML_Element* m_pElement;
    uint32 m_nNext;
};

}  // namespace

// Must succeed before ComposeElement runs: StartTag uses attribute entries without a null test and
// writes names unescaped. A null root fails.
bool CXML_Composer::CheckNames(const CXML_Element* pRoot) {
    if (!pRoot)
        return false;
    CKV_ArrayTemplate<WalkFrame> stack;
    if (!stack.Add(WalkFrame{pRoot, 0}))
        return false;
    for (const CXML_Element* e = pRoot;;) {
        if (e) {
            if (!QualifiedNameOk(e->m_QSpaceName, e->m_TagName))
                return false;
            for (int i = 0; i < e->CountAttrs(); i++) {
                CXML_AttrEntry* a = e->m_AttrMap.GetAt(i);
                if (!a || !QualifiedNameOk(a->m_QSpaceName, a->m_AttrName))
                    return false;
            }
        }
        e = nullptr;
        while (stack.GetSize() > 0 && !e) {
            WalkFrame& top = stack[stack.GetSize() - 1];
            if (top.m_nNext >= top.m_pElement->CountChildren()) {
                stack.RemoveAt(stack.GetSize() - 1);
                continue;
            }
            // The index moves on before the child is entered, so the walk resumes at the next
            // sibling. A null result just keeps the loop going.
            e = top.m_pElement->GetElement(top.m_nNext++);
        }
        if (!e)
            return true;
        if (e->CountChildren() > 0 && !stack.Add(WalkFrame{e, 0}))
            return false;
    }
}

bool CXML_Composer::PutBytes(const char* p, int n) {
    return m_Buffer.AppendBlock(p, n);
}

bool CXML_Composer::PutName(const CKV_ByteStringL& space, const CKV_ByteStringL& name) {
    if (!space.IsEmpty() && (!PutBytes(space.GetCStr(), space.GetLength()) || !PutBytes(":", 1)))
        return false;
    return PutBytes(name.GetCStr(), name.GetLength());
}

namespace {

// Writes n characters through put, which stores one character at p and
// returns the byte after it; room is reserved a chunk at a time.
template <class PutOne>
bool PutChars(CKV_ByteTextBuf& buf, int n, PutOne put) {
    // Working in chunks bounds the reserve: 5000 characters take two passes, of 4096 and 904,
    // reserving 53248 and 11752 bytes. Within a pass nothing checks the space left, so put must
    // never write more than kMaxPerChar bytes.
    for (int start = 0; start < n; start += kChunk) {
        int end = n - start < kChunk ? n : start + kChunk;
        if (!buf.ExpandBuf((end - start) * kMaxPerChar) || !buf.m_pBuffer)
            return false;
        // Taken afresh in each pass, because expanding the buffer may move it.
        uint8* p = buf.m_pBuffer + buf.m_DataSize;
        for (int i = start; i < end; i++)
            p = put(p, i);
        buf.m_DataSize = (int32)(p - buf.m_pBuffer);
    }
    return true;
}

}  // namespace

bool CXML_Composer::PutAttrValue(const CKV_WideStringL& value) {
    const wchar_t* s = value.GetPtr();
    return PutChars(m_Buffer, value.GetLength(), [s](uint8* p, int i) {
        uint32 c = (uint32)s[i];
        if (c >= 0x80)
            return PutChar(p, c);
        uint8 k = g_Classes.attr[c];
        if (k == kCopy) {
            *p++ = (uint8)c;
            return p;
        }
        return k == kEntity ? PutEntity(p, c) : PutReplacement(p);
    });
}

// A null text counts as empty, though a CDATA section still gets its opening and closing marks.
bool CXML_Composer::PutText(const CKV_WideStringL* pText, bool bCDATA) {
    if (bCDATA && !PutBytes("<![CDATA[", 9))
        return false;
    const wchar_t* s = pText ? pText->GetPtr() : nullptr;
    int n = pText ? pText->GetLength() : 0;
    // Entities are not recognised inside CDATA, so characters are copied there. Raw text is copied
    // the same way, which leaves any "&" or "<" in it to act as markup.
    bool plain = bCDATA || m_bRawText;
    bool ok = PutChars(m_Buffer, n, [=](uint8* p, int i) {
        uint32 c = (uint32)s[i];
        if (c >= 0x80)
            return PutChar(p, c);
        uint8 k = g_Classes.text[c];
        // Tested before plain, so control characters XML cannot carry are replaced in raw text and
        // CDATA as well.
        if (k == kBad)
            return PutReplacement(p);
        if (k == kCopy) {
            *p++ = (uint8)c;
        } else if (plain) {
            // A section cannot hold its own end: "]]>" closes it after "]]"
            // and opens a new one for ">".
            if (bCDATA && c == '>' && i >= 2 && s[i - 1] == ']' && s[i - 2] == ']') {
                // The test looks back in the source text, not the output, so an end mark split
                // across two chunks is still found.
                memcpy(p, "]]><![CDATA[>", 13);
                p += 13;
            } else {
                *p++ = (uint8)c;
            }
        } else if (k == kSpace && i != 0 && i != n - 1) {
            *p++ = ' ';
        } else {
            // Reached by entity characters and by a space at either end: in " a b " the outer two
            // spaces become entities and the middle one stays. A lone space is an entity.
            p = PutEntity(p, c);
        }
        return p;
    });
    return ok && (!bCDATA || PutBytes("]]>", 3));
}

bool CXML_Composer::StartTag(const CXML_Element* e) {
    if (!PutBytes("<", 1) || !PutName(e->m_QSpaceName, e->m_TagName))
        return false;
    for (int i = 0; i < e->CountAttrs(); i++) {
        CXML_AttrEntry* a = e->m_AttrMap.GetAt(i);
        if (!PutBytes(" ", 1) || !PutName(a->m_QSpaceName, a->m_AttrName) || !PutBytes("=\"", 2) ||
            !PutAttrValue(a->m_Value) || !PutBytes("\"", 1))
            return false;
    }
    // A childless element is closed here. This condition must match the one in ComposeElement that
    // pushes a frame, since EndTag is called only for elements with a frame.
    if (e->CountChildren() == 0)
        return PutBytes("/>", 2) && PutLineBreak();
    return PutBytes(">", 1);
}

bool CXML_Composer::EndTag(const CXML_Element* e) {
    return PutBytes("</", 2) && PutName(e->m_QSpaceName, e->m_TagName) && PutBytes(">", 1) &&
           PutLineBreak();
}

// Without a file the bytes simply stay in m_Buffer. With atLeast 0, whatever is left is written.
bool CXML_Composer::Drain(IKV_FileWrite* pFile, int atLeast) {
    if (!pFile || m_Buffer.GetSize() == 0 || m_Buffer.GetSize() < atLeast)
        return true;
    bool ok = pFile->WriteBlock(m_Buffer.GetBuffer(), (size_t)m_Buffer.GetSize());
    // Cleared even when the write failed; the false result then ends the composing.
    m_Buffer.Clear();
    return ok;
}

// Leaves the last bytes in m_Buffer: the caller drains or copies them.
bool CXML_Composer::ComposeElement(const CXML_Element* pRoot, IKV_FileWrite* pFile) {
    CKV_ArrayTemplate<WalkFrame> stack;
    for (const CXML_Element* e = pRoot;;) {
        if (e) {
            // Output reaches the file at the start of an element once a
            // block of it has gathered: the buffer stays small without an
            // append for every element.
            if (!Drain(pFile, kFileBlock) || !StartTag(e))
                return false;
            if (e->CountChildren() > 0 && !stack.Add(WalkFrame{e, 0}))
                return false;
        }
        e = nullptr;
        while (stack.GetSize() > 0 && !e) {
            WalkFrame& top = stack[stack.GetSize() - 1];
            // Copied out because EndTag needs the element after RemoveAt has dropped the frame
            // that top refers to.
            const CXML_Element* parent = top.m_pElement;
            if (top.m_nNext >= parent->CountChildren()) {
                stack.RemoveAt(stack.GetSize() - 1);
                if (!EndTag(parent))
                    return false;
                continue;
            }
            uint32 i = top.m_nNext++;
            switch (parent->GetChildType(i)) {
                case CXML_Element::Element:
                    e = parent->GetElement(i);
                    break;
                case CXML_Element::Content:
                    if (!PutText(parent->GetContentPtr(i), parent->IsChildCDATA(i)))
                        return false;
                    break;
                // Other child types write nothing and are not an error.
                default:
                    break;
            }
        }
        if (!e)
            return true;
    }
}

// With a file, pOut is only emptied. A failure during the walk can leave earlier blocks already in
// the file.
bool CXML_Composer::Compose(const CXML_Element* pElement, IKV_FileWrite* pFile,
                            CKV_ByteStringL* pOut) {
    _IKV_Allocator* a = m_Buffer.GetAllocator();
    // Emptied first, so a failed check or walk leaves no old text behind. The old memory must
    // belong to this same allocator.
    if (pOut)
        pOut->Empty(a);
    bool ok = CheckNames(pElement) && ComposeElement(pElement, pFile) && Drain(pFile, 0);
    if (!ok) {
        m_Buffer.Clear();
        return false;
    }
    if (!pFile && pOut) {
        pOut->Set(m_Buffer.GetByteString(), a);
        // Set returns nothing, so a differing length is the sign that the copy did not succeed.
        if (pOut->GetLength() != m_Buffer.GetSize())
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- CXML_Element

CKV_ByteString CXML_Element::OutputStream(bool bRawText, bool bNoLineBreaks) const {
    // Calls the two steps directly instead of Compose, so the result is copied straight from
    // m_Buffer. Failure gives an empty string.
    CXML_Composer composer(GetAllocator(), bRawText, bNoLineBreaks);
    if (!composer.CheckNames(this) || !composer.ComposeElement(this, nullptr))
        return CKV_ByteString();
    return CKV_ByteString(composer.m_Buffer.GetBuffer(), composer.m_Buffer.GetSize());
}

void CXML_Element::OutputStream(CKV_ByteStringL& out, bool bRawText, bool bNoLineBreaks) const {
    CXML_Composer composer(GetAllocator(), bRawText, bNoLineBreaks);
    // The result is dropped; a caller can notice a bad name only by finding out empty.
    composer.Compose(this, nullptr, &out);
}

bool CXML_Element::OutputStream(IKV_FileWrite* pFile, bool bRawText, bool bNoLineBreaks) const {
    // Compose takes a null file to mean output in memory and could return true with nothing
    // delivered, so null is refused here.
    if (!pFile)
        return false;
    CXML_Composer composer(GetAllocator(), bRawText, bNoLineBreaks);
    return composer.Compose(this, pFile, nullptr);
}
