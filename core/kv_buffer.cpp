/*
 * Growing and editing of a byte buffer, with text builders on top that append strings and numbers
 * to it. Data enters through CopyData, AppendBlock, InsertBlock or AppendFill. These first have
 * ExpandBuf make room, then write, and raise m_DataSize last, so a failed growth leaves the old
 * contents whole. Because growing can move the block, an input pointer into the buffer is turned
 * into an offset beforehand and back into a pointer afterwards. The text builders only convert
 * their argument and pass the bytes on; a failed append is not reported by operator<<.
 */
#include "kv_buffer.h"

#include <string.h>

#include "kv_format.h"
#include "kv_string.h"
#include "kv_system.h"

namespace {

// Offset of p inside the buffer's allocation, or -1 when p lies elsewhere.
// Lets a buffer take its own bytes as input although growing moves them.
int64 OffsetInside(const CKV_BinaryBuf& buf, const void* p) {
    // Compared as integers, since ordering pointers into unrelated blocks has no defined result.
    // The range tested is the whole allocation, not only the bytes in use.
    uintptr_t base = reinterpret_cast<uintptr_t>(buf.m_pBuffer);
    uintptr_t q = reinterpret_cast<uintptr_t>(p);
    if (!buf.m_pBuffer || !p || q < base || q >= base + static_cast<uintptr_t>(buf.m_AllocSize))
        return -1;
    return static_cast<int64>(q - base);
}

}  // namespace

CKV_BinaryBuf::CKV_BinaryBuf(_IKV_Allocator* pAllocator)
    : m_pAllocator(pAllocator), m_AllocStep(0), m_pBuffer(nullptr), m_DataSize(0), m_AllocSize(0) {}

CKV_BinaryBuf::CKV_BinaryBuf(int size, _IKV_Allocator* pAllocator)
    : m_pAllocator(pAllocator), m_AllocStep(0), m_pBuffer(nullptr), m_DataSize(0), m_AllocSize(0) {
    // A size of zero or less starts empty. Otherwise the buffer counts as already holding size
    // bytes, so a later append goes after them; after a failed allocation GetSize is 0.
    if (size <= 0)
        return;
    m_pBuffer = static_cast<uint8*>(KVMEM_AllocatorAlloc(m_pAllocator, static_cast<size_t>(size)));
    if (m_pBuffer)
        m_DataSize = m_AllocSize = size;
}

CKV_BinaryBuf::~CKV_BinaryBuf() {
    if (m_pBuffer)
        KVMEM_AllocatorFree(m_pAllocator, m_pBuffer);
}

bool CKV_BinaryBuf::ExpandBuf(int add) {
    // Sizes stay int32, but the arithmetic is done wide so that a request
    // past the cap fails instead of wrapping.
    int64 need = static_cast<int64>(m_DataSize) + add;
    // Enough room already: the block does not move and pointers into it stay valid.
    if (need <= m_AllocSize)
        return true;
    if (need > KV_MAX_INT32)
        return false;
    // Without a step set by EstimateSize the block grows by a quarter of its size, at least 128
    // bytes, so that many small appends do not each reallocate.
    int64 step = m_AllocStep;
    if (step <= 0) {
        step = m_AllocSize / 4;
        if (step < 128)
            step = 128;
    }
    // Rounded up to a multiple of the step. With 1000 of 1024 bytes used and 100 more wanted, need
    // is 1100 and step 256, which gives 1280.
    int64 newSize = (need + step - 1) / step * step;
    // Rounding may pass the cap although need does not; the cap itself still covers need.
    if (newSize > KV_MAX_INT32)
        newSize = KV_MAX_INT32;
    void* p = m_pBuffer
                  ? KVMEM_AllocatorRealloc(m_pAllocator, m_pBuffer, static_cast<size_t>(newSize))
                  : KVMEM_AllocatorAlloc(m_pAllocator, static_cast<size_t>(newSize));
    // The members are untouched so far, so the old block and its data remain in use after a
    // failure.
    if (!p)
        return false;
    m_pBuffer = static_cast<uint8*>(p);
    m_AllocSize = static_cast<int32>(newSize);
    return true;
}

bool CKV_BinaryBuf::EstimateSize(int size, int step) {
    // The step is kept for later growth too, even when the present allocation is large enough.
    m_AllocStep = step;
    // ExpandBuf counts from the bytes in use, hence the difference and not size itself.
    if (m_AllocSize < size)
        return ExpandBuf(size - m_DataSize);
    return true;
}

bool CKV_BinaryBuf::CopyData(const void* data, int size) {
    if (size == 0) {
        m_DataSize = 0;
        return true;
    }
    if (size < 0)
        return false;
    // Taken before ExpandBuf, which may free the block that data points into.
    int64 self = OffsetInside(*this, data);
    if (m_AllocSize < size && !ExpandBuf(size - m_DataSize))
        return false;
    if (!m_pBuffer)
        return false;
    // Null data sets only the length and leaves the bytes for the caller to fill. memmove is
    // needed because a source inside this buffer can overlap its start.
    if (data)
        memmove(m_pBuffer, self >= 0 ? m_pBuffer + self : data, static_cast<size_t>(size));
    m_DataSize = size;
    return true;
}

bool CKV_BinaryBuf::AppendBlock(const void* data, int size) {
    if (size < 0)
        return false;
    int64 self = OffsetInside(*this, data);
    // Appending 0 bytes to a buffer that has no block yet returns false, as there is nothing to
    // point at.
    if (!ExpandBuf(size) || !m_pBuffer)
        return false;
    if (data && size)
        memmove(m_pBuffer + m_DataSize, self >= 0 ? m_pBuffer + self : data,
                static_cast<size_t>(size));
    m_DataSize += size;
    return true;
}

bool CKV_BinaryBuf::InsertBlock(int pos, const void* data, int size) {
    if (size < 0 || pos < 0 || pos > m_DataSize)
        return false;
    int64 self = OffsetInside(*this, data);
    // Own bytes are only taken from the data itself: after the move a range
    // reaching past it would be read beyond the allocation.
    if (self >= 0 && self + size > m_DataSize)
        return false;
    if (!ExpandBuf(size) || !m_pBuffer)
        return false;
    // Opens a gap of size bytes at pos; the ranges overlap when the tail is longer than the gap.
    memmove(m_pBuffer + pos + size, m_pBuffer + pos, static_cast<size_t>(m_DataSize - pos));
    if (data && size) {
        if (self < 0) {
            memcpy(m_pBuffer + pos, data, static_cast<size_t>(size));
        } else {
            // Our own bytes: the part before pos stayed, the rest moved up.
            int64 before = pos - self;
            if (before < 0)
                before = 0;
            // A source ending at or before pos did not move at all and is copied in one piece.
            if (before > size)
                before = size;
            memmove(m_pBuffer + pos, m_pBuffer + self, static_cast<size_t>(before));
            memmove(m_pBuffer + pos + before, m_pBuffer + self + before + size,
                    static_cast<size_t>(size - before));
        }
    }
    m_DataSize += size;
    return true;
}

bool CKV_BinaryBuf::AppendFill(uint8 value, int count) {
    // The count is tested first, since ExpandBuf would accept a negative one as already fitting.
    if (count < 0 || !ExpandBuf(count) || !m_pBuffer)
        return false;
    memset(m_pBuffer + m_DataSize, value, static_cast<size_t>(count));
    m_DataSize += count;
    return true;
}

void CKV_BinaryBuf::Delete(int start, int count) {
    // A range reaching past the data is refused whole, not shortened. The sum is made in 64 bits
    // so that it cannot wrap.
    if (start < 0 || count < 0 || !m_pBuffer || static_cast<int64>(start) + count > m_DataSize)
        return;
    memmove(m_pBuffer + start, m_pBuffer + start + count,
            static_cast<size_t>(m_DataSize - start - count));
    m_DataSize -= count;
}

void CKV_BinaryBuf::Clear() {
    // The block is kept for the next use; only the destructor, AttachData and TakeOver free it.
    m_DataSize = 0;
}

void CKV_BinaryBuf::DetachBuffer() {
    // Nothing is freed: whoever fetched the pointer beforehand now owns the block and must free it
    // through the same allocator.
    m_pBuffer = nullptr;
    m_DataSize = m_AllocSize = 0;
}

void CKV_BinaryBuf::AttachData(void* data, int size) {
    // Attaching the block already held only resets the sizes. The new block belongs to this buffer
    // from here on, so it must come from m_pAllocator.
    if (m_pBuffer && m_pBuffer != data)
        KVMEM_AllocatorFree(m_pAllocator, m_pBuffer);
    m_pBuffer = static_cast<uint8*>(data);
    m_DataSize = m_AllocSize = size;
}

void CKV_BinaryBuf::TakeOver(CKV_BinaryBuf& other) {
    if (&other == this)
        return;
    if (m_pBuffer)
        KVMEM_AllocatorFree(m_pAllocator, m_pBuffer);
    // The block will be freed or grown through this buffer's allocator, so both buffers must use
    // the same one.
    m_pBuffer = other.m_pBuffer;
    m_DataSize = m_AllocSize = other.m_DataSize;
    other.DetachBuffer();
}

CKV_ByteStringC CKV_BinaryBuf::GetByteString() const {
    // A view, not a copy: it ends with the next growth, takeover or destruction of the buffer.
    return CKV_ByteStringC(m_pBuffer, m_DataSize);
}

void CKV_BinaryBuf::GetByteStringL(CKV_ByteStringL& out) const {
    // The copy comes from this buffer's allocator, which also frees what out held before; out must
    // later be emptied with that same allocator.
    out.Set(GetByteString(), m_pAllocator);
}

// ---- CKV_ByteTextBuf ----

CKV_ByteTextBuf& CKV_ByteTextBuf::operator<<(const CKV_ByteStringC& v) {
    if (v.GetLength() > 0)
        AppendBlock(v.GetPtr(), v.GetLength());
    return *this;
}

CKV_ByteTextBuf& CKV_ByteTextBuf::operator<<(int value) {
    // Exactly enough for "-2147483648" and its terminator.
    char text[12];
    KVSYS_itoa(value, text, 10);
    AppendBlock(text, static_cast<int>(strlen(text)));
    return *this;
}

CKV_ByteTextBuf& CKV_ByteTextBuf::operator<<(unsigned int value) {
    char text[21];
    // Widened first so that values above 2147483647 do not turn negative: 4294967295 is written as
    // such.
    KVSYS_i64toa(static_cast<int64>(value), text, 10);
    AppendBlock(text, static_cast<int>(strlen(text)));
    return *this;
}

CKV_ByteTextBuf& CKV_ByteTextBuf::operator<<(double value) {
    char text[32];
    // The value passes through float, so about seven significant digits survive: 16777217 is
    // written from 16777216.
    int len = KV_ftoa(static_cast<float>(value), text, 0);
    AppendBlock(text, len);
    return *this;
}

CKV_ByteTextBuf& CKV_ByteTextBuf::operator<<(const CKV_ByteTextBuf& b) {
    // A buffer may be appended to itself, as AppendBlock finds its own bytes again after growing.
    if (b.m_DataSize > 0)
        AppendBlock(b.m_pBuffer, b.m_DataSize);
    return *this;
}

CKV_ByteTextBuf& CKV_ByteTextBuf::operator=(const CKV_ByteStringC& v) {
    if (v.GetLength() <= 0)
        Clear();
    else
        CopyData(v.GetPtr(), v.GetLength());
    return *this;
}

// ---- CKV_WideTextBuf ----

namespace {

// Bytes of len wide characters, or -1 past the int32 cap.
int WideBytes(int len) {
    // With four-byte characters 536870911 of them still fit, and one more gives -1. A negative
    // length gives a negative result, which the callers skip.
    int64 bytes = static_cast<int64>(len) * static_cast<int64>(sizeof(wchar_t));
    return bytes > KV_MAX_INT32 ? -1 : static_cast<int>(bytes);
}

void AppendNarrow(CKV_WideTextBuf& buf, const char* text, int len) {
    // Holds 32 characters, so len must not exceed that; the callers' number texts come from arrays
    // no larger.
    wchar_t wide[32];
    for (int i = 0; i < len; ++i)
        wide[i] = static_cast<unsigned char>(text[i]);
    buf.AppendBlock(wide, len * static_cast<int>(sizeof(wchar_t)));
}

}  // namespace

bool CKV_WideTextBuf::AppendChar(wchar_t ch) {
    // Tested here first so that the common case of a character that fits makes no call.
    if (m_AllocSize - m_DataSize < static_cast<int>(sizeof(wchar_t)) && !ExpandBuf(sizeof(wchar_t)))
        return false;
    if (!m_pBuffer)
        return false;
    // Copied bytewise, which needs no alignment of the position in the byte buffer.
    memcpy(m_pBuffer + m_DataSize, &ch, sizeof(wchar_t));
    m_DataSize += sizeof(wchar_t);
    return true;
}

CKV_WideTextBuf& CKV_WideTextBuf::operator<<(const CKV_WideStringC& v) {
    int bytes = WideBytes(v.GetLength());
    if (bytes > 0)
        AppendBlock(v.GetPtr(), bytes);
    return *this;
}

CKV_WideTextBuf& CKV_WideTextBuf::operator<<(const CKV_WideString& s) {
    return *this << CKV_WideStringC(s);
}

CKV_WideTextBuf& CKV_WideTextBuf::operator<<(const wchar_t* text) {
    if (text) {
        // The length is checked as size_t before it is narrowed to int; text past the cap is
        // skipped.
        size_t len = wcslen(text);
        if (len <= static_cast<size_t>(KV_MAX_INT32))
            *this << CKV_WideStringC(text, static_cast<int>(len));
    }
    return *this;
}

CKV_WideTextBuf& CKV_WideTextBuf::operator<<(int value) {
    char text[12];
    KVSYS_itoa(value, text, 10);
    AppendNarrow(*this, text, static_cast<int>(strlen(text)));
    return *this;
}

CKV_WideTextBuf& CKV_WideTextBuf::operator<<(double value) {
    char text[32];
    int len = KV_ftoa(static_cast<float>(value), text, 0);
    AppendNarrow(*this, text, len);
    return *this;
}

CKV_WideTextBuf& CKV_WideTextBuf::operator<<(const CKV_WideTextBuf& b) {
    if (b.m_DataSize > 0)
        AppendBlock(b.m_pBuffer, b.m_DataSize);
    return *this;
}

CKV_WideTextBuf& CKV_WideTextBuf::operator=(const CKV_WideStringC& v) {
    // Text too long for the byte count leaves the old contents, while empty text clears them.
    int bytes = WideBytes(v.GetLength());
    if (bytes == 0)
        Clear();
    else if (bytes > 0)
        CopyData(v.GetPtr(), bytes);
    return *this;
}

CKV_WideStringC CKV_WideTextBuf::GetWideString() const {
    // The buffer counts bytes and the view counts characters. No terminator is added, so use the
    // view's length.
    return CKV_WideStringC(reinterpret_cast<const wchar_t*>(m_pBuffer),
                           m_DataSize / static_cast<int>(sizeof(wchar_t)));
}

void CKV_WideTextBuf::GetWideStringL(CKV_WideStringL& out) const {
    out.Set(GetWideString(), m_pAllocator);
}
