// Copy-on-write wide strings (one 32-bit code point per wchar_t), their views
// and allocator-bound form.
#ifndef KV_WIDESTRING_H
#define KV_WIDESTRING_H

#include <stdarg.h>
#include <stddef.h>
#include <string.h>
#include <wchar.h>

#include "kv_base.h"
#include "kv_bytestring.h"

// The block of a wide string: the layout of KV_STRINGBLOCK with wchar_t
// characters, lengths counted in characters.
struct KV_WSTRINGBLOCK {
    int64 m_nRefs;
    int32 m_nDataLength;
    int32 m_nAllocLength;
    wchar_t m_String[1];

    wchar_t* data() { return m_String; }
};

class CKV_WideString;

// The characters of a counted wide text; owns nothing.
class CKV_WideStringC {
public:
    CKV_WideStringC() : m_Ptr(nullptr), m_Length(0) {}
    // A length of -1 means up to the first zero character; text longer than
    // the cap gives an empty view.
    CKV_WideStringC(const wchar_t* ptr, int len) : m_Ptr(ptr), m_Length(len) {
        if (len < 0)
            Measure();
    }
    CKV_WideStringC(const wchar_t* text) : m_Ptr(text), m_Length(0) { Measure(); }
    inline CKV_WideStringC(const CKV_WideString& str);
    CKV_WideStringC(const CKV_WideStringC&) = default;
    CKV_WideStringC& operator=(const CKV_WideStringC&) = default;
    CKV_WideStringC& operator=(const wchar_t* text) {
        *this = CKV_WideStringC(text);
        return *this;
    }

    const wchar_t* GetPtr() const { return m_Ptr; }
    // Not zero-terminated in general: use with GetLength.
    const wchar_t* GetCStr() const { return m_Ptr; }
    int GetLength() const { return m_Length; }
    bool IsEmpty() const { return m_Length == 0; }
    wchar_t GetAt(int index) const { return m_Ptr[index]; }
    wchar_t operator[](int index) const { return m_Ptr[index]; }
    void Empty() {
        m_Ptr = nullptr;
        m_Length = 0;
    }

    bool operator==(const CKV_WideStringC& other) const {
        return m_Length == other.m_Length &&
               (m_Length == 0 || wmemcmp(m_Ptr, other.m_Ptr, m_Length) == 0);
    }
    bool operator!=(const CKV_WideStringC& other) const { return !(*this == other); }
    bool operator==(const wchar_t* text) const { return *this == CKV_WideStringC(text); }
    bool operator!=(const wchar_t* text) const { return !(*this == text); }

private:
    void Measure() {
        m_Length = KV_TextLength(m_Ptr);
        if (m_Length < 0)
            Empty();
    }

    const wchar_t* m_Ptr;
    int32 m_Length;
};

// A plain owned wide string whose memory comes from the allocator passed to
// each call (null = the default memory manager); the owner frees it with Empty.
class CKV_WideStringL {
public:
    CKV_WideStringL() : m_Ptr(nullptr), m_Length(0) {}

    void Empty(_IKV_Allocator* pAllocator);
    void Set(const CKV_WideStringC& v, _IKV_Allocator* pAllocator);
    int GetInteger() const;
    float GetFloat() const;
    void TrimRight(const wchar_t* set);

    operator CKV_WideStringC() const { return CKV_WideStringC(m_Ptr, m_Length); }
    const wchar_t* GetPtr() const { return m_Ptr; }
    const wchar_t* GetCStr() const { return m_Ptr ? m_Ptr : L""; }
    int GetLength() const { return m_Length; }
    bool IsEmpty() const { return m_Length == 0; }
    bool Equal(const CKV_WideStringC& v) const { return CKV_WideStringC(*this) == v; }
    bool operator==(const CKV_WideStringC& v) const { return Equal(v); }
    bool operator!=(const CKV_WideStringC& v) const { return !Equal(v); }

    wchar_t* m_Ptr;
    int32 m_Length;
};

class CKV_WideString {
public:
    CKV_WideString() : m_pData(nullptr) {}
    CKV_WideString(const wchar_t* text, int len = -1);
    CKV_WideString(wchar_t ch);
    CKV_WideString(const CKV_WideString& other);
    // Moves take the block over, except that a locked block stays with its
    // owner (whose caller may still write through it): it is copied instead.
    CKV_WideString(CKV_WideString&& other) noexcept : m_pData(other.m_pData) {
        if (m_pData && m_pData->m_nRefs < 0) {
            m_pData = nullptr;
            ShareFrom(other);
        } else {
            other.m_pData = nullptr;
        }
    }
    CKV_WideString(const CKV_WideStringC& v);
    CKV_WideString(const CKV_WideStringC& a, const CKV_WideStringC& b);
    ~CKV_WideString() {
        if (m_pData)
            Release();
    }

    CKV_WideString& operator=(const CKV_WideString& s);
    CKV_WideString& operator=(CKV_WideString&& s) noexcept;
    CKV_WideString& operator=(const wchar_t* text);
    CKV_WideString& operator=(const CKV_WideStringC& v);
    void Empty();

    CKV_WideString& operator+=(wchar_t ch);
    CKV_WideString& operator+=(const wchar_t* text);
    CKV_WideString& operator+=(const CKV_WideString& s);
    CKV_WideString& operator+=(const CKV_WideStringC& v);

    int GetLength() const { return m_pData ? m_pData->m_nDataLength : 0; }
    bool IsEmpty() const { return GetLength() == 0; }
    // The zero-terminated characters; L"" for a string without a block.
    const wchar_t* GetPtr() const { return m_pData ? m_pData->m_String : L""; }
    const wchar_t* GetCStr() const { return GetPtr(); }
    wchar_t GetAt(int index) const { return m_pData->m_String[index]; }
    wchar_t operator[](int index) const { return m_pData->m_String[index]; }

    bool Equal(const CKV_WideStringC& v) const;
    bool operator==(const CKV_WideString& s) const { return Equal(CKV_WideStringC(s)); }
    bool operator==(const wchar_t* text) const { return Equal(CKV_WideStringC(text)); }
    bool operator==(const CKV_WideStringC& v) const { return Equal(v); }
    bool operator!=(const CKV_WideString& s) const { return !(*this == s); }
    bool operator!=(const wchar_t* text) const { return !(*this == text); }
    bool operator!=(const CKV_WideStringC& v) const { return !Equal(v); }
    int Compare(const CKV_WideString& s) const;
    int Compare(const wchar_t* text) const;
    int CompareNoCase(const wchar_t* text) const;

    // A negative start counts as 0. Both forms search zero-terminated text;
    // an empty sub is found at start.
    int Find(const wchar_t* sub, int start = 0) const;
    int Find(wchar_t ch, int start = 0) const;

    CKV_WideString Mid(int first, int count) const;
    CKV_WideString Mid(int first) const;
    CKV_WideString Left(int count) const;
    CKV_WideString Right(int count) const;

    int Insert(int index, wchar_t ch);
    int Delete(int index, int count = 1);
    int Remove(wchar_t ch);
    int Replace(const wchar_t* oldText, const wchar_t* newText);
    void SetAt(int index, wchar_t ch);
    void MakeLower();
    void MakeUpper();
    void TrimLeft(const wchar_t* set);
    void TrimRight(const wchar_t* set);
    void TrimLeft(wchar_t ch);
    void TrimRight(wchar_t ch);
    void TrimLeft();
    void TrimRight();

    wchar_t* GetBuffer(int n);
    void ReleaseBuffer(int n = -1);
    wchar_t* LockBuffer();
    void Reserve(int n);

    CKV_ByteString UTF8Encode() const;
    CKV_ByteString UTF16LE_Encode(bool terminate = false) const;
    static CKV_WideString FromUTF8(const char* text, int len = -1);
    static CKV_WideString FromUTF16LE(const unsigned short* units, int len = -1);
    static CKV_WideString FromUTF16BE(const unsigned short* units, int len = -1);
    static int WStringLength(const unsigned short* units);
    static CKV_WideString FromLocal(const char* text, int len = -1);
    void ConvertFrom(const CKV_ByteString& b, CKV_CharMap* pMap = nullptr);
    int GetInteger() const;
    float GetFloat() const;

    // Formatted text (kv_format.cpp). In the format, %s is a byte string and
    // %S a wide string.
    void Format(const wchar_t* format, ...);
    void FormatV(const wchar_t* format, va_list args);

    // The block, for tests and the few callers that look at sharing.
    const KV_WSTRINGBLOCK* GetBlock() const { return m_pData; }

protected:
    void Release();
    void CopyBeforeWrite();
    void AssignCopy(int n, const wchar_t* data);
    void AllocBeforeWrite(int n);
    void AllocCopy(CKV_WideString& dest, int count, int index, int extra) const;
    void ConcatInPlace(int n, const wchar_t* data);
    void ConcatCopy(int n1, const wchar_t* data1, int n2, const wchar_t* data2);
    void ShareFrom(const CKV_WideString& src);
    void InitStr(const wchar_t* text, int len);

    KV_WSTRINGBLOCK* m_pData;
};

inline CKV_WideStringC::CKV_WideStringC(const CKV_WideString& str)
    : m_Ptr(str.GetPtr()), m_Length(str.GetLength()) {}

inline bool operator<(const CKV_WideString& a, const CKV_WideString& b) {
    return a.Compare(b) == -1;
}
inline bool operator==(const wchar_t* text, const CKV_WideString& s) {
    return s == text;
}
inline bool operator!=(const wchar_t* text, const CKV_WideString& s) {
    return s != text;
}
inline bool operator==(const CKV_WideStringC& v, const CKV_WideString& s) {
    return s == v;
}
inline bool operator!=(const CKV_WideStringC& v, const CKV_WideString& s) {
    return s != v;
}

// Reads a plain decimal number (sign, digits, point, digits) in single
// precision; stops at the first character that belongs to none of these.
float KV_wtof(const wchar_t* text, int len);

#endif  // KV_WIDESTRING_H
