// run-isolated: whatever the caller's environment holds, a test gets its own
// home, XDG directories and TMPDIR, a fixed language and zone, the offscreen
// platform, no display, bus, proxy or certificate file of the caller's, and the
// sanitizers' files by absolute path (a suite may run its children elsewhere).
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <unistd.h>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}

namespace {

// The child's environment, as env(1) prints it, from a run-isolated started
// by a relative path in another directory.
QMap<QString, QString> isolatedEnvironment(const QProcessEnvironment& caller) {
    QMap<QString, QString> out;
    const QFileInfo script(KV_RUN_ISOLATED);
    QProcess p;
    p.setProcessEnvironment(caller);
    const QDir from(script.dir().filePath(".."));
    p.setWorkingDirectory(from.path());
    p.start(from.relativeFilePath(script.absoluteFilePath()), {"sh", "-c", "cd / && env"});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            out.insert(line.left(eq), line.mid(eq + 1));
    }
    return out;
}

TEST(RunIsolated, SetsEverythingTheSuitesRelyOn) {
    QProcessEnvironment caller = QProcessEnvironment::systemEnvironment();
    caller.remove("XDG_RUNTIME_DIR");
    caller.remove("TMPDIR");
    const QMap<QString, QString> callerSet = {
        {"HOME", "/root/not-this"},
        {"XDG_CONFIG_HOME", "/root/.config-not-this"},
        {"DISPLAY", ":99"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus"},
        {"http_proxy", "http://proxy.invalid:3128"},
        {"https_proxy", "http://proxy.invalid:3128"},
        {"HTTPS_PROXY", "http://proxy.invalid:3128"},
        {"ALL_PROXY", "socks5://proxy.invalid:1080"},
        {"LANGUAGE", "de:en"},
        {"LC_ALL", "de_DE.UTF-8"},
        {"TZ", "Asia/Tokyo"},
        {"SSL_CERT_FILE", "/etc/ssl/not-this.pem"},
        {"QT_MESSAGE_PATTERN", "[%{type}] %{message}"},
        {"QT_LOGGING_RULES", "*.debug=false"},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QT_SCALE_FACTOR", "2"},
    };
    for (auto it = callerSet.cbegin(); it != callerSet.cend(); ++it)
        caller.insert(it.key(), it.value());

    const QMap<QString, QString> env = isolatedEnvironment(caller);
    ASSERT_FALSE(env.isEmpty());

    // Fixed values.
    const QMap<QString, QString> fixed = {{"LANG", "C.UTF-8"},
                                          {"LC_ALL", "C.UTF-8"},
                                          {"TZ", "UTC"},
                                          {"QT_QPA_PLATFORM", "offscreen"}};
    for (auto it = fixed.cbegin(); it != fixed.cend(); ++it)
        EXPECT_EQ(env.value(it.key()), it.value()) << it.key().toStdString();

    // Directories of its own, made for this run, the runtime one private.
    const QString home = env.value("HOME");
    ASSERT_TRUE(home.startsWith('/')) << home.toStdString();
    const QString root = QFileInfo(home).path();
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                            "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        SCOPED_TRACE(var);
        const QString dir = env.value(var);
        EXPECT_EQ(QFileInfo(dir).path(), root) << dir.toStdString();
        EXPECT_NE(dir, caller.value(var));
    }
    // They go with the run.
    EXPECT_FALSE(QFileInfo::exists(root)) << root.toStdString();

    // Nothing of the caller's desktop, bus, proxies or certificates.
    for (const char* var :
         {"DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
          "LANGUAGE", "SSL_CERT_FILE", "QT_MESSAGE_PATTERN", "QT_LOGGING_RULES", "QT_SCALE_FACTOR"})
        EXPECT_FALSE(env.contains(var)) << var << "=" << env.value(var).toStdString();
    for (const char* var : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"}) {
        SCOPED_TRACE(var);
        const QString bus = env.value(var);
        ASSERT_TRUE(bus.startsWith("unix:path=" + root + "/")) << bus.toStdString();
    }

    // The leak suppressions by an absolute path that exists.
    const QString lsan = env.value("LSAN_OPTIONS");
    const int at = lsan.indexOf("suppressions=");
    ASSERT_GE(at, 0) << lsan.toStdString();
    const QString supp = lsan.mid(at + 13).section(':', 0, 0);
    EXPECT_TRUE(supp.startsWith('/')) << supp.toStdString();
    EXPECT_TRUE(QFileInfo(supp).isReadable()) << supp.toStdString();
}

// The runtime directory is the user's own and private, as Qt and the single
// instance socket require.
TEST(RunIsolated, TheRuntimeDirectoryIsPrivate) {
    QProcess p;
    p.start(KV_RUN_ISOLATED, {"sh", "-c", "stat -c '%a %u' \"$XDG_RUNTIME_DIR\""});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(QString::fromLatin1(p.readAllStandardOutput()).trimmed(),
              QString("700 %1").arg(::getuid()));
}

}  // namespace
