// Writes an element tree back as UTF-8 XML text: no declaration, no
// indentation, "\r\n" after closing and empty-element tags unless turned off.
// Characters that XML cannot carry go out as U+FFFD. A tree holding a name
// the parser would not read back whole is not written at all.
#ifndef KV_XMLCOMPOSER_H
#define KV_XMLCOMPOSER_H

#include "kv_base.h"
#include "kv_buffer.h"
#include "kv_stream.h"
#include "kv_string.h"
#include "kv_xmlelement.h"

class CXML_Composer {
public:
    CXML_Composer(_IKV_Allocator* pAllocator, bool bRawText, bool bNoLineBreaks)
        : m_Buffer(pAllocator), m_bRawText(bRawText), m_bNoLineBreaks(bNoLineBreaks) {}

    // Without a file the text goes to out; with one, everything is appended
    // to the file. False when a name cannot be written, memory runs out or an
    // append fails (out is then empty).
    bool Compose(const CXML_Element* pElement, IKV_FileWrite* pFile, CKV_ByteStringL* pOut);
    // One element and its subtree, walked without recursion.
    bool ComposeElement(const CXML_Element* pElement, IKV_FileWrite* pFile);

    // Whether every name of the tree reads back whole.
    static bool CheckNames(const CXML_Element* pElement);

    CKV_ByteTextBuf m_Buffer;
    bool m_bRawText;
    bool m_bNoLineBreaks;

private:
    bool Drain(IKV_FileWrite* pFile, int atLeast);
    bool StartTag(const CXML_Element* pElement);
    bool EndTag(const CXML_Element* pElement);
    bool PutText(const CKV_WideStringL* pText, bool bCDATA);
    bool PutAttrValue(const CKV_WideStringL& value);
    bool PutName(const CKV_ByteStringL& space, const CKV_ByteStringL& name);
    bool PutBytes(const char* p, int n);
    bool PutLineBreak() { return m_bNoLineBreaks || PutBytes("\r\n", 2); }
};

#endif  // KV_XMLCOMPOSER_H
