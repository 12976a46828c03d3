// The item answer's document text is left out before parsing: which elements
// lose their text, and (checked by python3's xml.etree) that nothing else of
// an answer changes.
#include <QJsonArray>
#include <QJsonDocument>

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
    {"<r><MyStream>x</MyStream><StreamX>y</StreamX><a:MyStream xmlns:a=\"u\">z</a:MyStream></r>",
     nullptr},
    {"<r Stream=\"v\"><t>Stream</t></r>", nullptr},
    {"<r><Stream>abc", nullptr},
    {"<r><Stream", nullptr},
    {"", nullptr},
};

using PropDlgAnswerTest = FrameTest;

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
