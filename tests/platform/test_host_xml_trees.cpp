// Trees parsed by the host live in blocks of their own: each must read as the
// core's own parse of the same text, take changes, adopt and be adopted by
// trees of the default manager and by other parsed trees, and be freed whole
// (the sanitizers report any record freed twice, freed wrongly or left over).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CHostXml.h"
#include "host_test_util.h"
#include "kv_xml.h"

namespace {

using HostXmlTrees = HostTest;

CXML_Element* Core(_t_KZ_XMLElement* e) {
    return reinterpret_cast<CXML_Element*>(e);
}

_t_KZ_XMLElement* Parse(const QByteArray& xml) {
    unsigned error = 0;
    return hostcall::KZXMLElementParse(xml.constData(), unsigned(xml.size()), false, &error);
}

// The core's own tree of the text, composed.
QByteArray CoreComposed(const QByteArray& xml) {
    CXML_Element* e = CXML_Element::Parse(xml.constData(), size_t(xml.size()));
    const QByteArray out = CHostXml::Compose(e);
    delete e;
    return out;
}

QByteArray Many(const char* open, const char* close, int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += open + QByteArray::number(i) + close;
    return out;
}

TEST_F(HostXmlTrees, ParsedTreesReadAsTheCoresOwn) {
    QByteArray manyAttrs = "<r";
    for (int i = 0; i < 100; ++i)
        manyAttrs += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i * 7) + "\"";
    manyAttrs += " a5=\"again\"/>";
    const QByteArray cases[] = {
        "<r/>",
        "<p:r xmlns:p=\"urn:p\" p:k=\"v\" k=\"w\">t<![CDATA[<c>]]>&amp;u<!-- c --><e/>v</p:r>",
        "<r>" + Many("<e n=\"", "\">x</e>", 20000) + "</r>",
        "<r><t>" + QByteArray(3 * 1024 * 1024, 'y') + "</t><u>after</u></r>",
        "<r>" + QByteArray(1500, 'z') + Many("<e>", "</e>", 300) + "</r>",
        "<r>" + QByteArray("<d>").repeated(900) + "x" + QByteArray("</d>").repeated(900) + "</r>",
        manyAttrs,
        "<r>\xC3\xA9\xF0\x9F\x98\x80 &#x10FFFF; &#xD800;</r>",
    };
    for (const QByteArray& xml : cases) {
        SCOPED_TRACE(xml.left(60).toStdString());
        _t_KZ_XMLElement* root = Parse(xml);
        ASSERT_TRUE(root);
        EXPECT_EQ(CHostXml::Compose(Core(root)), CoreComposed(xml));
        hostcall::KZXMLElementRelease(root);
    }
    unsigned error = 0;
    EXPECT_EQ(hostcall::KZXMLElementParse("no element", 10, false, &error), nullptr);
    EXPECT_EQ(error, 1u);
}

TEST_F(HostXmlTrees, ChangesAfterTheParseAreKept) {
    _t_KZ_XMLElement* root = Parse("<r k=\"1\"><a>x</a></r>");
    ASSERT_TRUE(root);
    _t_KZ_XMLElement* a = hostcall::KZXMLElementGetElement(root, nullptr, "a", 0);
    ASSERT_TRUE(a);
    QByteArray expected = "<r k=\"2\"><a k=\"v\">x";
    for (int i = 0; i < 1000; ++i) {
        // Both grow their child arrays, one right after the other, past the
        // size where a growing array leaves the blocks.
        hostcall::KZXMLElementAddChildContent(a, L"t", false);
        hostcall::KZXMLElementAddChildContent(root, L"u", false);
        expected += "t";
    }
    hostcall::KZXMLElementSetAttrValue(root, "k", L"2");
    hostcall::KZXMLElementSetAttrValue(a, "k", L"v");
    expected += "</a>" + QByteArray("u").repeated(1000) + "</r>";
    EXPECT_EQ(CHostXml::Compose(Core(root)), expected);
    hostcall::KZXMLElementRelease(root);
}

// Roots of both kinds adopted into trees of both kinds, in chains, changed
// after the adoption and freed in either order.
TEST_F(HostXmlTrees, AdoptionsBetweenParsedAndMadeTrees) {
    struct Case {
        const char* name;
        bool parentParsed, childParsed, grandParentParsed;
    };
    const Case cases[] = {
        {"made into parsed", true, false, false},
        {"parsed into made", false, true, false},
        {"parsed into parsed", true, true, false},
        {"parsed into parsed into made", true, true, false},
        {"parsed into made into parsed", false, true, true},
        {"parsed into parsed into parsed", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool chained =
            std::string(c.name).find(" into ") != std::string(c.name).rfind(" into ");
        _t_KZ_XMLElement* parent =
            c.parentParsed ? Parse("<p><in/></p>") : hostcall::KZXMLElementNew(nullptr, "p");
        _t_KZ_XMLElement* child =
            c.childParsed ? Parse("<c><d>text</d></c>") : hostcall::KZXMLElementNew(nullptr, "c");
        ASSERT_TRUE(parent && child);
        _t_KZ_XMLElement* at =
            c.parentParsed ? hostcall::KZXMLElementGetElement(parent, nullptr, "in", 0) : parent;
        hostcall::KZXMLElementAddChildElement(at, child);
        // The adopted root is still an element to work on.
        hostcall::KZXMLElementAddChildContent(child, L"more", false);
        hostcall::KZXMLElementSetAttrValue(child, "k", L"v");
        _t_KZ_XMLElement* top = parent;
        if (chained) {
            top = c.grandParentParsed ? Parse("<g>x</g>") : hostcall::KZXMLElementNew(nullptr, "g");
            ASSERT_TRUE(top);
            hostcall::KZXMLElementAddChildElement(top, parent);
            hostcall::KZXMLElementAddChildContent(parent, L"p", false);
        }
        const QByteArray inner =
            QByteArray("<c k=\"v\">") + (c.childParsed ? "<d>text</d>" : "") + "more</c>";
        const QByteArray middle = c.parentParsed ? "<p><in>" + inner + "</in>" : "<p>" + inner;
        QByteArray expected = middle + (chained ? "p" : "") + "</p>";
        if (chained)
            expected = (c.grandParentParsed ? "<g>x" : "<g>") + expected + "</g>";
        EXPECT_EQ(CHostXml::Compose(Core(top)), expected);
        hostcall::KZXMLElementRelease(top);
    }
    EXPECT_TRUE(host->Faults().isEmpty()) << host->Faults().join("\n").toStdString();
}

// A change made through the core tree, announced as the host's own calls do,
// is freed with the tree.
TEST_F(HostXmlTrees, ACoreChangeAnnouncedIsFreedWithTheTree) {
    _t_KZ_XMLElement* root = Parse("<r><a/></r>");
    ASSERT_TRUE(root);
    CHostXml::TreeChanging();
    Core(root)->AddChildElement(new CXML_Element(CKV_ByteStringC("b")));
    Core(hostcall::KZXMLElementGetElement(root, nullptr, "a", 0))
        ->AddChildElement(new CXML_Element(CKV_ByteStringC("c")));
    EXPECT_EQ(CHostXml::Compose(Core(root)), QByteArray("<r><a><c/></a><b/></r>"));
    hostcall::KZXMLElementRelease(root);
}

TEST_F(HostXmlTrees, ThreadsParseAndFreeTreesAtOnce) {
    const QByteArray xml = "<r>" + Many("<e>", "</e>", 2000) + "</r>";
    const QByteArray expected = CoreComposed(xml);
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                CXML_Element* root =
                    CHostXml::ParseTree(xml.constData(), size_t(xml.size()), false);
                good[size_t(t)] += root && CHostXml::Compose(root) == expected;
                CHostXml::ReleaseTree(root);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good, std::vector<int>(4, 25));
}

}  // namespace
