// The global handler against the host stand-in: the callback records as the
// host copied them, the sites' places, the recent-file and Save As callbacks,
// the dialogs' parent and the exclusive temporary names.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QWidget>
#include <cstring>

#include "CFrameSeams.h"
#include "CGlobalHandler.h"
#include "frame_test_util.h"

namespace {
// Filled by the functions the tests put into CFrameSeams, so one list shows which of them ran, in
// what order and with what arguments. The usual path is that Init registers the records, the test
// calls a callback from the host's copy, the handler passes the call on to a seam, and the seam
// adds a line here. Handler and seams outlive a single test, so the fixture clears this list
// before each test and resets the other two afterwards. The temporary-name tests look at the file
// system instead.
QStringList s_calls;

// Offsets of the non-zero 8-byte words of a record after its size field.
template <class R>
QList<int> FilledWords(const R& record) {
    QList<int> offsets;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    // The first word holds the size and is skipped. The record's size must be a multiple of 8, as
    // 216, 320, 24, 48 and 40 are, or the last copy would read past its end.
    for (size_t at = 8; at < sizeof(R); at += 8) {
        uint64_t word;
        // Copying the bytes reads a word of any record type without breaking the aliasing rules.
        std::memcpy(&word, bytes + at, 8);
        if (word)
            offsets << int(at);
    }
    return offsets;
}

class GlobalTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        s_calls.clear();
    }
    void TearDown() override {
        // Runs before the base class tears down, and also after tests that never called Init, so
        // UnInit has to cope with records that were not made.
        CGlobalHandler::GetInstance().UnInit();
        // The seams are static, and some tests set ones that throw; left in place they would act
        // in the next test.
        CFrameSeams::SiteURLs = nullptr;
        CFrameSeams::AddNewSiteEntryPage = nullptr;
        CFrameSeams::AddSiteEntryToSave = nullptr;
        CFrameSeams::OpenRecentFile = nullptr;
        CFrameSeams::DocCanBeSaved = nullptr;
        CFrameSeams::DocDidOpen = nullptr;
        FrameTest::TearDown();
    }
    // Keeps the order of the journal, because the place of the extension UI question between the
    // registrations is part of what is checked.
    QStringList Registrations() const {
        QStringList names;
        for (const QString& fn : host->JournalNames())
            if (fn.startsWith("KRAppRegister") || fn == "KRAppIsExtensionUIDisabled")
                names << fn;
        return names;
    }
};

class GlobalNoExtensionUITest : public GlobalTest {
    // Makes the host answer yes to KRAppIsExtensionUIDisabled, which Init asks before the
    // preference page and again before the Save As record.
    void ChangeOptions(CKRHost::Options& options) override { options.extensionUIDisabled = true; }
};

// Seven calls for five records: the question is asked afresh before each of the last two instead
// of being remembered.
TEST_F(GlobalTest, InitRegistersTheFiveRecordsAsLaidOut) {
    CGlobalHandler& g = CGlobalHandler::GetInstance();
    g.Init();
    EXPECT_EQ(Registrations(),
              QStringList({"KRAppRegisterAppEventHandler", "KRAppRegisterDocEventHandler",
                           "KRAppRegisterRecentFileHandler", "KRAppIsExtensionUIDisabled",
                           "KRAppRegisterPreferencePageHandler", "KRAppIsExtensionUIDisabled",
                           "KRAppRegisterSaveAsDialogHandler"}));
    // Asserted rather than expected, since the code below reads element 0 of each list.
    ASSERT_EQ(host->AppRecords().size(), 1);
    ASSERT_EQ(host->DocRecords().size(), 1);
    ASSERT_EQ(host->RecentRecords().size(), 1);
    ASSERT_EQ(host->PrefRecords().size(), 1);
    ASSERT_EQ(host->SaveAsRecords().size(), 1);

    // The host's copies equal the plug-in's blocks byte for byte.
    EXPECT_EQ(0, std::memcmp(&host->AppRecords()[0], g.AppEventRecord(), 216));
    // The sizes are written as numbers, not as sizeof, so a field added to a record cannot move
    // the check along with it.
    EXPECT_EQ(0, std::memcmp(&host->DocRecords()[0], g.DocEventRecord(), 320));
    EXPECT_EQ(0, std::memcmp(&host->RecentRecords()[0], g.RecentFileRecord(), 24));
    EXPECT_EQ(0, std::memcmp(&host->PrefRecords()[0], g.PreferPageRecord(), 48));
    EXPECT_EQ(0, std::memcmp(&host->SaveAsRecords()[0], g.SaveAsRecord(), 40));

    const KR_AppEventCallbacks& app = host->AppRecords()[0];
    EXPECT_EQ(app.size, 216u);
    // Four words are filled, matching the four handlers compared below, and the rest of the 216
    // bytes is zero. A new handler in the record has to be added to this list.
    EXPECT_EQ(FilledWords(app), QList<int>({0x10, 0x58, 0x78, 0x90}));
    EXPECT_EQ(app.OnLangUIChange, &CGlobalHandler::KRAppOnLangUIChange);
    EXPECT_EQ(app.OnRunCommandLine, &CGlobalHandler::KRAppOnRunCommandLine);
    EXPECT_EQ(app.OnShowRibbonFilePage, &CGlobalHandler::KRAppOnShowRibbonFilePage);
    EXPECT_EQ(app.OnOpenDocument, &CGlobalHandler::KRAppOnOpenDocument);
    EXPECT_FALSE(app.OnOpenDocument(nullptr, L"/tmp/x.pdf"));

    const KR_DocEventCallbacks& doc = host->DocRecords()[0];
    EXPECT_EQ(doc.size, 320u);
    EXPECT_EQ(FilledWords(doc), QList<int>({0x18, 0x20, 0x40, 0x48, 0x50, 0xC0, 0x108}));

    const KR_RecentFileCallbacks& recent = host->RecentRecords()[0];
    EXPECT_EQ(recent.size, 24u);
    EXPECT_EQ(FilledWords(recent), QList<int>({0x10}));
    EXPECT_EQ(recent.Open, &CGlobalHandler::KRRecentFileOpen);

    const KR_PrefPageCallbacks& pref = host->PrefRecords()[0];
    EXPECT_EQ(pref.size, 48u);
    // All words up to 0x20 are set, the client pointer among them, and only the last one, at 0x28,
    // stays empty.
    EXPECT_EQ(FilledWords(pref), QList<int>({0x08, 0x10, 0x18, 0x20}));
    // The client is the plug-in's own pair, handed to the host as an untyped pointer; straight
    // after Init both halves are still null.
    const auto* client = static_cast<const CGlobalHandler::PrefPageClient*>(pref.client);
    EXPECT_EQ(client->first, nullptr);
    EXPECT_EQ(client->second, nullptr);

    const KR_SaveAsCallbacks& save = host->SaveAsRecords()[0];
    EXPECT_EQ(save.size, 40u);
    EXPECT_EQ(FilledWords(save), QList<int>({0x10, 0x20}));
    EXPECT_EQ(save.Create, &CGlobalHandler::KRCustomSaveDlgCreate);
    EXPECT_EQ(save.DoSave, &CGlobalHandler::KRCustomSaveDlgDoSave);
}

// The first yes does not spare the second question, but neither registration follows, and the
// preference page record is not even allocated.
TEST_F(GlobalNoExtensionUITest, DisabledExtensionUIGivesThreeRecordsAfterTwoQuestions) {
    CGlobalHandler& g = CGlobalHandler::GetInstance();
    g.Init();
    EXPECT_EQ(Registrations(),
              QStringList({"KRAppRegisterAppEventHandler", "KRAppRegisterDocEventHandler",
                           "KRAppRegisterRecentFileHandler", "KRAppIsExtensionUIDisabled",
                           "KRAppIsExtensionUIDisabled"}));
    EXPECT_EQ(g.PreferPageRecord(), nullptr);
    EXPECT_TRUE(host->PrefRecords().isEmpty());
    EXPECT_TRUE(host->SaveAsRecords().isEmpty());
    EXPECT_EQ(host->AppRecords().size() + host->DocRecords().size() + host->RecentRecords().size(),
              3);
}

TEST_F(GlobalTest, UnInitFreesThreeRecordsAndUnregistersNothing) {
    CGlobalHandler& g = CGlobalHandler::GetInstance();
    g.Init();
    // Gives UnInit something to clear, so that the empty list below means something.
    g.m_listURLs << "https://a/x.pdf";
    const QStringList before = host->JournalNames();
    g.UnInit();
    EXPECT_EQ(g.AppEventRecord(), nullptr);
    EXPECT_EQ(g.DocEventRecord(), nullptr);
    EXPECT_EQ(g.PreferPageRecord(), nullptr);
    // The host may still read these two.
    ASSERT_NE(g.RecentFileRecord(), nullptr);
    ASSERT_NE(g.SaveAsRecord(), nullptr);
    EXPECT_EQ(g.RecentFileRecord()->size, 24u);
    EXPECT_EQ(g.SaveAsRecord()->size, 40u);
    EXPECT_TRUE(g.m_listURLs.isEmpty());
    // Skips the calls made up to UnInit, so only what UnInit itself asked of the host is looked
    // at.
    for (const QString& fn : host->JournalNames().mid(before.size()))
        EXPECT_FALSE(fn.startsWith("KRAppRegister")) << fn.toStdString();
    // A second start makes the application record again.
    g.Init();
    EXPECT_NE(g.AppEventRecord(), nullptr);
    // The host has two application records now, because the one from the first start was never
    // unregistered.
    EXPECT_EQ(host->AppRecords().size(), 2);
}

// Goes through three states: no SiteURLs function, one that returns an empty list, and one with
// two sites. Only the last may reach the two seams.
TEST_F(GlobalTest, SitesGivePlacesInRegistryOrderAndNoneWithout) {
    CGlobalHandler& g = CGlobalHandler::GetInstance();
    g.Init();  // no registry at all
    CFrameSeams::AddNewSiteEntryPage = [](const QString& url) { s_calls << "open " + url; };
    CFrameSeams::AddSiteEntryToSave = [](QWidget* dialog, const QString& url) {
        // Writes down whether a dialog arrived, which shows that the widget given to Create is
        // passed on.
        s_calls << QString("save %1 %2").arg(dialog ? "dialog" : "null", url);
    };
    g.InitSPSites();
    CGlobalHandler::KRCustomSaveDlgCreate(nullptr, nullptr);
    EXPECT_TRUE(s_calls.isEmpty()) << s_calls.join(",").toStdString();

    CFrameSeams::SiteURLs = [] { return QStringList(); };
    g.InitSPSites();
    EXPECT_TRUE(s_calls.isEmpty());

    CFrameSeams::SiteURLs = [] { return QStringList({"https://old/s/", "https://new/t/"}); };
    g.InitSPSites();
    QWidget dialog;
    // Called through the host's copy of the record, as the host would do it. The sites are read
    // again here and must come out in the same order as for the open page.
    host->SaveAsRecords().last().Create(nullptr, &dialog);
    EXPECT_EQ(s_calls, QStringList({"open https://old/s/", "open https://new/t/",
                                    "save dialog https://old/s/", "save dialog https://new/t/"}));
}

TEST_F(GlobalTest, RecentFileOpensOnlyKindOne) {
    CGlobalHandler::GetInstance().Init();
    CFrameSeams::OpenRecentFile = [](const QString& path, void* client) {
        s_calls << QString("%1 %2").arg(path).arg(client ? "client" : "null");
    };
    const KR_RecentFileCallbacks& record = host->RecentRecords()[0];
    // Any address that is not null will do, as the seam only notes whether a client came through.
    static int client;
    // The three calls differ only in the last argument, 0, 1 and 2, and one line is expected in
    // the list. The umlaut checks the way from wide characters to QString.
    record.Open(&client, L"https://h/s/D/\u00e4.pdf", 0);
    record.Open(&client, L"https://h/s/D/\u00e4.pdf", 1);
    record.Open(&client, L"https://h/s/D/\u00e4.pdf", 2);
    EXPECT_EQ(s_calls, QStringList({QString::fromUtf8("https://h/s/D/\u00e4.pdf client")}));
}

// Ints and a std::bad_alloc are thrown, so catching only standard exceptions would not be enough.
TEST_F(GlobalTest, NothingThrownBelowARecordReachesTheHost) {
    CGlobalHandler::GetInstance().Init();
    CFrameSeams::OpenRecentFile = [](const QString&, void*) { throw 0; };
    CFrameSeams::DocCanBeSaved = [](void*, _t_KR_Document*) -> bool { throw std::bad_alloc(); };
    CFrameSeams::DocDidOpen = [](void*, _t_KR_Document*) { throw 1; };
    CFrameSeams::SiteURLs = []() -> QStringList { throw 2; };
    EXPECT_NO_THROW(host->RecentRecords()[0].Open(nullptr, L"/x.pdf", 1));
    // Starts as false, so the true expected below can only come from the callback: when the check
    // itself fails, the document counts as one that can be saved.
    bool saveable = false;
    EXPECT_NO_THROW(saveable = host->DocRecords()[0].CanBeSaved(nullptr, nullptr));
    EXPECT_TRUE(saveable);
    EXPECT_NO_THROW(host->DocRecords()[0].DidOpen(nullptr, nullptr));
    EXPECT_NO_THROW(host->SaveAsRecords()[0].Create(nullptr, nullptr));
    // Empty seams: the document events do nothing and never veto a save.
    CFrameSeams::DocCanBeSaved = nullptr;
    EXPECT_TRUE(host->DocRecords()[0].CanBeSaved(nullptr, nullptr));
    // These calls have no expectation of their own; getting through them with null arguments and
    // unset seams is the test.
    host->DocRecords()[0].WillClose(nullptr, nullptr);
    host->DocRecords()[0].DidFileClose(nullptr, L"/x.pdf");
    host->SaveAsRecords()[0].DoSave(nullptr, nullptr);
}

TEST_F(GlobalTest, TopParentIsTheMainFrameUnlessTheActiveWindowIsAsked) {
    CGlobalHandler& g = CGlobalHandler::GetInstance();
    QWidget* frame = KRAppGetMainFrameWnd();
    // Without this, a missing main frame would let the next comparison pass with null on both
    // sides.
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(g.GetTopParentWindow(), frame);
    g.m_bUseActiveWindow = true;
    // Whatever Qt reports is the right answer, null included when no window is active.
    EXPECT_EQ(g.GetTopParentWindow(), QApplication::activeWindow());
    // The flag lives in the shared instance and would change the parent in later tests.
    g.m_bUseActiveWindow = false;
}

// --- temporary names (no host needed, but the fixture keeps the checks) ---

QString Temp(const QString& name) {
    return QDir::tempPath() + "/" + name;
}

// Returns void because ASSERT_TRUE needs that; a failure leaves this function but does not stop
// the calling test by itself.
void Touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST_F(GlobalTest, TemporaryNamesFollowTheTable) {
    const QString dir = Temp("names");
    QDir().mkpath(dir);
    // The stem ends at the first dot and the extension starts at the last, so "a.b.pdf" becomes
    // "a" and "pdf". "_Temp" is tried first and the numbers only when it is taken, which is why an
    // existing "doc(1).pdf" does not matter.
    struct Case {
        const char* source;
        QStringList existing;
        const char* expected;
    } cases[] = {
        {"a.b.pdf", {}, "a_Temp.pdf"},
        {"a.b.pdf", {"a_Temp.pdf"}, "a(1).pdf"},
        {"a.b.pdf", {"a_Temp.pdf", "a(1).pdf"}, "a(2).pdf"},
        // A free "(1)" is taken even when "_Temp" is free again later.
        {"r.docx", {"r_Temp.docx", "r(1).docx", "r(2).docx"}, "r(3).docx"},
        {"doc.pdf", {"doc(1).pdf"}, "doc_Temp.pdf"},
        {"\u00fcber plan.pdf", {}, "\u00fcber plan_Temp.pdf"},
    };
    for (const Case& c : cases) {
        // The call creates the file it names, so the result of one case would occupy a name in the
        // next.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        for (const QString& e : c.existing)
            Touch(dir + "/" + e);
        QString out;
        EXPECT_TRUE(CGlobalHandler::GenerateUniqueTempFilePath(
            dir + "/" + QString::fromUtf8(c.source), out));
        EXPECT_EQ(out, dir + "/" + QString::fromUtf8(c.expected)) << c.source;
        // Made, empty and private.
        const QFileInfo made(out);
        EXPECT_TRUE(made.isFile());
        EXPECT_EQ(made.size(), 0);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &st), 0);
        // The whole mode is compared: the owner may read and write, and nobody else has any
        // access.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.source;
    }
}

TEST_F(GlobalTest, APlantedLinkIsNotFollowed) {
    // A folder of its own, gone with the link and the names made in it.
    QTemporaryDir root(Temp("planted-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    const QString dir = root.filePath("planted");
    QDir().mkpath(dir);
    const QString victim = root.filePath("victim.txt");
    // The link sits on the first candidate name and points to a file that does not exist. An
    // existence check that follows links would call the name free, and a plain open for writing
    // would then create victim.txt. The name has to count as taken, which gives "a(1).pdf".
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(dir + "/a_Temp.pdf").constData()),
              0);
    QString out;
    ASSERT_TRUE(CGlobalHandler::GenerateUniqueTempFilePath(dir + "/a.pdf", out));
    EXPECT_EQ(out, dir + "/a(1).pdf");
    EXPECT_FALSE(QFileInfo::exists(victim));
}

TEST_F(GlobalTest, NoFolderOrNoFreeNameGivesUp) {
    // A filled string shows that a failed call empties the output and does not leave an old path
    // in it.
    QString out = "stale";
    EXPECT_FALSE(CGlobalHandler::GenerateUniqueTempFilePath(Temp("missing/dir/a.pdf"), out));
    EXPECT_TRUE(out.isEmpty());

    const QString dir = Temp("full");
    QDir().mkpath(dir);
    Touch(dir + "/a_Temp.pdf");
    // With "_Temp" and the numbers 1 to 9999 all 10000 candidates are taken. The search must end
    // there and not go on to 10000.
    for (int n = 1; n < 10000; ++n)
        Touch(dir + QString("/a(%1).pdf").arg(n));
    EXPECT_FALSE(CGlobalHandler::GenerateUniqueTempFilePath(dir + "/a.pdf", out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir + "/a(10000).pdf"));
}

// Both processes ask for names from the same source at the same time. Looking for a free name and
// creating it in two steps could give both the same one, so the test rests on the two being a
// single step.
TEST_F(GlobalTest, TwoRacingProcessesNeverGetOnePath) {
    const QString dir = Temp("race");
    QDir().mkpath(dir);
    const int kEach = 40;
    int pipes[2][2];
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(::pipe(pipes[k]), 0);
        pids[k] = ::fork();
        ASSERT_GE(pids[k], 0);
        // The child makes no test assertions and only reports its paths through the pipe. It
        // leaves with _exit, so that the clean-up inherited from the parent does not run twice.
        if (pids[k] == 0) {
            ::close(pipes[k][0]);
            QByteArray all;
            for (int i = 0; i < kEach; ++i) {
                QString out;
                // The result is not checked here: a failure leaves an empty line, which the parent
                // skips, and the count at the end is then short.
                CGlobalHandler::GenerateUniqueTempFilePath(dir + "/r.pdf", out);
                all += out.toUtf8() + "\n";
            }
            ssize_t done = 0;
            // write may take only part of the data, so the rest is sent from where it stopped.
            while (done < all.size()) {
                const ssize_t n = ::write(pipes[k][1], all.constData() + done, all.size() - done);
                if (n <= 0)
                    break;
                done += n;
            }
            ::_exit(0);
        }
        ::close(pipes[k][1]);
    }
    QStringList paths;
    for (int k = 0; k < 2; ++k) {
        QByteArray got;
        char buffer[4096];
        ssize_t n;
        // Ends when no write end is open any more, which is why the parent closes its own right
        // after the fork. Reading comes before waitpid, as a child stuck on a full pipe would
        // never exit.
        while ((n = ::read(pipes[k][0], buffer, sizeof buffer)) > 0)
            got.append(buffer, int(n));
        ::close(pipes[k][0]);
        int status = 0;
        ::waitpid(pids[k], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const QByteArray& line : got.split('\n'))
            if (!line.isEmpty())
                paths << QString::fromUtf8(line);
    }
    EXPECT_EQ(paths.size(), 2 * kEach);
    // A set drops duplicates, so it is smaller than the list of 80 as soon as one path was given
    // out twice.
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), paths.size());
}
}  // namespace
