// The XML composer: the fixed cases, the characters XML cannot carry, names
// that cannot be written, deep trees and failing files, then random trees
// read back by python3's xml.etree.ElementTree and by our own parser.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base_tools.h"
#include "kv_file.h"
#include "kv_xml.h"
#include "xml_test_util.h"

using kvtest::RunPython;

namespace {

// The explicit length matters because the random texts can contain zero characters.
CKV_WideString W(const std::wstring& s) {
    return CKV_WideString(CKV_WideStringC(s.data(), (int)s.size()));
}

std::string Str(const CKV_ByteString& b) {
    return std::string(b.GetCStr(), b.GetLength());
}

// A file writer that keeps what it is given and can be told to fail.
class MemoryWriter : public IKV_FileWrite {
public:
    // Nothing to free: the writers here are local variables of the tests.
    void Release() override {}
    int64 GetSize() override { return (int64)data.size(); }
    // Accepts plain appends, so a composer that left a gap or wrote over earlier bytes would get a
    // failure. The call is counted before the checks, which makes failAt = 10 refuse the tenth
    // call and those after it.
    bool WriteBlock(const void* p, int64 offset, size_t size) override {
        calls++;
        if (failAt >= 0 && calls >= failAt)
            return false;
        if ((size_t)offset != data.size())
            return false;
        data.append(static_cast<const char*>(p), size);
        return true;
    }
    using IKV_FileWrite::WriteBlock;
    bool Flush() override { return true; }

    std::string data;
    int calls = 0;
    // A negative value means that no call is made to fail.
    int failAt = -1;
};

const char kFFFD[] = "\xEF\xBF\xBD";

// Owns the tree, so it is freed even when an ASSERT leaves the test early. A test may put another
// tree into root if it deletes the old one first.
struct Built {
    CXML_Element* root;
    explicit Built(const char* tag) : root(new CXML_Element(CKV_ByteStringC(tag))) {}
    ~Built() { delete root; }
};

}  // namespace

// Composes each tree as a returned string, into a CKV_ByteStringL and through a writer, and
// expects the same bytes from all three. In escaped text a space at either end becomes a character
// reference while inner spaces stay, so of two leading spaces the first is a reference and the
// second is plain.
TEST(XmlCompose, Cases) {
    // A CDATA section cannot contain its own end mark, so the composer cuts the mark before its
    // '>': the text a]]>b is written as one section holding a]] and a second one holding >b.
    struct Case {
        const char* name;
        void (*build)(CXML_Element* e);
        // When true, text is written without escapes. Characters that XML forbids are still
        // replaced.
        bool raw;
        // When false, a carriage return and line feed follow each element's end, but not a start
        // tag or a text.
        bool noBreaks;
        std::string expected;
    } cases[] = {
        {"empty element", [](CXML_Element*) {}, false, false, "<a/>\r\n"},
        {"empty element without breaks", [](CXML_Element*) {}, false, true, "<a/>"},
        {"one text", [](CXML_Element* e) { e->AddChildContent(L"x"); }, false, false,
         "<a>x</a>\r\n"},
        {"single space", [](CXML_Element* e) { e->AddChildContent(L" "); }, false, true,
         "<a>&#x20;</a>"},
        {"inner space", [](CXML_Element* e) { e->AddChildContent(L"a b"); }, false, true,
         "<a>a b</a>"},
        {"outer spaces", [](CXML_Element* e) { e->AddChildContent(L"  a  "); }, false, true,
         "<a>&#x20; a &#x20;</a>"},
        {"tab, line feed, carriage return", [](CXML_Element* e) { e->AddChildContent(L"\t\n\r"); },
         false, true, "<a>&#x09;&#x0A;&#x0D;</a>"},
        {"apostrophe and greater-than in text and attribute",
         [](CXML_Element* e) {
             // In text all five special characters are escaped. In an attribute the apostrophe and
             // '>' stay as they are, since the value is always put in double quotes.
             e->AddChildContent(L"'>\"&<");
             e->SetAttrValue("v", CKV_WideStringC(L"'>"));
         },
         false, true, "<a v=\"'>\">&apos;&gt;&quot;&amp;&lt;</a>"},
        {"attribute escapes",
         [](CXML_Element* e) { e->SetAttrValue("v", CKV_WideStringC(L"<&\"")); }, false, true,
         "<a v=\"&lt;&amp;&quot;\"/>"},
        {"CDATA as is", [](CXML_Element* e) { e->AddChildContent(L"<& ", true); }, false, true,
         "<a><![CDATA[<& ]]></a>"},
        {"raw text", [](CXML_Element* e) { e->AddChildContent(L" <&> "); }, true, true,
         "<a> <&> </a>"},
        {"prefixes",
         [](CXML_Element* e) {
             e->SetTag("p", "a");
             e->SetAttrValue("q:b", CKV_WideStringC(L"1"));
             e->AddChildElement(new CXML_Element(CKV_ByteStringC("p:c")));
         },
         false, false, "<p:a q:b=\"1\"><p:c/>\r\n</p:a>\r\n"},
        {"empty slots write nothing",
         [](CXML_Element* e) {
             // Inserting at index 3 of an element without children leaves unused slots in front,
             // and the text then goes to index 0. The slots between the two must not show in the
             // output.
             e->InsertChildElement(3, new CXML_Element(CKV_ByteStringC("b")));
             e->InsertChildContent(0, L"t");
         },
         false, true, "<a>t<b/></a>"},
        {"above 0xFF and unescaped up to 0xFF",
         [](CXML_Element* e) { e->AddChildContent(L"\u00e9\u20ac\U0001F600\u007f"); }, false, true,
         "<a>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f</a>"},
        // What XML 1.0 cannot carry.
        {"']]>' splits its section",
         [](CXML_Element* e) { e->AddChildContent(L"a]]>b]]]>", true); }, false, true,
         "<a><![CDATA[a]]]]><![CDATA[>b]]]]]><![CDATA[>]]></a>"},
        {"forbidden characters become U+FFFD",
         [](CXML_Element* e) {
             // Built from casts because C++ does not accept a surrogate or a value past 0x10FFFF
             // as a universal character name. The eight characters here give eight U+FFFD in the
             // expected text.
             e->AddChildContent(W(std::wstring(L"\x01\x1f") + (wchar_t)0xFFFE + (wchar_t)0xFFFF +
                                  (wchar_t)0xD800 + (wchar_t)0x110000 + (wchar_t)-1 + L"\x0b"));
             e->AddChildContent(W(std::wstring(L"\x02") + (wchar_t)0xDFFF), true);
             e->SetAttrValue("v", W(std::wstring(L"\x03") + (wchar_t)0xFFFE));
         },
         false, true,
         std::string("<a v=\"") + kFFFD + kFFFD + "\">" + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD +
             kFFFD + kFFFD + kFFFD + "<![CDATA[" + kFFFD + kFFFD + "]]></a>"},
        {"raw text replaces too", [](CXML_Element* e) { e->AddChildContent(L"\x01"); }, true, true,
         std::string("<a>") + kFFFD + "</a>"},
        {"tab, line feed and carriage return in an attribute",
         [](CXML_Element* e) { e->SetAttrValue("v", CKV_WideStringC(L"a\tb\nc\rd")); }, false, true,
         "<a v=\"a&#x09;b&#x0A;c&#x0D;d\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built t("a");
        c.build(t.root);
        CKV_ByteString s = t.root->OutputStream(c.raw, c.noBreaks);
        EXPECT_EQ(Str(s), c.expected);
        CKV_ByteStringL l;
        t.root->OutputStream(l, c.raw, c.noBreaks);
        EXPECT_EQ(std::string(l.GetCStr(), l.GetLength()), c.expected);
        l.Empty(nullptr);
        MemoryWriter w;
        EXPECT_TRUE(t.root->OutputStream(&w, c.raw, c.noBreaks));
        EXPECT_EQ(w.data, c.expected);
    }
}

TEST(XmlCompose, NamesThatCannotBeReadBackWriteNothing) {
    struct Case {
        const char* name;
        // Spoils one name in the deepest element. The attribute cases go to m_AttrMap directly,
        // with prefix and name as separate arguments, so each part gets there as written.
        void (*spoil)(CXML_Element* deep);
    } cases[] = {
        {"empty tag", [](CXML_Element* e) { e->SetTag("", ""); }},
        {"empty tag after a prefix", [](CXML_Element* e) { e->SetTag("p", ""); }},
        {"colon in a tag", [](CXML_Element* e) { e->SetTag("", "a:b"); }},
        {"colon in a prefix", [](CXML_Element* e) { e->SetTag("p:q", "b"); }},
        {"space in a tag", [](CXML_Element* e) { e->SetTag("", "a b"); }},
        {"digit first", [](CXML_Element* e) { e->SetTag("", "1a"); }},
        {"empty attribute name",
         [](CXML_Element* e) { e->m_AttrMap.SetAt("", "", CKV_WideStringC(L"v"), nullptr); }},
        {"attribute with a colon",
         [](CXML_Element* e) { e->m_AttrMap.SetAt("", "x:y", CKV_WideStringC(L"v"), nullptr); }},
        {"attribute with '='",
         [](CXML_Element* e) { e->m_AttrMap.SetAt("", "x=y", CKV_WideStringC(L"v"), nullptr); }},
        {"attribute prefix starting with '-'",
         [](CXML_Element* e) { e->m_AttrMap.SetAt("-p", "x", CKV_WideStringC(L"v"), nullptr); }},
        {"byte 0xFF in a tag", [](CXML_Element* e) { e->SetTag("", "a\xff"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built t("root");
        t.root->AddChildContent(L"text before");
        // The bad name sits two levels down and behind some text, so a composer that checked names
        // while writing would already have produced output.
        CXML_Element* mid = new CXML_Element(CKV_ByteStringC("mid"));
        t.root->AddChildElement(mid);
        CXML_Element* deep = new CXML_Element(CKV_ByteStringC("deep"));
        mid->AddChildElement(deep);
        c.spoil(deep);
        EXPECT_EQ(t.root->OutputStream().GetLength(), 0);
        CKV_ByteStringL l;
        // The old text shows that a refused tree leaves the target empty and not unchanged.
        l.Set("old", nullptr);
        t.root->OutputStream(l);
        EXPECT_EQ(l.GetLength(), 0);
        l.Empty(nullptr);
        MemoryWriter w;
        EXPECT_FALSE(t.root->OutputStream(&w));
        EXPECT_EQ(w.calls, 0);  // checked before the first byte
    }
    // Names that can be written: a name of non-ASCII bytes, '_', '-' and '.'.
    Built ok("_a-1.\xc3\xa9");
    ok.root->SetAttrValue("p:\xe6\x97\xa5", CKV_WideStringC(L"v"));
    EXPECT_EQ(Str(ok.root->OutputStream(false, true)), "<_a-1.\xc3\xa9 p:\xe6\x97\xa5=\"v\"/>");
    // The cast selects the overload that takes a file; a null one is answered with false.
    EXPECT_FALSE(ok.root->OutputStream((IKV_FileWrite*)nullptr));
}

TEST(XmlCompose, DeepTreeAndFailingFile) {
    // At this depth a function that called itself once per level could run out of stack.
    const int depth = 100000;
    // Built from the leaf up, so that no adoption walks a long line of
    // ancestors.
    CXML_Element* e = new CXML_Element(CKV_ByteStringC("d"));
    e->AddChildContent(L"x");
    for (int i = 1; i < depth; i++) {
        CXML_Element* parent = new CXML_Element(CKV_ByteStringC("d"));
        parent->AddChildElement(e);
        e = parent;
    }
    Built t("unused");
    // Built's own element is dropped and the deep tree takes its place, so that the destructor of
    // t frees it.
    delete t.root;
    t.root = e;
    std::string s = Str(t.root->OutputStream(false, true));
    // Each level adds 3 bytes for its start tag and 4 for its end tag, and the text adds one:
    // 700001 bytes, with 'x' at index 300000, right after the last start tag.
    ASSERT_EQ(s.size(), (size_t)depth * 7 + 1);
    EXPECT_EQ(s.substr(0, 7), "<d><d><");
    EXPECT_EQ(s.substr(s.size() - 8), "</d></d>");
    EXPECT_EQ(s[(size_t)depth * 3], 'x');

    // The file gets the text in blocks as it is made; an append that fails
    // stops the composer.
    MemoryWriter w;
    EXPECT_TRUE(t.root->OutputStream(&w, false, true));
    EXPECT_EQ(w.data, s);
    MemoryWriter failing;
    // The count must stop at exactly 10, which shows that nothing is written after the refusal.
    // The nine accepted blocks are still a correct beginning of the text.
    failing.failAt = 10;
    EXPECT_FALSE(t.root->OutputStream(&failing, false, true));
    EXPECT_EQ(failing.calls, 10);
    EXPECT_EQ(failing.data, s.substr(0, failing.data.size()));
}

// ---- random trees ----

namespace {

struct Rng {
    std::mt19937 gen;
    explicit Rng(uint32_t seed) : gen(seed) {}
    // Both ends are included.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    bool Chance(int percent) { return Int(0, 99) < percent; }
};

using kvxml::PutUtf8;

// Name characters that every edition of XML 1.0 allows (expat keeps the
// older, narrower tables).
std::string Name(Rng& r) {
    static const uint32 starts[][2] = {{'a', 'z'},      {'A', 'Z'},     {'_', '_'},
                                       {0xC0, 0xD6},    {0x391, 0x3A1}, {0x4E00, 0x9FA5},
                                       {0x3041, 0x3094}};
    static const uint32 more[][2] = {{'0', '9'}, {'-', '.'}, {0xB7, 0xB7}, {0x300, 0x345}};
    std::string s;
    int n = r.Int(1, 6);
    for (int i = 0; i < n; i++) {
        // The first character always comes from starts, because digits, '-', '.' and combining
        // marks may not begin a name. Each later one has a 30 percent chance to come from more.
        const uint32* range = i > 0 && r.Chance(30) ? more[r.Int(0, 3)] : starts[r.Int(0, 6)];
        PutUtf8(s, (uint32)r.Int((int)range[0], (int)range[1]));
    }
    return s;
}

// Mixes characters that need escaping, that XML forbids and that are plain. Three of the ten draws
// give printable ASCII, and the first case can give a zero character.
wchar_t RandomChar(Rng& r) {
    switch (r.Int(0, 9)) {
        case 0:
            return (wchar_t)r.Int(0, 0x1F);
        case 1:
            // The literal has ten characters, so the indexes 0 to 9 cover it without its final
            // zero. Changing the literal means changing the range.
            return L" \t\n\r<>&'\"]"[r.Int(0, 9)];
        case 2:
            return (wchar_t)r.Int(0xD800, 0xDFFF);
        case 3:
            return (wchar_t)(0xFFFE + r.Int(0, 1));
        case 4:
            return (wchar_t)r.Int(0x110000, 0x7FFFFFFF);
        case 5:
            return (wchar_t)r.Int(0x10000, 0x10FFFF);
        case 6:
            return (wchar_t)r.Int(0x80, 0xFFFD);
        default:
            return (wchar_t)r.Int(0x20, 0x7E);
    }
}

std::wstring Text(Rng& r) {
    std::wstring s;
    int n = r.Int(0, 12);
    for (int i = 0; i < n; i++)
        s += RandomChar(r);
    // Single random characters would hardly ever form this end mark, so one text in ten gets it on
    // purpose to reach the splitting of CDATA sections.
    if (r.Chance(10))
        s += L"]]>";
    return s;
}

// The depth limits the recursion: at 0 an element gets up to two texts and no child elements.
CXML_Element* RandomTree(Rng& r, int depth) {
    CXML_Element* e = new CXML_Element(CKV_ByteStringC(Name(r).c_str()));
    int attrs = r.Int(0, 3);
    for (int i = 0; i < attrs; i++) {
        std::string n = Name(r);
        e->SetAttrValue(CKV_ByteStringC(n.c_str()), W(Text(r)));
    }
    int kids = depth > 0 ? r.Int(0, 4) : r.Int(0, 2);
    for (int i = 0; i < kids; i++) {
        if (depth > 0 && r.Chance(40))
            e->AddChildElement(RandomTree(r, depth - 1));
        else
            e->AddChildContent(W(Text(r)), r.Chance(30));
    }
    return e;
}

// What a reader gets for a character after the composer's replacements.
uint32 Carried(wchar_t ch) {
    // The unsigned cast turns negative characters into large values that fit none of the ranges:
    // -1 becomes 0xFFFFFFFF and so U+FFFD.
    uint32 c = (uint32)ch;
    bool ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
              (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    return ok ? c : 0xFFFD;
}

// Hex keeps each entry of the dump on one line, as texts may contain line feeds.
std::string Hex(const std::string& s) {
    return kvtest::Hex(s.data(), s.size());
}

// Shows the characters as they lie in memory, which is enough to compare two trees within one
// process.
std::string WideHex(const std::wstring& s) {
    return kvtest::Hex(s.data(), s.size() * sizeof(wchar_t));
}

// The canonical dump that the Python side prints too: start, sorted
// attributes, text runs merged between elements, end. CDATA line ends reach
// a reader normalised.
void Dump(const CXML_Element* e, std::vector<std::string>& out) {
    out.push_back("S " + Hex(Str(e->GetTagName(true))));
    std::vector<std::string> attrs;
    for (int i = 0; i < e->CountAttrs(); i++) {
        CXML_AttrEntry* a = e->m_AttrMap.GetAt(i);
        std::string v;
        for (int k = 0; k < a->m_Value.GetLength(); k++)
            PutUtf8(v, Carried(a->m_Value.GetPtr()[k]));
        attrs.push_back("A " +
                        Hex(std::string(a->m_AttrName.GetCStr(), a->m_AttrName.GetLength())) + "=" +
                        Hex(v));
    }
    // The two sides may list attributes in different orders. Both sort the finished hex lines, so
    // equal sets come out equal.
    std::sort(attrs.begin(), attrs.end());
    out.insert(out.end(), attrs.begin(), attrs.end());
    std::string text;
    // An empty run prints no line, just as the Python side skips an empty text. It has to run
    // before each child element and before the end mark, or text would move to the wrong side of a
    // child.
    auto flush = [&] {
        if (!text.empty())
            out.push_back("T " + Hex(text));
        text.clear();
    };
    for (uint32 i = 0; i < e->CountChildren(); i++) {
        if (e->GetChildType(i) == CXML_Element::Element) {
            flush();
            Dump(e->GetElement(i), out);
        } else if (e->GetChildType(i) == CXML_Element::Content) {
            const CKV_WideStringL* t = e->GetContentPtr(i);
            bool cdata = e->IsChildCDATA(i);
            for (int k = 0; k < t->GetLength(); k++) {
                uint32 c = Carried(t->GetPtr()[k]);
                // A reader turns a carriage return, with or without a line feed after it, into one
                // line feed, so "a\r\nb" arrives as "a\nb". This does not concern other text,
                // where the composer writes a character reference for it.
                if (cdata && c == '\r') {
                    c = '\n';
                    if (k + 1 < t->GetLength() && t->GetPtr()[k + 1] == L'\n')
                        k++;
                }
                PutUtf8(text, c);
            }
        }
    }
    flush();
    out.push_back("E");
}

// Runs of one kind merged, empty runs dropped, characters as carried.
struct Run {
    // Shape keeps CDATA and ordinary text apart, unlike Dump.
    bool cdata;
    std::wstring text;
};

// Describes a tree for comparison with what our own parser returns. It is stricter than Dump:
// attributes keep their order, CDATA stays distinct and its carriage returns are not normalised,
// so the parser has to preserve all three.
void Shape(const CXML_Element* e, std::string& out) {
    out += "<" + Str(e->GetTagName(true));
    for (int i = 0; i < e->CountAttrs(); i++) {
        CXML_AttrEntry* a = e->m_AttrMap.GetAt(i);
        std::wstring v;
        for (int k = 0; k < a->m_Value.GetLength(); k++)
            v += (wchar_t)Carried(a->m_Value.GetPtr()[k]);
        out += " " + std::string(a->m_AttrName.GetCStr(), a->m_AttrName.GetLength()) + "=" +
               WideHex(v);
    }
    out += ">";
    std::vector<Run> runs;
    auto text = [&](bool cdata, const std::wstring& t) {
        if (t.empty())
            return;
        // Merging is needed because one CDATA child that contains its end mark is written as two
        // sections, and neighbouring texts come back as one. Runs of different kinds stay
        // separate.
        if (!runs.empty() && runs.back().cdata == cdata)
            runs.back().text += t;
        else
            runs.push_back({cdata, t});
    };
    auto flush = [&] {
        for (const Run& r : runs)
            out += (r.cdata ? "[!" : "[") + WideHex(r.text) + "]";
        runs.clear();
    };
    for (uint32 i = 0; i < e->CountChildren(); i++) {
        if (e->GetChildType(i) == CXML_Element::Element) {
            // Closes the runs in front of the child, so that texts on its two sides are never
            // merged.
            flush();
            Shape(e->GetElement(i), out);
        } else if (e->GetChildType(i) == CXML_Element::Content) {
            const CKV_WideStringL* t = e->GetContentPtr(i);
            std::wstring s;
            for (int k = 0; k < t->GetLength(); k++)
                s += (wchar_t)Carried(t->GetPtr()[k]);
            text(e->IsChildCDATA(i), s);
        }
    }
    flush();
    out += "</>";
}

}  // namespace

TEST(XmlCompose, RandomTreesReadBackByPythonAndOurParser) {
    const int kTrees = 300;
    std::string docs;
    std::vector<std::string> expected;
    int parserMismatches = 0;
    const char* tmp = getenv("TMPDIR");
    std::string base = std::string(tmp ? tmp : "/tmp") + "/compose";
    std::string docPath = base + ".docs", filePath = base + ".xml";
    for (int n = 0; n < kTrees; n++) {
        // Each tree has its own seed, so a failing one can be made again from its number alone.
        Rng r(1000 + n);
        CXML_Element* root = RandomTree(r, r.Int(0, 5));
        std::string s = Str(root->OutputStream(false, true));
        ASSERT_FALSE(s.empty());
        // The byte count goes in front because a document may contain line feeds inside CDATA,
        // which rules out splitting by lines.
        docs += std::to_string(s.size()) + "\n" + s;
        std::vector<std::string> lines;
        Dump(root, lines);
        std::string joined;
        for (const std::string& l : lines)
            joined += l + "\n";
        expected.push_back(joined);

        // Our parser gives the same tree back (keeping white space: the
        // default cuts it from the end of text runs).
        CXML_Element* back = CXML_Element::Parse(s.data(), s.size(), true);
        ASSERT_NE(back, nullptr) << s;
        std::string want, got;
        Shape(root, want);
        Shape(back, got);
        // The counter goes up for each mismatch, but the trees are printed for the first three;
        // the total is checked after the loop.
        if (want != got && parserMismatches++ < 3)
            ADD_FAILURE() << "tree " << n << "\n" << s << "\n" << want << "\n" << got;
        delete back;

        // The file form writes the same bytes, with and without line breaks.
        for (int breaks = 0; breaks < 2; breaks++) {
            // The same path is written anew on each pass, so the comparison also needs the writer
            // to drop the old, possibly longer, content.
            IKV_FileWrite* f = KV_CreateFileWrite(filePath.c_str());
            ASSERT_NE(f, nullptr);
            EXPECT_TRUE(root->OutputStream(f, false, breaks == 0));
            // The writer is released before the file is read back, and f must not be used after
            // that.
            f->Release();
            CKV_ByteString onDisk = CKV_ByteString::LoadFromFile(filePath.c_str());
            EXPECT_EQ(Str(onDisk), Str(root->OutputStream(false, breaks == 0)));
        }
        delete root;
    }
    EXPECT_EQ(parserMismatches, 0);

    FILE* f = fopen(docPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(docs.data(), 1, docs.size(), f);
    fclose(f);
    int status = 0;
    // One Python process handles all trees. It prints the same lines as Dump, taking the text
    // before the first child from e.text and the text after each child from c.tail. A parse error
    // is printed as a block of its own, so there is still one block per tree and the indexes keep
    // matching.
    std::string out = RunPython(std::string(R"(
import sys
import xml.etree.ElementTree as ET
data = open(')") + docPath + R"(', 'rb').read()
pos = 0
def h(s):
    return s.encode('utf-8').hex()
def dump(e, out):
    out.append('S ' + h(e.tag))
    out.extend(sorted('A ' + h(k) + '=' + h(v) for k, v in e.attrib.items()))
    if e.text:
        out.append('T ' + h(e.text))
    for c in e:
        dump(c, out)
        if c.tail:
            out.append('T ' + h(c.tail))
    out.append('E')
while pos < len(data):
    nl = data.index(b'\n', pos)
    n = int(data[pos:nl])
    doc = data[nl + 1:nl + 1 + n]
    pos = nl + 1 + n
    try:
        out = []
        dump(ET.fromstring(doc), out)
        sys.stdout.write('\n'.join(out) + '\n')
    except ET.ParseError as e:
        sys.stdout.write('ERROR %s\n' % e)
    sys.stdout.write('=====\n')
)",
                                &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> got;
    size_t start = 0, end;
    while ((end = out.find("=====\n", start)) != std::string::npos) {
        got.push_back(out.substr(start, end - start));
        // Steps over the separator, five '=' and a line feed. Dump lines are a letter followed by
        // hex, with '=' appearing singly in attributes, so they cannot contain it.
        start = end + 6;
    }
    // Must hold before the loop, which indexes both lists together.
    ASSERT_EQ(got.size(), expected.size());
    int mismatches = 0;
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != expected[i] && mismatches++ < 3)
            ADD_FAILURE() << "tree " << i << "\npython:\n"
                          << got[i] << "expected:\n"
                          << expected[i];
    EXPECT_EQ(mismatches, 0);
}
