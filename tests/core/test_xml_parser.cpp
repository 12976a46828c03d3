// Reading rules of the parser: one table of documents and the trees they give,
// then the option flags, the block readers and the limits.
#include <algorithm>

#include "xml_test_util.h"

using namespace kvxml;

namespace {

struct Case {
    const char* name;
    std::string input;
    const char* tree;  // Short() form, "(null)" for no tree
};

const Case kCases[] = {
    // Start of the document.
    {"empty", "", "(null)"},
    {"only white space", " \n\t ", "(null)"},
    {"text before the root", "x<r/>", "(null)"},
    {"byte-order mark", "\xEF\xBB\xBF<r/>", "<r></>"},
    {"space between mark and tag", "\xEF\xBB\xBF <r/>", "(null)"},
    {"space before the mark", " \n\xEF\xBB\xBF<r/>", "<r></>"},
    {"vertical tab and form feed lead", "\v\f<r/>", "<r></>"},
    {"control byte leads", "\x01<r/>", "(null)"},
    {"end tag first", "</r>", "(null)"},
    {"empty first name", "< r/>", "(null)"},
    // References.
    {"predefined and numeric", "<r>x &amp; y &lt;&#65;&#x42;</r>", "<r>[x & y <AB]</>"},
    // Inside a numeric reference's run, bytes that are not digits of its
    // kind are skipped: the upper-case X too, so 41 reads as decimal.
    {"upper-case X is skipped", "<r>&#X41;</r>", "<r>[)]</>"},
    {"other name bytes are skipped", "<r>&#x4G1;&#6_5;&#6-5.;&#6:5;&#1x41;</r>",
     "<r>[AAAA\xc2\x8d]</>"},
    {"skipped bytes in an attribute", "<r a=\"&#X41;&#x4z2;\"/>", "<r a=)B></>"},
    {"a space ends the run", "<r>&#6 5;</r>", "<r>[&#6 5;]</>"},
    {"unknown name stays literal", "<r>a&foo;b</r>", "<r>[a&foo;b]</>"},
    {"lone ampersand stays text", "<r>a & b<c/>d</r>", "<r>[a & b]<c></>[d]</>"},
    {"ampersand in an attribute", "<r url=\"a?x=1&y=2\" z='1'/>", "<r url=a?x=1&y=2 z=1></>"},
    {"reference cut by a quote", "<r a=\"&amp\" b=\"&#12\"/>", "<r a=&amp b=&#12></>"},
    {"reference without digits", "<r>&#;&#x;&#X;</r>",
     "<r>[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]</>"},
    {"outside the character range",
     "<r>&#0;&#1;&#xD800;&#xDFFF;&#xFFFE;&#x110000;&#99999999999999999999;&#4294967361;</r>",
     "<r>[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
     "\xEF\xBF\xBD]</>"},
    {"range edges", "<r>&#9;x&#xD7FF;&#xE000;&#x10FFFF;</r>",
     "<r>[\\tx\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF]</>"},
    // Skipped constructs.
    {"comment keeps the text before it", "<r>t1<!--c-->t2</r>", "<r>[t1t2]</>"},
    {"processing instruction", "<r>t1<?pi x?>t2</r>", "<r>[t1t2]</>"},
    {"comment ending after extra hyphens", "<r>a<!-- x --->b</r>", "<r>[ab]</>"},
    {"pi ending after a question mark",
     "<r>a<?pi ?"
     "?>b<?q ??"
     "?>c</r>",
     "<r>[abc]</>"},
    {"cdata kept with its flag", "<r>a<![CDATA[<b>&amp;]]>c</r>", "<r>[a][!<b>&amp;][c]</>"},
    {"cdata ending after a bracket", "<r><![CDATA[a]]]></r>", "<r>[!a]]</>"},
    {"cdata of brackets", "<r><![CDATA[]]]]]></r>", "<r>[!]]]]</>"},
    {"empty cdata", "<r><![CDATA[]]></r>", "<r></>"},
    {"doctype with internal subset",
     "<!DOCTYPE r [<!ENTITY e \"x>\"><!-- ] > --><?p > ?>]><r>ok</r>", "<r>[ok]</>"},
    {"a single hyphen opens no comment", "<!-x><r>a<!-y>b<!---->c</r>", "<r>[abc]</>"},
    {"doctype without any comment", "<!DOCTYPE r SYSTEM \"r.dtd\"><r>x</r>", "<r>[x]</>"},
    // Only <!DOCTYPE passes over quotes and brackets; any other <! form
    // ends at its next ">".
    {"quote in a stray declaration", "<r><!x 'y>text<b/></r>", "<r>[text]<b></></>"},
    {"bracket in a stray declaration", "<r>a<!x [y>text<b/></r>", "<r>[atext]<b></></>"},
    {"quote in a stray prolog declaration", "<!ENTITY e \"a><r>x</r>", "<r>[x]</>"},
    {"lower-case doctype is a stray declaration", "<!doctype r [><r>x</r>", "<r>[x]</>"},
    {"doctype quote inside content", "<r>a<!DOCTYPE x 'y>z'>b</r>", "<r>[ab]</>"},
    {"declaration and comments in the prolog", "<?xml version=\"1.0\"?>\n<!-- c -->\n<?pi?><r/>",
     "<r></>"},
    // Names.
    {"prefix is the part before the last colon", "<a:b:c x:y:z=\"1\"/>", "<b:c y:z=1></>"},
    {"names may start with digits", "<r><1a/></r>", "<r><1a></></>"},
    {"utf-8 names and values", "<\xC3\xA9l \xC3\xA9=\"\xE2\x82\xAC\"/>",
     "<\xC3\xA9l \xC3\xA9=\xE2\x82\xAC></>"},
    // Attributes.
    {"both quote styles", "<r a='it\"s' b=\"it's\"/>", "<r a=it\"s b=it's></>"},
    {"repeated attribute keeps the first place", "<r a=\"1\" b=\"2\" a=\"3\"/>", "<r a=3 b=2></>"},
    // A repeat has the same prefix and the same local name.
    {"prefixed and plain name are two", "<r xml:lang=\"en\" lang=\"en-US\"/>",
     "<r xml:lang=en lang=en-US></>"},
    {"plain and prefixed name are two", "<r lang=\"en\" xml:lang=\"en-US\"/>",
     "<r lang=en xml:lang=en-US></>"},
    {"repeat with the same prefix", "<r a:x=\"1\" b:x=\"2\" x=\"3\" a:x=\"4\" x=\"5\"/>",
     "<r a:x=4 b:x=2 x=5></>"},
    {"unquoted value beginning with a letter", "<r a=b/>", "<r a=></>"},
    {"unquoted value beginning with a digit", "<r a=1/>", "(null)"},
    {"digit value inside a parent", "<p><r a=1/>tail</p>", "<p>[/>tail]</>"},
    {"attribute without equals ends the list", "<r a b=\"1\"/>", "(null)"},
    // Structure.
    {"crossed end tags", "<a><b></a></b>", "<a><b></></>"},
    {"start tag alone", "<a>", "<a></>"},
    {"text then end of input", "<a>text", "<a>[text]</>"},
    {"runs around a child", "<r>  x  <b/>  y  </r>", "<r>[x]<b></>[y]</>"},
    {"white space alone makes no text", "<r>\n  <a/>\n  <b> </b>\n</r>", "<r><a></><b></></>"},
    {"less-than followed by space", "<r>a < b</r>", "<r>[a][ b]</>"},
    {"trailing set is space, tab, CR, LF only", "<r>\vx\f</r>", "<r>[x\\x0c]</>"},
    {"only the root is read", "<a/><b/>", "<a></>"},
};

}  // namespace

TEST(XmlParser, ReadingRules) {
    for (const Case& c : kCases) {
        CXML_Element* e = ParseText(c.input);
        EXPECT_EQ(Short(e), c.tree) << c.name;
        delete e;
    }
}

// Past a few dozen attributes a tag finds its repeats through a hash; the
// rule stays that of the short tags: same prefix and local name, first
// place, last value.
TEST(XmlParser, RepeatsAmongManyAttributes) {
    const char* prefixes[] = {"", "a", "xml", "b"};
    unsigned seed = 7;
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 8; };
    std::string doc = "<r";
    std::vector<std::pair<std::string, std::string>> want;
    for (int i = 0; i < 2000; i++) {
        std::string prefix = prefixes[next() % 4];
        std::string qn = (prefix.empty() ? "" : prefix + ":") + "n" + std::to_string(next() % 300);
        std::string value = std::to_string(i);
        doc += " " + qn + "=\"" + value + "\"";
        auto it = std::find_if(
            want.begin(), want.end(),
            [&](const std::pair<std::string, std::string>& a) { return a.first == qn; });
        if (it != want.end())
            it->second = value;
        else
            want.emplace_back(qn, value);
    }
    doc += "><c x=\"1\" x=\"2\"/></r>";
    std::string tree = "<r";
    for (const auto& a : want)
        tree += " " + a.first + "=" + a.second;
    tree += "><c x=2></></>";
    ASSERT_GT(want.size(), 600u);
    CXML_Element* e = ParseText(doc);
    EXPECT_EQ(Short(e), tree);
    delete e;
}

TEST(XmlParser, SaveSpacesKeepsTrailingWhiteSpace) {
    CXML_Element* e = ParseText("<r>  x  <b/>  y  </r>", true);
    EXPECT_EQ(Short(e), "<r>[x  ]<b></>[y  ]</>");
    delete e;
}

TEST(XmlParser, RawContentKeepsAmpersandsAndLeadingSpace) {
    CXML_Element* e = ParseText("<r a=\"&lt;\"> a &amp; b</r>", false, true);
    EXPECT_EQ(Short(e), "<r a=<>[ a &amp; b]</>");
    delete e;
}

TEST(XmlParser, KeepSkippedSpaceCollectsTabsAndLineBreaks) {
    CXML_Element* e = ParseText("<r>\n\t<b/>\n x\n</r>", false, false, true);
    // The collected "\n\t" opens the first run untrimmed; "\n" after <b/>
    // joins the last run, which is trimmed.
    EXPECT_EQ(Short(e), "<r>[\\n\\t]<b></>[\\nx]</>");
    delete e;
}

TEST(XmlParser, ParsedSizeStopsAfterTheRoot) {
    const std::string doc = "<r/>   ";
    int64 parsed = -1;
    CXML_Element* e = CXML_Element::Parse(doc.data(), doc.size(), false, &parsed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(parsed, 4);
    delete e;

    const std::string open = "<r>abc";
    e = CXML_Element::Parse(open.data(), open.size(), false, &parsed);
    EXPECT_EQ(parsed, (int64)open.size());
    delete e;

    parsed = 77;
    EXPECT_EQ(CXML_Element::Parse("x", 1, false, &parsed), nullptr);
    EXPECT_EQ(parsed, 77) << "untouched when set-up fails";
}

TEST(XmlParser, NullSourcesGiveNull) {
    EXPECT_EQ(CXML_Element::Parse((const void*)nullptr, 10), nullptr);
    EXPECT_EQ(CXML_Element::Parse("<r/>", 0), nullptr);
    EXPECT_EQ(CXML_Element::Parse((IKV_FileRead*)nullptr), nullptr);
    EXPECT_EQ(CXML_Element::Parse((IKV_BufferRead*)nullptr), nullptr);
}

std::string Nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; i++)
        s += "<e>";
    s += "x";
    for (int i = 0; i < depth; i++)
        s += "</e>";
    return s;
}

TEST(XmlParser, NestingLimit) {
    CXML_Element* e = ParseText(Nested(CXML_Parser::kMaxDepth));
    ASSERT_NE(e, nullptr);
    int depth = 1;
    const CXML_Element* p = e;
    while (p->CountChildren() && p->GetChildType(0) == CXML_Element::Element) {
        p = p->GetElement(0);
        depth++;
    }
    EXPECT_EQ(depth, CXML_Parser::kMaxDepth);
    EXPECT_EQ(p->GetContent(0), L"x");
    delete e;

    EXPECT_EQ(ParseText(Nested(CXML_Parser::kMaxDepth + 1)), nullptr);
    // Far deeper input, unclosed as well, ends the same way without
    // exhausting the stack.
    std::string deep;
    for (int i = 0; i < 200000; i++)
        deep += "<a>";
    EXPECT_EQ(ParseText(deep), nullptr);
}

// A document fed in blocks must not depend on where the blocks end: every
// split point of a document rich in multi-byte constructs.
TEST(XmlParser, EverySplitPointGivesTheSameTree) {
    const std::string doc =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"]>\">]><!-- c -->"
        "<a:r x:k=\"v&amp;&#x20AC;\" q='&#233;'>  t\xC3\xA9xt &lt; <![CDATA[c]]]>"
        "<!-- x --->mid<?p ?"
        "?><b/>&unknown;&#65;</a:r>";
    CXML_Element* whole = ParseText(doc, false, false, true);
    ASSERT_NE(whole, nullptr);
    std::string want = Short(whole);
    delete whole;
    for (size_t split = 1; split < doc.size(); split++) {
        // Two blocks: [0, split) and the rest, through a reader whose block
        // size is split (later blocks of the same size).
        ChunkReader reader(doc, split);
        CXML_Element* e = CXML_Element::Parse(&reader, false, nullptr, nullptr, false, true);
        EXPECT_EQ(Short(e), want) << "split at " << split;
        delete e;
    }
}

TEST(XmlParser, FileFormReadsBlocksOf32768Bytes) {
    std::string doc = "<r>";
    while (doc.size() < 70000)
        doc += "<i v=\"1\">text</i>";
    doc += "</r>";
    MemFile file(doc);
    int64 parsed = 0;
    CXML_Element* e = CXML_Element::Parse(&file, false, &parsed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(parsed, (int64)doc.size());
    std::vector<size_t> want = {32768, 32768, doc.size() - 65536};
    EXPECT_EQ(file.m_Reads, want);
    EXPECT_EQ(file.m_Released, 0) << "the caller's file stays the caller's";
    CXML_Element* ref = ParseText(doc);
    EXPECT_EQ(Dump(e), Dump(ref));
    delete e;
    delete ref;
}

// keepSkippedSpace with the "<" of a child as the last byte of the first
// 32768-byte block: the collected space and the child must come out as in
// the buffer form.
TEST(XmlParser, KeepSkippedSpaceAcrossTheBlockEnd) {
    for (size_t lt : {32767u, 32766u, 32768u}) {
        std::string doc = "<r>";
        while (doc.size() + 8 <= lt - 2)
            doc += "<i>w</i>";
        doc.resize(lt - 2, ' ');
        doc += "\n\t";  // collected space right before the "<"
        doc += "<c>x</c>\n</r>";
        ASSERT_EQ(doc[lt], '<');
        CXML_Element* want = ParseText(doc, false, false, true);
        MemFile file(doc);
        CXML_Element* got = CXML_Element::Parse(&file, false, nullptr, nullptr, false, true);
        EXPECT_EQ(Dump(got), Dump(want)) << "< at " << lt;
        ASSERT_NE(got, nullptr);
        // The last child is <c> with its text, and the collected space came
        // just before it.
        uint32 n = got->CountChildren();
        ASSERT_GE(n, 2u);
        EXPECT_EQ(got->GetElement(n - 1)->GetTagName(), "c");
        delete want;
        delete got;
    }
}

TEST(XmlParser, ByteClasses) {
    // The three white-space sets are fixed: the byte classes here, the
    // system set of CheckFirstNonEmptyChar and the trimmed " \t\r\n".
    for (int b = 0; b < 256; b++) {
        uint8 c = (uint8)b;
        bool ws = b <= 0x20 || b == 0xFE || b == 0xFF;
        bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= 0x80 && b <= 0xFD);
        bool digit = b >= '0' && b <= '9';
        EXPECT_EQ(g_KVCRT_XML_IsWhiteSpace(c), ws) << b;
        EXPECT_EQ(g_KVCRT_XML_IsLetter(c), letter) << b;
        EXPECT_EQ(g_KVCRT_XML_IsDigital(c), digit) << b;
        EXPECT_EQ(g_KVCRT_XML_IsNameIntro(c), letter || b == ':' || b == '_') << b;
        EXPECT_EQ(g_KVCRT_XML_IsNameChar(c), letter || digit || b == '-' || b == '.' || b == '_')
            << b;
        EXPECT_EQ(g_KVCRT_XML_IsHexChar(c), isxdigit(b) != 0) << b;
    }
    const uint8 spaces[] = " \t\n\v\f\r<";
    EXPECT_TRUE(CheckFirstNonEmptyChar(spaces, sizeof spaces - 1));
    const uint8 nbsp[] = "\xA0<";
    EXPECT_FALSE(CheckFirstNonEmptyChar(nbsp, 2));
    const uint8 fe[] = "\xFE\xFF<", ff[] = "\xFF\xFE<", half[] = "\xEF\xBB<";
    EXPECT_TRUE(CheckFirstNonEmptyChar(fe, 3));
    EXPECT_TRUE(CheckFirstNonEmptyChar(ff, 3));
    EXPECT_FALSE(CheckFirstNonEmptyChar(half, 3));
}

// An allocator that counts; every allocation of a parse and of the tree goes
// through it, and destroying the tree gives everything back.
struct CountingAllocator : _IKV_Allocator {
    long allocs = 0, frees = 0;
    static void* DoAllocDebug(_IKV_Allocator* a, size_t n, const char*, int) {
        return DoAlloc(a, n);
    }
    static void* DoAlloc(_IKV_Allocator* a, size_t n) {
        static_cast<CountingAllocator*>(a)->allocs++;
        return malloc(n);
    }
    static void* DoReallocDebug(_IKV_Allocator* a, void* p, size_t n, const char*, int) {
        return DoRealloc(a, p, n);
    }
    static void* DoRealloc(_IKV_Allocator* a, void* p, size_t n) {
        if (!p)
            static_cast<CountingAllocator*>(a)->allocs++;
        return realloc(p, n);
    }
    static void DoFree(_IKV_Allocator* a, void* p) {
        if (p)
            static_cast<CountingAllocator*>(a)->frees++;
        free(p);
    }
    CountingAllocator() {
        AllocDebug = DoAllocDebug;
        Alloc = DoAlloc;
        ReallocDebug = DoReallocDebug;
        Realloc = DoRealloc;
        Free = DoFree;
    }
};

TEST(XmlParser, AllocatorCarriesTheWholeParse) {
    CountingAllocator a;
    const std::string doc = "<r a=\"1\" b='2'>x<c d=\"e\">y<![CDATA[z]]></c>w</r>";
    CXML_Element* e = CXML_Element::Parse(doc.data(), doc.size(), false, nullptr, &a);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Short(e), "<r a=1 b=2>[x]<c d=e>[y][!z]</>[w]</>");
    EXPECT_EQ(e->GetAllocator(), &a);
    EXPECT_GT(a.allocs, 10);
    KV_XML_DestroyElement(e, &a);
    EXPECT_EQ(a.allocs, a.frees);

    MemFile file(doc);
    long before = a.allocs;
    e = CXML_Element::Parse(&file, false, nullptr, &a);
    ASSERT_NE(e, nullptr);
    EXPECT_GT(a.allocs, before);
    KV_XML_DestroyElement(e, &a);
    EXPECT_EQ(a.allocs, a.frees) << "the block reader and its buffer too";
}

// An allocator that refuses every request after a given number; whatever the
// parse then makes of the document, nothing may leak and nothing may crash.
struct FailingAllocator : CountingAllocator {
    long budget = 0, spent = 0;
    static void* FailAlloc(_IKV_Allocator* a, size_t n) {
        FailingAllocator* f = static_cast<FailingAllocator*>(a);
        if (f->spent++ >= f->budget)
            return nullptr;
        return DoAlloc(a, n);
    }
    static void* FailRealloc(_IKV_Allocator* a, void* p, size_t n) {
        FailingAllocator* f = static_cast<FailingAllocator*>(a);
        if (f->spent++ >= f->budget)
            return nullptr;
        return DoRealloc(a, p, n);
    }
    FailingAllocator() {
        Alloc = FailAlloc;
        Realloc = FailRealloc;
    }
};

TEST(XmlParser, AllocationFailuresLeakNothing) {
    std::string doc = "<r a=\"1\" b='&amp;'>x<c d=\"e\" d=\"f\">y<![CDATA[z]]></c>w";
    for (int i = 0; i < 40; i++)
        doc += "<i n=\"" + std::to_string(i) + "\">t" + std::to_string(i) + "</i>";
    // Enough attributes for the hash of their names, with a repeat past it.
    doc += "<m";
    for (int i = 0; i < 40; i++)
        doc += " a" + std::to_string(i) + "=\"v\"";
    doc += " a3=\"w\"/>";
    doc += "</r>";
    CountingAllocator probe;
    CXML_Element* full = CXML_Element::Parse(doc.data(), doc.size(), false, nullptr, &probe);
    ASSERT_NE(full, nullptr);
    std::string want = Short(full);
    KV_XML_DestroyElement(full, &probe);
    bool sawFull = false;
    int partial = 0;
    for (long budget = 0; budget < 5000 && !sawFull; budget++) {
        FailingAllocator a;
        a.budget = budget;
        CXML_Element* e = CXML_Element::Parse(doc.data(), doc.size(), false, nullptr, &a);
        std::string got = Short(e);
        sawFull = got == want;
        if (e && !sawFull)
            partial++;
        if (e)
            KV_XML_DestroyElement(e, &a);
        ASSERT_EQ(a.frees, a.allocs) << "budget " << budget;
    }
    EXPECT_TRUE(sawFull) << "a large enough budget parses the whole document";
    EXPECT_GT(partial, 0) << "some budgets give a tree with parts left out";
}
