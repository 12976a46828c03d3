// The add-on query: its text, what the service decodes from it, and every way a
// query ends, against the stand-in.
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "CRegister.h"
#include "CSetup_CommandLine.h"
#include "ModalAnswerer.h"
#include "QHttpDownLoadS.h"
#include "UpdaterApp.h"
#include "UpdaterWorkDir.h"
#include "test_net_support.h"

using net::Env;

namespace {

const QString kAgentPath =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavri Software\\Kavri Reader\\Kavri Information";
const QString kPackagePath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavri Software\\Kavri Reader";
const QString kWarning = "Cannot connect to the server. Please check your network connection.";

using Pairs = QList<QPair<QString, QString>>;

std::string show(const Pairs& pairs) {
    QStringList out;
    for (const auto& p : pairs)
        out << p.first + "=" + p.second;
    return out.join(" | ").toStdString();
}

class Query : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::get().ok) << Env::get().error.toStdString();
        net::setServiceHost(Env::get().server->hostPort());
        // The product's own limits: a query of these tests ends by its answer, on a
        // busy machine too; a test that needs a limit to run out sets it itself.
        QHttpDownLoadS::setTimeLimits(90000, 90000);
    }
    void TearDown() override { QHttpDownLoadS::setTimeLimits(90000, 90000); }

    // Parameters as the reader writes them; each value lies between quotes.
    static void setParams(UpdaterApp& app, const QString& product, const QString& version) {
        QStringList entries;
        if (!product.isNull())
            entries << "product:\"" + product + "\"";
        if (!version.isNull())
            entries << "version:\"" + version + "\"";
        entries << "updater:\"Manual\"";
        app.m_pCommandLine->parserParam(entries.join(','));
    }
};

struct Ends {
    explicit Ends(CReaderModuleManager* m)
        : finished(m, &CReaderModuleManager::sQueryModuleInfoFinish),
          failed(m, &CReaderModuleManager::sErrorFinish) {}
    int count() const { return finished.count() + failed.count(); }
    QSignalSpy finished;
    QSignalSpy failed;
};

}  // namespace

// The query text for one catalogue, and the values the service reads back from it
// with urllib.parse.parse_qsl.
TEST_F(Query, TextAndDecodedValues) {
    struct Row {
        const char* label;
        QString type, product, version;
        int language;
        QString agent, package;
        QString text;         // GetHttpURL()
        Pairs decoded;        // at the service
        bool latin1 = false;  // the service decodes the bytes as Latin-1
    };
    const QList<Row> rows = {
        {"example",
         "Update List",
         "P",
         "11.2.3.4",
         31,
         "",
         "en",
         "addon=Update%20List&product=P&version=11.2&build=3.4&platform=x64&EmbededLanguage=en-US"
         "&PackageType=en",
         {{"addon", "Update List"},
          {"product", "P"},
          {"version", "11.2"},
          {"build", "3.4"},
          {"platform", "x64"},
          {"EmbededLanguage", "en-US"},
          {"PackageType", "en"}}},
        {"no version",
         "Update List",
         "P",
         "",
         31,
         "",
         "en",
         "addon=Update%20List&product=P&platform=x64&EmbededLanguage=en-US&PackageType=en",
         {{"addon", "Update List"},
          {"product", "P"},
          {"platform", "x64"},
          {"EmbededLanguage", "en-US"},
          {"PackageType", "en"}}},
        {"empty package language, agent, German",
         "Update List",
         "P",
         "11.2.3",
         42,
         "AG-7_x.y",
         "",
         "addon=Update%20List&product=P&version=11.2&build=3&platform=x64&EmbededLanguage=de-DE"
         "&AgentID=AG-7_x.y&PackageType=",
         {{"addon", "Update List"},
          {"product", "P"},
          {"version", "11.2"},
          {"build", "3"},
          {"platform", "x64"},
          {"EmbededLanguage", "de-DE"},
          {"AgentID", "AG-7_x.y"},
          {"PackageType", ""}}},
        {"unknown language, two-part version",
         "Update List",
         "",
         "11.2",
         0,
         "",
         "fr",
         "addon=Update%20List&product=&version=11.2&build=11.2&platform=x64&EmbededLanguage=en-US"
         "&PackageType=fr",
         {{"addon", "Update List"},
          {"product", ""},
          {"version", "11.2"},
          {"build", "11.2"},
          {"platform", "x64"},
          {"EmbededLanguage", "en-US"},
          {"PackageType", "fr"}}},
        {"several add-ons, one-part version",
         "A,B c.d-e_f",
         "P",
         "11",
         66,
         "",
         "ko",
         "addon=A%2cB%20c%2ed%2de%5ff&product=P&version=11&build=11&platform=x64"
         "&EmbededLanguage=ko-KR&PackageType=ko",
         {{"addon", "A,B c.d-e_f"},
          {"product", "P"},
          {"version", "11"},
          {"build", "11"},
          {"platform", "x64"},
          {"EmbededLanguage", "ko-KR"},
          {"PackageType", "ko"}}},
        // The add-on type is encoded by its Latin-1 code ...
        {"Latin-1",
         QString::fromUtf8("PDF/A \u00e9"),
         "P",
         "1.2.3.4",
         31,
         "",
         "en",
         "addon=PDF%2fA%20%e9&product=P&version=1.2&build=3.4&platform=x64"
         "&EmbededLanguage=en-US&PackageType=en",
         {{"addon", QString::fromUtf8("PDF/A \u00e9")},
          {"product", "P"},
          {"version", "1.2"},
          {"build", "3.4"},
          {"platform", "x64"},
          {"EmbededLanguage", "en-US"},
          {"PackageType", "en"}},
         true},
        // ... and beyond Latin-1 by its UTF-8 bytes.
        {"beyond Latin-1",
         QString::fromUtf8("\u20ac\U0001F600"),
         "P",
         "1.2.3.4",
         31,
         "",
         "en",
         "addon=%e2%82%ac%f0%9f%98%80&product=P&version=1.2&build=3.4&platform=x64"
         "&EmbededLanguage=en-US&PackageType=en",
         {{"addon", QString::fromUtf8("\u20ac\U0001F600")},
          {"product", "P"},
          {"version", "1.2"},
          {"build", "3.4"},
          {"platform", "x64"},
          {"EmbededLanguage", "en-US"},
          {"PackageType", "en"}}},
        // Values with query delimiters stay values.
        {"delimiters in values",
         "Update List",
         "P&x=1#f",
         "11.2.3.4&y",
         31,
         "a&b=c",
         "e n#",
         "addon=Update%20List&product=P%26x%3D1%23f&version=11.2&build=3.4%26y&platform=x64"
         "&EmbededLanguage=en-US&AgentID=a%26b%3Dc&PackageType=e%20n%23",
         {{"addon", "Update List"},
          {"product", "P&x=1#f"},
          {"version", "11.2"},
          {"build", "3.4&y"},
          {"platform", "x64"},
          {"EmbededLanguage", "en-US"},
          {"AgentID", "a&b=c"},
          {"PackageType", "e n#"}}},
    };
    net::writeFile(Env::get().files.filePath("empty-reply.xml"), "<addons/>");
    ASSERT_TRUE(Env::get().server->setFixture(Env::get().files.filePath("empty-reply.xml")));

    int expectedQueries = Env::get().server->queries().size();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        CRegister::regSetString(kAgentPath, "AgentID", row.agent);
        CRegister::regSetString(kPackagePath, "packagelang", row.package);
        UpdaterApp app;
        setParams(app, row.product, row.version);
        CReaderModuleManager manager(row.type, &app);
        manager.setLangParm(row.language, 0);
        EXPECT_EQ(manager.GetHttpURL(row.type), row.text);
        EXPECT_EQ(manager.GetQueryURL(), "https://" + Env::get().server->hostPort() +
                                             "/addons/get_addons.php?" + row.text);

        Ends ends(&manager);
        ModalAnswerer noBox;  // a warning box here fails the test instead of waiting
        ASSERT_EQ(manager.QueryModuleInfo(nullptr, false), 0);
        ASSERT_TRUE(net::waitFor([&] { return ends.count() > 0; })) << "no end of the query";
        EXPECT_EQ(ends.finished.count(), 1);
        const QList<AddonServer::Query> queries = Env::get().server->queries();
        ASSERT_EQ(queries.size(), ++expectedQueries);
        const Pairs& got = row.latin1 ? queries.last().latin1 : queries.last().pairs;
        EXPECT_EQ(got, row.decoded) << show(got) << "\nraw " << queries.last().raw.toStdString();
    }
    CRegister::regSetString(kAgentPath, "AgentID", "");
}

// The stored host is used only when it is a plain host with an optional port.
TEST_F(Query, ServiceHostSetting) {
    const QString fallback = CReaderModuleManager::defaultServiceHost();
    const QList<QPair<QString, QString>> rows = {
        {"", fallback},
        {"addons.example.test", "addons.example.test"},
        {"127.0.0.1:8443", "127.0.0.1:8443"},
        {"[::1]:8443", "[::1]:8443"},
        {"http://evil.test", fallback},
        {"evil.test/path?x", fallback},
        {"user@evil.test", fallback},
        {"host:99999", fallback},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first.toStdString());
        net::setServiceHost(row.first);
        EXPECT_EQ(CReaderModuleManager::serviceHost(), row.second);
        UpdaterApp app;
        CReaderModuleManager manager("Update List", &app);
        EXPECT_TRUE(
            manager.GetQueryURL().startsWith("https://" + row.second + "/addons/get_addons.php?"));
    }
}

// Every way the reply download can end, on the query road: a failure shows the
// warning box once and ends with one sErrorFinish; a success with one
// sQueryModuleInfoFinish and no box.
TEST_F(Query, FailuresShowTheWarningOnce) {
    Env& env = Env::get();
    AddonServer wrongHost(env.ca.wrongHost()), selfSigned(env.ca.selfSigned());
    ASSERT_TRUE(wrongHost.start() && selfSigned.start());
    const QString plain = QString("http://127.0.0.1:%1/files/reply.xml").arg(env.server->port());
    ASSERT_TRUE(net::writeFile(env.files.filePath("reply.xml"), "<addons></addons>"));

    struct Row {
        const char* label;
        QString fault;  // fault of get_addons.php; empty: the reply fixture
        QString host;   // service host; empty: the main stand-in
        bool ok;
        int limitMs;
    };
    // Rows that end by the server's answer keep the product's limits, which they
    // never reach; "silent" and "stalled" end by a short limit, and the trickle
    // outlives one.
    const int slow = 90000;
    const QList<Row> rows = {
        {"404", "404", "", false, slow},
        {"500", "500", "", false, slow},
        {"302 to https",
         "redirect?to=" + QUrl::toPercentEncoding(env.server->url("/files/reply.xml").toString()),
         "", true, slow},
        {"302 to http", "redirect?to=" + QUrl::toPercentEncoding(plain), "", false, slow},
        {"cut short", "cut?size=20000", "", false, slow},
        // A catalogue without a length may have been cut short unnoticed.
        {"chunked whole", "chunked?size=3000", "", false, slow},
        {"chunked and cut", "chunked-cut?size=20000", "", false, slow},
        {"silent", "silent", "", false, 1000},
        {"stalled", "stall?size=100000&chunks=2", "", false, 1000},
        {"trickling but alive", "trickle?size=6000&piece=50&ms=50", "", true, 2000},
        {"certificate for another host", "", wrongHost.hostPort(), false, slow},
        {"self-signed certificate", "", selfSigned.hostPort(), false, slow},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.fault.isEmpty())
            ASSERT_TRUE(env.server->setFixture(env.files.filePath("reply.xml")));
        else
            ASSERT_TRUE(env.server->setFault(row.fault));
        if (!row.host.isEmpty()) {
            wrongHost.setFixture(env.files.filePath("reply.xml"));
            selfSigned.setFixture(env.files.filePath("reply.xml"));
        }
        net::setServiceHost(row.host.isEmpty() ? env.server->hostPort() : row.host);
        QHttpDownLoadS::setTimeLimits(row.limitMs, row.limitMs);

        UpdaterApp app;
        CReaderModuleManager manager("Update List", &app);
        manager.setLangParm(31, 225);
        Ends ends(&manager);
        {
            ModalAnswerer answerer;
            if (!row.ok) {
                answerer.expect("QMessageBox", [&](QWidget* box) {
                    EXPECT_EQ(ModalAnswerer::messageText(box), kWarning);
                    EXPECT_EQ(box->windowTitle(), "Kavri Reader");
                    EXPECT_EQ(qobject_cast<QMessageBox*>(box)->standardButtons(), QMessageBox::Ok);
                    // The end comes only after the box has been closed.
                    EXPECT_EQ(ends.count(), 0);
                    ModalAnswerer::clickMessageButton(box, QMessageBox::Ok);
                });
            }
            ASSERT_EQ(manager.QueryModuleInfo(nullptr, false), 0);
            ASSERT_TRUE(net::waitFor([&] { return ends.count() > 0; })) << "no end of the query";
            net::settle(row.limitMs == slow ? 200 : 2 * row.limitMs + 200);
        }
        EXPECT_EQ(ends.count(), 1);
        EXPECT_EQ(ends.failed.count(), row.ok ? 0 : 1);
        EXPECT_EQ(ends.finished.count(), row.ok ? 1 : 0);
    }
}

// A reply file that cannot be written fails the query the same way, and a folder
// that cannot be made ends it at once with 1 and no signal.
TEST_F(Query, ReplyFileProblems) {
    Env& env = Env::get();
    ASSERT_TRUE(net::writeFile(env.files.filePath("reply.xml"), "<addons/>"));
    ASSERT_TRUE(env.server->setFixture(env.files.filePath("reply.xml")));
    {
        // A directory where the reply file should be.
        const QString reply = CReaderModuleManager::nextReplyFilePath();
        QFile::remove(reply);
        ASSERT_TRUE(QDir().mkpath(reply));
        UpdaterApp app;
        CReaderModuleManager manager("Update List", &app);
        Ends ends(&manager);
        ModalAnswerer answerer;
        answerer.expect("QMessageBox", [](QWidget* box) {
            EXPECT_EQ(ModalAnswerer::messageText(box), kWarning);
            ModalAnswerer::clickMessageButton(box, QMessageBox::Ok);
        });
        EXPECT_EQ(manager.QueryModuleInfo(nullptr, false), 0);
        ASSERT_TRUE(net::waitFor([&] { return ends.count() > 0; })) << "no end of the query";
        net::settle(200);
        EXPECT_EQ(ends.failed.count(), 1);
        EXPECT_EQ(ends.finished.count(), 0);
        ASSERT_TRUE(QDir(reply).removeRecursively());
    }
    {
        // A file where the working directory's parent should be.
        const QString maker = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
                              "/Library/Application Support/Kavri Software";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(maker).path()));
        ASSERT_TRUE(QDir(maker).removeRecursively());
        ASSERT_TRUE(net::writeFile(maker, "not a folder"));
        UpdaterApp app;
        CReaderModuleManager manager("Update List", &app);
        Ends ends(&manager);
        EXPECT_EQ(manager.QueryModuleInfo(nullptr, false), 1);
        net::settle(300);
        EXPECT_EQ(ends.count(), 0);
        ASSERT_TRUE(QFile::remove(maker));
    }
}

// A reply that grows past 32 MiB is stopped there: the reply file holds the
// server's first 32 MiB + 1 bytes and the query ends as a reply too large to
// read (no warning, nothing offered). The file goes at the end of the run.
TEST_F(Query, OversizedReplyStopsPastTheCapAndItsFileGoesAtTheEndOfTheRun) {
    Env& env = Env::get();
    const qint64 cap = 32 * 1024 * 1024;
    ASSERT_TRUE(env.server->setFault(QString("gen?size=%1").arg(8 * cap)));
    const QString reply = CReaderModuleManager::nextReplyFilePath();
    {
        UpdaterApp app;
        app.m_pModuleManager = new CReaderModuleManager("Update List", &app);
        Ends ends(app.m_pModuleManager);
        ModalAnswerer noBox;
        ASSERT_EQ(app.m_pModuleManager->QueryModuleInfo(nullptr, false), 0);
        ASSERT_TRUE(net::waitFor([&] { return ends.count() > 0; }, 120000));
        EXPECT_EQ(ends.finished.count(), 1);
        EXPECT_EQ(ends.failed.count(), 0);
        EXPECT_EQ(app.m_pModuleManager->CountAvailableModule(), 0);
        EXPECT_EQ(QFileInfo(reply).size(), cap + 1);
        if (QFileInfo(reply).size() == cap + 1) {
            // The stand-in's body repeats the bytes 0 to 255.
            const QByteArray data = net::readAll(reply);
            qint64 wrong = 0;
            for (qint64 i = 0; i < data.size(); ++i)
                wrong += uchar(data[int(i)]) != uchar(i & 0xFF);
            EXPECT_EQ(wrong, 0);
        }
    }
    EXPECT_FALSE(QFileInfo::exists(reply));
}

// A second query drops the first download and whatever it would still report.
TEST_F(Query, SecondQueryReplacesTheFirst) {
    Env& env = Env::get();
    // Short limits for the first download only: they apply to downloads started
    // after the call.
    QHttpDownLoadS::setTimeLimits(2000, 2000);
    ASSERT_TRUE(env.server->setFault("silent"));
    UpdaterApp app;
    CReaderModuleManager manager("Update List", &app);
    Ends ends(&manager);
    ModalAnswerer noBox;
    const int before = env.server->queries().size();
    ASSERT_EQ(manager.QueryModuleInfo(nullptr, false), 0);
    // The first query is under way once the stand-in has it.
    ASSERT_TRUE(net::waitFor([&] { return env.server->queries().size() > before; }))
        << "the first query never reached the stand-in";
    ASSERT_TRUE(net::writeFile(env.files.filePath("reply.xml"), "<addons/>"));
    ASSERT_TRUE(env.server->setFixture(env.files.filePath("reply.xml")));
    QHttpDownLoadS::setTimeLimits(90000, 90000);
    ASSERT_EQ(manager.QueryModuleInfo(nullptr, false), 0);
    ASSERT_TRUE(net::waitFor([&] { return ends.count() > 0; })) << "no end of the second query";
    net::settle(4500);  // past both limits of the first download
    EXPECT_EQ(ends.finished.count(), 1);
    EXPECT_EQ(ends.failed.count(), 0);
}

// Of the replies in the working folder only those of a run that ended without
// removing its own go: its process is gone (or its id is now this process's)
// and nobody holds the file's lock. A live run's reply stays, also one whose
// process cannot be seen from here but holds its lock, and so does what is
// no reply file.
TEST(ReplyFiles, OnlyRepliesOfEndedRunsAreRemoved) {
    const QString folder = getUpdaterWorkDir();
    ASSERT_TRUE(QDir().mkpath(folder));
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"), QStringList());
    ASSERT_TRUE(ended.waitForStarted(30000));
    const qint64 dead = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(30000));
    const qint64 self = QCoreApplication::applicationPid();
    const qint64 parent = ::getppid();

    struct Row {
        QString name;
        bool locked;
        bool removed;
    };
    const auto name = [](qint64 pid, int n) {
        return QString("update_tmpfile-%1-%2.xml").arg(pid).arg(n);
    };
    const QList<Row> rows = {
        {name(dead, 1), false, true},         {name(dead, 2), true, false},
        {name(self, 7), false, true},         {name(parent, 1), false, false},
        {"update_tmpfile.xml", false, false}, {"update_tmpfile-x-1.xml", false, false},
    };
    QList<int> locks;
    for (const Row& row : rows) {
        const QString path = folder + "/" + row.name;
        ASSERT_TRUE(net::writeFile(path, "<addons/>"));
        if (row.locked) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            locks << fd;
        }
    }
    EXPECT_EQ(CReaderModuleManager::removeStaleReplies(folder), 2);
    for (const Row& row : rows) {
        EXPECT_EQ(QFileInfo::exists(folder + "/" + row.name), !row.removed)
            << row.name.toStdString();
        QFile::remove(folder + "/" + row.name);
    }
    for (int fd : locks)
        ::close(fd);
}

// A query's reply is a file of its own, created for it with mode 0600 and
// removed by the next query and by the catalogue's end.
TEST_F(Query, EachQueryHasAReplyFileOfItsOwn) {
    Env& env = Env::get();
    ASSERT_TRUE(net::writeFile(env.files.filePath("reply.xml"), "<addons/>"));
    ASSERT_TRUE(env.server->setFixture(env.files.filePath("reply.xml")));
    QString first;
    {
        UpdaterApp app;
        CReaderModuleManager manager("Update List", &app);
        Ends ends(&manager);
        ModalAnswerer noBox;
        const QString expected = CReaderModuleManager::nextReplyFilePath();
        EXPECT_EQ(manager.QueryModuleInfo(nullptr, true), 0);
        first = manager.m_replyFile;
        EXPECT_EQ(first, expected);
        EXPECT_EQ(QFileInfo(first).permissions() & 0x0077, 0) << "readable by others";
        EXPECT_EQ(net::readAll(first), QByteArray("<addons/>"));
        EXPECT_EQ(manager.QueryModuleInfo(nullptr, true), 0);
        EXPECT_NE(manager.m_replyFile, first);
        EXPECT_FALSE(QFileInfo::exists(first));
        EXPECT_EQ(net::readAll(manager.m_replyFile), QByteArray("<addons/>"));
        first = manager.m_replyFile;
        EXPECT_EQ(ends.finished.count(), 2);
    }
    EXPECT_FALSE(QFileInfo::exists(first));
}

// With sync the call returns after the end has been signalled.
TEST_F(Query, SynchronousQuery) {
    Env& env = Env::get();
    ASSERT_TRUE(net::writeFile(env.files.filePath("reply.xml"), "<addons/>"));
    ASSERT_TRUE(env.server->setFixture(env.files.filePath("reply.xml")));
    UpdaterApp app;
    CReaderModuleManager manager("Update List", &app);
    Ends ends(&manager);
    ModalAnswerer noBox;
    EXPECT_EQ(manager.QueryModuleInfo(nullptr, true), 0);
    EXPECT_EQ(ends.finished.count(), 1);
    EXPECT_EQ(net::readAll(manager.m_replyFile), QByteArray("<addons/>"));
}
