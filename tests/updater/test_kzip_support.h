#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kzip_test {

inline QString python3() {
    return QStringLiteral(KV_PYTHON3);
}

inline QString makeKzipScript() {
    return QStringLiteral(KV_SOURCE_DIR) + QStringLiteral("/tests/fixtures/make_kzip.py");
}

// Runs a program and returns its standard output; fails the test on a non-zero exit.
inline QByteArray run(const QString& program, const QStringList& args,
                      const QByteArray& input = QByteArray()) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted(30000)) << program.toStdString();
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline void writeAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

// Builds a container from a JSON layout with the fixture script; optionally writes
// the bare LZMA-alone stream and the concatenated file contents beside it.
inline void makeKzip(const QJsonObject& layout, const QString& out,
                     const QString& streamOut = QString(), const QString& dataOut = QString()) {
    const QString layoutPath = out + QStringLiteral(".json");
    writeAll(layoutPath, QJsonDocument(layout).toJson());
    QStringList args{makeKzipScript(), layoutPath, out};
    if (!streamOut.isEmpty())
        args << QStringLiteral("--stream") << streamOut;
    if (!dataOut.isEmpty())
        args << QStringLiteral("--data") << dataOut;
    run(python3(), args);
}

inline QJsonObject layoutFrom(const char* json) {
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << json;
    return doc.object();
}

}  // namespace kzip_test
