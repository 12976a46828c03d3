// The item answer's document text is left out as it arrives: which elements
// lose their text, (checked by python3's xml.etree) that nothing else of an
// answer changes, and that pieces ending anywhere keep the same bytes. A tag
// of the name inside a comment, CDATA, a processing instruction or the
// document type is no tag; markup out of the grammar keeps the rest whole.
#include <QJsonArray>
#include <QJsonDocument>

#include <random>

#include "CElementTextDropper.h"
#include "CHostXml.h"
#include "CHttpRequestHandler.h"
#include "kv_xml.h"
#include "protocol_test_util.h"

namespace {

struct Case {
    const char* xml;
    const char* kept;  // null: unchanged
};

const Case kCases[] = {
    {"<r><Stream>QUJD</Stream><F a=\"1\"/></r>", "<r><Stream></Stream><F a=\"1\"/></r>"},
    {"<r xmlns:s=\"u\"><s:Stream>QUJD\n</s:Stream></r>",
     "<r xmlns:s=\"u\"><s:Stream></s:Stream></r>"},
    {"<r><Stream a=\"x>y\" b='/'>QUJD</Stream></r>", "<r><Stream a=\"x>y\" b='/'></Stream></r>"},
    {"<r><Stream\n>a&amp;b&#65;</Stream ></r>", "<r><Stream\n></Stream ></r>"},
    {"<r><Stream>a</Stream><x>Stream</x><Stream>b</Stream></r>",
     "<r><Stream></Stream><x>Stream</x><Stream></Stream></r>"},
    {"<r><Stream/><Stream /><Stream a=\"1\"/></r>", nullptr},
    {"<r><Stream><b>x</b>tail</Stream></r>", nullptr},
    {"<r><Stream><![CDATA[abc]]></Stream></r>", nullptr},
    {"<r><Stream><!-- c -->abc</Stream></r>", nullptr},
    // the leading text goes, whatever follows it
    {"<r><Stream>ab<b/>c</Stream></r>", "<r><Stream><b/>c</Stream></r>"},
    {"<r><Stream>ab<!-- c --></Stream></r>", "<r><Stream><!-- c --></Stream></r>"},
    {"<r><MyStream>x</MyStream><StreamX>y</StreamX><a:MyStream xmlns:a=\"u\">z</a:MyStream></r>",
     nullptr},
    {"<r Stream=\"v\"><t>Stream</t></r>", nullptr},
    {"<r><Stream>abc", "<r><Stream>"},
    {"<r><Stream", nullptr},
    {"", nullptr},
    // no tag inside other markup
    {"<r><!-- <Stream> --><F/></r>", nullptr},
    {"<r><!--<Stream>--><Stream>ab</Stream><!----><F/></r>",
     "<r><!--<Stream>--><Stream></Stream><!----><F/></r>"},
    {"<r><![CDATA[<Stream>x]]]><F/><Stream>ab</Stream></r>",
     "<r><![CDATA[<Stream>x]]]><F/><Stream></Stream></r>"},
    {"<?xml version=\"1.0\"?><?pi <Stream>?\?><r><?pi ?<Stream>?><F/></r>", nullptr},
    {"<!DOCTYPE r [<!ENTITY s \"<Stream>x</Stream>\"><!-- ]> <Stream> --><?pi ]><Stream>?>"
     "<!ATTLIST u a CDATA \"]>'Stream>\">]><r><Stream>ab</Stream></r>",
     "<!DOCTYPE r [<!ENTITY s \"<Stream>x</Stream>\"><!-- ]> <Stream> --><?pi ]><Stream>?>"
     "<!ATTLIST u a CDATA \"]>'Stream>\">]><r><Stream></Stream></r>"},
    {"<!DOCTYPE r PUBLIC \"-//A//B\" 'q\"<Stream>'><r><Stream>ab</Stream></r>",
     "<!DOCTYPE r PUBLIC \"-//A//B\" 'q\"<Stream>'><r><Stream></Stream></r>"},
    {"<r><x a='\">' b=\"'>\"/><Stream a='\"' b=\"'\">ab</Stream></r>",
     "<r><x a='\">' b=\"'>\"/><Stream a='\"' b=\"'\"></Stream></r>"},
    {"<r><Stream>ab<!-- <Stream> -->cd</Stream></r>",
     "<r><Stream><!-- <Stream> -->cd</Stream></r>"},
};

// Names no XML parser takes: only a prefix of one name part counts. Markup
// out of the grammar (a "<" or a stray quote in a tag, a value without
// quotes, another declaration) keeps the rest of the answer as it is.
const Case kOddNames[] = {
    {"<r><t:s:Stream>c</t:s:Stream><:Stream>d</:Stream><a:Stream>e</a:Stream></r>",
     "<r><t:s:Stream>c</t:s:Stream><:Stream>d</:Stream><a:Stream></a:Stream></r>"},
    {"<a<Stream>x<Stream b='>\"'>y", nullptr},
    {"<r><Stream>ab</Stream><x a=\"<Stream>\"/><Stream>cd</Stream></r>",
     "<r><Stream></Stream><x a=\"<Stream>\"/><Stream></Stream></r>"},
    {"<r><Stream>ab</Stream><Stream a=b>cd</Stream><Stream>ef</Stream></r>",
     "<r><Stream></Stream><Stream a=b>cd</Stream><Stream>ef</Stream></r>"},
    {"<r><Stream a\"b\">cd</Stream><Stream>ef</Stream></r>", nullptr},
    {"<r><!FOO <Stream>><Stream>ab</Stream></r>", nullptr},
    {"<r><!-x <Stream>><Stream>ab</Stream></r>", nullptr},
    {"<r>< Stream>ab<Stream>cd</Stream></r>", nullptr},
    {"<r><Stream/ >ab<Stream>cd</Stream></r>", nullptr},
    {"<![CDATA[<Stream>]]><r><Stream>ab</Stream></r>", nullptr},
    {"<r><!DOCTYPE r><Stream>ab</Stream></r>", nullptr},
};

using PropDlgAnswerTest = FrameTest;

QByteArray Whole(const QByteArray& xml) {
    QByteArray out = xml;
    CHttpRequestHandler::DropElementText(out, "Stream");
    return out;
}

}  // namespace

TEST_F(PropDlgAnswerTest, DocumentTextLeftOut) {
    QJsonArray pairs;
    for (const Case& c : kCases) {
        QByteArray xml(c.xml);
        CHttpRequestHandler::DropElementText(xml, "Stream");
        EXPECT_EQ(xml, QByteArray(c.kept ? c.kept : c.xml)) << c.xml;
        if (!QByteArray(c.xml).endsWith('>'))
            continue;  // not a whole document
        pairs.append(QJsonArray{QString::fromUtf8(c.xml), QString::fromUtf8(xml)});
    }
    // Element by element the trees agree, but for the text inside Stream.
    const QByteArray out = RunPython(R"(
import json, sys, xml.etree.ElementTree as ET
def walk(text):
    out = []
    for e in ET.fromstring(text).iter():
        local = e.tag.split("}")[-1]
        out.append((e.tag, sorted(e.attrib.items()), None if local == "Stream" else e.text, e.tail))
    return out
for before, after in json.load(sys.stdin):
    print("same" if walk(before) == walk(after) else "differs: " + after)
)",
                                     {}, QJsonDocument(pairs).toJson());
    EXPECT_EQ(QString::fromUtf8(out).trimmed().split('\n'),
              QStringList(QVector<QString>(pairs.size(), "same").toList()));

    // Another name, or none, leaves everything.
    QByteArray xml = "<r><Stream>QUJD</Stream></r>";
    CHttpRequestHandler::DropElementText(xml, "");
    CHttpRequestHandler::DropElementText(xml, "Other");
    EXPECT_EQ(xml, "<r><Stream>QUJD</Stream></r>");
}

// Pieces that end inside a name, a prefix, a quoted value, the start tag or
// the text keep what the whole answer keeps.
TEST_F(PropDlgAnswerTest, PiecesKeepWhatTheWholeAnswerKeeps) {
    for (const Case& c : kOddNames)
        EXPECT_EQ(Whole(c.xml), QByteArray(c.kept ? c.kept : c.xml)) << c.xml;
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    cases.insert(cases.end(), std::begin(kOddNames), std::end(kOddNames));
    for (const Case& c : cases) {
        const QByteArray xml(c.xml);
        const QByteArray whole = Whole(xml);
        for (int cut = 0; cut <= xml.size(); ++cut) {
            CElementTextDropper halves("Stream");
            halves.Append(xml.constData(), cut);
            halves.Append(xml.constData() + cut, xml.size() - cut);
            EXPECT_EQ(halves.Take(), whole) << c.xml << " cut at " << cut;
        }
        CElementTextDropper bytewise("Stream");
        for (char b : xml)
            bytewise.Append(&b, 1);
        EXPECT_EQ(bytewise.Take(), whole) << c.xml;
    }
    // Taking starts over: a second answer is read on its own.
    CElementTextDropper again("Stream");
    again.Append("<r><Stream>ab", 13);
    EXPECT_EQ(again.Take(), "<r><Stream>");
    again.Append("cd<x/>", 6);
    EXPECT_EQ(again.Take(), "cd<x/>");
}

namespace {
// An item answer around the markup before its Fields and after its root.
QByteArray ItemAnswer(const char* prolog, const char* before) {
    return QByteArray(prolog) +
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
           "<GetItemResponse xmlns=\"http://schemas.microsoft.com/sharepoint/soap/\">"
           "<GetItemResult>0</GetItemResult>" +
           before +
           "<Fields><FieldInformation Type=\"Text\" DisplayName=\"Title\" InternalName=\"Title\" "
           "Value=\"T &amp; 1\"/><FieldInformation Type=\"Note\" DisplayName=\"Notes\" "
           "InternalName=\"Notes\" Value=\"a&gt;b\"/></Fields><Stream>JVBERi0xLjQKJSVFT0YK"
           "</Stream></GetItemResponse></soap:Body></soap:Envelope>";
}

// The InternalName of every FieldInformation, as the host's parser reads them.
void CoreFields(const CXML_Element* e, QStringList& out) {
    if (e->GetTagName() == "FieldInformation") {
        CKV_WideString name;
        e->GetAttrValue("InternalName", name);
        out << CHostXml::ToQString(name);
    }
    for (uint32 i = 0; i < e->CountChildren(); ++i)
        if (const CXML_Element* child = e->GetElement(i))
            CoreFields(child, out);
}
QStringList CoreFields(const QByteArray& xml) {
    QStringList out;
    CXML_Element* root = CXML_Element::Parse(xml.constData(), size_t(xml.size()));
    if (!root)
        return {"<no tree>"};
    CoreFields(root, out);
    KV_XML_DestroyElement(root, nullptr);
    return out;
}

// Fed whole, in two pieces cut at every offset, byte by byte and in pieces of
// random sizes: the same bytes each time.
QByteArray KeptFromPieces(const QByteArray& xml) {
    const QByteArray whole = Whole(xml);
    for (int cut = 0; cut <= xml.size(); ++cut) {
        CElementTextDropper halves("Stream");
        halves.Append(xml.constData(), cut);
        halves.Append(xml.constData() + cut, xml.size() - cut);
        EXPECT_EQ(halves.Take(), whole) << xml.constData() << " cut at " << cut;
    }
    CElementTextDropper bytewise("Stream");
    for (char b : xml)
        bytewise.Append(&b, 1);
    EXPECT_EQ(bytewise.Take(), whole) << xml.constData();
    std::mt19937 random(uint32_t(xml.size()));
    for (int round = 0; round < 20; ++round) {
        CElementTextDropper pieces("Stream");
        std::uniform_int_distribution<int> size(1, 9);
        for (int at = 0; at < xml.size();) {
            const int n = std::min(size(random), int(xml.size()) - at);
            pieces.Append(xml.constData() + at, n);
            at += n;
        }
        EXPECT_EQ(pieces.Take(), whole) << xml.constData() << " round " << round;
    }
    return whole;
}
}  // namespace

// A tag of the name in a comment, CDATA, a processing instruction or the
// document type, or a ">" or quote in a value, before the Fields: the Fields
// survive, as python3's xml.etree and the host's parser read the whole answer.
TEST_F(PropDlgAnswerTest, FieldsSurviveMarkupThatHoldsTheName) {
    const QByteArray answers[] = {
        ItemAnswer("", ""),
        ItemAnswer("", "<!-- the <Stream> of an older item -->"),
        ItemAnswer("", "<!--<Stream>-->"),
        ItemAnswer("", "<![CDATA[<Stream>QUJD]]]>"),
        ItemAnswer("", "<?note <Stream> ?\?>"),
        ItemAnswer("", "<x a='\"/>' b=\"'>\"/><Stream a='\">' b=\"'>\">QUJD</Stream>"),
        ItemAnswer("", "<Stream a=\">\"/><Stream>lead<!-- <Stream> -->tail</Stream>"),
        ItemAnswer("<?xml version=\"1.0\" encoding=\"utf-8\"?><!-- <Stream> --><?pi <Stream>?>",
                   ""),
        ItemAnswer("<!DOCTYPE soap:Envelope [<!ENTITY s \"<Stream>x</Stream>\"><!-- ]> <Stream> "
                   "--><?pi ]><Stream>?><!ATTLIST u a CDATA \"]>'Stream>\">]>",
                   ""),
        ItemAnswer("<!DOCTYPE soap:Envelope SYSTEM 'q\"<Stream>>.dtd'>", "<!---->"),
    };
    QJsonArray pairs;
    for (const QByteArray& xml : answers) {
        const QByteArray kept = KeptFromPieces(xml);
        EXPECT_LT(kept.size(), xml.size()) << xml.constData();  // the document text went
        EXPECT_EQ(CoreFields(kept), QStringList({"Title", "Notes"})) << kept.constData();
        pairs.append(QJsonArray{QString::fromUtf8(xml), QString::fromUtf8(kept)});
    }
    const QByteArray out = RunPython(R"(
import json, sys, xml.etree.ElementTree as ET
def walk(text):
    out = []
    for e in ET.fromstring(text).iter():
        local = e.tag.split("}")[-1]
        out.append((e.tag, sorted(e.attrib.items()), None if local == "Stream" else e.text, e.tail))
    return out
def fields(text):
    return [e.get("InternalName") for e in ET.fromstring(text).iter()
            if e.tag.endswith("}FieldInformation")]
for whole, kept in json.load(sys.stdin):
    try:
        same = walk(whole) == walk(kept)
        print(("same " if same else "differs ") + ",".join(fields(kept)) + " of " +
              ",".join(fields(whole)))
    except ET.ParseError as e:
        print("unreadable: %s" % e)
)",
                                     {}, QJsonDocument(pairs).toJson());
    const QStringList expected(
        QVector<QString>(pairs.size(), "same Title,Notes of Title,Notes").toList());
    EXPECT_EQ(QString::fromUtf8(out).trimmed().toStdString(), expected.join('\n').toStdString());
}

// Markup the grammar does not take keeps the rest of the answer as it is: the
// host's parser reads the same Fields.
TEST_F(PropDlgAnswerTest, MarkupOutOfTheGrammarKeepsTheRest) {
    const char* const befores[] = {
        "<x a=\"<Stream>\"/>",        // "<" in a value: no tag, the parser reads on
        "<Stream a=b>QUJD</Stream>",  // a value without quotes
        "<!ELEMENT <Stream>>",        // a declaration in the content
        "<!-x <Stream>>",
        "<Stream/ >QUJD",
    };
    for (const char* before : befores) {
        const QByteArray xml = ItemAnswer("", before);
        const QByteArray kept = KeptFromPieces(xml);
        EXPECT_EQ(CoreFields(kept), CoreFields(xml)) << kept.constData();
        EXPECT_EQ(CoreFields(kept), QStringList({"Title", "Notes"})) << kept.constData();
    }
}
