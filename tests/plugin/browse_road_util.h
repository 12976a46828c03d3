// reader-host runs for the browse roads: each run in a directory of its own
// with its own settings (XDG_CONFIG_HOME), the script written there, the
// journal read back line by line. Site entry names for seeded settings come
// from basenc, not from the plug-in.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QVector>

#include "ReaderHostRun.h"
#include "TestWait.h"

namespace road {

struct HostRun {
    int exitCode = -1;
    QString err;
    QVector<QJsonObject> journal;
};

// A fresh directory below TMPDIR; its "config" is the run's XDG_CONFIG_HOME.
inline QString NewRunDir(const QString& name) {
    const QString dir = QDir::tempPath() + "/" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + "/config");
    return dir;
}

inline QString SettingsFile(const QString& dir) {
    return dir + "/config/kavri-reader-host/settings.json";
}

inline void WriteSettings(const QString& dir, const QJsonArray& sections) {
    QDir().mkpath(dir + "/config/kavri-reader-host");
    QFile f(SettingsFile(dir));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(sections).toJson());
}

inline QJsonArray ReadSettings(const QString& dir) {
    QFile f(SettingsFile(dir));
    if (!f.open(QIODevice::ReadOnly))
        return QJsonArray();
    return QJsonDocument::fromJson(f.readAll()).array();
}

// section name -> its entries, for comparisons that name the section.
inline QJsonObject SectionsByName(const QJsonArray& sections) {
    QJsonObject out;
    for (const QJsonValue& s : sections)
        out[s.toObject().value("section").toString()] = s.toObject().value("entries");
    return out;
}

// URL-safe Base64 with padding of time + "@" + name, as basenc writes it.
inline QString EntryName(const QString& time, const QString& name) {
    QProcess p;
    p.start("basenc", {"--base64url", "-w0"});
    EXPECT_TRUE(p.waitForStarted(TestWait::kOuterLimitMs));
    p.write((time + "@" + name).toUtf8());
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(TestWait::kOuterLimitMs));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

inline QVector<QJsonObject> ReadJournal(const QString& path) {
    QVector<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

inline HostRun RunHost(const QString& dir, const QString& script,
                       const QStringList& extra = QStringList()) {
    QFile s(dir + "/script.txt");
    EXPECT_TRUE(s.open(QIODevice::WriteOnly | QIODevice::Truncate));
    s.write(script.toUtf8());
    s.close();
    const QString journal = dir + "/journal.jsonl";
    QProcess p;
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir + "/config");
    p.setProcessEnvironment(env);
    p.start(KV_READER_HOST,
            QStringList{"--plugin", KV_PLUGIN_PATH, "--script", s.fileName(), "--journal", journal,
                        "--timeout", ReaderHostRun::scriptLimitArg()} +
                extra);
    HostRun run;
    QString why;
    const bool ended = ReaderHostRun::waitForEnd(p, &why);
    run.exitCode = ended ? p.exitCode() : -1;
    run.err = QString::fromUtf8(p.readAllStandardError());
    if (!ended)
        run.err = why + "\n" + run.err;
    run.journal = ReadJournal(journal);
    return run;
}

inline QVector<QJsonObject> Calls(const QVector<QJsonObject>& entries, const QString& fn) {
    QVector<QJsonObject> out;
    for (const QJsonObject& e : entries)
        if (e.value("fn").toString() == fn)
            out << e;
    return out;
}

// The progress indicators in the order they were made, each as its calls:
// "create|TEXT|range MIN MAX|VALUE...|destroy". Steps may run while the
// plug-in waits, so the indicators are told apart by create, not by step.
inline QStringList ProgressSessions(const QVector<QJsonObject>& entries) {
    QStringList sessions;
    for (const QJsonObject& e : entries) {
        const QString fn = e.value("fn").toString();
        const QJsonArray a = e.value("args").toArray();
        QString call;
        if (fn == "KRProgressCreate")
            call = "create";
        else if (fn == "KRProgressSetText")
            call = a.at(1).toString();
        else if (fn == "KRProgressSetRange")
            call = QString("range %1 %2").arg(a.at(1).toInt()).arg(a.at(2).toInt());
        else if (fn == "KRProgressSetCurValue")
            call = QString::number(a.at(1).toInt());
        else if (fn == "KRProgressDestroy")
            call = "destroy";
        else
            continue;
        if (call == "create" || sessions.isEmpty())
            sessions << call;
        else
            sessions.last() += "|" + call;
    }
    return sessions;
}

// Exit code 0, and neither a fault line of the host's own nor a sanitizer's report.
inline void ExpectCleanRun(const HostRun& run) {
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList problems = ReaderHostRun::problems(run.err);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString() << "\n"
                                    << run.err.toStdString();
}

}  // namespace road
