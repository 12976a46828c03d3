// Locks, atoms and threads, and thread contexts while the process context
// comes and goes. This suite also runs under ThreadSanitizer (tests/tsan).
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "kv_context.h"
#include "kv_thread.h"

namespace {

// Starts a thread straight through pthreads, for the helpers that must run
// whether or not a process context exists.
struct RawThread {
    pthread_t t;
    template <class F>
    explicit RawThread(F* f, void* arg) {
        // ASSERT macros return from the enclosing function and cannot be used in a constructor, so
        // a failed start is only recorded here.
        EXPECT_EQ(pthread_create(&t, nullptr, f, arg), 0);
    }
    // The argument usually sits on the caller's stack, so the caller has to join before it leaves
    // the scope that holds it.
    void Join() { pthread_join(t, nullptr); }
};

// Gives each test a process context from before its body until after it. A test may also call
// KV_Process_Finalize itself, and TearDown then calls it again.
class ProcessFixture : public ::testing::Test {
protected:
    void SetUp() override { KV_Process_Initialize(); }
    void TearDown() override { KV_Process_Finalize(); }
};

}  // namespace

// ---- spin locks and atoms ----

namespace {

struct Counters {
    int32 spin = 0;
    // Deliberately not atomic: only the spin lock protects it, so a lock that lets two threads in
    // loses increments or shows up as a data race.
    int64 plain = 0;
    int32 atom32 = 0;
    int64 atom64 = 0;
    enum { kRounds = 100000 };
};

void* CountUp(void* p) {
    Counters* c = static_cast<Counters*>(p);
    for (int i = 0; i < Counters::kRounds; i++) {
        KV_SpinLock_Lock(&c->spin);
        c->plain++;
        KV_SpinLock_Unlock(&c->spin);
        KV_Atom_Add32(&c->atom32, 1);
        // Adding 3 and taking 1 away leaves 2 per round, so both operations must be exact for the
        // final total to fit.
        KV_Atom_Add64(&c->atom64, 3);
        KV_Atom_Subtract64(&c->atom64, 1);
    }
    return nullptr;
}

}  // namespace

TEST_F(ProcessFixture, SpinLockAndAtomsUnderEightThreads) {
    Counters c;
    ASSERT_TRUE(KV_SpinLock_Initialize(&c.spin));
    std::vector<_KV_HTHREAD*> threads;
    for (int i = 0; i < 8; i++) {
        threads.push_back(KV_Thread_Create(0, 0, CountUp, &c));
        ASSERT_NE(threads.back(), nullptr);
    }
    // The joins come before the reads below, which is what makes reading the unguarded plain
    // counter without the lock correct.
    EXPECT_EQ(KV_Thread_WaitForMultipleThreads(threads.data(), 8), 0);
    EXPECT_EQ(c.plain, 8 * Counters::kRounds);
    EXPECT_EQ(c.atom32, 8 * Counters::kRounds);
    // Net 2 per round over 8 threads and 100000 rounds gives 1600000.
    EXPECT_EQ(c.atom64, 2LL * 8 * Counters::kRounds);
    EXPECT_FALSE(KV_SpinLock_IsLocked(&c.spin));
}

TEST(Locks, SpinLockIsNotRecursiveAndAtomsGiveTheNewValue) {
    int32 lock = 0;
    EXPECT_FALSE(KV_SpinLock_Initialize(nullptr));
    EXPECT_TRUE(KV_SpinLock_TryLock(&lock));
    EXPECT_TRUE(KV_SpinLock_IsLocked(&lock));
    // The same thread already holds the lock, and a second try still fails: the lock keeps no
    // owner that would let its holder in again.
    EXPECT_FALSE(KV_SpinLock_TryLock(&lock));
    KV_SpinLock_Unlock(&lock);
    EXPECT_FALSE(KV_SpinLock_IsLocked(&lock));
    EXPECT_FALSE(KV_SpinLock_TryLock(nullptr));

    int32 w = 5;
    EXPECT_EQ(KV_Atom_Subtract32(&w, 2), 3);
    // A negative amount is allowed: 3 + -4 gives -1, the value after the change and not the one
    // before.
    EXPECT_EQ(KV_Atom_Add32(&w, -4), -1);
    int32 big = INT32_MAX;
    // Overflow wraps around instead of saturating, so the largest int32 plus 1 is the smallest.
    EXPECT_EQ(KV_Atom_Add32(&big, 1), INT32_MIN);
    int32 m = 0;
    // INT32_MIN has no positive counterpart in 32 bits, so 0 - INT32_MIN wraps back to INT32_MIN.
    EXPECT_EQ(KV_Atom_Subtract32(&m, INT32_MIN), INT32_MIN);
    // The low 32 bits of 1 << 40 are all zero, so subtracting 1 must borrow from the upper half
    // and adding it back must carry into it.
    int64 w64 = 1LL << 40;
    EXPECT_EQ(KV_Atom_Subtract64(&w64, 1), (1LL << 40) - 1);
    EXPECT_EQ(KV_Atom_Add64(&w64, 1), 1LL << 40);
}

// ---- mutexes ----

namespace {

struct TryFrom {
    void* mutex;
    bool taken;
};

// Reports whether the lock could be had and gives it back at once, because a mutex has to be
// released by the thread that took it. The probe therefore leaves the caller's hold count as it
// was.
void* TryMutex(void* p) {
    TryFrom* t = static_cast<TryFrom*>(p);
    t->taken = KV_Mutex_TryLock(t->mutex);
    if (t->taken)
        KV_Mutex_Unlock(t->mutex);
    return nullptr;
}

// The probe needs a thread of its own, since a recursive mutex would let the calling thread in
// again and prove nothing. The join keeps t alive for as long as the thread uses it.
bool OtherThreadTakes(void* mutex) {
    TryFrom t = {mutex, false};
    RawThread r(TryMutex, &t);
    r.Join();
    return t.taken;
}

}  // namespace

TEST(Locks, MutexTakenTwiceNeedsTwoUnlocks) {
    pthread_mutex_t m;
    ASSERT_TRUE(KV_Mutex_Initialize(&m));
    EXPECT_FALSE(KV_Mutex_Initialize(nullptr));
    KV_Mutex_Lock(&m);
    KV_Mutex_Lock(&m);  // recursive: does not block
    // A successful try counts as a hold too, so the mutex is now held three times: after two
    // unlocks another thread is still kept out, and only the third lets it in.
    EXPECT_TRUE(KV_Mutex_TryLock(&m));
    EXPECT_FALSE(OtherThreadTakes(&m));
    KV_Mutex_Unlock(&m);
    KV_Mutex_Unlock(&m);
    EXPECT_FALSE(OtherThreadTakes(&m));
    KV_Mutex_Unlock(&m);
    EXPECT_TRUE(OtherThreadTakes(&m));
    KV_Mutex_Destroy(&m);
    // The null calls check that a try reports failure and that lock and unlock simply come back.
    EXPECT_FALSE(KV_Mutex_TryLock(nullptr));
    KV_Mutex_Lock(nullptr);
    KV_Mutex_Unlock(nullptr);
}

// ---- read-write locks ----

namespace {

struct RWProbe {
    pthread_rwlock_t* lock;
    bool write;
    bool taken;
};

// Takes the lock in the mode asked for and releases it with the unlock of the same mode, so a
// successful probe leaves no hold behind.
void* TryRW(void* p) {
    RWProbe* r = static_cast<RWProbe*>(p);
    r->taken = r->write ? KV_RWLock_TryWriteLock(r->lock) : KV_RWLock_TryReadLock(r->lock);
    if (r->taken)
        (r->write ? KV_RWLock_WriteUnlock : KV_RWLock_ReadUnlock)(r->lock);
    return nullptr;
}

// Asks from a second thread because POSIX allows a thread that requests a read-write lock it
// already holds to deadlock or fail, which would say nothing about other threads.
bool OtherTakes(pthread_rwlock_t* lock, bool write) {
    RWProbe r = {lock, write, false};
    RawThread t(TryRW, &r);
    t.Join();
    return r.taken;
}

}  // namespace

TEST(Locks, ReadersTogetherWriterAlone) {
    pthread_rwlock_t l;
    ASSERT_TRUE(KV_RWLock_Initialize(&l));
    EXPECT_FALSE(KV_RWLock_Initialize(nullptr));
    KV_RWLock_ReadLock(&l);
    EXPECT_TRUE(OtherTakes(&l, false));
    // The earlier read probe has already released its hold, so it is the reader in this thread
    // alone that keeps the writer out.
    EXPECT_FALSE(OtherTakes(&l, true));
    KV_RWLock_ReadUnlock(&l);
    KV_RWLock_WriteLock(&l);
    EXPECT_FALSE(OtherTakes(&l, false));
    EXPECT_FALSE(OtherTakes(&l, true));
    KV_RWLock_WriteUnlock(&l);
    EXPECT_TRUE(OtherTakes(&l, true));
    // Free again, the lock can be taken for writing by a try in this thread, which must be paired
    // with a write unlock before the destroy.
    EXPECT_TRUE(KV_RWLock_TryWriteLock(&l));
    KV_RWLock_WriteUnlock(&l);
    KV_RWLock_Destroy(&l);
    EXPECT_FALSE(KV_RWLock_TryReadLock(nullptr));
    EXPECT_FALSE(KV_RWLock_TryWriteLock(nullptr));
}

// ---- threads and contexts ----

namespace {

// Shared by several tests, so each test that checks it sets it to 0 first. It is atomic because
// the callback runs on whichever thread ends or finalizes.
std::atomic<int> g_Frees{0};

// Only counts: the data pointer it is handed is the address of a static int, so there is nothing
// to release.
void CountFree(void*) {
    g_Frees++;
}

// Only the addresses of these two matter, one as the key and one as the data; their values are not
// read.
int g_ModuleKey;
int g_Data;

struct RunRecord {
    std::atomic<int> runs{0};
    std::atomic<int> withContext{0};
};

// Counts a run in any case, but attaches private data only when a context exists. Each context
// seen therefore accounts for at most one later call of CountFree.
void* MarkRun(void* p) {
    RunRecord* r = static_cast<RunRecord*>(p);
    r->runs++;
    if (KV_Thread_GetContext()) {
        r->withContext++;
        KV_Thread_SetPrivateData(&g_ModuleKey, &g_Data, CountFree);
    }
    return nullptr;
}

// Attaches the same private data as MarkRun but ends through KV_Thread_Exit instead of returning,
// which is the difference the exit test looks at.
void* ExitEarly(void*) {
    KV_Thread_SetPrivateData(&g_ModuleKey, &g_Data, CountFree);
    KV_Thread_Exit();
}

}  // namespace

namespace {

// Try blocks on many threads at once: each thread has frames of its own.
void* ThrowAndCatch(void* p) {
    std::atomic<int>* caught = static_cast<std::atomic<int>*>(p);
    for (int i = 0; i < 2000; i++) {
        // The inner block catches and rethrows, so the code must reach the outer block unchanged.
        // Codes run from 1 to 200, for example i = 399 throws 200, and 0 is never thrown.
        KV_TRY {
            KV_TRY {
                KV_Throw(i % 200 + 1);
            }
            KV_CATCH_ALL {
                KV_ContinueThrow();
            }
            KV_END_TRY;
        }
        KV_CATCH_ALL {
            if (KV_GetCatchCode() == (uint32)(i % 200 + 1))
                (*caught)++;
        }
        KV_END_TRY;
    }
    // A top of -1 means that no frame is left on this thread. Otherwise the count is pushed so far
    // down that the other threads, adding at most 14000, cannot bring it back to the expected
    // 16000.
    if (KV_Thread_GetExceptionContext()->m_pContext->m_Top != -1)
        *caught = -1000000;
    return nullptr;
}

}  // namespace

TEST_F(ProcessFixture, TryBlocksOnEightThreads) {
    std::atomic<int> caught{0};
    std::vector<_KV_HTHREAD*> h;
    for (int i = 0; i < 8; i++)
        h.push_back(KV_Thread_Create(0, 0, ThrowAndCatch, &caught));
    EXPECT_EQ(KV_Thread_WaitForMultipleThreads(h.data(), 8), 0);
    EXPECT_EQ(caught, 8 * 2000);
}

TEST(Threads, WithoutProcessContextTheFunctionNeverRuns) {
    // The test means nothing if an earlier one left a context behind, so it stops here in that
    // case.
    ASSERT_EQ(KV_Process_GetContext(), nullptr);
    RunRecord r;
    _KV_HTHREAD* h = KV_Thread_Create(0, 0, MarkRun, &r);
    // Creation still succeeds and the handle can be joined; it is only the function that is
    // skipped, as the run count of 0 shows after the join.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KV_Thread_WaitForSingleThread(h), 0);
    EXPECT_EQ(r.runs, 0);
    EXPECT_EQ(KV_Thread_Create(0, 0, nullptr, nullptr), nullptr);
}

TEST_F(ProcessFixture, EachThreadHasItsContextWhileItRuns) {
    g_Frees = 0;
    RunRecord r;
    std::vector<_KV_HTHREAD*> h;
    // The priority i % 5 - 2 walks through -2 to 2: i = 0 gives -2, i = 4 gives 2 and i = 5 starts
    // over.
    for (int i = 0; i < 16; i++)
        h.push_back(KV_Thread_Create(i % 5 - 2, 1 << 20, MarkRun, &r));
    EXPECT_EQ(KV_Thread_WaitForMultipleThreads(h.data(), (int)h.size()), 0);
    EXPECT_EQ(r.runs, 16);
    EXPECT_EQ(r.withContext, 16);
    // Each thread's private data went with its context at its end.
    EXPECT_EQ(g_Frees, 16);
    // After the join a finished thread's handle finds no context, while the calling thread keeps
    // its own.
    for (_KV_HTHREAD* t : h)
        EXPECT_EQ(KV_Thread_GetContext(t), nullptr);
    EXPECT_NE(KV_Thread_GetContext(), nullptr);
}

TEST_F(ProcessFixture, ThreadLeftThroughExitKeepsItsContextUntilFinalize) {
    g_Frees = 0;
    _KV_HTHREAD* h = KV_Thread_Create(0, 0, ExitEarly, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KV_Thread_WaitForSingleThread(h), 0);
    // Unlike a thread that returns, this one has ended and been joined with its private data still
    // attached.
    EXPECT_EQ(g_Frees, 0);
    EXPECT_NE(KV_Thread_GetContext(h), nullptr);
    // Called early so that the free can be observed; the TearDown call that follows must cope with
    // the context being gone.
    KV_Process_Finalize();
    EXPECT_EQ(g_Frees, 1);
}

TEST_F(ProcessFixture, WaitForMultipleStopsAtTheFirstFailure) {
    RunRecord r;
    EXPECT_EQ(KV_Thread_WaitForMultipleThreads(nullptr, 0), 0);
    _KV_HTHREAD* a = KV_Thread_Create(0, 0, MarkRun, &r);
    _KV_HTHREAD* b = KV_Thread_Create(0, 0, MarkRun, &r);
    // A count of 0 joins nothing even with a valid list, so a can still be joined below.
    EXPECT_EQ(KV_Thread_WaitForMultipleThreads(&a, 0), 0);
    // Joining oneself fails: the wait stops there and leaves b unjoined.
    _KV_HTHREAD* list[] = {a, KV_Thread_GetHandle(), b};
    EXPECT_EQ(KV_Thread_WaitForMultipleThreads(list, 3), EDEADLK);
    // This can succeed only because the failed wait never reached b, as a pthread may be joined
    // only once. With a joined by the first entry, both runs are then complete.
    EXPECT_EQ(KV_Thread_WaitForSingleThread(b), 0);
    EXPECT_EQ(r.runs, 2);
}

namespace {

struct Racer {
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
};

// Creates and destroys the process context over and over. The yield gives starting threads a
// chance to fall between the two calls, and a cycle counts only once it is complete.
void* InitFinalizeLoop(void* p) {
    Racer* r = static_cast<Racer*>(p);
    while (!r->stop) {
        KV_Process_Initialize();
        sched_yield();
        KV_Process_Finalize();
        r->cycles++;
    }
    return nullptr;
}

}  // namespace

TEST(Threads, StartAndJoinWhileInitializeAndFinalizeRace) {
    g_Frees = 0;
    Racer racer;
    RawThread t(InitFinalizeLoop, &racer);
    RunRecord r;
    int started = 0;
    for (int round = 0; round < 8; round++) {
        std::vector<_KV_HTHREAD*> h;
        for (int i = 0; i < 64; i++) {
            _KV_HTHREAD* x = KV_Thread_Create(0, 0, MarkRun, &r);
            // A null handle must not reach the wait. The check on started still demands all 512
            // creations, so a failed one is not hidden.
            if (x)
                h.push_back(x);
        }
        started += (int)h.size();
        EXPECT_EQ(KV_Thread_WaitForMultipleThreads(h.data(), (int)h.size()), 0);
    }
    // The loop sees the flag only at its top, so it always completes its Finalize before the join
    // returns. Racer lives on this stack and must outlast that thread.
    racer.stop = true;
    t.Join();
    KV_Process_Finalize();
    EXPECT_EQ(started, 8 * 64);
    // A thread that starts between Finalize and the next Initialize skips its function, so the
    // number of runs has only an upper bound.
    EXPECT_LE(r.runs, started);
    // Private data is freed at most once, by the thread's end or by a
    // Finalize that ran while it lived (ASan reports any second free).
    EXPECT_LE(g_Frees.load(), r.withContext.load());
    // Without a single completed cycle the rounds above would have raced against nothing.
    EXPECT_GT(racer.cycles, 0);
    EXPECT_EQ(KV_Process_GetContext(), nullptr);
}

// ---- priorities ----

namespace {

// Records what the runtime asks the scheduler and answers from it.
struct SchedRecorder {
    // The seam takes plain function pointers without a context argument, so the recorded state has
    // to be static.
    static int s_Policy;
    static int s_Priority;
    static int s_Sets;
    static int Get(pthread_t, int* policy, struct sched_param* param) {
        *policy = s_Policy;
        param->sched_priority = s_Priority;
        return 0;
    }
    // Stores the request where Get finds it, so a priority that was set can be read back without
    // touching the real scheduler.
    static int Set(pthread_t, int policy, const struct sched_param* param) {
        s_Policy = policy;
        s_Priority = param->sched_priority;
        s_Sets++;
        return 0;
    }
    static int Min(int) { return 1; }
    static int Max(int) { return 99; }
};
// The initial -1 lies outside the range 1 to 99 and cannot be mistaken for a priority that was
// set.
int SchedRecorder::s_Policy = -1;
int SchedRecorder::s_Priority = -1;
int SchedRecorder::s_Sets = 0;

const KVCRT_SchedCalls kRecorder = {SchedRecorder::Get, SchedRecorder::Set, SchedRecorder::Min,
                                    SchedRecorder::Max};

void* Nothing(void*) {
    return nullptr;
}

}  // namespace

TEST_F(ProcessFixture, PrioritiesThroughTheSchedulingSeam) {
    const KVCRT_SchedCalls* before = KVCRT_SetSchedCalls(&kRecorder);
    _KV_HTHREAD* self = KV_Thread_GetHandle();
    struct Case {
        int priority;
        // The expected values are (priority + 2) * 25, with 0 and 100 pulled into the range 1 to
        // 99: -1 gives 25 and 2 gives 99. The priorities 3 and -3 are out of range and get the 50
        // of priority 0.
        int expected;
    } cases[] = {{3, 50}, {-2, 1}, {-1, 25}, {0, 50}, {1, 75}, {2, 99}, {-3, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.priority);
        EXPECT_EQ(KV_Thread_SetPriority(self, c.priority), 0);
        EXPECT_EQ(SchedRecorder::s_Policy, SCHED_OTHER);
        EXPECT_EQ(SchedRecorder::s_Priority, c.expected);
    }
    EXPECT_EQ(KV_Thread_SetPriority(self, -2), 0);
    EXPECT_EQ(KV_Thread_GetPriority(self), -2);
    // Written directly, past Set, to test the way back alone: 99 / 25 - 2 is 1.96, which rounds to
    // 2.
    SchedRecorder::s_Priority = 99;
    EXPECT_EQ(KV_Thread_GetPriority(self), 2);
    SchedRecorder::s_Priority = 62;  // 0.48 rounds to 0, 63 (0.52) to 1
    EXPECT_EQ(KV_Thread_GetPriority(self), 0);
    SchedRecorder::s_Priority = 63;
    EXPECT_EQ(KV_Thread_GetPriority(self), 1);

    // A new thread applies its own priority before its function runs.
    int sets = SchedRecorder::s_Sets;
    _KV_HTHREAD* h = KV_Thread_Create(1, 0, Nothing, nullptr);
    EXPECT_EQ(KV_Thread_WaitForSingleThread(h), 0);
    // Exactly one request came from the new thread; the join makes it certain that it has been
    // recorded by now.
    EXPECT_EQ(SchedRecorder::s_Sets, sets + 1);
    EXPECT_EQ(SchedRecorder::s_Priority, 75);
    // Puts the former calls back so that later tests do not talk to the recorder, and confirms
    // that the recorder was still installed until here.
    EXPECT_EQ(KVCRT_SetSchedCalls(before), &kRecorder);
}

TEST_F(ProcessFixture, RealSchedulerRefusesButThreadsStillRun) {
    _KV_HTHREAD* self = KV_Thread_GetHandle();
    // SCHED_OTHER has the one level 0 on Linux.
    EXPECT_EQ(KV_Thread_SetPriority(self, 2), EINVAL);
    // The refused request leaves the thread at priority 0.
    EXPECT_EQ(KV_Thread_GetPriority(self), 0);
    RunRecord r;
    // The new thread's own priority request is refused in the same way, which must not keep its
    // function from running.
    _KV_HTHREAD* h = KV_Thread_Create(2, 0, MarkRun, &r);
    EXPECT_EQ(KV_Thread_WaitForSingleThread(h), 0);
    EXPECT_EQ(r.runs, 1);
}
