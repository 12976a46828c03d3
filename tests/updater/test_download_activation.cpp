// The download window on a real X server (Xvfb, started here, without a window
// manager): it must be the active window once it is shown. X11 only activates a
// window that exists, so activation has to follow show(); the offscreen platform
// activates every shown window and cannot tell.
#include "test_download_support.h"

#include <QPushButton>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

using namespace dl_test;

namespace {

// Starts Xvfb on a free display and returns its number, or -1. The server ends
// by itself when this process's connection closes (-terminate), and at the
// latest after the timeout.
int startXvfb() {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"timeout",   "600", "Xvfb",    "-displayfd", "1",           "-terminate",
                          "-nolisten", "tcp", "-screen", "0",          "1024x768x24", nullptr};
    pid_t pid = -1;
    const int rc =
        posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    char line[32] = {0};
    size_t n = 0;
    while (n + 1 < sizeof line) {
        const ssize_t got = read(out[0], line + n, 1);  // ends when Xvfb is ready or gone
        if (got <= 0 || line[n] == '\n')
            break;
        ++n;
    }
    close(out[0]);
    return n > 0 ? atoi(line) : -1;
}

class DownloadActivation : public DownloadTest {
protected:
    static void SetUpTestSuite() {
        const int display = startXvfb();
        ASSERT_GE(display, 0) << "Xvfb did not start";
        qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
        qputenv("QT_QPA_PLATFORM", "xcb");
        DownloadTest::SetUpTestSuite();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }
};

}  // namespace

TEST_F(DownloadActivation, ShownWindowBecomesActive) {
    UpdaterApp app;
    DlgDownload dlg(&app, nullptr);
    ModalAnswerer answerer;
    answerer.allowUnanswered();
    dlg.setSelectUpdates(
        {module(s_server->url("/fault/trickle?size=100000&piece=64&ms=50").toString(), 100000)});
    dlg.startShowDownload();
    ASSERT_TRUE(dlg.isVisible());
    EXPECT_TRUE(waitFor([&] { return dlg.isActiveWindow(); })) << "the window never became active";
    dlg.findChild<QPushButton*>("cancelButton")->click();
    EXPECT_FALSE(dlg.isVisible());
}
