// The function tables: lookup by pair, the plug-in id, strict and lenient
// hosts, overrides, the journal, and callback records copied at registration.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstring>

#include "host_test_util.h"

namespace {

using HostTables = HostTest;

// Uses TEST rather than the fixture so that the host is built inside the dying statement. With the
// threadsafe style, googletest starts the test binary again for each death statement, so the
// application and the host are made in the child process.
TEST(HostTablesDeath, MissingPairAbortsNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        // 45/5 is a known pair that is removed first, so the message can still give its name. 99/1
        // has no name at all. The text is a regular expression, hence the escaped parentheses.
        int category, selector;
        const char* message;
    } cases[] = {{45, 5, "category 45 selector 5 \\(KRAppGetMainFrameWnd\\)"},
                 {99, 1, "category 99 selector 1 \\(an unknown function\\)"},
                 {50, 5, "category 50 selector 5"}};
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                kvTestApp();
                CKRHost h(FreshHostOptions());
                h.SetPID(&HostTest::s_pid);
                h.Remove(45, 5);
                h.Manager()->lookup(c.category, c.selector, &HostTest::s_pid);
            },
            c.message);
    }
}

TEST_F(HostTables, EveryPairOfBothTablesIsImplemented) {
    // The selectors the plug-in calls, category by category.
    const QMap<int, QList<int>> pairs{
        {0, {0, 1, 2, 4}},
        {2, {2}},
        {19, {0, 2, 3, 5, 13, 15, 21, 23, 24, 25, 29, 33, 36, 39}},
        {25, {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 14, 15, 42, 43, 46}},
        {26, {0, 1, 2, 3, 5, 6, 10, 11, 12, 13, 18, 23, 25, 26, 33, 40, 42, 45, 46, 47, 48}},
        {45, {2, 5, 8, 9, 16, 18, 19, 20, 24, 25, 38, 39, 55, 61, 69, 70, 71, 72, 73, 74, 75, 76}},
        {46, {1, 3, 4, 7, 8, 9, 10, 11}},
        {47, {0, 1, 2, 3, 6}},
        {50, {2, 9, 10, 11, 12}},
        {51, {5}},
        {52, {1}},
        {63, {0, 2, 6, 7, 10, 12, 23, 26, 34, 55, 59}},
        {64, {6}},
        {65, {1}},
        {71, {54}}};
    int count = 0;
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        for (int selector : it.value()) {
            EXPECT_NE(host->Lookup(it.key(), selector, &HostTest::s_pid), nullptr)
                << it.key() << "/" << selector;
            ++count;
        }
    }
    // The total pins the list itself: a selector dropped by mistake, or a category entered twice
    // (QMap keeps one list per key), changes the sum. Change it together with the pairs.
    EXPECT_EQ(count, 111);
    // Keyed by the pair: the same word in two categories is two functions.
    EXPECT_STREQ(CKRHost::NameOf(50, 2), "KRToolbarGetTab");
    EXPECT_STREQ(CKRHost::NameOf(51, 5), "KRToolbarAddPanel");
    EXPECT_STREQ(CKRHost::NameOf(50, 12), "KRRibbonAddAction");
    // Selector 2 has a name in category 50 but none in 51, so a search by selector alone would
    // fail here.
    EXPECT_EQ(CKRHost::NameOf(51, 2), nullptr);
}

TEST_F(HostTables, WrongPluginIdGetsNothingAndIsAFault) {
    // Never given a value, because only its address serves as an id.
    char other;
    EXPECT_EQ(host->Manager()->lookup(45, 5, &other), nullptr);
    EXPECT_EQ(host->Manager()->lookup(45, 5, nullptr), nullptr);
    EXPECT_EQ(host->Faults().size(), 2);
    // The same pair with the right id is found, so the two nulls above came from the id and not
    // from a missing function.
    EXPECT_NE(host->Manager()->lookup(45, 5, &HostTest::s_pid), nullptr);
}

TEST_F(HostTables, LenientHostAnswersNullForAMissingPair) {
    host->SetStrict(false);
    host->Remove(26, 0);
    EXPECT_EQ(host->Manager()->lookup(26, 0, &HostTest::s_pid), nullptr);
    EXPECT_EQ(host->Manager()->lookup(77, 7, &HostTest::s_pid), nullptr);
    // In a lenient host a missing pair is no fault, unlike a wrong id.
    EXPECT_TRUE(host->Faults().isEmpty());
    // Put back, and overridden by a test's own function.
    host->Override(26, 0, nullptr);
    // A null override brings back the host's own function after Remove.
    EXPECT_NE(host->Manager()->lookup(26, 0, &HostTest::s_pid), nullptr);
    static int calls = 0;
    // The plus turns the lambda into a plain function pointer, which the cast to void* needs. That
    // works only without captures, so the counter is static.
    auto mine = +[]() -> _t_KZ_WideString* {
        ++calls;
        return nullptr;
    };
    host->Override(26, 0, reinterpret_cast<void*>(mine));
    EXPECT_EQ(hostcall::KZWideStringNew(), nullptr);
    EXPECT_EQ(calls, 1);
}

TEST_F(HostTables, JournalHoldsEveryCallWithItsArguments) {
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.jsonl");
    // The old host goes first: reset(new ...) alone would build the second while the first still
    // lives.
    host.reset();
    CKRHost::Options options = FreshHostOptions();
    options.journalFile = path;
    host.reset(new CKRHost(options));
    host->SetPID(&HostTest::s_pid);
    _t_KZ_WideString* ws = hostcall::KZWideStringNewFromWide(L"a\U0001F600", -1);
    hostcall::KRRegistryWriteInt(L"SPSetting", L"HowOpen", 2);
    hostcall::KZWideStringDestroy(ws);
    // Ends the host before its journal is read.
    host.reset();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray out = RunPython(
        "import json,sys\n"
        "for line in sys.stdin:\n"
        "    e = json.loads(line)\n"
        "    print(e['fn'], e.get('category'), e.get('selector'), json.dumps(e['args']))\n",
        file.readAll());
    const QStringList lines = QString::fromUtf8(out).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    // json.dumps writes ASCII, so U+1F600 comes out as a surrogate pair: 0x1F600 - 0x10000 =
    // 0xF600, giving D800 + 3D and DC00 + 200.
    EXPECT_EQ(lines[0], "KZWideStringNewFromWide 26 2 [\"a\\ud83d\\ude00\", -1]");
    EXPECT_EQ(lines[1], "KRRegistryWriteInt 46 1 [\"SPSetting\", \"HowOpen\", 2]");
    // The string's address differs between runs, so only its hex prefix is compared.
    EXPECT_TRUE(lines[2].startsWith("KZWideStringDestroy 26 3 [\"0x"));
}

// The callback is a plain function pointer with no object behind it, so the count has to be static
// and is set to zero before use.
struct Recorded {
    static int opens;
    static void Open(void*, const wchar_t*, int) { ++opens; }
};
int Recorded::opens = 0;

TEST_F(HostTables, RecordsAreCheckedBySizeAndCopied) {
    auto* record = new KR_RecentFileCallbacks{};
    record->size = sizeof(KR_RecentFileCallbacks);
    record->Open = &Recorded::Open;
    EXPECT_NE(hostcall::KRAppRegisterRecentFileHandler(record), nullptr);
    // The plug-in frees its records without unregistering them.
    std::memset(static_cast<void*>(record), 0xAB, sizeof(*record));
    delete record;
    host->RecentFiles().append({"https://h/lib/a.pdf", "a.pdf", 1, 2, 1});
    Recorded::opens = 0;
    EXPECT_TRUE(host->OpenRecentFile(0));
    EXPECT_EQ(Recorded::opens, 1);

    KR_DocEventCallbacks wrong{};
    wrong.size = 216;
    EXPECT_FALSE(hostcall::KRAppRegisterDocEventHandler(&wrong));
    // A record of the wrong size is refused whole: nothing is stored and one fault is noted.
    EXPECT_EQ(host->DocRecords().size(), 0);
    EXPECT_EQ(host->Faults().size(), 1);
    EXPECT_FALSE(hostcall::KRAppRegisterAppEventHandler(nullptr));
}

TEST_F(HostTables, PublishedTablesAreFoundByNameAndVersion) {
    int a, b;
    host->PublishHFT("Qor Extension HFT", 1, {&a, &b, nullptr});
    _t_KZ_HFT* t = hostcall::KZHFTFind("Qor Extension HFT", 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(hostcall::KZHFTGetEntry(t, 0), &a);
    EXPECT_EQ(hostcall::KZHFTGetEntry(t, 1), &b);
    // Entry 2 was published as null and entry 3 lies past the end; both read as null, so a caller
    // cannot tell them apart.
    EXPECT_EQ(hostcall::KZHFTGetEntry(t, 2), nullptr);
    EXPECT_EQ(hostcall::KZHFTGetEntry(t, 3), nullptr);
    EXPECT_EQ(hostcall::KZHFTFind("Qor Extension HFT", 2), nullptr);
    _t_KZ_HFT* mine = hostcall::KZHFTNew(4);
    EXPECT_TRUE(hostcall::KZHFTRegister(mine, "Mine", 1));
    // Name and version together may be registered once; the second attempt is refused, even for
    // the same table.
    EXPECT_FALSE(hostcall::KZHFTRegister(mine, "Mine", 1));
    // The count is the size given to KZHFTNew, though no entry was set.
    EXPECT_EQ(CKRHost::HFTEntryCount(mine), 4);
}
}  // namespace
