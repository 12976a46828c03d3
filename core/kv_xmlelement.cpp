/*
 * Builds, queries, edits, copies and frees an in-memory tree of XML elements. Names are split at
 * the colon and compared by one rule, NameMatches, which serves both attribute lookup and the
 * search for children by tag. Children sit in one flat array as pairs of slots, a type and then a
 * pointer, so child i occupies slots 2i and 2i+1. That array also holds the element's allocator,
 * through which its strings, attributes, text records and child elements are freed. A child must
 * therefore come from the same allocator as its parent. Deep trees are freed and cloned with
 * loops, not recursion.
 */
#include "kv_xmlelement.h"

#include <new>

#include "kv_format.h"
#include "kv_system.h"
#include "kv_utf8.h"

// ---------------------------------------------------------------- names

void KV_XML_SplitQualifiedName(const CKV_ByteStringC& bsFullName, CKV_ByteStringC& bsSpace,
                               CKV_ByteStringC& bsName) {
    int len = bsFullName.GetLength();
    if (len == 0)
        return;
    const uint8* p = bsFullName.GetPtr();
    // Only the first colon counts: "xml:lang" splits at i = 3 into "xml" and the remaining 8 - 3 -
    // 1 = 4 bytes, "lang", while "a:b:c" gives "a" and "b:c".
    for (int i = 0; i < len; i++) {
        if (p[i] == ':') {
            bsSpace = CKV_ByteStringC(p, i);
            bsName = CKV_ByteStringC(p + i + 1, len - i - 1);
            return;
        }
    }
    // The prefix argument keeps whatever it held, so callers pass in a fresh empty one.
    bsName = bsFullName;
}

namespace {

// The rule is one-sided: an empty wanted prefix accepts any stored prefix, but a wanted prefix
// never accepts an entry stored without one. Asking for "lang" finds xml:lang; asking for
// "xml:lang" does not find a plain lang.
bool NameMatches(const CKV_ByteStringL& storedSpace, const CKV_ByteStringL& storedName,
                 const CKV_ByteStringC& space, const CKV_ByteStringC& name) {
    if (!space.IsEmpty() && !storedSpace.Equal(space))
        return false;
    return storedName.Equal(name);
}

// Makes a record with plain new, or in memory taken from the allocator, where a failed allocation
// gives null. The record must go back through FreeRecord with the same allocator, since the two
// kinds of memory are released differently.
template <class T>
T* NewRecord(_IKV_Allocator* a) {
    if (!a)
        return new T;
    void* p = a->Alloc(a, sizeof(T));
    return p ? new (p) T : nullptr;
}

template <class T>
void FreeRecord(T* p, _IKV_Allocator* a) {
    if (!p)
        return;
    if (!a) {
        delete p;
        return;
    }
    // Memory from the allocator was filled by placement new, so the destructor has to be called by
    // hand before the block is returned.
    p->~T();
    a->Free(a, p);
}

// Turns each byte into one wide character without decoding, which suits the ASCII digits and signs
// of formatted numbers. UTF-8 text above 0x7F would come out as separate characters. Without a
// buffer the result is an empty string.
CKV_WideString Widen(const char* text, int len) {
    CKV_WideString s;
    wchar_t* w = s.GetBuffer(len);
    if (!w)
        return s;
    // The cast to uint8 keeps a byte such as 0xE9 from being sign-extended into a huge or negative
    // wide character.
    for (int i = 0; i < len; i++)
        w[i] = (wchar_t)(uint8)text[i];
    s.ReleaseBuffer(len);
    return s;
}

}  // namespace

CXML_Element* KV_XML_NewElement(_IKV_Allocator* pAllocator) {
    if (!pAllocator)
        return new CXML_Element(nullptr);
    void* p = pAllocator->Alloc(pAllocator, sizeof(CXML_Element));
    return p ? new (p) CXML_Element(pAllocator) : nullptr;
}

void KV_XML_DestroyElement(CXML_Element* pElement, _IKV_Allocator* pAllocator) {
    FreeRecord(pElement, pAllocator);
}

// ---------------------------------------------------------------- CXML_AttrMap

CXML_AttrEntry* CXML_AttrMap::GetAt(int index) const {
    if (!m_pMap)
        return nullptr;
    return reinterpret_cast<CXML_AttrEntry*>(m_pMap->GetDataPtr(index));
}

// Linear search for the first match in stored order. With an empty prefix and both a:id and b:id
// stored, "id" finds whichever was added first.
int CXML_AttrMap::Find(const CKV_ByteStringC& space, const CKV_ByteStringC& name) const {
    int n = GetSize();
    for (int i = 0; i < n; i++) {
        CXML_AttrEntry* e = GetAt(i);
        if (NameMatches(e->m_QSpaceName, e->m_AttrName, space, name))
            return i;
    }
    return -1;
}

const CKV_WideStringL* CXML_AttrMap::Lookup(const CKV_ByteStringC& space,
                                            const CKV_ByteStringC& name) const {
    int i = Find(space, name);
    return i < 0 ? nullptr : &GetAt(i)->m_Value;
}

// Overwrites the first match or adds a new entry at the end. The match follows the loose prefix
// rule, so setting "lang" when only xml:lang is stored changes the value of xml:lang and adds
// nothing.
void CXML_AttrMap::SetAt(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
                         const CKV_WideStringC& value, _IKV_Allocator* pAllocator) {
    int i = Find(space, name);
    if (i >= 0) {
        GetAt(i)->m_Value.Set(value, pAllocator);
        return;
    }
    Append(space, name, value, pAllocator);
}

void CXML_AttrMap::Append(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
                          const CKV_WideStringC& value, _IKV_Allocator* pAllocator) {
    // The array is created with the first attribute, so an element without attributes carries only
    // a null pointer. If this or the later growth fails, the attribute is not added and the caller
    // is not told.
    if (!m_pMap) {
        if (pAllocator) {
            void* p = pAllocator->Alloc(pAllocator, sizeof(CKV_BasicArray));
            m_pMap = p ? new (p) CKV_BasicArray(sizeof(CXML_AttrEntry), pAllocator) : nullptr;
        } else {
            m_pMap = new CKV_BasicArray(sizeof(CXML_AttrEntry), nullptr);
        }
        if (!m_pMap)
            return;
    }
    int n = m_pMap->GetSize();
    if (!m_pMap->SetSize(n + 1, -1))
        return;
    // The entry is looked up only after the resize, because growing the array may move its
    // storage.
    CXML_AttrEntry* e = GetAt(n);
    e->m_QSpaceName.Set(space, pAllocator);
    e->m_AttrName.Set(name, pAllocator);
    e->m_Value.Set(value, pAllocator);
}

void CXML_AttrMap::RemoveAt(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
                            _IKV_Allocator* pAllocator) {
    int i = Find(space, name);
    if (i < 0)
        return;
    // The array knows its entries only by their size and cannot release the strings inside them,
    // so they are emptied first. After the removal, index i would name a different entry.
    GetAt(i)->Empty(pAllocator);
    m_pMap->RemoveAt(i, 1);
}

void CXML_AttrMap::RemoveAll(_IKV_Allocator* pAllocator) {
    if (!m_pMap)
        return;
    int n = m_pMap->GetSize();
    for (int i = 0; i < n; i++)
        GetAt(i)->Empty(pAllocator);
    m_pMap->SetSize(0, -1);
    FreeRecord(m_pMap, pAllocator);
    // A null map lets a second call return at once. The map's destructor depends on this: it
    // passes no allocator, so an owner that uses one must have emptied the map before.
    m_pMap = nullptr;
}

// ---------------------------------------------------------------- construction

CXML_Element::CXML_Element(_IKV_Allocator* pAllocator)
    : m_pParent(nullptr), m_Children(sizeof(void*), pAllocator) {}

CXML_Element::CXML_Element(const CKV_ByteStringC& qSpace, const CKV_ByteStringC& tagName,
                           _IKV_Allocator* pAllocator)
    : m_pParent(nullptr), m_Children(sizeof(void*), pAllocator) {
    // The tag is set in the body because SetTag reads the allocator from m_Children, which has to
    // be constructed by then.
    SetTag(qSpace, tagName);
}

CXML_Element::CXML_Element(const CKV_ByteStringC& qTagName, _IKV_Allocator* pAllocator)
    : m_pParent(nullptr), m_Children(sizeof(void*), pAllocator) {
    SetTag(qTagName);
}

CXML_Element::~CXML_Element() {
    // Must run here, while m_Children still exists to supply the allocator. The destructors of the
    // strings and the attribute map are not given one.
    Empty();
}

void CXML_Element::Empty() {
    _IKV_Allocator* a = GetAllocator();
    m_QSpaceName.Empty(a);
    m_TagName.Empty(a);
    m_AttrMap.RemoveAll(a);
    RemoveChildren();
}

// ---------------------------------------------------------------- tag and namespace

void CXML_Element::SetTag(const CKV_ByteStringC& qSpace, const CKV_ByteStringC& tagName) {
    _IKV_Allocator* a = GetAllocator();
    m_QSpaceName.Set(qSpace, a);
    m_TagName.Set(tagName, a);
}

void CXML_Element::SetTag(const CKV_ByteStringC& qTagName) {
    CKV_ByteStringC space, name;
    // A name without a colon leaves the space empty, so setting a new tag this way also clears an
    // earlier prefix.
    KV_XML_SplitQualifiedName(qTagName, space, name);
    SetTag(space, name);
}

CKV_ByteString CXML_Element::GetTagName(bool bQualified) const {
    if (bQualified && !m_QSpaceName.IsEmpty()) {
        CKV_ByteString s(m_QSpaceName);
        s += ':';
        s += CKV_ByteStringC(m_TagName);
        return s;
    }
    return CKV_ByteString(CKV_ByteStringC(m_TagName));
}

void CXML_Element::GetTagName(CKV_ByteStringL& tagName, bool bQualified) const {
    // The string is filled with this element's allocator, so the caller has to empty it with that
    // same allocator. This holds for the other getters that fill an L string too.
    _IKV_Allocator* a = GetAllocator();
    if (bQualified && !m_QSpaceName.IsEmpty()) {
        CKV_ByteString s = GetTagName(true);
        tagName.Set(s, a);
        return;
    }
    tagName.Set(m_TagName, a);
}

CKV_ByteString CXML_Element::GetNamespace(bool bQualified) const {
    // Qualified here means the prefix as written, such as "x"; otherwise the prefix is resolved to
    // the URI it is bound to.
    if (bQualified)
        return CKV_ByteString(CKV_ByteStringC(m_QSpaceName));
    return GetNamespaceURI(m_QSpaceName);
}

void CXML_Element::GetNamespace(CKV_ByteStringL& qSpace, bool bQualified) const {
    if (bQualified)
        qSpace.Set(m_QSpaceName, GetAllocator());
    else
        GetNamespaceURI(m_QSpaceName, qSpace);
}

namespace {

// Finds the nearest declaration by walking from the element up to the root. In <a
// xmlns:x="u"><x:b/></a>, asking b for "x" finds nothing on b, then the attribute with prefix
// xmlns and name x on a, giving "u". An empty prefix looks for plain xmlns. A declaration with an
// empty value still ends the search.
const CKV_WideStringL* FindNamespaceDecl(const CXML_Element* e, const CKV_ByteStringC& prefix) {
    for (; e; e = e->m_pParent) {
        const CKV_WideStringL* v = prefix.IsEmpty() ? e->m_AttrMap.Lookup("", "xmlns")
                                                    : e->m_AttrMap.Lookup("xmlns", prefix);
        if (v)
            return v;
    }
    return nullptr;
}

}  // namespace

CKV_ByteString CXML_Element::GetNamespaceURI(const CKV_ByteStringC& qName) const {
    const CKV_WideStringL* v = FindNamespaceDecl(this, qName);
    if (!v)
        return CKV_ByteString();
    return KV_UTF8Encode(v->GetPtr(), v->GetLength());
}

void CXML_Element::GetNamespaceURI(const CKV_ByteStringC& qName, CKV_ByteStringL& uri) const {
    const CKV_WideStringL* v = FindNamespaceDecl(this, qName);
    // Without a declaration the output keeps its former content, unlike the returning form, which
    // gives an empty string.
    if (v)
        KV_UTF8Encode(v->GetPtr(), v->GetLength(), uri, GetAllocator());
}

// ---------------------------------------------------------------- attributes

void CXML_Element::GetAttrByIndex(int index, CKV_ByteString& space, CKV_ByteString& name,
                                  CKV_WideString& value) const {
    CXML_AttrEntry* e = m_AttrMap.GetAt(index);
    if (!e)
        return;
    space = CKV_ByteStringC(e->m_QSpaceName);
    name = CKV_ByteStringC(e->m_AttrName);
    value = CKV_WideStringC(e->m_Value);
}

void CXML_Element::GetAttrByIndex(int index, CKV_ByteStringL& space, CKV_ByteStringL& name,
                                  CKV_WideStringL& value) const {
    CXML_AttrEntry* e = m_AttrMap.GetAt(index);
    if (!e)
        return;
    _IKV_Allocator* a = GetAllocator();
    space.Set(e->m_QSpaceName, a);
    name.Set(e->m_AttrName, a);
    value.Set(e->m_Value, a);
}

// The pointer leads into the attribute's own entry, so it must not be kept across a change to this
// element's attributes.
const CKV_WideStringL* CXML_Element::GetAttrValuePtr(const CKV_ByteStringC& space,
                                                     const CKV_ByteStringC& name) const {
    return m_AttrMap.Lookup(space, name);
}

const CKV_WideStringL* CXML_Element::GetAttrValuePtr(const CKV_ByteStringC& qName) const {
    CKV_ByteStringC space, name;
    KV_XML_SplitQualifiedName(qName, space, name);
    return m_AttrMap.Lookup(space, name);
}

bool CXML_Element::HasAttr(const CKV_ByteStringC& qName) const {
    return GetAttrValuePtr(qName) != nullptr;
}

bool CXML_Element::GetAttrValue(const CKV_ByteStringC& qName, CKV_WideString& attribute) const {
    const CKV_WideStringL* v = GetAttrValuePtr(qName);
    if (!v)
        return false;
    attribute = CKV_WideStringC(*v);
    return true;
}

bool CXML_Element::GetAttrValue(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
                                CKV_WideString& attribute) const {
    const CKV_WideStringL* v = GetAttrValuePtr(space, name);
    if (!v)
        return false;
    attribute = CKV_WideStringC(*v);
    return true;
}

bool CXML_Element::GetAttrInteger(const CKV_ByteStringC& qName, int& attribute) const {
    // True means the attribute exists, not that its text is a number. When it is missing, the
    // output is left alone, so a caller can preset a default. The float forms behave the same way.
    const CKV_WideStringL* v = GetAttrValuePtr(qName);
    if (!v)
        return false;
    attribute = v->GetInteger();
    return true;
}

bool CXML_Element::GetAttrInteger(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
                                  int& attribute) const {
    const CKV_WideStringL* v = GetAttrValuePtr(space, name);
    if (!v)
        return false;
    attribute = v->GetInteger();
    return true;
}

bool CXML_Element::GetAttrFloat(const CKV_ByteStringC& qName, float& attribute) const {
    const CKV_WideStringL* v = GetAttrValuePtr(qName);
    if (!v)
        return false;
    attribute = v->GetFloat();
    return true;
}

bool CXML_Element::GetAttrFloat(const CKV_ByteStringC& space, const CKV_ByteStringC& name,
                                float& attribute) const {
    const CKV_WideStringL* v = GetAttrValuePtr(space, name);
    if (!v)
        return false;
    attribute = v->GetFloat();
    return true;
}

void CXML_Element::SetAttrValue(const CKV_ByteStringC& qName, const CKV_WideStringC& value) {
    CKV_ByteStringC space, name;
    KV_XML_SplitQualifiedName(qName, space, name);
    m_AttrMap.SetAt(space, name, value, GetAllocator());
}

void CXML_Element::SetAttrValue(const CKV_ByteStringC& qName, int value) {
    // The longest value, "-2147483648", takes 11 characters and a terminator, so 16 bytes are
    // enough.
    char buf[16];
    KVSYS_itoa(value, buf, 10);
    CKV_WideString w = Widen(buf, (int)strlen(buf));
    SetAttrValue(qName, CKV_WideStringC(w));
}

void CXML_Element::SetAttrValue(const CKV_ByteStringC& qName, float value) {
    char buf[32];
    // The length comes from the return value, so no terminator in the buffer is relied on.
    int len = KV_ftoa(value, buf, 0);
    CKV_WideString w = Widen(buf, len);
    SetAttrValue(qName, CKV_WideStringC(w));
}

void CXML_Element::RemoveAttr(const CKV_ByteStringC& qName) {
    CKV_ByteStringC space, name;
    KV_XML_SplitQualifiedName(qName, space, name);
    m_AttrMap.RemoveAt(space, name, GetAllocator());
}

// ---------------------------------------------------------------- children

namespace {

// Reads the first slot of a pair, the type stored as a pointer-sized integer. Neither this nor
// SlotPtr checks the range; callers compare the index with CountChildren first.
inline uintptr_t SlotType(const CKV_BasicArray& a, uint32 index) {
    return reinterpret_cast<uintptr_t*>(a.m_pData)[index * 2];
}
inline void* SlotPtr(const CKV_BasicArray& a, uint32 index) {
    return reinterpret_cast<void**>(a.m_pData)[index * 2 + 1];
}

}  // namespace

// Gives None past the end, which is how GetContentPtr, IsChildCDATA and the indexed GetElement get
// their range check.
CXML_Element::ChildType CXML_Element::GetChildType(uint32 index) const {
    if (index >= CountChildren())
        return None;
    return (ChildType)SlotType(m_Children, index);
}

const CKV_WideStringL* CXML_Element::GetContentPtr(uint32 index) const {
    if (GetChildType(index) != Content)
        return nullptr;
    CXML_TextNode* t = static_cast<CXML_TextNode*>(SlotPtr(m_Children, index));
    return t ? &t->m_Content : nullptr;
}

CKV_WideString CXML_Element::GetContent(uint32 index) const {
    const CKV_WideStringL* p = GetContentPtr(index);
    return p ? CKV_WideString(CKV_WideStringC(*p)) : CKV_WideString();
}

bool CXML_Element::IsChildCDATA(uint32 index) const {
    if (GetChildType(index) != Content)
        return false;
    CXML_TextNode* t = static_cast<CXML_TextNode*>(SlotPtr(m_Children, index));
    return t && t->m_bCDATA;
}

CXML_Element* CXML_Element::GetElement(uint32 index) const {
    if (GetChildType(index) != Element)
        return nullptr;
    return static_cast<CXML_Element*>(SlotPtr(m_Children, index));
}

uint32 CXML_Element::CountElements(const CKV_ByteStringC& space, const CKV_ByteStringC& tag) const {
    // Looks at direct children only. GetElement gives null for a text, so texts are passed over
    // without a separate test.
    uint32 count = 0, n = CountChildren();
    for (uint32 i = 0; i < n; i++) {
        CXML_Element* e = GetElement(i);
        if (e && NameMatches(e->m_QSpaceName, e->m_TagName, space, tag))
            count++;
    }
    return count;
}

CXML_Element* CXML_Element::GetElement(const CKV_ByteStringC& space, const CKV_ByteStringC& tag,
                                       int index) const {
    if (index < 0)
        return nullptr;
    uint32 n = CountChildren();
    for (uint32 i = 0; i < n; i++) {
        CXML_Element* e = GetElement(i);
        // The count goes down only on a name match, because && stops before it otherwise. With
        // index 1 and two matching children, the first compares 1 with 0 and leaves 0, and the
        // second compares 0 with 0 and is returned.
        if (e && NameMatches(e->m_QSpaceName, e->m_TagName, space, tag) && index-- == 0)
            return e;
    }
    return nullptr;
}

// Compares pointers, not names or content. Since 0 is a valid position, 0xFFFFFFFF stands for not
// found.
uint32 CXML_Element::FindElement(CXML_Element* pChild) const {
    uint32 n = CountChildren();
    for (uint32 i = 0; i < n; i++)
        if (SlotType(m_Children, i) == Element && SlotPtr(m_Children, i) == pChild)
            return i;
    return 0xFFFFFFFF;
}

bool CXML_Element::CanAdopt(const CXML_Element* pElement) const {
    if (!pElement)
        return false;
    // Starting at this element covers both adopting itself and adopting an ancestor; either would
    // close a loop that the upward and downward walks could never leave.
    for (const CXML_Element* e = this; e; e = e->m_pParent)
        if (e == pElement)
            return false;
    // The child list is scanned only when the parent pointer already names this element, so adding
    // an unattached element costs no search here.
    return pElement->m_pParent != this ||
           FindElement(const_cast<CXML_Element*>(pElement)) == 0xFFFFFFFF;
}

bool CXML_Element::AppendChild(ChildType type, void* p) {
    int n = m_Children.GetSize();
    // The first test keeps n + 2 from overflowing an int. Both slots are added in one resize, so a
    // failure never leaves a type without its pointer.
    if (n > KV_MAX_INT32 - 2 || !m_Children.SetSize(n + 2, -1))
        return false;
    void** slots = reinterpret_cast<void**>(m_Children.m_pData);
    slots[n] = reinterpret_cast<void*>((uintptr_t)type);
    slots[n + 1] = p;
    return true;
}

bool CXML_Element::InsertChild(uint32 index, ChildType type, void* p) {
    // Keeps the doubled index within an int: the largest accepted index, 1073741822, becomes slot
    // 2147483644, and the two new slots still fit below the limit.
    if (index > (uint32)(KV_MAX_INT32 / 2 - 1))
        return false;
    void** slots = reinterpret_cast<void**>(m_Children.InsertSpaceAt((int)index * 2, 2));
    if (!slots)
        return false;
    slots[0] = reinterpret_cast<void*>((uintptr_t)type);
    slots[1] = p;
    return true;
}

CXML_TextNode* CXML_Element::NewText(const CKV_WideStringC& content, bool bCDATA) const {
    _IKV_Allocator* a = GetAllocator();
    CXML_TextNode* t = NewRecord<CXML_TextNode>(a);
    if (!t)
        return nullptr;
    // The flag has no initial value of its own, so it must be set before the record is used.
    t->m_bCDATA = bCDATA;
    t->m_Content.Set(content, a);
    return t;
}

void CXML_Element::AddChildElement(CXML_Element* pElement) {
    if (!CanAdopt(pElement))
        return;
    // A child that finds no room stays the caller's, parent and all.
    if (AppendChild(Element, pElement))
        pElement->m_pParent = this;
}

void CXML_Element::AddChildContent(const CKV_WideStringC& content, bool bCDATA) {
    CXML_TextNode* t = NewText(content, bCDATA);
    // Nobody else holds the new record, so if the child list cannot grow it has to be freed here
    // or it would leak.
    if (t && !AppendChild(Content, t))
        FreeChild(Content, t);
}

void CXML_Element::InsertChildElement(uint32 index, CXML_Element* pElement) {
    if (!CanAdopt(pElement))
        return;
    // The parent is set only after the insertion succeeds, so a refused child keeps its old link
    // and still belongs to the caller.
    if (InsertChild(index, Element, pElement))
        pElement->m_pParent = this;
}

void CXML_Element::InsertChildContent(uint32 index, const CKV_WideStringC& content, bool bCDATA) {
    CXML_TextNode* t = NewText(content, bCDATA);
    if (t && !InsertChild(index, Content, t))
        FreeChild(Content, t);
}

void CXML_Element::FreeChild(uintptr_t type, void* p) {
    _IKV_Allocator* a = GetAllocator();
    if (type == Content) {
        CXML_TextNode* t = static_cast<CXML_TextNode*>(p);
        // A text record does not store its allocator, so its string is released here first. An
        // element needs no such step, because its destructor finds the allocator in its own child
        // array.
        if (t)
            t->m_Content.Empty(a);
        FreeRecord(t, a);
    } else if (type == Element) {
        FreeRecord(static_cast<CXML_Element*>(p), a);
    }
}

void CXML_Element::RemoveChild(uint32 index) {
    if (index >= CountChildren())
        return;
    uintptr_t type = SlotType(m_Children, index);
    void* p = SlotPtr(m_Children, index);
    // The pair is read and taken out before the child is freed, so the list never holds a pointer
    // to freed memory. Child 3, for example, is slots 6 and 7.
    m_Children.RemoveAt((int)index * 2, 2);
    FreeChild(type, p);
}

void CXML_Element::RemoveChildren() {
    // Depth-first without recursion: an element whose children are being
    // freed links to the element above it through m_pParent, which this walk
    // sets itself, so any depth frees in constant stack.
    CXML_Element* cur = this;
    for (;;) {
        int n = cur->m_Children.GetSize();
        if (n >= 2) {
            void** slots = reinterpret_cast<void**>(cur->m_Children.m_pData);
            uintptr_t type = (uintptr_t)slots[n - 2];
            void* p = slots[n - 1];
            // Pops the pair by lowering the count only, without resizing the array for each child.
            // From here on, only this walk still knows the child.
            cur->m_Children.m_nSize = n - 2;
            if (type == Element && p) {
                CXML_Element* child = static_cast<CXML_Element*>(p);
                // Only a child with children of its own is entered. A text or an element without
                // children is freed directly, and such an element's destructor finds no children,
                // so the nesting of calls stays shallow.
                if (child->m_Children.GetSize() >= 2) {
                    child->m_pParent = cur;
                    cur = child;
                    continue;
                }
            }
            cur->FreeChild(type, p);
            continue;
        }
        cur->m_Children.SetSize(0, -1);
        if (cur == this)
            break;
        // The parent link has to be read before the element is freed. By now its child list is
        // empty, so its destructor does not go down again, and the walk resumes with the remaining
        // children of the element above.
        CXML_Element* up = cur->m_pParent;
        up->FreeChild(Element, cur);
        cur = up;
    }
}

// ---------------------------------------------------------------- cloning

CXML_Element* CXML_Element::Clone(_IKV_Allocator* pAllocator) const {
    // The copy has no parent, so namespace declarations on ancestors of the source are not visible
    // from it. Null comes back only when the root cannot be made; if memory runs out later, the
    // copy is returned without the parts that did not fit.
    CXML_Element* root = KV_XML_NewElement(pAllocator);
    if (!root)
        return nullptr;
    // Copies one element's tag and attributes. Each attribute is copied as
    // stored: setting it again by its qualified name would let a name without
    // a prefix overwrite an earlier one with a prefix (lang after xml:lang),
    // and the copy would lose an attribute.
    auto copyHead = [](const CXML_Element* src, CXML_Element* dst) {
        dst->SetTag(src->m_QSpaceName, src->m_TagName);
        int n = src->CountAttrs();
        for (int i = 0; i < n; i++) {
            CXML_AttrEntry* e = src->m_AttrMap.GetAt(i);
            dst->m_AttrMap.Append(e->m_QSpaceName, e->m_AttrName, e->m_Value, dst->GetAllocator());
        }
    };
    copyHead(this, root);
    // Iterative walk: a stack of (source, copy, next child index).
    struct Frame {
        const CXML_Element* src;
        CXML_Element* dst;
        uint32 next;
    };
    CKV_ArrayTemplate<Frame> stack;
    if (!stack.Add(Frame{this, root, 0}))
        return root;
    while (stack.GetSize() > 0) {
        Frame& f = stack[stack.GetSize() - 1];
        if (f.next >= f.src->CountChildren()) {
            stack.RemoveAt(stack.GetSize() - 1);
            continue;
        }
        // The index moves on before the child is handled, so when a nested element has been copied
        // and its frame removed, the walk continues with the next sibling.
        uint32 i = f.next++;
        // Both pointers are taken out of the frame now, because the Add further down may move the
        // stack's storage and leave f dangling.
        const CXML_Element* src = f.src;
        CXML_Element* dst = f.dst;
        switch (src->GetChildType(i)) {
            case Content:
                dst->AddChildContent(*src->GetContentPtr(i), false);
                break;
            case Element: {
                const CXML_Element* child = src->GetElement(i);
                CXML_Element* copy = KV_XML_NewElement(pAllocator);
                if (!copy)
                    break;
                copyHead(child, copy);
                // A newly made copy cannot be an ancestor or already be in the list, so it is
                // linked directly and the checks of AddChildElement are skipped.
                copy->m_pParent = dst;
                if (!dst->AppendChild(Element, copy)) {
                    KV_XML_DestroyElement(copy, pAllocator);
                    break;
                }
                // The frame is pushed only once the copy belongs to its parent. Its children are
                // filled in before the next sibling is added, which keeps document order.
                stack.Add(Frame{child, copy, 0});
                break;
            }
            default:
                break;
        }
    }
    return root;
}
