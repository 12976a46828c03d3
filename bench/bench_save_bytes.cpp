// The bytes a save puts on the wire over plain http, against the size of the
// document: the engine's upload (CUploadFileCmd) of a 20 MB file
// (SAVE_BYTES_BENCH_MB) signed in a moment before, after a pause longer than
// the server's keep-alive (the idle connection closed unseen, the thread
// busy), and for Digest also with the nonce gone stale. Against the
// SharePoint stand-in (Basic, Digest, NTLM; its count of the bytes each
// request carried) and a loopback apache2 (Basic, Digest with a nonce life of
// one second; mod_logio's %I), beside `curl -T` of the same file with the
// same pair after the same pause. Goal: at most 1.1 times the body.
//
//   bench_save_bytes      (environment SAVE_BYTES_BENCH_MB, default 20)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "ApacheServer.h"
#include "CAuthProvider.h"
#include "CHttpCommand.h"
#include "CHttpRequestHandler.h"
#include "CMetaInfoCommands.h"
#include "CURLanalyzer.h"
#include "CUploadFileCmd.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "bench_host.h"

namespace {
const char* const kUser = "alice";
const char* const kPassword = "pw-bench-5";

struct Row {
    const char* name;
    qint64 wire = -1;  // bytes the server read for the save, -1 when it failed
    double ms = 0;
};

// Signs in (the dialog answered once), waits unseen, then saves; the bytes
// the server counted come from wire().
Row EngineSave(const char* name, const QString& signInUrl, const QString& saveUrl,
               const QString& file, const std::function<void()>& pause,
               const std::function<qint64()>& wire) {
    Row row{name};
    CAuthProvider::GetInstance().Clear();
    CHttpRequestHandler::GetInstance().Clean();
    ModalAnswerer answerer;
    answerer.expect("DomainLoginDlg", [](QWidget* dlg) {
        ModalAnswerer::setText(dlg, "LE_Username", kUser);
        ModalAnswerer::setText(dlg, "LE_Password", kPassword);
        ModalAnswerer::click(dlg, "checkBox");  // not saved
        ModalAnswerer::click(dlg, "PB_OK_2");
    });
    CURLanalyzer doc(signInUrl);
    CGetContentLengthCmd length(doc);
    if (!CHttpCommand::FakeExecute(length, nullptr))
        return row;
    pause();
    CURLanalyzer target(saveUrl);
    CUploadFileCmd put(target, file);
    QElapsedTimer t;
    t.start();
    const bool ok = CHttpCommand::FakeExecute(put, nullptr);
    row.ms = t.nsecsElapsed() / 1e6;
    if (ok && answerer.done())
        row.wire = wire();
    return row;
}

// curl -T with the same pair, a HEAD first in the same run (--next): the
// peer's bytes for the same save, without the pause (curl keeps no
// connection between runs).
Row CurlSave(const char* name, const QStringList& authFlags, const QString& signInUrl,
             const QString& saveUrl, const QString& file, const std::function<qint64()>& wire) {
    Row row{name};
    auto encoded = [](const QString& url) { return QUrl(url).toString(QUrl::FullyEncoded); };
    QProcess curl;
    const QString pair = QString("%1:%2").arg(kUser, kPassword);
    QStringList args = {"-sS", "-f", "-o", "/dev/null"};
    args << authFlags << "-u" << pair << "-I" << encoded(signInUrl);
    args << "--next" << QStringList{"-sS", "-f", "-o", "/dev/null"} << authFlags << "-u" << pair
         << "-T" << file << encoded(saveUrl);
    QElapsedTimer t;
    t.start();
    curl.start("curl", args);
    if (!curl.waitForFinished(300000) || curl.exitCode() != 0) {
        fprintf(stderr, "%s: curl failed: %s\n", name, curl.readAllStandardError().constData());
        return row;
    }
    row.ms = t.nsecsElapsed() / 1e6;
    row.wire = wire();
    return row;
}

void Print(const Row& r, qint64 body) {
    if (r.wire < 0) {
        printf("%-34s failed\n", r.name);
        return;
    }
    printf("%-34s %9.1f MB on the wire  %5.3f of the body  %8.1f ms\n", r.name, r.wire / 1e6,
           double(r.wire) / double(body), r.ms);
}

// The stand-in's bytes for every request logged since it was cleared.
qint64 StandInWire(SharePointServer& s) {
    qint64 n = 0;
    for (const SharePointServer::Request& r : s.requests())
        n += qint64(r.json.value("wire_in").toDouble());
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    KV_BenchHost bench(false);
    CHttpRequestHandler::SetTimeout(300000);
    const qint64 mb = qEnvironmentVariableIsSet("SAVE_BYTES_BENCH_MB")
                          ? qEnvironmentVariableIntValue("SAVE_BYTES_BENCH_MB")
                          : 20;
    const qint64 size = mb << 20;
    const QString file = dir.filePath("save.pdf");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("%PDF-1.4\n");
        const QByteArray block(1 << 20, 's');
        while (f.size() < size)
            f.write(block.constData(), qMin<qint64>(block.size(), size - f.size()));
    }
    printf("a save of %lld MB over plain http, after a pause longer than the keep-alive\n",
           static_cast<long long>(mb));

    // the stand-in
    for (const char* scheme : {"basic", "digest", "ntlm", "digest stale"}) {
        SharePointServer s(SharePointServer::plain());
        const bool stale = QByteArray(scheme).endsWith("stale");
        const QString schemes = QString(scheme).section(' ', 0, 0);
        if (!s.start() || !s.addUser(kUser, kPassword) || !s.setAuth("/sites", schemes) ||
            !s.command("keepalive 0.2")) {
            fprintf(stderr, "stand-in: %s\n", qPrintable(s.error()));
            return 1;
        }
        const QString doc = s.url("/sites/a/Shared%20Documents/a.pdf").toString();
        const QString save = s.url("/sites/a/Shared%20Documents/save.pdf").toString();
        auto pause = [&] {
            if (stale)
                s.command("digest-stale");
            else
                QThread::msleep(600);
            s.clearRequests();
        };
        const QByteArray name = QByteArray("stand-in ") + scheme;
        Print(EngineSave(name.constData(), doc, save, file, pause, [&] { return StandInWire(s); }),
              size);
        if (!stale) {
            s.clearRequests();
            const QStringList flags = schemes == "basic"    ? QStringList{"--basic"}
                                      : schemes == "digest" ? QStringList{"--digest"}
                                                            : QStringList{"--ntlm"};
            const QByteArray curlName = QByteArray("  curl -T, ") + scheme;
            Row r = CurlSave(curlName.constData(), flags, doc, save, file,
                             [&] { return StandInWire(s); });
            Print(r, size);
        }
    }

    // apache2
    for (bool digest : {false, true}) {
        ApacheServer::Options o;
        o.users = {{kUser, kPassword}};
        o.digest = digest;
        o.serverConfig = "KeepAliveTimeout 1\n" + ApacheServer::wireLogConfig();
        if (digest)
            o.extraConfig = "  AuthDigestNonceLifetime 1\n";
        ApacheServer apache(o);
        if (!apache.start() || !QDir(apache.root()).mkpath("Docs")) {
            fprintf(stderr, "apache2: %s\n", qPrintable(apache.error()));
            return 1;
        }
        QFile::setPermissions(apache.root() + "/Docs", QFileDevice::Permissions(0x7777));
        QFile a(apache.root() + "/Docs/a.pdf");
        if (!a.open(QIODevice::WriteOnly))
            return 1;
        a.write("%PDF-1.4\n");
        a.close();
        const QString log = apache.wireLog();
        qint64 from = 0;
        const QString doc = apache.url("/Docs/a.pdf").toString();
        const QString save = apache.url("/Docs/save.pdf").toString();
        auto pause = [&] {
            QThread::msleep(2500);  // past the keep-alive and the nonce's life
            from = QFileInfo(log).size();
        };
        auto wire = [&] { return apache.wireBytes(from, "PUT 20"); };
        const char* name = digest ? "apache2 digest (nonce stale)" : "apache2 basic";
        Print(EngineSave(name, doc, save, file, pause, wire), size);
        from = QFileInfo(log).size();
        Print(CurlSave(digest ? "  curl -T, digest" : "  curl -T, basic",
                       {digest ? "--digest" : "--basic"}, doc, save, file, wire),
              size);
    }
    return 0;
}
