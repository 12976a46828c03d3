// Owning wrappers over the host's string, XML and bitmap handles: each holds
// exactly one handle (the wrapper's address is the handle's address) and frees
// it once, in its destructor. They cannot be copied: a handle has one owner.
#pragma once

#include <QString>

#include "KRHostAPI.h"

class WideString {
public:
    WideString();
    explicit WideString(char c);
    // A length of all ones (-1) means up to the terminating zero; any other
    // length above INT_MAX gives an empty string rather than a cut one.
    WideString(const wchar_t* text, unsigned long length);
    explicit WideString(const QString& text);
    ~WideString();
    WideString(const WideString&) = delete;
    WideString& operator=(const WideString&) = delete;

    _t_KZ_WideString* GetHandle() const { return m_pHandle; }
    // For host functions that fill or replace the string.
    _t_KZ_WideString** GetAddress() { return &m_pHandle; }
    operator _t_KZ_WideString*() const { return m_pHandle; }
    // The text through the host's wide characters (empty without a handle).
    QString ToQString() const;

private:
    _t_KZ_WideString* m_pHandle;
};

class ByteString {
public:
    ByteString();
    explicit ByteString(char c);
    ByteString(const char* text, int length);
    ByteString(const unsigned char* data, int length);
    ~ByteString();
    ByteString(const ByteString&) = delete;
    ByteString& operator=(const ByteString&) = delete;

    _t_KZ_ByteString* GetHandle() const { return m_pHandle; }
    _t_KZ_ByteString** GetAddress() { return &m_pHandle; }
    operator _t_KZ_ByteString*() const { return m_pHandle; }

private:
    _t_KZ_ByteString* m_pHandle;
};

// The root of a host XML tree, or null.
class XMLElement {
public:
    XMLElement() : m_pRoot(nullptr) {}
    XMLElement(const void* data, unsigned size, bool flag, unsigned* error);
    ~XMLElement();
    XMLElement(const XMLElement&) = delete;
    XMLElement& operator=(const XMLElement&) = delete;

    _t_KZ_XMLElement* GetHandle() const { return m_pRoot; }
    _t_KZ_XMLElement** GetAddress() { return &m_pRoot; }
    operator _t_KZ_XMLElement*() const { return m_pRoot; }
    // Takes a tree root over, releasing the one held before.
    void Reset(_t_KZ_XMLElement* root);

private:
    _t_KZ_XMLElement* m_pRoot;
};

class DIBitmap {
public:
    explicit DIBitmap(_t_KZ_DIBitmap* bitmap) : m_pBitmap(bitmap) {}
    explicit DIBitmap(unsigned) : m_pBitmap(nullptr) {}
    ~DIBitmap();
    DIBitmap(const DIBitmap&) = delete;
    DIBitmap& operator=(const DIBitmap&) = delete;

    _t_KZ_DIBitmap* GetHandle() const { return m_pBitmap; }

private:
    _t_KZ_DIBitmap* m_pBitmap;
};

static_assert(sizeof(WideString) == sizeof(void*), "one field, the handle");
static_assert(sizeof(ByteString) == sizeof(void*), "one field, the handle");
static_assert(sizeof(XMLElement) == sizeof(void*), "one field, the handle");
static_assert(sizeof(DIBitmap) == sizeof(void*), "one field, the handle");
