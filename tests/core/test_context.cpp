// Process and thread contexts: private data, last errors, the thread
// handler and the try frames behind KV_TRY.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv_context.h"

namespace {

std::vector<std::string> g_Log;

void LogFree(void* data) {
    g_Log.push_back(std::string("free ") + static_cast<const char*>(data));
}

struct LoggedObject : public CKV_DestructObject {
    explicit LoggedObject(const char* n) : name(n) {}
    ~LoggedObject() override { g_Log.push_back(std::string("delete ") + name); }
    const char* name;
};

char kA[] = "a", kB[] = "b", kC[] = "c";
int g_Key1, g_Key2, g_Key3;

class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Log.clear();
        KV_Process_Initialize();
    }
    void TearDown() override { KV_Process_Finalize(); }
};

}  // namespace

TEST(Context, WithoutAContextEverythingIsEmpty) {
    ASSERT_EQ(KV_Process_GetContext(), nullptr);
    EXPECT_EQ(KV_Process_GetPrivateData(), nullptr);
    EXPECT_EQ(KV_Process_GetPrivateData(&g_Key1), nullptr);
    KV_Process_SetPrivateData(&g_Key1, kA, LogFree);
    EXPECT_FALSE(KV_Process_RemovePrivateData(&g_Key1));
    EXPECT_EQ(KV_Thread_GetContext(), nullptr);
    EXPECT_EQ(KV_Thread_GetContext(KV_Thread_GetHandle()), nullptr);
    EXPECT_EQ(KV_Thread_GetLastError(), 0u);
    KV_Thread_SetLastError(5);
    EXPECT_EQ(KV_Thread_GetLastError(), 0u);
    EXPECT_EQ(KV_Thread_GetPrivateData(), nullptr);
    KV_Thread_SetPrivateData(&g_Key1, kA, LogFree);
    EXPECT_EQ(KV_Thread_GetPrivateData(&g_Key1), nullptr);
    EXPECT_EQ(KV_Thread_GetHandler(), 0u);
    KV_Thread_SetHandler(7);
    EXPECT_EQ(KV_Thread_GetHandler(), 0u);
    EXPECT_EQ(KV_Thread_GetExceptionContext(), nullptr);
    EXPECT_EQ(KV_GetCatchCode(), 0u);
    KV_Throw(3);  // returns: no frame to go to
    KV_Process_Finalize();
    EXPECT_TRUE(g_Log.empty());
    EXPECT_EQ(KV_Process_GetID(), (int)getpid());

    // Without a context a block runs its code unguarded and takes nothing.
    bool ran = false, handled = false;
    KV_TRY {
        ran = true;
        KV_Throw(4);
    }
    KV_CATCH_ALL {
        handled = true;
    }
    KV_END_TRY;
    EXPECT_TRUE(ran);
    EXPECT_FALSE(handled);
}

// One table over the private-data lists of the process and of the thread.
TEST_F(ContextTest, PrivateData) {
    struct List {
        const char* name;
        CKV_PrivateData* (*get)();
    } lists[] = {
        {"process", [] { return KV_Process_GetPrivateData(); }},
        {"thread", [] { return KV_Thread_GetPrivateData(); }},
    };
    for (const List& l : lists) {
        SCOPED_TRACE(l.name);
        g_Log.clear();
        CKV_PrivateData* d = l.get();
        ASSERT_NE(d, nullptr);
        d->SetPrivateData(nullptr, kA, LogFree);
        EXPECT_EQ(d->m_DataList.GetSize(), 0);

        // Replacing frees the old data once.
        d->SetPrivateData(&g_Key1, kA, LogFree);
        d->SetPrivateData(&g_Key1, kB, LogFree);
        EXPECT_EQ(d->GetPrivateData(&g_Key1), kB);
        EXPECT_EQ(g_Log, std::vector<std::string>({"free a"}));
        // The same pointer again is still in use: nothing is freed.
        d->SetPrivateData(&g_Key1, kB, LogFree);
        EXPECT_EQ(g_Log.size(), 1u);
        EXPECT_EQ(d->GetPrivateData(&g_Key1), kB);

        // Remove forgets without freeing.
        EXPECT_TRUE(d->RemovePrivateData(&g_Key1));
        EXPECT_FALSE(d->RemovePrivateData(&g_Key1));
        EXPECT_FALSE(d->RemovePrivateData(nullptr));
        EXPECT_EQ(d->GetPrivateData(&g_Key1), nullptr);
        EXPECT_EQ(d->GetPrivateData(nullptr), nullptr);
        EXPECT_EQ(g_Log.size(), 1u);

        // ClearAll frees in insertion order, objects through their destructor.
        d->SetPrivateObj(&g_Key2, new LoggedObject("x"));
        d->SetPrivateData(&g_Key1, kC, LogFree);
        d->SetPrivateData(&g_Key3, nullptr, LogFree);  // null data: nothing to free
        d->SetPrivateObj(&g_Key2, new LoggedObject("y"));
        d->ClearAll();
        EXPECT_EQ(g_Log, std::vector<std::string>({"free a", "delete x", "delete y", "free c"}));
        EXPECT_EQ(d->m_DataList.GetSize(), 0);
    }

    // The flat functions reach the same lists.
    g_Log.clear();
    KV_Process_SetPrivateData(&g_Key1, kA, LogFree);
    EXPECT_EQ(KV_Process_GetPrivateData(&g_Key1), kA);
    EXPECT_TRUE(KV_Process_RemovePrivateData(&g_Key1));
    KV_Thread_SetPrivateData(&g_Key1, kB, LogFree);
    EXPECT_EQ(KV_Thread_GetPrivateData(&g_Key1), kB);
    EXPECT_TRUE(KV_Thread_RemovePrivateData(&g_Key1));
    // What is left is freed by Finalize.
    KV_Process_SetPrivateData(&g_Key2, kA, LogFree);
    KV_Thread_SetPrivateData(&g_Key2, kB, LogFree);
    KV_Process_Finalize();
    EXPECT_EQ(g_Log, std::vector<std::string>({"free a", "free b"}));
}

TEST_F(ContextTest, LastErrorHandlerAndSecondInitialize) {
    CKV_ProcessContext* p = KV_Process_GetContext();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KV_Thread_GetContext(), KV_Thread_GetContext(KV_Thread_GetHandle()));
    EXPECT_EQ(KV_Thread_GetLastError(), 0u);
    KV_Thread_SetLastError(0xDEADBEEF);
    EXPECT_EQ(KV_Thread_GetLastError(), 0xDEADBEEFu);
    KV_Thread_SetHandler(0x1234);
    EXPECT_EQ(KV_Thread_GetHandler(), 0x1234u);
    KV_Process_Initialize();  // does nothing
    EXPECT_EQ(KV_Process_GetContext(), p);
    EXPECT_EQ(KV_Thread_GetLastError(), 0xDEADBEEFu);
    EXPECT_NE(KV_Thread_GetExceptionContext(), nullptr);
}

// ---- try frames ----

namespace {

int Top() {
    return KV_Thread_GetExceptionContext()->m_pContext->m_Top;
}

struct Tracked {
    static int s_Live;
    Tracked() { s_Live++; }
    ~Tracked() { s_Live--; }
};
int Tracked::s_Live = 0;

// Opens blocks to the given depth and throws at the innermost one that runs;
// reports the depth that ran and the code the innermost handler saw.
void Nest(int depth, int max, int& deepest, uint32& code) {
    KV_TRY {
        deepest = depth;
        if (depth < max)
            Nest(depth + 1, max, deepest, code);
        else
            KV_Throw(9);
    }
    KV_CATCH_ALL {
        if (code == 0)
            code = KV_GetCatchCode();
        KV_ContinueThrow();
    }
    KV_END_TRY;
}

}  // namespace

TEST_F(ContextTest, TryBlocks) {
    struct Case {
        const char* name;
        int thrown;        // 0: nothing thrown
        int caught;        // the KV_CATCH code
        bool all;          // the KV_CATCH_ALL handler counts
        const char* seen;  // which handler ran: "catch", "all" or ""
    } cases[] = {
        {"no throw", 0, 5, true, ""},
        {"catch", 5, 5, true, "catch"},
        {"catch all", 6, 5, true, "all"},
        {"code 256 is no exception", 256, 5, true, ""},
        {"256 still matches its own catch", 256, 256, true, "catch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        uint32 code = 0;
        KV_TRY {
            if (c.thrown)
                KV_Throw(c.thrown);
        }
        KV_CATCH(c.caught) {
            seen = "catch";
            code = KV_GetCatchCode();
        }
        KV_CATCH_ALL {
            if (c.all) {
                seen = "all";
                code = KV_GetCatchCode();
            }
        }
        KV_END_TRY;
        EXPECT_EQ(seen, c.seen);
        if (!seen.empty()) {
            EXPECT_EQ(code, (uint32)c.thrown);
        }
        EXPECT_EQ(Top(), -1);
    }

    // A code no handler takes ends at the outermost block.
    bool after = false;
    KV_TRY {
        KV_Throw(7);
    }
    KV_CATCH(5) {}
    KV_END_TRY;
    after = true;
    EXPECT_TRUE(after);
    EXPECT_EQ(Top(), -1);

    // KV_Throw(0) arrives as 1, as a jump with 0 would.
    uint32 code = 0;
    KV_TRY {
        KV_Throw(0);
    }
    KV_CATCH(1) {
        code = KV_GetCatchCode();
    }
    KV_END_TRY;
    EXPECT_EQ(code, 1u);

    // An untaken code and a rethrow both reach the enclosing block.
    std::vector<std::string> path;
    KV_TRY {
        KV_TRY {
            KV_Throw(7);
        }
        KV_CATCH(8) {
            path.push_back("inner 8");
        }
        KV_END_TRY;
        path.push_back("not reached");
    }
    KV_CATCH(7) {
        path.push_back("outer 7");
        KV_TRY {
            KV_Throw(11);
        }
        KV_CATCH(11) {
            path.push_back("handler's block 11");
            KV_ContinueThrow();
        }
        KV_END_TRY;
    }
    KV_END_TRY;
    EXPECT_EQ(path, std::vector<std::string>({"outer 7", "handler's block 11"}));
    EXPECT_EQ(Top(), -1);
}

TEST_F(ContextTest, TryBlocksNestTo510AndThe511thGets257) {
    int deepest = -1;
    uint32 code = 0;
    Nest(0, 600, deepest, code);
    // Frames 0..510 ran their code; the block on frame 511 ran none.
    EXPECT_EQ(deepest, 510);
    EXPECT_EQ(code, 257u);
    EXPECT_EQ(Top(), -1);

    deepest = -1;
    code = 0;
    Nest(0, 510, deepest, code);
    EXPECT_EQ(deepest, 510);
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(Top(), -1);
}

TEST_F(ContextTest, ManyRethrowsLeaveNoFrameOpen) {
    int outer = 0;
    for (int i = 0; i < 100000; i++) {
        KV_TRY {
            KV_TRY {
                KV_TRY {
                    KV_Throw(3);
                }
                KV_CATCH_ALL {
                    KV_ContinueThrow();
                }
                KV_END_TRY;
            }
            KV_CATCH(4) {}
            KV_END_TRY;  // untaken: passed on
        }
        KV_CATCH(3) {
            outer++;
        }
        KV_END_TRY;
    }
    EXPECT_EQ(outer, 100000);
    EXPECT_EQ(Top(), -1);
}

TEST_F(ContextTest, ObjectsBetweenThrowAndBlockAreDestroyed) {
    Tracked::s_Live = 0;
    bool caught = false;
    KV_TRY {
        Tracked a;
        std::string s(1000, 'x');  // heap memory that a skipped destructor would leak
        [&] {
            Tracked b;
            std::vector<int> v(100, 1);
            KV_Throw(12);
        }();
    }
    KV_CATCH(12) {
        caught = true;
        EXPECT_EQ(Tracked::s_Live, 0);
    }
    KV_END_TRY;
    EXPECT_TRUE(caught);
    EXPECT_EQ(Tracked::s_Live, 0);
    // A return out of the guarded code closes the frame too.
    auto early = [] {
        KV_TRY {
            return 1;
        }
        KV_END_TRY;
        return 0;
    };
    EXPECT_EQ(early(), 1);
    EXPECT_EQ(Top(), -1);
}

TEST_F(ContextTest, PushTryOnAFullStack) {
    CKV_ExceptionErrorContext* e = KV_Thread_GetExceptionContext()->m_pContext;
    EXPECT_FALSE(KV_Push_Try(nullptr));
    e->m_Top = 510;
    EXPECT_TRUE(KV_Push_Try(e));
    e->m_Top = 511;
    EXPECT_FALSE(KV_Push_Try(e));
    EXPECT_EQ(e->m_pFrames[511].m_Code, 257u);
    e->m_Top = -1;
}
