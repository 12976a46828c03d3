// Built at -O2 together with the memory manager: with operator new and the
// constructors visible to the optimiser, stores into the object's storage made
// before construction may be dropped, so the allocator must live outside it.
#include <gtest/gtest.h>

#include <string.h>

#include "base_tools.h"
#include "kv_memory.h"

using kvtest::CountingAllocator;

namespace {

struct Node : CKV_AllocObject {
    Node() : first(nullptr), second(7) {}
    void* first;  // sits where a first-word allocator would be
    int second;
};

struct Wiper : CKV_AllocObject {
    Wiper() { memset(static_cast<void*>(this), 0, sizeof(*this)); }
    long words[2];
};

template <typename T>
__attribute__((noinline)) T* Make(_IKV_Allocator* a) {
    return new (a) T;
}

}  // namespace

TEST(AllocObjectOptimised, AllocatorKeptAcrossConstruction) {
    CountingAllocator a;
    for (int i = 0; i < 3; ++i) {
        Node* n = new (&a) Node;
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->first, nullptr);
        EXPECT_EQ(n->second, 7);
        delete n;
        Wiper* w = Make<Wiper>(&a);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(CKV_AllocObject::GetAllocatorOf(w), &a);
        delete w;
    }
    EXPECT_EQ(a.allocs, 6);
    EXPECT_EQ(a.frees, 6);
}
