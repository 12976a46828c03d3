/*
 * Implements wide strings in two forms: one whose characters belong to an allocator the caller
 * passes in, and one that shares reference-counted blocks between copies. A block's count is 1 for
 * a sole owner, 2 or more when shared, and -1 when locked for direct access. Editing methods first
 * detach from a shared block, then change the characters in place or move to a larger block. When
 * memory or the length cap fails them, the string usually ends up empty, so the block pointer has
 * to be checked again after each step that may allocate.
 */
#include "kv_widestring.h"

#include <string.h>
#include <wchar.h>

#include "kv_buffer.h"
#include "kv_charmap.h"
#include "kv_memory.h"
#include "kv_system.h"
#include "kv_utf8.h"

namespace {

const int64 kHeaderSize = offsetof(KV_WSTRINGBLOCK, m_String);
// The largest capacity whose block still fits the int32 size the memory
// manager accepts.
const int64 kMaxCapacity = (KV_MAX_INT32 - kHeaderSize) / (int64)sizeof(wchar_t) - 1;

// The capacity leaves out the terminator, for which one more character is allocated. Only the
// terminator at length is written here, so the caller must fill the characters before it. A
// capacity below 1, one past the cap or a failed allocation gives null.
KV_WSTRINGBLOCK* NewBlock(int64 capacity, int64 length) {
    if (capacity < 1 || capacity > kMaxCapacity || length < 0 || length > capacity)
        return nullptr;
    int64 bytes = kHeaderSize + (capacity + 1) * (int64)sizeof(wchar_t);
    KV_WSTRINGBLOCK* block =
        static_cast<KV_WSTRINGBLOCK*>(KVMEM_DefaultAlloc2((size_t)bytes, 1, 0));
    if (!block)
        return nullptr;
    block->m_nRefs = 1;
    block->m_nDataLength = (int32)length;
    block->m_nAllocLength = (int32)capacity;
    block->m_String[length] = 0;
    return block;
}

void FreeBlock(KV_WSTRINGBLOCK* block) {
    KVMEM_DefaultFree(block, 0);
}

KV_WSTRINGBLOCK* CopyBlock(const wchar_t* data, int64 n) {
    KV_WSTRINGBLOCK* block = NewBlock(n, n);
    if (block)
        wmemcpy(block->m_String, data, (size_t)n);
    return block;
}

// Shared blocks must be left alone because other strings read them; a locked block has one owner,
// who may write to it.
bool IsWritable(const KV_WSTRINGBLOCK* block) {
    return block->m_nRefs == 1 || block->m_nRefs == -1;
}

const wchar_t kDefaultTrimSet[] = L"\t\n\v\f\r ";

// The upper bound is inclusive because a pointer to the terminator also lies in the block.
bool Inside(const wchar_t* p, const KV_WSTRINGBLOCK* block) {
    return block && p >= block->m_String && p <= block->m_String + block->m_nAllocLength;
}

}  // namespace

// ---------------------------------------------------------------- allocator-bound form

void CKV_WideStringL::Empty(_IKV_Allocator* pAllocator) {
    // pAllocator must be the one the characters were allocated with, as the string does not
    // remember it.
    if (m_Ptr)
        KVMEM_AllocatorFree(pAllocator, m_Ptr);
    m_Ptr = nullptr;
    m_Length = 0;
}

void CKV_WideStringL::Set(const CKV_WideStringC& v, _IKV_Allocator* pAllocator) {
    // Copied before the old characters go, so that a view of them can be set.
    wchar_t* chars = nullptr;
    int len = 0;
    int64 count = (int64)v.GetLength() + 1;
    // The size is computed in 64 bits, terminator included; a text whose bytes would pass the
    // int32 limit leaves the string empty.
    if (v.GetPtr() && v.GetLength() > 0 && count * (int64)sizeof(wchar_t) <= KV_MAX_INT32) {
        if (pAllocator)
            chars = static_cast<wchar_t*>(
                pAllocator->Alloc(pAllocator, (size_t)count * sizeof(wchar_t)));
        else
            chars = static_cast<wchar_t*>(KVMEM_DefaultAlloc2((size_t)count, sizeof(wchar_t), 0));
        if (chars) {
            len = v.GetLength();
            wmemcpy(chars, v.GetPtr(), (size_t)len);
            chars[len] = 0;
        }
    }
    Empty(pAllocator);
    m_Ptr = chars;
    m_Length = len;
}

int CKV_WideStringL::GetInteger() const {
    return m_Ptr ? KVSYS_wtoi(m_Ptr) : 0;
}

float CKV_WideStringL::GetFloat() const {
    if (!m_Ptr || m_Length == 0)
        return 0.0f;
    return KV_wtof(m_Ptr, m_Length);
}

void CKV_WideStringL::TrimRight(const wchar_t* set) {
    if (!set || !*set || !m_Ptr)
        return;
    int n = m_Length;
    // wcschr also matches the set's terminating zero, so trailing zero characters are removed
    // along with those of the set.
    while (n > 0 && wcschr(set, m_Ptr[n - 1]))
        n--;
    m_Ptr[n] = 0;
    m_Length = n;
}

// ---------------------------------------------------------------- construction

void CKV_WideString::InitStr(const wchar_t* text, int len) {
    m_pData = nullptr;
    // Text past the cap gives the empty string.
    if (len < 0)
        len = KV_TextLength(text);
    if (len > 0 && text)
        m_pData = CopyBlock(text, len);
}

CKV_WideString::CKV_WideString(const wchar_t* text, int len) {
    InitStr(text, len);
}

// A zero character gives a string of length 1, not an empty one.
CKV_WideString::CKV_WideString(wchar_t ch) : m_pData(CopyBlock(&ch, 1)) {}

CKV_WideString::CKV_WideString(const CKV_WideString& other) : m_pData(nullptr) {
    ShareFrom(other);
}

CKV_WideString::CKV_WideString(const CKV_WideStringC& v) : m_pData(nullptr) {
    if (v.GetLength() > 0 && v.GetPtr())
        m_pData = CopyBlock(v.GetPtr(), v.GetLength());
}

CKV_WideString::CKV_WideString(const CKV_WideStringC& a, const CKV_WideStringC& b)
    : m_pData(nullptr) {
    // Negative lengths count as zero and the sum is taken in 64 bits, so two long texts cannot
    // overflow it; NewBlock refuses a sum past the cap and the string stays empty.
    int64 la = a.GetLength() > 0 ? a.GetLength() : 0;
    int64 lb = b.GetLength() > 0 ? b.GetLength() : 0;
    if (la + lb == 0)
        return;
    m_pData = NewBlock(la + lb, la + lb);
    if (!m_pData)
        return;
    if (la)
        wmemcpy(m_pData->m_String, a.GetPtr(), (size_t)la);
    if (lb)
        wmemcpy(m_pData->m_String + la, b.GetPtr(), (size_t)lb);
}

// ---------------------------------------------------------------- block management

void CKV_WideString::Release() {
    if (!m_pData)
        return;
    // A locked block has the count -1 and a single owner, so it is freed here like one with the
    // count 1.
    if (m_pData->m_nRefs <= 1)
        FreeBlock(m_pData);
    else
        m_pData->m_nRefs--;
    m_pData = nullptr;
}

void CKV_WideString::ShareFrom(const CKV_WideString& src) {
    // The string's own block is overwritten without being released, so this may be called only
    // while m_pData is null, as on a string just constructed.
    KV_WSTRINGBLOCK* block = src.m_pData;
    if (!block || block->m_nDataLength == 0)
        return;
    // The holder of a locked block may write through a raw pointer, which would change every
    // sharer's text, so the characters are copied.
    if (block->m_nRefs < 0) {
        m_pData = CopyBlock(block->m_String, block->m_nDataLength);
    } else {
        block->m_nRefs++;
        m_pData = block;
    }
}

void CKV_WideString::CopyBeforeWrite() {
    // Locked and solely owned blocks pass through unchanged. Otherwise this string gives up its
    // share and takes a private copy sized to the text. If that copy fails, or the shared text was
    // empty, m_pData is null afterwards, which callers must test before writing.
    if (!m_pData || m_pData->m_nRefs < 2)
        return;
    KV_WSTRINGBLOCK* old = m_pData;
    old->m_nRefs--;
    m_pData = nullptr;
    if (old->m_nDataLength == 0)
        return;
    m_pData = CopyBlock(old->m_String, old->m_nDataLength);
}

void CKV_WideString::AssignCopy(int n, const wchar_t* data) {
    // The other owners keep the shared block alive, so data may still point into it after this
    // string lets go.
    if (m_pData && m_pData->m_nRefs >= 2) {
        m_pData->m_nRefs--;
        m_pData = nullptr;
    }
    if (m_pData && m_pData->m_nAllocLength >= n && n >= 0) {
        // A move rather than a copy, because data may be a part of this very block.
        if (n > 0)
            wmemmove(m_pData->m_String, data, (size_t)n);
        m_pData->m_nDataLength = n;
        m_pData->m_String[n] = 0;
        return;
    }
    // Copied before the old block is freed, since data may point into it. A failed copy still
    // frees the old text and leaves the string empty.
    KV_WSTRINGBLOCK* block = n >= 1 ? CopyBlock(data, n) : nullptr;
    if (m_pData)
        FreeBlock(m_pData);
    m_pData = block;
}

void CKV_WideString::AllocBeforeWrite(int n) {
    // This makes room for writing, not for preserving text: if the block is shared or too small,
    // the old characters are dropped and the new ones are unset.
    if (m_pData && IsWritable(m_pData) && m_pData->m_nAllocLength >= n)
        return;
    Release();
    if (n >= 1)
        m_pData = NewBlock(n, n);
}

void CKV_WideString::AllocCopy(CKV_WideString& dest, int count, int index, int extra) const {
    // The new block's length is count plus extra, and the extra characters at the end are left for
    // the caller to fill. A refused size returns with dest unchanged, while a failed allocation
    // empties it. The range index to index + count must lie inside this text.
    int64 total = (int64)count + extra;
    if (total == 0 || total > kMaxCapacity || count < 0 || extra < 0)
        return;
    KV_WSTRINGBLOCK* block = NewBlock(total, total);
    if (block && count > 0)
        wmemcpy(block->m_String, m_pData->m_String + index, (size_t)count);
    dest.Release();
    dest.m_pData = block;
}

void CKV_WideString::ConcatInPlace(int n, const wchar_t* data) {
    if (n <= 0 || !data)
        return;
    if (!m_pData) {
        m_pData = CopyBlock(data, n);
        return;
    }
    int len = m_pData->m_nDataLength;
    // With length 5 and capacity 10, adding 3 characters stays in the block. Appending the string
    // to itself also works, because the source ends where the destination begins. A shared block
    // goes on to ConcatCopy, which leaves the other owners' text untouched.
    if (IsWritable(m_pData) && (int64)len + n <= m_pData->m_nAllocLength) {
        wmemcpy(m_pData->m_String + len, data, (size_t)n);
        m_pData->m_nDataLength = len + n;
        m_pData->m_String[len + n] = 0;
        return;
    }
    ConcatCopy(len, m_pData->m_String, n, data);
}

// Grows the capacity by half at a time, starting from the old capacity, until
// the text fits. The old block is released only after the copy, so either
// source may live in it.
void CKV_WideString::ConcatCopy(int n1, const wchar_t* data1, int n2, const wchar_t* data2) {
    int64 need = (int64)n1 + n2;
    int64 c = m_pData ? m_pData->m_nAllocLength : 0;
    // Growth needs at least 2 to start from: 1 * 1.5 is cut back to 1 and the loop would not end.
    if (c < 2)
        c = 2;
    do {
        // From capacity 4 with 10 characters needed, the steps are 6, 9 and 13.
        c = (int64)((double)c * 1.5);
    } while (c < need);
    // The last step may overshoot the cap although the text itself fits. A text that does not fit
    // is refused by NewBlock, and the string becomes empty.
    if (c > kMaxCapacity && need <= kMaxCapacity)
        c = kMaxCapacity;
    KV_WSTRINGBLOCK* block = NewBlock(c, need);
    if (block) {
        wmemcpy(block->m_String, data1, (size_t)n1);
        wmemcpy(block->m_String + n1, data2, (size_t)n2);
    }
    Release();
    m_pData = block;
}

// ---------------------------------------------------------------- assignment and append

CKV_WideString& CKV_WideString::operator=(const CKV_WideString& s) {
    // Covers self-assignment and two null strings. It also makes the later Release safe, since the
    // block dropped there cannot be the one about to be shared.
    if (m_pData == s.m_pData)
        return *this;
    if (s.GetLength() == 0) {
        Release();
        return *this;
    }
    // If either side is locked, characters are copied instead of shared. A locked destination
    // keeps its block, and so the pointer handed out, as long as the text fits.
    if ((m_pData && m_pData->m_nRefs < 0) || s.m_pData->m_nRefs < 0) {
        AssignCopy(s.m_pData->m_nDataLength, s.m_pData->m_String);
        return *this;
    }
    Release();
    s.m_pData->m_nRefs++;
    m_pData = s.m_pData;
    return *this;
}

CKV_WideString& CKV_WideString::operator=(CKV_WideString&& s) noexcept {
    if (this == &s)
        return *this;
    // A locked block is not handed over: the copying assignment runs instead, and s keeps its
    // text. In the normal case s is left empty.
    if ((m_pData && m_pData->m_nRefs < 0) || (s.m_pData && s.m_pData->m_nRefs < 0))
        return *this = static_cast<const CKV_WideString&>(s);
    Release();
    m_pData = s.m_pData;
    s.m_pData = nullptr;
    return *this;
}

CKV_WideString& CKV_WideString::operator=(const wchar_t* text) {
    int len = KV_TextLength(text);
    // A text past the cap has a negative length and empties the string too.
    if (len <= 0)
        Release();
    else
        AssignCopy(len, text);
    return *this;
}

CKV_WideString& CKV_WideString::operator=(const CKV_WideStringC& v) {
    if (v.GetLength() <= 0)
        Release();
    else
        AssignCopy(v.GetLength(), v.GetPtr());
    return *this;
}

void CKV_WideString::Empty() {
    Release();
}

CKV_WideString& CKV_WideString::operator+=(wchar_t ch) {
    ConcatInPlace(1, &ch);
    return *this;
}

CKV_WideString& CKV_WideString::operator+=(const wchar_t* text) {
    // Text past the cap cannot be appended, as any append that would pass
    // it: the string becomes empty.
    int len = KV_TextLength(text);
    if (len < 0)
        Empty();
    else
        ConcatInPlace(len, text);
    return *this;
}

CKV_WideString& CKV_WideString::operator+=(const CKV_WideString& s) {
    if (s.m_pData)
        ConcatInPlace(s.m_pData->m_nDataLength, s.m_pData->m_String);
    return *this;
}

CKV_WideString& CKV_WideString::operator+=(const CKV_WideStringC& v) {
    ConcatInPlace(v.GetLength(), v.GetPtr());
    return *this;
}

// ---------------------------------------------------------------- comparison

bool CKV_WideString::Equal(const CKV_WideStringC& v) const {
    int len = GetLength();
    if (len != v.GetLength())
        return false;
    // Compares by count, so zero characters inside the text take part.
    return len == 0 || wmemcmp(m_pData->m_String, v.GetPtr(), (size_t)len) == 0;
}

int CKV_WideString::Compare(const CKV_WideString& s) const {
    int la = GetLength();
    int lb = s.GetLength();
    int common = la < lb ? la : lb;
    const wchar_t* a = GetPtr();
    const wchar_t* b = s.GetPtr();
    for (int i = 0; i < common; i++) {
        // Characters are compared as signed 32-bit values, and a text that is a prefix of the
        // other sorts first. Zero characters inside the text count here, unlike in the overload
        // for a plain pointer.
        int32 ca = (int32)a[i];
        int32 cb = (int32)b[i];
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (la == lb)
        return 0;
    return la < lb ? -1 : 1;
}

int CKV_WideString::Compare(const wchar_t* text) const {
    bool textEmpty = !text || !*text;
    if (GetLength() == 0)
        return textEmpty ? 0 : -1;
    // wcscmp stops at the first zero character and promises only a sign, which is reduced to -1, 0
    // or 1. Null text compares as empty.
    int r = wcscmp(m_pData->m_String, text ? text : L"");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CKV_WideString::CompareNoCase(const wchar_t* text) const {
    bool textEmpty = !text || !*text;
    if (GetLength() == 0)
        return textEmpty ? 0 : -1;
    return KVSYS_wcsicmp(m_pData->m_String, text ? text : L"");
}

// ---------------------------------------------------------------- search

int CKV_WideString::Find(const wchar_t* sub, int start) const {
    int len = GetLength();
    if (start < 0)
        start = 0;
    // A start equal to the length is allowed, so an empty or null sub is found there; on an empty
    // string the result is -1 even for an empty sub.
    if (len < 1 || start > len)
        return -1;
    // Both texts end at their first zero character.
    const wchar_t* p = wcsstr(m_pData->m_String + start, sub ? sub : L"");
    return p ? (int)(p - m_pData->m_String) : -1;
}

int CKV_WideString::Find(wchar_t ch, int start) const {
    int len = GetLength();
    if (start < 0)
        start = 0;
    if (len == 0 || start >= len)
        return -1;
    // wcschr also finds the terminator: searching \"abc\" for a zero character returns 3.
    const wchar_t* p = wcschr(m_pData->m_String + start, ch);
    return p ? (int)(p - m_pData->m_String) : -1;
}

// ---------------------------------------------------------------- extraction

CKV_WideString CKV_WideString::Mid(int first, int count) const {
    CKV_WideString dest;
    int len = GetLength();
    if (len == 0)
        return dest;
    int f = first > 0 ? first : 0;
    int c = count > 0 ? count : 0;
    if (f > len)
        return dest;
    // Clipping against len - f avoids the sum first + count, which could overflow. Mid(3, 10) of
    // \"hello\" has f = 3 and c = 2, giving \"lo\".
    if (c > len - f)
        c = len - f;
    // The whole text is wanted, so the block is shared instead of copied.
    if (first <= 0 && c == len) {
        dest.ShareFrom(*this);
        return dest;
    }
    if (c > 0)
        AllocCopy(dest, c, f, 0);
    return dest;
}

CKV_WideString CKV_WideString::Mid(int first) const {
    // A negative first makes the count larger than the text: -2 on 5 characters gives 7, which the
    // other overload clips to the whole string.
    int64 count = (int64)GetLength() - first;
    if (count > KV_MAX_INT32)
        count = KV_MAX_INT32;
    return Mid(first, count < 0 ? 0 : (int)count);
}

CKV_WideString CKV_WideString::Left(int count) const {
    CKV_WideString dest;
    int len = GetLength();
    int c = count > 0 ? count : 0;
    if (len == 0)
        return dest;
    if (c >= len)
        dest.ShareFrom(*this);
    else if (c > 0)
        AllocCopy(dest, c, 0, 0);
    return dest;
}

CKV_WideString CKV_WideString::Right(int count) const {
    CKV_WideString dest;
    int len = GetLength();
    int c = count > 0 ? count : 0;
    if (len == 0)
        return dest;
    if (c >= len)
        dest.ShareFrom(*this);
    else if (c > 0)
        AllocCopy(dest, c, len - c, 0);
    return dest;
}

// ---------------------------------------------------------------- editing

int CKV_WideString::Insert(int index, wchar_t ch) {
    // Remembered before detaching, because a null block afterwards could mean either an empty
    // string or a failed copy. In the second case the insertion must stop, or the result would be
    // the new character alone.
    bool hadText = GetLength() > 0;
    CopyBeforeWrite();
    if (hadText && !m_pData)
        return 0;
    if (!m_pData) {
        m_pData = CopyBlock(&ch, 1);
        return m_pData ? 1 : 0;
    }
    int len = m_pData->m_nDataLength;
    if (index < 0)
        index = 0;
    if (index > len)
        index = len;
    if (m_pData->m_nAllocLength <= len) {
        // The new block has room for just one more character, so a run of insertions into a full
        // block copies the text each time.
        KV_WSTRINGBLOCK* block = NewBlock((int64)len + 1, len);
        if (!block) {
            Release();
            return 0;
        }
        wmemcpy(block->m_String, m_pData->m_String, (size_t)len + 1);
        Release();
        m_pData = block;
    }
    // The extra 1 moves the terminator as well: inserting at index 1 of \"abcd\" shifts b, c, d
    // and the zero.
    wmemmove(m_pData->m_String + index + 1, m_pData->m_String + index, (size_t)(len - index) + 1);
    m_pData->m_String[index] = ch;
    m_pData->m_nDataLength = len + 1;
    return len + 1;
}

int CKV_WideString::Delete(int index, int count) {
    if (!m_pData)
        return 0;
    int len = m_pData->m_nDataLength;
    int i = index > 0 ? index : 0;
    // Returns the unchanged length before detaching, so a call that removes nothing does not cost
    // a copy.
    if (count < 1 || i >= len)
        return len;
    CopyBeforeWrite();
    if (!m_pData)
        return 0;
    // The 64-bit sum lets a very large count mean \"to the end\" without overflow.
    if ((int64)i + count >= len) {
        m_pData->m_String[i] = 0;
        m_pData->m_nDataLength = i;
        return i;
    }
    // Delete(1, 2) on \"abcdef\" moves 6 - 1 - 2 + 1 = 4 characters, d, e, f and the terminator,
    // to index 1, leaving \"adef\".
    wmemmove(m_pData->m_String + i, m_pData->m_String + i + count, (size_t)(len - i - count) + 1);
    m_pData->m_nDataLength = len - count;
    return len - count;
}

int CKV_WideString::Remove(wchar_t ch) {
    if (GetLength() == 0)
        return 0;
    CopyBeforeWrite();
    if (!m_pData)
        return 0;
    wchar_t* src = m_pData->m_String;
    wchar_t* end = src + m_pData->m_nDataLength;
    wchar_t* dst = src;
    // Keeps the other characters in order in a single pass; dst cannot overtake src, so nothing
    // unread is overwritten. Removing 'a' from \"banana\" leaves \"bnn\" and returns 3.
    for (; src < end; src++) {
        if (*src != ch)
            *dst++ = *src;
    }
    int removed = (int)(end - dst);
    *dst = 0;
    m_pData->m_nDataLength -= removed;
    return removed;
}

int CKV_WideString::Replace(const wchar_t* oldText, const wchar_t* newText) {
    if (!oldText || !*oldText || GetLength() == 0)
        return 0;
    // Texts that live in this string's own block are copied first: the
    // replacement below rewrites the block.
    CKV_WideString oldCopy, newCopy;
    if (Inside(oldText, m_pData)) {
        oldCopy = CKV_WideString(oldText);
        oldText = oldCopy.GetPtr();
    }
    if (newText && Inside(newText, m_pData)) {
        newCopy = CKV_WideString(newText);
        newText = newCopy.GetPtr();
    }
    if (!newText)
        newText = L"";
    int oldLen = KV_TextLength(oldText);
    int newLen = KV_TextLength(newText);
    if (oldLen < 0)
        return 0;  // longer than any string, so never found

    // Matches are searched as zero-terminated text: the search ends at the
    // first zero character of the string.
    int count = 0;
    // Stepping by oldLen counts matches that do not overlap: \"aa\" occurs twice in \"aaaaa\".
    // Counting comes before detaching, so a string without a match goes on sharing its block.
    for (const wchar_t* p = m_pData->m_String; (p = wcsstr(p, oldText)) != nullptr; p += oldLen)
        count++;
    if (count == 0)
        return 0;
    if (newLen < 0) {
        Release();  // the result cannot be held
        return 0;
    }

    CopyBeforeWrite();
    if (!m_pData)
        return 0;
    int len = m_pData->m_nDataLength;
    // Two matches in 10 characters, each growing from 3 to 5, give 10 + 2 * 2 = 14.
    int64 resultLen = (int64)len + (int64)count * (newLen - oldLen);
    if (resultLen > kMaxCapacity) {
        Release();
        return 0;
    }

    if (newLen <= oldLen) {
        // Shrinking in place: one pass from the front, the write position
        // never passes the read position.
        wchar_t* base = m_pData->m_String;
        wchar_t* out = base;
        const wchar_t* p = base;
        for (int i = 0; i < count; i++) {
            const wchar_t* hit = wcsstr(p, oldText);
            size_t keep = (size_t)(hit - p);
            wmemmove(out, p, keep);
            out += keep;
            wmemcpy(out, newText, (size_t)newLen);
            out += newLen;
            p = hit + oldLen;
        }
        // The tail is measured from the stored length, so characters behind an embedded zero,
        // where the search ended, are kept.
        wmemmove(out, p, (size_t)(base + len - p));
        base[resultLen] = 0;
        m_pData->m_nDataLength = (int32)resultLen;
        return count;
    }

    // Growing: into a new block when the capacity is short, else in place
    // from a copy of the old characters.
    KV_WSTRINGBLOCK* source = nullptr;
    KV_WSTRINGBLOCK* target = m_pData;
    if (m_pData->m_nAllocLength < resultLen) {
        // The old block stays in m_pData as the source until the new one is complete.
        target = NewBlock(resultLen, resultLen);
        if (!target) {
            Release();
            return 0;
        }
        source = m_pData;
    } else {
        // Writing longer text in place would overrun characters not yet read, so they are read
        // from a copy. The string keeps its block and its address.
        source = CopyBlock(m_pData->m_String, len);
        if (!source) {
            Release();
            return 0;
        }
    }
    const wchar_t* p = source->m_String;
    const wchar_t* end = p + len;
    wchar_t* out = target->m_String;
    for (int i = 0; i < count; i++) {
        const wchar_t* hit = wcsstr(p, oldText);
        wmemcpy(out, p, (size_t)(hit - p));
        out += hit - p;
        wmemcpy(out, newText, (size_t)newLen);
        out += newLen;
        p = hit + oldLen;
    }
    wmemcpy(out, p, (size_t)(end - p));
    target->m_String[resultLen] = 0;
    target->m_nDataLength = (int32)resultLen;
    // In place, the temporary copy is freed; otherwise the old block is released and the new one
    // takes over.
    if (target == m_pData) {
        FreeBlock(source);
    } else {
        Release();
        m_pData = target;
    }
    return count;
}

void CKV_WideString::SetAt(int index, wchar_t ch) {
    // An index outside the text is ignored, so this cannot lengthen the string. Writing a zero
    // character leaves the stored length as it was.
    if (GetLength() == 0 || index < 0 || index >= GetLength())
        return;
    CopyBeforeWrite();
    if (m_pData)
        m_pData->m_String[index] = ch;
}

void CKV_WideString::MakeLower() {
    if (GetLength() == 0)
        return;
    CopyBeforeWrite();
    if (m_pData)
        KVSYS_wcslwr(m_pData->m_String);
}

void CKV_WideString::MakeUpper() {
    if (GetLength() == 0)
        return;
    CopyBeforeWrite();
    if (m_pData)
        KVSYS_wcsupr(m_pData->m_String);
}

void CKV_WideString::TrimRight(const wchar_t* set) {
    if (GetLength() == 0 || !set || !*set)
        return;
    CopyBeforeWrite();
    if (!m_pData)
        return;
    // wcschr also finds the set's own terminating zero, so trailing zero
    // characters always go.
    int len = m_pData->m_nDataLength;
    int n = len;
    while (n > 0 && wcschr(set, m_pData->m_String[n - 1]))
        n--;
    if (n < len) {
        m_pData->m_String[n] = 0;
        m_pData->m_nDataLength = n;
    }
}

void CKV_WideString::TrimLeft(const wchar_t* set) {
    if (GetLength() == 0 || !set || !*set)
        return;
    CopyBeforeWrite();
    if (!m_pData)
        return;
    int len = m_pData->m_nDataLength;
    int n = 0;
    // The test for zero is needed because wcschr would match the set's own terminator; trimming on
    // the left therefore stops at a zero character.
    while (n < len && m_pData->m_String[n] != 0 && wcschr(set, m_pData->m_String[n]))
        n++;
    if (n > 0) {
        wmemmove(m_pData->m_String, m_pData->m_String + n, (size_t)(len - n) + 1);
        m_pData->m_nDataLength = len - n;
    }
}

void CKV_WideString::TrimLeft(wchar_t ch) {
    // A zero ch makes an empty set, for which nothing is trimmed.
    wchar_t set[2] = {ch, 0};
    TrimLeft(set);
}

void CKV_WideString::TrimRight(wchar_t ch) {
    wchar_t set[2] = {ch, 0};
    TrimRight(set);
}

void CKV_WideString::TrimLeft() {
    TrimLeft(kDefaultTrimSet);
}
void CKV_WideString::TrimRight() {
    TrimRight(kDefaultTrimSet);
}

// ---------------------------------------------------------------- direct buffer access

wchar_t* CKV_WideString::GetBuffer(int n) {
    if (!m_pData) {
        if (n < 1)
            return nullptr;
        // The length stays 0 until ReleaseBuffer is told how many characters the caller wrote.
        m_pData = NewBlock(n, 0);
        return m_pData ? m_pData->m_String : nullptr;
    }
    if (IsWritable(m_pData) && m_pData->m_nAllocLength >= n)
        return m_pData->m_String;
    int len = m_pData->m_nDataLength;
    // The existing text is kept even when n is smaller than its length, as happens when a shared
    // block is detached through GetBuffer(0).
    int capacity = len > n ? len : n;
    if (capacity < 1) {
        Release();
        return nullptr;
    }
    KV_WSTRINGBLOCK* block = NewBlock(capacity, len);
    if (block)
        wmemcpy(block->m_String, m_pData->m_String, (size_t)len + 1);
    // The old block goes even if the new allocation failed, so a null result also means the text
    // is lost.
    Release();
    m_pData = block;
    return block ? block->m_String : nullptr;
}

void CKV_WideString::ReleaseBuffer(int n) {
    if (!m_pData)
        return;
    CopyBeforeWrite();
    if (!m_pData)
        return;
    // Read after detaching, because a private copy may have less capacity than the shared block
    // had.
    int capacity = m_pData->m_nAllocLength;
    // -1 measures up to the first zero character but not beyond the capacity, so a buffer without
    // a terminator is handled. Other negative values count as 0, and larger ones are cut to the
    // capacity.
    if (n == -1)
        n = (int)wcsnlen(m_pData->m_String, (size_t)capacity);
    else if (n < 0)
        n = 0;
    else if (n > capacity)
        n = capacity;
    if (n == 0) {
        Release();
        return;
    }
    m_pData->m_nDataLength = n;
    m_pData->m_String[n] = 0;
}

wchar_t* CKV_WideString::LockBuffer() {
    if (GetLength() == 0)
        return nullptr;
    // Detaches before locking: writing -1 over the count of a shared block would lose track of its
    // other owners.
    wchar_t* p = GetBuffer(0);
    if (m_pData)
        m_pData->m_nRefs = -1;
    return p;
}

void CKV_WideString::Reserve(int n) {
    GetBuffer(n);
    // Passing the stored length instead of -1 keeps a text with zero characters inside whole.
    ReleaseBuffer(GetLength());
}

// ---------------------------------------------------------------- conversion

CKV_ByteString CKV_WideString::UTF8Encode() const {
    return KV_UTF8Encode(GetPtr(), GetLength());
}

CKV_ByteString CKV_WideString::UTF16LE_Encode(bool terminate) const {
    int len = GetLength();
    int64 bytes = (int64)len * 2 + (terminate ? 2 : 0);
    CKV_ByteString result;
    if (bytes == 0 || bytes > KV_MAX_INT32)
        return result;
    char* out = result.GetBuffer((int)bytes);
    if (!out)
        return result;
    const wchar_t* p = GetPtr();
    for (int i = 0; i < len; i++) {
        // Each character yields one unit from its low 16 bits, and no surrogate pairs are formed,
        // so two bytes per character suffice. 0x20AC is written as AC 20.
        uint32 unit = (uint32)p[i] & 0xFFFF;
        out[2 * i] = (char)(unit & 0xFF);
        out[2 * i + 1] = (char)(unit >> 8);
    }
    if (terminate) {
        out[2 * len] = 0;
        out[2 * len + 1] = 0;
    }
    // The byte count is given explicitly because UTF-16 text is full of zero bytes; a requested
    // terminator counts towards the result's length.
    result.ReleaseBuffer((int)bytes);
    return result;
}

int CKV_WideString::WStringLength(const unsigned short* units) {
    if (!units)
        return 0;
    int n = 0;
    while (units[n])
        n++;
    return n;
}

static CKV_WideString FromUTF16(const unsigned short* units, int len, bool bigEndian) {
    CKV_WideString result;
    if (!units || len == 0)
        return result;
    if (len < 0)
        len = CKV_WideString::WStringLength(units);
    if (len == 0)
        return result;
    wchar_t* out = result.GetBuffer(len);
    if (!out)
        return result;
    for (int i = 0; i < len; i++) {
        unsigned short u = units[i];
        // Units are loaded in the machine's order, so on a little-endian machine the bytes 20 AC
        // read as 0xAC20 and the swap restores 0x20AC.
        if (bigEndian)
            u = (unsigned short)((u >> 8) | (u << 8));
        out[i] = (wchar_t)u;
    }
    result.ReleaseBuffer(len);
    return result;
}

CKV_WideString CKV_WideString::FromUTF16LE(const unsigned short* units, int len) {
    return FromUTF16(units, len, false);
}

CKV_WideString CKV_WideString::FromUTF16BE(const unsigned short* units, int len) {
    return FromUTF16(units, len, true);
}

CKV_WideString CKV_WideString::FromUTF8(const char* text, int len) {
    if (!text || len == 0)
        return CKV_WideString();
    if (len < 0 && (len = KV_TextLength(text)) <= 0)
        return CKV_WideString();
    CKV_UTF8Decoder decoder;
    // A sequence cut off by the end of the text leaves no character, as the decoder appends one
    // only when its last byte arrives.
    for (int i = 0; i < len; i++)
        decoder.Input((uint8)text[i]);
    return CKV_WideString(decoder.GetResult());
}

CKV_WideString CKV_WideString::FromLocal(const char* text, int len) {
    CKV_WideString result;
    result.ConvertFrom(CKV_ByteString(text, len), nullptr);
    return result;
}

void CKV_WideString::ConvertFrom(const CKV_ByteString& b, CKV_CharMap* pMap) {
    if (!pMap)
        pMap = CKV_CharMap::GetDefaultMapper(0);
    // Without a usable mapper the old text is cleared too, so a failed conversion cannot be
    // mistaken for a result.
    if (!pMap || !pMap->m_GetWideString) {
        Empty();
        return;
    }
    *this = pMap->m_GetWideString(pMap, b);
}

int CKV_WideString::GetInteger() const {
    return GetLength() ? KVSYS_wtoi(GetPtr()) : 0;
}

float CKV_WideString::GetFloat() const {
    return GetLength() ? KV_wtof(GetPtr(), GetLength()) : 0;
}

float KV_wtof(const wchar_t* text, int len) {
    if (!text)
        return 0.0f;
    if (len < 0)
        len = KV_TextLength(text);
    if (len <= 0)
        return 0.0f;
    int i = 0;
    bool negative = false;
    // One sign is accepted and leading spaces are not skipped. Reading stops at the first
    // character that does not fit, and exponents are not understood.
    if (text[0] == '+') {
        i = 1;
    } else if (text[0] == '-') {
        negative = true;
        i = 1;
    }
    // The integer part wraps in 32 bits, as the library always read it.
    uint32 whole = 0;
    while (i < len && text[i] >= '0' && text[i] <= '9') {
        // \"4294967297\" wraps to 1, and \"2147483648\" turns negative in the int32 cast below.
        whole = whole * 10u + (uint32)(text[i] - '0');
        i++;
    }
    float fraction = 0.0f;
    if (i < len && text[i] == '.' && i + 1 < len) {
        i++;
        float scale = 0.1f;
        while (i < len && text[i] >= '0' && text[i] <= '9') {
            // Each digit is weighted by a shrinking scale: \".25\" adds 2 * 0.1 and 5 * 0.01, up
            // to float rounding.
            fraction += (float)(text[i] - '0') * scale;
            scale *= 0.1f;
            i++;
        }
    }
    float value = (float)(int32)whole + fraction;
    // The sign is applied last so that it covers the fraction as well: \"-0.5\" has a whole part
    // of 0, which could not carry it.
    return negative ? -value : value;
}
