// Copy-on-write byte strings, their non-owning views and allocator-bound form.
#ifndef KV_BYTESTRING_H
#define KV_BYTESTRING_H

#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#include "kv_base.h"

struct _IKV_Allocator;
struct CKV_CharMap;
class CKV_BinaryBuf;
class CKV_ByteString;
class CKV_WideString;

// The shared block of a string: count, length, capacity, then the characters
// and a terminating zero. A count of -1 marks a block locked to one owner.
struct KV_STRINGBLOCK {
    int64 m_nRefs;
    int32 m_nDataLength;
    int32 m_nAllocLength;
    char m_String[1];

    char* data() { return m_String; }
};

// The bytes of a counted text; owns nothing.
class CKV_ByteStringC {
public:
    CKV_ByteStringC() : m_Ptr(nullptr), m_Length(0) {}
    CKV_ByteStringC(const uint8* ptr, int len) : m_Ptr(ptr), m_Length(len) {}
    CKV_ByteStringC(const char* ptr, int len)
        : m_Ptr(reinterpret_cast<const uint8*>(ptr)), m_Length(len) {}
    // Zero-terminated text; null, and text longer than the cap, give an
    // empty view.
    CKV_ByteStringC(const char* text) : m_Ptr(nullptr), m_Length(KV_TextLength(text)) {
        if (m_Length >= 0)
            m_Ptr = reinterpret_cast<const uint8*>(text);
        else
            m_Length = 0;
    }
    inline CKV_ByteStringC(const CKV_ByteString& str);
    CKV_ByteStringC(const CKV_ByteStringC&) = default;
    CKV_ByteStringC& operator=(const CKV_ByteStringC&) = default;
    CKV_ByteStringC& operator=(const char* text);
    CKV_ByteStringC& operator=(const CKV_ByteString& str);

    const uint8* GetPtr() const { return m_Ptr; }
    // Not zero-terminated in general: use with GetLength.
    const char* GetCStr() const { return reinterpret_cast<const char*>(m_Ptr); }
    int GetLength() const { return m_Length; }
    bool IsEmpty() const { return m_Length == 0; }
    uint8 GetAt(int index) const { return m_Ptr[index]; }
    uint8 operator[](int index) const { return m_Ptr[index]; }
    void Empty() {
        m_Ptr = nullptr;
        m_Length = 0;
    }

    bool operator==(const CKV_ByteStringC& other) const {
        return m_Length == other.m_Length &&
               (m_Length == 0 || memcmp(m_Ptr, other.m_Ptr, m_Length) == 0);
    }
    bool operator!=(const CKV_ByteStringC& other) const { return !(*this == other); }
    bool operator==(const char* text) const { return *this == CKV_ByteStringC(text); }
    bool operator!=(const char* text) const { return !(*this == text); }

    // The four bytes from start as a big-endian number; bytes past the end are 0.
    uint32 GetID(int start = 0) const;

private:
    const uint8* m_Ptr;
    int32 m_Length;
};

// A plain owned string whose memory comes from the allocator passed to each
// call (null = the default memory manager). It does not free itself: the owner
// calls Empty with the allocator it used.
class CKV_ByteStringL {
public:
    CKV_ByteStringL() : m_Ptr(nullptr), m_Length(0) {}

    void Empty(_IKV_Allocator* pAllocator);
    char* AllocBuffer(int n, _IKV_Allocator* pAllocator);
    void Set(const CKV_ByteStringC& v, _IKV_Allocator* pAllocator);

    operator CKV_ByteStringC() const { return CKV_ByteStringC(m_Ptr, m_Length); }
    const uint8* GetPtr() const { return m_Ptr; }
    const char* GetCStr() const { return m_Ptr ? reinterpret_cast<const char*>(m_Ptr) : ""; }
    int GetLength() const { return m_Length; }
    bool IsEmpty() const { return m_Length == 0; }
    bool Equal(const CKV_ByteStringC& v) const { return CKV_ByteStringC(*this) == v; }
    bool operator==(const CKV_ByteStringC& v) const { return Equal(v); }
    bool operator!=(const CKV_ByteStringC& v) const { return !Equal(v); }

    uint8* m_Ptr;
    int32 m_Length;
};

class CKV_ByteString {
public:
    CKV_ByteString() : m_pData(nullptr) {}
    CKV_ByteString(const char* text, int len = -1);
    CKV_ByteString(const uint8* data, int len);
    CKV_ByteString(char ch);
    CKV_ByteString(const CKV_ByteString& other);
    // Moves take the block over, except that a locked block stays with its
    // owner (whose caller may still write through it): it is copied instead.
    CKV_ByteString(CKV_ByteString&& other) noexcept : m_pData(other.m_pData) {
        if (m_pData && m_pData->m_nRefs < 0) {
            m_pData = nullptr;
            ShareFrom(other);
        } else {
            other.m_pData = nullptr;
        }
    }
    CKV_ByteString(const CKV_ByteStringC& v);
    CKV_ByteString(const CKV_ByteStringC& a, const CKV_ByteStringC& b);
    ~CKV_ByteString() {
        if (m_pData)
            Release();
    }

    CKV_ByteString& operator=(const CKV_ByteString& s);
    CKV_ByteString& operator=(CKV_ByteString&& s) noexcept;
    CKV_ByteString& operator=(const char* text);
    CKV_ByteString& operator=(const CKV_ByteStringC& v);
    CKV_ByteString& operator=(const CKV_BinaryBuf& buf);
    void Load(const uint8* data, int len);
    void Empty();

    // Appends into a private block with room are inline; the rest goes
    // through ConcatInPlace.
    CKV_ByteString& operator+=(char ch) {
        if (HasRoomFor(1)) {
            int len = m_pData->m_nDataLength;
            m_pData->m_String[len] = ch;
            m_pData->m_String[len + 1] = 0;
            m_pData->m_nDataLength = len + 1;
        } else {
            AppendCharSlow(ch);
        }
        return *this;
    }
    // Text past the cap cannot be appended, as any append that would pass
    // it: the string becomes empty.
    CKV_ByteString& operator+=(const char* text) {
        int n = KV_TextLength(text);
        if (n < 0)
            Empty();
        else if (n > 0)
            Append(n, text);
        return *this;
    }
    CKV_ByteString& operator+=(const CKV_ByteString& s) {
        if (s.m_pData)
            Append(s.m_pData->m_nDataLength, s.m_pData->m_String);
        return *this;
    }
    CKV_ByteString& operator+=(const CKV_ByteStringC& v) {
        Append(v.GetLength(), v.GetCStr());
        return *this;
    }

    int GetLength() const { return m_pData ? m_pData->m_nDataLength : 0; }
    bool IsEmpty() const { return GetLength() == 0; }
    // The zero-terminated text; "" for a string without a block.
    const char* GetCStr() const { return m_pData ? m_pData->m_String : ""; }
    const uint8* GetPtr() const {
        return reinterpret_cast<const uint8*>(m_pData ? m_pData->m_String : "");
    }
    char GetAt(int index) const { return m_pData->m_String[index]; }
    char operator[](int index) const { return m_pData->m_String[index]; }

    bool Equal(const CKV_ByteStringC& v) const;
    bool operator==(const CKV_ByteString& s) const;
    bool operator==(const char* text) const { return Equal(CKV_ByteStringC(text)); }
    bool operator==(const CKV_ByteStringC& v) const { return Equal(v); }
    bool operator!=(const CKV_ByteString& s) const { return !(*this == s); }
    bool operator!=(const char* text) const { return !Equal(CKV_ByteStringC(text)); }
    bool operator!=(const CKV_ByteStringC& v) const { return !Equal(v); }
    bool operator<(const CKV_ByteString& s) const;
    int Compare(const CKV_ByteStringC& v) const;
    bool EqualNoCase(const CKV_ByteStringC& v) const;

    // A negative start counts as 0. Find of a character stops at the first
    // zero byte; Find of a text compares all counted bytes.
    int Find(char ch, int start = 0) const;
    int Find(const CKV_ByteStringC& sub, int start = 0) const;
    int ReverseFind(char ch) const;

    CKV_ByteString Mid(int first, int count) const;
    CKV_ByteString Mid(int first) const;
    CKV_ByteString Left(int count) const;
    CKV_ByteString Right(int count) const;

    int Insert(int index, char ch);
    int Delete(int index, int count = 1);
    int Remove(char ch);
    int Replace(const CKV_ByteStringC& oldText, const CKV_ByteStringC& newText);
    void SetAt(int index, char ch);
    void MakeLower();
    void MakeUpper();
    void TrimLeft(const CKV_ByteStringC& set);
    void TrimRight(const CKV_ByteStringC& set);
    void TrimLeft(char ch);
    void TrimRight(char ch);
    void TrimLeft();
    void TrimRight();

    char* GetBuffer(int n);
    void ReleaseBuffer(int n = -1);
    char* LockBuffer();
    void Reserve(int n);

    CKV_WideString UTF8Decode() const;
    static CKV_ByteString FromUnicode(const wchar_t* text, int len = -1);
    static CKV_ByteString FromUnicode(const CKV_WideString& text);
    void ConvertFrom(const CKV_WideString& w, CKV_CharMap* pMap = nullptr);
    static CKV_ByteString LoadFromFile(const CKV_ByteStringC& path);
    uint32 GetID(int start = 0) const;

    // Formatted text (kv_format.cpp).
    // Windows size prefixes (%I64d, %Iu, %hs ...) are understood, so the
    // compiler's printf checking does not apply.
    void Format(const char* format, ...);
    void FormatV(const char* format, va_list args);
    static CKV_ByteString FormatInteger(int value, unsigned flags = 0);
    static CKV_ByteString FormatFloat(float value, int flag = 0);

    // The block, for tests and the few callers that look at sharing.
    const KV_STRINGBLOCK* GetBlock() const { return m_pData; }

protected:
    bool HasRoomFor(int n) const {
        return m_pData && (m_pData->m_nRefs == 1 || m_pData->m_nRefs == -1) &&
               m_pData->m_nAllocLength - m_pData->m_nDataLength >= n;
    }
    void Append(int n, const char* data) {
        if (n > 0 && data && HasRoomFor(n)) {
            // A source inside this block lies before the end: no overlap.
            int len = m_pData->m_nDataLength;
            memcpy(m_pData->m_String + len, data, (size_t)n);
            m_pData->m_String[len + n] = 0;
            m_pData->m_nDataLength = len + n;
        } else {
            ConcatInPlace(n, data);
        }
    }
    void AppendCharSlow(char ch);
    void Release();
    void CopyBeforeWrite();
    void AssignCopy(int n, const char* data);
    void AllocBeforeWrite(int n);
    void AllocCopy(CKV_ByteString& dest, int count, int index, int extra) const;
    void ConcatInPlace(int n, const char* data);
    void ConcatCopy(int n1, const char* data1, int n2, const char* data2);
    void ShareFrom(const CKV_ByteString& src);

    KV_STRINGBLOCK* m_pData;
};

inline CKV_ByteStringC::CKV_ByteStringC(const CKV_ByteString& str)
    : m_Ptr(str.GetPtr()), m_Length(str.GetLength()) {}

inline bool operator==(const char* text, const CKV_ByteString& s) {
    return s == text;
}
inline bool operator!=(const char* text, const CKV_ByteString& s) {
    return s != text;
}
inline bool operator==(const CKV_ByteStringC& v, const CKV_ByteString& s) {
    return s == v;
}
inline bool operator!=(const CKV_ByteStringC& v, const CKV_ByteString& s) {
    return s != v;
}

// First occurrence of sub's sublen bytes in s's first len bytes; null when
// sublen is 0 or greater than len, or when there is none.
const char* KV_strstr(const char* s, int len, const char* sub, int sublen);

// Base of fixed-capacity text buffers: the bytes follow the two counts in the
// same object. Bytes beyond the limit are dropped; there is no terminating zero.
class CKV_StringBufBase {
public:
    explicit CKV_StringBufBase(int limit) : m_Limit(limit), m_Size(0) {}

    char* GetPtr() { return reinterpret_cast<char*>(this + 1); }
    const char* GetPtr() const { return reinterpret_cast<const char*>(this + 1); }
    int GetSize() const { return m_Size; }
    int GetLimit() const { return m_Limit; }
    CKV_ByteStringC GetStringC() const { return CKV_ByteStringC(GetPtr(), m_Size); }
    void Clear() { m_Size = 0; }

    void Copy(const CKV_ByteStringC& v);
    void Append(const CKV_ByteStringC& v);
    void Append(int value, unsigned flags);

protected:
    int32 m_Limit;
    int32 m_Size;
};

// A text buffer of limit bytes.
template <int limit>
class CKV_StringBufTemplate : public CKV_StringBufBase {
public:
    CKV_StringBufTemplate() : CKV_StringBufBase(limit) {}
    CKV_StringBufTemplate(const CKV_StringBufTemplate&) = delete;
    CKV_StringBufTemplate& operator=(const CKV_StringBufTemplate&) = delete;

private:
    char m_Buffer[limit];
};

#endif  // KV_BYTESTRING_H
