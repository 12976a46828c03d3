// Runs reader-host with the built plug-in, a script and a journal, trusting a
// test CA, and reads back what it did.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPair>
#include <QStringList>

#include <functional>

#include "CHostSettings.h"
#include "CSPSiteInfoRegistry.h"
#include "ReaderHostRun.h"

struct HostRun {
    int exitCode = -1;
    QString err;
    QList<QJsonObject> journal;

    QList<QJsonArray> Calls(const QString& fn) const {
        QList<QJsonArray> out;
        for (const QJsonObject& e : journal)
            if (e.value("fn").toString() == fn)
                out << e.value("args").toArray();
        return out;
    }
    QStringList Boxes() const {
        QStringList out;
        for (const QJsonArray& a : Calls("KRSysShowMessageBox"))
            out << a.at(0).toString();
        return out;
    }
};

// Host settings that hold one registered site (as an earlier run left them),
// so that its Open place exists at start-up.
inline bool RegisterOnlySite(const QString& site) {
    QFile::remove(CHostSettings::FilePath());
    CHostSettings settings(false);
    return settings.WriteString("SharePoint/Sites",
                                CSPSiteInfoRegistry::BuildSiteEntry("1700000000", site), site);
}

// Writes the SharePoint stand-in's model of one site, /sites/s, with one
// library, /sites/s/Docs ("Docs"), that holds the documents given (their
// paths and bytes).
inline bool WriteDocsModel(const QString& file,
                           const QList<QPair<QString, QByteArray>>& documents) {
    QJsonArray docs;
    for (const QPair<QString, QByteArray>& d : documents)
        docs.append(QJsonObject{{"path", d.first}, {"base64", QString(d.second.toBase64())}});
    const QJsonObject model{
        {"sites", QJsonArray{QJsonObject{{"path", "/sites/s"}}}},
        {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}, {"title", "Docs"}}}},
        {"documents", docs}};
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(model).toJson()) > 0;
}

#ifdef KV_READER_HOST
// Each run gets a directory of its own under TMPDIR, named by the prefix;
// extra arguments go to reader-host after the usual ones. whileRunning, when
// given, is called once the host has started, before its end is waited for.
// Script steps: the Save As page on the place (and in its folder, when one is
// named), a.pdf typed as the name and the overwrite to be confirmed; Save is
// left to click.
inline QString SaveOverADocumentSteps(const QString& place, const QString& folder = QString()) {
    QString steps =
        "save-as-dialog\n"
        "wait-dialog HostSaveAsDialog\n"
        "choose-save-place " +
        place + "\nwait-steps 1\n";
    if (!folder.isEmpty())
        steps += "double-click-row TW_DirectoryList " + folder + "\nwait-steps 1\n";
    return steps +
           "fill LE_SaveFileName a.pdf\n"
           "answer \"already exists\" yes 2\n";
}

inline HostRun RunHost(const QString& script, const QString& caFile, const QString& prefix,
                       const QStringList& extra = QStringList(),
                       const std::function<void(QProcess&)>& whileRunning = nullptr) {
    static int counter = 0;
    const QString dir = QDir::tempPath() + "/" + prefix + QString::number(++counter);
    QDir().mkpath(dir);
    QFile s(dir + "/script.txt");
    EXPECT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(script.toUtf8());
    s.close();
    const QString journal = dir + "/journal.jsonl";
    QProcess p;
    p.setWorkingDirectory(dir);
    const QStringList args =
        QStringList{"--plugin",  KV_PLUGIN_PATH, "--script",  s.fileName(),
                    "--journal", journal,        "--timeout", ReaderHostRun::scriptLimitArg(),
                    "--ca",      caFile} +
        extra;
    p.start(KV_READER_HOST, args);
    if (whileRunning)
        whileRunning(p);
    QString why;
    const bool ended = ReaderHostRun::waitForEnd(p, &why);
    EXPECT_TRUE(ended) << why.toStdString();
    HostRun run;
    run.exitCode = ended ? p.exitCode() : -1;
    run.err = QString::fromUtf8(p.readAllStandardError());
    if (!ended)
        run.err = why + "\n" + run.err;
    QFile j(journal);
    if (j.open(QIODevice::ReadOnly))
        for (const QByteArray& line : j.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                run.journal << QJsonDocument::fromJson(line).object();
    return run;
}
#endif
