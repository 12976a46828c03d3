// One update run from the parameter string to the last installer, in process:
// the "Update List" road, the component road and the install-only road against
// the add-on service stand-in over HTTPS. Replies are written by python3's
// xml.etree, packages by make_kzip.py; the real windows run on the offscreen
// platform, their modal dialogs answered in order, and the installers land in
// the recording desktop opener.
#include "test_download_support.h"

#include <QSettings>
#include <QTimer>

#include "CSetup_CommandLine.h"
#include "DlgUpdateChecking.h"

using namespace dl_test;

namespace {

const qint64 kNow = 1700000000123;  // every package of a run ends "in the same second"
const QString kSecond = QStringLiteral("1700000000");
const QString kQueryPath = QStringLiteral("/addons/get_addons.php");
const QString kLatest = QStringLiteral("Kavri Reader is already the latest version.");

// Writes an add-on reply: one <module> per object, its members as attributes.
const char* kReplyWriter = R"PY(
import json, sys, xml.etree.ElementTree as ET
root = ET.Element("addons")
for attrs in json.load(sys.stdin):
    ET.SubElement(root, "module", attrs)
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
)PY";

// The reader's settings store, as the updater reads it.
void setReaderValue(const QString& key, const QVariant& value) {
    QSettings s(QStringLiteral("Kavri Software"), QStringLiteral("Kavri Reader"));
    if (value.isValid())
        s.setValue(key, value);
    else
        s.remove(key);
    s.sync();
}

void setParam(const QString& param) {
    setReaderValue(QStringLiteral("UpdateParam"), param);
}

QStringList moduleNames(const QVector<MODULEINFO*>& list) {
    QStringList out;
    for (const MODULEINFO* m : list)
        out << m->name;
    return out;
}

// How the application's own event loop ended.
struct LoopEnd {
    bool byLastWindow = false;  // not by the test's time limit
    int code = -1;
};

// Runs QApplication::exec() with quit-on-last-window-closed, as main() does
// after a run that left work to the download window; bounded.
LoopEnd runApplicationLoop(int limitMs = 60000) {
    QApplication::setQuitOnLastWindowClosed(true);
    bool limitReached = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&limitReached] {
        limitReached = true;
        QCoreApplication::exit(99);
    });
    limit.start(limitMs);
    LoopEnd end;
    end.code = QApplication::exec();
    end.byLastWindow = !limitReached;
    QApplication::setQuitOnLastWindowClosed(false);
    return end;
}

class Roads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kvTestApp();
        QApplication::setQuitOnLastWindowClosed(false);
        // "UpdaterInfo.xml" is looked for in the current directory: keep it empty.
        s_cwd = new QTemporaryDir();
        ASSERT_TRUE(QDir::setCurrent(s_cwd->path()));
        s_ca = new TestCA();
        ASSERT_TRUE(s_ca->ok()) << s_ca->error().toStdString();
        ASSERT_TRUE(s_ca->trustInQt());
        s_root = new QTemporaryDir();
        s_server = new AddonServer(
            AddonServer::Options{s_ca->host().cert, s_ca->host().key, s_root->path()});
        ASSERT_TRUE(s_server->start()) << s_server->error().toStdString();
        setReaderValue(CReaderModuleManager::serviceHostKey(), s_server->hostPort());
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_root;
        delete s_ca;
        delete s_cwd;
        s_server = nullptr;
        s_root = nullptr;
        s_ca = nullptr;
        s_cwd = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(s_server, nullptr);
        QDir(getUpdaterWorkDir()).removeRecursively();
        m_queriesBefore = s_server->queries().size();
        m_requestsBefore = s_server->requests().size();
        // Past the downloader's own limits (90 s): a slow query is never cut short
        // by the window, and a hung one still fails the test well before ctest's
        // limit.
        DlgUpdateChecking::setCheckTimeLimit(180000);
        setReaderValue(QStringLiteral("Window Position"), QVariant());
        setReaderValue(QStringLiteral("Window Size"), QVariant());
    }
    void TearDown() override {
        setReaderValue(QStringLiteral("UpdateParam"), QVariant());
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // A module of the reply; size in bytes as the service writes it ("<n>B").
    static QJsonObject mod(const QString& name, const QString& version, const QString& url,
                           qint64 size, QJsonObject more = {}) {
        more["name"] = name;
        more["version"] = version;
        more["url"] = url;
        more["size"] = QString::number(size) + "B";
        more["result"] = "true";
        if (!more.contains("description"))
            more["description"] = name + " description";
        return more;
    }

    // Makes the stand-in answer the next queries with this reply.
    static void serveReply(const QJsonArray& modules) {
        const QString path = s_root->filePath("reply.xml");
        QProcess p;
        p.start(QStringLiteral(KV_PYTHON3), {QStringLiteral("-c"), kReplyWriter, path});
        p.write(QJsonDocument(modules).toJson());
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        ASSERT_TRUE(s_server->setFixture(path)) << s_server->error().toStdString();
    }

    static qint64 servePackage(const QString& name, const std::vector<Entry>& entries,
                               const QJsonObject& extra = QJsonObject()) {
        const QString path = s_root->filePath(name);
        makePackage(path, entries, extra);
        return QFileInfo(path).size();
    }
    static QString fileUrl(const QString& name) {
        return s_server->url("/files/" + name).toString();
    }

    // Paths of this test's GETs in order, queries without their query text.
    QStringList requested() const {
        QStringList out;
        const QList<AddonServer::Request> all = s_server->requests();
        for (int i = m_requestsBefore; i < all.size(); ++i)
            out << all.at(i).path.section(QLatin1Char('?'), 0, 0);
        return out;
    }
    QList<AddonServer::Query> queries() const { return s_server->queries().mid(m_queriesBefore); }
    // The Accept-Encoding header of each of this test's GETs, in order.
    QStringList acceptEncodings() const {
        QStringList out;
        const QList<AddonServer::Request> all = s_server->requests();
        for (int i = m_requestsBefore; i < all.size(); ++i)
            out << all.at(i).acceptEncoding;
        return out;
    }

    // The run as main() makes it, with a fixed clock for the unpack directories.
    struct Run {
        CRecordingDesktopOpener opener;
        CScopedDesktopOpener scope{&opener};
        UpdaterApp app;
        Run() {
            app.m_pDlgDownload->setClock([] { return kNow; });
        }
        void start() { app.runUpdate(31, 225); }
    };

    static inline QTemporaryDir* s_cwd = nullptr;
    static inline TestCA* s_ca = nullptr;
    static inline QTemporaryDir* s_root = nullptr;
    static inline AddonServer* s_server = nullptr;
    int m_queriesBefore = 0;
    int m_requestsBefore = 0;
};

std::vector<Entry> onePackage(const QString& installer, const QByteArray& body) {
    return {{"Setup.xml", setupXml({installer})}, {installer, body}};
}

}  // namespace

// A manual check finds a newer updater among other modules: only the updater is
// offered (with its version) and downloaded; its installers are opened in
// Setup.xml order after "Install", and the program ends with the last window.
TEST_F(Roads, UpdateListOffersTheNewUpdaterAndEndsWithTheLastWindow) {
    const QByteArray first = "#!/bin/sh\necho first\n", second = "second installer";
    const qint64 size = servePackage(
        "reader-updater.kzip", {{"Setup.xml", setupXml({"install first.sh", "tools/second.pkg"})},
                                {"install first.sh", first},
                                {"tools\\", ""},
                                {"tools\\second.pkg", second}});
    serveReply({mod("Spell Checker", "2.0.0.0", fileUrl("spell.kzip"), 10),
                mod("Reader Updater Old", "9.0.0.0", fileUrl("old.kzip"), 10,
                    {{"module_type", "updater"}}),
                mod("Reader Updater", "11.0.0.1", fileUrl("reader-updater.kzip"), size,
                    {{"module_type", "updater"}}),
                mod("Reader Updater Two", "12.0.0.0", fileUrl("two.kzip"), 10,
                    {{"module_type", "updater"}})});
    setParam(
        "type:\"Update List\",updater:\"Manual\",version:\"10.1.0.37527\","
        "product:\"Reader\"");

    Run run;
    ModalAnswerer answerer;
    answerer.tolerate("DlgUpdateChecking");
    answerer.expect("DlgMessage", [&](QWidget* dlg) {
        EXPECT_EQ(ModalAnswerer::text(dlg, "label"),
                  "A new version (11.0.0.1) of Kavri Reader is available. Do you want to "
                  "download it?");
        EXPECT_TRUE(ModalAnswerer::isShown(dlg, "pushButton_cancel"));
        EXPECT_EQ(requested(), QStringList{kQueryPath});
        ModalAnswerer::click(dlg, "pushButton_ok");
    });
    answerer.expect("DlgMessage", [&](QWidget* dlg) {
        EXPECT_TRUE(run.opener.files().isEmpty());
        pressInstall()(dlg);
    });
    run.start();
    // The download is under way: main() would enter the event loop now.
    EXPECT_FALSE(run.app.m_bFinished);
    EXPECT_TRUE(run.app.m_pDlgDownload->isVisible());
    ASSERT_NE(run.app.m_pModuleManager, nullptr);
    EXPECT_EQ(moduleNames(run.app.m_pModuleManager->m_selectedModules),
              QStringList{"Reader Updater"});

    const LoopEnd end = runApplicationLoop();
    EXPECT_TRUE(end.byLastWindow);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(answerer.done());
    EXPECT_TRUE(run.app.m_bFinished);
    EXPECT_FALSE(run.app.m_pDlgDownload->isVisible());

    const QString dir = getUncompressDir() + kSecond + "/";
    EXPECT_EQ(run.opener.files(),
              QStringList({dir + "install first.sh", dir + "tools/second.pkg"}));
    EXPECT_EQ(readAll(dir + "install first.sh"), first);
    EXPECT_EQ(readAll(dir + "tools/second.pkg"), second);
    EXPECT_EQ(requested(), QStringList({kQueryPath, "/files/reader-updater.kzip"}));
    // Neither the query nor the package may come back with a transfer coding.
    EXPECT_EQ(acceptEncodings(), QStringList({"identity", "identity"}));
    const QList<AddonServer::Query> q = queries();
    ASSERT_EQ(q.size(), 1);
    EXPECT_TRUE(q.first().pairs.contains({"addon", "Update List"}));
    EXPECT_TRUE(q.first().pairs.contains({"version", "10.1"}));
}

// The component road with two names (and an empty part between them): the
// dialog comes before any query; after Yes both packages are downloaded in the
// order of the names, each installed before the next starts, and the program
// ends with the last window, not with the first package's prompt.
TEST_F(Roads, ComponentRoadDownloadsBothPackagesInTheOrderOfTheNames) {
    const QByteArray betaBody = "beta installer", alphaBody = "alpha installer";
    const qint64 betaSize =
        servePackage("beta.kzip", {{"Setup.xml", setupXml({"beta setup.pkg", "beta-extra.pkg"})},
                                   {"beta setup.pkg", betaBody},
                                   {"beta-extra.pkg", "extra"}});
    const qint64 alphaSize = servePackage("alpha.kzip", onePackage("alpha.pkg", alphaBody));
    serveReply({mod("Alpha Pack", "1.0.0.0", fileUrl("alpha.kzip"), alphaSize),
                mod("Gamma", "1.0.0.0", fileUrl("gamma.kzip"), 10),
                mod("Beta Pack", "1.0.0.0", fileUrl("beta.kzip"), betaSize)});
    setParam("type:\"Beta,,Alpha\",version:\"10.1.0.37527\",product:\"Reader\"");

    Run run;
    const QString u = getUncompressDir();
    const QString betaDir = u + kSecond + "/", alphaDir = u + kSecond + "-1/";
    ModalAnswerer answerer;
    answerer.expect("DlgComponentFound", [&](QWidget* dlg) {
        // No query has been started, let alone reached the service.
        ASSERT_NE(run.app.m_pModuleManager, nullptr);
        EXPECT_EQ(run.app.m_pModuleManager->m_downloader, nullptr);
        EXPECT_TRUE(requested().isEmpty());
        ModalAnswerer::click(dlg, "yesButton");
    });
    answerer.expect("DlgMessage", [&](QWidget* dlg) {
        EXPECT_TRUE(run.opener.files().isEmpty());
        EXPECT_EQ(requested(), QStringList({kQueryPath, "/files/beta.kzip"}));
        pressInstall()(dlg);
    });
    answerer.expect("DlgMessage", [&](QWidget* dlg) {
        EXPECT_EQ(run.opener.files(),
                  QStringList({betaDir + "beta setup.pkg", betaDir + "beta-extra.pkg"}));
        EXPECT_EQ(requested(), QStringList({kQueryPath, "/files/beta.kzip", "/files/alpha.kzip"}));
        pressInstall()(dlg);
    });
    run.start();
    EXPECT_FALSE(run.app.m_bFinished);
    ASSERT_NE(run.app.m_pModuleManager, nullptr);
    EXPECT_EQ(moduleNames(run.app.m_pModuleManager->m_selectedModules),
              QStringList({"Beta Pack", "Alpha Pack"}));

    const LoopEnd end = runApplicationLoop();
    EXPECT_TRUE(end.byLastWindow);
    EXPECT_EQ(end.code, 0);
    EXPECT_TRUE(answerer.done());
    EXPECT_TRUE(run.app.m_bFinished);
    EXPECT_EQ(run.opener.files(),
              QStringList({betaDir + "beta setup.pkg", betaDir + "beta-extra.pkg",
                           alphaDir + "alpha.pkg"}));
    EXPECT_EQ(readAll(alphaDir + "alpha.pkg"), alphaBody);
    EXPECT_EQ(readAll(betaDir + "beta setup.pkg"), betaBody);
    const QList<AddonServer::Query> q = queries();
    ASSERT_EQ(q.size(), 1);
    EXPECT_TRUE(q.first().pairs.contains({"addon", "Beta,,Alpha"}));
}

// No in the component dialog ends the run before anything is asked of the
// service. The dialog sits over the reader's window when "mainframerect" is
// valid, and where the system puts it otherwise.
TEST_F(Roads, ComponentRoadNoEndsWithoutQuery) {
    struct Row {
        const char* label;
        QString rect;
        bool centred;
    };
    const Row rows[] = {
        {"reader's window given", ",mainframerect:\"1000,2000,800,600\"", true},
        {"no window", "", false},
    };
    const QPoint centre(1000 + 400, 2000 + 300);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        serveReply({mod("Alpha Pack", "1.0.0.0", fileUrl("alpha.kzip"), 10)});
        setParam("type:\"Alpha\",version:\"10.1.0.37527\"" + row.rect);
        Run run;
        ModalAnswerer answerer;
        answerer.expect("DlgComponentFound", [&](QWidget* dlg) {
            const QPoint centredAt(centre.x() - dlg->width() / 2, centre.y() - dlg->height() / 2);
            EXPECT_EQ(dlg->pos() == centredAt, row.centred)
                << dlg->pos().x() << "," << dlg->pos().y();
            ModalAnswerer::click(dlg, "noButton");
        });
        run.start();
        EXPECT_TRUE(answerer.done());
        EXPECT_TRUE(run.app.m_bFinished);
        EXPECT_FALSE(run.app.m_pDlgDownload->isVisible());
        // Never started, so nothing can still be on its way to the service.
        ASSERT_NE(run.app.m_pModuleManager, nullptr);
        EXPECT_EQ(run.app.m_pModuleManager->m_downloader, nullptr);
        EXPECT_TRUE(requested().isEmpty());
        EXPECT_TRUE(run.opener.calls().isEmpty());
        TearDown();
    }
}

// Declining the offer of a new updater ends the run: nothing is downloaded.
TEST_F(Roads, UpdateListDeclinedOfferDownloadsNothing) {
    serveReply(
        {mod("Reader Updater", "11.0.0.1", fileUrl("u.kzip"), 10, {{"module_type", "updater"}})});
    setParam("type:\"Update List\",updater:\"Manual\",version:\"10.1.0.37527\"");
    Run run;
    ModalAnswerer answerer;
    answerer.tolerate("DlgUpdateChecking");
    answerer.expect("DlgMessage",
                    [](QWidget* dlg) { ModalAnswerer::click(dlg, "pushButton_cancel"); });
    run.start();
    EXPECT_TRUE(answerer.done());
    EXPECT_TRUE(run.app.m_bFinished);
    EXPECT_FALSE(run.app.m_pDlgDownload->isVisible());
    EXPECT_EQ(requested(), QStringList{kQueryPath});
    EXPECT_TRUE(run.opener.calls().isEmpty());
}

// After Yes, a reply that offers nothing or no module of the requested name ends
// the run without a download.
TEST_F(Roads, ComponentRoadWithNothingToSelectEnds) {
    struct Row {
        const char* label;
        QJsonArray reply;
        int available;
    };
    const Row rows[] = {
        {"no modules", {}, 0},
        {"no module of that name",
         {mod("Alpha Pack", "1.0.0.0", fileUrl("alpha.kzip"), 10),
          mod("Beta Pack", "1.0.0.0", fileUrl("beta.kzip"), 10)},
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        serveReply(row.reply);
        setParam("type:\"Omega\",version:\"10.1.0.37527\"");
        Run run;
        ModalAnswerer answerer;
        answerer.expect("DlgComponentFound",
                        [](QWidget* dlg) { ModalAnswerer::click(dlg, "yesButton"); });
        run.start();
        EXPECT_TRUE(answerer.done());
        EXPECT_TRUE(run.app.m_bFinished);
        ASSERT_NE(run.app.m_pModuleManager, nullptr);
        EXPECT_EQ(run.app.m_pModuleManager->CountAvailableModule(), row.available);
        EXPECT_TRUE(run.app.m_pModuleManager->m_selectedModules.isEmpty());
        EXPECT_FALSE(run.app.m_pDlgDownload->isVisible());
        EXPECT_EQ(requested(), QStringList{kQueryPath});
        EXPECT_TRUE(run.opener.calls().isEmpty());
        TearDown();
    }
}

// Install only: the package on disk is unpacked and its installers opened at
// once, with no query and no dialog, even when a type is given too.
TEST_F(Roads, InstallOnlyOpensAtOnceWithoutQueryOrDialog) {
    QTemporaryDir local;
    const QString package = local.filePath("local package.kzip");
    makePackage(
        package,
        {{"Setup.xml", setupXml({"one.sh", "two.pkg"})}, {"one.sh", "one"}, {"two.pkg", "two"}});
    serveReply({});
    setParam("install:\"" + package + "\",type:\"Update List\",updater:\"Manual\"");
    Run run;
    ModalAnswerer answerer;  // any dialog fails the test
    run.start();
    EXPECT_TRUE(run.app.m_bFinished);
    // A directory of its own under the unpack folder, as downloaded packages get.
    const QString u = getUncompressDir() + kSecond + "/";
    EXPECT_EQ(run.opener.files(), QStringList({u + "one.sh", u + "two.pkg"}));
    EXPECT_EQ(readAll(u + "two.pkg"), QByteArray("two"));
    EXPECT_TRUE(answerer.seen().isEmpty());
    EXPECT_EQ(run.app.m_pModuleManager, nullptr);
    EXPECT_TRUE(requested().isEmpty());
}

// A check with nothing for the updater says the reader is up to date and
// downloads nothing: centred on the reader's window when a manual check finds
// nothing or every module installs silently (manual or not), where the system
// puts it when the modules hold no updater (also when one's type differs only
// in case).
TEST_F(Roads, ManualCheckAlreadyLatest) {
    struct Row {
        const char* label;
        QJsonArray reply;
        bool centred;
        const char* updater;
    };
    const Row rows[] = {
        {"no modules", {}, true, "Manual"},
        {"no updater among them",
         {mod("Spell Checker", "2.0.0.0", fileUrl("spell.kzip"), 10),
          mod("Reader Updater", "11.0.0.1", fileUrl("u.kzip"), 10, {{"module_type", "Updater"}})},
         false,
         "Manual"},
        {"silent modules only, not manual",
         {mod("Silent One", "2.0.0.0", fileUrl("s1.kzip"), 10, {{"SilentInstall", "true"}}),
          mod("Reader Updater", "11.0.0.1", fileUrl("u.kzip"), 10,
              {{"module_type", "updater"}, {"SilentInstall", "true"}})},
         true,
         "Auto"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        setReaderValue("Window Position", QPoint(2000, 1500));
        setReaderValue("Window Size", QSize(400, 300));
        const QPoint centre = QRect(QPoint(2000, 1500), QSize(400, 300)).center();
        serveReply(row.reply);
        setParam(QString("type:\"Update List\",updater:\"%1\",version:\"10.1.0.37527\"")
                     .arg(row.updater));
        Run run;
        ModalAnswerer answerer;
        answerer.tolerate("DlgUpdateChecking");
        answerer.expect("DlgMessage", [&](QWidget* dlg) {
            EXPECT_EQ(ModalAnswerer::text(dlg, "label"), kLatest);
            EXPECT_FALSE(ModalAnswerer::isShown(dlg, "pushButton_cancel"));
            EXPECT_EQ(ModalAnswerer::text(dlg, "pushButton_ok"), "OK");
            const QPoint centredAt(centre.x() - dlg->width() / 2, centre.y() - dlg->height() / 2);
            EXPECT_EQ(dlg->pos() == centredAt, row.centred)
                << dlg->pos().x() << "," << dlg->pos().y();
            ModalAnswerer::click(dlg, "pushButton_ok");
        });
        run.start();
        EXPECT_TRUE(answerer.done());
        EXPECT_TRUE(run.app.m_bFinished);
        EXPECT_FALSE(run.app.m_pDlgDownload->isVisible());
        EXPECT_EQ(requested(), QStringList{kQueryPath});
        EXPECT_TRUE(run.opener.calls().isEmpty());
        TearDown();
    }
}

// Without "Manual" a successful check downloads nothing, new updater or not, and
// says nothing.
TEST_F(Roads, UpdateListWithoutManualDownloadsNothing) {
    serveReply(
        {mod("Reader Updater", "11.0.0.1", fileUrl("u.kzip"), 10, {{"module_type", "updater"}}),
         mod("Spell Checker", "2.0.0.0", fileUrl("spell.kzip"), 10)});
    setParam("type:\"Update List\",version:\"10.1.0.37527\"");
    Run run;
    ModalAnswerer answerer;
    answerer.tolerate("DlgUpdateChecking");
    run.start();
    EXPECT_TRUE(run.app.m_bFinished);
    ASSERT_NE(run.app.m_pModuleManager, nullptr);
    EXPECT_EQ(run.app.m_pModuleManager->CountAvailableModule(), 2);
    EXPECT_TRUE(run.app.m_pModuleManager->m_selectedModules.isEmpty());
    EXPECT_FALSE(run.app.m_pDlgDownload->isVisible());
    EXPECT_EQ(requested(), QStringList{kQueryPath});
    EXPECT_TRUE(run.opener.calls().isEmpty());
    for (const QString& s : answerer.seen())
        EXPECT_TRUE(s.startsWith("DlgUpdateChecking/")) << s.toStdString();
}

// A damaged package installs nothing, says "Uncompress Failed" and the run still
// ends: on the install-only road for each kind of damage, and after a download.
TEST_F(Roads, DamagedPackageInstallsNothing) {
    const std::vector<Entry> entries = {{"Setup.xml", setupXml({"setup.sh"})},
                                        {"setup.sh", QByteArray(4000, 's')}};
    struct Row {
        const char* label;
        QJsonObject damage;
    };
    const Row rows[] = {
        {"flipped stream byte", {{"flip", QJsonArray{40}}}},
        {"cut short", {{"truncate", 60}}},
        {"bad magic", {{"magic", 0x19780626}}},
        {"no such file", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        QTemporaryDir local;
        const QString package = local.filePath("bad.kzip");
        if (!row.damage.isEmpty())
            makePackage(package, entries, row.damage);
        setParam("install:\"" + package + "\"");
        LogCapture log;
        Run run;
        ModalAnswerer answerer;
        run.start();
        EXPECT_TRUE(run.app.m_bFinished);
        EXPECT_TRUE(LogCapture::contains("Uncompress Failed"));
        EXPECT_TRUE(run.opener.calls().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(getUncompressDir() + "setup.sh"));
        EXPECT_FALSE(QFileInfo::exists(getUncompressDir() + kSecond + "/setup.sh"));
        EXPECT_TRUE(answerer.seen().isEmpty());
        TearDown();
    }

    // The same after a manual check: no install prompt, and the run ends.
    SetUp();
    const qint64 size = servePackage("damaged.kzip", entries, {{"flip", QJsonArray{40}}});
    serveReply({mod("Reader Updater", "11.0.0.1", fileUrl("damaged.kzip"), size,
                    {{"module_type", "updater"}})});
    setParam("type:\"Update List\",updater:\"Manual\",version:\"10.1.0.37527\"");
    LogCapture log;
    Run run;
    ModalAnswerer answerer;
    answerer.tolerate("DlgUpdateChecking");
    answerer.expect("DlgMessage", [](QWidget* dlg) { ModalAnswerer::click(dlg, "pushButton_ok"); });
    run.start();
    const LoopEnd end = run.app.m_bFinished ? LoopEnd{true, 0} : runApplicationLoop();
    EXPECT_TRUE(end.byLastWindow);
    EXPECT_TRUE(answerer.done());
    EXPECT_TRUE(run.app.m_bFinished);
    EXPECT_TRUE(LogCapture::contains("Uncompress Failed"));
    EXPECT_TRUE(run.opener.calls().isEmpty());
    EXPECT_EQ(requested(), QStringList({kQueryPath, "/files/damaged.kzip"}));
}

// A query the service answers with 404 shows the warning and ends the run, on
// both roads that query.
TEST_F(Roads, FailedQueryEndsTheRunAfterTheWarning) {
    struct Row {
        const char* label;
        QString param;
        bool component;
    };
    const Row rows[] = {
        {"update list", "type:\"Update List\",updater:\"Manual\",version:\"10.1.0.37527\"", false},
        {"component", "type:\"Alpha\",version:\"10.1.0.37527\"", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        ASSERT_TRUE(s_server->setFault("404"));
        setParam(row.param);
        Run run;
        ModalAnswerer answerer;
        if (row.component) {
            answerer.expect("DlgComponentFound",
                            [](QWidget* dlg) { ModalAnswerer::click(dlg, "yesButton"); });
        } else {
            answerer.tolerate("DlgUpdateChecking");
        }
        answerer.expect("QMessageBox", acknowledgeError());
        run.start();
        EXPECT_TRUE(answerer.done());
        EXPECT_TRUE(run.app.m_bFinished);
        EXPECT_FALSE(run.app.m_pDlgDownload->isVisible());
        EXPECT_EQ(requested(), QStringList{kQueryPath});
        EXPECT_TRUE(run.opener.calls().isEmpty());
        TearDown();
    }
}

// A check the user cancels, or that runs out of time against a service that never
// answers, ends the run with no further message and nothing downloaded.
TEST_F(Roads, CancelledOrTimedOutCheckEnds) {
    struct Row {
        const char* label;
        bool cancel;
    };
    const Row rows[] = {{"cancelled", true}, {"time limit", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        serveReply({mod("Reader Updater", "11.0.0.1", fileUrl("u.kzip"), 10,
                        {{"module_type", "updater"}})});
        ASSERT_TRUE(s_server->setFault("silent"));
        DlgUpdateChecking::setCheckTimeLimit(row.cancel ? 180000 : 300);
        setParam("type:\"Update List\",updater:\"Manual\",version:\"10.1.0.37527\"");
        Run run;
        ModalAnswerer answerer;
        if (row.cancel) {
            answerer.expect("DlgUpdateChecking", [this](QWidget* dlg) {
                // Once the query has reached the service.
                auto* poll = new QTimer(dlg);
                QObject::connect(poll, &QTimer::timeout, dlg, [this, dlg, poll] {
                    if (s_server->queries().size() <= m_queriesBefore)
                        return;
                    poll->stop();
                    ModalAnswerer::click(dlg, "cancelButton");
                });
                poll->start(TestWait::kTickMs);
            });
        } else {
            answerer.tolerate("DlgUpdateChecking");
        }
        run.start();
        EXPECT_TRUE(answerer.done());
        EXPECT_TRUE(run.app.m_bFinished);
        EXPECT_FALSE(run.app.m_pDlgDownload->isVisible());
        EXPECT_TRUE(run.app.m_pModuleManager->m_selectedModules.isEmpty());
        EXPECT_TRUE(run.opener.calls().isEmpty());
        for (const QString& s : answerer.seen())
            EXPECT_TRUE(s.startsWith("DlgUpdateChecking/")) << s.toStdString();
        TearDown();
    }
}
