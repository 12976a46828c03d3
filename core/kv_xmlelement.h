// The XML element tree: elements with a namespace prefix, a tag name, an
// ordered attribute list and ordered children (elements or runs of text).
// Names are the document's UTF-8 bytes; values and texts are wide strings.
#ifndef KV_XMLELEMENT_H
#define KV_XMLELEMENT_H

#include "kv_array.h"
#include "kv_base.h"
#include "kv_memory.h"
#include "kv_string.h"

class IKV_FileRead;
class IKV_FileWrite;
class IKV_BufferRead;

// Splits at the first colon: the text before it is the prefix. Without a
// colon only the name is set; an empty input sets neither.
void KV_XML_SplitQualifiedName(const CKV_ByteStringC& bsFullName, CKV_ByteStringC& bsSpace,
                               CKV_ByteStringC& bsName);

struct CXML_TextNode : public CKV_Object {
    bool m_bCDATA;
    CKV_WideStringL m_Content;
};

struct CXML_AttrEntry {
    CKV_ByteStringL m_QSpaceName;
    CKV_ByteStringL m_AttrName;
    CKV_WideStringL m_Value;

    void Empty(_IKV_Allocator* pAllocator) {
        m_QSpaceName.Empty(pAllocator);
        m_AttrName.Empty(pAllocator);
        m_Value.Empty(pAllocator);
    }
};

// Attributes in the order they were first set. An empty prefix given to a
// lookup matches any stored prefix.
class CXML_AttrMap {
public:
    CXML_AttrMap() : m_pMap(nullptr) {}
    ~CXML_AttrMap() { RemoveAll(nullptr); }
    CXML_AttrMap(const CXML_AttrMap&) = delete;
    CXML_AttrMap& operator=(const CXML_AttrMap&) = delete;

    int GetSize() const { return m_pMap ? m_pMap->GetSize() : 0; }
    CXML_AttrEntry* GetAt(int index) const;
    const CKV_WideStringL* Lookup(const CKV_ByteStringC& space, const CKV_ByteStringC& name) const;
    void SetAt(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
               const CKV_WideStringC& value, _IKV_Allocator* pAllocator);
    void RemoveAt(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
                  _IKV_Allocator* pAllocator);
    void RemoveAll(_IKV_Allocator* pAllocator);
    // Adds an entry after the others without looking for a match.
    void Append(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
                const CKV_WideStringC& value, _IKV_Allocator* pAllocator);

    CKV_BasicArray* m_pMap;

private:
    int Find(const CKV_ByteStringC& space, const CKV_ByteStringC& name) const;
};

class CXML_Element : public CKV_Object {
public:
    enum ChildType { None = 0, Element = 1, Content = 2 };

    // Parses UTF-8 XML text into a tree the caller owns (null when the text
    // does not start with an element). A tree made with an allocator is
    // freed with KV_XML_DestroyElement and the same allocator.
    static CXML_Element* Parse(const void* pBuffer, size_t size, bool bSaveSpaceChars = false,
                               int64* pParsedSize = nullptr, _IKV_Allocator* pAllocator = nullptr,
                               bool bRawContent = false, bool bKeepSkippedSpace = false);
    static CXML_Element* Parse(IKV_FileRead* pFile, bool bSaveSpaceChars = false,
                               int64* pParsedSize = nullptr, _IKV_Allocator* pAllocator = nullptr,
                               bool bRawContent = false, bool bKeepSkippedSpace = false);
    static CXML_Element* Parse(IKV_BufferRead* pBuffer, bool bSaveSpaceChars = false,
                               int64* pParsedSize = nullptr, _IKV_Allocator* pAllocator = nullptr,
                               bool bRawContent = false, bool bKeepSkippedSpace = false);

    explicit CXML_Element(_IKV_Allocator* pAllocator = nullptr);
    CXML_Element(const CKV_ByteStringC& qSpace, const CKV_ByteStringC& tagName,
                 _IKV_Allocator* pAllocator = nullptr);
    CXML_Element(const CKV_ByteStringC& qTagName, _IKV_Allocator* pAllocator = nullptr);
    ~CXML_Element();
    CXML_Element(const CXML_Element&) = delete;
    CXML_Element& operator=(const CXML_Element&) = delete;

    void Empty();
    CXML_Element* Clone(_IKV_Allocator* pAllocator = nullptr) const;

    _IKV_Allocator* GetAllocator() const { return m_Children.m_pAllocator; }

    // Tag and namespace.
    void SetTag(const CKV_ByteStringC& qSpace, const CKV_ByteStringC& tagName);
    void SetTag(const CKV_ByteStringC& qTagName);
    CKV_ByteString GetTagName(bool bQualified = false) const;
    void GetTagName(CKV_ByteStringL& tagName, bool bQualified = false) const;
    CKV_ByteString GetNamespace(bool bQualified = false) const;
    void GetNamespace(CKV_ByteStringL& qSpace, bool bQualified = false) const;
    CKV_ByteString GetNamespaceURI(const CKV_ByteStringC& qName) const;
    void GetNamespaceURI(const CKV_ByteStringC& qName, CKV_ByteStringL& uri) const;
    CXML_Element* GetParent() const { return m_pParent; }

    // Attributes.
    int CountAttrs() const { return m_AttrMap.GetSize(); }
    void GetAttrByIndex(int index, CKV_ByteString& space, CKV_ByteString& name,
                        CKV_WideString& value) const;
    void GetAttrByIndex(int index, CKV_ByteStringL& space, CKV_ByteStringL& name,
                        CKV_WideStringL& value) const;
    bool HasAttr(const CKV_ByteStringC& qName) const;
    bool GetAttrValue(const CKV_ByteStringC& qName, CKV_WideString& attribute) const;
    bool GetAttrValue(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
                      CKV_WideString& attribute) const;
    const CKV_WideStringL* GetAttrValuePtr(const CKV_ByteStringC& qName) const;
    const CKV_WideStringL* GetAttrValuePtr(const CKV_ByteStringC& space,
                                           const CKV_ByteStringC& name) const;
    bool GetAttrInteger(const CKV_ByteStringC& qName, int& attribute) const;
    bool GetAttrInteger(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
                        int& attribute) const;
    bool GetAttrFloat(const CKV_ByteStringC& qName, float& attribute) const;
    bool GetAttrFloat(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
                      float& attribute) const;
    void SetAttrValue(const CKV_ByteStringC& qName, const CKV_WideStringC& value);
    void SetAttrValue(const CKV_ByteStringC& qName, int value);
    void SetAttrValue(const CKV_ByteStringC& qName, float value);
    void RemoveAttr(const CKV_ByteStringC& qName);

    // The tree below this element as XML text (kv_xmlcomposer.cpp). A tree
    // with a name that cannot be written gives "" or false; the file form
    // also gives false when an append fails.
    CKV_ByteString OutputStream(bool bRawText = false, bool bNoLineBreaks = false) const;
    void OutputStream(CKV_ByteStringL& out, bool bRawText = false,
                      bool bNoLineBreaks = false) const;
    bool OutputStream(IKV_FileWrite* pFile, bool bRawText = false,
                      bool bNoLineBreaks = false) const;

    // Children (elements and texts share one index).
    uint32 CountChildren() const { return (uint32)m_Children.GetSize() / 2; }
    ChildType GetChildType(uint32 index) const;
    CKV_WideString GetContent(uint32 index) const;
    const CKV_WideStringL* GetContentPtr(uint32 index) const;
    CXML_Element* GetElement(uint32 index) const;
    uint32 CountElements(const CKV_ByteStringC& space, const CKV_ByteStringC& tag) const;
    CXML_Element* GetElement(const CKV_ByteStringC& space, const CKV_ByteStringC& tag,
                             int index = 0) const;
    uint32 FindElement(CXML_Element* pChild) const;
    // True when the text run is a CDATA section.
    bool IsChildCDATA(uint32 index) const;

    // The element takes ownership of a child it accepts. A child that is
    // already a child here, this element itself or one of its ancestors is
    // refused (it would be owned twice or own itself).
    void AddChildElement(CXML_Element* pElement);
    void AddChildContent(const CKV_WideStringC& content, bool bCDATA = false);
    void InsertChildElement(uint32 index, CXML_Element* pElement);
    void InsertChildContent(uint32 index, const CKV_WideStringC& content, bool bCDATA = false);
    void RemoveChild(uint32 index);
    void RemoveChildren();

    CXML_Element* m_pParent;
    CKV_ByteStringL m_QSpaceName;
    CKV_ByteStringL m_TagName;
    CXML_AttrMap m_AttrMap;
    CKV_BasicArray m_Children;

private:
    friend class CXML_Parser;
    bool CanAdopt(const CXML_Element* pElement) const;
    bool AppendChild(ChildType type, void* p);
    bool InsertChild(uint32 index, ChildType type, void* p);
    CXML_TextNode* NewText(const CKV_WideStringC& content, bool bCDATA) const;
    void FreeChild(uintptr_t type, void* p);
};

// Elements and text records through an allocator (null: CKV_Object new and
// delete). Destroying an element frees its whole subtree.
CXML_Element* KV_XML_NewElement(_IKV_Allocator* pAllocator);
void KV_XML_DestroyElement(CXML_Element* pElement, _IKV_Allocator* pAllocator);

#endif  // KV_XMLELEMENT_H
