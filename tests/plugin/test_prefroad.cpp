// The page in reader-host with the built plug-in: its tab, the writes of OK
// (the hidden group's value as another component stored it), nothing on
// Cancel, and no page at all with the extension UI disabled.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "ReaderHostRun.h"

namespace {
struct HostRun {
    int exit = -1;
    QString error;
    QList<QJsonArray> writes;  // args of every KRRegistryWriteInt
    QStringList fns;
};

// One reader-host run in a home shared by the runs of a test, so that the
// host's settings stay from one run to the next.
HostRun RunHost(const QString& home, const QString& script, const QStringList& extra = {}) {
    QDir().mkpath(home);
    QFile s(home + "/script.txt");
    EXPECT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(script.toUtf8());
    s.close();
    const QString journal = home + "/journal.jsonl";
    QFile::remove(journal);
    QProcess p;
    p.setWorkingDirectory(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    p.setProcessEnvironment(env);
    p.start(KV_READER_HOST,
            QStringList{"--plugin", KV_PLUGIN_PATH, "--script", s.fileName(), "--journal", journal,
                        "--timeout", ReaderHostRun::scriptLimitArg()} +
                extra);
    QString why;
    const bool ended = ReaderHostRun::waitForEnd(p, &why);
    EXPECT_TRUE(ended) << why.toStdString();
    HostRun out;
    out.exit = ended ? p.exitCode() : -1;
    out.error = QString::fromUtf8(p.readAllStandardError());
    QFile j(journal);
    EXPECT_TRUE(j.open(QIODevice::ReadOnly));
    for (const QByteArray& line : j.readAll().split('\n')) {
        const QJsonObject call = QJsonDocument::fromJson(line).object();
        if (call.isEmpty())
            continue;
        out.fns << call["fn"].toString();
        if (call["fn"].toString() == "KRRegistryWriteInt")
            out.writes << call["args"].toArray();
    }
    return out;
}

QJsonArray Write(const char* section, int value) {
    return QJsonArray{section, "HowOpen", value};
}
}  // namespace

TEST(PrefPageRoad, OkWritesBothCancelNothing) {
    const QString home = QDir::tempPath() + "/prefroad";
    HostRun ok = RunHost(home,
                         "preferences\n"
                         "wait-dialog HostPreferenceDialog\n"
                         "click RB_OpenJust\n"
                         "click OkButton\n"
                         "quit\n");
    EXPECT_EQ(ok.exit, 0) << ok.error.toStdString();
    EXPECT_TRUE(ok.fns.contains("KRAppAddPreferencePage"));
    EXPECT_EQ(ok.writes,
              QList<QJsonArray>({Write("SPSetting", 2), Write("WorkSite/iManageSetting", 0)}));

    // The next run shows the stored choice; Cancel writes nothing.
    HostRun cancel = RunHost(home,
                             "preferences\n"
                             "wait-dialog HostPreferenceDialog\n"
                             "click RB_CheckoutAndOpen\n"
                             "click CancelButton\n"
                             "preferences\n"
                             "wait-dialog HostPreferenceDialog\n"
                             "click OkButton\n"
                             "quit\n");
    EXPECT_EQ(cancel.exit, 0) << cancel.error.toStdString();
    EXPECT_EQ(cancel.writes,
              QList<QJsonArray>({Write("SPSetting", 2), Write("WorkSite/iManageSetting", 0)}));

    HostRun disabled = RunHost(home,
                               "preferences\n"
                               "wait-dialog HostPreferenceDialog\n"
                               "click OkButton\n"
                               "quit\n",
                               {"--extension-ui-disabled"});
    EXPECT_EQ(disabled.exit, 0) << disabled.error.toStdString();
    EXPECT_FALSE(disabled.fns.contains("KRAppAddPreferencePage"));
    EXPECT_FALSE(disabled.fns.contains("KRAppRegisterPreferencePageHandler"));
    EXPECT_TRUE(disabled.writes.isEmpty());
}
