/*
 * Routes heap requests through a replaceable manager and builds object operators, a pool and
 * chains of raw blocks on it. A request passes from a default-manager function or an allocator
 * slot to the KVMEM_ function for a given manager, which calls the system manager's function
 * pointer, tells the debugger if one is set and, on failure, runs the out-of-memory handler unless
 * the flags forbid it. The default manager is process-wide state read through g_pDefKavriMgr
 * without a lock, so it should be installed before other threads allocate. Plain blocks do not
 * record their manager.
 */
#include "kv_memory.h"

#include <stdlib.h>

#include <cstddef>
#include <new>

namespace {

void* DefSys_Alloc(_KVMEM_SystemMgr*, size_t size, int) {
    return malloc(size);
}
void* DefSys_AllocDebug(_KVMEM_SystemMgr*, size_t size, int, const char*, int) {
    return malloc(size);
}
// realloc(p, 0) frees p and may return null, which callers would take for a
// failure that left p theirs: a zero size keeps a minimal block instead.
void* DefSys_Realloc(_KVMEM_SystemMgr*, void* p, size_t size, int) {
    return realloc(p, size ? size : 1);
}
void* DefSys_ReallocDebug(_KVMEM_SystemMgr*, void* p, size_t size, int, const char*, int) {
    return realloc(p, size ? size : 1);
}
void DefSys_Free(_KVMEM_SystemMgr*, void* p, int) {
    free(p);
}

// The null entries are Lock, Unlock, Purge, CollectAll and user. Purge and CollectAll are tested
// before they are called; the allocation, reallocation and free entries are called untested and
// must be filled.
_KVMEM_SystemMgr g_DefSystemMgr = {DefSys_Alloc,   DefSys_AllocDebug,
                                   DefSys_Realloc, DefSys_ReallocDebug,
                                   nullptr,        nullptr,
                                   DefSys_Free,    nullptr,
                                   nullptr,        nullptr};

}  // namespace

// Constant-initialised: usable by static constructors of any translation unit.
static CKV_MemoryMgr g_DefKavriMgr = {
    &g_DefSystemMgr,
    nullptr,
    nullptr,
    nullptr,
    {{KVMEM_MgrAllocDebug, KVMEM_MgrAlloc, KVMEM_MgrReallocDebug, KVMEM_MgrRealloc, KVMEM_MgrFree},
     &g_DefKavriMgr},
    nullptr,
    false};

CKV_MemoryMgr* g_pDefKavriMgr = &g_DefKavriMgr;

// ---- manager life cycle ----

void CKV_MemoryMgr::Init(_KVMEM_SystemMgr* pSystemMgr) {
    m_pSystemMgr = pSystemMgr;
    m_pDebugger = nullptr;
    m_pOOMHandler = nullptr;
    m_pOOMHandlerParam = nullptr;
    m_Allocator.AllocDebug = KVMEM_MgrAllocDebug;
    m_Allocator.Alloc = KVMEM_MgrAlloc;
    m_Allocator.ReallocDebug = KVMEM_MgrReallocDebug;
    m_Allocator.Realloc = KVMEM_MgrRealloc;
    m_Allocator.Free = KVMEM_MgrFree;
    // The slots receive just the allocator record and find their manager through this pointer. It
    // points back into the object itself, so a manager must not be copied byte by byte.
    m_Allocator.m_pMgr = this;
    m_pProcessContext = nullptr;
    m_bOwned = true;
}

CKV_MemoryMgr* KVMEM_CreateKavriMgr(_KVMEM_SystemMgr* pSystemMgr) {
    if (!pSystemMgr)
        return nullptr;
    void* p = pSystemMgr->Alloc(pSystemMgr, sizeof(CKV_MemoryMgr), 0);
    if (!p)
        return nullptr;
    CKV_MemoryMgr* pMgr = static_cast<CKV_MemoryMgr*>(p);
    pMgr->Init(pSystemMgr);
    return pMgr;
}

// g_pDefKavriMgr is left as it is, so a manager that is the current default must be replaced with
// KVMEM_SetDefaultMgr before it is destroyed.
void KVMEM_DestroyKavriMgr(CKV_MemoryMgr* pMgr) {
    if (!pMgr)
        return;
    _KVMEM_SystemMgr* pSys = pMgr->m_pSystemMgr;
    if (pSys->CollectAll)
        pSys->CollectAll(pSys);
    // The static default manager has m_bOwned false: its storage did not come from pSys and must
    // not be passed to Free.
    if (pMgr->m_bOwned)
        pSys->Free(pSys, pMgr, 0);
}

// Takes effect at the next call. Memory obtained earlier through the default functions is then
// freed through the new manager, so a switch between different heaps must come before the first
// allocation. pMgr must not be null, since the default functions dereference it untested.
void KVMEM_SetDefaultMgr(CKV_MemoryMgr* pMgr) {
    g_pDefKavriMgr = pMgr;
}

CKV_MemoryMgr* KVMEM_GetDefaultMgr() {
    return g_pDefKavriMgr;
}

// The result stays tied to the manager that is the default now, while code that passes a null
// allocator looks the default up again on each call.
_IKV_Allocator* KVMEM_GetDefAllocator() {
    return &g_pDefKavriMgr->m_Allocator;
}

// ---- operations on a given manager ----

static inline void* AfterAlloc(CKV_MemoryMgr* pMgr, void* p, int flags) {
    // The handler runs once and the request is not retried: if the handler returns, the caller
    // still gets null.
    if (!p && !(flags & KVMEM_NONLEAVE) && pMgr->m_pOOMHandler)
        pMgr->m_pOOMHandler(pMgr, pMgr->m_pOOMHandlerParam);
    return p;
}

void* KVMEM_Alloc(CKV_MemoryMgr* pMgr, size_t size, int flags) {
    _KVMEM_SystemMgr* pSys = pMgr->m_pSystemMgr;
    void* p = pSys->Alloc(pSys, size, flags);
    if (pMgr->m_pDebugger)
        pMgr->m_pDebugger->OnAlloc(pMgr, p, size, flags);
    return AfterAlloc(pMgr, p, flags);
}

void* KVMEM_AllocDebug(CKV_MemoryMgr* pMgr, size_t size, int flags, const char* file, int line) {
    _KVMEM_SystemMgr* pSys = pMgr->m_pSystemMgr;
    void* p = pSys->AllocDebug(pSys, size, flags, file, line);
    if (pMgr->m_pDebugger)
        pMgr->m_pDebugger->OnAllocDebug(pMgr, p, size, flags, file, line);
    return AfterAlloc(pMgr, p, flags);
}

void* KVMEM_Realloc(CKV_MemoryMgr* pMgr, void* p, size_t size, int flags) {
    _KVMEM_SystemMgr* pSys = pMgr->m_pSystemMgr;
    void* r = pSys->Realloc(pSys, p, size, flags);
    // A successful Realloc may already have released the old block, so the debugger may use p as a
    // key but must not read through it. With the default system manager, a null r means that p is
    // still valid.
    if (pMgr->m_pDebugger)
        pMgr->m_pDebugger->OnRealloc(pMgr, p, r, size, flags);
    return AfterAlloc(pMgr, r, flags);
}

void* KVMEM_ReallocDebug(CKV_MemoryMgr* pMgr, void* p, size_t size, int flags, const char* file,
                         int line) {
    _KVMEM_SystemMgr* pSys = pMgr->m_pSystemMgr;
    void* r = pSys->ReallocDebug(pSys, p, size, flags, file, line);
    if (pMgr->m_pDebugger)
        pMgr->m_pDebugger->OnReallocDebug(pMgr, p, r, size, flags, file, line);
    return AfterAlloc(pMgr, r, flags);
}

void KVMEM_Free(CKV_MemoryMgr* pMgr, void* p, int flags) {
    if (!p)
        return;
    // The debugger is told first, while the block can still be read and its address cannot yet be
    // handed out to another thread.
    if (pMgr->m_pDebugger)
        pMgr->m_pDebugger->OnFree(pMgr, p, flags);
    _KVMEM_SystemMgr* pSys = pMgr->m_pSystemMgr;
    pSys->Free(pSys, p, flags);
}

void KVMEM_ReportOOM(CKV_MemoryMgr* pMgr) {
    if (pMgr->m_pOOMHandler)
        pMgr->m_pOOMHandler(pMgr, pMgr->m_pOOMHandlerParam);
}

void KVMEM_SetOOMHandler(CKV_MemoryMgr* pMgr, KVMEM_OOMHandler handler, void* param) {
    pMgr->m_pOOMHandler = handler;
    pMgr->m_pOOMHandlerParam = param;
}

void KVMEM_UseDebugger(CKV_MemoryMgr* pMgr, _KVMEM_Debugger* pDebugger) {
    pMgr->m_pDebugger = pDebugger;
}

void KVMEM_OutputDebugTag(CKV_MemoryMgr* pMgr, const char* tag) {
    if (pMgr->m_pDebugger)
        pMgr->m_pDebugger->OnTag(pMgr, tag);
}

void KVMEM_CollectAll(CKV_MemoryMgr* pMgr) {
    _KVMEM_SystemMgr* pSys = pMgr->m_pSystemMgr;
    if (pSys->CollectAll)
        pSys->CollectAll(pSys);
}

void KVMEM_PurgeMgr(CKV_MemoryMgr* pMgr) {
    _KVMEM_SystemMgr* pSys = pMgr->m_pSystemMgr;
    if (pSys->Purge)
        pSys->Purge(pSys);
}

void* CKV_MemoryMgr::Alloc(size_t size, int flags) {
    return KVMEM_Alloc(this, size, flags);
}
void* CKV_MemoryMgr::AllocDebug(size_t size, int flags, const char* file, int line) {
    return KVMEM_AllocDebug(this, size, flags, file, line);
}
void* CKV_MemoryMgr::Realloc(void* p, size_t size, int flags) {
    return KVMEM_Realloc(this, p, size, flags);
}
void* CKV_MemoryMgr::ReallocDebug(void* p, size_t size, int flags, const char* file, int line) {
    return KVMEM_ReallocDebug(this, p, size, flags, file, line);
}
void CKV_MemoryMgr::Free(void* p, int flags) {
    KVMEM_Free(this, p, flags);
}
void CKV_MemoryMgr::ReportOOM() {
    KVMEM_ReportOOM(this);
}
void CKV_MemoryMgr::CollectAll() {
    KVMEM_CollectAll(this);
}
void CKV_MemoryMgr::PurgeMgr() {
    KVMEM_PurgeMgr(this);
}

// ---- operations on the default manager ----

// The count-and-unit check: false when the request must fail (with *pSize
// untouched); a zero count or unit fails without reporting.
static inline bool CheckCount(size_t count, size_t unitSize, int flags, size_t* pSize) {
    if (count == 0 || unitSize == 0)
        return false;
    // Same as count > 0x7FFFFFFF / unitSize, without a division on every call.
    size_t size;
    // For example, 0x10000000 units of 8 bytes give 0x80000000, one past the limit, and fail;
    // 0x0FFFFFFF units give 0x7FFFFFF8 and pass. The overflow test comes first, as a wrapped
    // product could look small enough.
    if (__builtin_mul_overflow(count, unitSize, &size) || size > 0x7FFFFFFFu) {
        if (!(flags & KVMEM_NONLEAVE))
            KVMEM_ReportOOM(g_pDefKavriMgr);
        return false;
    }
    *pSize = size;
    return true;
}

void* KVMEM_DefaultAlloc(size_t size, int flags) {
    return KVMEM_Alloc(g_pDefKavriMgr, size, flags);
}

void* KVMEM_DefaultAlloc2(size_t count, size_t unitSize, int flags) {
    size_t size;
    if (!CheckCount(count, unitSize, flags, &size))
        return nullptr;
    return KVMEM_Alloc(g_pDefKavriMgr, size, flags);
}

void* KVMEM_DefaultRealloc(void* p, size_t size, int flags) {
    // A null p takes the allocation path, so the debugger sees OnAlloc instead of OnRealloc.
    if (!p)
        return KVMEM_Alloc(g_pDefKavriMgr, size, flags);
    return KVMEM_Realloc(g_pDefKavriMgr, p, size, flags);
}

void* KVMEM_DefaultRealloc2(void* p, size_t count, size_t unitSize, int flags) {
    if (!p)
        return KVMEM_DefaultAlloc2(count, unitSize, flags);
    size_t size;
    // When the check fails, p is neither freed nor changed and the caller still owns it. This
    // includes a zero count, which does not act as a free.
    if (!CheckCount(count, unitSize, flags, &size))
        return nullptr;
    return KVMEM_Realloc(g_pDefKavriMgr, p, size, flags);
}

void* KVMEM_DefaultAllocDebug(size_t size, int flags, const char* file, int line) {
    return KVMEM_AllocDebug(g_pDefKavriMgr, size, flags, file, line);
}

void* KVMEM_DefaultAllocDebug2(size_t count, size_t unitSize, int flags, const char* file,
                               int line) {
    size_t size;
    if (!CheckCount(count, unitSize, flags, &size))
        return nullptr;
    return KVMEM_AllocDebug(g_pDefKavriMgr, size, flags, file, line);
}

void* KVMEM_DefaultReallocDebug(void* p, size_t size, int flags, const char* file, int line) {
    if (!p)
        return KVMEM_AllocDebug(g_pDefKavriMgr, size, flags, file, line);
    return KVMEM_ReallocDebug(g_pDefKavriMgr, p, size, flags, file, line);
}

void* KVMEM_DefaultReallocDebug2(void* p, size_t count, size_t unitSize, int flags,
                                 const char* file, int line) {
    if (!p)
        return KVMEM_DefaultAllocDebug2(count, unitSize, flags, file, line);
    size_t size;
    if (!CheckCount(count, unitSize, flags, &size))
        return nullptr;
    return KVMEM_ReallocDebug(g_pDefKavriMgr, p, size, flags, file, line);
}

void KVMEM_DefaultFree(void* p, int flags) {
    KVMEM_Free(g_pDefKavriMgr, p, flags);
}

// ---- allocator slots of a manager ----

static inline CKV_MemoryMgr* MgrOf(_IKV_Allocator* pAllocator) {
    // The downcast holds just for the record inside a CKV_MemoryMgr, so these slots must not be
    // copied into another kind of allocator.
    return static_cast<_KVMEM_MgrAllocator*>(pAllocator)->m_pMgr;
}

void* KVMEM_MgrAllocDebug(_IKV_Allocator* pAllocator, size_t size, const char* file, int line) {
    return KVMEM_AllocDebug(MgrOf(pAllocator), size, 0, file, line);
}
void* KVMEM_MgrAlloc(_IKV_Allocator* pAllocator, size_t size) {
    return KVMEM_Alloc(MgrOf(pAllocator), size, 0);
}
void* KVMEM_MgrReallocDebug(_IKV_Allocator* pAllocator, void* p, size_t size, const char* file,
                            int line) {
    return KVMEM_ReallocDebug(MgrOf(pAllocator), p, size, 0, file, line);
}
void* KVMEM_MgrRealloc(_IKV_Allocator* pAllocator, void* p, size_t size) {
    return KVMEM_Realloc(MgrOf(pAllocator), p, size, 0);
}
void KVMEM_MgrFree(_IKV_Allocator* pAllocator, void* p) {
    KVMEM_Free(MgrOf(pAllocator), p, 0);
}

// ---- CKV_Object ----

void* CKV_Object::operator new(size_t size) noexcept {
    return KVMEM_Alloc(g_pDefKavriMgr, size, 0);
}
void* CKV_Object::operator new[](size_t size) noexcept {
    return KVMEM_Alloc(g_pDefKavriMgr, size, 0);
}
void* CKV_Object::operator new(size_t size, const char* file, int line) noexcept {
    return KVMEM_AllocDebug(g_pDefKavriMgr, size, 0, file, line);
}
void* CKV_Object::operator new[](size_t size, const char* file, int line) noexcept {
    return KVMEM_AllocDebug(g_pDefKavriMgr, size, 0, file, line);
}
// The default manager is looked up again here, so it must still reach the heap that the object
// came from.
void CKV_Object::operator delete(void* p) {
    KVMEM_Free(g_pDefKavriMgr, p, 0);
}
void CKV_Object::operator delete[](void* p) {
    KVMEM_Free(g_pDefKavriMgr, p, 0);
}
// The language calls this form when a constructor throws after operator new(size, file, line);
// freeing does not need the source position.
void CKV_Object::operator delete(void* p, const char*, int) {
    KVMEM_Free(g_pDefKavriMgr, p, 0);
}
void CKV_Object::operator delete[](void* p, const char*, int) {
    KVMEM_Free(g_pDefKavriMgr, p, 0);
}

// ---- CKV_AllocObject ----
// Block layout: [header holding the allocator][object]. The header is one
// max_align_t wide so that the object keeps the allocator's alignment.

namespace {

// With a maximum alignment of 16 and 8-byte pointers the header takes 16 bytes: a block at 0x1000
// keeps the allocator pointer there and the object starts at 0x1010.
constexpr size_t kAllocHeader = alignof(std::max_align_t) > sizeof(_IKV_Allocator*)
                                    ? alignof(std::max_align_t)
                                    : sizeof(_IKV_Allocator*);

// A null block must stay null. Adding the header size would turn a failed allocation into a small
// non-null address, and the constructor would run on it.
inline void* PlaceHeader(void* block, _IKV_Allocator* pAllocator) {
    if (!block)
        return nullptr;
    *static_cast<_IKV_Allocator**>(block) = pAllocator;
    return static_cast<char*>(block) + kAllocHeader;
}

inline void* BlockOf(void* p) {
    return static_cast<char*>(p) - kAllocHeader;
}

inline void FreeBlock(void* block, _IKV_Allocator* pAllocator) {
    if (pAllocator)
        pAllocator->Free(pAllocator, block);
    else
        KVMEM_Free(g_pDefKavriMgr, block, 0);
}

}  // namespace

void* CKV_AllocObject::operator new(size_t size, _IKV_Allocator* pAllocator) noexcept {
    // Keeps the sum with the header from wrapping into a short block. The default manager gets the
    // report even when an allocator was given, because _IKV_Allocator has no slot for reporting.
    if (size > SIZE_MAX - kAllocHeader) {
        KVMEM_ReportOOM(g_pDefKavriMgr);
        return nullptr;
    }
    void* block = pAllocator ? pAllocator->Alloc(pAllocator, size + kAllocHeader)
                             : KVMEM_Alloc(g_pDefKavriMgr, size + kAllocHeader, 0);
    return PlaceHeader(block, pAllocator);
}

void* CKV_AllocObject::operator new(size_t size, _IKV_Allocator* pAllocator, const char* file,
                                    int line) noexcept {
    if (size > SIZE_MAX - kAllocHeader) {
        KVMEM_ReportOOM(g_pDefKavriMgr);
        return nullptr;
    }
    void* block = pAllocator ? pAllocator->AllocDebug(pAllocator, size + kAllocHeader, file, line)
                             : KVMEM_AllocDebug(g_pDefKavriMgr, size + kAllocHeader, 0, file, line);
    return PlaceHeader(block, pAllocator);
}

void CKV_AllocObject::operator delete(void* p) {
    if (!p)
        return;
    void* block = BlockOf(p);
    FreeBlock(block, *static_cast<_IKV_Allocator**>(block));
}

// Runs when a constructor throws in a new-expression with an allocator; the argument is the one
// operator new received, so the header need not be read.
void CKV_AllocObject::operator delete(void* p, _IKV_Allocator* pAllocator) {
    if (!p)
        return;
    FreeBlock(BlockOf(p), pAllocator);
}

void CKV_AllocObject::operator delete(void* p, _IKV_Allocator* pAllocator, const char*, int) {
    if (!p)
        return;
    FreeBlock(BlockOf(p), pAllocator);
}

// p must be the address that operator new returned. A pointer to a base part further inside the
// object would miss the header.
_IKV_Allocator* CKV_AllocObject::GetAllocatorOf(const void* p) {
    if (!p)
        return nullptr;
    return *reinterpret_cast<_IKV_Allocator* const*>(static_cast<const char*>(p) - kAllocHeader);
}

// ---- CKV_GrowOnlyPool ----

namespace {

constexpr size_t kPoolAlign = alignof(std::max_align_t);
// Trunk header rounded up so that the data behind it is aligned as well.
constexpr size_t kTrunkHeader =
    (sizeof(CKV_GrowOnlyPool::_Trunk) + kPoolAlign - 1) & ~(kPoolAlign - 1);

// With three 8-byte words and an alignment of 16, the 24-byte _Trunk rounds up to 32 and the data
// starts there. The backing allocator must return blocks aligned to kPoolAlign for this to hold.
inline uint8* TrunkData(CKV_GrowOnlyPool::_Trunk* t) {
    return reinterpret_cast<uint8*>(t) + kTrunkHeader;
}

void* Pool_AllocDebug(_IKV_Allocator* pAllocator, size_t size, const char*, int) {
    // The method Alloc hides the inherited slot of the same name, so this call reaches the pool's
    // own code; going through the slot would lead back to these wrappers.
    return static_cast<CKV_GrowOnlyPool*>(pAllocator)->Alloc(size);
}
void* Pool_Alloc(_IKV_Allocator* pAllocator, size_t size) {
    return static_cast<CKV_GrowOnlyPool*>(pAllocator)->Alloc(size);
}
// A trunk keeps no size for its blocks, so nothing here could tell how much to copy. The caller
// gets null and its old block is left as it was.
void* Pool_ReallocDebug(_IKV_Allocator*, void*, size_t, const char*, int) {
    return nullptr;
}
void* Pool_Realloc(_IKV_Allocator*, void*, size_t) {
    return nullptr;
}
void Pool_Free(_IKV_Allocator*, void*) {}

class PoolLock {
public:
    explicit PoolLock(pthread_mutex_t* m) : m_p(m) { pthread_mutex_lock(m_p); }
    ~PoolLock() { pthread_mutex_unlock(m_p); }

private:
    pthread_mutex_t* m_p;
};

}  // namespace

// A null pAllocator is resolved once, here; a later change of the default manager does not move
// the pool.
CKV_GrowOnlyPool::CKV_GrowOnlyPool(_IKV_Allocator* pAllocator, size_t trunkSize)
    : _IKV_Allocator{Pool_AllocDebug, Pool_Alloc, Pool_ReallocDebug, Pool_Realloc, Pool_Free},
      m_TrunkSize(trunkSize),
      m_pFirstTrunk(nullptr),
      m_pAllocator(pAllocator ? pAllocator : KVMEM_GetDefAllocator()) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // m_pAllocator is called with the lock held. If it, or an out-of-memory handler it runs, comes
    // back to this pool on the same thread, the thread must not block on itself.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CKV_GrowOnlyPool::~CKV_GrowOnlyPool() {
    FreeAll();
    pthread_mutex_destroy(&m_Mutex);
}

void* CKV_GrowOnlyPool::Alloc(size_t size) {
    if (size > SIZE_MAX - (kPoolAlign - 1))
        return nullptr;
    // With an alignment of 16, 20 bytes become 32. Zero stays zero and takes no room, so two such
    // requests in a row can return the same address.
    size = (size + kPoolAlign - 1) & ~(kPoolAlign - 1);
    PoolLock lock(&m_Mutex);
    for (_Trunk* t = m_pFirstTrunk; t; t = t->m_pNext) {
        if (t->m_Capacity - t->m_Used >= size) {
            void* p = TrunkData(t) + t->m_Used;
            t->m_Used += size;
            return p;
        }
    }
    // A request above m_TrunkSize gets a trunk of its own rounded size: with m_TrunkSize 1024 and
    // an alignment of 16, 5000 bytes become 5008 and fill that trunk.
    size_t capacity = size > m_TrunkSize ? size : m_TrunkSize;
    if (capacity > SIZE_MAX - kTrunkHeader)
        return nullptr;
    _Trunk* t = static_cast<_Trunk*>(m_pAllocator->Alloc(m_pAllocator, kTrunkHeader + capacity));
    if (!t)
        return nullptr;
    t->m_Capacity = capacity;
    t->m_Used = size;
    t->m_pNext = m_pFirstTrunk;
    m_pFirstTrunk = t;
    return TrunkData(t);
}

// Ends the life of all blocks handed out, without running destructors for objects in them. The
// pool can be used again afterwards.
void CKV_GrowOnlyPool::FreeAll() {
    PoolLock lock(&m_Mutex);
    _Trunk* t = m_pFirstTrunk;
    while (t) {
        _Trunk* next = t->m_pNext;
        m_pAllocator->Free(m_pAllocator, t);
        t = next;
    }
    m_pFirstTrunk = nullptr;
}

// Trunks do not record their allocator and FreeAll uses the current one, so change it while the
// pool holds no trunk, or to an allocator that can free the existing ones.
void CKV_GrowOnlyPool::SetAllocator(_IKV_Allocator* pAllocator) {
    PoolLock lock(&m_Mutex);
    m_pAllocator = pAllocator ? pAllocator : KVMEM_GetDefAllocator();
}

// ---- CKV_Plex ----

CKV_Plex* CKV_Plex::Create(_IKV_Allocator* pAllocator, CKV_Plex*& pHead, unsigned int nMax,
                           unsigned int elementSize) {
    // Computed in 64 bits: a request past 32 bits fails instead of wrapping
    // into a short block.
    uint64 bytes = sizeof(CKV_Plex) + static_cast<uint64>(nMax) * elementSize;
    // With an 8-byte link, 0x20000000 elements of 8 bytes need 0x100000008 bytes, which 32-bit
    // arithmetic would cut to 8. Without an allocator the limit is lower: KVMEM_DefaultAlloc2
    // refuses more than 0x7FFFFFFF.
    if (bytes > 0xFFFFFFFFu)
        return nullptr;
    void* p = pAllocator ? pAllocator->Alloc(pAllocator, static_cast<size_t>(bytes))
                         : KVMEM_DefaultAlloc2(static_cast<size_t>(bytes), 1, 0);
    if (!p)
        return nullptr;
    CKV_Plex* pPlex = static_cast<CKV_Plex*>(p);
    // Linking happens after the allocation has succeeded, so a failure leaves pHead as it was. The
    // newest block comes first.
    pPlex->m_pNext = pHead;
    pHead = pPlex;
    return pPlex;
}

// Frees this block and those after it, so call it on the head. pAllocator must match the one given
// to Create, and the caller must reset its head pointer itself.
void CKV_Plex::FreeDataChain(_IKV_Allocator* pAllocator) {
    CKV_Plex* p = this;
    while (p) {
        CKV_Plex* next = p->m_pNext;
        if (pAllocator)
            pAllocator->Free(pAllocator, p);
        else
            KVMEM_DefaultFree(p, 0);
        p = next;
    }
}
