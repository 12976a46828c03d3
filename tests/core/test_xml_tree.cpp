// The element tree: names and namespaces, attributes, children, cloning and
// freeing.
#include "xml_test_util.h"

using namespace kvxml;

TEST(XmlTree, SplitQualifiedNameAtTheFirstColon) {
    struct {
        const char* in;
        const char* space;
        const char* name;
    } cases[] = {{"a:b", "a", "b"}, {"a:b:c", "a", "b:c"}, {"plain", "keep", "plain"},
                 {":x", "", "x"},   {"x:", "x", ""},       {"", "keep", "keep"}};
    // Both outputs start as "keep", so a case that expects "keep" shows the output was left alone:
    // "plain" sets only the name, "" sets neither, while ":x" does overwrite the space with an
    // empty string.
    for (auto c : cases) {
        CKV_ByteStringC space("keep"), name("keep");
        KV_XML_SplitQualifiedName(c.in, space, name);
        EXPECT_EQ(CKV_ByteString(space), c.space) << c.in;
        EXPECT_EQ(CKV_ByteString(name), c.name) << c.in;
    }
    // The parser splits at the last colon instead; the tree's own SetTag and
    // SetAttrValue at the first.
    CXML_Element e(CKV_ByteStringC("a:b:c"));
    // With true the call gives the stored prefix; without it, it looks for a declared URI, and
    // this element has no xmlns attribute to find.
    EXPECT_EQ(e.GetNamespace(true), "a");
    EXPECT_EQ(e.GetTagName(), "b:c");
    EXPECT_EQ(e.GetTagName(true), "a:b:c");
    e.SetAttrValue("p:q:r", L"v");
    CKV_ByteString space, name;
    CKV_WideString value;
    e.GetAttrByIndex(0, space, name, value);
    EXPECT_EQ(space, "p");
    EXPECT_EQ(name, "q:r");
    // Splitting at the last colon leaves "a:b" before it, of which only "b" is kept as the prefix,
    // so the full name reads "b:c". The attribute p:q:r becomes q and r in the same way.
    CXML_Element* parsed = ParseText("<a:b:c p:q:r=\"v\"/>");
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->GetTagName(true), "b:c");
    parsed->GetAttrByIndex(0, space, name, value);
    EXPECT_EQ(space, "q");
    EXPECT_EQ(name, "r");
    delete parsed;
}

TEST(XmlTree, AttributeLookupAndPrefixes) {
    CXML_Element e(CKV_ByteStringC("r"));
    // The three out values hold recognisable text, so a lookup that fails but still writes to them
    // is noticed.
    CKV_WideString out(L"unchanged");
    CKV_ByteString sp("s"), nm("n");
    EXPECT_EQ(e.CountAttrs(), 0);
    e.GetAttrByIndex(0, sp, nm, out);
    EXPECT_EQ(out, L"unchanged");
    EXPECT_FALSE(e.GetAttrValue("id", out));
    EXPECT_EQ(e.m_AttrMap.m_pMap, nullptr) << "no array until the first attribute";

    e.SetAttrValue("x:id", L"7");
    EXPECT_TRUE(e.HasAttr("id")) << "no prefix matches any prefix";
    EXPECT_FALSE(e.HasAttr("y:id"));
    EXPECT_TRUE(e.GetAttrValue("x", "id", out));
    EXPECT_EQ(out, L"7");
    // Setting id without a prefix overwrites x:id in place.
    e.SetAttrValue("id", L"8");
    // The lookup for id finds x:id because no prefix matches any, so the count stays at 1 and the
    // prefix x survives with the new value.
    EXPECT_EQ(e.CountAttrs(), 1);
    e.GetAttrByIndex(0, sp, nm, out);
    EXPECT_EQ(sp, "x");
    EXPECT_EQ(out, L"8");
    e.GetAttrByIndex(1, sp, nm, out);
    EXPECT_EQ(out, L"8") << "out of range leaves the outs";
    e.GetAttrByIndex(-1, sp, nm, out);
    EXPECT_EQ(sp, "x");

    int n = 0;
    float f = 0;
    // Numbers are stored as text: -42 can be read back as an integer and also, through
    // GetAttrValuePtr, as the string "-42".
    e.SetAttrValue("n", -42);
    e.SetAttrValue("f", 2.5f);
    EXPECT_TRUE(e.GetAttrInteger("n", n));
    EXPECT_EQ(n, -42);
    EXPECT_TRUE(e.GetAttrFloat("f", f));
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_EQ(*e.GetAttrValuePtr("n"), CKV_WideStringC(L"-42"));
    // A value other than the -42 read before, so that a failed lookup that writes to n shows up.
    n = 5;
    EXPECT_FALSE(e.GetAttrInteger("missing", n));
    EXPECT_EQ(n, 5);
    EXPECT_EQ(e.GetAttrValuePtr("missing"), nullptr);

    // The entries are x:id, n and f. Removing the middle one moves f from index 2 to index 1.
    e.RemoveAttr("n");
    EXPECT_EQ(e.CountAttrs(), 2);
    EXPECT_FALSE(e.HasAttr("n"));
    e.GetAttrByIndex(1, sp, nm, out);
    EXPECT_EQ(nm, "f") << "later entries move up";
}

TEST(XmlTree, NamespaceUriWalksUpThroughParents) {
    // The root declares the default namespace and p, b redeclares the default, and a and c declare
    // nothing, so their answers must come from an ancestor.
    CXML_Element* root = ParseText(
        "<r xmlns=\"urn:default\" xmlns:p=\"urn:p\xC3\xA9\"><p:a><b xmlns=\"urn:inner\"><c/></b>"
        "</p:a></r>");
    ASSERT_NE(root, nullptr);
    CXML_Element* a = root->GetElement(0);
    CXML_Element* b = a->GetElement(0);
    CXML_Element* c = b->GetElement(0);
    EXPECT_EQ(a->GetNamespace(), "urn:p\xC3\xA9") << "UTF-8 of the value";
    EXPECT_EQ(a->GetNamespace(true), "p");
    // The nearest declaration wins: the walk from c meets urn:inner on b before it could reach
    // urn:default on the root.
    EXPECT_EQ(c->GetNamespace(), "urn:inner");
    EXPECT_EQ(root->GetNamespace(), "urn:default");
    EXPECT_EQ(c->GetNamespaceURI("p"), "urn:p\xC3\xA9");
    EXPECT_EQ(c->GetNamespaceURI("none"), "");
    // The form with an out string yields an empty string for an unknown prefix, and the same
    // string can then be filled by the next lookup.
    CKV_ByteStringL uri;
    c->GetNamespaceURI("none", uri);
    EXPECT_TRUE(uri.IsEmpty());
    c->GetNamespaceURI("p", uri);
    EXPECT_EQ(CKV_ByteStringC(uri), CKV_ByteStringC("urn:p\xC3\xA9"));
    uri.Empty(nullptr);
    delete root;
}

TEST(XmlTree, ChildrenByIndexAndName) {
    // Texts and elements share one index: 0 is t, 1 is x:a, 2 is b, 3 is u and 4 is y:a.
    CXML_Element* root = ParseText("<r>t<x:a/><b/>u<y:a/></r>");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->CountChildren(), 5u);
    EXPECT_EQ(root->GetChildType(0), CXML_Element::Content);
    EXPECT_EQ(root->GetChildType(1), CXML_Element::Element);
    EXPECT_EQ(root->GetChildType(5), CXML_Element::None);
    EXPECT_EQ(root->GetElement(0u), nullptr) << "a text child";
    EXPECT_TRUE(root->GetContent(1).IsEmpty()) << "an element child";
    EXPECT_EQ(root->GetElement(5u), nullptr);
    EXPECT_TRUE(root->GetContent(5).IsEmpty());
    EXPECT_EQ(root->GetContentPtr(5), nullptr);
    EXPECT_EQ(root->GetContent(3), L"u");

    // An empty prefix matches any prefix, so x:a and y:a both count.
    EXPECT_EQ(root->CountElements("", "a"), 2u);
    EXPECT_EQ(root->CountElements("y", "a"), 1u);
    // The last argument counts matches, not children: the second match of a, number 1, is child 4.
    // Valid numbers here are 0 and 1, so -1 and 2 give null.
    EXPECT_EQ(root->GetElement("", "a", 1), root->GetElement(4u));
    EXPECT_EQ(root->GetElement("", "a", -1), nullptr);
    EXPECT_EQ(root->GetElement("", "a", 2), nullptr);
    EXPECT_EQ(root->FindElement(root->GetElement(2u)), 2u);
    CXML_Element stranger(CKV_ByteStringC("s"));
    // 0xFFFFFFFF means not found, as no child can be told apart by a null or foreign pointer.
    EXPECT_EQ(root->FindElement(&stranger), 0xFFFFFFFFu);
    EXPECT_EQ(root->FindElement(nullptr), 0xFFFFFFFFu);
    delete root;
}

TEST(XmlTree, InsertBeyondTheEndPadsWithEmptySlots) {
    CXML_Element e(CKV_ByteStringC("r"));
    e.AddChildContent(L"a");
    e.AddChildElement(new CXML_Element(CKV_ByteStringC("b")));
    // The list holds two children, so inserting at 5 first fills slots 2, 3 and 4, which report
    // None, and the count becomes 6.
    e.InsertChildContent(5, L"z");
    ASSERT_EQ(e.CountChildren(), 6u);
    for (uint32 i = 2; i < 5; i++)
        EXPECT_EQ(e.GetChildType(i), CXML_Element::None) << i;
    EXPECT_EQ(e.GetContent(5), L"z");
    // Inserting at the front moves the rest up by one: first, a, b, three empty slots, z. That is
    // why b is at index 2 below.
    e.InsertChildElement(0, new CXML_Element(CKV_ByteStringC("first")));
    EXPECT_EQ(e.GetElement(0u)->GetTagName(), "first");
    EXPECT_EQ(e.GetElement(0u)->GetParent(), &e);
    e.AddChildContent(L"", false);
    EXPECT_EQ(e.CountChildren(), 8u) << "empty text is a child too";
    // Removal closes the gap, so the first empty slot takes the place of b. An index past the end,
    // and adding null, change nothing.
    e.RemoveChild(2);  // the element b
    EXPECT_EQ(e.CountChildren(), 7u);
    EXPECT_EQ(e.GetChildType(2), CXML_Element::None);
    e.RemoveChild(100);
    EXPECT_EQ(e.CountChildren(), 7u);
    e.AddChildElement(nullptr);
    EXPECT_EQ(e.CountChildren(), 7u);
    e.RemoveChildren();
    EXPECT_EQ(e.CountChildren(), 0u);
}

// One element owned twice would be freed twice; one that holds itself would
// never be freed.
TEST(XmlTree, SameChildTwiceAndCyclesAreRefused) {
    // The root is on the stack and owns what is added to it. It frees child and grand when it goes
    // out of scope, so the test must not delete them.
    CXML_Element root(CKV_ByteStringC("r"));
    CXML_Element* child = new CXML_Element(CKV_ByteStringC("c"));
    root.AddChildElement(child);
    root.AddChildElement(child);
    root.InsertChildElement(0, child);
    EXPECT_EQ(root.CountChildren(), 1u);
    // First an element under itself, then a parent under its own child. Both calls return with the
    // counts unchanged.
    root.AddChildElement(&root);
    child->AddChildElement(&root);
    EXPECT_EQ(root.CountChildren(), 1u);
    EXPECT_EQ(child->CountChildren(), 0u);
    CXML_Element* grand = new CXML_Element(CKV_ByteStringC("g"));
    child->AddChildElement(grand);
    // The longer loop, root to child to grand and back to child, is refused too.
    grand->AddChildElement(child);
    EXPECT_EQ(grand->CountChildren(), 0u);
}

TEST(XmlTree, CloneCopiesTheTreeButNotTheCdataFlag) {
    CXML_Element* root =
        ParseText("<p:r x:a=\"1\" b=\"2\">t<![CDATA[c]]><k><l m=\"n\">deep</l></k>tail</p:r>");
    ASSERT_NE(root, nullptr);
    // Checked on the source first; without the flag there, the check on the copy would prove
    // nothing.
    ASSERT_TRUE(root->IsChildCDATA(1));
    CXML_Element* copy = root->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->IsChildCDATA(1));
    EXPECT_EQ(copy->GetContent(1), L"c");
    EXPECT_EQ(Short(copy), "<p:r x:a=1 b=2>[t][c]<k><l m=n>[deep]</></>[tail]</>");
    // Parent links must point into the copy, not back to the source. The top of the copy has no
    // parent, so the caller owns it and deletes it separately.
    EXPECT_EQ(copy->GetElement(2u)->GetParent(), copy);
    EXPECT_EQ(copy->GetParent(), nullptr);
    // The source goes first, so any string or child still shared with the copy would be read after
    // being freed below.
    delete root;
    EXPECT_EQ(Short(copy), "<p:r x:a=1 b=2>[t][c]<k><l m=n>[deep]</></>[tail]</>")
        << "independent of the source";
    delete copy;
}

// A parsed tree may hold the same local name under a prefix and without
// one; the copy keeps both, although setting lang would overwrite xml:lang.
TEST(XmlTree, CloneKeepsAttributesThatDifferOnlyInPrefix) {
    // The same clash is set up on the root and on a nested element, since both have to be copied
    // without merging.
    CXML_Element* root = ParseText("<r xml:lang=\"en\" lang=\"en-US\"><c a:x=\"1\" x=\"2\"/></r>");
    ASSERT_NE(root, nullptr);
    CXML_Element* copy = root->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Short(copy), "<r xml:lang=en lang=en-US><c a:x=1 x=2></></>");
    EXPECT_EQ(Short(copy), Short(root));
    delete root;
    delete copy;
}

TEST(XmlTree, EmptyKeepsTheElementUsable) {
    CXML_Element* e = ParseText("<a:r x=\"1\"><c/>t</a:r>");
    ASSERT_NE(e, nullptr);
    e->Empty();
    // Name, prefix, attributes and children are all gone, but the object itself remains, so the
    // caller still has to delete it.
    EXPECT_EQ(Short(e), "<></>");
    e->SetTag("n");
    e->AddChildContent(L"again");
    EXPECT_EQ(Short(e), "<n>[again]</>");
    delete e;
}

// Freeing walks the tree without recursion: a chain far deeper than the
// parser would build frees in constant stack, and so does cloning it.
TEST(XmlTree, VeryDeepTreesFreeAndCloneWithoutRecursion) {
    // Built from the leaf up, so that each new parent has no ancestors yet.
    CXML_Element* root = new CXML_Element(CKV_ByteStringC("leaf"));
    for (int i = 0; i < 300000; i++) {
        CXML_Element* parent = new CXML_Element(CKV_ByteStringC("d"));
        // The text goes in first so that the nested element is at index 1, the index the depth
        // loop follows.
        parent->AddChildContent(L"t");
        parent->AddChildElement(root);
        root = parent;
    }
    CXML_Element* copy = root->Clone();
    ASSERT_NE(copy, nullptr);
    // The copy is checked with a loop because Short() recurses once per level. GetElement(1u)
    // gives null at the leaf, which has no children, so the count is the leaf plus 300000 parents.
    int depth = 0;
    for (CXML_Element* p = copy; p; p = p->GetElement(1u))
        depth++;
    EXPECT_EQ(depth, 300001);
    delete copy;
    delete root;
}
