// Memory manager, allocator interface, grow-only pool and object operators.
#ifndef KV_MEMORY_H
#define KV_MEMORY_H

#include <pthread.h>

#include "kv_base.h"

class CKV_MemoryMgr;

// Raw allocation functions; each receives the record itself first so that an
// implementation can keep its own state beside it.
struct _KVMEM_SystemMgr {
    void* (*Alloc)(_KVMEM_SystemMgr* pMgr, size_t size, int flags);
    void* (*AllocDebug)(_KVMEM_SystemMgr* pMgr, size_t size, int flags, const char* file, int line);
    void* (*Realloc)(_KVMEM_SystemMgr* pMgr, void* p, size_t size, int flags);
    void* (*ReallocDebug)(_KVMEM_SystemMgr* pMgr, void* p, size_t size, int flags, const char* file,
                          int line);
    void* (*Lock)(_KVMEM_SystemMgr* pMgr, void* p);   // never called by the manager
    void (*Unlock)(_KVMEM_SystemMgr* pMgr, void* p);  // never called by the manager
    void (*Free)(_KVMEM_SystemMgr* pMgr, void* p, int flags);
    void (*Purge)(_KVMEM_SystemMgr* pMgr);
    void (*CollectAll)(_KVMEM_SystemMgr* pMgr);
    void* user;
};

// The allocator interface taken by containers and strings; null means the
// process default memory manager.
struct _IKV_Allocator {
    void* (*AllocDebug)(_IKV_Allocator* pAllocator, size_t size, const char* file, int line);
    void* (*Alloc)(_IKV_Allocator* pAllocator, size_t size);
    void* (*ReallocDebug)(_IKV_Allocator* pAllocator, void* p, size_t size, const char* file,
                          int line);
    void* (*Realloc)(_IKV_Allocator* pAllocator, void* p, size_t size);
    void (*Free)(_IKV_Allocator* pAllocator, void* p);
};

// A debugger sees every allocation and free; all six slots must be filled.
struct _KVMEM_Debugger {
    void (*OnAlloc)(CKV_MemoryMgr* pMgr, void* result, size_t size, int flags);
    void (*OnAllocDebug)(CKV_MemoryMgr* pMgr, void* result, size_t size, int flags,
                         const char* file, int line);
    void (*OnRealloc)(CKV_MemoryMgr* pMgr, void* old, void* result, size_t size, int flags);
    void (*OnReallocDebug)(CKV_MemoryMgr* pMgr, void* old, void* result, size_t size, int flags,
                           const char* file, int line);
    void (*OnFree)(CKV_MemoryMgr* pMgr, void* p, int flags);
    void (*OnTag)(CKV_MemoryMgr* pMgr, const char* tag);
};

typedef void (*KVMEM_OOMHandler)(CKV_MemoryMgr* pMgr, void* param);

// The allocator record of a memory manager: the five slots, then the manager.
struct _KVMEM_MgrAllocator : _IKV_Allocator {
    CKV_MemoryMgr* m_pMgr;
};

// Flag bit 0: the call may fail quietly (no out-of-memory handler).
#define KVMEM_NONLEAVE 1

// Kept an aggregate so that the static default manager is constant-initialised
// and usable before any constructor runs.
class CKV_MemoryMgr {
public:
    _KVMEM_SystemMgr* m_pSystemMgr;
    _KVMEM_Debugger* m_pDebugger;
    KVMEM_OOMHandler m_pOOMHandler;
    void* m_pOOMHandlerParam;
    _KVMEM_MgrAllocator m_Allocator;
    CKV_ProcessContext* m_pProcessContext;
    bool m_bOwned;

    void Init(_KVMEM_SystemMgr* pSystemMgr);

    void* Alloc(size_t size, int flags);
    void* AllocDebug(size_t size, int flags, const char* file, int line);
    void* Realloc(void* p, size_t size, int flags);
    void* ReallocDebug(void* p, size_t size, int flags, const char* file, int line);
    void Free(void* p, int flags);
    void ReportOOM();
    void CollectAll();
    void PurgeMgr();
};

extern CKV_MemoryMgr* g_pDefKavriMgr;

// Manager life cycle.
CKV_MemoryMgr* KVMEM_CreateKavriMgr(_KVMEM_SystemMgr* pSystemMgr);
void KVMEM_DestroyKavriMgr(CKV_MemoryMgr* pMgr);
void KVMEM_SetDefaultMgr(CKV_MemoryMgr* pMgr);
CKV_MemoryMgr* KVMEM_GetDefaultMgr();
_IKV_Allocator* KVMEM_GetDefAllocator();

// Operations on a given manager.
void* KVMEM_Alloc(CKV_MemoryMgr* pMgr, size_t size, int flags);
void* KVMEM_AllocDebug(CKV_MemoryMgr* pMgr, size_t size, int flags, const char* file, int line);
void* KVMEM_Realloc(CKV_MemoryMgr* pMgr, void* p, size_t size, int flags);
void* KVMEM_ReallocDebug(CKV_MemoryMgr* pMgr, void* p, size_t size, int flags, const char* file,
                         int line);
void KVMEM_Free(CKV_MemoryMgr* pMgr, void* p, int flags);
void KVMEM_ReportOOM(CKV_MemoryMgr* pMgr);
void KVMEM_SetOOMHandler(CKV_MemoryMgr* pMgr, KVMEM_OOMHandler handler, void* param);
void KVMEM_UseDebugger(CKV_MemoryMgr* pMgr, _KVMEM_Debugger* pDebugger);
void KVMEM_OutputDebugTag(CKV_MemoryMgr* pMgr, const char* tag);
void KVMEM_CollectAll(CKV_MemoryMgr* pMgr);
void KVMEM_PurgeMgr(CKV_MemoryMgr* pMgr);

// Operations on the default manager (g_pDefKavriMgr is read on every call).
void* KVMEM_DefaultAlloc(size_t size, int flags);
void* KVMEM_DefaultAlloc2(size_t count, size_t unitSize, int flags);
void* KVMEM_DefaultRealloc(void* p, size_t size, int flags);
void* KVMEM_DefaultRealloc2(void* p, size_t count, size_t unitSize, int flags);
void* KVMEM_DefaultAllocDebug(size_t size, int flags, const char* file, int line);
void* KVMEM_DefaultAllocDebug2(size_t count, size_t unitSize, int flags, const char* file,
                               int line);
void* KVMEM_DefaultReallocDebug(void* p, size_t size, int flags, const char* file, int line);
void* KVMEM_DefaultReallocDebug2(void* p, size_t count, size_t unitSize, int flags,
                                 const char* file, int line);
void KVMEM_DefaultFree(void* p, int flags);

// The allocator slots of a memory manager (flags 0, so they never fail quietly).
void* KVMEM_MgrAllocDebug(_IKV_Allocator* pAllocator, size_t size, const char* file, int line);
void* KVMEM_MgrAlloc(_IKV_Allocator* pAllocator, size_t size);
void* KVMEM_MgrReallocDebug(_IKV_Allocator* pAllocator, void* p, size_t size, const char* file,
                            int line);
void* KVMEM_MgrRealloc(_IKV_Allocator* pAllocator, void* p, size_t size);
void KVMEM_MgrFree(_IKV_Allocator* pAllocator, void* p);

// The usual "allocator or default manager" choice made in one place: with an
// allocator its slot, without one the default manager (count form, flags 0).
inline void* KVMEM_AllocatorAlloc(_IKV_Allocator* a, size_t size) {
    return a ? a->Alloc(a, size) : KVMEM_DefaultAlloc2(size, 1, 0);
}
inline void* KVMEM_AllocatorRealloc(_IKV_Allocator* a, void* p, size_t size) {
    return a ? a->Realloc(a, p, size) : KVMEM_DefaultRealloc2(p, size, 1, 0);
}
inline void KVMEM_AllocatorFree(_IKV_Allocator* a, void* p) {
    if (a)
        a->Free(a, p);
    else
        KVMEM_DefaultFree(p, 0);
}

// Objects allocated through the default manager. The allocation functions are
// noexcept: a null result makes the new-expression yield null without running
// the constructor.
class CKV_Object {
public:
    static void* operator new(size_t size) noexcept;
    static void* operator new[](size_t size) noexcept;
    static void* operator new(size_t size, const char* file, int line) noexcept;
    static void* operator new[](size_t size, const char* file, int line) noexcept;
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* p);
    static void operator delete[](void* p);
    static void operator delete(void* p, const char* file, int line);
    static void operator delete[](void* p, const char* file, int line);
    static void operator delete(void*, void*) {}
};

// Objects allocated through a given allocator. The allocator is kept in a
// header in front of the object, where no constructor of a derived class can
// overwrite it; the object itself starts aligned for any type.
class CKV_AllocObject {
public:
    static void* operator new(size_t size, _IKV_Allocator* pAllocator) noexcept;
    static void* operator new(size_t size, _IKV_Allocator* pAllocator, const char* file,
                              int line) noexcept;
    static void operator delete(void* p);
    static void operator delete(void* p, _IKV_Allocator* pAllocator);
    static void operator delete(void* p, _IKV_Allocator* pAllocator, const char* file, int line);

    // The allocator that an object made by the operators above came from
    // (null for the default manager).
    static _IKV_Allocator* GetAllocatorOf(const void* p);
};

// An allocator that hands out blocks from large trunks and frees them only
// all together. Blocks are aligned to alignof(std::max_align_t).
class CKV_GrowOnlyPool : public _IKV_Allocator {
public:
    CKV_GrowOnlyPool(_IKV_Allocator* pAllocator, size_t trunkSize);
    ~CKV_GrowOnlyPool();
    CKV_GrowOnlyPool(const CKV_GrowOnlyPool&) = delete;
    CKV_GrowOnlyPool& operator=(const CKV_GrowOnlyPool&) = delete;

    void* Alloc(size_t size);
    void FreeAll();
    void SetAllocator(_IKV_Allocator* pAllocator);

    struct _Trunk {
        size_t m_Capacity;
        size_t m_Used;
        _Trunk* m_pNext;
    };

    size_t m_TrunkSize;
    _Trunk* m_pFirstTrunk;
    _IKV_Allocator* m_pAllocator;

private:
    pthread_mutex_t m_Mutex;
};

// One raw block of a chain: the link word, then the caller's data.
struct CKV_Plex {
    CKV_Plex* m_pNext;

    void* data() { return this + 1; }
    static CKV_Plex* Create(_IKV_Allocator* pAllocator, CKV_Plex*& pHead, unsigned int nMax,
                            unsigned int elementSize);
    void FreeDataChain(_IKV_Allocator* pAllocator);
};

#endif  // KV_MEMORY_H
