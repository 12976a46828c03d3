// The entry protocol, the published and imported extension tables, the
// start-up debug lines, and the plug-in object as Qt and the loader see it.
#include <QDateTime>
#include <QJsonObject>
#include <QPluginLoader>
#include <QRegularExpression>

#include "frame_test_util.h"

QStringList DebugLines::s_lines;

namespace {
// A set-up and handshake record of our own, recording what the plug-in calls.
struct Recorder {
    // The callbacks get no pointer to a recorder, so what they note has to be static. The test
    // empties the list before each call it checks.
    static QStringList calls;
    static KR_EntryProc handshake;
    static KR_CoreHFTMgr manager;
    static void RegisterHandshake(KR_SetupRecord*, KR_EntryProc p) {
        // The comparison is written as 1 or 0, so "handshake 1" in an expected list means that
        // exactly PIHandshake was handed over.
        calls << QString("handshake %1").arg(p == &PIHandshake);
        handshake = p;
    }
    static KR_CoreHFTMgr* Manager() {
        calls << "manager";
        return &manager;
    }
    // Base 16 without a prefix: 0x1000000 is noted as "flags 1000000", while the host's own log
    // writes the 0x.
    static void Flags(KR_SetupRecord*, int f) { calls << QString("flags %1").arg(f, 0, 16); }
    static void Names(KR_HandshakeRecord*, const char* n, const wchar_t* w) {
        calls << QString("names %1 %2").arg(n, QString::fromWCharArray(w));
    }
    // Notes the stage and whether the plug-in registered the function expected for it, so two
    // functions registered in each other's place show up as 0.
    static void Life(const char* what, KR_LifeProc p, KR_LifeProc expected) {
        calls << QString("%1 %2").arg(what).arg(p == expected);
    }
    static void Export(KR_HandshakeRecord*, KR_LifeProc p) { Life("export", p, &PIExportHFTs); }
    static void Import(KR_HandshakeRecord*, KR_LifeProc p) {
        Life("import", p, &PIImportReplaceAndRegister);
    }
    static void Init(KR_HandshakeRecord*, KR_LifeProc p) { Life("init", p, &PIInit); }
    static void Unload(KR_HandshakeRecord*, KR_LifeProc p) { Life("unload", p, &PIUnload); }
};
QStringList Recorder::calls;
KR_EntryProc Recorder::handshake = nullptr;
KR_CoreHFTMgr Recorder::manager{nullptr, nullptr};

using EntryTest = FrameTest;

// Each version goes to both entry functions. A refused one must return false before any callback
// runs, hence the empty lists for 0x10001 and 0.
TEST_F(EntryTest, SetupAndHandshakeAcceptOnlyTheirVersion) {
    struct Case {
        int version;
        bool result;
        QStringList setupCalls, handshakeCalls;
    } cases[] = {
        {0x10000,
         true,
         {"manager", "handshake 1", "flags 1000000"},
         {"names KavriInnerPluginTarnwick Tarnwick", "export 1", "import 1", "init 1", "unload 1"}},
        {0x10001, false, {}, {}},
        {0, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Starting from null shows that an accepted version sets the pointer and a refused one
        // leaves it alone; a value left from the case before would hide either.
        _gpCoreHFTMgr = nullptr;
        KR_SetupRecord setup{};
        setup.registerHandshake = &Recorder::RegisterHandshake;
        setup.getCoreHFTMgr = &Recorder::Manager;
        setup.setFlags = &Recorder::Flags;
        Recorder::calls.clear();
        EXPECT_EQ(PISetupSDK(c.version, &setup), c.result);
        EXPECT_EQ(Recorder::calls, c.setupCalls);
        EXPECT_EQ(_gpCoreHFTMgr, c.result ? &Recorder::manager : nullptr);
        KR_HandshakeRecord hs{};
        hs.registerNames = &Recorder::Names;
        hs.registerExportHFTs = &Recorder::Export;
        hs.registerImportReplaceAndRegister = &Recorder::Import;
        hs.registerInit = &Recorder::Init;
        hs.registerUnload = &Recorder::Unload;
        Recorder::calls.clear();
        EXPECT_EQ(PIHandshake(c.version, &hs), c.result);
        EXPECT_EQ(Recorder::calls, c.handshakeCalls);
    }
    // The right version with no record is still refused.
    EXPECT_FALSE(PISetupSDK(0x10000, nullptr));
    // The last refused case leaves the global null, and the fixture's host needs its manager there
    // again.
    _gpCoreHFTMgr = host->Manager();
}

TEST_F(EntryTest, TheHostRunsTheProtocolInOrderAndFindsTheTablePublished) {
    CKR_PIMain plugin;
    DebugLines debug;
    ASSERT_TRUE(host->RunEntryProtocol(&plugin));
    // Unloading comes before the log is read, because PIUnload is its last expected entry.
    ASSERT_TRUE(host->Unload());
    EXPECT_EQ(
        host->ProtocolLog(),
        QStringList({"PIMain", "PISetupSDK", "get manager", "register PIHandshake",
                     "flags 0x1000000", "PIHandshake", "register names", "register PIExportHFTs",
                     "register PIImportReplaceAndRegister", "register PIInit", "register PIUnload",
                     "PIExportHFTs", "PIImportReplaceAndRegister", "PIInit", "PIUnload"}));
    EXPECT_EQ(host->RegisteredName(), "KavriInnerPluginTarnwick");
    EXPECT_EQ(host->RegisteredWideName(), "Tarnwick");
    ASSERT_EQ(host->Published().size(), 1);
    const CKRHost::PublishedHFT& t = host->Published().first();
    EXPECT_EQ(t.name, "SharePoint Extension HFT");
    EXPECT_EQ(t.version, 1);
    EXPECT_EQ(t.table, SharePointExtensionHFT);
    ASSERT_EQ(CKRHost::HFTEntryCount(t.table), 4);
    // The table is published with four slots, and none of them is filled.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(CKRHost::HFTEntry(t.table, i), nullptr);
    // More lines may follow, but the time line has to come first and the result line second.
    ASSERT_GE(debug.lines().size(), 2);
    EXPECT_TRUE(QRegularExpression("^Tarnwick Plugin PIInit CurrentTime: \\d{4}\\.\\d\\d\\.\\d\\d "
                                   "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\w+$")
                    .match(debug.lines().at(0))
                    .hasMatch())
        << debug.lines().at(0).toStdString();
    // The duration differs from run to run, so any digits pass, though a negative time would not.
    EXPECT_TRUE(QRegularExpression("^Tarnwick Plugin PIInit true, pluginInitTime: \\d+ ms$")
                    .match(debug.lines().at(1))
                    .hasMatch())
        << debug.lines().at(1).toStdString();
    // CreateExtensionHFT answers the registration's result: the name is taken now.
    EXPECT_FALSE(CreateExtensionHFT());
}

TEST_F(EntryTest, LogPluginInitTimeForFixedTimes) {
    // A tenth of a second before midnight, so the 150 ms case ends at 00:00:00.050 on the next
    // day.
    const QDateTime start(QDate(2026, 3, 1), QTime(23, 59, 59, 900), Qt::UTC);
    // 86400123 ms is one day and 123 ms and must come out whole, not as 123. With -5 the end lies
    // before the start, and the negative difference is kept.
    struct Case {
        qint64 later;
        bool flag;
        const char* line;
    } cases[] = {
        {0, true, "Tarnwick Plugin PIInit true, pluginInitTime: 0 ms"},
        {150, true, "Tarnwick Plugin PIInit true, pluginInitTime: 150 ms"},
        {86400123, false, "Tarnwick Plugin PIInit false, pluginInitTime: 86400123 ms"},
        {-5, true, "Tarnwick Plugin PIInit true, pluginInitTime: -5 ms"},
    };
    for (const Case& c : cases) {
        DebugLines debug;
        EXPECT_EQ(CGlobalHandler::LogPluginInitTime(start, start.addMSecs(c.later), c.flag),
                  c.later);
        EXPECT_EQ(debug.lines(), QStringList({c.line}));
    }
}

// This and the next two functions only lend their addresses to the import test.
bool AllowAll(QString) {
    return true;
}
bool Protected(QString url) {
    return url.contains("secret");
}
void Protect(QString) {}

// The first import finds no table and leaves the pointers null; the second fills them. The journal
// therefore holds two finds but only three entry reads: a failed find is followed by none.
TEST_F(EntryTest, ImportQorPluginInterfaceWithAndWithoutTheTable) {
    ImportQorPluginInterface();
    EXPECT_EQ(CGlobalHandler::m_pFunGetQorAllowSta, nullptr);
    EXPECT_EQ(CGlobalHandler::m_spFunGetQorSta, nullptr);
    EXPECT_EQ(CGlobalHandler::m_spFuncProtectFile, nullptr);
    // Position decides the meaning: entry 0 goes to m_pFunGetQorAllowSta, 1 to m_spFunGetQorSta
    // and 2 to m_spFuncProtectFile. The casts to void* drop the types, so the compiler would not
    // notice a swap.
    host->PublishHFT("Qor Extension HFT", 1,
                     {reinterpret_cast<void*>(&AllowAll), reinterpret_cast<void*>(&Protected),
                      reinterpret_cast<void*>(&Protect)});
    ImportQorPluginInterface();
    EXPECT_EQ(CGlobalHandler::m_pFunGetQorAllowSta, &AllowAll);
    EXPECT_EQ(CGlobalHandler::m_spFunGetQorSta, &Protected);
    EXPECT_EQ(CGlobalHandler::m_spFuncProtectFile, &Protect);
    const QStringList calls = host->JournalNames();
    EXPECT_EQ(
        calls.filter(QRegularExpression("^KZHFT")),
        QStringList({"KZHFTFind", "KZHFTFind", "KZHFTGetEntry", "KZHFTGetEntry", "KZHFTGetEntry"}));
}

TEST_F(EntryTest, NoExceptionLeavesAnEntry) {
    // The plus sign turns the lambda into a plain function pointer, which the cast to void* needs.
    auto throwing = +[](int) -> _t_KZ_HFT* { throw 0; };
    host->Override(0, 0, reinterpret_cast<void*>(throwing));
    DebugLines debug;
    // PIExportHFTs still answers true when the table cannot be made; only CreateExtensionHFT
    // reports the failure.
    EXPECT_TRUE(PIExportHFTs());
    EXPECT_FALSE(CreateExtensionHFT());
    EXPECT_EQ(debug.lines().size(), 2);
    // A standard exception this time, after the thrown int above, so both kinds have to be caught.
    auto throwingFind = +[](const char*, int) -> _t_KZ_HFT* { throw std::runtime_error("x"); };
    host->Override(0, 2, reinterpret_cast<void*>(throwingFind));
    ImportQorPluginInterface();
    EXPECT_EQ(CGlobalHandler::m_pFunGetQorAllowSta, nullptr);
}

TEST_F(EntryTest, AMissingHostFunctionFailsTheCallWithADebugLine) {
    host->SetStrict(false);
    // The two numbers are the pair that the debug line prints, so 26, 0 comes back as "(26/0)".
    host->Remove(26, 0);
    host->Remove(45, 5);
    host->Remove(0, 1);
    DebugLines debug;
    EXPECT_EQ(KZWideStringNew(), nullptr);
    EXPECT_EQ(KRAppGetMainFrameWnd(), nullptr);
    EXPECT_FALSE(KZHFTRegister(nullptr, "x", 1));
    EXPECT_EQ(debug.lines(),
              QStringList({"host function KZWideStringNew (26/0) is not available",
                           "host function KRAppGetMainFrameWnd (45/5) is not available",
                           "host function KZHFTRegister (0/1) is not available"}));
    // Entry 45/8 was not removed; without a manager the call fails in the same way, with null and
    // a debug line.
    _gpCoreHFTMgr = nullptr;
    EXPECT_EQ(KRAppGetActiveDocument(), nullptr);
    EXPECT_TRUE(debug.lines().last().contains("KRAppGetActiveDocument (45/8)"));
}

TEST_F(EntryTest, PluginObjectCastsAndMetadata) {
    CKR_PIMain plugin;
    EXPECT_EQ(plugin.qt_metacast("CKR_PIMain"), static_cast<void*>(&plugin));
    // The interface base may lie at another address than the object itself. Since qt_metacast
    // returns void*, the expected value has to go through IKR_PIMain first to get that address.
    EXPECT_EQ(plugin.qt_metacast("IKR_PIMain"),
              static_cast<void*>(static_cast<IKR_PIMain*>(&plugin)));
    EXPECT_EQ(plugin.qt_metacast("KavriReader.plugins.ReplaceWithYourPluginName"),
              static_cast<void*>(static_cast<IKR_PIMain*>(&plugin)));
    EXPECT_EQ(plugin.qt_metacast("QObject"), static_cast<void*>(&plugin));
    EXPECT_EQ(plugin.qt_metacast("Other"), nullptr);
    int version = 0;
    bool (*entry)(int, void*) = nullptr;
    // PIMain fills both outputs: the version that PISetupSDK accepts and the function the host has
    // to call next.
    EXPECT_TRUE(plugin.PIMain(&version, &entry));
    EXPECT_EQ(version, 0x10000);
    EXPECT_EQ(entry, &PISetupSDK);

    QPluginLoader loader(KV_PLUGIN_PATH);
    // The metadata is read from the file without creating the plug-in object. An unreadable file
    // gives an empty object, and both comparisons then fail.
    const QJsonObject meta = loader.metaData();
    EXPECT_EQ(meta.value("IID").toString(), "KavriReader.plugins.ReplaceWithYourPluginName");
    EXPECT_EQ(meta.value("className").toString(), "CKR_PIMain");
}

TEST_F(EntryTest, TheModuleExportsEveryEntryAndGlobalByItsPlainName) {
    const QString symbols =
        QString::fromUtf8(RunProgram("nm", {"-D", "--defined-only", KV_PLUGIN_PATH}));
    QSet<QString> names;
    // The name is the last field of an nm line. C++ function names stay mangled in this listing,
    // so finding "PIInit" as such also shows that it has C linkage.
    for (const QString& line : symbols.split('\n', Qt::SkipEmptyParts))
        names.insert(line.section(' ', -1));
    for (const char* name :
         {"_gpCoreHFTMgr", "_gPID", "SharePointExtensionHFT", "PISetupSDK", "PIHandshake",
          "PIExportHFTs", "CreateExtensionHFT", "PIImportReplaceAndRegister", "PIInit", "PIUnload",
          "ImportQorPluginInterface", "PILoadRibbonUI", "PILoadMenuBarUI", "PIReleaseMenuBarUI",
          "PILoadToolBarUI", "PIReleaseToolBarUI", "PIReleaseRibbonUI", "qt_plugin_instance",
          "qt_plugin_query_metadata"})
        EXPECT_TRUE(names.contains(name)) << name;
    // Neither the host stand-in nor the core runtime is inside.
    const QString demangled = QString::fromUtf8(RunProgram("nm", {"-C", KV_PLUGIN_PATH}));
    EXPECT_FALSE(demangled.contains("CKRHost")) << "the module links the host stand-in";
    EXPECT_FALSE(demangled.contains("CKV_")) << "the module links the core runtime";
}
}  // namespace
