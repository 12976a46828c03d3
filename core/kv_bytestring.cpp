/*
 * A byte string whose text lives in a counted block shared between copies, together with views,
 * allocator-bound strings and fixed buffers. Copying takes a reference; an edit first calls
 * CopyBeforeWrite to get a block of its own, then changes the bytes, the length and the
 * terminator. A count of -1 marks a block locked by LockBuffer, which is copied rather than
 * shared. An empty string has either no block or one of length 0, so GetLength decides, not the
 * pointer. When memory runs out the editing methods mostly leave the string empty, so they look at
 * m_pData again after each step that may allocate.
 */
#include "kv_bytestring.h"

#include <stdio.h>
#include <string.h>

#include "kv_buffer.h"
#include "kv_charmap.h"
#include "kv_memory.h"
#include "kv_system.h"
#include "kv_utf8.h"
#include "kv_widestring.h"

namespace {

// The text follows the counters in the same allocation, so one free releases both.
const int64 kHeaderSize = offsetof(KV_STRINGBLOCK, m_String);
// The largest capacity whose block still fits the int32 size the memory
// manager accepts.
const int64 kMaxCapacity = KV_MAX_INT32 - kHeaderSize - 1;

// A new private block of the given capacity and length, or null when the
// capacity is out of range or memory runs out. Sizes are computed in 64 bits
// so that no capacity near the int32 limit can wrap.
KV_STRINGBLOCK* NewBlock(int64 capacity, int64 length) {
    // Capacity 0 is refused, so empty text gets no block. The length test keeps the terminator
    // written below inside the block.
    if (capacity < 1 || capacity > kMaxCapacity || length < 0 || length > capacity)
        return nullptr;
    // One byte more than the capacity, so that even a full block has room for its terminator.
    int64 bytes = kHeaderSize + capacity + 1;
    if (bytes > KV_MAX_INT32)
        return nullptr;
    KV_STRINGBLOCK* block = static_cast<KV_STRINGBLOCK*>(KVMEM_DefaultAlloc2((size_t)bytes, 1, 0));
    if (!block)
        return nullptr;
    block->m_nRefs = 1;
    block->m_nDataLength = (int32)length;
    block->m_nAllocLength = (int32)capacity;
    // Only the terminator is set; the bytes before it are for the caller to fill.
    block->m_String[length] = 0;
    return block;
}

void FreeBlock(KV_STRINGBLOCK* block) {
    KVMEM_DefaultFree(block, 0);
}

// A block holding a copy of n bytes, capacity n.
KV_STRINGBLOCK* CopyBlock(const char* data, int64 n) {
    // A length of zero or less gives null, as does a failed allocation. There is no spare room, so
    // the first append to such a block moves it.
    KV_STRINGBLOCK* block = NewBlock(n, n);
    if (block)
        memcpy(block->m_String, data, (size_t)n);
    return block;
}

bool IsWritable(const KV_STRINGBLOCK* block) {
    // One owner, or locked. A locked block has a single owner too, so it is changed in place.
    return block->m_nRefs == 1 || block->m_nRefs == -1;
}

inline uint8 FoldAscii(uint8 c) {
    // Only A to Z change, for example 65 to 97. Bytes above 127 stay, so multi-byte UTF-8
    // characters are compared exactly.
    return (c >= 'A' && c <= 'Z') ? (uint8)(c + 32) : c;
}

// Six characters; the default trims pass that count, so it must change with the set.
const char kDefaultTrimSet[] = "\t\n\v\f\r ";

// Digits of FormatInteger, written backwards from the end of a 33-byte
// scratch; returns the first character.
char* IntegerText(int value, unsigned flags, char* end) {
    // Flag 1 means signed, 2 hexadecimal, 4 capital digits. For -1, flags 0 give "4294967295", 1
    // gives "-1" and 2 gives "ffffffff". No terminator is written: the length is end minus the
    // result.
    char* p = end;
    const char* digits = (flags & 4) ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned radix = (flags & 2) ? 16 : 10;
    bool negative = (flags & 1) && value < 0;
    // Negated as unsigned, because the lowest int has no positive counterpart: it gives 2147483648
    // here.
    uint32 magnitude = negative ? 0u - (uint32)value : (uint32)value;
    // Runs at least once, so zero is written as "0".
    do {
        *--p = digits[magnitude % radix];
        magnitude /= radix;
    } while (magnitude);
    if (negative)
        *--p = '-';
    return p;
}

}  // namespace

// ---------------------------------------------------------------- views

CKV_ByteStringC& CKV_ByteStringC::operator=(const char* text) {
    *this = CKV_ByteStringC(text);
    return *this;
}

CKV_ByteStringC& CKV_ByteStringC::operator=(const CKV_ByteString& str) {
    *this = CKV_ByteStringC(str);
    return *this;
}

uint32 CKV_ByteStringC::GetID(int start) const {
    // A start outside the text gives 0, the same as four zero bytes.
    if (m_Length == 0 || start < 0 || start >= m_Length)
        return 0;
    uint32 id = 0;
    for (int i = 0; i < 4; i++) {
        int64 pos = (int64)start + i;
        // First byte highest, missing bytes as zero: "AB" gives 0x41420000.
        id = (id << 8) | (pos < m_Length ? m_Ptr[pos] : 0);
    }
    return id;
}

const char* KV_strstr(const char* s, int len, const char* sub, int sublen) {
    // An empty sub is not found anywhere, unlike with strstr. Both texts are measured by length,
    // so zero bytes are ordinary bytes.
    if (!s || !sub || sublen <= 0 || sublen > len)
        return nullptr;
    // memchr finds candidates for the first byte fast; memcmp checks them.
    const char* last = s + (len - sublen);
    const char first = sub[0];
    for (const char* p = s; p <= last; p++) {
        // Only starts up to last are tried, which keeps the memcmp below within s. For "ab" in
        // "aab", last is index 1: index 0 fails on the second byte and index 1 matches.
        p = static_cast<const char*>(memchr(p, (uint8)first, (size_t)(last - p) + 1));
        if (!p)
            return nullptr;
        if (memcmp(p + 1, sub + 1, (size_t)sublen - 1) == 0)
            return p;
    }
    return nullptr;
}

// ---------------------------------------------------------------- allocator-bound form

void CKV_ByteStringL::Empty(_IKV_Allocator* pAllocator) {
    // The string does not remember its allocator, so the caller must pass the one that the text
    // came from.
    if (m_Ptr)
        KVMEM_AllocatorFree(pAllocator, m_Ptr);
    m_Ptr = nullptr;
    m_Length = 0;
}

char* CKV_ByteStringL::AllocBuffer(int n, _IKV_Allocator* pAllocator) {
    // The old text goes first, so a failure leaves the string empty.
    Empty(pAllocator);
    if (n < 0 || (int64)n + 1 > KV_MAX_INT32)
        return nullptr;
    m_Ptr = static_cast<uint8*>(KVMEM_AllocatorAlloc(pAllocator, (size_t)n + 1));
    if (!m_Ptr)
        return nullptr;
    // The length is n at once, although the bytes and the terminator are still to be written by
    // the caller.
    m_Length = n;
    return reinterpret_cast<char*>(m_Ptr);
}

void CKV_ByteStringL::Set(const CKV_ByteStringC& v, _IKV_Allocator* pAllocator) {
    // The new bytes are taken before the old ones go, so that a view of this
    // string's own bytes can be set.
    uint8* bytes = nullptr;
    int len = 0;
    // Empty text, text past the cap or a failed allocation leaves bytes null, and the string ends
    // up empty.
    if (v.GetPtr() && v.GetLength() > 0 && (int64)v.GetLength() + 1 <= KV_MAX_INT32) {
        bytes = static_cast<uint8*>(KVMEM_AllocatorAlloc(pAllocator, (size_t)v.GetLength() + 1));
        if (bytes) {
            len = v.GetLength();
            memcpy(bytes, v.GetPtr(), (size_t)len);
            bytes[len] = 0;
        }
    }
    Empty(pAllocator);
    m_Ptr = bytes;
    m_Length = len;
}

// ---------------------------------------------------------------- fixed text buffers

void CKV_StringBufBase::Copy(const CKV_ByteStringC& v) {
    // Text beyond m_Limit is cut off without notice. No terminator is written, so m_Size alone
    // tells where the text ends.
    int size = v.GetLength() < m_Limit ? v.GetLength() : m_Limit;
    if (size > 0)
        memmove(GetPtr(), v.GetPtr(), (size_t)size);
    m_Size = size > 0 ? size : 0;
}

void CKV_StringBufBase::Append(const CKV_ByteStringC& v) {
    int room = m_Limit - m_Size;
    // Takes what fits: with a limit of 8 and 6 used, only 2 of 5 bytes are added.
    int size = v.GetLength() < room ? v.GetLength() : room;
    if (size <= 0)
        return;
    memmove(GetPtr() + m_Size, v.GetPtr(), (size_t)size);
    m_Size += size;
}

void CKV_StringBufBase::Append(int value, unsigned flags) {
    char scratch[33];
    char* end = scratch + sizeof(scratch);
    char* text = IntegerText(value, flags, end);
    // Subject to the same cut, so a number can lose its last digits when the buffer is nearly
    // full.
    Append(CKV_ByteStringC(text, (int)(end - text)));
}

// ---------------------------------------------------------------- construction

CKV_ByteString::CKV_ByteString(const char* text, int len) : m_pData(nullptr) {
    // Text past the cap gives the empty string.
    if (len < 0)
        len = KV_TextLength(text);
    // A null pointer or empty text leaves the string without a block.
    if (len > 0 && text)
        m_pData = CopyBlock(text, len);
}

CKV_ByteString::CKV_ByteString(const uint8* data, int len) : m_pData(nullptr) {
    if (len > 0 && data)
        m_pData = CopyBlock(reinterpret_cast<const char*>(data), len);
}

// A zero character is kept too and gives a string of length 1.
CKV_ByteString::CKV_ByteString(char ch) : m_pData(CopyBlock(&ch, 1)) {}

CKV_ByteString::CKV_ByteString(const CKV_ByteString& other) : m_pData(nullptr) {
    ShareFrom(other);
}

CKV_ByteString::CKV_ByteString(const CKV_ByteStringC& v) : m_pData(nullptr) {
    // Copied by length, since a view need not end in a zero.
    if (v.GetLength() > 0 && v.GetPtr())
        m_pData = CopyBlock(v.GetCStr(), v.GetLength());
}

CKV_ByteString::CKV_ByteString(const CKV_ByteStringC& a, const CKV_ByteStringC& b)
    : m_pData(nullptr) {
    // A negative length counts as empty. Summed in 64 bits, so two long parts cannot wrap; a sum
    // past the cap gives the empty string.
    int64 la = a.GetLength() > 0 ? a.GetLength() : 0;
    int64 lb = b.GetLength() > 0 ? b.GetLength() : 0;
    if (la + lb == 0)
        return;
    m_pData = NewBlock(la + lb, la + lb);
    if (!m_pData)
        return;
    if (la)
        memcpy(m_pData->m_String, a.GetPtr(), (size_t)la);
    if (lb)
        memcpy(m_pData->m_String + la, b.GetPtr(), (size_t)lb);
}

// ---------------------------------------------------------------- block management

void CKV_ByteString::Release() {
    if (!m_pData)
        return;
    // At most 1 covers the last owner and also a locked block, whose count is -1.
    if (m_pData->m_nRefs <= 1)
        FreeBlock(m_pData);
    else
        m_pData->m_nRefs--;
    m_pData = nullptr;
}

// Takes a reference to src's block; a locked block is copied instead.
void CKV_ByteString::ShareFrom(const CKV_ByteString& src) {
    // m_pData must be null on entry, as it is overwritten without a release; the callers pass
    // fresh strings.
    KV_STRINGBLOCK* block = src.m_pData;
    if (!block || block->m_nDataLength == 0)
        return;
    if (block->m_nRefs < 0) {
        m_pData = CopyBlock(block->m_String, block->m_nDataLength);
    } else {
        block->m_nRefs++;
        m_pData = block;
    }
}

void CKV_ByteString::CopyBeforeWrite() {
    // A sole owner and a locked block may be written as they are.
    if (!m_pData || m_pData->m_nRefs < 2)
        return;
    KV_STRINGBLOCK* old = m_pData;
    // At least one other owner remains, so the old block can still be read after giving up this
    // reference.
    old->m_nRefs--;
    m_pData = nullptr;
    if (old->m_nDataLength == 0)
        return;
    // Null when memory runs out: the text is then gone from this string, which is why callers test
    // m_pData afterwards.
    m_pData = CopyBlock(old->m_String, old->m_nDataLength);
}

void CKV_ByteString::AssignCopy(int n, const char* data) {
    // Other owners keep a shared block alive, so data may even point into it.
    if (m_pData && m_pData->m_nRefs >= 2) {
        m_pData->m_nRefs--;
        m_pData = nullptr;
    }
    // Reuses the block, and so keeps a locked one in place while the text fits. memmove allows
    // data to be part of this string's own text.
    if (m_pData && m_pData->m_nAllocLength >= n && n >= 0) {
        if (n > 0)
            memmove(m_pData->m_String, data, (size_t)n);
        m_pData->m_nDataLength = n;
        m_pData->m_String[n] = 0;
        return;
    }
    // Copied before the old block is freed, again because data may lie in it.
    KV_STRINGBLOCK* block = n >= 1 ? CopyBlock(data, n) : nullptr;
    if (m_pData)
        FreeBlock(m_pData);
    m_pData = block;
}

void CKV_ByteString::AllocBeforeWrite(int n) {
    // A block that is kept still has its old length and text. A new one gets length n with unset
    // bytes, and nothing is carried over.
    if (m_pData && IsWritable(m_pData) && m_pData->m_nAllocLength >= n)
        return;
    Release();
    if (n >= 1)
        m_pData = NewBlock(n, n);
}

// Copies count bytes from index and leaves extra bytes after them, already counted in the length,
// for the caller to fill. The range must lie within this string. Out-of-range sizes leave dest
// unchanged, but a failed allocation empties it.
void CKV_ByteString::AllocCopy(CKV_ByteString& dest, int count, int index, int extra) const {
    int64 total = (int64)count + extra;
    if (total == 0 || total > kMaxCapacity || count < 0 || extra < 0)
        return;
    KV_STRINGBLOCK* block = NewBlock(total, total);
    if (block && count > 0)
        memcpy(block->m_String, m_pData->m_String + index, (size_t)count);
    dest.Release();
    dest.m_pData = block;
}

void CKV_ByteString::ConcatInPlace(int n, const char* data) {
    if (n <= 0 || !data)
        return;
    if (!m_pData) {
        m_pData = CopyBlock(data, n);
        return;
    }
    int len = m_pData->m_nDataLength;
    // A shared block is never extended here even if it has room, since its other owners would see
    // the change.
    if (IsWritable(m_pData) && (int64)len + n <= m_pData->m_nAllocLength) {
        // The source may be this string's own bytes; they lie before the
        // destination, so the ranges do not overlap.
        memcpy(m_pData->m_String + len, data, (size_t)n);
        m_pData->m_nDataLength = len + n;
        m_pData->m_String[len + n] = 0;
        return;
    }
    ConcatCopy(len, m_pData->m_String, n, data);
}

void CKV_ByteString::AppendCharSlow(char ch) {
    // The form for one character, with the same growth as longer appends.
    ConcatInPlace(1, &ch);
}

// Replaces the block by one holding data1 then data2, growing by half the
// old length or by n2 when that is more. The old block is released only after
// the copy, so either source may live in it.
void CKV_ByteString::ConcatCopy(int n1, const char* data1, int n2, const char* data2) {
    // Appending 10 to 100 gives capacity 150, so the next 40 bytes need no new block; appending 30
    // to 10 gives exactly 40.
    int64 grow = n1 / 2 > n2 ? n1 / 2 : n2;
    int64 capacity = (int64)n1 + grow;
    // The spare room is given up before the append is: near the cap only the text itself has to
    // fit.
    if (capacity > kMaxCapacity && (int64)n1 + n2 <= kMaxCapacity)
        capacity = kMaxCapacity;
    KV_STRINGBLOCK* block = NewBlock(capacity, (int64)n1 + n2);
    if (block) {
        memcpy(block->m_String, data1, (size_t)n1);
        memcpy(block->m_String + n1, data2, (size_t)n2);
    }
    Release();
    // Null after a failure, so the string loses its old text as well.
    m_pData = block;
}

// ---------------------------------------------------------------- assignment and append

CKV_ByteString& CKV_ByteString::operator=(const CKV_ByteString& s) {
    // The same block, or both without one; this also covers assignment to itself.
    if (m_pData == s.m_pData)
        return *this;
    if (s.GetLength() == 0) {
        Release();
        return *this;
    }
    // A lock on either side forbids sharing, so the bytes are copied. s has a block here, because
    // its length is not 0.
    if ((m_pData && m_pData->m_nRefs < 0) || s.m_pData->m_nRefs < 0) {
        AssignCopy(s.m_pData->m_nDataLength, s.m_pData->m_String);
        return *this;
    }
    // The blocks differ at this point, so releasing ours cannot free the one about to be shared.
    Release();
    s.m_pData->m_nRefs++;
    m_pData = s.m_pData;
    return *this;
}

CKV_ByteString& CKV_ByteString::operator=(CKV_ByteString&& s) noexcept {
    if (this == &s)
        return *this;
    // A locked block is not moved either; the copying form runs and s keeps its text.
    if ((m_pData && m_pData->m_nRefs < 0) || (s.m_pData && s.m_pData->m_nRefs < 0))
        return *this = static_cast<const CKV_ByteString&>(s);
    Release();
    m_pData = s.m_pData;
    // Ownership moved with the pointer, so the count stays as it is and s is left empty.
    s.m_pData = nullptr;
    return *this;
}

CKV_ByteString& CKV_ByteString::operator=(const char* text) {
    int len = KV_TextLength(text);
    if (len <= 0)
        Release();
    else
        AssignCopy(len, text);
    return *this;
}

CKV_ByteString& CKV_ByteString::operator=(const CKV_ByteStringC& v) {
    if (v.GetLength() <= 0)
        Release();
    else
        AssignCopy(v.GetLength(), v.GetCStr());
    return *this;
}

CKV_ByteString& CKV_ByteString::operator=(const CKV_BinaryBuf& buf) {
    Load(buf.GetBuffer(), buf.GetSize());
    return *this;
}

void CKV_ByteString::Load(const uint8* data, int len) {
    // Copied before the release, so data may lie in the present block. The bytes are taken by
    // length, zeros included; null or no data empties the string.
    KV_STRINGBLOCK* block =
        (len >= 1 && data) ? CopyBlock(reinterpret_cast<const char*>(data), len) : nullptr;
    Release();
    m_pData = block;
}

void CKV_ByteString::Empty() {
    Release();
}

// ---------------------------------------------------------------- comparison

bool CKV_ByteString::Equal(const CKV_ByteStringC& v) const {
    int len = GetLength();
    // Different lengths settle it without reading the bytes; an embedded zero does not end the
    // comparison.
    if (len != v.GetLength())
        return false;
    return len == 0 || memcmp(m_pData->m_String, v.GetPtr(), (size_t)len) == 0;
}

bool CKV_ByteString::operator==(const CKV_ByteString& s) const {
    // Copies that still share a block are equal without a look at the bytes.
    if (m_pData == s.m_pData)
        return true;
    return Equal(CKV_ByteStringC(s));
}

int CKV_ByteString::Compare(const CKV_ByteStringC& v) const {
    int la = GetLength();
    int lb = v.GetLength();
    // The common part decides first and the length only after it: "ab" comes before "abc", but "b"
    // comes after "abc".
    int common = la < lb ? la : lb;
    if (common > 0) {
        // memcmp orders bytes as unsigned values.
        int r = memcmp(m_pData->m_String, v.GetPtr(), (size_t)common);
        if (r != 0)
            return r < 0 ? -1 : 1;
    }
    if (la == lb)
        return 0;
    return la < lb ? -1 : 1;
}

bool CKV_ByteString::operator<(const CKV_ByteString& s) const {
    return Compare(CKV_ByteStringC(s)) < 0;
}

bool CKV_ByteString::EqualNoCase(const CKV_ByteStringC& v) const {
    int len = GetLength();
    // Folding does not change the length, so unequal lengths cannot match.
    if (len != v.GetLength())
        return false;
    const uint8* a = GetPtr();
    const uint8* b = v.GetPtr();
    for (int i = 0; i < len; i++) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- search

int CKV_ByteString::Find(char ch, int start) const {
    int len = GetLength();
    if (start < 0)
        start = 0;
    // A start at the end finds nothing, not even the terminating zero.
    if (len == 0 || start >= len)
        return -1;
    // Searched as zero-terminated text: the search stops at the first zero
    // byte, and a zero is found at the first zero byte or the end.
    const char* from = m_pData->m_String + start;
    size_t rest = (size_t)(len - start);
    if (ch == 0) {
        // For "a", zero, "b" a search for zero gives 1, while one for 'b' from 0 gives -1. In
        // "abc" zero is found at 3.
        const char* z = static_cast<const char*>(memchr(from, 0, rest));
        return z ? (int)(z - m_pData->m_String) : len;
    }
    const char* p = strchr(from, ch);
    return p ? (int)(p - m_pData->m_String) : -1;
}

int CKV_ByteString::Find(const CKV_ByteStringC& sub, int start) const {
    int len = GetLength();
    if (start < 0)
        start = 0;
    // Written as a subtraction because start plus the sub length could overflow. Zero bytes do not
    // stop this search, unlike the one for a character.
    if (len == 0 || start > len || sub.GetLength() <= 0 || sub.GetLength() > len - start)
        return -1;
    const char* p =
        KV_strstr(m_pData->m_String + start, len - start, sub.GetCStr(), sub.GetLength());
    return p ? (int)(p - m_pData->m_String) : -1;
}

int CKV_ByteString::ReverseFind(char ch) const {
    int len = GetLength();
    if (len == 0)
        return -1;
    // Covers the full length, past any zero bytes. The terminator is not part of it, so 0 is found
    // only if stored in the text.
    const void* p = memrchr(m_pData->m_String, (uint8)ch, (size_t)len);
    return p ? (int)(static_cast<const char*>(p) - m_pData->m_String) : -1;
}

// ---------------------------------------------------------------- extraction

CKV_ByteString CKV_ByteString::Mid(int first, int count) const {
    CKV_ByteString dest;
    int len = GetLength();
    if (len == 0)
        return dest;
    // A negative first moves to 0 without shortening count: Mid(-2, 3) of "hello" is "hel".
    int f = first > 0 ? first : 0;
    int c = count > 0 ? count : 0;
    if (f > len)
        return dest;
    if (c > len - f)
        c = len - f;
    // The whole text is wanted, so the block is shared and nothing is copied.
    if (first <= 0 && c == len) {
        dest.ShareFrom(*this);
        return dest;
    }
    if (c > 0)
        AllocCopy(dest, c, f, 0);
    return dest;
}

CKV_ByteString CKV_ByteString::Mid(int first) const {
    // In 64 bits, since subtracting a very negative first would overflow int. The other form then
    // cuts the count to what is there.
    int64 count = (int64)GetLength() - first;
    if (count > KV_MAX_INT32)
        count = KV_MAX_INT32;
    return Mid(first, count < 0 ? 0 : (int)count);
}

CKV_ByteString CKV_ByteString::Left(int count) const {
    CKV_ByteString dest;
    int len = GetLength();
    int c = count > 0 ? count : 0;
    if (len == 0)
        return dest;
    // Asking for the full length or more shares the block; zero or less gives the empty string.
    if (c >= len)
        dest.ShareFrom(*this);
    else if (c > 0)
        AllocCopy(dest, c, 0, 0);
    return dest;
}

CKV_ByteString CKV_ByteString::Right(int count) const {
    CKV_ByteString dest;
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

int CKV_ByteString::Insert(int index, char ch) {
    // Remembered so that a missing block after CopyBeforeWrite can be told from a string that was
    // empty all along. A result of 0 means that memory ran out.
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
    // Grows by one byte only, so a run of inserts into a full block copies the text each time.
    if (m_pData->m_nAllocLength <= len) {
        KV_STRINGBLOCK* block = NewBlock((int64)len + 1, len);
        if (!block) {
            Release();
            return 0;
        }
        memcpy(block->m_String, m_pData->m_String, (size_t)len + 1);
        Release();
        m_pData = block;
    }
    // The extra byte is the terminator. Inserting at 1 in "abc" moves "bc" and its zero up by one,
    // and the new length is 4.
    memmove(m_pData->m_String + index + 1, m_pData->m_String + index, (size_t)(len - index) + 1);
    m_pData->m_String[index] = ch;
    m_pData->m_nDataLength = len + 1;
    return len + 1;
}

int CKV_ByteString::Delete(int index, int count) {
    if (!m_pData)
        return 0;
    int len = m_pData->m_nDataLength;
    int i = index > 0 ? index : 0;
    // Tested before CopyBeforeWrite, so a call that deletes nothing does not give up sharing. The
    // result is the length afterwards.
    if (count < 1 || i >= len)
        return len;
    CopyBeforeWrite();
    if (!m_pData)
        return 0;
    // In 64 bits, so a huge count simply means up to the end. Deleting from 0 keeps the block with
    // length 0.
    if ((int64)i + count >= len) {
        m_pData->m_String[i] = 0;
        m_pData->m_nDataLength = i;
        return i;
    }
    // Delete(1, 2) on "abcdef" moves "def" with its zero, 4 bytes, to index 1 and returns 4.
    memmove(m_pData->m_String + i, m_pData->m_String + i + count, (size_t)(len - i - count) + 1);
    m_pData->m_nDataLength = len - count;
    return len - count;
}

int CKV_ByteString::Remove(char ch) {
    if (GetLength() == 0)
        return 0;
    CopyBeforeWrite();
    if (!m_pData)
        return 0;
    char* src = m_pData->m_String;
    char* end = src + m_pData->m_nDataLength;
    char* dst = src;
    for (; src < end; src++) {
        // dst never runs ahead of src, so the text can be packed in place. Removing '-' from
        // "a-b-c" leaves "abc" and returns 2.
        if (*src != ch)
            *dst++ = *src;
    }
    int removed = (int)(end - dst);
    *dst = 0;
    m_pData->m_nDataLength -= removed;
    return removed;
}

int CKV_ByteString::Replace(const CKV_ByteStringC& oldText, const CKV_ByteStringC& newText) {
    int len = GetLength();
    int oldLen = oldText.GetLength();
    // An empty oldText would match nowhere, so nothing is replaced.
    if (len == 0 || oldLen <= 0 || !oldText.GetPtr())
        return 0;
    int newLen = newText.GetLength() > 0 ? newText.GetLength() : 0;
    const char* src = m_pData->m_String;
    const char* end = src + len;

    int count = 0;
    // First pass: counts matches so that the new block can be sized exactly. Matches do not
    // overlap, so "aa" occurs once in "aaa".
    for (const char* p = src; end - p >= oldLen;) {
        const char* hit = KV_strstr(p, (int)(end - p), oldText.GetCStr(), oldLen);
        if (!hit)
            break;
        count++;
        p = hit + oldLen;
    }
    if (count == 0)
        return 0;

    // Three matches of 2 bytes replaced by 5 in a text of 10 give 19. A result past the cap, like
    // a failed allocation, returns 0 and leaves the text unchanged.
    int64 resultLen = (int64)len + (int64)count * (newLen - oldLen);
    if (resultLen > kMaxCapacity)
        return 0;
    // Everything was removed; NewBlock would refuse a capacity of 0.
    if (resultLen == 0) {
        Release();
        return count;
    }
    // A new block always: the views may point into the old one.
    KV_STRINGBLOCK* block = NewBlock(resultLen, resultLen);
    if (!block)
        return 0;
    char* out = block->m_String;
    const char* p = src;
    for (int i = 0; i < count; i++) {
        // The source has not changed since the count, so each search finds its match again and hit
        // is not null.
        const char* hit = KV_strstr(p, (int)(end - p), oldText.GetCStr(), oldLen);
        memcpy(out, p, (size_t)(hit - p));
        out += hit - p;
        if (newLen)
            memcpy(out, newText.GetPtr(), (size_t)newLen);
        out += newLen;
        p = hit + oldLen;
    }
    memcpy(out, p, (size_t)(end - p));
    // Only now, as src and perhaps both arguments point into the old block.
    Release();
    m_pData = block;
    return count;
}

void CKV_ByteString::SetAt(int index, char ch) {
    // The index of the terminator is refused. Storing a zero inside the text does not change its
    // length.
    if (GetLength() == 0 || index < 0 || index >= GetLength())
        return;
    CopyBeforeWrite();
    if (m_pData)
        m_pData->m_String[index] = ch;
}

void CKV_ByteString::MakeLower() {
    if (GetLength() == 0)
        return;
    CopyBeforeWrite();
    // Gets no length, so it depends on the terminator at the end of the block.
    if (m_pData)
        KVSYS_strlwr(m_pData->m_String);
}

void CKV_ByteString::MakeUpper() {
    if (GetLength() == 0)
        return;
    CopyBeforeWrite();
    if (m_pData)
        KVSYS_strupr(m_pData->m_String);
}

void CKV_ByteString::TrimRight(const CKV_ByteStringC& set) {
    if (GetLength() == 0 || set.GetLength() <= 0)
        return;
    CopyBeforeWrite();
    if (!m_pData)
        return;
    const void* setBytes = set.GetPtr();
    size_t setLen = (size_t)set.GetLength();
    int len = m_pData->m_nDataLength;
    int n = len;
    // memchr treats the set as plain bytes, so a zero can be trimmed if the set contains it.
    while (n > 0 && memchr(setBytes, (uint8)m_pData->m_String[n - 1], setLen))
        n--;
    // Text made up only of trimmed characters ends with length 0 but keeps its block.
    if (n < len) {
        m_pData->m_String[n] = 0;
        m_pData->m_nDataLength = n;
    }
}

void CKV_ByteString::TrimLeft(const CKV_ByteStringC& set) {
    if (GetLength() == 0 || set.GetLength() <= 0)
        return;
    CopyBeforeWrite();
    if (!m_pData)
        return;
    const void* setBytes = set.GetPtr();
    size_t setLen = (size_t)set.GetLength();
    int len = m_pData->m_nDataLength;
    int n = 0;
    while (n < len && memchr(setBytes, (uint8)m_pData->m_String[n], setLen))
        n++;
    if (n > 0) {
        // Moved down together with the terminator, so the end needs no separate write.
        memmove(m_pData->m_String, m_pData->m_String + n, (size_t)(len - n) + 1);
        m_pData->m_nDataLength = len - n;
    }
}

void CKV_ByteString::TrimLeft(char ch) {
    // The view refers to the parameter, which lives until the call returns.
    TrimLeft(CKV_ByteStringC(&ch, 1));
}
void CKV_ByteString::TrimRight(char ch) {
    TrimRight(CKV_ByteStringC(&ch, 1));
}
void CKV_ByteString::TrimLeft() {
    TrimLeft(CKV_ByteStringC(kDefaultTrimSet, 6));
}
void CKV_ByteString::TrimRight() {
    TrimRight(CKV_ByteStringC(kDefaultTrimSet, 6));
}

// ---------------------------------------------------------------- direct buffer access

char* CKV_ByteString::GetBuffer(int n) {
    if (!m_pData) {
        if (n < 1)
            return nullptr;
        // Length 0 until ReleaseBuffer is told how much the caller wrote; until then the text
        // counts as empty.
        m_pData = NewBlock(n, 0);
        return m_pData ? m_pData->m_String : nullptr;
    }
    // Returned as it is, with its text. The pointer holds until the next call that replaces the
    // block.
    if (IsWritable(m_pData) && m_pData->m_nAllocLength >= n)
        return m_pData->m_String;
    int len = m_pData->m_nDataLength;
    // Never less than the present text, which is kept even when n is smaller or negative.
    int capacity = len > n ? len : n;
    if (capacity < 1) {
        Release();
        return nullptr;
    }
    KV_STRINGBLOCK* block = NewBlock(capacity, len);
    if (block)
        memcpy(block->m_String, m_pData->m_String, (size_t)len + 1);
    Release();
    m_pData = block;
    // Null when memory ran out; the old text has been released by then.
    return block ? block->m_String : nullptr;
}

void CKV_ByteString::ReleaseBuffer(int n) {
    if (!m_pData)
        return;
    CopyBeforeWrite();
    if (!m_pData)
        return;
    // Read after CopyBeforeWrite, because a copy has room for the old text only.
    int capacity = m_pData->m_nAllocLength;
    // Measured within the block: a caller that filled the whole buffer without
    // a zero must not send the count past it.
    if (n == -1)
        n = (int)strnlen(m_pData->m_String, (size_t)capacity);
    else if (n < 0)
        n = 0;
    else if (n > capacity)
        n = capacity;
    // No text means no block, so room obtained from GetBuffer is given back here.
    if (n == 0) {
        Release();
        return;
    }
    m_pData->m_nDataLength = n;
    m_pData->m_String[n] = 0;
}

char* CKV_ByteString::LockBuffer() {
    if (GetLength() == 0)
        return nullptr;
    // Makes this string the only owner before the count is overwritten; otherwise other owners
    // would be lost from it.
    char* p = GetBuffer(0);
    // From now on copies of this string duplicate the text, so writes through the returned pointer
    // do not reach them.
    if (m_pData)
        m_pData->m_nRefs = -1;
    return p;
}

void CKV_ByteString::Reserve(int n) {
    // Text already present moves along. Appends then stay in place until the total passes n.
    GetBuffer(n);
    ReleaseBuffer(GetLength());
}

// ---------------------------------------------------------------- conversion

CKV_WideString CKV_ByteString::UTF8Decode() const {
    CKV_UTF8Decoder decoder;
    int len = GetLength();
    const uint8* p = GetPtr();
    // The decoder is fed byte by byte and keeps a started character between calls. The loop goes
    // by length, so zero bytes are passed on too.
    for (int i = 0; i < len; i++)
        decoder.Input(p[i]);
    return CKV_WideString(decoder.GetResult());
}

CKV_ByteString CKV_ByteString::FromUnicode(const wchar_t* text, int len) {
    // A negative len asks for measuring; if it is still negative the text is past the cap and the
    // result is empty.
    if (len < 0 && (len = KV_TextLength(text)) < 0)
        return CKV_ByteString();
    return FromUnicode(CKV_WideString(text, len));
}

CKV_ByteString CKV_ByteString::FromUnicode(const CKV_WideString& text) {
    CKV_ByteString result;
    result.ConvertFrom(text, nullptr);
    return result;
}

void CKV_ByteString::ConvertFrom(const CKV_WideString& w, CKV_CharMap* pMap) {
    // No map given: the default one for code 0 is used. If that has no conversion to bytes, the
    // old text is cleared rather than kept.
    if (!pMap)
        pMap = CKV_CharMap::GetDefaultMapper(0);
    if (!pMap || !pMap->m_GetByteString) {
        Empty();
        return;
    }
    *this = pMap->m_GetByteString(pMap, w);
}

CKV_ByteString CKV_ByteString::LoadFromFile(const CKV_ByteStringC& path) {
    CKV_ByteString result;
    // fopen needs terminated text, which a view does not promise, so the path is copied.
    CKV_ByteString name(path);
    FILE* file = fopen(name.GetCStr(), "rb");
    if (!file)
        return result;
    // Stays -1 when seeking fails, which the test below treats like an empty file.
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0)
        size = ftell(file);
    // An empty file, one past the cap and a failed seek all give the empty string, the same as a
    // file that cannot be opened.
    if (size <= 0 || size > kMaxCapacity || fseek(file, 0, SEEK_SET)) {
        fclose(file);
        return result;
    }
    char* buffer = result.GetBuffer((int)size);
    if (!buffer) {
        fclose(file);
        return result;
    }
    size_t got = fread(buffer, 1, (size_t)size, file);
    fclose(file);
    if (got == 0) {
        result.Empty();
        return result;
    }
    // The count actually read is passed, not -1, so zero bytes in the file do not cut the text and
    // a short read keeps what arrived.
    result.ReleaseBuffer((int)got);
    return result;
}

uint32 CKV_ByteString::GetID(int start) const {
    return CKV_ByteStringC(*this).GetID(start);
}

CKV_ByteString CKV_ByteString::FormatInteger(int value, unsigned flags) {
    // The longest text is 11 characters, a signed lowest int in decimal, so the scratch cannot run
    // out.
    char scratch[33];
    char* end = scratch + sizeof(scratch);
    char* text = IntegerText(value, flags, end);
    return CKV_ByteString(text, (int)(end - text));
}
