// The plug-in's user interface in reader-host, as the reader would show it:
// the records registered, the start-page panel and its Add, the "Share" tab's
// panel and the ribbon group, and a picture of the window kept for a look.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "ReaderHostRun.h"

namespace {
// One run of the host's window, boiled down to what can be checked afterwards. RunUi writes a
// script, starts the host offscreen or under a virtual X server, and turns the journal into fns,
// the called function names in journal order. Check then compares these with the expected
// registrations and copies the picture to the artifact directory.
struct UiRun {
    int exitCode;
    QString err;
    QStringList fns;
    QString picture;
};

UiRun RunUi(bool xvfb) {
    // The two display modes use separate directories, so neither overwrites the other's script,
    // journal or picture.
    const QString dir = QDir::tempPath() + (xvfb ? "/ui-xvfb" : "/ui-offscreen");
    QDir().mkpath(dir);
    const QString picture = dir + "/window.png";
    // The %1 is replaced by the picture's path. The grab comes while OpenOnlineDialog is still
    // open; pushButton then cancels it, and without that click the dialog would still stand at
    // wait-idle. The disabled counts are asked before and after update, since no document is open
    // at either point.
    const QString script = QString(
                               "expect-call KRAppRegisterAppEventHandler\n"
                               "expect-call KRAppRegisterDocEventHandler\n"
                               "expect-call KRAppRegisterRecentFileHandler\n"
                               "expect-call KRAppRegisterPreferencePageHandler\n"
                               "expect-call KRAppRegisterSaveAsDialogHandler\n"
                               "expect-children StartPageArea CSharePointStartPage 1\n"
                               "expect-children SharePoint QToolButton 4 disabled\n"
                               "expect-children Ribbon_Group_Share_Tarnwick QAction 4 disabled\n"
                               "update\n"
                               "expect-children Ribbon_Group_Share_Tarnwick QAction 4 disabled\n"
                               "expect-children SharePoint QToolButton 4 disabled\n"
                               "click toolButton\n"
                               "wait-dialog OpenOnlineDialog\n"
                               "grab %1\n"
                               "click pushButton\n"
                               "wait-idle\n"
                               "quit\n")
                               .arg(picture);
    QFile s(dir + "/script.txt");
    EXPECT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(script.toUtf8());
    s.close();
    const QString journal = dir + "/journal.jsonl";
    const QStringList args = {
        "--plugin",  KV_PLUGIN_PATH, "--script",  s.fileName(),
        "--journal", journal,        "--timeout", ReaderHostRun::scriptLimitArg()};
    QProcess p;
    // setProcessEnvironment replaces the child's whole environment, so the changes are made on a
    // copy of the current one; PATH and the rest survive. Without xvfb nothing is added, and the
    // display platform stays what the inherited environment or the host chooses.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (xvfb) {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_XCB_GL_INTEGRATION", "none");
    }
    p.setProcessEnvironment(env);
    // With -a, xvfb-run looks for a free display number, so runs side by side do not collide. The
    // text after -s must stay one list item, because it is passed on as the options of the X
    // server; the host and its arguments follow as the command.
    if (xvfb)
        p.start(
            "xvfb-run",
            QStringList{"-a", "-s", "-screen 0 1024x768x24 -nolisten tcp", KV_READER_HOST} + args);
    else
        p.start(KV_READER_HOST, args);
    QString why;
    const bool ended = ReaderHostRun::waitForEnd(p, &why);
    EXPECT_TRUE(ended) << why.toStdString();
    // The empty braces stand for fns, which is filled once the journal has been read below.
    UiRun run{ended ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError()), {}, picture};

    QProcess py;
    // The journal holds one JSON object per line, so it is parsed line by line, and one name is
    // printed for each. SkipEmptyParts drops the piece after the last newline: "A\\nB\\n" gives A
    // and B, not a third empty name.
    py.start(KV_PYTHON3, {"-c",
                          "import json,sys\n"
                          "for l in open(sys.argv[1], encoding='utf-8'):\n"
                          "    print(json.loads(l)['fn'])\n",
                          journal});
    EXPECT_TRUE(py.waitForFinished(30000));
    run.fns = QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return run;
}

void Check(const UiRun& run, const char* artifact) {
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList problems = ReaderHostRun::problems(run.err);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString() << "\n"
                                    << run.err.toStdString();
    // Add opens the "Add a service" dialog (the script waits for it); Cancel ends it.
    EXPECT_TRUE(run.fns.contains("KRAppGetMainFrameWnd"));
    // Keeps order and repeats, so the comparison below fails on a missing, additional, doubled or
    // reordered registration.
    QStringList registered;
    for (const QString& fn : run.fns)
        if (fn.startsWith("KRAppRegister"))
            registered << fn;
    EXPECT_EQ(registered,
              QStringList({"KRAppRegisterAppEventHandler", "KRAppRegisterDocEventHandler",
                           "KRAppRegisterRecentFileHandler", "KRAppRegisterPreferencePageHandler",
                           "KRAppRegisterSaveAsDialogHandler"}));
    // A count of exactly 1 also shows that the update step did not add the group a second time.
    EXPECT_EQ(run.fns.count("KRRibbonAddGroup"), 1);
    EXPECT_EQ(run.fns.count("KRToolbarAddPanel"), 1);
    QFile png(run.picture);
    // Fatal, because the lines after it need the open file.
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    const QByteArray bytes = png.readAll();
    // The signature that opens a PNG file. The escape \\x89 ends before the P, which is no hex
    // digit.
    EXPECT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_GT(bytes.size(), 1000);
    QDir().mkpath(KV_ARTIFACT_DIR);
    // QFile::copy refuses to overwrite, so an artifact from an earlier run has to go first. The
    // result is ignored because on a first run there is nothing to remove.
    QFile::remove(QString(KV_ARTIFACT_DIR) + "/" + artifact);
    EXPECT_TRUE(png.copy(QString(KV_ARTIFACT_DIR) + "/" + artifact));
}

TEST(RoadFrameUi, OffscreenShowsTheStartPageToolBarAndRibbon) {
    Check(RunUi(false), "reader-host-offscreen.png");
}

TEST(RoadFrameUi, UnderXvfb) {
    // The skip leaves the test at once, so a machine without xvfb-run reports it as skipped and
    // not as failed.
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty())
        GTEST_SKIP() << "xvfb-run is missing (scripts/deps installs it)";
    Check(RunUi(true), "reader-host-xvfb.png");
}
}  // namespace
