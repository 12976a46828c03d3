// Shared pieces of the download window's tests: the add-on service stand-in over
// HTTPS with a throwaway CA, packages built by tests/fixtures/make_kzip.py, the
// recording desktop opener and a capture of the debug log.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "AddonServer.h"
#include "CReaderModuleManager.h"
#include "DlgDownload.h"
#include "IDesktopOpener.h"
#include "ModalAnswerer.h"
#include "TestApp.h"
#include "TestCA.h"
#include "TestWait.h"
#include "UpdaterApp.h"
#include "UpdaterWorkDir.h"

namespace dl_test {

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Runs python3 with the fixture script; fails the test when it fails.
inline void runPython(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KV_PYTHON3), args);
    ASSERT_TRUE(p.waitForStarted(30000));
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// One file of a package: its name in the container and its text.
struct Entry {
    QString name;
    QByteArray text;
    qint64 declaredSize = -1;  // the size written in the directory, when it must differ
};

// Writes a package container at out; extra keys of the builder's layout (flip,
// stream_cut, magic...) come in through `extra`.
inline void makePackage(const QString& out, const std::vector<Entry>& entries,
                        const QJsonObject& extra = QJsonObject()) {
    QJsonObject layout = extra;
    QJsonArray list;
    for (const Entry& e : entries) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), e.name);
        o.insert(QStringLiteral("hex"), QString::fromLatin1(e.text.toHex()));
        if (e.declaredSize >= 0)
            o.insert(QStringLiteral("size"), e.declaredSize);
        list.append(o);
    }
    layout.insert(QStringLiteral("entries"), list);
    const QString layoutPath = out + QStringLiteral(".json");
    ASSERT_TRUE(writeAll(layoutPath, QJsonDocument(layout).toJson()));
    runPython({QStringLiteral(KV_SOURCE_DIR) + QStringLiteral("/tests/fixtures/make_kzip.py"),
               layoutPath, out});
    QFile::remove(layoutPath);
}

// A Setup.xml that lists the given names, in order.
inline QByteArray setupXml(const QStringList& names) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<setup>\n";
    for (const QString& n : names)
        xml += "  <file name=\"" + n.toHtmlEscaped().toUtf8() +
               "\" parameter=\"\" iscommon=\"false\"/>\n";
    xml += "</setup>\n";
    return xml;
}

// Runs the event loop until the condition holds; the outer limit only ends a hang.
inline bool waitFor(const std::function<bool()>& done, int ms = TestWait::kOuterLimitMs) {
    return TestWait::until(done, ms);
}

// Collects every debug line of the process while it lives.
class LogCapture {
public:
    LogCapture() {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines() { return s_lines; }
    static bool contains(const QString& text) {
        for (const QString& l : s_lines)
            if (l.contains(text))
                return true;
        return false;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg) {
        s_lines.append(msg);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

inline const char* kPromptText =
    "Download completed. Please close Kavri Reader when you complete your job, and click "
    "\"Install\".";
inline const char* kErrorText =
    "Cannot connect to the server. Please check your network connection.";

// Answers the install prompt with "Install" after checking its texts.
inline ModalAnswerer::Handler pressInstall() {
    return [](QWidget* dlg) {
        EXPECT_EQ(ModalAnswerer::text(dlg, QStringLiteral("label")),
                  QString::fromUtf8(kPromptText));
        EXPECT_EQ(ModalAnswerer::text(dlg, QStringLiteral("pushButton_ok")),
                  QStringLiteral("Install"));
        ModalAnswerer::click(dlg, QStringLiteral("pushButton_ok"));
    };
}

inline ModalAnswerer::Handler acknowledgeError() {
    return [](QWidget* box) {
        EXPECT_EQ(ModalAnswerer::messageText(box), QString::fromUtf8(kErrorText));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Kavri Reader"));
        ModalAnswerer::clickMessageButton(box, QMessageBox::Ok);
    };
}

// The suite's server: HTTPS on 127.0.0.1 with a throwaway CA that Qt trusts,
// serving the packages of `root` under /files/.
class DownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kvTestApp();
        QApplication::setQuitOnLastWindowClosed(false);
        s_ca = new TestCA();
        ASSERT_TRUE(s_ca->ok()) << s_ca->error().toStdString();
        ASSERT_TRUE(s_ca->trustInQt());
        s_root = new QTemporaryDir();
        s_server = new AddonServer(
            AddonServer::Options{s_ca->host().cert, s_ca->host().key, s_root->path()});
        ASSERT_TRUE(s_server->start()) << s_server->error().toStdString();
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_root;
        delete s_ca;
        s_server = nullptr;
        s_root = nullptr;
        s_ca = nullptr;
    }

    void SetUp() override {
        // Every test starts from an empty working directory, as a run does.
        QDir(getUpdaterWorkDir()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(getUncompressDir()));
        QDir(scriptFolder()).removeRecursively();
        m_requestsBefore = s_server->requests().size();
    }

    // A module record as the catalogue would hand it over.
    MODULEINFO* module(const QString& url, qint64 size, const QString& description = QString(),
                       bool silent = false) {
        m_modules.push_back(std::make_unique<MODULEINFO>());
        MODULEINFO* m = m_modules.back().get();
        m->name = QStringLiteral("module %1").arg(m_modules.size());
        m->url = url;
        m->size = QString::number(size) + QStringLiteral("B");
        m->description = description;
        m->SilentInstall = silent;
        m->result = true;
        return m;
    }

    // Builds a package into the served folder and returns its size.
    qint64 servePackage(const QString& name, const std::vector<Entry>& entries,
                        const QJsonObject& extra = QJsonObject()) {
        const QString path = s_root->filePath(name);
        makePackage(path, entries, extra);
        return QFileInfo(path).size();
    }
    static QString served(const QString& name) { return s_root->filePath(name); }
    static QString fileUrl(const QString& name) {
        return s_server->url("/files/" + name).toString();
    }

    // GET paths the server saw during this test, in order.
    QStringList requestedPaths() const {
        QStringList out;
        const QList<AddonServer::Request> all = s_server->requests();
        for (int i = m_requestsBefore; i < all.size(); ++i)
            out << all.at(i).path;
        return out;
    }

    static QString downloadFolder() { return getUpdaterWorkDir() + QStringLiteral("/"); }
    static QString scriptFolder() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/Kavri Software/Kavri Reader/SilentInstall/JavaScripts");
    }

    static inline TestCA* s_ca = nullptr;
    static inline QTemporaryDir* s_root = nullptr;
    static inline AddonServer* s_server = nullptr;
    std::vector<std::unique_ptr<MODULEINFO>> m_modules;
    int m_requestsBefore = 0;
};

}  // namespace dl_test
