// Small helpers shared by the streams: objects made from an allocator or by
// the object operators, and a scoped hold of a recursive mutex.
#ifndef KV_OBJECTUTIL_H
#define KV_OBJECTUTIL_H

#include <pthread.h>

#include <new>
#include <utility>

#include "kv_memory.h"
#include "kv_thread.h"

// From the allocator when one is given, else by the class's own new (which
// yields null on failure for CKV_Object classes).
template <class T, class... Args>
T* KV_NewFrom(_IKV_Allocator* pAllocator, Args&&... args) {
    if (!pAllocator)
        return new T(std::forward<Args>(args)...);
    void* p = pAllocator->Alloc(pAllocator, sizeof(T));
    return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

// Ends an object made by KV_NewFrom with the same allocator.
template <class T>
void KV_DeleteFrom(T* p, _IKV_Allocator* pAllocator) {
    if (!pAllocator) {
        delete p;
        return;
    }
    p->~T();
    pAllocator->Free(pAllocator, p);
}

class CKV_MutexGuard {
public:
    explicit CKV_MutexGuard(pthread_mutex_t* p) : m_p(p) { KV_Mutex_Lock(m_p); }
    ~CKV_MutexGuard() { KV_Mutex_Unlock(m_p); }
    CKV_MutexGuard(const CKV_MutexGuard&) = delete;
    CKV_MutexGuard& operator=(const CKV_MutexGuard&) = delete;

private:
    pthread_mutex_t* m_p;
};

#endif  // KV_OBJECTUTIL_H
