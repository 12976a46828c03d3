// The host's application side: settings kept as written and across a restart,
// documents and their events, message boxes, progress indicators, the ribbon.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <functional>

#include <sys/mount.h>
#include <unistd.h>

#include "CHostMainWindow.h"
#include "CHostSettings.h"
#include "host_test_util.h"

namespace {

using HostApp = HostTest;

// Calls the host through the hostcall wrappers, as a plug-in does, and then checks the outcome
// from the host's own side: settings, document list, journal and above all the list of faults,
// where misuse is recorded instead of crashing. Faults add up over a host's life, so tests compare
// the count or the tail of the list. Document events go to a static log in Events that outlives
// each host, so a test clears it before the steps it checks. Strings handed out by the host must
// be destroyed, or the fixture's count of live handles fails at the end.
QString ReadString(const wchar_t* section, const wchar_t* key) {
    _t_KZ_WideString* ws = nullptr;
    // A marker that tells a missing entry from one that holds an empty text.
    QString out = "<absent>";
    if (hostcall::KRRegistryReadString(section, key, &ws))
        out = hostcall::KZWideStringToQString(ws);
    // Checked apart from the result, so a string handed out by a failed read would be released
    // too.
    if (ws)
        hostcall::KZWideStringDestroy(ws);
    return out;
}

TEST_F(HostApp, SettingsKeepExactTextAndOrderAcrossARestart) {
    // The later-sorting name is written first, so entry 0 after the restart shows that entries
    // keep the order of writing and are not sorted.
    EXPECT_TRUE(
        hostcall::KRRegistryWriteString(L"SharePoint/Sites", L"1700000000_b", L"https://h/b/"));
    EXPECT_TRUE(
        hostcall::KRRegistryWriteString(L"SharePoint/Sites", L"1600000000_a", L"https://h/a/"));
    // Section and key contain the characters a settings file or path could trip over: slashes, a
    // colon, a backslash and an equals sign. The value adds a character beyond 16 bits.
    EXPECT_TRUE(hostcall::KRRegistryWriteString(L"SharePoint/Sites/https://h/a/", L"x/y\\z=1",
                                                L"\u00E9\U0001F600"));
    EXPECT_TRUE(hostcall::KRRegistryWriteInt(L"SPSetting", L"HowOpen", 2));
    // The old host is destroyed before the new one is built. A single reset with the new host
    // would construct it while the first still existed, before the first one's destruction.
    host.reset();
    host.reset(new CKRHost());  // reads what the first one saved
    host->SetPID(&HostTest::s_pid);
    // The section named after the URL lies below this one and does not count as an entry: two
    // writes, two entries.
    EXPECT_EQ(hostcall::KRRegistryCountEntries(L"SharePoint/Sites"), 2);
    _t_KZ_WideString* name = nullptr;
    ASSERT_TRUE(hostcall::KRRegistryGetEntryName(L"SharePoint/Sites", 0, &name));
    EXPECT_EQ(hostcall::KZWideStringToQString(name), "1700000000_b");
    // Valid indexes are 0 and 1. The string from index 0 is still held in name and is destroyed
    // once, after this failing call.
    EXPECT_FALSE(hostcall::KRRegistryGetEntryName(L"SharePoint/Sites", 2, &name));
    hostcall::KZWideStringDestroy(name);
    EXPECT_EQ(ReadString(L"SharePoint/Sites/https://h/a/", L"x/y\\z=1"),
              QString::fromUcs4(U"\u00E9\U0001F600"));
    // The URL in the section name must not be split at its slashes into a shorter section and a
    // key.
    EXPECT_EQ(ReadString(L"SharePoint/Sites/https:", L"h"), "<absent>");
    EXPECT_EQ(hostcall::KRRegistryReadInt(L"SPSetting", L"HowOpen"), 2);
    // A missing number reads as 0, so a caller cannot tell it from a stored 0 by this call.
    EXPECT_EQ(hostcall::KRRegistryReadInt(L"SPSetting", L"Absent"), 0);
    EXPECT_EQ(host->LiveHandles(), 0);
}

TEST_F(HostApp, RemoveSectionTakesTheSectionsBelowIt) {
    CHostSettings& s = host->Settings();
    // Three of these only resemble the section to be removed: the parent, site2 and sitex/Pinned.
    // A plain text prefix match on "SharePoint/Sites/site" would take the last two along; the
    // match has to end at a slash or at the end of the name.
    for (const char* section :
         {"SharePoint/Sites", "SharePoint/Sites/site", "SharePoint/Sites/site/Pinned",
          "SharePoint/Sites/site2", "SharePoint/Sites/sitex/Pinned"})
        s.WriteString(section, "k", "v");
    EXPECT_TRUE(hostcall::KRRegistryRemoveSection(L"SharePoint/Sites/site"));
    EXPECT_EQ(s.Sections(), QStringList({"SharePoint/Sites", "SharePoint/Sites/site2",
                                         "SharePoint/Sites/sitex/Pinned"}));
    // Removing a section that is no longer there reports false.
    EXPECT_FALSE(hostcall::KRRegistryRemoveSection(L"SharePoint/Sites/site"));
    EXPECT_TRUE(hostcall::KRRegistryRemoveEntry(L"SharePoint/Sites", L"k"));
    EXPECT_EQ(s.CountEntries("SharePoint/Sites"), 0);
}

TEST_F(HostApp, InjectedWriteFailuresChangeNothing) {
    // One failure is ordered: the first write is refused and leaves no entry behind, and the same
    // write repeated goes through.
    host->Settings().FailWrites(1);
    EXPECT_FALSE(hostcall::KRRegistryWriteInt(L"SPSetting", L"HowOpen", 1));
    EXPECT_EQ(host->Settings().CountEntries("SPSetting"), 0);
    EXPECT_TRUE(hostcall::KRRegistryWriteInt(L"SPSetting", L"HowOpen", 1));
    host->Settings().FailWrites(-1);
    // Removal counts as a write here as well. It fails, and the value 1 is still readable
    // afterwards.
    EXPECT_FALSE(hostcall::KRRegistryRemoveSection(L"SPSetting"));
    EXPECT_EQ(hostcall::KRRegistryReadInt(L"SPSetting", L"HowOpen"), 1);
}

// Callbacks that note each event in one list, so that a test can compare the order of events as a
// whole. The members are static because the host is given plain function pointers.
struct Events {
    static QStringList log;
    static bool veto;
    static void DidOpen(void*, _t_KR_Document* d) {
        // Logs 1 when the host already lists the document at the time of the event, otherwise 0.
        log << "did-open " + QString::number(CKRHost::Current()->Documents().contains(d));
    }
    static void WillClose(void*, _t_KR_Document*) { log << "will-close"; }
    static void DidSave(void*, _t_KR_Document*, bool saveAs, bool ok) {
        // Both flags print as 0 or 1: "did-save 0 1" is a plain save that succeeded, "did-save 1
        // 1" a successful save under another name.
        log << QString("did-save %1 %2").arg(saveAs).arg(ok);
    }
    static bool CanBeSaved(void*, _t_KR_Document*) {
        // Logged before the answer, so a vetoed save leaves a trace too.
        log << "can-be-saved";
        return !veto;
    }
    static void DidFileClose(void*, const wchar_t* path) {
        // Keeps the file name alone, since the temporary directory differs from run to run.
        log << "did-file-close " + QString::fromWCharArray(path).section('/', -1);
    }
};
QStringList Events::log;
bool Events::veto = false;

TEST_F(HostApp, DocumentsFireTheirEventsInOrder) {
    // The braces set every callback to null, and those not filled in stay so. The size field
    // carries the size of the record as this code was built.
    KR_DocEventCallbacks record{};
    record.size = sizeof(record);
    record.DidOpen = &Events::DidOpen;
    record.WillClose = &Events::WillClose;
    record.DidSave = &Events::DidSave;
    record.CanBeSaved = &Events::CanBeSaved;
    record.DidFileClose = &Events::DidFileClose;
    ASSERT_TRUE(hostcall::KRAppRegisterDocEventHandler(&record));
    QTemporaryDir dir;
    const QString path = dir.filePath("a.pdf");
    // The file does not exist yet, so opening it must give no document.
    EXPECT_EQ(hostcall::KRDocOpenFromFile(path.toStdWString().c_str(), L"", 1, 0), nullptr);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 one");
    f.close();
    // Drops whatever earlier tests or the failed open may have logged.
    Events::log.clear();
    _t_KR_Document* doc = hostcall::KRDocOpenFromFile(path.toStdWString().c_str(), L"", 1, 0);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(Events::log, QStringList({"did-open 1"}));
    EXPECT_EQ(hostcall::KRAppGetActiveDocument(), doc);
    host->Modify(doc, "%PDF-1.4 two");
    EXPECT_TRUE(hostcall::KRDocIsModified(doc));
    // With the veto on, the save asks CanBeSaved and stops there: it returns false and no did-save
    // follows.
    Events::veto = true;
    EXPECT_FALSE(hostcall::KRDocSave(doc, 0, 0, 0, 0));
    Events::veto = false;
    EXPECT_TRUE(hostcall::KRDocSave(doc, 0, 0, 0, 0));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("%PDF-1.4 two"));
    f.close();
    const QString copy = dir.filePath("copy.pdf");
    // Writing a copy through the inner PDF fires none of the recorded events; the log below has a
    // single did-save, from the plain save.
    EXPECT_TRUE(
        hostcall::KRPDFDocSaveAs(hostcall::KRDocGetPDFDoc(doc), copy.toUtf8().constData(), 0, 1));
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_TRUE(hostcall::KRDocClose(doc, 0, 1, 0));
    // The two can-be-saved entries are the vetoed save and the one that went through. The closing
    // events come in pairs: will-close first, did-file-close with the path last.
    EXPECT_EQ(Events::log, QStringList({"did-open 1", "can-be-saved", "can-be-saved",
                                        "did-save 0 1", "will-close", "did-file-close a.pdf"}));
    EXPECT_EQ(hostcall::KRAppCountDocuments(), 0);
    EXPECT_TRUE(host->Faults().isEmpty()) << host->Faults().join('\n').toStdString();
    EXPECT_FALSE(hostcall::KRDocClose(doc, 0, 1, 0));  // a second close: a fault
    EXPECT_EQ(host->Faults().size(), 1);

    // An unsaved document has no "/" in its path and cannot be saved in place.
    _t_KR_Document* fresh = host->NewUnsavedDocument("%PDF new");
    _t_KZ_WideString* p = nullptr;
    ASSERT_TRUE(hostcall::KRDocGetFilePath(fresh, &p));
    EXPECT_FALSE(hostcall::KZWideStringToQString(p).contains('/'));
    EXPECT_FALSE(hostcall::KRDocSave(fresh, 0, 0, 0, 0));
    EXPECT_TRUE(hostcall::KRDocSaveAs(fresh, dir.filePath("n.pdf").toStdWString().c_str(), 0, 0, 1,
                                      0, L""));
    // The string from the first call is passed in again and destroyed once below. The count of
    // live handles reaches 0 at the end only if the host reuses or releases it.
    hostcall::KRDocGetFilePath(fresh, &p);
    EXPECT_EQ(hostcall::KZWideStringToQString(p), dir.filePath("n.pdf"));
    hostcall::KZWideStringDestroy(p);
}

TEST_F(HostApp, MessageBoxesAnswerFromTheQueue) {
    // The expected text is a part of the message, not the whole of it. The last argument is the
    // button the host answers with.
    host->ExpectMessageBox("checked out", KR_ICON_QUESTION, KR_MB_YES);
    EXPECT_EQ(hostcall::KRSysShowMessageBox("a.pdf is checked out", KR_MB_YES | KR_MB_NO,
                                            KR_ICON_QUESTION, "T", 0, nullptr),
              KR_MB_YES);
    EXPECT_TRUE(host->Faults().isEmpty());
    // Unexpected: a fault, answered with No when offered, else Ok.
    EXPECT_EQ(hostcall::KRSysShowMessageBox("surprise", KR_MB_YES | KR_MB_NO, KR_ICON_WARNING, "T",
                                            0, nullptr),
              KR_MB_NO);
    host->ExpectMessageBox("other text", -1, KR_MB_OK);
    hostcall::KRSysShowMessageBox("not it", KR_MB_OK, KR_ICON_ERROR, "T", 0, nullptr);
    // Two faults so far: the box nobody expected and the one whose text did not match the
    // expectation.
    EXPECT_EQ(host->Faults().size(), 2);
    host->ExpectMessageBox("never shown", -1, KR_MB_OK);
    // A box still waited for at the end makes the check fail and adds one fault, 2 + 1 = 3.
    EXPECT_FALSE(host->CheckAtEnd());
    EXPECT_EQ(host->Faults().size(), 3);
}

TEST_F(HostApp, ProgressLeftShownIsAFault) {
    void* p = hostcall::KRProgressCreate(nullptr, 0);
    hostcall::KRProgressSetRange(p, 0, 10);
    hostcall::KRProgressDestroy(p);
    // The indicator is already destroyed; using its handle again is recorded as the one fault so
    // far.
    hostcall::KRProgressSetCurValue(p, 3);
    EXPECT_EQ(host->Faults().size(), 1);
    hostcall::KRProgressCreate(nullptr, 0);
    EXPECT_FALSE(host->CheckAtEnd());
    EXPECT_TRUE(host->Faults().last().contains("never destroyed"));
}

// Counts calls to its two slots. The host finds them by name at run time, so the class needs
// Q_OBJECT and the moc file included at the end of this source.
class Receiver : public QObject {
    Q_OBJECT
public:
    int triggered = 0, updated = 0;
public slots:
    void SlotRun() { ++triggered; }
    void SlotUpdate() { ++updated; }
};

TEST_F(HostApp, RibbonActionsConnectByTheirSlotStrings) {
    Receiver r;
    _t_KR_RibbonPage* page = hostcall::KRRibbonGetPage("Ribbon_Page_Share");
    ASSERT_NE(page, nullptr);
    // Asking for a group that does not exist gives null and is not a fault, as the check at the
    // end of this test shows.
    EXPECT_EQ(hostcall::KRRibbonGetGroup(page, "G"), nullptr);
    _t_KR_RibbonGroup* group = hostcall::KRRibbonAddGroup(page, "G", "Group");
    EXPECT_EQ(hostcall::KRRibbonGetGroup(page, "G"), group);
    _KR_RibbonActionInfo_ info;
    info.m_strName = "Ribbon_Action_X";
    info.m_strTitle = "X";
    info.m_pReceiver = info.m_pUpdateReceiver = &r;
    // The text Qt's SLOT macro produces: the digit 1 marks a slot, followed by its signature.
    // Without the digit a connection by string fails.
    info.m_pszSlot = "1SlotRun()";
    info.m_pszUpdateSlot = "1SlotUpdate()";
    QAction* action = hostcall::KRRibbonAddAction(group, &info, 0, 1);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->objectName(), "Ribbon_Action_X");
    action->trigger();
    EXPECT_EQ(r.triggered, 1);
    // Update slots are run here on demand. The count of 1 also shows that adding and triggering
    // the action did not run the slot before.
    host->RunUpdateHandlers();
    EXPECT_EQ(r.updated, 1);
    EXPECT_EQ(hostcall::KRToolbarGetTab("Share")->objectName(), "Share");
    EXPECT_EQ(hostcall::KRToolbarGetTab("Nope"), nullptr);
    EXPECT_TRUE(host->Faults().isEmpty());
}

TEST(HostAppOptions, ShareTabAndPageMayBeLeftOut) {
    // The fixture is not used because the options have to be set before the host is built, so its
    // set-up steps are repeated by hand.
    kvTestApp();
    CKRHost::Options o = FreshHostOptions();
    o.shareToolbarTab = false;
    o.shareRibbonPage = false;
    CKRHost h(o);
    h.SetPID(&HostTest::s_pid);
    EXPECT_EQ(hostcall::KRToolbarGetTab("Share"), nullptr);
    EXPECT_EQ(hostcall::KRRibbonGetPage("Ribbon_Page_Share"), nullptr);
    // What a plug-in does when it passes on the null page without looking: it gets null back and
    // the host records a fault.
    EXPECT_EQ(hostcall::KRRibbonAddGroup(nullptr, "G", "G"), nullptr);
    // A page the host never handed out.
    EXPECT_EQ(h.Faults(),
              QStringList{"KRRibbonAddGroup on a ribbon page the host never handed out"});
}

// In a reader a closed document's memory is gone: each call on one, on a
// handle never handed out, or on none is a fault naming the function, and it
// answers nothing. The address of a closed document is never given to a new
// one.
TEST_F(HostApp, CallsOnADocumentNoLongerOpenAreFaults) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.pdf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 one");
    f.close();
    _t_KR_Document* doc = hostcall::KRDocOpenFromFile(path.toStdWString().c_str(), L"", 1, 0);
    ASSERT_NE(doc, nullptr);
    // Gives the document unsaved edits, so the close below also covers discarding them without a
    // fault.
    host->Modify(doc, "%PDF-1.4 edited");
    _t_KR_PDFDoc* pdf = hostcall::KRDocGetPDFDoc(doc);
    ASSERT_NE(pdf, nullptr);
    ASSERT_TRUE(hostcall::KRDocClose(doc, 0, 1, 0));
    ASSERT_TRUE(host->Faults().isEmpty());
    // Another document opened afterwards is not taken for the closed one.
    _t_KR_Document* next = hostcall::KRDocOpenFromFile(path.toStdWString().c_str(), L"", 1, 0);
    ASSERT_NE(next, nullptr);
    // If the new document could get the old address, a call with the stale handle would quietly
    // reach the wrong document.
    EXPECT_NE(next, doc);
    EXPECT_NE(hostcall::KRDocGetPDFDoc(next), pdf);

    const QString copy = dir.filePath("copy.pdf");
    // The address of a live object of another type: the host has to recognise handles by looking
    // them up, not by reading what they point to.
    _t_KR_Document* never = reinterpret_cast<_t_KR_Document*>(&f);
    struct Case {
        const char* name;
        // Brings functions with different results down to one question, so one loop can check them
        // all. The name must match the one in the fault text.
        std::function<bool(_t_KR_Document*)> call;  // true when it answered something
    } const cases[] = {
        {"KRDocGetFilePath",
         [](_t_KR_Document* d) {
             _t_KZ_WideString* p = nullptr;
             const bool got = hostcall::KRDocGetFilePath(d, &p);
             // A string handed out against expectation is still released, so the failure is
             // reported here and not again as a leftover handle.
             if (p)
                 hostcall::KZWideStringDestroy(p);
             return got;
         }},
        {"KRDocIsModified", [](_t_KR_Document* d) { return hostcall::KRDocIsModified(d); }},
        {"KRDocSave", [](_t_KR_Document* d) { return hostcall::KRDocSave(d, 0, 0, 0, 0); }},
        {"KRDocSaveAs",
         [&copy](_t_KR_Document* d) {
             return hostcall::KRDocSaveAs(d, copy.toStdWString().c_str(), 0, 0, 1, 0, L"");
         }},
        {"KRDocGetPDFDoc",
         [](_t_KR_Document* d) { return hostcall::KRDocGetPDFDoc(d) != nullptr; }},
        {"KRDocCanSaveCopy", [](_t_KR_Document* d) { return hostcall::KRDocCanSaveCopy(d); }},
        {"KRDocPrepareForCopy", [](_t_KR_Document* d) { return hostcall::KRDocPrepareForCopy(d); }},
        {"KRDocClose", [](_t_KR_Document* d) { return hostcall::KRDocClose(d, 0, 1, 0); }},
        {"KRAppSetActiveDocument",
         [this](_t_KR_Document* d) {
             // This call returns nothing, so the host is asked whether the handle became active.
             // For the null handle that works because next is open and active, so the active
             // document is not null.
             hostcall::KRAppSetActiveDocument(d);
             return host->ActiveDocument() == d;
         }},
        {"KRDocGetDefaultSaveName",
         [](_t_KR_Document* d) {
             _t_KZ_WideString* n = nullptr;
             const bool got = hostcall::KRDocGetDefaultSaveName(d, &n);
             if (n)
                 hostcall::KZWideStringDestroy(n);
             return got;
         }},
    };
    struct Handle {
        const char* what;
        _t_KR_Document* doc;
        // The %1 is filled in with the function's name, giving for instance "KRDocSave without a
        // document".
        QString fault;
    } const handles[] = {
        {"closed", doc, "%1 on a document that is no longer open (" + path + ")"},
        {"never opened", never, "%1 on a document the host never opened"},
        {"none", nullptr, "%1 without a document"},
    };
    for (const Handle& h : handles) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(h.what) + " " + c.name);
            // Taken anew for each call, so each must add exactly one fault. With 3 handles and 10
            // functions the loops add 30.
            const int before = host->Faults().size();
            EXPECT_FALSE(c.call(h.doc));
            ASSERT_EQ(host->Faults().size(), before + 1);
            EXPECT_EQ(host->Faults().last(), h.fault.arg(c.name));
        }
    }
    // KRDocSaveAs was called with this path for each of the three bad handles and must not have
    // written anything.
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_EQ(host->ActiveDocument(), next);

    // The inner PDF of the closed document, and usage data for it.
    const int before = host->Faults().size();
    EXPECT_FALSE(hostcall::KRPDFDocSaveAs(pdf, copy.toUtf8().constData(), 0, 1));
    hostcall::KRAppCollectData(doc, "Share", "Item", 0);
    hostcall::KRAppCollectData(nullptr, "Share", "None", 0);  // nothing active is fine
    // Looks at the faults added since the count was taken. The closed document gives one for each
    // function, while the null document gives none and its usage entry is recorded.
    EXPECT_EQ(host->Faults().mid(before),
              QStringList(
                  {"KRPDFDocSaveAs on the PDF of a document that is no longer open (" + path + ")",
                   "KRAppCollectData on a document that is no longer open (" + path + ")"}));
    EXPECT_EQ(host->CollectedData(), QStringList{"Share/None"});
    EXPECT_FALSE(QFile::exists(copy));
    // The open one still answers.
    EXPECT_TRUE(
        hostcall::KRPDFDocSaveAs(hostcall::KRDocGetPDFDoc(next), copy.toUtf8().constData(), 0, 1));
    EXPECT_EQ(host->Faults().size(), before + 2);
}

// Ribbon pages and groups, tool-bar tabs and panels are the host's: a handle
// it never handed out is a fault, and nothing is added.
TEST_F(HostApp, RibbonAndToolbarHandlesTheHostNeverHandedOutAreFaults) {
    _t_KR_RibbonPage* page = hostcall::KRRibbonGetPage("Ribbon_Page_Share");
    ASSERT_NE(page, nullptr);
    _t_KR_RibbonGroup* group = hostcall::KRRibbonAddGroup(page, "G", "Group");
    ASSERT_NE(group, nullptr);
    QWidget* tab = hostcall::KRToolbarGetTab("Share");
    ASSERT_NE(tab, nullptr);
    _t_KR_ToolbarPanel* panel = hostcall::KRToolbarAddPanel(tab, "P", -1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(host->Faults().isEmpty());

    // Same names as the real page, group and panel, so a host that compared names instead of the
    // handles themselves would accept them.
    _t_KR_RibbonPage strayPage{"Ribbon_Page_Share", nullptr, {}};
    _t_KR_RibbonGroup strayGroup{"G", nullptr};
    _t_KR_ToolbarPanel strayPanel{"P", nullptr};
    QWidget strayTab;
    QWidget widget;
    _KR_RibbonActionInfo_ info;
    info.m_strName = "Ribbon_Action_X";
    EXPECT_EQ(hostcall::KRRibbonAddGroup(&strayPage, "G2", "G2"), nullptr);
    EXPECT_EQ(hostcall::KRRibbonGetGroup(&strayPage, "G"), nullptr);
    EXPECT_EQ(hostcall::KRRibbonAddAction(&strayGroup, &info, 0, 1), nullptr);
    EXPECT_EQ(hostcall::KRRibbonAddAction(nullptr, &info, 0, 1), nullptr);
    EXPECT_EQ(hostcall::KRToolbarAddPanel(&strayTab, "P2", -1), nullptr);
    EXPECT_FALSE(hostcall::KRToolbarPanelAddWidget(&strayPanel, &widget, -1));
    EXPECT_FALSE(hostcall::KRToolbarPanelAddWidget(nullptr, &widget, -1));
    // One fault per call, in the order of the calls. For groups and panels a null handle gets the
    // same text as a stray one.
    EXPECT_EQ(host->Faults(),
              QStringList({"KRRibbonAddGroup on a ribbon page the host never handed out",
                           "KRRibbonGetGroup on a ribbon page the host never handed out",
                           "KRRibbonAddAction on a ribbon group the host never handed out",
                           "KRRibbonAddAction on a ribbon group the host never handed out",
                           "KRToolbarAddPanel on a tool-bar tab the host never handed out",
                           "KRToolbarPanelAddWidget on a tool-bar panel the host never handed out",
                           "KRToolbarPanelAddWidget on a tool-bar panel the host never handed "
                           "out"}));
    // The refused widget must not have been given a parent, and no action may have been added.
    EXPECT_EQ(widget.parent(), nullptr);
    EXPECT_TRUE(host->RibbonActions().isEmpty());
    // The handles it did hand out still work.
    EXPECT_TRUE(hostcall::KRToolbarPanelAddWidget(panel, new QWidget, -1));
    EXPECT_EQ(hostcall::KRRibbonGetGroup(page, "G"), group);
    // Still the seven from above: the valid calls have added none.
    EXPECT_EQ(host->Faults().size(), 7);
}

// Choosing an Open place shows its page, made once: choosing it again after
// another place brings it back to the front.
TEST_F(HostApp, ChoosingAPlaceAgainBringsItsPageToTheFront) {
    // Static so that the callback, a plain function without captures, can count the pages it
    // makes.
    static int made;
    struct Pages {
        static QWidget* Create(QWidget* parent, void* client) {
            auto* page = new QWidget(parent);
            // The client pointer given at registration comes back here and carries the name the
            // page is to have.
            page->setObjectName(static_cast<const char*>(client));
            ++made;
            return page;
        }
    };
    // Starts from 0 again when the test is repeated within one process.
    made = 0;
    static const char a[] = "PageA", b[] = "PageB";
    ASSERT_GE(hostcall::KRAppAddBackstageOpenPlace(nullptr, 0, QIcon(), "A", "k", &Pages::Create,
                                                   nullptr, const_cast<char*>(a)),
              0);
    ASSERT_GE(hostcall::KRAppAddBackstageOpenPlace(nullptr, 0, QIcon(), "B", "k", &Pages::Create,
                                                   nullptr, const_cast<char*>(b)),
              0);
    QStackedWidget* pages = host->MainWindow()->OpenPlacePages();
    // Reads the name from the widget in front: the current entry of the stack is a holder, and the
    // page is its direct child. Gives an empty name if either is missing.
    auto shown = [pages] {
        QWidget* holder = pages->currentWidget();
        QWidget* page =
            holder ? holder->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        return page ? page->objectName() : QString();
    };
    // The order covers a first showing of each place, a return to each, and finally choosing the
    // place already in front.
    for (const char* title : {"A", "B", "A", "B", "B"}) {
        SCOPED_TRACE(title);
        QWidget* page = host->ChooseOpenPlace(title);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), QString("Page") + title);
        EXPECT_EQ(shown(), QString("Page") + title);
        EXPECT_EQ(host->ShownOpenPlace(), title);
    }
    // Five choices, two places, two pages: a page is made at the first choice and kept.
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(host->Faults().isEmpty());
}

// The reader's Save As binds the document to the new file and saves it; with
// the other semantics it writes a copy and the document keeps its file and
// its unsaved edits, with no did-save.
TEST_F(HostApp, SaveAsBindsTheDocumentOrWritesACopy) {
    KR_DocEventCallbacks record{};
    record.size = sizeof(record);
    record.DidSave = &Events::DidSave;
    ASSERT_TRUE(hostcall::KRAppRegisterDocEventHandler(&record));
    QTemporaryDir dir;
    for (bool writesCopy : {false, true}) {
        SCOPED_TRACE(writesCopy ? "writes a copy" : "binds");
        host->SetSaveAsWritesCopy(writesCopy);
        // Each pass has its own file, so the second does not meet what the first one wrote: b.pdf
        // with b.pdf.new.pdf, then c.pdf with c.pdf.new.pdf.
        const QString path = dir.filePath(writesCopy ? "c.pdf" : "b.pdf");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 on disk");
        f.close();
        _t_KR_Document* doc = hostcall::KRDocOpenFromFile(path.toStdWString().c_str(), L"", 1, 0);
        ASSERT_NE(doc, nullptr);
        host->Modify(doc, "%PDF-1.4 edited");
        Events::log.clear();
        const QString other = path + ".new.pdf";
        EXPECT_TRUE(hostcall::KRDocSaveAs(doc, other.toStdWString().c_str(), 0, 0, 1, 0, L""));
        QFile written(other);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), QByteArray("%PDF-1.4 edited"));
        // When binding, the document takes the new path, is no longer modified and logs a save
        // under another name. When copying, it keeps its path and stays modified, and the log
        // stays empty.
        EXPECT_EQ(doc->path, writesCopy ? path : other);
        EXPECT_EQ(hostcall::KRDocIsModified(doc), writesCopy);
        EXPECT_EQ(Events::log, writesCopy ? QStringList() : QStringList{"did-save 1 1"});
        QFile own(path);
        ASSERT_TRUE(own.open(QIODevice::ReadOnly));
        // The file first opened keeps its old content in both passes, as the edits went to the
        // other file.
        EXPECT_EQ(own.readAll(), QByteArray("%PDF-1.4 on disk"));
        EXPECT_TRUE(hostcall::KRDocClose(doc, 0, 1, 0));
    }
    EXPECT_TRUE(host->Faults().isEmpty()) << host->Faults().join('\n').toStdString();
}
// The host's save on a small full tmpfs (mounted by the test, which needs
// root): a small file sits in the writer's buffer until the last flush, which
// fails. Each save fails as a save: false, no did-save, the document still
// modified and bound to its file, the file on disk as it was, nothing left.
TEST_F(HostApp, ASaveOnAFullDiskFails) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting the small tmpfs needs root";
    KR_DocEventCallbacks record{};
    record.size = sizeof(record);
    record.DidSave = &Events::DidSave;
    ASSERT_TRUE(hostcall::KRAppRegisterDocEventHandler(&record));
    QTemporaryDir dir;
    const QString small = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(small));
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=256k"), 0)
        << errno;
    // Unmounts on the way out, also when an assertion ends the test early. Being declared after
    // dir it is destroyed first, so the directory is free of the mount when dir removes it. Files
    // opened on the mount must be closed by then, or umount reports it busy.
    struct Unmount {
        QByteArray path;
        ~Unmount() { EXPECT_EQ(::umount(path.constData()), 0) << errno; }
    } unmount{QFile::encodeName(small)};
    const QString path = small + "/a.pdf";
    const QByteArray onDisk = "%PDF-1.4 on disk";
    {
        // The inner block closes the file, so its content is on the small disk before the disk is
        // filled.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(onDisk);
    }
    _t_KR_Document* doc = hostcall::KRDocOpenFromFile(path.toStdWString().c_str(), L"", 1, 0);
    ASSERT_NE(doc, nullptr);
    {
        // Opened without a buffer so that a full disk shows at once as a short or failed write,
        // which ends the loop. At 256 KiB and 4096 bytes a block, that is after 64 blocks at the
        // latest.
        QFile filler(small + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    // The rest of the test means nothing unless the disk is really full, so it stops here if a
    // byte is left.
    ASSERT_EQ(QStorageInfo(small).bytesAvailable(), 0);
    QByteArray edited = "%PDF-1.4 edited\n";
    // Fills up to 12029 bytes with a letter chosen by the current length. The first line has 16
    // bytes, so the first letter added is 'a' + 16, a 'q'.
    while (edited.size() < 12029)
        edited += char('a' + edited.size() % 26);
    host->Modify(doc, edited);
    Events::log.clear();
    const QString other = small + "/b.pdf", copy = small + "/c.pdf";
    // Three ways to write on the full disk: in place, under another name, and as a copy through
    // the inner PDF. Each has to report failure.
    EXPECT_FALSE(hostcall::KRDocSave(doc, 0, 0, 0, 0));
    EXPECT_FALSE(hostcall::KRDocSaveAs(doc, other.toStdWString().c_str(), 0, 0, 1, 0, L""));
    EXPECT_FALSE(
        hostcall::KRPDFDocSaveAs(hostcall::KRDocGetPDFDoc(doc), copy.toUtf8().constData(), 0, 1));
    EXPECT_EQ(Events::log, QStringList());
    EXPECT_TRUE(hostcall::KRDocIsModified(doc));
    EXPECT_EQ(doc->path, path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The save in place must not have truncated or partly overwritten the old file.
    EXPECT_EQ(f.readAll(), onDisk);
    f.close();
    // Hidden files are listed too, so a leftover temporary file would show up, as would a partial
    // b.pdf or c.pdf.
    EXPECT_EQ(QDir(small).entryList(QDir::Files | QDir::Hidden), QStringList({"a.pdf", "filler"}));
    // Three saves failed, but the journal holds two such entries.
    EXPECT_EQ(host->JournalNames().filter("save failed").size(), 2);
    // Closing the document with its edits still unsaved works and is not a fault.
    EXPECT_TRUE(hostcall::KRDocClose(doc, 0, 1, 0));
    EXPECT_TRUE(host->Faults().isEmpty()) << host->Faults().join('\n').toStdString();
}
}  // namespace

#include "test_host_app.moc"
