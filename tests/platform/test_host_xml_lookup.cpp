// Indexed child lookups of the host (KZXMLElementGetElement), which resume a
// rising walk where the last lookup stopped: every answer must equal the core
// tree's own scan, also after the tree changed or was freed and made again
// between two lookups, and while two threads walk one tree.
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "CHostXml.h"
#include "host_test_util.h"
#include "kv_xml.h"

namespace kvhost {
_t_KZ_XMLElement* KZXMLElementGetElement(_t_KZ_XMLElement* element, const char* space,
                                         const char* tag, int index);
}

namespace {

using HostXmlLookup = HostTest;

CXML_Element* Core(_t_KZ_XMLElement* e) {
    return reinterpret_cast<CXML_Element*>(e);
}
_t_KZ_XMLElement* Handle(CXML_Element* e) {
    return reinterpret_cast<_t_KZ_XMLElement*>(e);
}

// The core tree's answer, a scan from the first child.
CXML_Element* Scan(_t_KZ_XMLElement* e, const char* space, const char* tag, int index) {
    return Core(e)->GetElement(CKV_ByteStringC(space ? space : ""), CKV_ByteStringC(tag), index);
}

// Every index of both names (and one past the end), in rising order, as the
// host answers them; each against the scan.
void ExpectAllAnswers(_t_KZ_XMLElement* root, const char* space = nullptr) {
    for (const char* tag : {"a", "b"}) {
        const int n = int(
            Core(root)->CountElements(CKV_ByteStringC(space ? space : ""), CKV_ByteStringC(tag)));
        for (int i = 0; i <= n; ++i)
            EXPECT_EQ(Core(hostcall::KZXMLElementGetElement(root, space, tag, i)),
                      Scan(root, space, tag, i))
                << tag << " " << i;
    }
}

_t_KZ_XMLElement* ParseTree(const QByteArray& xml) {
    unsigned error = 0;
    return hostcall::KZXMLElementParse(xml.constData(), unsigned(xml.size()), false, &error);
}

QByteArray Children(const QString& pattern) {
    QByteArray xml = "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">";
    for (int i = 0; i < pattern.size(); ++i)
        xml += pattern[i] == 'a'   ? QString("<a n=\"%1\"/>").arg(i).toUtf8()
               : pattern[i] == 'A' ? QString("<p:a n=\"%1\"/>").arg(i).toUtf8()
               : pattern[i] == 't' ? QByteArray("text")
                                   : QString("<q:b n=\"%1\"/>").arg(i).toUtf8();
    return xml + "</r>";
}

// Children: a, A (p:a), b (q:b), t (a text). Walk to "a" 3, change the tree, then ask for the
// indices around it again.
TEST_F(HostXmlLookup, ChangesBetweenTwoLookupsGiveTheTreesAnswers) {
    struct Case {
        const char* name;
        std::function<void(_t_KZ_XMLElement*)> change;
    };
    const Case cases[] = {
        {"a child element appended",
         [](_t_KZ_XMLElement* r) {
             hostcall::KZXMLElementAddChildElement(r, hostcall::KZXMLElementNew(nullptr, "a"));
         }},
        {"a text appended",
         [](_t_KZ_XMLElement* r) { hostcall::KZXMLElementAddChildContent(r, L"x", false); }},
        {"an attribute set",
         [](_t_KZ_XMLElement* r) { hostcall::KZXMLElementSetAttrValue(r, "k", L"v"); }},
        // A change made in the tree itself announces itself as the host's
        // changing calls do.
        {"an \"a\" inserted in front",
         [](_t_KZ_XMLElement* r) {
             CHostXml::TreeChanging();
             Core(r)->InsertChildElement(0, new CXML_Element(CKV_ByteStringC("a")));
         }},
        {"the first \"a\" removed",
         [](_t_KZ_XMLElement* r) {
             CHostXml::TreeChanging();
             Core(r)->RemoveChild(Core(r)->FindElement(Scan(r, nullptr, "a", 0)));
         }},
        {"a \"b\" removed in front",
         [](_t_KZ_XMLElement* r) {
             CHostXml::TreeChanging();
             Core(r)->RemoveChild(Core(r)->FindElement(Scan(r, nullptr, "b", 0)));
         }},
        {"an \"a\" inserted in front, two \"b\" removed in front",
         [](_t_KZ_XMLElement* r) {
             CHostXml::TreeChanging();
             Core(r)->RemoveChild(Core(r)->FindElement(Scan(r, nullptr, "b", 0)));
             Core(r)->RemoveChild(Core(r)->FindElement(Scan(r, nullptr, "b", 0)));
             Core(r)->InsertChildElement(0, new CXML_Element(CKV_ByteStringC("a")));
         }},
        {"the walked-to child removed",
         [](_t_KZ_XMLElement* r) {
             CHostXml::TreeChanging();
             Core(r)->RemoveChild(Core(r)->FindElement(Scan(r, nullptr, "a", 3)));
         }},
        {"every child removed",
         [](_t_KZ_XMLElement* r) {
             CHostXml::TreeChanging();
             Core(r)->RemoveChildren();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _t_KZ_XMLElement* root = ParseTree(Children("abaAbaabbaaAab"));
        ASSERT_TRUE(root);
        for (int i = 0; i <= 3; ++i)
            ASSERT_EQ(Core(hostcall::KZXMLElementGetElement(root, nullptr, "a", i)),
                      Scan(root, nullptr, "a", i));
        c.change(root);
        for (int i : {4, 3, 5, 6, 7, 0, 1, 2})
            EXPECT_EQ(Core(hostcall::KZXMLElementGetElement(root, nullptr, "a", i)),
                      Scan(root, nullptr, "a", i))
                << i;
        ExpectAllAnswers(root);
        ExpectAllAnswers(root, "p");
        hostcall::KZXMLElementRelease(root);
    }
}

// Lookups with and without a prefix, by other names, and backwards do not
// take each other's positions.
TEST_F(HostXmlLookup, InterleavedWalksKeepTheirOwnPlaces) {
    _t_KZ_XMLElement* root = ParseTree(Children("aAbtbaAabAAtbaab"));
    ASSERT_TRUE(root);
    _t_KZ_XMLElement* other = ParseTree(Children("baab"));
    ASSERT_TRUE(other);
    struct Ask {
        _t_KZ_XMLElement* e;
        const char* space;
        const char* tag;
        int index;
    };
    std::vector<Ask> asks;
    for (int i = 0; i < 9; ++i) {
        asks.push_back({root, nullptr, "a", i});
        asks.push_back({root, "p", "a", i / 2});
        asks.push_back({root, "", "b", 4 - i % 5});
        asks.push_back({other, nullptr, "a", i % 3});
        asks.push_back({Scan(root, nullptr, "a", 0) ? root : other, "q", "b", i});
    }
    for (const Ask& a : asks)
        EXPECT_EQ(Core(hostcall::KZXMLElementGetElement(a.e, a.space, a.tag, a.index)),
                  Scan(a.e, a.space, a.tag, a.index))
            << a.tag << " " << a.index;
    hostcall::KZXMLElementRelease(other);
    hostcall::KZXMLElementRelease(root);
}

// A tree freed and another made in the same place: the second one's answers,
// not positions remembered from the first. Once through the host (whether the
// heap hands out the same address again is its own affair), once in one place
// for certain.
TEST_F(HostXmlLookup, AnotherTreeAtAFreedTreesAddress) {
    _t_KZ_XMLElement* first = ParseTree(Children("aaaaaaaa"));
    ASSERT_TRUE(first);
    for (int i = 0; i < 6; ++i)
        hostcall::KZXMLElementGetElement(first, nullptr, "a", i);
    hostcall::KZXMLElementRelease(first);
    _t_KZ_XMLElement* second = ParseTree(Children("batbbbab"));
    ASSERT_TRUE(second);
    EXPECT_EQ(Core(hostcall::KZXMLElementGetElement(second, nullptr, "a", 1)),
              Scan(second, nullptr, "a", 1));
    EXPECT_EQ(hostcall::KZXMLElementGetElement(second, nullptr, "a", 6), nullptr);
    ExpectAllAnswers(second);
    hostcall::KZXMLElementRelease(second);

    alignas(CXML_Element) unsigned char place[sizeof(CXML_Element)];
    auto make = [&place](const char* pattern) {
        CXML_Element* root = new (place) CXML_Element(CKV_ByteStringC("r"));
        for (const char* p = pattern; *p; ++p)
            root->AddChildElement(new CXML_Element(CKV_ByteStringC(*p == 'a' ? "a" : "b")));
        return root;
    };
    CXML_Element* a = make("aaaaaaaa");
    for (int i = 0; i < 6; ++i)
        kvhost::KZXMLElementGetElement(Handle(a), nullptr, "a", i);
    CHostXml::TreeChanging();  // as KZXMLElementRelease does before it frees
    a->~CXML_Element();
    CXML_Element* b = make("bbbaaaaab");
    ASSERT_EQ(static_cast<void*>(a), static_cast<void*>(b));
    for (int i : {6, 7, 0, 1})
        EXPECT_EQ(Core(kvhost::KZXMLElementGetElement(Handle(b), nullptr, "a", i)),
                  Scan(Handle(b), nullptr, "a", i))
            << i;
    b->~CXML_Element();
}

// Two threads walk one tree at once, each its own way; both get the scan's
// answers (the host's positions are per thread, the tree is only read).
TEST_F(HostXmlLookup, TwoThreadsReadOneTree) {
    QString pattern;
    for (int i = 0; i < 3000; ++i)
        pattern += "aAbatb"[(i * 7 + i / 3) % 6];
    _t_KZ_XMLElement* root = ParseTree(Children(pattern));
    ASSERT_TRUE(root);
    struct Ask {
        const char* space;
        const char* tag;
        int index;
    };
    auto plan = [&](int seed) {
        std::vector<Ask> asks;
        const int na = int(Core(root)->CountElements(CKV_ByteStringC(""), CKV_ByteStringC("a")));
        const int nb = int(Core(root)->CountElements(CKV_ByteStringC(""), CKV_ByteStringC("b")));
        for (int pass = 0; pass < 3; ++pass)
            for (int i = 0; i <= std::max(na, nb); ++i) {
                asks.push_back({nullptr, seed ? "b" : "a", i});
                if (i % 97 == seed)
                    asks.push_back({"p", "a", i / 3});
                if (i % 401 == 0)
                    asks.push_back({nullptr, "a", (i * 13 + seed) % (na + 1)});
            }
        return asks;
    };
    const std::vector<Ask> plans[2] = {plan(0), plan(1)};
    // The scan's answers, from one pass over the children.
    std::map<std::string, std::vector<CXML_Element*>> byName;
    for (uint32 i = 0; i < Core(root)->CountChildren(); ++i)
        if (CXML_Element* c = Core(root)->GetElement(i)) {
            const std::string tag(c->m_TagName.GetCStr(), c->m_TagName.GetLength());
            const std::string space(c->m_QSpaceName.GetCStr(), c->m_QSpaceName.GetLength());
            byName[tag].push_back(c);
            byName[space + ":" + tag].push_back(c);
        }
    std::vector<CXML_Element*> expected[2], got[2];
    for (int t = 0; t < 2; ++t)
        for (const Ask& a : plans[t]) {
            const auto& list = byName[a.space ? std::string(a.space) + ":" + a.tag : a.tag];
            expected[t].push_back(size_t(a.index) < list.size() ? list[a.index] : nullptr);
        }
    for (int i : {0, 5, 700})
        EXPECT_EQ(byName["a"][i], Scan(root, nullptr, "a", i));
    auto walk = [&](int t) {
        for (const Ask& a : plans[t])
            got[t].push_back(Core(kvhost::KZXMLElementGetElement(root, a.space, a.tag, a.index)));
    };
    std::thread first(walk, 0), second(walk, 1);
    first.join();
    second.join();
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(got[t].size(), expected[t].size());
        int wrong = 0;
        for (size_t i = 0; i < got[t].size(); ++i)
            wrong += got[t][i] != expected[t][i];
        EXPECT_EQ(wrong, 0) << "thread " << t;
    }
    hostcall::KZXMLElementRelease(root);
}

}  // namespace
