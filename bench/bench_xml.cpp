// Parse throughput and peak memory of CXML_Element::Parse beside expat
// (building a tree of the same shape: UTF-8 names, wide values and texts),
// libxml2's xmlReadMemory and pugixml, on a generated 2 MB document and on
// shared-mime-info's freedesktop.org.xml. Ends with the ratios; the goal is
// against expat and libxml2, pugixml is printed for reference.
//
// Then the growth of the cost: documents that stress one step (references in
// a long text run or attribute value, many distinct attributes, attribute
// names made to collide in an unseeded hash, many siblings), each parsed at
// size n and 2n, beside expat. The printed ratio t(2n)/t(n) is about 2 where
// the cost grows linearly and about 4 where it is quadratic. The siblings are
// parsed once more through an allocator whose Realloc always copies, as a
// sanitizer's does: growth by fixed steps shows there even where the system's
// realloc grows in place.
//
//   bench_xml [google benchmark flags]   (default: 9 shuffled repetitions, medians)
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <malloc.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "kv_xml.h"

namespace {

const char* kRealFile = "/usr/share/mime/packages/freedesktop.org.xml";

// A reply-like document of about 2 MB: nested records with attributes,
// references, UTF-8 text and some comments and CDATA.
std::string Generated() {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog version=\"2\">\n";
    unsigned seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
    const char* words[] = {
        "alpha",  "beta",   "gamma &amp; delta", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
        "module", "update", "x &lt; y"};
    int i = 0;
    while (s.size() < 2 * 1024 * 1024) {
        s += "  <module name=\"mod" + std::to_string(i) + "\" version=\"1." +
             std::to_string(next() % 100) + "\" size=\"" + std::to_string(next() % 1000000) +
             "\" url=\"https://example.invalid/p?id=" + std::to_string(i) + "&amp;k=v\">\n";
        s += "    <description lang=\"en\">";
        for (int w = 0; w < 6; w++)
            s += std::string(words[next() % 8]) + " ";
        s += "</description>\n";
        if (i % 5 == 0)
            s += "    <!-- note " + std::to_string(i) + " -->\n";
        if (i % 7 == 0)
            s += "    <notes><![CDATA[raw <text> & more]]></notes>\n";
        s += "    <files><file name=\"setup" + std::to_string(i) +
             ".pkg\" iscommon=\"1\"/><file name=\"readme.txt\"/></files>\n  </module>\n";
        i++;
    }
    s += "</catalog>\n";
    return s;
}

std::string ReadFile(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Doc {
    const char* label;
    std::string data;
};

std::vector<Doc>& Docs() {
    static std::vector<Doc> docs;
    return docs;
}

// ---- expat building a tree of the same shape as ours

struct ENode {
    std::string name;
    std::vector<std::pair<std::string, std::wstring>> attrs;
    std::vector<std::unique_ptr<ENode>> children;  // elements
    std::vector<std::wstring> texts;
    ENode* parent = nullptr;
};

void Widen(const char* s, size_t n, std::wstring& out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        unsigned v = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < n; k++)
            v = (v << 6) | (p[i + k] & 0x3F);
        out += (wchar_t)v;
        i += extra + 1;
    }
}

struct EState {
    std::unique_ptr<ENode> root;
    ENode* cur = nullptr;
    std::wstring text;
    void Flush() {
        if (cur && !text.empty())
            cur->texts.push_back(text);
        text.clear();
    }
};

void XMLCALL EStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    EState* st = static_cast<EState*>(ud);
    st->Flush();
    ENode* n = new ENode;
    n->name = name;
    for (int i = 0; atts[i]; i += 2) {
        std::wstring v;
        Widen(atts[i + 1], strlen(atts[i + 1]), v);
        n->attrs.emplace_back(atts[i], std::move(v));
    }
    if (st->cur) {
        n->parent = st->cur;
        st->cur->children.emplace_back(n);
    } else {
        st->root.reset(n);
    }
    st->cur = n;
}

void XMLCALL EEnd(void* ud, const XML_Char*) {
    EState* st = static_cast<EState*>(ud);
    st->Flush();
    st->cur = st->cur->parent;
}

void XMLCALL EChars(void* ud, const XML_Char* s, int len) {
    Widen(s, (size_t)len, static_cast<EState*>(ud)->text);
}

bool ParseExpat(const std::string& d) {
    EState st;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &st);
    XML_SetElementHandler(p, EStart, EEnd);
    XML_SetCharacterDataHandler(p, EChars);
    bool ok = XML_Parse(p, d.data(), (int)d.size(), 1) == XML_STATUS_OK && st.root;
    XML_ParserFree(p);
    return ok;
}

bool ParseOurs(const std::string& d) {
    CXML_Element* e = CXML_Element::Parse(d.data(), d.size());
    bool ok = e != nullptr;
    delete e;
    return ok;
}

bool ParseLibxml2(const std::string& d) {
    xmlDocPtr doc = xmlReadMemory(d.data(), (int)d.size(), "doc.xml", nullptr, XML_PARSE_NONET);
    bool ok = doc != nullptr;
    xmlFreeDoc(doc);
    return ok;
}

bool ParsePugixml(const std::string& d) {
    pugi::xml_document doc;
    return (bool)doc.load_buffer(d.data(), d.size());
}

// An allocator whose Realloc always moves the block.
void* CopyAllocDebug(_IKV_Allocator*, size_t n, const char*, int) {
    return malloc(n);
}
void* CopyAlloc(_IKV_Allocator*, size_t n) {
    return malloc(n);
}
void* CopyRealloc(_IKV_Allocator*, void* p, size_t n) {
    void* q = malloc(n ? n : 1);
    if (q && p) {
        size_t old = malloc_usable_size(p);
        memcpy(q, p, old < n ? old : n);
        free(p);
    }
    return q;
}
void* CopyReallocDebug(_IKV_Allocator* a, void* p, size_t n, const char*, int) {
    return CopyRealloc(a, p, n);
}
void CopyFree(_IKV_Allocator*, void* p) {
    free(p);
}
_IKV_Allocator g_CopyingAllocator = {CopyAllocDebug, CopyAlloc, CopyReallocDebug, CopyRealloc,
                                     CopyFree};

bool ParseOursCopying(const std::string& d) {
    CXML_Element* e = CXML_Element::Parse(d.data(), d.size(), false, nullptr, &g_CopyingAllocator);
    bool ok = e != nullptr;
    KV_XML_DestroyElement(e, &g_CopyingAllocator);
    return ok;
}

typedef bool (*ParseFn)(const std::string&);

struct Parser {
    const char* name;
    ParseFn fn;
} kParsers[] = {{"kavri", ParseOurs},
                {"expat_tree", ParseExpat},
                {"libxml2", ParseLibxml2},
                {"pugixml", ParsePugixml}};

void BM_Parse(benchmark::State& state, ParseFn fn, const Doc* doc) {
    for (auto _ : state) {
        if (!fn(doc->data))
            state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc->data.size());
}

// ---- growth of the cost with the size of one construct

std::string Repeat(const std::string& unit, size_t n) {
    std::string s;
    s.reserve(unit.size() * n);
    for (size_t i = 0; i < n; i++)
        s += unit;
    return s;
}

std::string RefsInText(size_t n) {
    return "<r>" + Repeat("&amp;", n) + "</r>";
}
// Escaped markup as SOAP answers carry it.
std::string EscapedMarkup(size_t n) {
    return "<r>" + Repeat("&lt;row a=&quot;1&quot;/&gt;", n) + "</r>";
}
std::string RefsInAttribute(size_t n) {
    return "<r a=\"" + Repeat("&amp;", n) + "\"/>";
}
std::string DistinctAttributes(size_t n) {
    std::string s = "<r";
    for (size_t i = 0; i < n; i++)
        s += " a" + std::to_string(i) + "=\"\"";
    return s + "/>";
}
std::string Siblings(size_t n) {
    return "<r>" + Repeat("<a/>", n) + "</r>";
}

// Attribute names whose unseeded FNV-1a (over prefix, ":" and name, as a
// table of names keyed that way would hash them) is one and the same 32-bit
// value, so they share a slot at any table size. Each name is "a" and 16
// blocks of 4 letters or digits; for each block two choices lead from the
// same state to the same state (found by a birthday search), which gives
// 2^16 distinct names.
std::string CollidingAttributes(size_t n) {
    static std::vector<std::string> names;
    if (names.empty()) {
        const char alnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        auto step = [](uint32_t h, const std::string& bytes) {
            for (unsigned char c : bytes)
                h = (h ^ c) * 16777619u;
            return h;
        };
        uint32_t state = step(2166136261u, ":a");
        unsigned seed = 1;
        std::vector<std::pair<std::string, std::string>> pairs;
        while (pairs.size() < 16) {
            std::map<uint32_t, std::string> seen;
            for (;;) {
                std::string block(4, ' ');
                for (char& c : block) {
                    seed = seed * 1103515245u + 12345u;
                    c = alnum[(seed >> 16) % 62];
                }
                uint32_t h = step(state, block);
                auto it = seen.find(h);
                if (it != seen.end() && it->second != block) {
                    pairs.emplace_back(it->second, block);
                    state = h;
                    break;
                }
                seen[h] = block;
            }
        }
        for (size_t k = 0; k < ((size_t)1 << pairs.size()); k++) {
            std::string name = "a";
            for (size_t b = 0; b < pairs.size(); b++)
                name += (k >> b) & 1 ? pairs[b].second : pairs[b].first;
            names.push_back(name);
        }
    }
    std::string s = "<r";
    for (size_t i = 0; i < n && i < names.size(); i++)
        s += " " + names[i] + "=\"\"";
    return s + "/>";
}

struct Growth {
    const char* label;
    std::string (*make)(size_t);
    size_t n;
    std::string small, large;  // n and 2n
};

std::vector<Growth>& Growths() {
    static std::vector<Growth> g = {
        {"refs_in_text", RefsInText, 400000, {}, {}},
        {"escaped_markup", EscapedMarkup, 80000, {}, {}},
        {"refs_in_attr", RefsInAttribute, 400000, {}, {}},
        {"distinct_attrs", DistinctAttributes, 100000, {}, {}},
        {"colliding_attrs", CollidingAttributes, 32768, {}, {}},
        {"siblings", Siblings, 400000, {}, {}},
    };
    return g;
}

struct GrowthParser {
    const char* name;
    ParseFn fn;
    bool siblingsOnly;
} kGrowthParsers[] = {{"kavri", ParseOurs, false},
                      {"expat_tree", ParseExpat, false},
                      {"kavri_copying", ParseOursCopying, true}};

void BM_ParseText(benchmark::State& state, ParseFn fn, const std::string* doc) {
    for (auto _ : state) {
        if (!fn(*doc))
            state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc->size());
}

}  // namespace

int main(int argc, char** argv) {
    Docs().push_back({"generated", Generated()});
    std::string real = ReadFile(kRealFile);
    if (!real.empty())
        Docs().push_back({"freedesktop", real});
    else
        fprintf(stderr, "%s missing: only the generated document is measured\n", kRealFile);

    // Memory first, while the heap holds little that a child could reuse.
    std::map<std::string, long> peak;
    for (const Doc& d : Docs())
        for (const Parser& p : kParsers)
            peak[std::string(p.name) + "/" + d.label] = KV_PeakGrowthKb([&] { p.fn(d.data); });

    for (const Doc& d : Docs())
        for (const Parser& p : kParsers)
            benchmark::RegisterBenchmark((std::string("parse/") + p.name + "/" + d.label).c_str(),
                                         BM_Parse, p.fn, &d)
                ->Unit(benchmark::kMillisecond);
    for (Growth& g : Growths()) {
        g.small = g.make(g.n);
        g.large = g.make(2 * g.n);
        for (const GrowthParser& p : kGrowthParsers) {
            if (p.siblingsOnly && g.make != Siblings)
                continue;
            std::string base = std::string("growth/") + g.label + "/" + p.name;
            benchmark::RegisterBenchmark((base + "/n").c_str(), BM_ParseText, p.fn, &g.small)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.1);
            benchmark::RegisterBenchmark((base + "/2n").c_str(), BM_ParseText, p.fn, &g.large)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.1);
        }
    }
    // Each parser runs nine times, shuffled with the others; the medians are compared.
    KV_InitializeRepeated(argc, argv, 9);
    CKV_RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\n%-12s %-11s %9s %8s %10s %12s\n", "document", "parser", "MB/s", "peak KiB",
           "time/ours", "peak/ours");
    for (const Doc& d : Docs()) {
        std::string ours = std::string("parse/kavri/") + d.label;
        double t0 = reporter.Time(ours);
        long m0 = peak[std::string("kavri/") + d.label];
        for (const Parser& p : kParsers) {
            std::string key = std::string(p.name) + "/" + d.label;
            double t = reporter.Time("parse/" + key);
            double mbs = t > 0 ? d.data.size() / 1048576.0 / (t / 1000.0) : 0;
            printf("%-12s %-11s %9.1f %8ld %10.2f %12.2f\n", d.label, p.name, mbs, peak[key],
                   t0 > 0 ? t / t0 : 0, m0 > 0 ? (double)peak[key] / m0 : 0);
        }
    }
    printf(
        "time/ours above 1 means the other parser is slower; goal: expat_tree and libxml2 "
        "above 1; pugixml is shown for reference.\n");

    printf("\n%-15s %-14s %9s %10s %10s %10s\n", "growth", "parser", "n", "t(n) ms", "t(2n) ms",
           "t(2n)/t(n)");
    for (const Growth& g : Growths()) {
        for (const GrowthParser& p : kGrowthParsers) {
            std::string base = std::string("growth/") + g.label + "/" + p.name;
            if (!reporter.Has(base + "/n") || !reporter.Has(base + "/2n"))
                continue;
            double t1 = reporter.Time(base + "/n"), t2 = reporter.Time(base + "/2n");
            printf("%-15s %-14s %9zu %10.2f %10.2f %10.2f\n", g.label, p.name, g.n, t1, t2,
                   t1 > 0 ? t2 / t1 : 0);
        }
    }
    printf(
        "t(2n)/t(n): about 2 is linear growth, about 4 quadratic; goal: about 2 for every "
        "row.\n");
    return 0;
}
