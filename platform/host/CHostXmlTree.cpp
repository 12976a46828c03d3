// Parsed trees whose elements, names, texts and child arrays come from a few
// large blocks: a reply of thousands of entries is made and freed without one
// heap call per record.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CHostXml.h"
#include "kv_memory.h"
#include "kv_objectutil.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KV_TREE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KV_TREE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KV_TREE_POISON(p, n) ((void)(p), (void)(n))
#define KV_TREE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Blocks of freed trees, kept for the next ones: a fresh block costs the
// system a zeroed page at each first touch. Under AddressSanitizer none is
// kept, so that a freed tree stays unreachable.
class SpareBlocks {
public:
    void* Take(size_t size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < m_blocks.size(); ++i) {
            if (m_blocks[i].second != size)
                continue;
            void* p = m_blocks[i].first;
            m_bytes -= size;
            m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(i));
            return p;
        }
        return nullptr;
    }
    void Give(void* p, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
        (void)size;
#else
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bytes + size <= kLimit) {
                m_blocks.emplace_back(p, size);
                m_bytes += size;
                return;
            }
        }
#endif
        KVMEM_DefaultFree(p, 0);
    }

private:
    static constexpr size_t kLimit = 32 * 1024 * 1024;
    std::mutex m_mutex;
    std::vector<std::pair<void*, size_t>> m_blocks;
    size_t m_bytes = 0;
};

SpareBlocks& Spares() {
    static auto* spares = new SpareBlocks;
    return *spares;
}

// An allocator over blocks of the default manager. Each record carries its
// size just before it, records start aligned for any type; a record is
// never given back alone, only with its block. What it did not make (the
// record of a root another tree adopted, an array grown elsewhere) goes to
// the default manager.
class TreeArena : public _IKV_Allocator {
public:
    TreeArena()
        : _IKV_Allocator{AllocDebugSlot, AllocSlot, ReallocDebugSlot, ReallocSlot, FreeSlot} {}
    ~TreeArena() {
        for (const Block& b : m_blocks) {
            KV_TREE_UNPOISON(b.base, b.size);
            Spares().Give(b.base, b.size);
        }
    }
    TreeArena(const TreeArena&) = delete;
    TreeArena& operator=(const TreeArena&) = delete;

    void* Take(size_t size) {
        if (size > kLargest)
            return nullptr;
        const size_t need = kHeader + Span(size);
        Block* to = m_blocks.empty() ? nullptr : &m_blocks.back();
        if (!to || to->size - to->used < need) {
            to = Grow(need);
            if (!to)
                return nullptr;
        }
        Block& b = *to;
        uint8* record = b.base + b.used + kHeader;
        b.used += need;
        KV_TREE_UNPOISON(record - sizeof(size_t), sizeof(size_t) + size);
        SizeOf(record) = size;
        KV_TREE_POISON(record - sizeof(size_t), sizeof(size_t));
        return record;
    }

    void* Resize(void* p, size_t size) {
        if (!p)
            return Take(size);
        if (!Owns(p))
            return KVMEM_DefaultRealloc2(p, size, 1, 0);
        const size_t old = ReadSize(p);
        if (size <= Span(old)) {
            KV_TREE_POISON(static_cast<uint8*>(p) + size, Span(old) - size);
            KV_TREE_UNPOISON(p, size);
            WriteSize(p, size);
            return p;
        }
        // The newest record grows where it stands when its block has room.
        Block& last = m_blocks.back();
        uint8* record = static_cast<uint8*>(p);
        if (size <= kLargest && record >= last.base &&
            record + Span(old) == last.base + last.used &&
            size_t(record - last.base) + Span(size) <= last.size) {
            last.used = size_t(record - last.base) + Span(size);
            KV_TREE_UNPOISON(p, size);
            WriteSize(p, size);
            return p;
        }
        // A record left behind stays in its block: one that keeps growing
        // (an array a caller appends to) moves out to the default manager
        // once it is large, so that its old copies do not pile up here.
        void* moved = size < kMoveOut ? Take(size) : KVMEM_DefaultAlloc2(size, 1, 0);
        if (moved)
            memcpy(moved, p, old);
        return moved;
    }

    void Give(void* p) {
        if (p && !Owns(p))
            KVMEM_DefaultFree(p, 0);
    }

private:
    struct Block {
        uint8* base;
        size_t size;
        size_t used;
    };
    static constexpr size_t kAlign = alignof(std::max_align_t);
    static constexpr size_t kHeader = kAlign;  // the size sits in its last bytes
    static constexpr size_t kFirstBlock = 64 * 1024;
    static constexpr size_t kMaxBlock = 4 * 1024 * 1024;
    static constexpr size_t kLargest = size_t(1) << 40;
    static constexpr size_t kMoveOut = 4096;

    // The room a record takes: never none, so that no record ends a block.
    static size_t Span(size_t n) { return n == 0 ? kAlign : (n + kAlign - 1) & ~(kAlign - 1); }
    static size_t& SizeOf(void* record) {
        return *reinterpret_cast<size_t*>(static_cast<uint8*>(record) - sizeof(size_t));
    }
    // The size word is poisoned between uses under AddressSanitizer, so that
    // a record's overrun into the next one's is reported.
    static size_t ReadSize(void* record) {
        KV_TREE_UNPOISON(static_cast<uint8*>(record) - sizeof(size_t), sizeof(size_t));
        const size_t size = SizeOf(record);
        KV_TREE_POISON(static_cast<uint8*>(record) - sizeof(size_t), sizeof(size_t));
        return size;
    }
    static void WriteSize(void* record, size_t size) {
        KV_TREE_UNPOISON(static_cast<uint8*>(record) - sizeof(size_t), sizeof(size_t));
        SizeOf(record) = size;
        KV_TREE_POISON(static_cast<uint8*>(record) - sizeof(size_t), sizeof(size_t));
    }

    // A block with room for need bytes, or null.
    Block* Grow(size_t need) {
        size_t size =
            m_blocks.empty() ? kFirstBlock : std::min(m_blocks.back().size * 2, kMaxBlock);
        // A record larger than a quarter of a block gets a block of its own.
        if (need > size / 4)
            size = std::max(size, need);
        void* base = Spares().Take(size);
        if (!base)
            base = KVMEM_DefaultAlloc2(size, 1, KVMEM_NONLEAVE);
        if (!base)
            return nullptr;
        KV_TREE_POISON(base, size);
        const Block b{static_cast<uint8*>(base), size, 0};
        const auto at = std::upper_bound(
            m_sorted.begin(), m_sorted.end(), b.base,
            [](const uint8* p, const std::pair<uint8*, uint8*>& r) { return p < r.first; });
        m_sorted.insert(at, {b.base, b.base + size});
        // A block of its own goes before the current one, which stays current.
        if (size == need && !m_blocks.empty()) {
            m_blocks.insert(m_blocks.end() - 1, b);
            return &m_blocks[m_blocks.size() - 2];
        }
        m_blocks.push_back(b);
        return &m_blocks.back();
    }

    bool Owns(const void* p) const {
        const uint8* q = static_cast<const uint8*>(p);
        auto at = std::upper_bound(
            m_sorted.begin(), m_sorted.end(), q,
            [](const uint8* v, const std::pair<uint8*, uint8*>& r) { return v < r.first; });
        if (at == m_sorted.begin())
            return false;
        --at;
        return q >= at->first && q < at->second;
    }

    static TreeArena* Of(_IKV_Allocator* a) { return static_cast<TreeArena*>(a); }
    static void* AllocSlot(_IKV_Allocator* a, size_t size) { return Of(a)->Take(size); }
    static void* AllocDebugSlot(_IKV_Allocator* a, size_t size, const char*, int) {
        return Of(a)->Take(size);
    }
    static void* ReallocSlot(_IKV_Allocator* a, void* p, size_t size) {
        return Of(a)->Resize(p, size);
    }
    static void* ReallocDebugSlot(_IKV_Allocator* a, void* p, size_t size, const char*, int) {
        return Of(a)->Resize(p, size);
    }
    static void FreeSlot(_IKV_Allocator* a, void* p) { Of(a)->Give(p); }

    std::vector<Block> m_blocks;  // the last one is filled
    std::vector<std::pair<uint8*, uint8*>> m_sorted;
};

// The blocks a root's tree uses: its own and those of the trees it adopted.
// A tree that nothing changed since it was parsed holds only records of its
// own blocks below its root and is freed without a walk; any other is walked,
// each record going where it came from.
struct Holdings {
    std::vector<TreeArena*> arenas;
    bool untouched = true;
};

std::mutex s_mutex;
std::unordered_map<const CXML_Element*, Holdings>& Roots() {
    static auto* roots = new std::unordered_map<const CXML_Element*, Holdings>;
    return *roots;
}

const CXML_Element* RootOf(const CXML_Element* e) {
    while (e->m_pParent)
        e = e->m_pParent;
    return e;
}

// Moves a parsed root's content into a record of the default manager, so
// that whoever comes to own the root frees it as any other root.
CXML_Element* Rehome(CXML_Element* parsed, TreeArena* arena) {
    auto* root = new CXML_Element(arena);
    if (!root)
        return nullptr;
    std::swap(root->m_QSpaceName, parsed->m_QSpaceName);
    std::swap(root->m_TagName, parsed->m_TagName);
    std::swap(root->m_AttrMap.m_pMap, parsed->m_AttrMap.m_pMap);
    CKV_BasicArray& to = root->m_Children;
    CKV_BasicArray& from = parsed->m_Children;
    std::swap(to.m_pData, from.m_pData);
    std::swap(to.m_nSize, from.m_nSize);
    std::swap(to.m_nMaxSize, from.m_nMaxSize);
    std::swap(to.m_nGrowBy, from.m_nGrowBy);
    for (uint32 i = 0; i < root->CountChildren(); ++i)
        if (CXML_Element* child = root->GetElement(i))
            child->m_pParent = root;
    KV_XML_DestroyElement(parsed, arena);
    return root;
}
}  // namespace

CXML_Element* CHostXml::ParseTree(const void* data, size_t size, bool saveSpaces) {
    auto* arena = new TreeArena;
    CXML_Element* parsed = CXML_Element::Parse(data, size, saveSpaces, nullptr, arena);
    CXML_Element* root = parsed ? Rehome(parsed, arena) : nullptr;
    if (!root) {
        if (parsed)
            KV_XML_DestroyElement(parsed, arena);
        delete arena;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(s_mutex);
    Roots()[root].arenas.push_back(arena);
    return root;
}

void CHostXml::Adopted(const CXML_Element* parent, const CXML_Element* child) {
    std::lock_guard<std::mutex> lock(s_mutex);
    auto& roots = Roots();
    const CXML_Element* top = RootOf(parent);
    auto from = roots.find(child);
    if (from == roots.end())
        return;  // nothing to carry over
    Holdings moved = std::move(from->second);
    roots.erase(from);
    Holdings& to = roots[top];
    to.arenas.insert(to.arenas.end(), moved.arenas.begin(), moved.arenas.end());
    to.untouched = false;
}

void CHostXml::ReleaseTree(CXML_Element* root) {
    if (!root)
        return;
    Holdings held;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        auto& roots = Roots();
        auto it = roots.find(root);
        if (it != roots.end()) {
            held = std::move(it->second);
            roots.erase(it);
        }
    }
    CHostXml::VoidCursors();
    if (held.untouched && held.arenas.size() == 1)
        CXML_Element::operator delete(root);  // the rest is in the blocks
    else
        delete root;
    for (TreeArena* a : held.arenas)
        delete a;
}

void CHostXml::TreesChanged() {
    std::lock_guard<std::mutex> lock(s_mutex);
    for (auto& entry : Roots())
        entry.second.untouched = false;
}
