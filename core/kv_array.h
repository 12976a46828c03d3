// Untyped containers of fixed-size units: one contiguous growable block, and
// a segmented array whose units never move. Typed wrappers cast.
#ifndef KV_ARRAY_H
#define KV_ARRAY_H

#include "kv_base.h"
#include "kv_memory.h"

// Size and capacity are counted in units, with the size never above the capacity. Units are moved
// and copied as raw bytes, and no constructor or destructor runs for them. Growth can move the
// block, so keep indexes rather than pointers across calls that resize.
class CKV_BasicArray : public CKV_Object {
public:
    CKV_BasicArray(int unit_size, _IKV_Allocator* pAllocator = nullptr);
    CKV_BasicArray(const CKV_BasicArray& source, _IKV_Allocator* pAllocator = nullptr);
    ~CKV_BasicArray();

    // A grow_by of -1 keeps the growth step, 0 lets the array choose it from its size, and a
    // positive value fixes it in units.
    bool SetSize(int new_size, int grow_by);
    bool Copy(const CKV_BasicArray& source);
    // Gives no sign of a failed copy; call Copy where that matters. The allocator and growth step
    // of the target stay its own.
    CKV_BasicArray& operator=(const CKV_BasicArray& source) {
        Copy(source);
        return *this;
    }
    bool Append(const CKV_BasicArray& source);
    uint8* InsertSpaceAt(int index, int count);
    bool RemoveAt(int index, int count);
    bool InsertAt(int start_index, const CKV_BasicArray* source);
    uint8* GetDataPtr(int index) const;

    int GetSize() const { return m_nSize; }
    int GetUpperBound() const { return m_nSize - 1; }
    int GetUnitSize() const { return m_nUnitSize; }
    _IKV_Allocator* GetAllocator() const { return m_pAllocator; }

    _IKV_Allocator* m_pAllocator;
    uint8* m_pData;
    int32 m_nSize;
    int32 m_nMaxSize;
    int32 m_nGrowBy;
    int32 m_nUnitSize;
};

// Units of TYPE held by value; TYPE must be trivially copyable, since units
// are moved as bytes and new ones are zeroed.
template <class TYPE>
class CKV_ArrayTemplate : public CKV_BasicArray {
public:
    explicit CKV_ArrayTemplate(_IKV_Allocator* pAllocator = nullptr)
        : CKV_BasicArray(sizeof(TYPE), pAllocator) {}
    // Also serves as the copy constructor, with a null allocator, so a plain copy lives on the
    // default heap whatever the original uses.
    CKV_ArrayTemplate(const CKV_ArrayTemplate& other, _IKV_Allocator* pAllocator = nullptr)
        : CKV_BasicArray(other, pAllocator) {}
    CKV_ArrayTemplate& operator=(const CKV_ArrayTemplate& other) {
        Copy(other);
        return *this;
    }

    TYPE* GetData() const { return reinterpret_cast<TYPE*>(m_pData); }
    // Does not check the index, which must be from 0 to size - 1; GetAt and GetDataPtr do.
    TYPE& operator[](int index) const { return GetData()[index]; }
    // An index out of range gives TYPE(), 0 for numbers, which looks the same as a stored zero.
    // GetDataPtr tells the two apart.
    TYPE GetAt(int index) const {
        TYPE* p = GetDataPtr(index);
        return p ? *p : TYPE();
    }
    TYPE* GetDataPtr(int index) const {
        return reinterpret_cast<TYPE*>(CKV_BasicArray::GetDataPtr(index));
    }
    bool SetAt(int index, TYPE value) {
        TYPE* p = GetDataPtr(index);
        if (!p)
            return false;
        *p = value;
        return true;
    }
    // Skipped units are zero: setting index 5 in an array of size 2 gives size 6 with units 2 to 4
    // cleared.
    bool SetAtGrow(int index, TYPE value) {
        if (index < 0)
            return false;
        if (index >= m_nSize && !SetSize(index + 1, -1))
            return false;
        GetData()[index] = value;
        return true;
    }
    // The value is taken by copy, so a unit of this same array can be added even though SetSize
    // may move the block.
    bool Add(TYPE value) {
        int n = m_nSize;
        if (!SetSize(n + 1, -1))
            return false;
        GetData()[n] = value;
        return true;
    }
    // Hides the base method of the same name; inserting a whole array needs a call qualified with
    // CKV_BasicArray.
    bool InsertAt(int index, TYPE value, int count = 1) {
        TYPE* p = reinterpret_cast<TYPE*>(InsertSpaceAt(index, count));
        if (!p)
            return false;
        for (int i = 0; i < count; i++)
            p[i] = value;
        return true;
    }
    bool RemoveAt(int index, int count = 1) { return CKV_BasicArray::RemoveAt(index, count); }
    // Frees the block as well, unlike RemoveAt, which keeps the capacity.
    void RemoveAll() { SetSize(0, -1); }
    // Linear search with the type's own ==, giving the first match at or after start, or -1. A
    // negative start counts as 0.
    int Find(TYPE value, int start = 0) const {
        for (int i = start < 0 ? 0 : start; i < m_nSize; i++)
            if (GetData()[i] == value)
                return i;
        return -1;
    }
};

// Return true to go on and false to stop; the iteration then hands back the unit it stopped at.
typedef bool (*KV_SegmentedArrayCallback)(void* param, void* unit);

// Grows by adding segments and pointer blocks, so a unit's address survives Add. Delete shifts
// later units down, after which an old address may hold another unit or lie in a freed segment.
// The object owns its tree, and copying is disabled.
class CKV_BaseSegmentedArray : public CKV_Object {
public:
    CKV_BaseSegmentedArray(int unit_size = 1, int segment_units = 512, int index_size = 8,
                           _IKV_Allocator* pAllocator = nullptr);
    ~CKV_BaseSegmentedArray();
    CKV_BaseSegmentedArray(const CKV_BaseSegmentedArray&) = delete;
    CKV_BaseSegmentedArray& operator=(const CKV_BaseSegmentedArray&) = delete;

    void SetUnitSize(int unit_size, int segment_units, int index_size);
    void RemoveAll();
    void* Add();
    void* GetAt(int index) const;
    // Takes a segment number, not a unit index.
    void** GetIndex(int segment_index) const;
    void* Iterate(KV_SegmentedArrayCallback callback, void* param) const;
    void* IterateSegment(const uint8* segment, int count, KV_SegmentedArrayCallback callback,
                         void* param) const;
    void Delete(int index, int count = 1);

    int GetSize() const { return m_DataSize; }
    int GetSegmentSize() const { return m_SegmentSize; }
    int GetUnitSize() const { return m_UnitSize; }
    int GetIndexDepth() const { return m_IndexDepth; }

    _IKV_Allocator* m_pAllocator;
    int32 m_UnitSize;
    int16 m_SegmentSize;
    uint8 m_IndexSize;
    // Levels of pointer blocks above the segments. At 0, m_pIndex is null or points to the single
    // segment; otherwise it points to the top block.
    uint8 m_IndexDepth;
    int32 m_DataSize;
    void* m_pIndex;

private:
    // Valid configuration: unit size >= 1, segment units >= 1, index size >= 2.
    bool IsUsable() const { return m_UnitSize >= 1 && m_SegmentSize >= 1 && m_IndexSize >= 2; }
    // Units the tree can hold at the current depth, saturated at int32.
    int64 Capacity() const;
    void* IterateIndex(int level, void** index, int& left, KV_SegmentedArrayCallback callback,
                       void* param) const;
};

template <class ElementType>
class CKV_SegmentedArray : public CKV_BaseSegmentedArray {
public:
    explicit CKV_SegmentedArray(int segment_units = 512, int index_size = 8,
                                _IKV_Allocator* pAllocator = nullptr)
        : CKV_BaseSegmentedArray(sizeof(ElementType), segment_units, index_size, pAllocator) {}

    // Assigns into raw memory where no constructor has run, and no destructor runs later, so
    // ElementType should be a plain type. The value may refer to a unit of this array, since Add
    // does not move units.
    bool Add(const ElementType& value) {
        void* p = CKV_BaseSegmentedArray::Add();
        if (!p)
            return false;
        *static_cast<ElementType*>(p) = value;
        return true;
    }
    ElementType* GetAt(int index) const {
        return static_cast<ElementType*>(CKV_BaseSegmentedArray::GetAt(index));
    }
    // Dereferences the result of GetAt, which is null out of range, so the index must be valid.
    ElementType& operator[](int index) const { return *GetAt(index); }
};

#endif  // KV_ARRAY_H
