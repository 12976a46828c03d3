// The download window working through its list against the add-on service
// stand-in over HTTPS: downloads, unpacking, the install prompt, the installers
// handed to the desktop, script packages and refused or failed downloads.
#include "test_download_support.h"

#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

using namespace dl_test;

namespace {

const qint64 kNow = 1700000000123;  // fixed clock: every package ends "in the same second"
const QString kSecond = QStringLiteral("1700000000");

struct Window {
    UpdaterApp app;
    DlgDownload dlg{&app, nullptr};
    CRecordingDesktopOpener opener;
    CScopedDesktopOpener scope{&opener};
    Window() {
        dlg.setClock([] { return kNow; });
    }

    void run(const QVector<MODULEINFO*>& list) {
        dlg.setSelectUpdates(list);
        dlg.startShowDownload();
    }
    bool waitEnd() {
        return waitFor([this] { return app.m_bFinished; });
    }
    QString label() const { return dlg.findChild<QLabel*>("timeRemainLabel")->text(); }
    int bar() const { return dlg.findChild<QProgressBar*>("progressBar")->value(); }
};

std::vector<Entry> simplePackage(const QString& installer, const QByteArray& body) {
    return {{"Setup.xml", setupXml({installer})}, {installer, body}};
}

}  // namespace

class DownloadWindow : public DownloadTest {};

// Two packages, one after the other: each is downloaded, unpacked into its own
// directory (also within one second, and beside one left from before), offered,
// and its installers opened in Setup.xml order before the next download starts.
TEST_F(DownloadWindow, TwoPackagesInstallInOrder) {
    const QByteArray a1 = "#!/bin/sh\necho a\n", readme = "read me\n", b1 = "b installer body";
    const qint64 sizeA =
        servePackage("a.kzip", {{"Setup.xml", setupXml({"setup-a.sh", "docs/readme.txt"})},
                                {"setup-a.sh", a1},
                                {"docs\\", ""},
                                {"docs\\readme.txt", readme}});
    const qint64 sizeB = servePackage("b.kzip", simplePackage("b installer.pkg", b1));

    const QString u = getUncompressDir();
    ASSERT_TRUE(writeAll(u + kSecond + "/marker", "earlier"));

    Window w;
    ModalAnswerer answerer;
    answerer.expect("DlgMessage", [&](QWidget* dlg) {
        EXPECT_TRUE(w.opener.files().isEmpty());
        pressInstall()(dlg);
    });
    answerer.expect("DlgMessage", [&](QWidget* dlg) {
        // The first package's installers are open before the second is offered.
        EXPECT_EQ(w.opener.files().size(), 2);
        EXPECT_EQ(requestedPaths(), QStringList({"/files/a.kzip", "/files/b.kzip"}));
        pressInstall()(dlg);
    });

    w.run({module(fileUrl("a.kzip"), sizeA, "First package"),
           module(fileUrl("b.kzip"), sizeB, "Second")});
    EXPECT_TRUE(w.dlg.isVisible());
    EXPECT_EQ(w.dlg.windowTitle(), QStringLiteral("Kavri Updater"));
    EXPECT_EQ(w.dlg.findChild<QTextEdit*>("descriptionEdit")->toPlainText(),
              QStringLiteral("First package"));
    EXPECT_FALSE(w.app.m_bFinished);

    ASSERT_TRUE(w.waitEnd());
    EXPECT_TRUE(answerer.done());
    EXPECT_FALSE(w.dlg.isVisible());

    const QString dirA = u + kSecond + "-1/", dirB = u + kSecond + "-2/";
    EXPECT_EQ(w.opener.files(), QStringList({dirA + "setup-a.sh", dirA + "docs/readme.txt",
                                             dirB + "b installer.pkg"}));
    EXPECT_EQ(readAll(dirA + "setup-a.sh"), a1);
    EXPECT_EQ(readAll(dirA + "docs/readme.txt"), readme);
    EXPECT_EQ(readAll(dirB + "b installer.pkg"), b1);
    EXPECT_EQ(readAll(u + kSecond + "/marker"), QByteArray("earlier"));
    EXPECT_FALSE(QFileInfo::exists(u + kSecond + "/Setup.xml"));

    // The packages stay in the download folder, byte for byte what was served.
    EXPECT_EQ(readAll(downloadFolder() + "a.kzip"), readAll(served("a.kzip")));
    EXPECT_EQ(readAll(downloadFolder() + "b.kzip"), readAll(served("b.kzip")));
    EXPECT_EQ(requestedPaths(), QStringList({"/files/a.kzip", "/files/b.kzip"}));
    EXPECT_EQ(w.bar(), 100);
}

// What lies at the package path decides whether it is fetched again: a whole
// package of the announced size counts as downloaded; any other, a damaged one
// of that very size included, is replaced by the served one.
TEST_F(DownloadWindow, FileOnDiskCompleteOrReplaced) {
    const QByteArray body = "installer of c";
    const qint64 size = servePackage("c.kzip", simplePackage("c.sh", body));
    const QByteArray real = readAll(served("c.kzip"));
    QByteArray damaged = real;
    damaged[damaged.size() - 3] = char(~damaged.at(damaged.size() - 3));

    struct Row {
        const char* label;
        QByteArray onDisk;
        bool fetched;
    };
    const Row rows[] = {
        {"complete", real, false},
        {"shorter", real.left(real.size() / 2), true},
        {"longer", real + QByteArray(100, 'x'), true},
        {"empty", QByteArray(), true},
        {"announced size, damaged", damaged, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        ASSERT_TRUE(writeAll(downloadFolder() + "c.kzip", row.onDisk));

        Window w;
        ModalAnswerer answerer;
        answerer.expect("DlgMessage", pressInstall());
        w.run({module(fileUrl("c.kzip"), size)});
        if (!row.fetched) {
            // Nothing to wait for: the whole list ran before the event loop.
            EXPECT_TRUE(w.app.m_bFinished);
            EXPECT_EQ(w.bar(), 100);
            EXPECT_EQ(w.label(), QStringLiteral("Time Remaining: 0 seconds ( 0.00/0.00 MB)"));
        }
        ASSERT_TRUE(w.waitEnd());
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(requestedPaths(), row.fetched ? QStringList({"/files/c.kzip"}) : QStringList());
        EXPECT_EQ(readAll(downloadFolder() + "c.kzip"), real);
        ASSERT_EQ(w.opener.files().size(), 1);
        EXPECT_EQ(readAll(w.opener.files().first()), body);
    }
}

// A package that does not unpack cleanly is neither offered nor opened, and the
// next package of the list still is.
TEST_F(DownloadWindow, DamagedPackageInstallsNothing) {
    const qint64 goodSize = servePackage("good.kzip", simplePackage("good.sh", "good"));
    const std::vector<Entry> bad = simplePackage("bad.sh", QByteArray(4000, 'b'));

    struct Row {
        const char* label;
        const char* layout;
        std::vector<Entry> entries;
    };
    const Row rows[] = {
        {"byte flipped in the stream", R"({"flip": [45]})", bad},
        {"byte flipped in a name", R"({"flip": [-8]})", bad},
        {"stream cut short, CRC over what is left", R"({"stream_cut": 30})", bad},
        {"bad magic", R"({"magic": 305419896})", bad},
        // The directory claims more bytes for the installer than the stream holds.
        {"entry larger than the data",
         "{}",
         {{"Setup.xml", setupXml({"bad.sh"})}, {"bad.sh", "short", 5000}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        const qint64 badSize =
            servePackage("bad.kzip", row.entries, QJsonDocument::fromJson(row.layout).object());

        LogCapture log;
        Window w;
        ModalAnswerer answerer;
        answerer.expect("DlgMessage", pressInstall());
        w.run({module(fileUrl("bad.kzip"), badSize), module(fileUrl("good.kzip"), goodSize)});
        ASSERT_TRUE(w.waitEnd());
        EXPECT_TRUE(answerer.done());
        EXPECT_TRUE(LogCapture::contains("Uncompress Failed"));
        ASSERT_EQ(w.opener.files().size(), 1);
        EXPECT_TRUE(w.opener.files().first().endsWith("/good.sh"));
        EXPECT_EQ(requestedPaths(), QStringList({"/files/bad.kzip", "/files/good.kzip"}));
    }
}

// Script packages are never unpacked. When one ends the list, the scripts that
// arrived whole in this run move to the reader's script folder; a script left
// from an earlier run stays where it is.
TEST_F(DownloadWindow, ScriptPackagesCopiedWhenLast) {
    const QByteArray one = "// script one\n", two = "// script two\n";
    ASSERT_TRUE(writeAll(served("JSone.js"), one));
    ASSERT_TRUE(writeAll(served("JStwo.js"), two));
    const qint64 sizeA = servePackage("a.kzip", simplePackage("a.sh", "a"));

    struct Row {
        const char* label;
        QStringList order;
        bool copied;
    };
    const Row rows[] = {
        {"scripts last", {"a.kzip", "JSone.js", "JStwo.js"}, true},
        {"script before a package", {"JSone.js", "a.kzip"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        ASSERT_TRUE(writeAll(downloadFolder() + "JSold.js", "// partial from before"));

        Window w;
        ModalAnswerer answerer;
        answerer.expect("DlgMessage", pressInstall());
        QVector<MODULEINFO*> list;
        for (const QString& name : row.order)
            list << module(fileUrl(name),
                           name == "a.kzip" ? sizeA : QFileInfo(served(name)).size());
        w.run(list);
        ASSERT_TRUE(w.waitEnd());
        EXPECT_TRUE(answerer.done());
        EXPECT_FALSE(w.dlg.isVisible());
        ASSERT_EQ(w.opener.files().size(), 1);  // only the package, never a script

        const QString target = scriptFolder() + "/";
        EXPECT_FALSE(QFileInfo::exists(target + "JSold.js"));
        EXPECT_TRUE(QFileInfo::exists(downloadFolder() + "JSold.js"));
        if (row.copied) {
            EXPECT_EQ(readAll(target + "JSone.js"), one);
            EXPECT_EQ(readAll(target + "JStwo.js"), two);
            EXPECT_FALSE(QFileInfo::exists(downloadFolder() + "JSone.js"));
            EXPECT_FALSE(QFileInfo::exists(downloadFolder() + "JStwo.js"));
        } else {
            EXPECT_FALSE(QFileInfo::exists(target + "JSone.js"));
            EXPECT_EQ(readAll(downloadFolder() + "JSone.js"), one);
        }
    }
}

// A package that cannot or must not be fetched over verified TLS brings up the
// download error; the list goes on with the next package.
TEST_F(DownloadWindow, RefusedOrFailedDownloadShowsError) {
    const qint64 sizeA = servePackage("a.kzip", simplePackage("a.sh", "a"));
    const qint64 sizeX = servePackage("x.kzip", simplePackage("x.sh", "x"));
    const QString hostPort = s_server->hostPort();

    struct Row {
        const char* label;
        QString url;
        qint64 size;
        QStringList requested;  // what the server sees before a.kzip
    };
    const QList<Row> rows = {
        {"plain http", "http://" + hostPort + "/files/x.kzip", sizeX, {}},
        {"ftp", "ftp://" + hostPort + "/x.kzip", sizeX, {}},
        {"local file", QUrl::fromLocalFile(served("x.kzip")).toString(), sizeX, {}},
        {"https without a file name", "https://" + hostPort + "/files/", 0, {}},
        {"https cut short",
         s_server->url("/fault/cut?size=100000").toString(),
         100000,
         {"/fault/cut?size=100000"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        Window w;
        ModalAnswerer answerer;
        answerer.expect("QMessageBox", acknowledgeError());
        answerer.expect("DlgMessage", pressInstall());
        w.run({module(row.url, row.size), module(fileUrl("a.kzip"), sizeA)});
        ASSERT_TRUE(w.waitEnd());
        EXPECT_TRUE(answerer.done());
        ASSERT_EQ(w.opener.files().size(), 1);
        EXPECT_TRUE(w.opener.files().first().endsWith("/a.sh"));
        EXPECT_EQ(requestedPaths(), row.requested + QStringList({"/files/a.kzip"}));
    }
}

// A download that runs past the size the catalogue lists is stopped there and
// fails like any other, and what came of it is removed; a listed size of 0
// sets no bound. The list goes on with the next package.
TEST_F(DownloadWindow, DownloadPastTheListedSizeStopsAndGoes) {
    const qint64 sizeA = servePackage("a.kzip", simplePackage("a.sh", "a"));
    const qint64 sizeX = servePackage("x.kzip", simplePackage("x.sh", "x"));
    const qint64 big = 64 * 1024 * 1024;

    struct Row {
        const char* label;
        QString url;
        qint64 listed;
        bool stopped;
    };
    const QList<Row> rows = {
        {"64 MiB listed at 4 KiB", s_server->url(QString("/fault/gen?size=%1").arg(big)).toString(),
         4096, true},
        {"a package one byte past its listing", fileUrl("x.kzip"), sizeX - 1, true},
        {"a package listed without a size", fileUrl("x.kzip"), 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        LogCapture log;
        Window w;
        ModalAnswerer answerer;
        if (row.stopped)
            answerer.expect("QMessageBox", acknowledgeError());
        else
            answerer.expect("DlgMessage", pressInstall());
        answerer.expect("DlgMessage", pressInstall());
        w.run({module(row.url, row.listed), module(fileUrl("a.kzip"), sizeA)});
        ASSERT_TRUE(w.waitEnd());
        EXPECT_TRUE(answerer.done());
        EXPECT_EQ(LogCapture::contains("download passed its size limit"), row.stopped);
        const QString target = downloadFolder() + row.url.mid(row.url.lastIndexOf('/') + 1);
        EXPECT_EQ(QFileInfo::exists(target), !row.stopped);
        QStringList opened;
        for (const QString& f : w.opener.files())
            opened << QFileInfo(f).fileName();
        EXPECT_EQ(opened, row.stopped ? QStringList({"a.sh"}) : QStringList({"x.sh", "a.sh"}));
    }
}

TEST_F(DownloadWindow, EmptyListShowsNothing) {
    Window w;
    w.run({});
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.dlg.isVisible());
    EXPECT_FALSE(w.app.m_bFinished);
    EXPECT_TRUE(requestedPaths().isEmpty());
}

// Cancel closes the window while a download is still running.
TEST_F(DownloadWindow, CancelClosesTheWindow) {
    Window w;
    ModalAnswerer answerer;
    w.run(
        {module(s_server->url("/fault/trickle?size=1000000&piece=64&ms=50").toString(), 1000000)});
    ASSERT_TRUE(w.dlg.isVisible());
    ASSERT_TRUE(waitFor([&] { return w.bar() > 0 || !w.label().isEmpty(); }));
    w.dlg.findChild<QPushButton*>("cancelButton")->click();
    EXPECT_FALSE(w.dlg.isVisible());
    EXPECT_TRUE(w.opener.files().isEmpty());
}

// The server's description is shown as the text it is, never read as markup
// (which could load files named in it), and cut to 64 Ki characters without
// splitting a character.
TEST_F(DownloadWindow, DescriptionIsPlainTextAndCut) {
    const QString picture = s_root->filePath("picture.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    const QString markup = "<b>bold</b> <img src=\"" + picture + "\"> &amp; <a href=\"x\">y</a>";
    const QString smile = QString::fromUcs4(U"\U0001F600");
    struct Row {
        const char* label;
        QString description;
        QString shown;
    };
    const QList<Row> rows = {
        {"markup", markup, markup},
        {"long text without blanks", QString(200000, 'x'), QString(65536, 'x')},
        {"no half character at the cut", "a" + smile.repeated(40000), "a" + smile.repeated(32767)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Window w;
        ModalAnswerer answerer;
        answerer.allowUnanswered();
        w.run({module(s_server->url("/fault/trickle?size=100000&piece=64&ms=50").toString(), 100000,
                      row.description)});
        ASSERT_TRUE(w.dlg.isVisible());
        QTextEdit* edit = w.dlg.findChild<QTextEdit*>("descriptionEdit");
        EXPECT_TRUE(edit->toPlainText() == row.shown) << edit->toPlainText().size();
        EXPECT_FALSE(edit->toHtml().contains("<img"));
        w.dlg.findChild<QPushButton*>("cancelButton")->click();
    }
}

// With Qt ending the program on its last closed window, as the updater runs:
// the install prompt closing between two packages must not end it, the window
// closing after the last package must.
TEST_F(DownloadWindow, ProgramEndsAfterTheLastPackage) {
    const qint64 sizeA = servePackage("a.kzip", simplePackage("a.sh", "a"));
    const qint64 sizeB = servePackage("b.kzip", simplePackage("b.sh", "b"));

    Window w;
    ModalAnswerer answerer;
    answerer.expect("DlgMessage", pressInstall(), 2);
    QApplication::setQuitOnLastWindowClosed(true);
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    limit.start(60000);
    QTimer::singleShot(0, [&] {
        w.run({module(fileUrl("a.kzip"), sizeA), module(fileUrl("b.kzip"), sizeB)});
    });
    QApplication::exec();
    QApplication::setQuitOnLastWindowClosed(false);

    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(answerer.done());
    EXPECT_TRUE(w.app.m_bFinished);
    ASSERT_EQ(w.opener.files().size(), 2);
    EXPECT_TRUE(w.opener.files().at(1).endsWith("/b.sh"));
}

// A silent package downloads while the call waits and never shows the window;
// the install prompt still comes. The whole list is done when the call returns.
TEST_F(DownloadWindow, SilentPackageKeepsTheWindowHidden) {
    const qint64 size = servePackage("s.kzip", simplePackage("s.sh", "silent"));

    struct ShowSpy : QObject {
        int shown = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show)
                ++shown;
            return false;
        }
    } spy;
    Window w;
    w.dlg.installEventFilter(&spy);
    ModalAnswerer answerer;
    answerer.expect("DlgMessage", pressInstall());
    w.run({module(fileUrl("s.kzip"), size, "silent one", true)});
    EXPECT_TRUE(w.app.m_bFinished);
    EXPECT_EQ(spy.shown, 0);
    EXPECT_TRUE(answerer.done());
    ASSERT_EQ(w.opener.files().size(), 1);
    EXPECT_EQ(readAll(w.opener.files().first()), QByteArray("silent"));
    EXPECT_EQ(requestedPaths(), QStringList({"/files/s.kzip"}));
}

// When the download or unpack folder cannot be made the sequence ends there:
// the run is finished and no later package is touched.
TEST_F(DownloadWindow, FolderThatCannotBeMadeEndsTheSequence) {
    const qint64 sizeA = servePackage("a.kzip", simplePackage("a.sh", "a"));
    struct Row {
        const char* label;
        QString blocked;  // made a plain file so that no folder can be made there
        const char* debug;
    };
    const QList<Row> rows = {
        {"download folder", getUpdaterWorkDir(), "can not make path for store the downloads:"},
        {"unpack folder", getUncompressDir().chopped(1),
         "can not make path for uncompress the updater:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        // The first package is already on disk, so only the unpacking needs a folder.
        ASSERT_TRUE(QFile::copy(served("a.kzip"), downloadFolder() + "a.kzip"));
        ASSERT_TRUE(QDir(row.blocked).removeRecursively());
        ASSERT_TRUE(writeAll(row.blocked, "in the way"));

        LogCapture log;
        Window w;
        ModalAnswerer answerer;
        w.run({module(fileUrl("a.kzip"), sizeA), module(fileUrl("b.kzip"), 10)});
        EXPECT_TRUE(w.app.m_bFinished);
        EXPECT_TRUE(LogCapture::contains(row.debug));
        EXPECT_FALSE(w.dlg.isVisible());
        EXPECT_TRUE(w.opener.files().isEmpty());
        EXPECT_TRUE(requestedPaths().isEmpty());
        QFile::remove(row.blocked);
    }
}

// Copying the scripts: a script already in the reader's folder is not replaced
// (the download goes all the same); a folder that cannot be made keeps it.
TEST_F(DownloadWindow, ScriptCopyFailures) {
    struct Row {
        const char* label;
        bool targetFileExists;
        bool folderBlocked;
        bool downloadKept;
    };
    const Row rows[] = {
        {"script of that name already there", true, false, false},
        {"folder cannot be made", false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        const QString script = downloadFolder() + "JSnew.js";
        ASSERT_TRUE(writeAll(script, "// new"));
        const QString target = scriptFolder() + "/JSnew.js";
        if (row.targetFileExists) {
            ASSERT_TRUE(writeAll(target, "// installed before"));
        }
        if (row.folderBlocked) {
            ASSERT_TRUE(writeAll(scriptFolder(), "in the way"));
        }

        Window w;
        w.dlg.oneDownloadFinish(script);  // the last of an empty list: copy and end
        EXPECT_TRUE(w.app.m_bFinished);
        EXPECT_EQ(QFileInfo::exists(script), row.downloadKept);
        if (row.targetFileExists) {
            EXPECT_EQ(readAll(target), QByteArray("// installed before"));
        }
        if (row.folderBlocked)
            QFile::remove(scriptFolder());
    }
}
