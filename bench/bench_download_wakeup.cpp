// Downloads through the request engine on Qt's own event dispatcher
// (QT_NO_GLIB=1), several processes side by side, each many GETs of a large
// file over HTTPS from one loopback apache2, with the host's progress
// indicator shown as the reader shows it. A download whose loop misses its
// wake-up sleeps until some unrelated event comes (seconds later) although
// every byte has arrived; the summary counts the downloads that took more than
// the median plus 3 s. With WAKEUP_BENCH_METHOD=PUT the same for uploads of
// the file, each to a name of its own.
//
//   bench_download_wakeup   (environment WAKEUP_BENCH_MB, default 200;
//                            WAKEUP_BENCH_PROCESSES, default 3;
//                            WAKEUP_BENCH_RUNS per process, default 100;
//                            WAKEUP_BENCH_METHOD, GET or PUT, default GET)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ApacheServer.h"
#include "CHttpCommand.h"
#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "CKRHost.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"
#include "TestCA.h"
#include "bench_host.h"

namespace {
class GetCmd : public CHttpRPCCommand {
public:
    explicit GetCmd(CURLanalyzer& url) : CHttpRPCCommand(url) {}
    bool IsDownloadFile() override { return true; }
    void Execute() override {
        CRPCpkgHeadHelper head(CRPCpkgHeadHelper::kGetFile);
        CRPCpkgBuilder body;
        CHttpRequestHandler& e = CHttpRequestHandler::GetInstance();
        QFile::remove(into);
        if (!e.ProcessHttpRequest(this, m_pURLanalyzer, &head, &body, false) ||
            !e.WriteServerResponseToFile(into, this))
            m_bFailed = true;
    }
    QString into;
};

class PutCmd : public CHttpRPCCommand {
public:
    explicit PutCmd(CURLanalyzer& url) : CHttpRPCCommand(url) {}
    void Execute() override {
        CRPCpkgHeadHelper head(CRPCpkgHeadHelper::kPutFile);
        Body body;
        body.file = &file;
        if (!file.open(QIODevice::ReadOnly) ||
            !CHttpRequestHandler::GetInstance().ProcessHttpRequest(this, m_pURLanalyzer, &head,
                                                                   &body, false))
            m_bFailed = true;
        file.close();
    }
    QFile file;

private:
    struct Body : CHttpPkgBuilder {
        QFile* file = nullptr;
        bool PkgBodyContainsPDFFile() override { return true; }
        QFile* GetPkgBodyFile() override { return file; }
    };
};

int Value(const char* name, int fallback) {
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// Child: argv: self child URL FILE CAFILE RUNS OUT [put]; one line of seconds
// per transfer into OUT ("failed" for a failed one). A GET writes FILE; a PUT
// sends it to URL with the run's number before its extension.
int Child(int argc, char** argv) {
    if (argc < 7)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    KV_BenchHost host(false);
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(argv[4]);
    QSslConfiguration::setDefaultConfiguration(c);
    QFile out(argv[6]);
    out.open(QIODevice::WriteOnly);
    const int runs = atoi(argv[5]);
    const bool put = argc > 7 && QByteArray(argv[7]) == "put";
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        bool ok;
        if (put) {
            // a name of its own each time: a PUT over an existing document is
            // answered 204
            CURLanalyzer url(QString(argv[2]).replace(".pdf", QString("-%1.pdf").arg(i)));
            PutCmd cmd(url);
            cmd.file.setFileName(argv[3]);
            t.start();
            cmd.Execute();
            ok = !cmd.IsFailed();
        } else {
            CURLanalyzer url(argv[2]);
            GetCmd get(url);
            get.into = argv[3];
            t.start();
            get.Execute();
            ok = !get.IsFailed() && QFile(get.into).size() > 0;
        }
        out.write(ok ? QByteArray::number(t.nsecsElapsed() / 1e9, 'f', 3) + "\n" : "failed\n");
        out.flush();
    }
    if (!put)
        QFile::remove(argv[3]);
    CHttpRequestHandler::GetInstance().Clean();
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QString(argv[1]) == "child")
        return Child(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    const int mb = Value("WAKEUP_BENCH_MB", 200);
    const int processes = Value("WAKEUP_BENCH_PROCESSES", 3);
    const int runs = Value("WAKEUP_BENCH_RUNS", 100);
    const bool put = qgetenv("WAKEUP_BENCH_METHOD").toUpper() == "PUT";
    TestCA ca;
    if (!ca.ok()) {
        fprintf(stderr, "%s\n", qPrintable(ca.error()));
        return 1;
    }
    ApacheServer::Options ao;
    ao.tls = ca.host();
    ApacheServer apache(ao);
    if (!apache.start()) {
        fprintf(stderr, "apache: %s\n", qPrintable(apache.error()));
        return 1;
    }
    {
        QFile big(apache.root() + "/big.pdf");
        big.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'b');
        for (int i = 0; i < mb; ++i)
            big.write(block);
    }
    QFile::setPermissions(apache.root() + "/big.pdf", QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadOther | QFile::ReadGroup);
    QTemporaryDir dir;
    if (put)
        QFile::copy(apache.root() + "/big.pdf", dir.filePath("local.pdf"));
    const QString self = QCoreApplication::applicationFilePath();
    const QString url = apache.url("/big.pdf").toString();
    std::vector<QProcess*> children;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_NO_GLIB", "1");
    QElapsedTimer wall;
    wall.start();
    for (int p = 0; p < processes; ++p) {
        auto* child = new QProcess;
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString file =
            put ? dir.filePath("local.pdf") : dir.filePath(QString("copy%1.pdf").arg(p));
        const QString to = put ? apache.url(QString("/up%1.pdf").arg(p)).toString() : url;
        child->start(self, {"child", to, file, ca.caFile(), QString::number(runs),
                            dir.filePath(QString("times%1").arg(p)), put ? "put" : "get"});
        children.push_back(child);
    }
    std::vector<double> times;
    int failed = 0;
    for (int p = 0; p < processes; ++p) {
        children[p]->waitForFinished(-1);
        delete children[p];
        QFile f(dir.filePath(QString("times%1").arg(p)));
        f.open(QIODevice::ReadOnly);
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line == "failed")
                ++failed;
            else if (!line.isEmpty())
                times.push_back(line.toDouble());
        }
    }
    if (times.empty()) {
        fprintf(stderr, "no download ended\n");
        return 1;
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const long stalled =
        std::count_if(times.begin(), times.end(), [&](double s) { return s > median + 3.0; });
    printf(
        "%s %d MB x %d in %d processes side by side on Qt's own event dispatcher, %.0f s in "
        "all: median %.3f s, slowest %.3f s; %d failed\n",
        put ? "PUT" : "GET", mb, int(times.size()) + failed, processes, wall.nsecsElapsed() / 1e9, median, sorted.back(),
        failed);
    printf("transfers longer than the median + 3 s: %ld (goal 0)\n", stalled);
    return failed || stalled ? 1 : 0;
}
