// Mutual exclusion and threads over POSIX. The KV_ functions check their
// lock pointer for null and forward to the KVCRT_ functions, which call the
// system. Mutexes are recursive, spin locks are not.
#ifndef KV_THREAD_H
#define KV_THREAD_H

#include <pthread.h>
#include <sched.h>

#include "kv_base.h"

// A thread's pthread_t, carried as a pointer-sized value.
struct _KV_HTHREAD;

// ---- the system layer ----

bool KVCRT_Mutex_Initialize(pthread_mutex_t* pMutex);
void KVCRT_Mutex_Destroy(pthread_mutex_t* pMutex);
void KVCRT_Mutex_Lock(pthread_mutex_t* pMutex);
void KVCRT_Mutex_Unlock(pthread_mutex_t* pMutex);
bool KVCRT_Mutex_TryLock(pthread_mutex_t* pMutex);

void KVCRT_SpinLock_Lock(int32* pLock);
void KVCRT_SpinLock_Unlock(int32* pLock);
bool KVCRT_SpinLock_TryLock(int32* pLock);

int32 KVCRT_Atom_Add32(int32* pWord, int32 value);
int64 KVCRT_Atom_Add64(int64* pWord, int64 value);

int KVCRT_GetProcessID();
_KV_HTHREAD* KVCRT_GetThreadHandle();
_KV_HTHREAD* KVCRT_Thread_Create(int priority, unsigned long stackSize, void* (*start)(void*),
                                 void* argument);
[[noreturn]] void KVCRT_Thread_Exit();
void KVCRT_Thread_Yield();
int KVCRT_Thread_WaitForSingleThread(_KV_HTHREAD* hThread);
int KVCRT_Thread_WaitForMultipleThreads(_KV_HTHREAD* const* hThreads, int count);
int KVCRT_Thread_GetPriority(_KV_HTHREAD* hThread);
int KVCRT_Thread_SetPriority(_KV_HTHREAD* hThread, int priority);

// The runtime priority -2..2 as a SCHED_OTHER priority (1, 25, 50, 75, 99;
// anything else 50), and back.
int KVCRT_Thread_MapPriority(int priority);

// The scheduling calls behind the priorities. Linux allows only priority 0
// under SCHED_OTHER, so tests put a recording double here.
struct KVCRT_SchedCalls {
    int (*GetSchedParam)(pthread_t thread, int* policy, struct sched_param* param);
    int (*SetSchedParam)(pthread_t thread, int policy, const struct sched_param* param);
    int (*GetPriorityMin)(int policy);
    int (*GetPriorityMax)(int policy);
};
// Installs calls (null: the system's) and returns the ones in use before.
const KVCRT_SchedCalls* KVCRT_SetSchedCalls(const KVCRT_SchedCalls* pCalls);
const KVCRT_SchedCalls* KVCRT_GetSchedCalls();

// ---- mutexes: a pthread_mutex_t, made recursive ----

bool KV_Mutex_Initialize(void* pMutex);
void KV_Mutex_Destroy(void* pMutex);
void KV_Mutex_Lock(void* pMutex);
void KV_Mutex_Unlock(void* pMutex);
bool KV_Mutex_TryLock(void* pMutex);

// ---- spin locks: an int32 word that the owner sets to 0 before first use ----

bool KV_SpinLock_Initialize(int32* pLock);
void KV_SpinLock_Destroy(int32* pLock);
void KV_SpinLock_Lock(int32* pLock);
void KV_SpinLock_Unlock(int32* pLock);
bool KV_SpinLock_TryLock(int32* pLock);
bool KV_SpinLock_IsLocked(int32* pLock);

// ---- atoms: each returns the new value ----

int32 KV_Atom_Add32(int32* pWord, int32 value);
int32 KV_Atom_Subtract32(int32* pWord, int32 value);
int64 KV_Atom_Add64(int64* pWord, int64 value);
int64 KV_Atom_Subtract64(int64* pWord, int64 value);

// ---- read-write locks ----

bool KV_RWLock_Initialize(pthread_rwlock_t* pLock);
void KV_RWLock_Destroy(pthread_rwlock_t* pLock);
bool KV_RWLock_TryReadLock(pthread_rwlock_t* pLock);
void KV_RWLock_ReadLock(pthread_rwlock_t* pLock);
void KV_RWLock_ReadUnlock(pthread_rwlock_t* pLock);
bool KV_RWLock_TryWriteLock(pthread_rwlock_t* pLock);
void KV_RWLock_WriteLock(pthread_rwlock_t* pLock);
void KV_RWLock_WriteUnlock(pthread_rwlock_t* pLock);

// ---- threads ----

// A started thread runs its function only while a process context exists,
// and has a thread context of its own while it runs. The stack size is
// ignored. Null when the thread cannot be started.
_KV_HTHREAD* KV_Thread_Create(int priority, unsigned long stackSize, void* (*start)(void*),
                              void* argument);
// Leaves the calling thread; its context stays until KV_Process_Finalize.
[[noreturn]] void KV_Thread_Exit();
void KV_Thread_Yield();
// 0 when joined, else the system's error number.
int KV_Thread_WaitForSingleThread(_KV_HTHREAD* hThread);
// Joins in array order and stops at the first failure.
int KV_Thread_WaitForMultipleThreads(_KV_HTHREAD* const* hThreads, int count);
int KV_Thread_GetPriority(_KV_HTHREAD* hThread);
// The system's result: Linux refuses every priority but 0 under SCHED_OTHER.
int KV_Thread_SetPriority(_KV_HTHREAD* hThread, int priority);

#endif  // KV_THREAD_H
