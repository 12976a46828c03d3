// Reading the add-on reply and "UpdaterInfo.xml" and the rules that decide what is
// offered and selected. Replies and installed lists are written at test time by
// python3's xml.etree.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "CSetup_CommandLine.h"
#include "ModalAnswerer.h"
#include "UpdaterApp.h"
#include "test_net_support.h"

namespace {

// Writes an XML document with xml.etree: {"root": tag, "children": [element...]}, an
// element being {"tag": ..., "attrs": {...}, "children": [...], "tail": text}.
// An attribute name "{uri}name" is written with a namespace prefix.
const char* kWriter = R"PY(
import json, sys, xml.etree.ElementTree as ET
layout = json.load(sys.stdin)
def build(parent, e):
    node = ET.SubElement(parent, e.get("tag", "module"), e.get("attrs", {}))
    node.tail = e.get("tail")
    for c in e.get("children", []):
        build(node, c)
root = ET.Element(layout["root"], layout.get("attrs", {}))
root.text = layout.get("text")
for e in layout.get("children", []):
    build(root, e)
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
)PY";

// The layout travels as JSON over the script's standard input and the target path as its first
// argument, so neither needs quoting. A failure is recorded here without stopping the test.
// Callers wrap the call in ASSERT_TRUE to stop there.
bool writeXml(const QString& path, const QJsonObject& layout) {
    QProcess p;
    p.start(KV_PYTHON3, {"-c", kWriter, path});
    p.write(QJsonDocument(layout).toJson());
    // json.load reads up to the end of its input. Without this close the script would keep waiting
    // for more and the wait below would run its full 30 seconds.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "xml writer: " << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Takes the attributes exactly as given, so a test can leave out even "name" or "result".
// offered() is the variant that fills in the usual ones.
QJsonObject module(const QJsonObject& attrs) {
    return {{"tag", "module"}, {"attrs", attrs}};
}

// A module the reply marks as available unless the caller says otherwise. name and version
// overwrite whatever "more" holds, while "result" is filled in only when absent, so passing
// {"result", "false"} keeps the false.
QJsonObject offered(const QString& name, const QString& version = "1.0.0.0",
                    QJsonObject more = {}) {
    more["name"] = name;
    more["version"] = version;
    if (!more.contains("result"))
        more["result"] = "true";
    return module(more);
}

// Keeps the order of the list, so comparing the result with an expected list checks the order of
// the records as well as their names.
QStringList names(const QVector<MODULEINFO*>& list) {
    QStringList out;
    for (const MODULEINFO* m : list)
        out << m->name;
    return out;
}

// Goes by the flag in each record, not by the manager's separate m_selectedModules list. The two
// can differ: after a reply has been read a flag may be set while that list is still empty.
QStringList selectedNames(const QVector<MODULEINFO*>& list) {
    QStringList out;
    for (const MODULEINFO* m : list)
        if (m->selected)
            out << m->name;
    return out;
}

std::string show(const QStringList& l) {
    return ("[" + l.join(", ") + "]").toStdString();
}

// Gives each test an empty directory of its own as the current directory, so an installed list
// written by one test cannot influence another. The tests here change process-wide state and so
// cannot run side by side in one process.
class Modules : public ::testing::Test {
protected:
    void SetUp() override {
        kvTestApp();
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        // "UpdaterInfo.xml" is read from the current directory.
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    // Runs before the member dir is destroyed, so the process has already left the temporary
    // directory when that directory is deleted.
    void TearDown() override { QDir::setCurrent(previous); }

    QString path(const QString& name) const { return dir.filePath(name); }
    // Only the existence of the file matters to the tests. The returned path serves as an
    // installed component's path that is found on disk.
    QString touch(const QString& name) const {
        net::writeFile(path(name), "x");
        return path(name);
    }
    // installed: [{name, version, paths...}]
    bool writeInstalled(const QList<QStringList>& rows) {
        QJsonArray children;
        for (const QStringList& r : rows) {
            QJsonArray files;
            for (int i = 2; i < r.size(); ++i)
                files.append(QJsonObject{{"tag", "file"}, {"attrs", QJsonObject{{"path", r[i]}}}});
            children.append(QJsonObject{{"tag", "component"},
                                        {"attrs", QJsonObject{{"name", r[0]}, {"version", r[1]}}},
                                        {"children", files}});
        }
        // The "text" entry puts a line break and a blank before the first component, so the reader
        // also has to pass over white space between elements.
        return writeXml(path("UpdaterInfo.xml"),
                        {{"root", "updater_info"}, {"children", children}, {"text", "\n "}});
    }
    // Hands a reply to the manager directly, without any download. A failed ASSERT_TRUE leaves
    // only this helper, not the test that called it. Calling it again on the same manager replaces
    // the earlier modules.
    void parse(CReaderModuleManager& m, const QJsonArray& children) {
        ASSERT_TRUE(writeXml(path("reply.xml"), {{"root", "addons"}, {"children", children}}));
        m.OnPaserModuleInfo(path("reply.xml"));
    }

    QTemporaryDir dir;
    QString previous;
};

}  // namespace

TEST(Versions, CompareAsFourNumbers) {
    struct Row {
        QString a, b;
        int result;
    };
    const QList<Row> rows = {
        {"11.2", "11.2.0.0", 1},  // 11.2 reads 11, 2, 2, 2
        {"11.2", "11.2.2.2", 0},
        {"11", "11.11.11.11", 0},
        {"11.2.0.1", "11.2.0.1", 0},
        {"11.10", "11.9", 1},           // numbers, not text
        {"11.2.3.4.5", "11.2.3.0", 0},  // the rest after the third dot is one part
        {"1.0.0.9", "1.0.0.10", -1},
        {"2.0.0.0", "10.0.0.0", -1},
        {"abc", "0", 0},
        {"", "0.0.0.0", 0},
        {"1.x.3.4", "1.0.3.4", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE((r.a + " vs " + r.b).toStdString());
        EXPECT_EQ(CReaderModuleManager::CompareVersion(r.a, r.b), r.result);
        // Swapping the arguments must flip the sign, and equal versions must be equal both ways
        // round. Since the expected values are -1, 0 and 1, the size of the result is checked
        // along with its sign.
        EXPECT_EQ(CReaderModuleManager::CompareVersion(r.b, r.a), -r.result);
    }
}

// Every attribute of the reply lands in its field with the conversion it has.
TEST_F(Modules, AttributeConversions) {
    struct Row {
        QString value;
        bool asTrue;   // result, plugin, isnew, iscommon
        bool asUpper;  // forcedUpgrade, SilentInstall
        int mode;      // update_mode
    };
    // The flags accept "true" in any case but nothing around it, so "true " with a trailing blank
    // is false. update_mode takes a number and falls back to 0 for other text: "12" gives 12,
    // "true" gives 0.
    const QList<Row> rows = {
        {"true", true, true, 0},  {"TRUE", true, true, 0},    {"TrUe", true, true, 0},
        {"yes", false, false, 0}, {"1", false, false, 1},     {"12", false, false, 12},
        {"", false, false, 0},    {"true ", false, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value.toStdString());
        UpdaterApp app;
        CReaderModuleManager m("Comp", &app);
        // "result" stays "true" in each row because a module without it is not kept, and there
        // would be no record left to look at. The attribute "unknown" has no field and must not
        // disturb the others.
        parse(m, {module({{"name", "n"},
                          {"title", "t"},
                          {"version", "1.2"},
                          {"size", "1234B"},
                          {"description", "d <&> \"q\""},
                          {"url", "https://h/p/a.pkg"},
                          {"regkey", "r"},
                          {"level", "l"},
                          {"module_type", "mt"},
                          {"parent", "p"},
                          {"isInternalService", "i"},
                          {"result", "true"},
                          {"plugin", r.value},
                          {"isnew", r.value},
                          {"iscommon", r.value},
                          {"update_mode", r.value},
                          {"forcedUpgrade", r.value},
                          {"SilentInstall", r.value},
                          {"unknown", "u"}})});
        ASSERT_EQ(m.CountAvailableModule(), 1);
        const MODULEINFO* x = m.GetAvailabletModule(0);
        // No attribute supplies this value. It is the type the manager was constructed with.
        EXPECT_EQ(x->addon, "Comp");
        EXPECT_EQ(x->name, "n");
        EXPECT_EQ(x->title, "t");
        EXPECT_EQ(x->version, "1.2");
        EXPECT_EQ(x->size, "1234B");
        // The writer has to escape the angle brackets, the ampersand and the quotes, so this also
        // checks that the reader turns the entities back into characters.
        EXPECT_EQ(x->description, "d <&> \"q\"");
        EXPECT_EQ(x->url, "https://h/p/a.pkg");
        EXPECT_EQ(x->regkey, "r");
        EXPECT_EQ(x->level, "l");
        EXPECT_EQ(x->module_type, "mt");
        EXPECT_EQ(x->parent, "p");
        EXPECT_EQ(x->isInternalService, "i");
        EXPECT_TRUE(x->result);
        EXPECT_EQ(x->plugin, r.asTrue);
        EXPECT_EQ(x->isnew, r.asTrue);
        EXPECT_EQ(x->iscommon, r.asTrue);
        EXPECT_EQ(x->update_mode, r.mode);
        EXPECT_EQ(x->forcedUpgrade, r.asUpper);
        EXPECT_EQ(x->SilentInstall, r.asUpper);
        // Selection goes by name, and "n" is not the manager's own type "Comp".
        EXPECT_FALSE(x->selected);
    }
}

// Which modules of a reply are offered and which are selected, by the rules of
// each road.
TEST_F(Modules, OfferAndSelectionRules) {
    // One path that exists and one that is never created. Together they tell an installed
    // component that is complete from one whose file has gone.
    const QString present = touch("present.bin");
    const QString gone = path("gone.bin");
    struct Row {
        const char* label;
        QString type;
        QString params;                // parameter string of the run
        QList<QStringList> installed;  // empty: no UpdaterInfo.xml
        QJsonArray reply;
        QStringList available;
        QStringList selected;
    };
    const QList<Row> rows = {
        {"component road selects its own name",
         "Comp B",
         "",
         {},
         {offered("Comp A"), offered("Comp B"), offered("Comp C")},
         {"Comp A", "Comp B", "Comp C"},
         {"Comp B"}},
        {"result must be true in any case",
         "Comp",
         "",
         {},
         {offered("r1", "1", {{"result", "TRUE"}}), offered("r2", "1", {{"result", "yes"}}),
          offered("r3", "1", {{"result", "false"}}), module({{"name", "r4"}})},
         {"r1"},
         {}},
        {"update list against installed components",
         "Update List",
         "",
         {{"same", "2.0.0.0", present},
          {"older", "1.0.0.0", present},
          {"newer", "3.0", present},
          {"pathgone", "2.0.0.0", present, gone},
          {"blanks", "11. 2.0.0"},
          {"nopaths", "2.0.0.0"}},
         {offered("same", "2.0.0.0"), offered("older", "2.0.0.0"), offered("newer", "2.0.0.0"),
          offered("pathgone", "2.0.0.0"), offered("blanks", "11.2.0.0"),
          offered("nopaths", "2.0.0.0"), offered("unknown", "2.0.0.0"), offered("Same", "2.0.0.0")},
         {"older", "pathgone", "unknown", "Same"},
         {}},
        {"update list: updaters by the reader's version, common modules never",
         "Update List",
         "version:\"11.2.3.4\"",
         {},
         {offered("u-new", "11.2.3.5", {{"module_type", "updater"}}),
          offered("u-same", "11.2.3.4", {{"module_type", "updater"}}),
          offered("u-old", "10.9", {{"module_type", "updater"}}),
          offered("u-case", "1.0", {{"module_type", "Updater"}}),
          offered("common", "99", {{"iscommon", "true"}}),
          offered("common-u", "12", {{"iscommon", "true"}, {"module_type", "updater"}})},
         {"u-new", "u-case", "common-u"},
         {}},
        {"foreign installed list counts as none",
         "Update List",
         "",
         {},
         {offered("a", "1")},
         {"a"},
         {}},
        {"express leaves out OCR_ names and PDF/A",
         "Update List",
         "bExpress:\"1\"",
         {},
         {offered("OCR_de-DE"), offered("PDF/A"), offered("PDF/A Tools"), offered("ocr_de"),
          offered("x OCR_y")},
         {"PDF/A Tools", "ocr_de"},
         {}},
        {"without express they stay",
         "Update List",
         "bExpress:\"0\"",
         {},
         {offered("OCR_de-DE"), offered("PDF/A")},
         {"OCR_de-DE", "PDF/A"},
         {}},
        {"a patch beside an updater goes",
         "Update List",
         "",
         {},
         {offered("X Updater"), offered("Patch 1"), offered("Patch 2")},
         {"X Updater", "Patch 1"},
         {}},
        {"patches alone stay",
         "Update List",
         "",
         {},
         {offered("Patch 1"), offered("Patch 2")},
         {"Patch 1", "Patch 2"},
         {}},
        {"internal-service modules go",
         "Update List",
         "",
         {},
         {offered("i1", "1", {{"update_mode", "2"}, {"isInternalService", "TRUE"}}),
          offered("i2", "1", {{"update_mode", "2"}, {"isInternalService", "TRUEX"}}),
          offered("i3", "1", {{"update_mode", "2"}, {"isInternalService", "true"}}),
          offered("i4", "1", {{"update_mode", "1"}, {"isInternalService", "TRUE"}})},
         {"i3", "i4"},
         {}},
        {"automatic road offers everything and selects only its own name",
         "Auto Updater",
         "",
         {{"a", "9.0", present}},
         {offered("a", "1"), offered("b"), offered("Auto Updater"),
          offered("c", "1", {{"iscommon", "true"}})},
         {"a", "b", "Auto Updater", "c"},
         {"Auto Updater"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The rows share one directory. A list left by an earlier row would otherwise decide what
        // this one offers.
        QFile::remove(path("UpdaterInfo.xml"));
        if (!row.installed.isEmpty()) {
            ASSERT_TRUE(writeInstalled(row.installed));
        } else if (QString(row.label).startsWith("foreign")) {
            ASSERT_TRUE(writeXml(
                path("UpdaterInfo.xml"),
                {{"root", "other"},
                 {"children",
                  QJsonArray{QJsonObject{
                      {"tag", "c"}, {"attrs", QJsonObject{{"name", "a"}, {"version", "9"}}}}}}}));
        }
        UpdaterApp app;
        app.m_pCommandLine->parserParam(row.params);
        CReaderModuleManager m(row.type, &app);
        parse(m, row.reply);
        EXPECT_EQ(names(m.m_availableModules), row.available) << show(names(m.m_availableModules));
        EXPECT_EQ(selectedNames(m.m_availableModules), row.selected);
        // Reading a reply only sets flags. The list of selected modules stays empty until
        // InitSelModuleInfo or AddSelModule fills it.
        EXPECT_EQ(m.CountSelModules(), 0);
    }
}

// The installed-component list as read from the file.
TEST_F(Modules, InstalledComponentList) {
    // Below the root the element names are free: "item" and "other" both count as components, "f"
    // and "g" both as paths. The extra attribute "x" and the text between elements must be
    // ignored, and a component without a version still gets a record.
    ASSERT_TRUE(writeXml(
        path("UpdaterInfo.xml"),
        {{"root", "updater_info"},
         {"children",
          QJsonArray{
              QJsonObject{
                  {"tag", "item"},
                  {"attrs", QJsonObject{{"name", "A"}, {"version", "1.2"}, {"x", "y"}}},
                  {"children",
                   QJsonArray{QJsonObject{{"tag", "f"}, {"attrs", QJsonObject{{"path", "/p1"}}}},
                              QJsonObject{{"tag", "g"},
                                          {"attrs", QJsonObject{{"path", "/p2"}}},
                                          {"tail", " text "}}}},
                  {"tail", "between"}},
              QJsonObject{{"tag", "other"}, {"attrs", QJsonObject{{"name", "B"}}}}}}}));
    UpdaterApp app;
    CReaderModuleManager m("Update List", &app);
    QVector<_UpdaterInfo*> list;
    m.ParseUpdaterInfo(list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0]->name, "A");
    EXPECT_EQ(list[0]->version, "1.2");
    EXPECT_EQ(list[0]->paths, (QList<QString>{"/p1", "/p2"}));
    EXPECT_EQ(list[1]->name, "B");
    EXPECT_EQ(list[1]->version, "");
    EXPECT_TRUE(list[1]->paths.isEmpty());
    // The list holds pointers to records that the caller hands back through this call. It also
    // empties the vector, so the checks below, which reuse it, start from nothing.
    CReaderModuleManager::ReleaseUpdaterInfoList(list);
    EXPECT_TRUE(list.isEmpty());

    // Missing, empty, or foreign: no installed component.
    for (const QByteArray& content : {QByteArray(), QByteArray("<other><a name='A'/></other>"),
                                      QByteArray("not xml updater_info")}) {
        SCOPED_TRACE(content.toStdString());
        // Removes the list of the previous round, and in the first round the valid one from above,
        // which the case of the missing file would otherwise read.
        QFile::remove(path("UpdaterInfo.xml"));
        // A null QByteArray stands for a missing file. The last content names the expected root as
        // plain text, so finding that word somewhere in the file is not enough.
        if (!content.isNull())
            net::writeFile(path("UpdaterInfo.xml"), content);
        m.ParseUpdaterInfo(list);
        EXPECT_TRUE(list.isEmpty());
    }
}

// Replies that are missing, empty or not XML leave nothing available.
TEST_F(Modules, UnreadableRepliesGiveNoModules) {
    UpdaterApp app;
    CReaderModuleManager m("Update List", &app);
    for (const QByteArray& content : {QByteArray(), QByteArray(""), QByteArray("plain text")}) {
        SCOPED_TRACE(content.toStdString());
        // Starts each round with one module available. The drop from 1 to 0 then shows that a
        // failed read clears the earlier result and does not just add nothing.
        parse(m, {offered("earlier")});
        ASSERT_EQ(m.CountAvailableModule(), 1);
        QFile::remove(path("bad.xml"));
        // QByteArray() is null and leaves the file missing, while QByteArray("") is empty but not
        // null and creates a file of zero bytes.
        if (!content.isNull())
            net::writeFile(path("bad.xml"), content);
        m.OnPaserModuleInfo(path("bad.xml"));
        EXPECT_EQ(m.CountAvailableModule(), 0);
    }
}

namespace {
// A Qt message handler is a plain function without a context argument, so what it collects has to
// live outside the test. It is cleared before each read.
QStringList g_messages;
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& msg) {
    g_messages.append(msg);
}
}  // namespace

// A reply over 32 MiB is no catalogue: nothing is offered and it is not read
// whole. The debug line of any reply shows at most its first 4 KiB.
TEST_F(Modules, OversizedReplyGivesNoModulesAndAShortLogLine) {
    UpdaterApp app;
    CReaderModuleManager m("Update List", &app);
    ASSERT_TRUE(writeXml(path("small.xml"),
                         {{"root", "addons"}, {"children", QJsonArray{offered("one")}}}));
    QFile small(path("small.xml"));
    ASSERT_TRUE(small.open(QIODevice::ReadOnly));
    const QByteArray reply = small.readAll();
    // The padding goes in right before the closing root tag, so the document stays well-formed and
    // its one module stays at the front. Only the size can then make the difference.
    const int close = reply.lastIndexOf("</addons>");
    ASSERT_GT(close, 0);
    const qint64 limit = 32 * 1024 * 1024;
    // Both sides of the boundary: a reply of exactly 33554432 bytes is still read, one byte more
    // is refused.
    for (const qint64 size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        // Blanks between the module and the end of the root make up the size.
        QByteArray big = reply.left(close);
        // The gap is the wanted size less the size of the small reply, so the two halves and the
        // blanks add up to exactly "size".
        big.append(QByteArray(int(size - reply.size()), ' '));
        big.append(reply.mid(close));
        ASSERT_EQ(big.size(), size);
        ASSERT_TRUE(net::writeFile(path("big.xml"), big));
        g_messages.clear();
        // Installed only around the call under test and put back before the checks, so that
        // messages from elsewhere are not counted.
        QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        m.OnPaserModuleInfo(path("big.xml"));
        qInstallMessageHandler(previous);
        EXPECT_EQ(m.CountAvailableModule(), size <= limit ? 1 : 0);
        int lines = 0;
        for (const QString& msg : g_messages) {
            // The prefix is matched letter for letter as it is logged. It is 10 characters long,
            // which is where the mid(10) below comes from.
            if (!msg.startsWith("inerfile: "))
                continue;
            ++lines;
            EXPECT_LE(msg.size(), int(strlen("inerfile: ")) + 4096);
            // The reply is plain ASCII, so 4096 bytes are also 4096 characters and the logged text
            // can be compared with the start of the file. This holds for the refused reply too,
            // whose beginning is still logged.
            EXPECT_TRUE(msg.mid(10).toUtf8() == big.left(4096));
        }
        // Exactly one line for an accepted and for a refused reply. Without this count the loop
        // would also pass if nothing had been logged.
        EXPECT_EQ(lines, 1);
    }
}

// Namespaced attributes, other tags and text between the modules.
TEST_F(Modules, ReplyShapeIsLenient) {
    UpdaterApp app;
    CReaderModuleManager m("Comp", &app);
    // ElementTree writes "{urn:x}name" with a generated prefix and a namespace declaration. The
    // reader has to go by the local name "name" and must not depend on the names of the root or of
    // its children.
    ASSERT_TRUE(writeXml(
        path("reply.xml"),
        {{"root", "anything"},
         {"attrs", QJsonObject{{"count", "3"}}},
         {"text", "lead"},
         {"children",
          QJsonArray{QJsonObject{{"tag", "addon"},
                                 {"attrs", QJsonObject{{"{urn:x}name", "ns"}, {"result", "true"}}},
                                 {"tail", "between"}},
                     QJsonObject{{"tag", "x"},
                                 {"attrs", QJsonObject{{"name", "Comp"}, {"result", "true"}}}}}}}));
    m.OnPaserModuleInfo(path("reply.xml"));
    EXPECT_EQ(names(m.m_availableModules), (QStringList{"ns", "Comp"}));
    // The element "x" is selected by the same rule as any module: its name equals the manager's
    // type.
    EXPECT_EQ(selectedNames(m.m_availableModules), QStringList{"Comp"});
}

TEST_F(Modules, SelectionOperations) {
    UpdaterApp app;
    CReaderModuleManager m("Comp", &app);
    EXPECT_FALSE(m.isSilentUpdate());
    // With nothing selected there is no next module, so the result is null.
    EXPECT_EQ(m.GetNextSelModule(nullptr), nullptr);
    parse(m, {offered("Alpha one"), offered("Beta two", "1", {{"SilentInstall", "TRUE"}}),
              offered("Comp")});
    ASSERT_EQ(m.CountAvailableModule(), 3);
    // The checks below compare these addresses, so they tell whether the very same record is
    // returned and not merely one of the same name.
    MODULEINFO* a = m.GetAvailabletModule(0);
    MODULEINFO* b = m.GetAvailabletModule(1);
    MODULEINFO* c = m.GetAvailabletModule(2);
    EXPECT_EQ(m.GetAvailabletModule(3), nullptr);
    // Of the three modules only "Beta two" is silent, which is not enough.
    EXPECT_FALSE(m.isSilentUpdate());

    m.AddSelModule(QString("  \t"));  // white space only: the first record
    // The blanks around the text are dropped and the rest is searched for inside the names, so "
    // two " finds "Beta two".
    m.AddSelModule(QString(" two "));
    m.AddSelModule(QString("beta"));  // case-sensitive: nothing
    m.AddSelModule(a);
    // Blank text gave a, " two " gave b, "beta" gave nothing and the direct call gave a again. The
    // list keeps the order of the calls and allows duplicates.
    EXPECT_EQ(m.m_selectedModules, (QVector<MODULEINFO*>{a, b, a}));
    EXPECT_EQ(m.CountSelModules(), 3);
    EXPECT_EQ(m.GetSelModule(1), b);
    EXPECT_EQ(m.GetSelModule(3), nullptr);
    EXPECT_EQ(m.GetSelModule(-1), nullptr);
    // For a module that is in the list twice the first position counts, 0 and not 2.
    EXPECT_EQ(m.GetModuleSelIndex(a), 0);
    EXPECT_EQ(m.GetModuleSelIndex(c), -1);
    EXPECT_EQ(m.GetModuleSelIndex(nullptr), -1);
    EXPECT_EQ(m.GetNextSelModule(nullptr), a);
    // A module that is not in the list is treated like null: the walk starts at the first entry.
    EXPECT_EQ(m.GetNextSelModule(c), a);
    EXPECT_EQ(m.GetNextSelModule(a), b);
    // Position 2 follows b and holds a again. As a is looked up by its first position, a walk
    // through this list goes back and forth between a and b.
    EXPECT_EQ(m.GetNextSelModule(b), a);

    m.InitSelModuleInfo();  // appends the selected ("Comp"), keeps the rest
    EXPECT_EQ(m.m_selectedModules, (QVector<MODULEINFO*>{a, b, a, c}));

    // One silent module alone makes a silent update.
    parse(m, {offered("S", "1", {{"SilentInstall", "true"}})});
    // A new reply also empties the selection, whose entries were records of the previous reply.
    EXPECT_EQ(m.CountSelModules(), 0);
    EXPECT_TRUE(m.isSilentUpdate());
}

// The whole road: the stand-in serves a reply made by xml.etree, the query ends
// with sQueryModuleInfoFinish and the modules are there.
TEST_F(Modules, QueryRoadParsesTheReply) {
    net::Env& env = net::Env::get();
    ASSERT_TRUE(env.ok) << env.error.toStdString();
    net::setServiceHost(env.server->hostPort());
    ASSERT_TRUE(writeXml(env.files.filePath("modules.xml"),
                         {{"root", "addons"},
                          {"children", QJsonArray{offered("One", "2.0", {{"size", "10B"}}),
                                                  offered("Two", "2.0", {{"result", "false"}}),
                                                  offered("Three")}}}));
    ASSERT_TRUE(env.server->setFixture(env.files.filePath("modules.xml")));
    UpdaterApp app;
    CReaderModuleManager m("Update List", &app);
    // The spy records only what is emitted after its creation, so it must exist before the query
    // begins.
    QSignalSpy done(&m, &CReaderModuleManager::sQueryModuleInfoFinish);
    ModalAnswerer noBox;
    // 0 means the query was started. Because the second argument is false, the call does not wait
    // for the end, and the modules may be looked at only after the signal awaited below.
    ASSERT_EQ(m.QueryModuleInfo(nullptr, false), 0);
    ASSERT_TRUE(net::waitFor([&] { return done.count() > 0; })) << "no end of the query";
    // "Two" carries result "false" and is left out. The temporary directory holds no installed
    // list, so nothing else is filtered and "One" keeps index 0.
    EXPECT_EQ(names(m.m_availableModules), (QStringList{"One", "Three"}));
    EXPECT_EQ(m.GetAvailabletModule(0)->size, "10B");
}
