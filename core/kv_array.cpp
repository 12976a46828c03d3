/*
 * Implements two containers of untyped fixed-size units. In the contiguous array SetSize does the
 * allocating, growing and zeroing, and the copying, appending and inserting methods call it first
 * and move bytes afterwards, so pointers into the block must be taken again after a resize. The
 * segmented array keeps its units in separately allocated segments under a tree of pointer blocks:
 * Add extends the tree, GetAt finds a unit by division, Delete closes gaps and RemoveAll frees the
 * tree. Both take memory from the allocator they were given, or from the default heap when it is
 * null.
 */
#include "kv_array.h"

#include "kv_system.h"

namespace {

// The whole block of a basic array stays within 256 MiB.
const int32 kMaxArrayBytes = 0x10000000;

// A block must go back through the allocator it came from, so the containers hold one allocator
// pointer and pass it to all three helpers.
inline void* ArrAlloc(_IKV_Allocator* a, size_t size) {
    return a ? a->Alloc(a, size) : KVMEM_DefaultAlloc2(size, 1, 0);
}
inline void* ArrRealloc(_IKV_Allocator* a, void* p, size_t size) {
    return a ? a->Realloc(a, p, size) : KVMEM_DefaultRealloc2(p, size, 1, 0);
}
inline void ArrFree(_IKV_Allocator* a, void* p) {
    if (a)
        a->Free(a, p);
    else
        KVMEM_DefaultFree(p, 0);
}

}  // namespace

// ---------------------------------------------------------------- CKV_BasicArray

CKV_BasicArray::CKV_BasicArray(int unit_size, _IKV_Allocator* pAllocator)
    : m_pAllocator(pAllocator), m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(0) {
    // The unsigned comparison also catches negative sizes: -1 becomes 4294967295, above the limit,
    // and the unit size falls back to 4. Zero is kept, and SetSize then refuses every request.
    m_nUnitSize = (uint32)unit_size > (uint32)kMaxArrayBytes ? 4 : unit_size;
}

// The source's allocator is not taken over; a null pAllocator means the default heap. A
// constructor returns nothing, so a failed allocation shows only as a size of 0 where the source
// has units.
CKV_BasicArray::CKV_BasicArray(const CKV_BasicArray& source, _IKV_Allocator* pAllocator)
    : m_pAllocator(pAllocator),
      m_pData(nullptr),
      m_nSize(0),
      m_nMaxSize(0),
      m_nGrowBy(0),
      m_nUnitSize(source.m_nUnitSize) {
    if (SetSize(source.m_nSize, -1) && m_nSize > 0)
        KVSYS_memcpy32(m_pData, source.m_pData, (size_t)m_nSize * m_nUnitSize);
}

CKV_BasicArray::~CKV_BasicArray() {
    if (m_pData)
        ArrFree(m_pAllocator, m_pData);
}

// Units that come into range are zeroed, and units below both the old and the new size keep their
// values. On false the size and the units are as before. A successful call may move or free the
// block, which ends earlier pointers into it.
bool CKV_BasicArray::SetSize(int new_size, int grow_by) {
    // A size out of range is refused and the units stay as they are.
    // The byte limit as a product, not a quotient: the same test without a
    // division on every call.
    if (new_size < 0 || m_nUnitSize <= 0 || (int64)new_size * m_nUnitSize > kMaxArrayBytes)
        return false;
    // A negative grow_by keeps the current step. The step is stored before any allocation, so it
    // stays changed even if growing then fails.
    if (grow_by >= 0)
        m_nGrowBy = grow_by;
    // Size zero gives the block back instead of keeping it as capacity, so a null m_pData goes
    // with a capacity of 0.
    if (new_size == 0) {
        if (m_pData)
            ArrFree(m_pAllocator, m_pData);
        m_pData = nullptr;
        m_nSize = m_nMaxSize = 0;
        return true;
    }
    // The first allocation is exact, without spare units; the growth step counts only once a block
    // has to be enlarged.
    if (!m_pData) {
        size_t bytes = (size_t)new_size * m_nUnitSize;
        m_pData = static_cast<uint8*>(ArrAlloc(m_pAllocator, bytes));
        if (!m_pData) {
            m_nSize = m_nMaxSize = 0;
            return false;
        }
        KVSYS_memset32(m_pData, 0, bytes);
        m_nSize = m_nMaxSize = new_size;
        return true;
    }
    // Shrinking keeps the block and its capacity. Growing again within it must clear the units,
    // because a smaller size leaves their old bytes in place.
    if (new_size <= m_nMaxSize) {
        if (new_size > m_nSize)
            KVSYS_memset32(m_pData + (size_t)m_nSize * m_nUnitSize, 0,
                           (size_t)(new_size - m_nSize) * m_nUnitSize);
        m_nSize = new_size;
        return true;
    }
    // With no step set, growth follows the size: 4 units below 32, then an eighth, at most 1024. A
    // full array of 80 units asked for 81 gets a step of 10 and so a capacity of 90.
    int step = m_nGrowBy;
    if (step == 0) {
        step = m_nSize < 32 ? 4 : m_nSize / 8;
        if (step > 1024)
            step = 1024;
    }
    // Computed in 64 bits because a large step added to the capacity can pass int32. A request
    // beyond one step is met exactly.
    int64 newMax = (int64)m_nMaxSize + step;
    if (newMax < new_size)
        newMax = new_size;
    // The spare capacity must not push the block past the byte limit.
    if (newMax > kMaxArrayBytes / m_nUnitSize)
        newMax = kMaxArrayBytes / m_nUnitSize;
    // The clamp above cannot cut below new_size, since the check on entry already proved that
    // new_size units fit the limit.
    size_t bytes = (size_t)newMax * m_nUnitSize;
    // The result stays in p until it is checked, so a failure leaves m_pData and both sizes
    // untouched.
    uint8* p = static_cast<uint8*>(ArrRealloc(m_pAllocator, m_pData, bytes));
    if (!p)
        return false;
    // Clearing starts at the old size, not the old capacity, since units between the two may hold
    // bytes of removed units.
    KVSYS_memset32(p + (size_t)m_nSize * m_nUnitSize, 0, (size_t)(newMax - m_nSize) * m_nUnitSize);
    m_pData = p;
    m_nSize = new_size;
    m_nMaxSize = (int32)newMax;
    return true;
}

// The byte count uses this array's own unit size, so both arrays must have the same one. An empty
// source frees this array's block; a failure leaves the array as it was.
bool CKV_BasicArray::Copy(const CKV_BasicArray& source) {
    if (&source == this)
        return true;
    if (!SetSize(source.m_nSize, -1))
        return false;
    if (m_nSize > 0)
        KVSYS_memcpy32(m_pData, source.m_pData, (size_t)m_nSize * m_nUnitSize);
    return true;
}

bool CKV_BasicArray::Append(const CKV_BasicArray& source) {
    // Read before SetSize, which would change it when source is this array. Appending 3 units to
    // themselves gives n = 3 and old = 3, and units 0 to 2 are copied to 3 to 5.
    int n = source.m_nSize;
    if (n == 0)
        return true;
    int old = m_nSize;
    if ((int64)old + n > KV_MAX_INT32 || !SetSize(old + n, -1))
        return false;
    // Appending an array to itself: the source's units are the first n.
    const uint8* src = &source == this ? m_pData : source.m_pData;
    KVSYS_memmove32(m_pData + (size_t)old * m_nUnitSize, src, (size_t)n * m_nUnitSize);
    return true;
}

// Returns the first of count zeroed units, or null with the array unchanged. An index past the end
// also fills the gap: size 3, index 5 and count 2 give size 7 with units 3 to 6 zero. The pointer
// holds until the block is next moved or freed.
uint8* CKV_BasicArray::InsertSpaceAt(int index, int count) {
    if (index < 0 || count < 1 || (int64)index + count > KV_MAX_INT32)
        return nullptr;
    if (index >= m_nSize) {
        if (!SetSize(index + count, -1))
            return nullptr;
    } else {
        if ((int64)m_nSize + count > KV_MAX_INT32)
            return nullptr;
        int old = m_nSize;
        if (!SetSize(old + count, -1))
            return nullptr;
        // Taken after SetSize, which may have moved the block. For size 5, index 2 and count 3,
        // units 2 to 4 move to 5 to 7 and their old places are cleared; the ranges can overlap,
        // hence memmove.
        uint8* at = m_pData + (size_t)index * m_nUnitSize;
        KVSYS_memmove32(at + (size_t)count * m_nUnitSize, at, (size_t)(old - index) * m_nUnitSize);
        KVSYS_memset32(at, 0, (size_t)count * m_nUnitSize);
    }
    return m_pData + (size_t)index * m_nUnitSize;
}

// The range must lie wholly inside the array; nothing is removed in part. With size 5, index 1 and
// count 2, the tail of 2 units moves from 3 to 1. Capacity stays, even when the last unit goes.
bool CKV_BasicArray::RemoveAt(int index, int count) {
    if (index < 0 || count < 1 || (int64)index + count > m_nSize)
        return false;
    int tail = m_nSize - index - count;
    if (tail > 0)
        KVSYS_memmove32(m_pData + (size_t)index * m_nUnitSize,
                        m_pData + (size_t)(index + count) * m_nUnitSize,
                        (size_t)tail * m_nUnitSize);
    m_nSize -= count;
    return true;
}

bool CKV_BasicArray::InsertAt(int start_index, const CKV_BasicArray* source) {
    if (!source)
        return false;
    // An empty source succeeds before the index is looked at, so even a negative index returns
    // true here.
    int n = source->m_nSize;
    if (n == 0)
        return true;
    if (source == this) {
        // Inserting an array into itself: copy it first, the space moves it.
        CKV_BasicArray copy(*this, m_pAllocator);
        // The copy constructor cannot report failure, so the size is compared. The nested call
        // receives a different object and therefore does not come back to this branch.
        if (copy.m_nSize != n)
            return false;
        return InsertAt(start_index, &copy);
    }
    uint8* p = InsertSpaceAt(start_index, n);
    if (!p)
        return false;
    KVSYS_memcpy32(p, source->m_pData, (size_t)n * m_nUnitSize);
    return true;
}

// The pointer is good only until a call that moves or frees the block.
uint8* CKV_BasicArray::GetDataPtr(int index) const {
    if (index < 0 || index >= m_nSize || !m_pData)
        return nullptr;
    return m_pData + (size_t)index * m_nUnitSize;
}

// ---------------------------------------------------------------- CKV_BaseSegmentedArray

CKV_BaseSegmentedArray::CKV_BaseSegmentedArray(int unit_size, int segment_units, int index_size,
                                               _IKV_Allocator* pAllocator)
    : m_pAllocator(pAllocator),
      m_UnitSize(unit_size),
      m_SegmentSize((int16)segment_units),
      m_IndexSize((uint8)index_size),
      m_IndexDepth(0),
      m_DataSize(0),
      m_pIndex(nullptr) {}

CKV_BaseSegmentedArray::~CKV_BaseSegmentedArray() {
    RemoveAll();
}

// Changes the numbers without touching the tree, so call it only while the array is empty: GetAt,
// Add and the freeing code compute positions from them. The casts narrow the values; an index size
// of 256 becomes 0 and makes the array unusable.
void CKV_BaseSegmentedArray::SetUnitSize(int unit_size, int segment_units, int index_size) {
    m_UnitSize = unit_size;
    m_SegmentSize = (int16)segment_units;
    m_IndexSize = (uint8)index_size;
}

namespace {

// The level tells pointer blocks from segments: at level 0 the node is a segment and its bytes are
// not read as pointers. Children go first because their addresses are stored in the parent.
void FreeTree(_IKV_Allocator* a, void* node, int level, int indexSize) {
    if (!node)
        return;
    if (level > 0) {
        void** slots = static_cast<void**>(node);
        for (int i = 0; i < indexSize; i++)
            FreeTree(a, slots[i], level - 1, indexSize);
    }
    ArrFree(a, node);
}

}  // namespace

void CKV_BaseSegmentedArray::RemoveAll() {
    FreeTree(m_pAllocator, m_pIndex, m_IndexDepth, m_IndexSize);
    m_pIndex = nullptr;
    m_IndexDepth = 0;
    m_DataSize = 0;
}

// With 512 units a segment and 8 slots a block, depths 0, 1 and 2 hold 512, 4096 and 32768 units.
// The loop stops once int32 is passed, so the product stays well within 64 bits, and the saturated
// result is one more than any possible size.
int64 CKV_BaseSegmentedArray::Capacity() const {
    int64 cap = m_SegmentSize;
    for (int i = 0; i < m_IndexDepth && cap <= KV_MAX_INT32; i++)
        cap *= m_IndexSize;
    return cap > KV_MAX_INT32 ? (int64)KV_MAX_INT32 + 1 : cap;
}

void* CKV_BaseSegmentedArray::GetAt(int index) const {
    if (index < 0 || index >= m_DataSize || !IsUsable())
        return nullptr;
    // Splits the index into a segment number and a place inside it: with 512 units a segment,
    // index 1000 is segment 1, unit 488.
    int seg = index / m_SegmentSize;
    uint8* segment;
    if (m_IndexDepth == 0) {
        segment = static_cast<uint8*>(m_pIndex);
    } else {
        void** block = GetIndex(seg);
        if (!block)
            return nullptr;
        segment = static_cast<uint8*>(block[seg % m_IndexSize]);
    }
    if (!segment)
        return nullptr;
    return segment + (size_t)(index % m_SegmentSize) * m_UnitSize;
}

// Returns the lowest pointer block on the way to a segment; the caller picks the slot with
// segment_index % m_IndexSize. At depth 0 the result is the segment itself, so callers test the
// depth first.
void** CKV_BaseSegmentedArray::GetIndex(int segment_index) const {
    void** block = static_cast<void**>(m_pIndex);
    if (m_IndexDepth <= 1 || !IsUsable())
        return block;
    // Digits of the segment number from the top level down to the one above
    // the lowest block.
    int64 div = 1;
    for (int i = 1; i < m_IndexDepth; i++)
        div *= m_IndexSize;
    // At depth 3 with 8 slots, segment 100 is 1 * 64 + 4 * 8 + 4: slot 1 of the top block, then
    // slot 4, and the last 4 is left to the caller.
    for (int level = m_IndexDepth - 1; level >= 1 && block; level--) {
        block = static_cast<void**>(block[(segment_index / div) % m_IndexSize]);
        div /= m_IndexSize;
    }
    return block;
}

// Returns the new last unit without writing anything into it; the caller fills it. On null the
// size is unchanged.
void* CKV_BaseSegmentedArray::Add() {
    if (!IsUsable() || m_DataSize == KV_MAX_INT32)
        return nullptr;
    // The last segment still has room. The count rises first because GetAt refuses an index at or
    // past the size.
    if (m_DataSize % m_SegmentSize != 0) {
        m_DataSize++;
        return GetAt(m_DataSize - 1);
    }
    size_t segBytes = (size_t)m_UnitSize * m_SegmentSize;
    // Allocated before the tree is touched, so each later failure has to free it again.
    void* segment = ArrAlloc(m_pAllocator, segBytes);
    if (!segment)
        return nullptr;
    size_t blockBytes = sizeof(void*) * m_IndexSize;
    // The first segment serves as the root itself; a small array needs no pointer block.
    if (!m_pIndex) {
        m_pIndex = segment;
        m_IndexDepth = 0;
        m_DataSize++;
        return segment;
    }
    // The second segment turns the root into a pointer block. Slot 1 exists because a usable index
    // size is at least 2.
    if (m_IndexDepth == 0) {
        void** block = static_cast<void**>(ArrAlloc(m_pAllocator, blockBytes));
        if (!block) {
            ArrFree(m_pAllocator, segment);
            return nullptr;
        }
        KVSYS_memset32(block, 0, blockBytes);
        block[0] = m_pIndex;
        block[1] = segment;
        m_pIndex = block;
        m_IndexDepth = 1;
        m_DataSize++;
        return segment;
    }
    int s = m_DataSize / m_SegmentSize;
    // The lowest block was already made when its first slot was filled, so only the slot has to be
    // set.
    if (s % m_IndexSize != 0) {
        void** block = GetIndex(s);
        if (!block) {
            ArrFree(m_pAllocator, segment);
            return nullptr;
        }
        block[s % m_IndexSize] = segment;
        m_DataSize++;
        return segment;
    }
    // The tree is full, so a new root goes on top with the old one in slot 0, which leaves
    // existing segment numbers valid. With 512 and 8 this happens at 4096 units. The depth is a
    // uint8, hence the stop at 255.
    if (m_DataSize == Capacity()) {
        if (m_IndexDepth == 255) {
            ArrFree(m_pAllocator, segment);
            return nullptr;
        }
        void** top = static_cast<void**>(ArrAlloc(m_pAllocator, blockBytes));
        if (!top) {
            ArrFree(m_pAllocator, segment);
            return nullptr;
        }
        KVSYS_memset32(top, 0, blockBytes);
        top[0] = m_pIndex;
        m_pIndex = top;
        m_IndexDepth++;
    }
    int64 div = 1;
    for (int i = 1; i < m_IndexDepth; i++)
        div *= m_IndexSize;
    void** block = static_cast<void**>(m_pIndex);
    // Walks the same digits as GetIndex but creates missing blocks. At depth 2 with 8 slots,
    // segment 8 gets a new block in slot 1 of the root and goes into its slot 0. An array emptied
    // by Delete also comes this way if it kept its pointer blocks.
    for (int level = m_IndexDepth - 1; level >= 1; level--) {
        void*& slot = block[(s / div) % m_IndexSize];
        if (!slot) {
            void** fresh = static_cast<void**>(ArrAlloc(m_pAllocator, blockBytes));
            if (!fresh) {
                // Blocks made on the way stay in the tree, empty; they are
                // used by the next Add that gets this far.
                ArrFree(m_pAllocator, segment);
                return nullptr;
            }
            KVSYS_memset32(fresh, 0, blockBytes);
            slot = fresh;
        }
        block = static_cast<void**>(slot);
        div /= m_IndexSize;
    }
    block[s % m_IndexSize] = segment;
    m_DataSize++;
    return segment;
}

void CKV_BaseSegmentedArray::Delete(int index, int count) {
    if (index < 0 || count < 1 || (int64)index + count > m_DataSize || !IsUsable())
        return;
    int remain = m_DataSize - count;
    // Units are copied singly because source and target may lie in different segments. Going
    // upwards reads each unit before it is overwritten: with 10 units, index 2 and count 3, units
    // 5 to 9 land in 2 to 6.
    for (int i = index; i < remain; i++)
        KVSYS_memcpy32(GetAt(i), GetAt(i + count), (size_t)m_UnitSize);
    // Segment counts rounded up: with 512 units a segment, going from 1030 units to 1024 gives had
    // = 3 and keep = 2, so segment 2 is freed. Pointer blocks stay for later use.
    int keep = (remain + m_SegmentSize - 1) / m_SegmentSize;
    int had = (int)(((int64)m_DataSize + m_SegmentSize - 1) / m_SegmentSize);
    for (int s = keep; s < had; s++) {
        if (m_IndexDepth == 0) {
            ArrFree(m_pAllocator, m_pIndex);
            m_pIndex = nullptr;
        } else {
            void** block = GetIndex(s);
            if (block && block[s % m_IndexSize]) {
                ArrFree(m_pAllocator, block[s % m_IndexSize]);
                block[s % m_IndexSize] = nullptr;
            }
        }
    }
    // Lowered last, since GetAt above still had to reach the units at the old end.
    m_DataSize = remain;
}

// Returns the unit at which the callback answered false, or null when it accepted them all.
void* CKV_BaseSegmentedArray::IterateSegment(const uint8* segment, int count,
                                             KV_SegmentedArrayCallback callback,
                                             void* param) const {
    if (!segment || !callback)
        return nullptr;
    for (int i = 0; i < count; i++) {
        void* unit = const_cast<uint8*>(segment) + (size_t)i * m_UnitSize;
        if (!callback(param, unit))
            return unit;
    }
    return nullptr;
}

// The count left is shared by reference through the recursion, so the last segment is read only as
// far as it is filled: 1000 units are visited as 512 and then 488. At level 1 the slots are
// segments, above that further blocks.
void* CKV_BaseSegmentedArray::IterateIndex(int level, void** index, int& left,
                                           KV_SegmentedArrayCallback callback, void* param) const {
    for (int i = 0; i < m_IndexSize && left > 0; i++) {
        void* slot = index[i];
        if (!slot)
            continue;
        void* hit;
        if (level > 1) {
            hit = IterateIndex(level - 1, static_cast<void**>(slot), left, callback, param);
        } else {
            int n = left < m_SegmentSize ? left : m_SegmentSize;
            hit = IterateSegment(static_cast<uint8*>(slot), n, callback, param);
            left -= n;
        }
        if (hit)
            return hit;
    }
    return nullptr;
}

// Null means that no unit stopped the walk, which covers an empty array and a null callback too.
void* CKV_BaseSegmentedArray::Iterate(KV_SegmentedArrayCallback callback, void* param) const {
    if (!m_pIndex || !callback || !IsUsable() || m_DataSize == 0)
        return nullptr;
    if (m_IndexDepth == 0) {
        int n = m_DataSize < m_SegmentSize ? m_DataSize : m_SegmentSize;
        return IterateSegment(static_cast<uint8*>(m_pIndex), n, callback, param);
    }
    int left = m_DataSize;
    return IterateIndex(m_IndexDepth, static_cast<void**>(m_pIndex), left, callback, param);
}
