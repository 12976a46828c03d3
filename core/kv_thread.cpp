/*
 * Wraps pthreads and compiler atomics for locks, counters and threads. The KVCRT_ lock and atom
 * functions use their pointers unchecked; their KV_ counterparts first turn null into a no-op,
 * false or 0. A new thread receives a heap record from KVCRT_Thread_Create, enters its context,
 * applies its priority, frees the record, runs the function and leaves the context. Priorities go
 * through one shared table of scheduling calls, which KVCRT_SetSchedCalls can replace while other
 * threads read it.
 */
#include "kv_thread.h"

#include <errno.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include "kv_context.h"
#include "kv_memory.h"

// ---------------------------------------------------------------- mutexes

bool KVCRT_Mutex_Initialize(pthread_mutex_t* pMutex) {
    // Recursive, so a thread may lock again what it already holds; it must then unlock as many
    // times before others get in.
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(pMutex, &attr) == 0;
    // The mutex does not depend on the attribute object once initialised, so this is released on
    // success and failure alike.
    pthread_mutexattr_destroy(&attr);
    return ok;
}

void KVCRT_Mutex_Destroy(pthread_mutex_t* pMutex) {
    pthread_mutex_destroy(pMutex);
}

void KVCRT_Mutex_Lock(pthread_mutex_t* pMutex) {
    pthread_mutex_lock(pMutex);
}

void KVCRT_Mutex_Unlock(pthread_mutex_t* pMutex) {
    pthread_mutex_unlock(pMutex);
}

bool KVCRT_Mutex_TryLock(pthread_mutex_t* pMutex) {
    return pthread_mutex_trylock(pMutex) == 0;
}

bool KV_Mutex_Initialize(void* pMutex) {
    return pMutex && KVCRT_Mutex_Initialize(static_cast<pthread_mutex_t*>(pMutex));
}

void KV_Mutex_Destroy(void* pMutex) {
    if (pMutex)
        KVCRT_Mutex_Destroy(static_cast<pthread_mutex_t*>(pMutex));
}

void KV_Mutex_Lock(void* pMutex) {
    if (pMutex)
        KVCRT_Mutex_Lock(static_cast<pthread_mutex_t*>(pMutex));
}

void KV_Mutex_Unlock(void* pMutex) {
    if (pMutex)
        KVCRT_Mutex_Unlock(static_cast<pthread_mutex_t*>(pMutex));
}

bool KV_Mutex_TryLock(void* pMutex) {
    return pMutex && KVCRT_Mutex_TryLock(static_cast<pthread_mutex_t*>(pMutex));
}

// ---------------------------------------------------------------- spin locks

bool KVCRT_SpinLock_TryLock(int32* pLock) {
    // Reset on every call, because a failed exchange writes the value it found into expected.
    int32 expected = 0;
    return __atomic_compare_exchange_n(pLock, &expected, 1, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

// Not recursive: a thread that already holds the lock would wait here forever.
void KVCRT_SpinLock_Lock(int32* pLock) {
    for (unsigned spins = 0; !KVCRT_SpinLock_TryLock(pLock);) {
        // Wait on plain loads, and give the processor away now and then so
        // that a holder that lost its processor can finish.
        while (__atomic_load_n(pLock, __ATOMIC_RELAXED) != 0) {
            if (++spins % 64 == 0)
                sched_yield();
        }
    }
}

// Release order pairs with the acquire in KVCRT_SpinLock_TryLock, so the next holder sees the
// writes made under the lock. Who holds it is not checked.
void KVCRT_SpinLock_Unlock(int32* pLock) {
    __atomic_store_n(pLock, 0, __ATOMIC_RELEASE);
}

// Writes nothing to the word; it must already be 0, the free state, before first use.
bool KV_SpinLock_Initialize(int32* pLock) {
    return pLock != nullptr;
}

void KV_SpinLock_Destroy(int32*) {}

void KV_SpinLock_Lock(int32* pLock) {
    if (pLock)
        KVCRT_SpinLock_Lock(pLock);
}

void KV_SpinLock_Unlock(int32* pLock) {
    if (pLock)
        KVCRT_SpinLock_Unlock(pLock);
}

bool KV_SpinLock_TryLock(int32* pLock) {
    return pLock && KVCRT_SpinLock_TryLock(pLock);
}

// Only a snapshot: the state can change before the caller acts on it, and the relaxed load orders
// nothing.
bool KV_SpinLock_IsLocked(int32* pLock) {
    return pLock && __atomic_load_n(pLock, __ATOMIC_RELAXED) != 0;
}

// ---------------------------------------------------------------- atoms

int32 KVCRT_Atom_Add32(int32* pWord, int32 value) {
    // Unsigned arithmetic: the sum wraps instead of overflowing.
    return (int32)__atomic_add_fetch(reinterpret_cast<uint32*>(pWord), (uint32)value,
                                     __ATOMIC_SEQ_CST);
}

int64 KVCRT_Atom_Add64(int64* pWord, int64 value) {
    return (int64)__atomic_add_fetch(reinterpret_cast<uint64*>(pWord), (uint64)value,
                                     __ATOMIC_SEQ_CST);
}

// Gives the value after the addition; 0 can also mean a null pointer.
int32 KV_Atom_Add32(int32* pWord, int32 value) {
    return pWord ? KVCRT_Atom_Add32(pWord, value) : 0;
}

int32 KV_Atom_Subtract32(int32* pWord, int32 value) {
    // Negating as unsigned also covers INT32_MIN, which has no positive int32. Subtracting 1 adds
    // 0xFFFFFFFF, which wraps to one less.
    return pWord ? KVCRT_Atom_Add32(pWord, (int32)(0u - (uint32)value)) : 0;
}

int64 KV_Atom_Add64(int64* pWord, int64 value) {
    return pWord ? KVCRT_Atom_Add64(pWord, value) : 0;
}

int64 KV_Atom_Subtract64(int64* pWord, int64 value) {
    return pWord ? KVCRT_Atom_Add64(pWord, (int64)(0ull - (uint64)value)) : 0;
}

// ---------------------------------------------------------------- read-write locks

bool KV_RWLock_Initialize(pthread_rwlock_t* pLock) {
    return pLock && pthread_rwlock_init(pLock, nullptr) == 0;
}

void KV_RWLock_Destroy(pthread_rwlock_t* pLock) {
    if (pLock)
        pthread_rwlock_destroy(pLock);
}

bool KV_RWLock_TryReadLock(pthread_rwlock_t* pLock) {
    return pLock && pthread_rwlock_tryrdlock(pLock) == 0;
}

void KV_RWLock_ReadLock(pthread_rwlock_t* pLock) {
    if (pLock)
        pthread_rwlock_rdlock(pLock);
}

void KV_RWLock_ReadUnlock(pthread_rwlock_t* pLock) {
    if (pLock)
        pthread_rwlock_unlock(pLock);
}

bool KV_RWLock_TryWriteLock(pthread_rwlock_t* pLock) {
    return pLock && pthread_rwlock_trywrlock(pLock) == 0;
}

void KV_RWLock_WriteLock(pthread_rwlock_t* pLock) {
    if (pLock)
        pthread_rwlock_wrlock(pLock);
}

// pthreads has one unlock for both kinds of hold, so this does the same as KV_RWLock_ReadUnlock.
void KV_RWLock_WriteUnlock(pthread_rwlock_t* pLock) {
    if (pLock)
        pthread_rwlock_unlock(pLock);
}

// ---------------------------------------------------------------- scheduling

namespace {

const KVCRT_SchedCalls g_SystemSched = {pthread_getschedparam, pthread_setschedparam,
                                        sched_get_priority_min, sched_get_priority_max};
// Never null, since KVCRT_SetSchedCalls stores the system table in place of null; callers can use
// it unchecked.
const KVCRT_SchedCalls* g_pSched = &g_SystemSched;

// The handle is the pthread_t itself cast to a pointer, so there is no handle object to free.
pthread_t ToPthread(_KV_HTHREAD* h) {
    return (pthread_t) reinterpret_cast<uintptr_t>(h);
}

_KV_HTHREAD* FromPthread(pthread_t t) {
    return reinterpret_cast<_KV_HTHREAD*>((uintptr_t)t);
}

int ApplyPriority(pthread_t thread, int priority) {
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    param.sched_priority = KVCRT_Thread_MapPriority(priority);
    // The result is an error number, 0 for success. ThreadTrampoline ignores it, so a refused
    // priority does not stop the thread.
    return KVCRT_GetSchedCalls()->SetSchedParam(thread, SCHED_OTHER, &param);
}

// Held by the new thread until its function starts.
struct KVCRT_ThreadStart : public CKV_Object {
    void* (*m_pStart)(void*);
    int m_Priority;
    void* m_pArgument;
};

void* ThreadTrampoline(void* p) {
    KVCRT_ThreadStart* pStart = static_cast<KVCRT_ThreadStart*>(p);
    CKV_ThreadContext* pContext = KVCRT_Context_EnterThread();
    // The creator may already have its handle by now, so a failure here shows only as a thread
    // that ends without running its function.
    if (!pContext) {
        delete pStart;
        return nullptr;
    }
    ApplyPriority(pthread_self(), pStart->m_Priority);
    // Copied out so that the record can be freed before start runs, which may end the thread
    // through KVCRT_Thread_Exit and never return here.
    void* (*start)(void*) = pStart->m_pStart;
    void* argument = pStart->m_pArgument;
    delete pStart;
    // The result of start is dropped; a thread that returns normally exits with null.
    start(argument);
    KVCRT_Context_LeaveThread(pContext);
    return nullptr;
}

}  // namespace

const KVCRT_SchedCalls* KVCRT_SetSchedCalls(const KVCRT_SchedCalls* pCalls) {
    // Returns the table that was in force, so a caller can put it back. Only the pointer is
    // stored, so the table must outlive its use.
    return __atomic_exchange_n(&g_pSched, pCalls ? pCalls : &g_SystemSched, __ATOMIC_ACQ_REL);
}

const KVCRT_SchedCalls* KVCRT_GetSchedCalls() {
    return __atomic_load_n(&g_pSched, __ATOMIC_ACQUIRE);
}

int KVCRT_Thread_MapPriority(int priority) {
    switch (priority) {
        case -2:
            return 1;
        case -1:
            return 25;
        case 1:
            return 75;
        case 2:
            return 99;
        // Values outside -2 to 2 count as normal, like 0.
        default:
            return 50;
    }
}

// ---------------------------------------------------------------- threads

int KVCRT_GetProcessID() {
    return (int)getpid();
}

_KV_HTHREAD* KVCRT_GetThreadHandle() {
    return FromPthread(pthread_self());
}

// The stack size is ignored. Threads get default attributes and so are joinable, keeping their
// resources until someone waits for them.
_KV_HTHREAD* KVCRT_Thread_Create(int priority, unsigned long, void* (*start)(void*),
                                 void* argument) {
    if (!start)
        return nullptr;
    KVCRT_ThreadStart* pStart = new KVCRT_ThreadStart;
    if (!pStart)
        return nullptr;
    pStart->m_pStart = start;
    pStart->m_Priority = priority;
    pStart->m_pArgument = argument;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ThreadTrampoline, pStart) != 0) {
        // Only on failure is the record still ours to free; after a successful create the new
        // thread owns it and may already have deleted it.
        delete pStart;
        return nullptr;
    }
    return FromPthread(thread);
}

void KVCRT_Thread_Exit() {
    pthread_exit(nullptr);
}

void KVCRT_Thread_Yield() {
    sched_yield();
}

int KVCRT_Thread_WaitForSingleThread(_KV_HTHREAD* hThread) {
    return pthread_join(ToPthread(hThread), nullptr);
}

int KVCRT_Thread_WaitForMultipleThreads(_KV_HTHREAD* const* hThreads, int count) {
    for (int i = 0; i < count; i++) {
        int rc = KVCRT_Thread_WaitForSingleThread(hThreads[i]);
        // The first error ends the wait and leaves the later threads unjoined.
        if (rc != 0)
            return rc;
    }
    return 0;
}

int KVCRT_Thread_GetPriority(_KV_HTHREAD* hThread) {
    const KVCRT_SchedCalls* calls = KVCRT_GetSchedCalls();
    int policy = 0;
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    // A failed query reads the same as normal priority.
    if (calls->GetSchedParam(ToPthread(hThread), &policy, &param) != 0)
        return 0;
    // A policy with a single level (SCHED_OTHER on Linux) has no priorities
    // to tell apart.
    if (calls->GetPriorityMin(policy) == calls->GetPriorityMax(policy))
        return 0;
    // Undoes KVCRT_Thread_MapPriority: 99 gives 49 / 25 = 1.96, rounded to 2, and 1 gives -1.96,
    // rounded to -2.
    return (int)lround((param.sched_priority - 50) / 25.0);
}

int KVCRT_Thread_SetPriority(_KV_HTHREAD* hThread, int priority) {
    return ApplyPriority(ToPthread(hThread), priority);
}

_KV_HTHREAD* KV_Thread_Create(int priority, unsigned long stackSize, void* (*start)(void*),
                              void* argument) {
    return KVCRT_Thread_Create(priority, stackSize, start, argument);
}

void KV_Thread_Exit() {
    KVCRT_Thread_Exit();
}

void KV_Thread_Yield() {
    KVCRT_Thread_Yield();
}

int KV_Thread_WaitForSingleThread(_KV_HTHREAD* hThread) {
    return KVCRT_Thread_WaitForSingleThread(hThread);
}

int KV_Thread_WaitForMultipleThreads(_KV_HTHREAD* const* hThreads, int count) {
    // Having nothing to wait for reads as success.
    if (!hThreads || count < 1)
        return 0;
    return KVCRT_Thread_WaitForMultipleThreads(hThreads, count);
}

int KV_Thread_GetPriority(_KV_HTHREAD* hThread) {
    return KVCRT_Thread_GetPriority(hThread);
}

int KV_Thread_SetPriority(_KV_HTHREAD* hThread, int priority) {
    return KVCRT_Thread_SetPriority(hThread, priority);
}
