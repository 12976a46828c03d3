/*
 * Creates, reads and frees host handles through the KZ calls. Constructors store whatever handle
 * the host returns, so it may be null; the destructors and ToQString test for that before they use
 * it.
 */
#include "KRWrappers.h"

#include <climits>
#include <string>

#include "KRHostCalls.h"
#include "KRWideText.h"

WideString::WideString() : m_pHandle(KZWideStringNew()) {}

WideString::WideString(char c) : m_pHandle(KZWideStringNewFromChar(c)) {}

WideString::WideString(const wchar_t* text, unsigned long length) : m_pHandle(nullptr) {
    // All ones is tested first because it is also above INT_MAX. The range test comes before the
    // cast, which would turn a length of 2^32 + 5 into 5.
    if (length == static_cast<unsigned long>(-1))
        m_pHandle = KZWideStringNewFromWide(text, -1);
    else if (length > static_cast<unsigned long>(INT_MAX))
        m_pHandle = KZWideStringNew();
    else
        m_pHandle = KZWideStringNewFromWide(text, static_cast<int>(length));
}

// The explicit length passes on zeros inside the text, while ToQString reads only up to the first
// zero.
WideString::WideString(const QString& text) : m_pHandle(nullptr) {
    const std::wstring wide = KRToWide(text);
    m_pHandle = KZWideStringNewFromWide(wide.c_str(), static_cast<int>(wide.size()));
}

WideString::~WideString() {
    if (m_pHandle)
        KZWideStringDestroy(m_pHandle);
}

QString WideString::ToQString() const {
    return m_pHandle ? KRFromWide(KZWideStringCastToLPCWSTR(m_pHandle)) : QString();
}

ByteString::ByteString() : m_pHandle(KZByteStringNew()) {}

ByteString::ByteString(char c) : m_pHandle(KZByteStringNewFromChar(c)) {}

ByteString::ByteString(const char* text, int length)
    : m_pHandle(KZByteStringNewFromStr(text, length)) {}

ByteString::ByteString(const unsigned char* data, int length)
    : m_pHandle(KZByteStringNewFromBytes(data, length)) {}

ByteString::~ByteString() {
    if (m_pHandle)
        KZByteStringDestroy(m_pHandle);
}

XMLElement::XMLElement(const void* data, unsigned size, bool flag, unsigned* error)
    : m_pRoot(nullptr) {
    m_pRoot = KZXMLElementParse(data, size, flag, error);
}

XMLElement::~XMLElement() {
    if (m_pRoot)
        KZXMLElementRelease(m_pRoot);
}

// Passing the root already held keeps it, as releasing it would leave m_pRoot pointing at a freed
// tree. Null releases the held tree and leaves the wrapper empty.
void XMLElement::Reset(_t_KZ_XMLElement* root) {
    if (m_pRoot && m_pRoot != root)
        KZXMLElementRelease(m_pRoot);
    m_pRoot = root;
}

DIBitmap::~DIBitmap() {
    if (m_pBitmap)
        KZDIBitmapDestroy(m_pBitmap);
}
