// The item answer's document text is left out as it arrives: which elements
// lose their text, (checked by python3's xml.etree) that nothing else of an
// answer changes, and that pieces ending anywhere keep the same bytes.
#include <QJsonArray>
#include <QJsonDocument>

#include "CElementTextDropper.h"
#include "CHttpRequestHandler.h"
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
};

// Names no XML parser takes: only a prefix of one name part counts.
const Case kOddNames[] = {
    {"<r><t:s:Stream>c</t:s:Stream><:Stream>d</:Stream><a:Stream>e</a:Stream></r>",
     "<r><t:s:Stream>c</t:s:Stream><:Stream>d</:Stream><a:Stream></a:Stream></r>"},
    {"<a<Stream>x<Stream b='>\"'>y", "<a<Stream><Stream b='>\"'>"},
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
        EXPECT_EQ(Whole(c.xml), QByteArray(c.kept)) << c.xml;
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
