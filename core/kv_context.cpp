/*
 * Keeps private data, last errors and try frames per thread, and private data per process, and
 * runs a try scheme over C++ exceptions. The process context hangs on the default memory manager:
 * KV_Process_Initialize makes it and enters the calling thread, other threads enter and leave on
 * their own, and KV_Process_Finalize frees it with the contexts still in its map. Accessors give
 * null, 0 or false without a context. A try block opens a frame on its thread's stack, and a code
 * thrown in it is recorded there.
 */
#include "kv_context.h"

#include <string.h>
#include <unistd.h>

// ---------------------------------------------------------------- private data

void KV_PRIVATEDATA::FreeData() {
    if (!m_pData)
        return;
    // The object flag wins over a free function; with neither, the pointer is just dropped.
    if (m_bIsObject)
        delete static_cast<CKV_DestructObject*>(m_pData);
    else if (m_pFreeFunc)
        m_pFreeFunc(m_pData);
}

CKV_PrivateData::CKV_PrivateData() {}

CKV_PrivateData::~CKV_PrivateData() {
    ClearAll();
}

int CKV_PrivateData::Find(void* moduleId) const {
    for (int i = 0; i < m_DataList.GetSize(); i++)
        if (m_DataList[i].m_pModuleId == moduleId)
            return i;
    return -1;
}

void CKV_PrivateData::AddData(void* moduleId, void* data, KV_PRIVATEDATA_FREE freeFunc,
                              bool isObject) {
    if (!moduleId)
        return;
    KV_PRIVATEDATA entry = {moduleId, data, freeFunc, isObject};
    int i = Find(moduleId);
    if (i < 0) {
        m_DataList.Add(entry);
        return;
    }
    // Take the entry out before freeing, so that a free function that looks
    // at this list finds the new data; the same pointer again is still live.
    KV_PRIVATEDATA old = m_DataList[i];
    m_DataList[i] = entry;
    if (old.m_pData != data)
        old.FreeData();
}

void* CKV_PrivateData::GetPrivateData(void* moduleId) {
    if (!moduleId)
        return nullptr;
    int i = Find(moduleId);
    return i < 0 ? nullptr : m_DataList[i].m_pData;
}

bool CKV_PrivateData::RemovePrivateData(void* moduleId) {
    if (!moduleId)
        return false;
    int i = Find(moduleId);
    if (i < 0)
        return false;
    // The free function is not called here: the data itself goes back to the caller's care.
    m_DataList.RemoveAt(i);
    return true;
}

void CKV_PrivateData::ClearAll() {
    // Entries are taken off the front one at a time: a free function may
    // add or remove entries of this list.
    while (m_DataList.GetSize() > 0) {
        KV_PRIVATEDATA entry = m_DataList[0];
        m_DataList.RemoveAt(0);
        entry.FreeData();
    }
    m_DataList.RemoveAll();
}

// ---------------------------------------------------------------- contexts

bool CKV_ExceptionErrorContext::Initialize() {
    // A repeated call keeps the array with its old codes and only moves the top back to -1, which
    // means that no block is open.
    if (!m_pFrames) {
        m_pFrames = new Frame[kFrameCount];
        if (!m_pFrames)
            return false;
        memset(m_pFrames, 0, sizeof(Frame) * kFrameCount);
    }
    m_Top = -1;
    return true;
}

void CKV_ExceptionErrorContext::Finalize() {
    delete[] m_pFrames;
    m_pFrames = nullptr;
    m_Top = -1;
}

bool CKV_ExceptionContext::Initialize() {
    if (m_pContext)
        return true;
    CKV_ExceptionErrorContext* p = new CKV_ExceptionErrorContext;
    if (!p)
        return false;
    if (!p->Initialize()) {
        delete p;
        return false;
    }
    m_pContext = p;
    return true;
}

void CKV_ExceptionContext::Finalize() {
    delete m_pContext;
    m_pContext = nullptr;
}

CKV_ThreadContext::~CKV_ThreadContext() {
    m_PrivateData.ClearAll();
    m_ExceptionContext.Finalize();
}

CKV_ProcessContext::CKV_ProcessContext() : m_ThreadMap(10, nullptr), m_ThreadHandler(0) {
    KV_Mutex_Initialize(&m_Lock);
}

CKV_ProcessContext::~CKV_ProcessContext() {
    // Finalize takes m_Lock, so the mutex has to outlive it.
    Finalize();
    KV_Mutex_Destroy(&m_Lock);
}

bool CKV_ProcessContext::Initialize() {
    CKV_ThreadContext* pContext = new CKV_ThreadContext;
    if (!pContext)
        return false;
    if (!pContext->Initialize()) {
        delete pContext;
        return false;
    }
    return EnterOwnContext(pContext);
}

// Takes over pContext: after a false answer it has been deleted and the caller must not touch it.
bool CKV_ProcessContext::EnterOwnContext(CKV_ThreadContext* pContext) {
    _KV_HTHREAD* self = KVCRT_GetThreadHandle();
    // SetThreadContext and GetThreadContext take this lock again, so it has to be recursive;
    // holding it across both keeps another thread from changing the entry in between.
    KV_Mutex_Lock(&m_Lock);
    SetThreadContext(self, pContext);
    // The map cannot report a failed insertion: look.
    bool ok = GetThreadContext(self) == pContext;
    KV_Mutex_Unlock(&m_Lock);
    if (!ok)
        delete pContext;
    return ok;
}

void CKV_ProcessContext::Finalize() {
    KV_Mutex_Lock(&m_Lock);
    m_PrivateData.ClearAll();
    // One context at a time out of the map, so that a free function that
    // reaches the map finds no freed context in it.
    for (;;) {
        // The search restarts on each round, because RemoveKey and the free functions change the
        // map and a position kept from before might no longer be valid.
        KV_POSITION pos = m_ThreadMap.GetStartPosition();
        if (!pos)
            break;
        void* key = nullptr;
        void* value = nullptr;
        m_ThreadMap.GetNextAssoc(pos, key, value);
        m_ThreadMap.RemoveKey(key);
        delete static_cast<CKV_ThreadContext*>(value);
    }
    m_ThreadMap.RemoveAll();
    KV_Mutex_Unlock(&m_Lock);
}

CKV_ThreadContext* CKV_ProcessContext::GetThreadContext(_KV_HTHREAD* hThread) {
    KV_Mutex_Lock(&m_Lock);
    CKV_ThreadContext* p = static_cast<CKV_ThreadContext*>(m_ThreadMap.GetValueAt(hThread));
    KV_Mutex_Unlock(&m_Lock);
    return p;
}

void CKV_ProcessContext::SetThreadContext(_KV_HTHREAD* hThread, CKV_ThreadContext* pContext) {
    KV_Mutex_Lock(&m_Lock);
    m_ThreadMap[hThread] = pContext;
    KV_Mutex_Unlock(&m_Lock);
}

void CKV_ProcessContext::RemoveThreadContext(_KV_HTHREAD* hThread) {
    KV_Mutex_Lock(&m_Lock);
    void* value = nullptr;
    if (m_ThreadMap.Lookup(hThread, value)) {
        // Out of the map first: a free function run by the delete then finds no context for this
        // thread instead of a half-destroyed one.
        m_ThreadMap.RemoveKey(hThread);
        delete static_cast<CKV_ThreadContext*>(value);
    }
    KV_Mutex_Unlock(&m_Lock);
}

// ---------------------------------------------------------------- process

namespace {

// Serialises the birth and death of the process context with everyone who
// looks at it (recursive: free functions may call back in).
pthread_mutex_t* LifeLock() {
    static pthread_mutex_t s_Lock;
    // The initializer of a local static runs once even when several threads arrive together, so
    // the mutex is ready before its address is given out.
    static bool s_bReady = KV_Mutex_Initialize(&s_Lock);
    (void)s_bReady;
    return &s_Lock;
}

CKV_ProcessContext* LoadContext() {
    CKV_MemoryMgr* pMgr = KVMEM_GetDefaultMgr();
    // Acquire pairs with the release stores below: whoever sees the pointer also sees the
    // constructed object behind it.
    return pMgr ? __atomic_load_n(&pMgr->m_pProcessContext, __ATOMIC_ACQUIRE) : nullptr;
}

// Holds the life lock and, while one exists, the process context's lock.
class CContextLock {
public:
    CContextLock() {
        // Life lock first, context lock second. KV_Process_Finalize follows the same order, so the
        // two cannot wait for each other, and another thread cannot delete the context through it
        // while this lock is held.
        KV_Mutex_Lock(LifeLock());
        m_pContext = LoadContext();
        if (m_pContext)
            KV_Mutex_Lock(&m_pContext->m_Lock);
    }
    ~CContextLock() {
        if (m_pContext)
            KV_Mutex_Unlock(&m_pContext->m_Lock);
        KV_Mutex_Unlock(LifeLock());
    }
    CContextLock(const CContextLock&) = delete;
    CContextLock& operator=(const CContextLock&) = delete;

    CKV_ProcessContext* Process() const { return m_pContext; }
    CKV_ThreadContext* Thread() const {
        return m_pContext ? m_pContext->GetThreadContext(KVCRT_GetThreadHandle()) : nullptr;
    }

private:
    CKV_ProcessContext* m_pContext;
};

}  // namespace

void KV_Process_Initialize() {
    KV_Mutex_Lock(LifeLock());
    CKV_MemoryMgr* pMgr = KVMEM_GetDefaultMgr();
    if (pMgr && !LoadContext()) {
        CKV_ProcessContext* pContext = new CKV_ProcessContext;
        if (pContext) {
            __atomic_store_n(&pMgr->m_pProcessContext, pContext, __ATOMIC_RELEASE);
            pContext->Initialize();
        }
    }
    KV_Mutex_Unlock(LifeLock());
}

void KV_Process_Finalize() {
    KV_Mutex_Lock(LifeLock());
    CKV_ProcessContext* pContext = LoadContext();
    if (pContext) {
        // Done while the pointer is still stored, so free functions can reach the process context
        // through the accessors.
        pContext->Finalize();
        __atomic_store_n(&KVMEM_GetDefaultMgr()->m_pProcessContext, nullptr, __ATOMIC_RELEASE);
        // The destructor runs Finalize again, which frees process data that a thread's free
        // function stored after the first clearing.
        delete pContext;
    }
    KV_Mutex_Unlock(LifeLock());
}

int KV_Process_GetID() {
    return (int)getpid();
}

CKV_ProcessContext* KV_Process_GetContext() {
    CContextLock lock;
    return lock.Process();
}

CKV_PrivateData* KV_Process_GetPrivateData() {
    CContextLock lock;
    return lock.Process() ? &lock.Process()->m_PrivateData : nullptr;
}

void* KV_Process_GetPrivateData(void* moduleId) {
    CContextLock lock;
    return lock.Process() ? lock.Process()->m_PrivateData.GetPrivateData(moduleId) : nullptr;
}

void KV_Process_SetPrivateData(void* moduleId, void* data, KV_PRIVATEDATA_FREE freeFunc) {
    CContextLock lock;
    // Without a process context nothing is stored and freeFunc is not called; the data stays the
    // caller's.
    if (lock.Process())
        lock.Process()->m_PrivateData.SetPrivateData(moduleId, data, freeFunc);
}

bool KV_Process_RemovePrivateData(void* moduleId) {
    CContextLock lock;
    return lock.Process() && lock.Process()->m_PrivateData.RemovePrivateData(moduleId);
}

// ---------------------------------------------------------------- threads

_KV_HTHREAD* KV_Thread_GetHandle() {
    return KVCRT_GetThreadHandle();
}

CKV_ThreadContext* KV_Thread_GetContext() {
    CContextLock lock;
    return lock.Thread();
}

CKV_ThreadContext* KV_Thread_GetContext(_KV_HTHREAD* hThread) {
    CContextLock lock;
    return lock.Process() ? lock.Process()->GetThreadContext(hThread) : nullptr;
}

uint32 KV_Thread_GetLastError() {
    CContextLock lock;
    CKV_ThreadContext* p = lock.Thread();
    return p ? p->m_LastError : 0;
}

void KV_Thread_SetLastError(uint32 error) {
    CContextLock lock;
    if (CKV_ThreadContext* p = lock.Thread())
        p->m_LastError = error;
}

CKV_PrivateData* KV_Thread_GetPrivateData() {
    CContextLock lock;
    CKV_ThreadContext* p = lock.Thread();
    return p ? &p->m_PrivateData : nullptr;
}

void* KV_Thread_GetPrivateData(void* moduleId) {
    CContextLock lock;
    CKV_ThreadContext* p = lock.Thread();
    return p ? p->m_PrivateData.GetPrivateData(moduleId) : nullptr;
}

void KV_Thread_SetPrivateData(void* moduleId, void* data, KV_PRIVATEDATA_FREE freeFunc) {
    CContextLock lock;
    if (CKV_ThreadContext* p = lock.Thread())
        p->m_PrivateData.SetPrivateData(moduleId, data, freeFunc);
}

bool KV_Thread_RemovePrivateData(void* moduleId) {
    CContextLock lock;
    CKV_ThreadContext* p = lock.Thread();
    return p && p->m_PrivateData.RemovePrivateData(moduleId);
}

uintptr_t KV_Thread_GetHandler() {
    CContextLock lock;
    return lock.Process() ? lock.Process()->m_ThreadHandler : 0;
}

void KV_Thread_SetHandler(uintptr_t handler) {
    CContextLock lock;
    if (lock.Process())
        lock.Process()->m_ThreadHandler = handler;
}

CKV_ExceptionContext* KV_Thread_GetExceptionContext() {
    CContextLock lock;
    CKV_ThreadContext* p = lock.Thread();
    return p ? &p->m_ExceptionContext : nullptr;
}

CKV_ThreadContext* KVCRT_Context_EnterThread() {
    CContextLock lock;
    if (!lock.Process())
        return nullptr;
    CKV_ThreadContext* pContext = new CKV_ThreadContext;
    if (!pContext)
        return nullptr;
    if (!pContext->Initialize()) {
        delete pContext;
        return nullptr;
    }
    // EnterOwnContext has already deleted the context when it answers false.
    return lock.Process()->EnterOwnContext(pContext) ? pContext : nullptr;
}

void KVCRT_Context_LeaveThread(CKV_ThreadContext* pContext) {
    // A Finalize while the thread ran has freed its context already, and a
    // new process context may have been made since: remove only our own.
    CContextLock lock;
    _KV_HTHREAD* self = KVCRT_GetThreadHandle();
    if (lock.Process() && lock.Process()->GetThreadContext(self) == pContext)
        lock.Process()->RemoveThreadContext(self);
}

// ---------------------------------------------------------------- try frames

namespace {

// Null means that the calling thread has no frames to record codes in. The locks are released
// again on return, so the try code works on the frames without them.
CKV_ExceptionErrorContext* ThreadFrames() {
    CKV_ExceptionContext* p = KV_Thread_GetExceptionContext();
    return p && p->m_pContext && p->m_pContext->m_pFrames ? p->m_pContext : nullptr;
}

inline bool IsException(uint32 code) {
    // Only the low byte decides: 0x101 is an exception, while 0 and 0x100 are not. CatchAll and
    // EndTry therefore pass over 0x100, though Catch(0x100) still matches it.
    return (code & 0xFF) != 0;
}

}  // namespace

bool KV_Push_Try(CKV_ExceptionErrorContext* pContext) {
    if (!pContext)
        return false;
    if (pContext->m_Top < CKV_ExceptionErrorContext::kFrameCount - 1)
        return true;
    // Reached with the top on the last frame, which can be opened but not entered: with 512
    // frames, blocks at tops 0 to 510 run and one at 511 is marked and refused.
    pContext->m_pFrames[pContext->m_Top].m_Code = CKV_ExceptionErrorContext::kNoFrame;
    return false;
}

CKV_Exception::CKV_Exception()
    : m_pContext(ThreadFrames()), m_bCaught(false), m_bOpen(false), m_bLanded(false) {
    // Frames only ever climb one block at a time, so top stays below 511
    // while a block opens; the check keeps it so whatever happens.
    if (m_pContext && m_pContext->m_Top < CKV_ExceptionErrorContext::kFrameCount - 1) {
        m_pContext->m_Top++;
        m_bOpen = true;
    }
}

CKV_Exception::~CKV_Exception() {
    // Covers a block left by a return or by a foreign C++ exception. Catch, CatchAll and EndTry
    // clear m_bOpen when they lower the top, so one block does not lower it twice.
    if (m_bOpen)
        m_pContext->m_Top--;
}

bool CKV_Exception::Enter() {
    if (!m_pContext)
        return true;  // no thread context: the code runs unguarded
    if (!m_bOpen || !KV_Push_Try(m_pContext))
        return false;
    // Frames are reused, so a code left here by an earlier block at the same depth has to be wiped
    // before EndTry looks.
    m_pContext->m_pFrames[m_pContext->m_Top].m_Code = 0;
    return true;
}

void CKV_Exception::Land(const KV_ThrowSignal& signal) {
    if (m_bCaught || m_bLanded)
        throw;  // out of a handler: on to the enclosing block
    m_bLanded = true;
    if (m_bOpen)
        m_pContext->m_pFrames[m_pContext->m_Top].m_Code = (uint32)signal.m_Code;
}

bool CKV_Exception::Catch(int code) {
    if (!m_bOpen || m_bCaught || m_pContext->m_pFrames[m_pContext->m_Top].m_Code != (uint32)code)
        return false;
    // Closing the frame before the handler runs makes a throw in the handler belong to the
    // enclosing block. Caught at top 2, the code stays in frame 2 while the top is 1, and
    // KV_GetCatchCode and KV_ContinueThrow read it at top + 1. A new try block inside the handler
    // enters frame 2 again and overwrites the code with 0.
    m_pContext->m_Top--;
    m_bOpen = false;
    m_bCaught = true;
    return true;
}

bool CKV_Exception::CatchAll() {
    if (!m_bOpen || m_bCaught || !IsException(m_pContext->m_pFrames[m_pContext->m_Top].m_Code))
        return false;
    m_pContext->m_Top--;
    m_bOpen = false;
    m_bCaught = true;
    return true;
}

void CKV_Exception::EndTry() {
    if (m_bCaught || !m_bOpen)
        return;
    uint32 code = m_pContext->m_pFrames[m_pContext->m_Top].m_Code;
    // With the top at 0 there is no enclosing block, so an uncaught code is dropped here and the
    // destructor closes the frame.
    if (m_pContext->m_Top >= 1 && IsException(code)) {
        // Close this frame first: the enclosing block records the code in
        // its own.
        m_pContext->m_Top--;
        m_bOpen = false;
        // m_bOpen is already false, so the destructor run by this throw leaves the top alone.
        KV_IMP_Throw((int)code);
    }
}

void KV_IMP_Throw(int code) {
    // A jump buffer returns 1 for a jump with 0.
    throw KV_ThrowSignal{code ? code : 1};
}

void KV_Throw(int code) {
    CKV_ExceptionErrorContext* p = ThreadFrames();
    // With no open block nothing here could take the signal, so the call returns and the caller
    // goes on.
    if (p && p->m_Top >= 0)
        KV_IMP_Throw(code);
}

void KV_ContinueThrow() {
    CKV_ExceptionErrorContext* p = ThreadFrames();
    // Needs an enclosing block to throw to: after a catch in the outermost one the top is -1 and
    // the call returns.
    if (!p || p->m_Top < 0 || p->m_Top + 1 > CKV_ExceptionErrorContext::kFrameCount - 1)
        return;
    uint32 code = p->m_pFrames[p->m_Top + 1].m_Code;
    if (IsException(code))
        KV_IMP_Throw((int)code);
}

uint32 KV_GetCatchCode() {
    CKV_ExceptionErrorContext* p = ThreadFrames();
    // A top of -1 is accepted here, unlike above: after a catch in the outermost block the code
    // lies in frame 0.
    if (!p || p->m_Top + 1 > CKV_ExceptionErrorContext::kFrameCount - 1)
        return 0;
    return p->m_pFrames[p->m_Top + 1].m_Code;
}
