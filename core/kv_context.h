// Per-process and per-thread state of the core runtime: keyed private data,
// the map of thread contexts, last-error codes and the try frames behind
// KV_TRY. Nothing exists before KV_Process_Initialize; without a context
// every getter gives null or 0 and every setter does nothing.
#ifndef KV_CONTEXT_H
#define KV_CONTEXT_H

#include <pthread.h>

#include "kv_array.h"
#include "kv_base.h"
#include "kv_map.h"
#include "kv_memory.h"
#include "kv_thread.h"

// A base whose objects private data deletes through the virtual destructor.
class CKV_DestructObject {
public:
    virtual ~CKV_DestructObject() {}
};

typedef void (*KV_PRIVATEDATA_FREE)(void* data);

struct KV_PRIVATEDATA {
    void* m_pModuleId;
    void* m_pData;
    KV_PRIVATEDATA_FREE m_pFreeFunc;
    bool m_bIsObject;

    // Deletes an object entry, calls the free function of a plain one.
    void FreeData();
};

// Entries in insertion order, one per module id.
class CKV_PrivateData {
public:
    CKV_PrivateData();
    ~CKV_PrivateData();
    CKV_PrivateData(const CKV_PrivateData&) = delete;
    CKV_PrivateData& operator=(const CKV_PrivateData&) = delete;

    // Replacing an id frees the data it held, unless it is the same pointer.
    void AddData(void* moduleId, void* data, KV_PRIVATEDATA_FREE freeFunc, bool isObject);
    void SetPrivateData(void* moduleId, void* data, KV_PRIVATEDATA_FREE freeFunc) {
        AddData(moduleId, data, freeFunc, false);
    }
    void SetPrivateObj(void* moduleId, CKV_DestructObject* object) {
        AddData(moduleId, object, nullptr, true);
    }
    void* GetPrivateData(void* moduleId);
    // Forgets the entry without freeing its data.
    bool RemovePrivateData(void* moduleId);
    void ClearAll();

    CKV_ArrayTemplate<KV_PRIVATEDATA> m_DataList;

private:
    int Find(void* moduleId) const;
};

// The try frames of one thread.
class CKV_ExceptionErrorContext : public CKV_Object {
public:
    enum { kFrameCount = 512, kNoFrame = 257 };
    struct Frame : public CKV_Object {
        uint32 m_Code;
    };

    CKV_ExceptionErrorContext() : m_Top(-1), m_pFrames(nullptr) {}
    ~CKV_ExceptionErrorContext() { Finalize(); }
    bool Initialize();
    void Finalize();

    int32 m_Top;
    Frame* m_pFrames;
};

class CKV_ExceptionContext {
public:
    CKV_ExceptionContext() : m_pContext(nullptr) {}
    bool Initialize();
    void Finalize();

    CKV_ExceptionErrorContext* m_pContext;
};

class CKV_ThreadContext : public CKV_Object {
public:
    CKV_ThreadContext() : m_LastError(0) {}
    ~CKV_ThreadContext();
    bool Initialize() { return m_ExceptionContext.Initialize(); }

    CKV_PrivateData m_PrivateData;
    CKV_ExceptionContext m_ExceptionContext;
    uint32 m_LastError;
};

class CKV_ProcessContext : public CKV_Object {
public:
    CKV_ProcessContext();
    ~CKV_ProcessContext();
    CKV_ProcessContext(const CKV_ProcessContext&) = delete;
    CKV_ProcessContext& operator=(const CKV_ProcessContext&) = delete;

    // Gives the calling thread a context.
    bool Initialize();
    // Frees the private data and every thread context.
    void Finalize();

    CKV_ThreadContext* GetThreadContext(_KV_HTHREAD* hThread);
    // Enters or replaces; a replaced context is not freed.
    void SetThreadContext(_KV_HTHREAD* hThread, CKV_ThreadContext* pContext);
    void RemoveThreadContext(_KV_HTHREAD* hThread);
    // Enters a new context for the calling thread; frees it and gives false
    // when the map could not take it.
    bool EnterOwnContext(CKV_ThreadContext* pContext);

    CKV_PrivateData m_PrivateData;
    CKV_MapPtrToPtr m_ThreadMap;
    uintptr_t m_ThreadHandler;
    // Guards the thread map and the private data (recursive).
    pthread_mutex_t m_Lock;
};

// ---- process ----

void KV_Process_Initialize();
// Frees every thread context, those of running threads included: a thread
// that is inside a try block then must not reach the block's end.
void KV_Process_Finalize();
int KV_Process_GetID();
CKV_ProcessContext* KV_Process_GetContext();
CKV_PrivateData* KV_Process_GetPrivateData();
void* KV_Process_GetPrivateData(void* moduleId);
void KV_Process_SetPrivateData(void* moduleId, void* data, KV_PRIVATEDATA_FREE freeFunc);
bool KV_Process_RemovePrivateData(void* moduleId);

// ---- threads (the calling thread unless a handle is given) ----

_KV_HTHREAD* KV_Thread_GetHandle();
CKV_ThreadContext* KV_Thread_GetContext();
CKV_ThreadContext* KV_Thread_GetContext(_KV_HTHREAD* hThread);
uint32 KV_Thread_GetLastError();
void KV_Thread_SetLastError(uint32 error);
CKV_PrivateData* KV_Thread_GetPrivateData();
void* KV_Thread_GetPrivateData(void* moduleId);
void KV_Thread_SetPrivateData(void* moduleId, void* data, KV_PRIVATEDATA_FREE freeFunc);
bool KV_Thread_RemovePrivateData(void* moduleId);
uintptr_t KV_Thread_GetHandler();
void KV_Thread_SetHandler(uintptr_t handler);
CKV_ExceptionContext* KV_Thread_GetExceptionContext();

// The start and end of a thread made by KV_Thread_Create: a context entered
// in the map (null without a process context), and its removal if it is
// still there.
CKV_ThreadContext* KVCRT_Context_EnterThread();
void KVCRT_Context_LeaveThread(CKV_ThreadContext* pContext);

// ---- try frames ----

// What KV_Throw raises; only the KV_TRY blocks catch it.
struct KV_ThrowSignal {
    int m_Code;
};

// The guard of one try block. It opens the block's frame at construction
// and closes it once: when a handler takes the code, when EndTry hands the
// code on, or at destruction.
class CKV_Exception {
public:
    CKV_Exception();
    ~CKV_Exception();
    CKV_Exception(const CKV_Exception&) = delete;
    CKV_Exception& operator=(const CKV_Exception&) = delete;

    // Whether the guarded code may run (false when the stack is full: the
    // frame then holds 257).
    bool Enter();
    // In the block's C++ handler: records the code of a throw out of the
    // guarded code, and passes on one out of a handler.
    void Land(const KV_ThrowSignal& signal);
    bool Catch(int code);
    bool CatchAll();
    void EndTry();

    CKV_ExceptionErrorContext* m_pContext;
    bool m_bCaught;
    bool m_bOpen;
    bool m_bLanded;
};

bool KV_Push_Try(CKV_ExceptionErrorContext* pContext);
// Raises the code to the innermost open block; returns when no block is open
// or the thread has no context. Never call it from a destructor.
void KV_Throw(int code);
// In a handler: passes the code just taken on to the enclosing block.
void KV_ContinueThrow();
uint32 KV_GetCatchCode();
[[noreturn]] void KV_IMP_Throw(int code);

// Spelling:
//   KV_TRY { guarded } KV_CATCH(5) { handler } KV_CATCH_ALL { handler } KV_END_TRY
// A KV_Throw inside a handler goes to the enclosing block.
#define KV_TRY                            \
    {                                     \
        CKV_Exception kv_exception_guard; \
        if (kv_exception_guard.Enter()) { \
            try {
#define KV_TRY_CLOSE_                         \
    }                                         \
    catch (const KV_ThrowSignal& kv_signal) { \
        kv_exception_guard.Land(kv_signal);   \
    }                                         \
    }
#define KV_CATCH(code)                    \
    KV_TRY_CLOSE_                         \
    if (kv_exception_guard.Catch(code)) { \
        try {
#define KV_CATCH_ALL                     \
    KV_TRY_CLOSE_                        \
    if (kv_exception_guard.CatchAll()) { \
        try {
#define KV_END_TRY               \
    KV_TRY_CLOSE_                \
    kv_exception_guard.EndTry(); \
    }

#endif  // KV_CONTEXT_H
