// Host objects: wide and byte strings, XML trees read with the core parser and
// composed back, and the live-handle count that catches double frees and
// leftovers.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "host_test_util.h"

namespace {

using HostObjects = HostTest;

// Goes through the host's own conversion and leaves the handle alive, so the caller still has to
// destroy it.
QString Text(_t_KZ_WideString* ws) {
    return hostcall::KZWideStringToQString(ws);
}

TEST_F(HostObjects, WideStringOperations) {
    // A length of -1 reads up to the terminating zero. U+10348 lies beyond 16 bits, so the later
    // UTF-8 step has to give a four-byte sequence.
    _t_KZ_WideString* ws = hostcall::KZWideStringNewFromWide(L"abcabc\U00010348", -1);
    _t_KZ_WideString* cut = hostcall::KZWideStringNewFromWide(L"abcdef", 3);
    EXPECT_EQ(Text(cut), "abc");
    EXPECT_EQ(hostcall::KZWideStringFind(ws, L"ca", 0), 2);
    // The search starts at index 3, which skips the 'c' at 2, and the result still counts from the
    // start of the string.
    EXPECT_EQ(hostcall::KZWideStringFindChar(ws, L'c', 3), 5);
    EXPECT_EQ(hostcall::KZWideStringCompare(cut, L"abc"), 0);
    EXPECT_NE(hostcall::KZWideStringCompareText(cut, L"ABC"), 0);
    // Returns how many characters went: both 'b's leave "abcabc" as "acac", with the last
    // character untouched.
    EXPECT_EQ(hostcall::KZWideStringRemoveChar(ws, L'b'), 2);
    EXPECT_EQ(Text(ws), QString::fromUcs4(U"acac\U00010348"));
    // Starts as null and is filled by the call; the string that comes back is the caller's to
    // destroy, as with utf8 and back below.
    _t_KZ_WideString* left = nullptr;
    hostcall::KZWideStringLeft(ws, 2, &left);
    EXPECT_EQ(Text(left), "ac");
    // Source and target are the same handle, so the append must not read text that it is itself
    // changing: "ac" becomes "acac".
    hostcall::KZWideStringConcatWS(left, left);
    EXPECT_EQ(Text(left), "acac");
    // Takes two characters from index 1, the middle "ca" of "acac".
    EXPECT_EQ(hostcall::KZWideStringDelete(left, 1, 2), 2);
    EXPECT_EQ(Text(left), "ac");
    _t_KZ_ByteString* utf8 = nullptr;
    hostcall::KZWideStringUTF8Encode(ws, &utf8);
    EXPECT_EQ(QByteArray(hostcall::KZByteStringCastToLPCSTR(utf8)),
              QByteArray("acac\xF0\x90\x8D\x88"));
    _t_KZ_WideString* back = nullptr;
    hostcall::KZByteStringUTF8Decode(utf8, &back);
    EXPECT_EQ(hostcall::KZWideStringCompareWS(back, ws), 0);
    for (_t_KZ_WideString* w : {ws, cut, left, back})
        hostcall::KZWideStringDestroy(w);
    hostcall::KZByteStringDestroy(utf8);
}

TEST_F(HostObjects, WideTextOutsideUnicodeBecomesReplacementInQt) {
    // A plain letter, a lone surrogate, a value one past the last code point, and that last code
    // point itself. The two bad units each turn into one U+FFFD while their neighbours stay.
    // 0x110000 needs a wchar_t wider than 16 bits.
    const wchar_t units[] = {0x41, 0xD800, 0x110000, 0x10FFFF, 0};
    _t_KZ_WideString* ws = hostcall::KZWideStringNewFromWide(units, -1);
    EXPECT_EQ(Text(ws), QString::fromUcs4(U"A\uFFFD\uFFFD\U0010FFFF"));
    hostcall::KZWideStringDestroy(ws);
}

TEST_F(HostObjects, ByteStringOperations) {
    // The explicit length carries the text past the zero byte in the middle; reading up to a
    // terminator would give 2.
    _t_KZ_ByteString* bs = hostcall::KZByteStringNewFromStr("ab\0cd", 5);
    EXPECT_EQ(hostcall::KZByteStringGetLength(bs), 5);
    hostcall::KZByteStringFill(bs, "");
    EXPECT_TRUE(hostcall::KZByteStringIsEmpty(bs));
    hostcall::KZByteStringFromUnicode(bs, L"\u00E9t\u00E9", -1);  // UTF-8, whatever the locale
    EXPECT_EQ(QByteArray(hostcall::KZByteStringCastToLPCSTR(bs)), QByteArray("\xC3\xA9t\xC3\xA9"));
    // The count of 1 takes "!" and leaves "?" out. The next line then appends the string to
    // itself, doubling it from 6 bytes to 12.
    hostcall::KZByteStringConcat(bs, "!?", 1);
    hostcall::KZByteStringConcatBS(bs, bs);
    EXPECT_EQ(hostcall::KZByteStringToQString(bs),
              QString::fromUtf8("\u00E9t\u00E9!\u00E9t\u00E9!"));
    hostcall::KZByteStringDestroy(bs);
}

TEST_F(HostObjects, DoubleFreeAndLeftoverAreFaults) {
    _t_KZ_WideString* ws = hostcall::KZWideStringNew();
    hostcall::KZWideStringDestroy(ws);
    // The second destroy has to be recognised from the handle's address and recorded as a fault,
    // not freed again.
    hostcall::KZWideStringDestroy(ws);
    ASSERT_EQ(host->Faults().size(), 1);
    EXPECT_TRUE(host->Faults()[0].contains("not alive"));
    _t_KZ_XMLElement* e = hostcall::KZXMLElementNew(nullptr, "a");
    EXPECT_EQ(host->LiveHandles(), 1);
    // The double free is already on record, so a false result alone would not prove that the
    // leftover was noticed; the text of the last fault does.
    EXPECT_FALSE(host->CheckAtEnd());
    EXPECT_TRUE(host->Faults().last().contains("XML element"));
    hostcall::KZXMLElementRelease(e);
}

// Lookups pass a null or empty prefix and a local name, and still find soap:Body, r:Item and
// r:Name.
TEST_F(HostObjects, ParsedTreeIsReadByPrefixFreeLookups) {
    const QByteArray xml =
        "<soap:Envelope xmlns:soap=\"urn:s\"><soap:Body><r:Reply xmlns:r=\"urn:r\" n=\"7\" "
        "r:Name=\"x\">text<r:Item/><r:Item a=\"1\"/></r:Reply></soap:Body></soap:Envelope>";
    // Starts at a value that success does not give, so the 0 checked below must have been written
    // by the parse.
    unsigned error = 9;
    _t_KZ_XMLElement* root =
        hostcall::KZXMLElementParse(xml.constData(), xml.size(), false, &error);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(error, 0u);
    _t_KZ_XMLElement* body = hostcall::KZXMLElementGetElement(root, nullptr, "Body", 0);
    ASSERT_NE(body, nullptr);
    _t_KZ_XMLElement* reply = hostcall::KZXMLElementGetElementByIndex(body, 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(hostcall::KZXMLElementCountElements(reply, "", "Item"), 2);
    EXPECT_NE(hostcall::KZXMLElementGetElement(reply, "", "Item", 1), nullptr);
    // Element indexes start at 0 and skip text: if "text" counted, index 2 would be the second
    // Item.
    EXPECT_EQ(hostcall::KZXMLElementGetElementByIndex(reply, 2), nullptr);
    int n = 0;
    EXPECT_TRUE(hostcall::KZXMLElementGetAttrInteger(reply, "n", &n));
    EXPECT_EQ(n, 7);
    // One handle serves the lookups that follow, each success replacing its text, so a single
    // destroy is enough.
    _t_KZ_WideString* value = hostcall::KZWideStringNew();
    EXPECT_TRUE(hostcall::KZXMLElementGetAttrValue(reply, "Name", &value));
    EXPECT_EQ(Text(value), "x");
    EXPECT_FALSE(hostcall::KZXMLElementGetAttrValue(reply, "Missing", &value));
    EXPECT_TRUE(hostcall::KZXMLElementGetContent(reply, 0, &value));
    EXPECT_EQ(Text(value), "text");
    hostcall::KZWideStringDestroy(value);
    // body and reply point into this tree: they are not released on their own and must not be used
    // after this.
    hostcall::KZXMLElementRelease(root);

    EXPECT_EQ(hostcall::KZXMLElementParse("not xml", 7, false, &error), nullptr);
    EXPECT_EQ(error, 1u);
}

TEST_F(HostObjects, ComposedXmlIsReadBackEqualByPython) {
    // Markup characters, both quotes, and characters inside and beyond 16 bits. The line break and
    // tab matter most in the attribute, where an XML parser turns raw ones into spaces, so they
    // must be written as character references.
    const wchar_t* tricky = L"<&>\"' \u00E9\u4E2D\U0001F600\nline\tTab";
    _t_KZ_XMLElement* env = hostcall::KZXMLElementNewFromQName("soap:Envelope");
    hostcall::KZXMLElementSetAttrValue(env, "xmlns:soap", L"urn:soap");
    // Body and Leaf have no prefix, so this default namespace is what puts them in urn:default
    // when read back.
    hostcall::KZXMLElementSetAttrValue(env, "xmlns", L"urn:default");
    _t_KZ_XMLElement* body = hostcall::KZXMLElementNew(nullptr, "Body");
    hostcall::KZXMLElementSetAttrValue(body, "value", tricky);
    hostcall::KZXMLElementAddChildContent(body, tricky, false);
    _t_KZ_XMLElement* leaf = hostcall::KZXMLElementNew(nullptr, "Leaf\u00E9");
    // Opening blanks, line breaks and characters XML cannot carry (NUL, 0x01).
    const wchar_t awkward[] = {' ', '\n', ' ', 'x', 0x01, '\r', '\t', 0xD800, 'y', ' ', 0};
    hostcall::KZXMLElementAddChildContent(leaf, awkward, false);
    hostcall::KZXMLElementSetAttrValue(leaf, "a", awkward);
    hostcall::KZXMLElementAddChildElement(body, leaf);
    hostcall::KZXMLElementAddChildElement(env, body);
    EXPECT_EQ(host->LiveHandles(), 1);  // the children belong to the tree now
    _t_KZ_ByteString* out = nullptr;
    ASSERT_TRUE(hostcall::KZXMLElementOutputStream(env, &out));
    // Copies the bytes out, so the host's string and the tree can be freed before Python runs.
    const QByteArray composed(hostcall::KZByteStringCastToLPCSTR(out),
                              hostcall::KZByteStringGetLength(out));
    hostcall::KZByteStringDestroy(out);
    hostcall::KZXMLElementRelease(env);

    // ElementTree is a reader independent of the host's parser, so an error shared by the host's
    // writing and reading cannot hide. It spells names as {namespace}local.
    const QByteArray json = RunPython(
        "import json,sys,xml.etree.ElementTree as ET\n"
        "root = ET.fromstring(sys.stdin.buffer.read())\n"
        "body = root[0]\n"
        "print(json.dumps({'root': root.tag, 'body': body.tag, 'value': body.get('value'),"
        " 'text': body.text, 'leaf': body[0].tag, 'leafText': body[0].text,"
        " 'leafAttr': body[0].get('a')}))\n",
        composed);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    const QString expected = QString::fromWCharArray(tricky);
    EXPECT_EQ(o["root"].toString(), "{urn:soap}Envelope");
    EXPECT_EQ(o["body"].toString(), "{urn:default}Body");
    EXPECT_EQ(o["value"].toString(), expected);
    EXPECT_EQ(o["text"].toString(), expected);
    EXPECT_EQ(o["leaf"].toString(), QString::fromUtf8("{urn:default}Leaf\u00E9"));
    // 0x01 and the lone surrogate come back as U+FFFD, and blanks at both ends stay. The carriage
    // return survives only if written as a reference, since a parser reads a raw one as a line
    // feed.
    const QString carried = QString::fromUtf8(" \n x\uFFFD\r\t\uFFFDy ");
    EXPECT_EQ(o["leafText"].toString(), carried);
    EXPECT_EQ(o["leafAttr"].toString(), carried);
}
}  // namespace
