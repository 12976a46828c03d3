// Installing one package (the install list, refused names, the prompt), the
// time-remaining figures and opening through the desktop.
#include "test_download_support.h"

#include <QLabel>
#include <QProgressBar>

using namespace dl_test;

namespace {

// Member order matters: dlg is built from the address of app and scope from that of opener, so
// each target must be declared first. Destruction runs in reverse, so scope ends while the opener
// it was given still exists.
struct Installer {
    UpdaterApp app;
    DlgDownload dlg{&app, nullptr};
    CRecordingDesktopOpener opener;
    CScopedDesktopOpener scope{&opener};
};

// Derives from plain ::testing::Test rather than DownloadTest, so no server or CA is started. The
// tests call the dialog's methods directly on files already on disk.
class DownloadInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kvTestApp();
        // An install prompt can be the last open window, and its closing must not make Qt quit
        // between tests.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // The table tests also call this by hand for each row, so it must be repeatable: it wipes the
    // working directory, so nothing unpacked for one row can satisfy the next. m_tmp survives, and
    // p.kzip in it is simply rebuilt.
    void SetUp() override {
        QDir(getUpdaterWorkDir()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(getUncompressDir()));
        m_package = m_tmp.filePath("p.kzip");
        // The uncompress directory already ends in "/", but this path does not, so the
        // expectations below add the separator themselves.
        m_unpack = getUncompressDir() + "p";
    }
    QTemporaryDir m_tmp;
    QString m_package;
    QString m_unpack;
};

}  // namespace

// Which entries of Setup.xml are opened, and under which path.
TEST_F(DownloadInstall, SetupListWithoutPrompt) {
    struct Row {
        const char* label;
        QByteArray xml;
        QStringList opened;  // relative to the unpack directory + "/"
    };
    const Row rows[] = {
        {"document order", setupXml({"b.sh", "a.sh", "sub/c.sh"}), {"b.sh", "a.sh", "sub/c.sh"}},
        {"any root name, other elements and text ignored",
         "<list>text<other name=\"x.sh\"/><file name=\"a.sh\"/> more <files name=\"y\"/></list>",
         {"a.sh"}},
        {"prefixed tag counts as file",
         "<r><x:file name=\"a.sh\"/><FILE name=\"b.sh\"/></r>",
         {"a.sh"}},
        {"references decoded", "<r><file name=\"a&amp;b &#x41;.sh\"/></r>", {"a&b A.sh"}},
        {"no name: the directory itself", "<r><file parameter=\"-q\"/></r>", {""}},
        {"not XML", "this is not xml", {}},
        {"empty", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        // Setup.xml is the only file in the package. The listed installers never exist on disk, so
        // what is checked is the path handed to the opener, not the file behind it.
        makePackage(m_package, {{"Setup.xml", row.xml}});
        Installer in;
        ModalAnswerer answerer;  // no prompt without ask
        in.dlg.InstallKzip(m_package, m_unpack, false);
        QStringList expected;
        // An empty name yields the unpack directory with a trailing "/", which is what an entry
        // without a name attribute opens.
        for (const QString& name : row.opened)
            expected << m_unpack + "/" + name;
        EXPECT_EQ(in.opener.files(), expected);
    }
}

// An installer name that leaves the package directory stops the whole package:
// not even its harmless entries are opened.
TEST_F(DownloadInstall, NamesOutsideThePackageRefused) {
    // The names climb out with either kind of slash, start at the root, or resolve to the package
    // directory itself, as "ok/.." does. "sub/../../evil.sh" goes one level down and two up, so
    // looking only at the start of the name would miss it.
    const QStringList bad = {"../evil.sh",  "sub/../../evil.sh", "/etc/passwd",
                             "..\\evil.sh", "sub\\..\\..\\x",    "ok/..",
                             ".."};
    for (const QString& name : bad) {
        SCOPED_TRACE(name.toStdString());
        SetUp();
        // The harmless entry comes first, so opening entries while still reading the list would
        // show up as an opened ok.sh.
        makePackage(m_package, {{"Setup.xml", setupXml({"ok.sh", name})}, {"ok.sh", "fine"}});
        // The decoded form counts, not the text as written.
        LogCapture log;
        Installer in;
        ModalAnswerer answerer;
        in.dlg.InstallKzip(m_package, m_unpack, true);
        EXPECT_TRUE(in.opener.files().isEmpty());
        // Asking was requested, yet no prompt may appear: the refusal has to come before the user
        // is offered anything.
        EXPECT_EQ(answerer.answered(), 0);
        EXPECT_TRUE(LogCapture::contains("outside the package"));
    }

    SetUp();
    // The second name decodes to "../x.sh", which a check on the raw attribute text would let
    // through.
    makePackage(m_package,
                {{"Setup.xml", "<r><file name=\"ok.sh\"/><file name=\"&#46;&#46;/x.sh\"/></r>"}});
    Installer in;
    in.dlg.InstallKzip(m_package, m_unpack, false);
    EXPECT_TRUE(in.opener.files().isEmpty());

    // The parse itself reports the refusal and leaves nothing in the list.
    QVector<_SetupInfo*> list;
    // Reads the Setup.xml that the InstallKzip call above left in m_unpack, so it depends on that
    // call having unpacked the package.
    EXPECT_FALSE(in.dlg.ParseSetupInfo(m_unpack, list));
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(DownloadInstall, ParseFillsEveryField) {
    // Setup.xml is written straight into the unpack directory, as parsing needs no package. The
    // two entries differ in attribute order and show that "TRUE" counts as true in capitals while
    // "yes" does not.
    ASSERT_TRUE(writeAll(m_unpack + "/Setup.xml",
                         "<r><file name=\"a.sh\" parameter=\"-x 1\" iscommon=\"TRUE\"/>"
                         "<file iscommon=\"yes\" name=\"b.sh\"/></r>"));
    Installer in;
    QVector<_SetupInfo*> list;
    ASSERT_TRUE(in.dlg.ParseSetupInfo(m_unpack, list));  // no trailing "/" given
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0]->path, m_unpack + "/a.sh");
    EXPECT_EQ(list[0]->parameter, "-x 1");
    EXPECT_TRUE(list[0]->iscommon);
    EXPECT_EQ(list[1]->path, m_unpack + "/b.sh");
    EXPECT_TRUE(list[1]->parameter.isEmpty());
    EXPECT_FALSE(list[1]->iscommon);
    // The parser fills the list with heap objects that the caller has to delete.
    qDeleteAll(list);
}

// The prompt comes after unpacking, also for an empty list; only "Install" opens.
TEST_F(DownloadInstall, PromptDecides) {
    struct Row {
        const char* label;
        bool hasSetup;
        const char* button;
        int opened;
    };
    const Row rows[] = {
        {"install", true, "pushButton_ok", 1},
        {"cancel", true, "pushButton_cancel", 0},
        {"no Setup.xml", false, "pushButton_ok", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        std::vector<Entry> entries = {{"a.sh", "a"}};
        if (row.hasSetup)
            entries.push_back({"Setup.xml", setupXml({"a.sh"})});
        makePackage(m_package, entries);
        Installer in;
        ModalAnswerer answerer;
        // Registered before InstallKzip because the prompt is answered while that call is still
        // running.
        answerer.expect("DlgMessage", [&](QWidget* dlg) {
            EXPECT_EQ(ModalAnswerer::text(dlg, "label"), QString::fromUtf8(kPromptText));
            ModalAnswerer::click(dlg, row.button);
        });
        in.dlg.InstallKzip(m_package, m_unpack, true);
        // Needed beside the count: with 0 files opened, only this shows that the prompt really
        // appeared.
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(in.opener.files().size(), row.opened);
    }
}

// A package that does not unpack shows nothing and opens nothing.
TEST_F(DownloadInstall, DamagedPackageSilent) {
    // Each string is a JSON object whose keys are passed to the package builder as extra layout
    // settings.
    const char* damages[] = {R"({"flip": [50]})", R"({"stream_cut": 20})", R"({"truncate": 20})"};
    for (const char* damage : damages) {
        SCOPED_TRACE(damage);
        SetUp();
        makePackage(m_package, {{"Setup.xml", setupXml({"a.sh"})}, {"a.sh", QByteArray(3000, 'a')}},
                    QJsonDocument::fromJson(damage).object());
        LogCapture log;
        Installer in;
        ModalAnswerer answerer;
        in.dlg.InstallKzip(m_package, m_unpack, true);
        EXPECT_TRUE(LogCapture::contains("Uncompress Failed"));
        EXPECT_TRUE(in.opener.files().isEmpty());
        // A failed unpack must not leave the installer behind on disk either.
        EXPECT_FALSE(QFileInfo::exists(m_unpack + "/a.sh"));
    }
}

// The bar and the time-remaining label over a sequence of reports of one
// package; the clock starts at the first report.
TEST_F(DownloadInstall, TimeRemainingFigures) {
    struct Step {
        qint64 atMs;
        qint64 received;
        qint64 total;
        const char* label;
        int bar;
    };
    const qint64 MiB = 1024 * 1024;
    // The rate is the average since the first report. At 12000, 0.5 MiB came in 2 s, so the other
    // 1.5 MiB take 6 s; at 13000, 1 MiB in 3 s leaves 3 s. One byte short of the end, the text
    // rounds up to 2.00 but the bar rounds down to 99.
    const Step steps[] = {
        {10000, 0, 2 * MiB, "Time Remaining: -- ( 0.00/2.00 MB)", 0},
        {12000, 512 * 1024, 2 * MiB, "Time Remaining: 6 seconds ( 0.50/2.00 MB)", 25},
        {13000, MiB, 2 * MiB, "Time Remaining: 3 seconds ( 1.00/2.00 MB)", 50},
        {13000, 2 * MiB - 1, 2 * MiB, "Time Remaining: 0 seconds ( 2.00/2.00 MB)", 99},
        {14000, 2 * MiB, 2 * MiB, "Time Remaining: 0 seconds ( 2.00/2.00 MB)", 100},
    };
    Installer in;
    qint64 clock = 0;
    // The lambda reads clock by reference, so each step must set it before calling updateProgress.
    in.dlg.setClock([&] { return clock; });
    auto* label = in.dlg.findChild<QLabel*>("timeRemainLabel");
    auto* bar = in.dlg.findChild<QProgressBar*>("progressBar");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        clock = s.atMs;
        in.dlg.updateProgress(s.received, s.total);
        EXPECT_EQ(label->text(), QString::fromUtf8(s.label));
        EXPECT_EQ(bar->value(), s.bar);
    }

    // Bytes in the very first report give no rate either: no time has passed.
    Installer fresh;
    fresh.dlg.setClock([] { return qint64(5000); });
    fresh.dlg.updateProgress(100, 1000);
    EXPECT_EQ(fresh.dlg.findChild<QLabel*>("timeRemainLabel")->text(),
              QStringLiteral("Time Remaining: -- ( 0.00/0.00 MB)"));
}

TEST_F(DownloadInstall, OpenThroughDesktop) {
    Installer in;
    in.opener.setResult(false);
    EXPECT_EQ(in.dlg.installUpdates("/tmp/some file.pkg", true), 0);  // failure not noticed
    EXPECT_TRUE(processMacAppOpenfile(QString(), "/tmp/x") == false);
    // With an application name the call fails without reaching the opener, which is why "/tmp/y"
    // is absent from the list below.
    EXPECT_FALSE(processMacAppOpenfile("Some App", "/tmp/y"));
    EXPECT_EQ(in.opener.files(), QStringList({"/tmp/some file.pkg", "/tmp/x"}));
    // The same kind of call now succeeds, so the return value without an application name follows
    // the opener's result.
    in.opener.setResult(true);
    EXPECT_TRUE(processMacAppOpenfile(QString(), "/tmp/z"));
}

// Checks the dialog as constructed, before anything shows it. The object names matter beyond this
// test, since other tests find the widgets by them.
TEST_F(DownloadInstall, WindowForm) {
    Installer in;
    EXPECT_EQ(in.dlg.objectName(), "DlgDownload");
    EXPECT_EQ(in.dlg.size(), QSize(604, 222));
    EXPECT_EQ(in.dlg.windowTitle(), "Kavri Updater");
    EXPECT_FALSE(in.dlg.isVisible());
    EXPECT_EQ(ModalAnswerer::text(&in.dlg, "descriptionLabel"), "Description:");
    EXPECT_EQ(ModalAnswerer::text(&in.dlg, "cancelButton"), "Cancel");
    EXPECT_FALSE(in.dlg.findChild<QProgressBar*>("progressBar")->isTextVisible());
}
