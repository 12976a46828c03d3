// The downloader against the add-on service stand-in over HTTPS on 127.0.0.1.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include <signal.h>
#include <sys/resource.h>

#include "AddonServer.h"
#include "QHttpDownLoadS.h"
#include "TestApp.h"
#include "TestCA.h"
#include "TestWait.h"

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The bytes the stand-in generates for its chunked and cut bodies: 0..255 repeated.
QByteArray pattern(int size) {
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char(i & 0xff);
    return out;
}

struct Ends {
    explicit Ends(QHttpDownLoadS* d)
        : finished(d, &QHttpDownLoadS::oneDownLoadFinish),
          failed(d, &QHttpDownLoadS::errorfinish) {}
    int count() const { return finished.count() + failed.count(); }
    // Waits for the first end; the outer limit only ends a hang.
    bool wait(int ms = TestWait::kOuterLimitMs) {
        return TestWait::until([this] { return count() > 0; }, ms);
    }
    QSignalSpy finished;
    QSignalSpy failed;
};

// Lets events run for a while, for checks that nothing more arrives.
void settle(int ms) {
    TestWait::idle(ms);
}

class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kvTestApp();
        ca = new TestCA();
        ASSERT_TRUE(ca->ok()) << ca->error().toStdString();
        ASSERT_TRUE(ca->trustInQt());
        root = new QTemporaryDir();
        // Payloads made by openssl at test time.
        for (auto [name, size] : {std::pair<const char*, int>{"k1000.bin", 1000},
                                  {"m3.bin", 3 * 1024 * 1024 + 17},
                                  {"m40.bin", 40 * 1024 * 1024 + 5}}) {
            QProcess p;
            p.start("openssl", {"rand", "-out", root->filePath(name), QString::number(size)});
            ASSERT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0);
        }
        server =
            new AddonServer(AddonServer::Options{ca->host().cert, ca->host().key, root->path()});
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }
    static void TearDownTestSuite() {
        delete server;
        delete root;
        delete ca;
        server = nullptr;
        root = nullptr;
        ca = nullptr;
    }
    void TearDown() override { QHttpDownLoadS::setTimeLimits(90000, 90000); }

    QString target(const QString& name) const { return out.filePath(name); }

    static TestCA* ca;
    static QTemporaryDir* root;
    static AddonServer* server;
    QTemporaryDir out;
};
TestCA* Download::ca = nullptr;
QTemporaryDir* Download::root = nullptr;
AddonServer* Download::server = nullptr;

enum class End { Finish, Error };

}  // namespace

// Each case ends with exactly one of the two signals, also after the limits have
// run out once more and after the downloader is gone.
TEST_F(Download, FaultMatrixEndsExactlyOnce) {
    const QByteArray k1000 = readAll(root->filePath("k1000.bin"));
    ASSERT_EQ(k1000.size(), 1000);

    TestCA::Pair wrong = ca->wrongHost(), self = ca->selfSigned(), good = ca->host();
    AddonServer wrongHost(wrong), selfSigned(self);
    AddonServer tlsSilent(AddonServer::Options{good.cert, good.key, QString(), true});
    ASSERT_TRUE(wrongHost.start() && selfSigned.start() && tlsSilent.start());

    const QString base = server->url("").toString();
    const QString plain = QString("http://127.0.0.1:%1/files/k1000.bin").arg(server->port());
    struct Row {
        const char* label;
        QString url;
        End end;
        int limitMs;
        // After a finish: the file. After an error: what may have arrived before it
        // (the file must be a beginning of it); empty: not checked.
        QByteArray content;
        // When set, the watchdog's own limit; limitMs is then the response limit.
        int watchdogMs = 0;
    };
    // Rows that end by the server's answer keep the product's limits, which they
    // never reach; the others end by a short limit, or outlive one (the trickle).
    const int slow = 90000;
    const QList<Row> rows = {
        {"plain file", base + "/files/k1000.bin", End::Finish, slow, k1000},
        {"404 page", base + "/fault/404", End::Error, slow, {}},
        {"500 page", base + "/fault/500", End::Error, slow, {}},
        {"302 to https",
         base + "/fault/redirect?to=" + QUrl::toPercentEncoding(base + "/files/k1000.bin"),
         End::Finish, slow, k1000},
        {"302 to http",
         base + "/fault/redirect?to=" + QUrl::toPercentEncoding(plain),
         End::Error,
         slow,
         {}},
        {"cut short", base + "/fault/cut?size=100000", End::Error, slow, pattern(50000)},
        // Without a length nothing tells a whole body from one cut short.
        {"chunked whole", base + "/fault/chunked?size=50000", End::Error, slow, pattern(50000)},
        {"chunked and cut", base + "/fault/chunked-cut?size=50000", End::Error, slow,
         pattern(25000)},
        {"silent after TLS (watchdog)", base + "/fault/silent", End::Error, 800, {}},
        {"silent after TLS (response check)", base + "/fault/silent", End::Error, 800, {}, slow},
        {"TLS never starts", tlsSilent.url("/files/k1000.bin").toString(), End::Error, 800, {}},
        {"stalls after a few chunks",
         base + "/fault/stall?size=100000&chunks=3",
         End::Error,
         800,
         {}},
        {"trickling but alive", base + "/fault/trickle?size=6000&piece=50&ms=50", End::Finish, 2000,
         pattern(6000)},
        {"certificate for another host",
         wrongHost.url("/files/k1000.bin").toString(),
         End::Error,
         slow,
         {}},
        {"self-signed certificate",
         selfSigned.url("/files/k1000.bin").toString(),
         End::Error,
         slow,
         {}},
    };
    int caseNo = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The response-check row keeps the watchdog out of the way.
        if (row.watchdogMs)
            QHttpDownLoadS::setTimeLimits(row.watchdogMs, row.limitMs);
        else
            QHttpDownLoadS::setTimeLimits(row.limitMs, row.limitMs);
        const QString file = target(QString("case-%1").arg(caseNo++));
        auto d = std::make_unique<QHttpDownLoadS>(nullptr, nullptr, nullptr, nullptr);
        Ends ends(d.get());
        ASSERT_TRUE(d->setUrlAndFilePath(QUrl(row.url), file));
        ASSERT_TRUE(d->startDownLoads(false));
        ASSERT_TRUE(ends.wait());
        // Let every limit run out again: no second end may follow.
        settle(row.limitMs == slow ? 300 : 2 * row.limitMs + 200);
        d.reset();
        settle(50);
        ASSERT_EQ(ends.count(), 1);
        if (row.end == End::Finish) {
            ASSERT_EQ(ends.finished.count(), 1);
            EXPECT_EQ(ends.finished.first().first().toString(), file);
            EXPECT_EQ(readAll(file), row.content);
        } else {
            ASSERT_EQ(ends.failed.count(), 1);
            EXPECT_EQ(ends.failed.first().first().toString(), file);
            if (row.label == std::string("chunked whole")) {
                EXPECT_EQ(readAll(file), row.content);  // written all the same
            }
            // An error page never lands in the file.
            const QByteArray got = readAll(file);
            EXPECT_FALSE(got.contains("<html>"));
            if (!row.content.isEmpty()) {
                EXPECT_LE(got.size(), row.content.size());
                EXPECT_TRUE(got == row.content.left(got.size()));
            }
        }
    }
}

// A large body arrives whole, progress ends at the announced size and the
// resume pointer then holds it; the request asked for bytes=0-.
TEST_F(Download, ResumeFromZeroSendsRangeAndStoresSize) {
    const QByteArray src = readAll(root->filePath("m3.bin"));
    qint64 offset = 0;
    const QString file = target("m3.bin");
    QHttpDownLoadS d(nullptr, nullptr, nullptr, &offset);
    Ends ends(&d);
    QSignalSpy progress(&d, &QHttpDownLoadS::signal_updateProgress);
    ASSERT_TRUE(d.setUrlAndFilePath(server->url("/files/m3.bin?zero"), file));
    ASSERT_TRUE(d.startDownLoads(false));
    ASSERT_TRUE(ends.wait());
    ASSERT_EQ(ends.finished.count(), 1);
    EXPECT_EQ(offset, src.size());
    EXPECT_TRUE(readAll(file) == src);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toLongLong(), src.size());
    EXPECT_EQ(progress.last().at(1).toLongLong(), src.size());

    bool sawZero = false;
    for (const AddonServer::Request& r : server->requests())
        if (r.path == "/files/m3.bin?zero")
            sawZero = (r.range == "bytes=0-");
    EXPECT_TRUE(sawZero);
}

// The body is asked for as it is stored: a server that compresses it all the
// same is taken at its word (its announced length), never expanded.
TEST_F(Download, TransferCodingIsRefusedAndNotExpanded) {
    const QString file = target("gzip");
    QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
    Ends ends(&d);
    ASSERT_TRUE(d.setUrlAndFilePath(server->url("/fault/gzip?size=300000&identity"), file));
    ASSERT_TRUE(d.startDownLoads(false));
    ASSERT_TRUE(ends.wait());
    ASSERT_EQ(ends.finished.count(), 1);
    const QByteArray got = readAll(file);
    ASSERT_GE(got.size(), 2);
    EXPECT_TRUE(got.startsWith("\x1f\x8b"));
    EXPECT_LT(got.size(), 300000);
    QProcess gunzip;
    gunzip.start("gzip", {"-dc", file});
    ASSERT_TRUE(gunzip.waitForFinished(30000));
    EXPECT_TRUE(gunzip.readAllStandardOutput() == pattern(300000));
    int seen = 0;
    for (const AddonServer::Request& r : server->requests()) {
        if (r.path == "/fault/gzip?size=300000&identity") {
            ++seen;
            EXPECT_EQ(r.acceptEncoding.toStdString(), "identity");
        }
    }
    EXPECT_EQ(seen, 1);
}

// More bytes than the announced total end the download at once, without waiting
// for the rest of the body.
TEST_F(Download, MoreThanAnnouncedFailsAtOnce) {
    const QString file = target("overflow");
    QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
    Ends ends(&d);
    ASSERT_TRUE(
        d.setUrlAndFilePath(server->url("/fault/trickle?size=100000&piece=100&ms=50"), file));
    ASSERT_TRUE(d.startDownLoads(false));
    ASSERT_TRUE(TestWait::until([&] { return QFileInfo(file).size() > 0; }))
        << "nothing of the body arrived";
    EXPECT_EQ(ends.count(), 0);
    d.downloadProgress(100001, 100000);
    // Well before the rest of the body (50 s of it) could come.
    ASSERT_TRUE(ends.wait(20000));
    EXPECT_EQ(ends.failed.count(), 1);
    settle(300);
    EXPECT_EQ(ends.count(), 1);
}

// Without a resume pointer no Range is sent.
TEST_F(Download, NoResumePointerSendsNoRange) {
    const QString file = target("plain");
    QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
    Ends ends(&d);
    ASSERT_TRUE(d.setUrlAndFilePath(server->url("/files/k1000.bin?norange"), file));
    ASSERT_TRUE(d.startDownLoads(false));
    ASSERT_TRUE(ends.wait());
    EXPECT_EQ(ends.finished.count(), 1);
    int seen = 0;
    for (const AddonServer::Request& r : server->requests()) {
        if (r.path == "/files/k1000.bin?norange") {
            ++seen;
            EXPECT_TRUE(r.range.isNull()) << r.range.toStdString();
        }
    }
    EXPECT_EQ(seen, 1);
}

// Resuming in the middle writes the rest after the bytes already there (a file
// opened for appending would ignore the position) and cuts off a longer tail; a
// server that ignores the Range sends everything again, which replaces the file.
TEST_F(Download, ResumeFromMiddleContinuesTheFile) {
    const QByteArray src = readAll(root->filePath("k1000.bin"));
    struct Row {
        const char* label;
        QString path;
        QByteArray whole;  // the resource
        int tail;          // stale bytes after the offset
        bool ok = true;
    };
    const QList<Row> rows = {
        {"range honoured", "/files/k1000.bin", src, 0},
        {"range honoured, longer file", "/files/k1000.bin", src, 300},
        {"range ignored", "/gen?size=1000", pattern(1000), 300},
        {"partial answer from elsewhere", "/fault/badrange?size=1000", {}, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        qint64 offset = 400;
        const QString file = target(QString("resume-%1").arg(row.label));
        QHttpDownLoadS d(nullptr, nullptr, nullptr, &offset);
        Ends ends(&d);
        QSignalSpy progress(&d, &QHttpDownLoadS::signal_updateProgress);
        ASSERT_TRUE(d.setUrlAndFilePath(server->url(row.path), file));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(src.left(400) + QByteArray(row.tail, 'x'));
        }
        ASSERT_TRUE(d.startDownLoads(false));
        ASSERT_TRUE(ends.wait());
        if (!row.ok) {
            EXPECT_EQ(ends.failed.count(), 1);
            EXPECT_EQ(ends.count(), 1);
            EXPECT_EQ(readAll(file), src.left(400));
            continue;
        }
        ASSERT_EQ(ends.finished.count(), 1);
        EXPECT_EQ(offset, 1000);
        EXPECT_TRUE(readAll(file) == row.whole);
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last().at(0).toLongLong(), 1000);
        EXPECT_EQ(progress.last().at(1).toLongLong(), 1000);
    }
}

// A synchronous start against a server that never answers returns once the
// response limit has passed, with the error already delivered.
TEST_F(Download, SynchronousStartCannotHangOnSilentServer) {
    QHttpDownLoadS::setTimeLimits(600, 600);
    QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
    Ends ends(&d);
    ASSERT_TRUE(d.setUrlAndFilePath(server->url("/fault/silent"), target("sync-silent")));
    EXPECT_TRUE(d.startDownLoads(true));
    EXPECT_EQ(ends.failed.count(), 1);
    EXPECT_EQ(ends.finished.count(), 0);
    settle(1500);
    EXPECT_EQ(ends.count(), 1);
}

TEST_F(Download, SynchronousStartReturnsAfterTheFinish) {
    QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
    Ends ends(&d);
    ASSERT_TRUE(d.setUrlAndFilePath(server->url("/files/k1000.bin"), target("sync-ok")));
    EXPECT_TRUE(d.startDownLoads(true));
    EXPECT_EQ(ends.finished.count(), 1);
    EXPECT_EQ(readAll(target("sync-ok")), readAll(root->filePath("k1000.bin")));
}

// A target that cannot be opened: false, no request and no end signal (the
// caller handles it from the result).
TEST_F(Download, UnwritableTargetReturnsFalseWithoutSignal) {
    QFile blocker(target("not-a-dir"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (bool sync : {false, true}) {
        SCOPED_TRACE(sync);
        QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
        Ends ends(&d);
        ASSERT_TRUE(d.setUrlAndFilePath(server->url("/files/k1000.bin?unwritable"),
                                        target("not-a-dir/reply.xml")));
        EXPECT_FALSE(d.startDownLoads(sync));
        settle(300);
        EXPECT_EQ(ends.count(), 0);
    }
    for (const AddonServer::Request& r : server->requests()) {
        EXPECT_NE(r.path, "/files/k1000.bin?unwritable");
    }
}

// A file that stops taking data (here: the process's file-size limit) fails the
// download instead of reporting a short file as complete.
TEST_F(Download, WriteFailureFailsTheDownload) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
    Ends ends(&d);
    ASSERT_TRUE(d.setUrlAndFilePath(server->url("/files/m3.bin"), target("too-big")));
    EXPECT_TRUE(d.startDownLoads(false));
    const bool ended = ends.wait();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    ASSERT_TRUE(ended);
    settle(100);
    EXPECT_EQ(ends.failed.count(), 1);
    EXPECT_EQ(ends.finished.count(), 0);
}

TEST_F(Download, SetUrlAndFilePathRejectsAndKeepsExistingFile) {
    const QString keep = target("keep");
    struct Row {
        const char* label;
        QUrl url;
        QString path;
    };
    const QList<Row> rows = {
        {"invalid URL", QUrl("https://exa mple.com/x", QUrl::StrictMode), keep},
        {"no path", QUrl("https://127.0.0.1:1"), keep},
        {"empty file path", server->url("/files/k1000.bin"), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        {
            QFile f(keep);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
        EXPECT_FALSE(d.setUrlAndFilePath(row.url, row.path));
        EXPECT_EQ(readAll(keep), QByteArray("old"));
    }
    QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(d.setUrlAndFilePath(server->url("/files/k1000.bin"), keep));
    EXPECT_FALSE(QFile::exists(keep));
}

// Stopping a running download ends it like any failed reply, once.
TEST_F(Download, StopEndsWithOneError) {
    QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
    Ends ends(&d);
    ASSERT_TRUE(
        d.setUrlAndFilePath(server->url("/fault/stall?size=100000&chunks=1"), target("stopped")));
    ASSERT_TRUE(d.startDownLoads(false));
    settle(300);
    EXPECT_EQ(ends.count(), 0);
    EXPECT_FALSE(d.hasEnded());
    d.stopDownLoads();
    ASSERT_TRUE(ends.wait());
    d.stopDownLoads();
    settle(200);
    EXPECT_TRUE(d.hasEnded());
    EXPECT_EQ(ends.failed.count(), 1);
    EXPECT_EQ(ends.count(), 1);
}

// The download window shows a package already on disk this way.
TEST_F(Download, DirectProgressReportSetsSizesWithoutEnding) {
    qint64 offset = 0;
    QHttpDownLoadS d(nullptr, nullptr, nullptr, &offset);
    Ends ends(&d);
    QSignalSpy progress(&d, &QHttpDownLoadS::signal_updateProgress);
    d.downloadProgress(500, 500);
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.first().at(0).toLongLong(), 500);
    EXPECT_EQ(progress.first().at(1).toLongLong(), 500);
    settle(50);
    EXPECT_EQ(ends.count(), 0);
}

// A receiver that holds up the window thread lets unread data pile up in the
// network layer, which then gets bounded; the file must still come out whole.
TEST_F(Download, SlowReceiverStillGetsTheWholeFile) {
    const QByteArray src = readAll(root->filePath("m40.bin"));
    ASSERT_EQ(src.size(), 40 * 1024 * 1024 + 5);
    const QString file = target("m40.bin");
    QHttpDownLoadS d(nullptr, nullptr, nullptr, nullptr);
    Ends ends(&d);
    int stalls = 0;
    QObject::connect(&d, &QHttpDownLoadS::signal_updateProgress, [&stalls](qint64, qint64) {
        // The first reports block long enough for far more than the bound to arrive.
        if (stalls < 4) {
            ++stalls;
            QThread::msleep(400);
        }
    });
    ASSERT_TRUE(d.setUrlAndFilePath(server->url("/files/m40.bin"), file));
    ASSERT_TRUE(d.startDownLoads(false));
    ASSERT_TRUE(ends.wait());
    ASSERT_EQ(ends.finished.count(), 1);
    EXPECT_GT(stalls, 0);
    const QByteArray got = readAll(file);
    EXPECT_EQ(got.size(), src.size());
    EXPECT_TRUE(got == src);
}
