/*
 * Tests the memory layer from the bottom up: managers, the allocator interface they expose, the
 * class-level new and delete operators, and the pool and plex built on allocators. Most manager
 * tests use the DefaultMgrSwap fixture, which makes a manager over a recording system the process
 * default, so that calls to the default functions show up as strings in a log. Debugger hooks and
 * the out-of-memory handler write to a second list through g_events, which lets a test check the
 * order of events. Both lists are compared exactly, so a test clears them after its setup calls.
 * The pool and plex tests mostly use CountingAllocator instead and check its counters and the
 * order of freed blocks.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base_tools.h"
#include "kv_memory.h"

using kvtest::CountingAllocator;

namespace {

// A system manager over malloc and free that records every call and can be
// told to refuse allocations of a given size or more.
struct RecordingSystem : _KVMEM_SystemMgr {
    // One entry per call in call order, such as "alloc 12 0" for size and flags. The debug forms
    // add file:line.
    std::vector<std::string> log;
    // Sizes from this value up are refused, so 0 refuses everything. The default lets normal sizes
    // through.
    size_t failFrom = SIZE_MAX;
    int collects = 0;
    int purges = 0;

    RecordingSystem() {
        // Clears only the base part, because the log and the counters of this struct are already
        // constructed. It has to come before the slots are set, and leaves those not set here,
        // such as CollectAll and Purge, null until a test fills them.
        memset(static_cast<_KVMEM_SystemMgr*>(this), 0, sizeof(_KVMEM_SystemMgr));
        Alloc = [](_KVMEM_SystemMgr* s, size_t size, int flags) -> void* {
            // The slots are plain function pointers and can capture nothing, so each finds its log
            // by casting the base pointer back.
            auto* self = static_cast<RecordingSystem*>(s);
            // Logged before the size is tested, so a refused request leaves an entry too. An empty
            // log therefore means the system was never asked.
            self->log.push_back("alloc " + std::to_string(size) + " " + std::to_string(flags));
            return size >= self->failFrom ? nullptr : malloc(size);
        };
        AllocDebug = [](_KVMEM_SystemMgr* s, size_t size, int flags, const char* file,
                        int line) -> void* {
            auto* self = static_cast<RecordingSystem*>(s);
            self->log.push_back("allocdebug " + std::to_string(size) + " " + std::to_string(flags) +
                                " " + file + ":" + std::to_string(line));
            return size >= self->failFrom ? nullptr : malloc(size);
        };
        Realloc = [](_KVMEM_SystemMgr* s, void* p, size_t size, int flags) -> void* {
            auto* self = static_cast<RecordingSystem*>(s);
            self->log.push_back("realloc " + std::to_string(size) + " " + std::to_string(flags));
            // A refusal skips realloc altogether, so the old block stays valid and still belongs
            // to the caller.
            return size >= self->failFrom ? nullptr : realloc(p, size);
        };
        ReallocDebug = [](_KVMEM_SystemMgr* s, void* p, size_t size, int flags, const char* file,
                          int line) -> void* {
            auto* self = static_cast<RecordingSystem*>(s);
            self->log.push_back("reallocdebug " + std::to_string(size) + " " +
                                std::to_string(flags) + " " + file + ":" + std::to_string(line));
            return size >= self->failFrom ? nullptr : realloc(p, size);
        };
        Free = [](_KVMEM_SystemMgr* s, void* p, int flags) {
            static_cast<RecordingSystem*>(s)->log.push_back("free " + std::to_string(flags));
            free(p);
        };
    }
};

// The debugger hooks carry no user pointer, so they reach the current test's list through this
// global. While it is null, events are dropped.
std::vector<std::string>* g_events = nullptr;

void LogEvent(const std::string& e) {
    if (g_events)
        g_events->push_back(e);
}

// Addresses change from run to run; only whether a pointer is null can be compared with a fixed
// string.
std::string PtrState(void* p) {
    return p ? "block" : "null";
}

// Gives a debugger whose hooks turn each call into one string for LogEvent. Tests hand the manager
// the address of a local copy, so they detach it with KVMEM_UseDebugger(m_mgr, nullptr) before
// that copy goes out of scope; TearDown still uses the manager afterwards.
_KVMEM_Debugger MakeDebugger() {
    _KVMEM_Debugger d;
    d.OnAlloc = [](CKV_MemoryMgr*, void* r, size_t size, int flags) {
        LogEvent("OnAlloc " + PtrState(r) + " " + std::to_string(size) + " " +
                 std::to_string(flags));
    };
    d.OnAllocDebug = [](CKV_MemoryMgr*, void* r, size_t size, int, const char* file, int line) {
        LogEvent("OnAllocDebug " + PtrState(r) + " " + std::to_string(size) + " " + file + ":" +
                 std::to_string(line));
    };
    // The new pointer may be null here: a failed reallocation is reported as "OnRealloc block null
    // 500".
    d.OnRealloc = [](CKV_MemoryMgr*, void* old, void* r, size_t size, int) {
        LogEvent("OnRealloc " + PtrState(old) + " " + PtrState(r) + " " + std::to_string(size));
    };
    d.OnReallocDebug = [](CKV_MemoryMgr*, void*, void* r, size_t size, int, const char*, int line) {
        LogEvent("OnReallocDebug " + PtrState(r) + " " + std::to_string(size) + " " +
                 std::to_string(line));
    };
    d.OnFree = [](CKV_MemoryMgr*, void*, int flags) {
        LogEvent("OnFree " + std::to_string(flags));
    };
    d.OnTag = [](CKV_MemoryMgr*, const char* tag) { LogEvent(std::string("OnTag ") + tag); };
    return d;
}

// The param is the int registered along with the handler, m_oom in the fixture. The event lets a
// test see whether the handler ran before or after the debugger hook.
void OOMHandler(CKV_MemoryMgr*, void* param) {
    ++*static_cast<int*>(param);
    LogEvent("OOM");
}

// Swaps the process default manager for one over a recording system manager
// that forwards to malloc and free, and restores the static one afterwards.
class DefaultMgrSwap : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = KVMEM_GetDefaultMgr();
        m_mgr = KVMEM_CreateKavriMgr(&m_sys);
        ASSERT_NE(m_mgr, nullptr);
        // The manager takes its own block from m_sys, and that entry is dropped so tests start
        // with an empty log.
        m_sys.log.clear();
        KVMEM_SetDefaultMgr(m_mgr);
        KVMEM_SetOOMHandler(m_mgr, OOMHandler, &m_oom);
        g_events = &m_events;
    }
    // Events stop first, so that the teardown isn't recorded. The saved default goes back before
    // m_mgr is destroyed, or the process default would point to a freed manager for a moment.
    void TearDown() override {
        g_events = nullptr;
        KVMEM_SetDefaultMgr(m_saved);
        KVMEM_DestroyKavriMgr(m_mgr);
    }

    // The manager allocates and frees through this object, so it has to outlive m_mgr.
    RecordingSystem m_sys;
    CKV_MemoryMgr* m_mgr = nullptr;
    CKV_MemoryMgr* m_saved = nullptr;
    int m_oom = 0;
    std::vector<std::string> m_events;
};

}  // namespace

TEST(MemoryDefault, StaticManagerIsReadyAndOwnsNothing) {
    CKV_MemoryMgr* mgr = KVMEM_GetDefaultMgr();
    ASSERT_EQ(mgr, g_pDefKavriMgr);
    EXPECT_FALSE(mgr->m_bOwned);
    EXPECT_EQ(mgr->m_pDebugger, nullptr);
    EXPECT_EQ(mgr->m_pProcessContext, nullptr);
    _IKV_Allocator* a = KVMEM_GetDefAllocator();
    // The default allocator is a _KVMEM_MgrAllocator that points back to its manager, which is how
    // the slots know where to send a call.
    EXPECT_EQ(static_cast<_KVMEM_MgrAllocator*>(a)->m_pMgr, mgr);
    void* p = a->Alloc(a, 32);
    ASSERT_NE(p, nullptr);
    p = a->Realloc(a, p, 64);
    ASSERT_NE(p, nullptr);
    a->Free(a, p);
    // Destroying the static manager must not free it (ASan would report it).
    KVMEM_DestroyKavriMgr(mgr);
    KVMEM_DestroyKavriMgr(nullptr);
    EXPECT_EQ(KVMEM_CreateKavriMgr(nullptr), nullptr);
}

// The system's realloc frees a block asked to shrink to nothing and may give
// null, which would read as a failure that left the block to the caller.
TEST(MemoryDefault, ReallocToZeroKeepsABlock) {
    // Static because the handler below is a captureless lambda. It is reset on the next line so a
    // repeated run in the same process starts from 0.
    static int handlerCalls = 0;
    handlerCalls = 0;
    CKV_MemoryMgr* mgr = KVMEM_GetDefaultMgr();
    KVMEM_SetOOMHandler(mgr, [](CKV_MemoryMgr*, void*) { ++handlerCalls; }, nullptr);
    void* p = KVMEM_DefaultAlloc(16, 0);
    ASSERT_NE(p, nullptr);
    // All three routes to a reallocation are tried with size 0 in turn, each on the block the one
    // before returned.
    void* q = KVMEM_DefaultRealloc(p, 0, 0);
    ASSERT_NE(q, nullptr);
    q = KVMEM_DefaultReallocDebug(q, 0, 0, __FILE__, __LINE__);
    ASSERT_NE(q, nullptr);
    _IKV_Allocator* a = KVMEM_GetDefAllocator();
    q = a->Realloc(a, q, 0);
    ASSERT_NE(q, nullptr);
    KVMEM_DefaultFree(q, 0);  // exactly one free (ASan reports a second one)
    EXPECT_EQ(handlerCalls, 0);
    // This manager stays in use after the test, so the handler is taken off again.
    KVMEM_SetOOMHandler(mgr, nullptr, nullptr);
}

TEST_F(DefaultMgrSwap, CountAndUnitChecks) {
    m_sys.failFrom = 0x10000000;  // never really allocate the big ones
    // Count times unit may go up to 0x7FFFFFFF. 0x7FFFFFFF x 1 is passed on to the system, while
    // 0x40000000 x 2 = 0x80000000 is one too many and is stopped before it. A zero count or unit
    // gives null without calling the handler, since it isn't a shortage.
    struct Case {
        size_t count, unit;
        // Flag 1 asks for a quiet failure: the result is still null, but the handler isn't called.
        int flags;
        const char* systemCall;  // expected log entry, or "" for none
        int oom;
    } cases[] = {
        {0, 5, 0, "", 0},
        {5, 0, 0, "", 0},
        {0x7FFFFFFF, 1, 0, "alloc 2147483647 0", 1},  // allowed, then refused by the system
        {0x40000000, 2, 0, "", 1},
        {0x40000000, 2, 1, "", 0},
        {3, 4, 0, "alloc 12 0", 0},
        {(size_t)1 << 40, 1, 0, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + "x" + std::to_string(c.unit));
        m_sys.log.clear();
        m_oom = 0;
        void* p = KVMEM_DefaultAlloc2(c.count, c.unit, c.flags);
        if (*c.systemCall) {
            ASSERT_EQ(m_sys.log.size(), 1u);
            EXPECT_EQ(m_sys.log[0], c.systemCall);
        } else {
            EXPECT_TRUE(m_sys.log.empty());
        }
        EXPECT_EQ(m_oom, c.oom);
        // Only the 3 x 4 case can succeed; the others are zero, over the limit or refused by the
        // system.
        if (c.count * c.unit == 12)
            EXPECT_NE(p, nullptr);
        else
            EXPECT_EQ(p, nullptr);
        KVMEM_DefaultFree(p, 0);

        // The debug form checks the same way.
        m_sys.log.clear();
        m_oom = 0;
        p = KVMEM_DefaultAllocDebug2(c.count, c.unit, c.flags, "f.cpp", 7);
        EXPECT_EQ(m_sys.log.empty(), *c.systemCall == 0);
        EXPECT_EQ(m_oom, c.oom);
        KVMEM_DefaultFree(p, 0);
    }
}

// Takes Realloc2 through each way it can fail, with the text in the block as proof that the old
// contents survive, and then through a success.
TEST_F(DefaultMgrSwap, Realloc2KeepsOldBlockOnRefusal) {
    char* p = static_cast<char*>(KVMEM_DefaultAlloc2(8, 1, 0));
    ASSERT_NE(p, nullptr);
    memcpy(p, "abcdefg", 8);
    m_sys.log.clear();
    // Unlike KVMEM_DefaultRealloc with size 0, which returns a block, a zero count or unit here
    // gives null and leaves p alone.
    EXPECT_EQ(KVMEM_DefaultRealloc2(p, 0, 4, 0), nullptr);
    EXPECT_EQ(KVMEM_DefaultRealloc2(p, 4, 0, 0), nullptr);
    EXPECT_EQ(m_oom, 0);
    // The product is 0x80000000, over the limit: the handler runs, but the system is never asked.
    EXPECT_EQ(KVMEM_DefaultRealloc2(p, 0x40000000, 2, 0), nullptr);
    EXPECT_EQ(m_oom, 1);
    EXPECT_TRUE(m_sys.log.empty());
    m_sys.failFrom = 1000;
    EXPECT_EQ(KVMEM_DefaultRealloc2(p, 1000, 1, 0), nullptr);  // refused by the system
    EXPECT_EQ(m_oom, 2);
    EXPECT_STREQ(p, "abcdefg");  // still ours, still intact
    p = static_cast<char*>(KVMEM_DefaultRealloc2(p, 16, 1, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abcdefg");
    KVMEM_DefaultFree(p, 0);
}

// Reallocating null has to behave as an allocation the whole way down: the system sees alloc, not
// realloc, and the debugger gets the OnAlloc hook. The debug forms keep their file and line.
TEST_F(DefaultMgrSwap, ReallocOfNullAllocates) {
    _KVMEM_Debugger dbg = MakeDebugger();
    KVMEM_UseDebugger(m_mgr, &dbg);
    struct Case {
        const char* name;
        void* (*call)();
        std::vector<std::string> sys, events;
    } cases[] = {
        {"Realloc2",
         [] { return KVMEM_DefaultRealloc2(nullptr, 3, 4, 0); },
         {"alloc 12 0"},
         {"OnAlloc block 12 0"}},
        {"Realloc",
         [] { return KVMEM_DefaultRealloc(nullptr, 5, 0); },
         {"alloc 5 0"},
         {"OnAlloc block 5 0"}},
        {"ReallocDebug",
         [] { return KVMEM_DefaultReallocDebug(nullptr, 6, 0, "x.cpp", 9); },
         {"allocdebug 6 0 x.cpp:9"},
         {"OnAllocDebug block 6 x.cpp:9"}},
        {"ReallocDebug2",
         [] { return KVMEM_DefaultReallocDebug2(nullptr, 2, 4, 0, "y.cpp", 3); },
         {"allocdebug 8 0 y.cpp:3"},
         {"OnAllocDebug block 8 y.cpp:3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The free at the end of the previous case left entries in both lists.
        m_sys.log.clear();
        m_events.clear();
        void* p = c.call();
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(m_sys.log, c.sys);
        EXPECT_EQ(m_events, c.events);
        KVMEM_DefaultFree(p, 0);
    }
    KVMEM_UseDebugger(m_mgr, nullptr);
}

// On a failure the debugger hook runs first, with a null result, and the out-of-memory handler
// after it.
TEST_F(DefaultMgrSwap, DebuggerSeesFailureBeforeHandler) {
    _KVMEM_Debugger dbg = MakeDebugger();
    KVMEM_UseDebugger(m_mgr, &dbg);
    m_sys.failFrom = 100;
    EXPECT_EQ(KVMEM_DefaultAlloc(200, 0), nullptr);
    EXPECT_EQ(m_events, (std::vector<std::string>{"OnAlloc null 200 0", "OOM"}));

    m_events.clear();
    EXPECT_EQ(KVMEM_DefaultAlloc(200, 1), nullptr);  // quiet: hook yes, handler no
    EXPECT_EQ(m_events, (std::vector<std::string>{"OnAlloc null 200 1"}));

    m_events.clear();
    void* p = KVMEM_DefaultAllocDebug(10, 0, "a.cpp", 12);
    ASSERT_NE(p, nullptr);
    void* q = KVMEM_DefaultRealloc(p, 500, 0);
    EXPECT_EQ(q, nullptr);
    // The failed reallocation to 500 bytes left p valid, so it can be resized again here.
    void* r = KVMEM_DefaultReallocDebug(p, 50, 0, "b.cpp", 4);
    ASSERT_NE(r, nullptr);
    KVMEM_DefaultFree(r, 0);
    KVMEM_DefaultFree(nullptr, 0);
    KVMEM_OutputDebugTag(m_mgr, "mark");
    // The free of null adds nothing, which is why only one OnFree appears.
    EXPECT_EQ(m_events, (std::vector<std::string>{
                            "OnAllocDebug block 10 a.cpp:12", "OnRealloc block null 500", "OOM",
                            "OnReallocDebug block 50 4", "OnFree 0", "OnTag mark"}));
    KVMEM_UseDebugger(m_mgr, nullptr);
    m_events.clear();
    // With no debugger attached, a tag goes nowhere.
    KVMEM_OutputDebugTag(m_mgr, "unseen");
    EXPECT_TRUE(m_events.empty());
}

TEST_F(DefaultMgrSwap, FreeOfNullCallsNothing) {
    _KVMEM_Debugger dbg = MakeDebugger();
    KVMEM_UseDebugger(m_mgr, &dbg);
    m_sys.log.clear();
    KVMEM_Free(m_mgr, nullptr, 0);
    KVMEM_DefaultFree(nullptr, 0);
    EXPECT_TRUE(m_sys.log.empty());
    EXPECT_TRUE(m_events.empty());
    void* p = KVMEM_Alloc(m_mgr, 4, 0);
    // The flags value is arbitrary; it only has to reach both the hook and the system.
    KVMEM_Free(m_mgr, p, 6);  // flags go on unchanged
    EXPECT_EQ(m_events, (std::vector<std::string>{"OnAlloc block 4 0", "OnFree 6"}));
    EXPECT_EQ(m_sys.log.back(), "free 6");
    KVMEM_UseDebugger(m_mgr, nullptr);
}

// The slots of the allocator interface take no flags and pass 0 on, so a refusal through them
// reaches the handler. The log shows that 0 in each entry.
TEST_F(DefaultMgrSwap, AllocatorSlotsNeverFailQuietly) {
    _IKV_Allocator* a = KVMEM_GetDefAllocator();
    // The default allocator is a member of the manager, so it lives only as long as the manager
    // does.
    EXPECT_EQ(a, &m_mgr->m_Allocator);
    m_sys.failFrom = 100;
    EXPECT_EQ(a->Alloc(a, 200), nullptr);
    EXPECT_EQ(a->AllocDebug(a, 200, "z.cpp", 1), nullptr);
    EXPECT_EQ(m_oom, 2);
    void* p = a->Alloc(a, 10);
    // The refusal leaves p in place for the next call.
    EXPECT_EQ(a->Realloc(a, p, 300), nullptr);
    EXPECT_EQ(m_oom, 3);
    p = a->ReallocDebug(a, p, 20, "z.cpp", 2);
    a->Free(a, p);
    EXPECT_EQ(m_sys.log,
              (std::vector<std::string>{"alloc 200 0", "allocdebug 200 0 z.cpp:1", "alloc 10 0",
                                        "realloc 300 0", "reallocdebug 20 0 z.cpp:2", "free 0"}));
}

TEST(MemoryManager, CreateInitAndDestroy) {
    RecordingSystem sys;
    sys.CollectAll = [](_KVMEM_SystemMgr* s) {
        auto* self = static_cast<RecordingSystem*>(s);
        ++self->collects;
        self->log.push_back("collect");
    };
    sys.Purge = [](_KVMEM_SystemMgr* s) { ++static_cast<RecordingSystem*>(s)->purges; };
    CKV_MemoryMgr* mgr = KVMEM_CreateKavriMgr(&sys);
    ASSERT_NE(mgr, nullptr);
    // The manager itself is stored in a block from the system it manages, and that is the only
    // allocation made.
    EXPECT_EQ(sys.log,
              (std::vector<std::string>{"alloc " + std::to_string(sizeof(CKV_MemoryMgr)) + " 0"}));
    EXPECT_TRUE(mgr->m_bOwned);
    EXPECT_EQ(mgr->m_Allocator.m_pMgr, mgr);
    // The member and the free function both end in the Purge slot, hence a count of 2.
    mgr->PurgeMgr();
    KVMEM_PurgeMgr(mgr);
    EXPECT_EQ(sys.purges, 2);
    sys.log.clear();
    KVMEM_DestroyKavriMgr(mgr);
    // The collection has to come before the free, because the manager's own block is what gets
    // freed.
    EXPECT_EQ(sys.log, (std::vector<std::string>{"collect", "free 0"}));

    // A manager on the stack, initialised in place, is owned too.
    RecordingSystem refuse;
    // Even the block for the manager is refused, so creation gives null.
    refuse.failFrom = 0;
    EXPECT_EQ(KVMEM_CreateKavriMgr(&refuse), nullptr);
}

// ---- CKV_Object ----

namespace {

// Counts constructor runs, which shows whether a failed new went on to construct an object.
int g_constructed = 0;

struct Widget : CKV_Object {
    Widget() { ++g_constructed; }
    double value[4] = {1, 2, 3, 4};
};

}  // namespace

// The language skips the constructor when a non-throwing operator new returns null. If the
// operators lost that promise, these lines would construct a Widget at address null.
TEST_F(DefaultMgrSwap, ObjectNewFailureSkipsConstructor) {
    g_constructed = 0;
    // Refuses a single Widget and anything larger, so the array form fails too.
    m_sys.failFrom = sizeof(Widget);
    Widget* w = new Widget;
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(g_constructed, 0);
    EXPECT_EQ(m_oom, 1);
    Widget* arr = new Widget[3];
    EXPECT_EQ(arr, nullptr);
    EXPECT_EQ(g_constructed, 0);
    Widget* wd = new (__FILE__, __LINE__) Widget;
    EXPECT_EQ(wd, nullptr);
    EXPECT_EQ(g_constructed, 0);
    EXPECT_EQ(m_oom, 3);
}

TEST_F(DefaultMgrSwap, ObjectOperatorsGoThroughDefaultManager) {
    _KVMEM_Debugger dbg = MakeDebugger();
    KVMEM_UseDebugger(m_mgr, &dbg);
    g_constructed = 0;
    Widget* w = new Widget;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->value[3], 4);
    delete w;
    Widget* arr = new Widget[3];
    ASSERT_NE(arr, nullptr);
    delete[] arr;
    Widget* wd = new ("w.cpp", 5) Widget;
    ASSERT_NE(wd, nullptr);
    delete wd;
    // One object, three array elements and one debug object make 5. The array's own event,
    // m_events[2], isn't compared; the language lets an array new ask for more than 3 *
    // sizeof(Widget).
    EXPECT_EQ(g_constructed, 5);
    ASSERT_EQ(m_events.size(), 6u);
    EXPECT_EQ(m_events[0], "OnAlloc block " + std::to_string(sizeof(Widget)) + " 0");
    EXPECT_EQ(m_events[1], "OnFree 0");
    EXPECT_EQ(m_events[3], "OnFree 0");
    EXPECT_EQ(m_events[4], "OnAllocDebug block " + std::to_string(sizeof(Widget)) + " w.cpp:5");
    EXPECT_EQ(m_events[5], "OnFree 0");
    KVMEM_UseDebugger(m_mgr, nullptr);
}

// ---- CKV_AllocObject ----

namespace {

// A derived object whose constructor overwrites every byte of itself: the
// allocator must live outside the object.
struct Scribbler : CKV_AllocObject {
    Scribbler() { memset(static_cast<void*>(this), 0xA5, sizeof(*this)); }
    void* words[3];
};

// Throwing during construction is what makes the language call the placement delete that matches
// the new.
struct Thrower : CKV_AllocObject {
    Thrower() { throw 42; }
    int x = 0;
};

struct alignas(std::max_align_t) Aligned : CKV_AllocObject {
    long double ld = 1.5L;
};

}  // namespace

TEST(AllocObject, AllocatorSurvivesConstructorAndFreesThere) {
    CountingAllocator a;
    Scribbler* s = new (&a) Scribbler;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(a.allocs, 1);
    // The constructor has just filled the object with 0xA5, so the pointer found here can't have
    // been stored inside it.
    EXPECT_EQ(CKV_AllocObject::GetAllocatorOf(s), &a);
    // A plain delete names no allocator; it has to find the one recorded when the block was made.
    delete s;
    EXPECT_EQ(a.frees, 1);

    Scribbler* d = new (&a, "s.cpp", 3) Scribbler;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(a.debugAllocs, 1);
    delete d;
    EXPECT_EQ(a.frees, 2);
}

// A null allocator is recorded as null, and both new and delete then go to the default manager.
TEST_F(DefaultMgrSwap, AllocObjectWithoutAllocatorUsesDefaultManager) {
    Scribbler* s = new (static_cast<_IKV_Allocator*>(nullptr)) Scribbler;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CKV_AllocObject::GetAllocatorOf(s), nullptr);
    ASSERT_EQ(m_sys.log.size(), 1u);
    // Only the start of the entry is compared, as the size includes the room for the allocator
    // record.
    EXPECT_EQ(m_sys.log[0].rfind("alloc ", 0), 0u);
    delete s;
    EXPECT_EQ(m_sys.log.back(), "free 0");
}

TEST(AllocObject, FailedAllocationAndThrowingConstructor) {
    CountingAllocator a;
    a.fail = true;
    EXPECT_EQ(new (&a) Scribbler, nullptr);
    a.fail = false;
    EXPECT_THROW(new (&a) Thrower, int);
    // The refused request is counted as well: one for Scribbler and one for Thrower.
    EXPECT_EQ(a.allocs, 2);
    EXPECT_EQ(a.frees, 1);  // the placement delete gave the block back
    Aligned* al = new (&a) Aligned;
    ASSERT_NE(al, nullptr);
    // Whatever is stored ahead of the object must be padded to the largest alignment, or the
    // object behind it would be misaligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(al) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(al->ld, 1.5L);
    delete al;
    EXPECT_EQ(a.frees, 2);
}

// ---- CKV_GrowOnlyPool ----

TEST(GrowOnlyPool, FirstFitNewestTrunkFirst) {
    CountingAllocator a;
    CKV_GrowOnlyPool pool(&a, 100);
    // Requests are rounded up to this alignment. With 16, a 1-byte request uses 16 bytes of the
    // trunk.
    const size_t g = alignof(std::max_align_t);
    uint8* p1 = static_cast<uint8*>(pool.Alloc(1));
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(pool.m_pFirstTrunk, nullptr);
    EXPECT_EQ(pool.m_pFirstTrunk->m_Capacity, 100u);
    EXPECT_EQ(pool.m_pFirstTrunk->m_Used, g);

    // Too large for the normal trunk size of 100, so it gets a trunk of its own, exactly its
    // rounded size: 208 when g is 16. New trunks go to the front of the list.
    uint8* p2 = static_cast<uint8*>(pool.Alloc(200));
    ASSERT_NE(p2, nullptr);
    const size_t rounded200 = (200 + g - 1) / g * g;
    EXPECT_EQ(pool.m_pFirstTrunk->m_Capacity, rounded200);
    EXPECT_EQ(pool.m_pFirstTrunk->m_Used, rounded200);
    EXPECT_EQ(a.allocs, 2);

    // The newest trunk is full: the 8 bytes come from the first one, behind p1.
    uint8* p3 = static_cast<uint8*>(pool.Alloc(8));
    EXPECT_EQ(p3, p1 + g);
    EXPECT_EQ(a.allocs, 2);
    EXPECT_EQ(pool.m_pFirstTrunk->m_pNext->m_Used, 2 * g);

    memset(p1, 1, 1);
    memset(p2, 2, 200);
    memset(p3, 3, 8);
    EXPECT_EQ(p1[0], 1);

    // A zero-size request takes no room.
    void* z = pool.Alloc(0);
    EXPECT_NE(z, nullptr);
    EXPECT_EQ(pool.m_pFirstTrunk->m_pNext->m_Used, 2 * g);
}

TEST(GrowOnlyPool, BlocksAreAlignedForAnyType) {
    CKV_GrowOnlyPool pool(nullptr, 256);
    // Odd sizes would push the next block off alignment if the pool didn't round up, and 300 is
    // more than the trunk size of 256.
    const size_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 31, 33, 100, 300, 1};
    for (int round = 0; round < 20; ++round) {
        for (size_t s : sizes) {
            void* p = pool.Alloc(s);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << s;
            // Smaller blocks couldn't hold the long double stored below.
            if (s >= sizeof(long double)) {
                // UBSan checks these stores for alignment.
                *static_cast<long double*>(p) = 2.5L;
                *static_cast<double*>(p) = 2.5;
                *static_cast<void**>(p) = p;
            }
        }
    }
}

TEST(GrowOnlyPool, AllocatorSlotsFreeAllAndSetAllocator) {
    CountingAllocator a, b;
    CKV_GrowOnlyPool pool(&a, 64);
    // The pool is itself an allocator, so it can be passed wherever an _IKV_Allocator is wanted.
    _IKV_Allocator* slots = &pool;
    void* p = slots->Alloc(slots, 10);
    void* q = slots->AllocDebug(slots, 100, "file.cpp", 1);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    // The pool can't resize a block; both forms return null and leave p as it was.
    EXPECT_EQ(slots->Realloc(slots, p, 20), nullptr);
    EXPECT_EQ(slots->ReallocDebug(slots, p, 20, "f", 1), nullptr);
    slots->Free(slots, p);
    memset(p, 0x5A, 10);  // still usable until FreeAll
    // The 100-byte request didn't fit the 64-byte trunk, hence two trunks. The pool's debug slot
    // takes its memory through the plain Alloc of the backing allocator.
    EXPECT_EQ(a.allocs, 2);
    EXPECT_EQ(a.debugAllocs, 0);

    // Kept before FreeAll as bare addresses, only to compare with the list of freed blocks.
    void* newest = pool.m_pFirstTrunk;
    void* oldest = pool.m_pFirstTrunk->m_pNext;
    pool.FreeAll();
    EXPECT_EQ(pool.m_pFirstTrunk, nullptr);
    EXPECT_EQ(a.freed, (std::vector<void*>{newest, oldest}));

    // The pool holds no trunks at this point, so nothing taken from a can end up being freed
    // through b.
    pool.SetAllocator(&b);
    EXPECT_NE(pool.Alloc(5), nullptr);
    EXPECT_EQ(b.allocs, 1);
    pool.SetAllocator(nullptr);
    EXPECT_EQ(pool.m_pAllocator, KVMEM_GetDefAllocator());
    // The pool still holds a trunk from b, and trunks are freed through the current allocator, so
    // b has to be set again before the pool is destroyed.
    pool.SetAllocator(&b);

    b.fail = true;
    EXPECT_EQ(pool.Alloc(1000), nullptr);
    // Rounding this up to 16 would wrap round to 0, which would fit in the current trunk and give
    // a pointer. The overflow has to be caught first.
    EXPECT_EQ(pool.Alloc(SIZE_MAX - 3), nullptr);
    b.fail = false;
}

namespace {

// An allocator that calls back into the pool while the pool holds its lock.
struct ReentrantAllocator : CountingAllocator {
    // Must be set before the pool first allocates, because Alloc below calls through it.
    CKV_GrowOnlyPool* pool = nullptr;
    ReentrantAllocator() {
        Alloc = [](_IKV_Allocator* a, size_t size) -> void* {
            auto* self = static_cast<ReentrantAllocator*>(a);
            ++self->allocs;
            // SetAllocator takes the pool's lock, already held by the same thread. It sets the
            // allocator already in use, so nothing else changes.
            self->pool->SetAllocator(self);
            return malloc(size);
        };
    }
};

}  // namespace

TEST(GrowOnlyPool, LockIsRecursiveAndThreadSafe) {
    ReentrantAllocator r;
    {
        // The inner scope destroys the pool, which gives its trunk back and makes r.frees 1.
        CKV_GrowOnlyPool pool(&r, 128);
        r.pool = &pool;
        EXPECT_NE(pool.Alloc(16), nullptr);  // would deadlock on a plain mutex
        EXPECT_EQ(r.allocs, 1);
    }
    EXPECT_EQ(r.frees, 1);

    CKV_GrowOnlyPool pool(nullptr, 1024);
    const int kThreads = 4, kEach = 500;
    std::vector<std::vector<uint8*>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. Each thread writes only to
        // its own vector in got, which was sized beforehand, so the pool's own lock is the only
        // one needed.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                uint8* p = static_cast<uint8*>(pool.Alloc(24));
                if (p)
                    memset(p, t + 1, 24);
                // A null is stored too and reported after the join, on the main thread.
                got[t].push_back(p);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // The fill values reveal blocks shared between threads, and the set reveals a block given
    // twice to the same thread: 4 * 500 blocks need 2000 different addresses.
    std::set<uint8*> all;
    for (int t = 0; t < kThreads; ++t) {
        for (uint8* p : got[t]) {
            ASSERT_NE(p, nullptr);
            all.insert(p);
            for (int k = 0; k < 24; ++k)
                ASSERT_EQ(p[k], t + 1);  // no block was handed out twice
        }
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

// ---- CKV_Plex ----

TEST(Plex, ChainsAndFreesThroughTheAllocator) {
    CountingAllocator a;
    CKV_Plex* head = nullptr;
    // Create puts the new block at the front of the chain and updates head. The data area is count
    // times element size, here 80 bytes.
    CKV_Plex* b1 = CKV_Plex::Create(&a, head, 10, 8);
    ASSERT_NE(b1, nullptr);
    EXPECT_EQ(head, b1);
    EXPECT_EQ(b1->m_pNext, nullptr);
    memset(b1->data(), 0x11, 80);
    CKV_Plex* b2 = CKV_Plex::Create(&a, head, 3, 4);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(head, b2);
    EXPECT_EQ(b2->m_pNext, b1);
    memset(b2->data(), 0x22, 12);

    a.fail = true;
    // A failed Create must leave head as it was, or the rest of the chain would be lost.
    EXPECT_EQ(CKV_Plex::Create(&a, head, 1, 1), nullptr);
    EXPECT_EQ(head, b2);
    a.fail = false;

    // Frees from this block to the end of the chain, newest first. The caller passes the allocator
    // that made the blocks.
    head->FreeDataChain(&a);
    EXPECT_EQ(a.freed, (std::vector<void*>{b2, b1}));
}

TEST(Plex, OverflowingSizeGivesNull) {
    CountingAllocator a;
    CKV_Plex* head = nullptr;
    // In 32 bits, 0x10000 x 0x10000 wraps to 0, which would give a block far too short. 0xFFFFFFFF
    // x 1 fits by itself and only wraps once the chain pointer is added.
    struct Case {
        unsigned nMax, elementSize;
    } cases[] = {
        {0x10000, 0x10000}, {0xFFFFFFFFu, 2}, {0x80000000u, 0x80000000u}, {0xFFFFFFFFu, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(CKV_Plex::Create(&a, head, c.nMax, c.elementSize), nullptr)
            << c.nMax << "x" << c.elementSize;
        EXPECT_EQ(CKV_Plex::Create(nullptr, head, c.nMax, c.elementSize), nullptr);
    }
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(a.allocs, 0);  // never asked for a short block
}

TEST_F(DefaultMgrSwap, PlexWithoutAllocatorUsesDefaultManager) {
    CKV_Plex* head = nullptr;
    ASSERT_NE(CKV_Plex::Create(nullptr, head, 4, 4), nullptr);
    ASSERT_NE(CKV_Plex::Create(nullptr, head, 2, 2), nullptr);
    // A plex block is one pointer plus the data, 4*4 = 16 and 2*2 = 4 bytes. That leaves no room
    // to remember an allocator, so the same null has to be passed when freeing.
    EXPECT_EQ(m_sys.log,
              (std::vector<std::string>{"alloc " + std::to_string(sizeof(void*) + 16) + " 0",
                                        "alloc " + std::to_string(sizeof(void*) + 4) + " 0"}));
    head->FreeDataChain(nullptr);
    // Two allocations and two frees.
    EXPECT_EQ(m_sys.log.size(), 4u);
    EXPECT_EQ(m_sys.log.back(), "free 0");
}
