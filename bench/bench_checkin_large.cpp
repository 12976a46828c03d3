// The check-in road of a changed 100 MB document from the SharePoint stand-in
// (https on loopback, alice signed in with basic), from the click to the
// answer:
//   ours: CUserEventHandler::OnClickedCheckin on the open document's record,
//         under a host whose calls go straight to their implementations: the
//         properties (their GetItem answer carries the document as about
//         134 MB of base64), the filter's questions, the check-in dialog
//         (answered at once), the host's save of the changed document, whose
//         did-save handler uploads it with a PUT, and CheckInFile;
//   peer: `curl -T` of the changed file to the document's URL, then curl
//         posting the same GetItem request, its answer thrown away.
// curl trusts the same test CA and sends the same user. Before each run the
// document is checked out again (curl posting CheckOutFile) and changed in
// the host, and the record forgets its properties, as after an open.
// The split: each curl run alone; of ours the properties alone, the host's
// save with its upload, the upload alone, and the host's own write of the
// file (a part of the road that is the reader's, not the plug-in's: written
// safely, synced to disk, it takes from tens to hundreds of milliseconds as
// the disk goes); and the road once more with the host's write in that road
// taken out ("ours_plugin").
// Memory: the peak resident size of the process (VmHWM) during one road, and
// its growth, in a run of this program of its own, against the GetItem
// answer's size; the host holds the document (100 MB) throughout.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "CAuthProvider.h"
#include "CDocEventHandler.h"
#include "CHttpRequestHandler.h"
#include "CKRHost.h"
#include "CSPDocument.h"
#include "CURLCommands.h"
#include "CURLanalyzer.h"
#include "CUploadFileCmd.h"
#include "CUserEventHandler.h"
#include "ModalAnswerer.h"
#include "SharePointServer.h"
#include "TestCA.h"
#include "bench_host.h"
#include "bench_ratio.h"
#include "bench_standin.h"

namespace {

const int kDocumentBytes = 100 * 1024 * 1024;
const char* const kDocPath = "/sites/s/Docs/big.pdf";
const char* const kSoapNs = "http://schemas.microsoft.com/sharepoint/soap/";
// The user of the site (basic sign-in), as curl takes it.
const char* const kUser = "alice:pw-alice";

struct Fixture {
    SharePointServer* server = nullptr;
    std::string ca;
    CKRHost* host = nullptr;
    CSPDocument* record = nullptr;
    _t_KR_Document* doc = nullptr;
    QByteArray changed;  // the document as the host holds it after the edit
    QString dir, docURL, copyURL, listsURL;
    qint64 answerBytes = 0;
};
Fixture* g = nullptr;

// The host's write of the document in a save: from the last can-be-saved
// answer (a record registered after the plug-in's) to the first did-save
// (a record registered before it).
QElapsedTimer g_writeStart;
qint64 g_writeNs = 0;

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray Soap(const char* operation, const QByteArray& params) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
           QByteArray(operation) + " xmlns=\"" + kSoapNs + "\">" + params + "</" + operation +
           "></soap:Body></soap:Envelope>";
}

std::string Path(const QString& name) {
    return (g->dir + "/" + name).toStdString();
}

bool CurlPost(const char* operation, const QString& body, const QString& url,
              const std::string& out) {
    return KV_Spawn({"curl", "-s", "-f", "--cacert", g->ca, "-u", kUser, "-o", out, "-X", "POST",
                     "-H", "Content-Type: text/xml; charset=utf-8", "-H",
                     std::string("SOAPAction: \"") + kSoapNs + operation + "\"", "--data-binary",
                     "@" + Path(body), url.toStdString()});
}

bool CurlPut() {
    return KV_Spawn({"curl", "-s", "-f", "--cacert", g->ca, "-u", kUser, "-o", "/dev/null", "-T",
                     Path("changed.pdf"), g->docURL.toStdString()});
}

bool CurlGetItem() {
    return CurlPost("GetItem", "getitem.xml", g->copyURL, "/dev/null");
}

// The document as after an open and an edit: checked out to the user again,
// changed in the host, the record without its properties.
bool Prepare(ModalAnswerer& answerer) {
    if (!CurlPost("CheckOutFile", "checkout.xml", g->listsURL, "/dev/null") ||
        g->server->document(kDocPath)["checkout"].toString() != "alice")
        return false;
    g->record->GetStatus()->m_nCheckoutState = 1;
    g->record->CleanProerties();
    g->host->Modify(g->doc, g->changed);
    answerer.expect("CheckInDlg", [](QWidget* d) {
        ModalAnswerer::click(d, "RB_Minor");
        ModalAnswerer::setText(d, "TE_Comment", "bench");
        ModalAnswerer::click(d, "PB_OK");
    });
    g->host->ExpectMessageBox("The document has been checked in successfully.", KR_ICON_INFORMATION,
                              KR_MB_OK);
    return true;
}

// Whether the road went all the way: checked in, the changed bytes on the
// server, no dialog or box left.
bool CheckedIn(ModalAnswerer& answerer) {
    const QJsonObject doc = g->server->document(kDocPath);
    return answerer.done() && g->host->PendingMessageBoxes() == 0 &&
           g->record->GetStatus()->m_nCheckoutState == 0 && doc["checkout"].toString().isEmpty() &&
           doc["size"].toInt() == kDocumentBytes && !g->doc->modified;
}

void CheckIn() {
    CUserEventHandler::OnClickedCheckin(g->record);
}

void BM_Ours(benchmark::State& state) {
    ModalAnswerer answerer;
    for (auto _ : state) {
        state.PauseTiming();
        const bool ready = Prepare(answerer);
        state.ResumeTiming();
        if (ready)
            CheckIn();
        state.PauseTiming();
        const bool ok = ready && CheckedIn(answerer);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the check-in road failed");
            break;
        }
    }
    answerer.allowUnanswered();
}

// The same road, timed by hand without the host's write in it.
void BM_OursPlugin(benchmark::State& state) {
    ModalAnswerer answerer;
    for (auto _ : state) {
        const bool ready = Prepare(answerer);
        g_writeNs = 0;
        QElapsedTimer road;
        road.start();
        if (ready)
            CheckIn();
        const qint64 ns = road.nsecsElapsed() - g_writeNs;
        if (!ready || !CheckedIn(answerer) || g_writeNs <= 0) {
            state.SkipWithError("the check-in road failed");
            break;
        }
        state.SetIterationTime(ns / 1e9);
    }
    answerer.allowUnanswered();
}

// Parts of the road alone: the properties (their GetItem); the host's save
// with the upload its did-save handler sends; that upload alone.
void BM_OursProperties(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        g->record->CleanProerties();
        state.ResumeTiming();
        if (!g->record->GetPropertiesMgr(nullptr, false)) {
            state.SkipWithError("the properties failed");
            break;
        }
    }
}

void BM_OursSave(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const bool ready =
            CurlPost("CheckOutFile", "checkout.xml", g->listsURL, "/dev/null") && g->doc;
        g->record->GetStatus()->m_nCheckoutState = 1;
        g->host->Modify(g->doc, g->changed);
        state.ResumeTiming();
        const bool ok =
            ready && g->host->Save(g->doc) && CDocEventHandler::s_bUploadedBeforeSaveNewFile;
        if (!ok) {
            state.SkipWithError("the save or its upload failed");
            break;
        }
    }
}

void BM_OursUpload(benchmark::State& state) {
    for (auto _ : state) {
        CURLanalyzer target(g->docURL);
        CUploadFileCmd upload(target, g->record->GetLocalFilePath());
        if (!CHttpCommand::FakeExecute(upload, nullptr)) {
            state.SkipWithError("the upload failed");
            break;
        }
    }
}

// The host's own part of the save: writing the document's file.
void BM_HostWrite(benchmark::State& state) {
    const QString copy = g->dir + "/copy.pdf";
    for (auto _ : state) {
        if (!g->host->WriteCopy(g->doc, copy)) {
            state.SkipWithError("the host's write failed");
            break;
        }
    }
    QFile::remove(copy);
}

enum CurlRuns { kPutAndGetItem, kGetItem, kPut };

void BM_Curl(benchmark::State& state, CurlRuns runs) {
    for (auto _ : state) {
        const bool ok = (runs == kGetItem || CurlPut()) && (runs == kPut || CurlGetItem());
        if (!ok) {
            state.SkipWithError("curl failed");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toLocal8Bit());
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    KV_BenchHost bench(false);
    IURLLookup::install(&CCommandURLLookup::Instance());
    CHttpRequestHandler::SetTimeout(300000);
    KR_DocEventCallbacks writeEnd{};
    writeEnd.size = sizeof(writeEnd);
    writeEnd.DidSave = [](void*, _t_KR_Document*, bool, bool) {
        if (g_writeStart.isValid())
            g_writeNs = g_writeStart.nsecsElapsed();
        g_writeStart.invalidate();
    };
    bench.Host().RegisterDocRecord(&writeEnd);
    KR_DocEventCallbacks events{};
    events.size = sizeof(events);
    events.CanBeSaved = &CDocEventHandler::KRDocCanBeSaved;
    events.DidSave = &CDocEventHandler::KRDocDidSave;
    bench.Host().RegisterDocRecord(&events);
    KR_DocEventCallbacks writeStart{};
    writeStart.size = sizeof(writeStart);
    writeStart.CanBeSaved = [](void*, _t_KR_Document*) {
        g_writeStart.start();
        return true;
    };
    bench.Host().RegisterDocRecord(&writeStart);

    Fixture fixture;
    fixture.dir = dir.path();
    fixture.host = &bench.Host();
    // The server's copy, also the local one; dropped once written, so that
    // the process holds the document once, as the host's.
    QByteArray original = KV_LargeDocument(kDocumentBytes, 'a');
    fixture.changed = KV_LargeDocument(kDocumentBytes, 'b');
    const QString modelPath = dir.filePath("model.json");
    // The library with the one document, version 1.0, checked out by alice.
    if (!KV_WriteLargeDocumentModel(modelPath, kDocPath, original,
                                    R"("version": "1.0", "checkout": "alice", )") ||
        !WriteFile(dir.filePath("changed.pdf"), fixture.changed)) {
        fprintf(stderr, "cannot write the model or the changed file\n");
        return 1;
    }
    TestCA ca;
    if (!ca.ok() || !ca.trustInQt()) {
        fprintf(stderr, "test CA: %s\n", qPrintable(ca.error()));
        return 1;
    }
    fixture.ca = ca.caFile().toStdString();
    SharePointServer server(
        SharePointServer::Options{ca.host().cert, ca.host().key, false, modelPath});
    if (!server.start()) {
        fprintf(stderr, "stand-in: %s\n", qPrintable(server.error()));
        return 1;
    }
    QFile::remove(modelPath);
    if (!server.addUser("alice", "pw-alice") || !server.setAuth("/sites/s", "basic"))
        return 1;
    fixture.server = &server;
    fixture.docURL = server.url(kDocPath).toString();
    fixture.copyURL = server.url("/sites/s/_vti_bin/Copy.asmx").toString();
    fixture.listsURL = server.url("/sites/s/_vti_bin/Lists.asmx").toString();
    g = &fixture;
    CAuthProvider::GetInstance().AddDomainAccount(CURLanalyzer(fixture.docURL).GetHostURLWithPort(),
                                                  "alice", "pw-alice");
    if (!WriteFile(dir.filePath("getitem.xml"),
                   Soap("GetItem", "<Url>" + fixture.docURL.toUtf8() + "</Url>")) ||
        !WriteFile(dir.filePath("checkout.xml"),
                   Soap("CheckOutFile", "<pageUrl>" + fixture.docURL.toUtf8() +
                                            "</pageUrl><checkoutToLocal>false</"
                                            "checkoutToLocal><lastmodified></lastmodified>")))
        return 1;

    // The open document: its local copy shown in the host, checked out by the
    // user, major and minor versions.
    CSPDocument* record = CSPDocsManager::GetInstance().CreateDocument();
    record->SetURLanalyzer(new CURLanalyzer(fixture.docURL));
    record->GetStatus()->m_nCheckoutState = 1;
    record->GetStatus()->m_nVersioningType = 3;
    record->GetStatus()->m_nContentLength = quint64(kDocumentBytes);
    const QString local = CLocalDocOpener::FakeCreateTempLocalFile("big.pdf");
    if (!WriteFile(local, original))
        return 1;
    original = QByteArray();
    record->AttachLocalDocOpener(new CLocalDocOpener(local));
    fixture.doc = bench.Host().OpenFromFile(local);
    if (!fixture.doc)
        return 1;
    // From here the host and the runs share the changed bytes.
    bench.Host().Modify(fixture.doc, fixture.changed);
    record->SetKRDocument(fixture.doc);
    fixture.record = record;

    // The answer's size, as curl receives it.
    if (!CurlPost("GetItem", "getitem.xml", fixture.copyURL, Path("answer.xml")))
        return 1;
    fixture.answerBytes = QFileInfo(dir.filePath("answer.xml")).size();
    QFile::remove(dir.filePath("answer.xml"));

    // Memory first, in a run of its own.
    long peakKb = -1;
    const long growthKb = KV_PeakGrowthKb(
        [] {
            ModalAnswerer answerer;
            if (Prepare(answerer))
                CheckIn();
            answerer.allowUnanswered();
        },
        &peakKb);

    // One road: the requests it sends, and its result on the server.
    {
        ModalAnswerer answerer;
        const bool ready = Prepare(answerer) && server.clearRequests();
        if (ready)
            CheckIn();
        QStringList calls;
        for (const SharePointServer::Request& r : server.requests()) {
            QString op = r.soapOperation();
            const QJsonArray method = r.json.value("form").toObject().value("method").toArray();
            if (!method.isEmpty())
                op = method.at(0).toString().section(':', 0, 0);
            calls << QString("%1 %2 %3").arg(r.method(), op).arg(r.status()).simplified();
        }
        const bool ok = ready && CheckedIn(answerer);
        printf("document %d bytes, GetItem answer %lld bytes; one check-in sent: %s\n",
               kDocumentBytes, fixture.answerBytes, qPrintable(calls.join(", ")));
        const QJsonObject doc = server.document(kDocPath);
        if (!ok || doc["version"].toString() != "1.1" ||
            calls.filter(QRegularExpression("^PUT ")).size() != 1) {
            fprintf(stderr, "the check-in road failed (version %s)\n",
                    qPrintable(doc["version"].toString()));
            return 1;
        }
    }

    benchmark::RegisterBenchmark("ours", BM_Ours)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("ours_plugin", BM_OursPlugin)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    benchmark::RegisterBenchmark("ours_properties", BM_OursProperties)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("ours_save", BM_OursSave)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("ours_upload", BM_OursUpload)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("host_write", BM_HostWrite)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("curl_put+getitem", BM_Curl, kPutAndGetItem)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("curl_getitem", BM_Curl, kGetItem)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("curl_put", BM_Curl, kPut)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    KV_InitializeRepeated(argc, argv, 5);
    CKV_RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    CHttpRequestHandler::GetInstance().Clean();

    const double answerKb = fixture.answerBytes / 1024.0;
    printf("\ncheck-in of a changed %d MB document over loopback https (median ms):\n",
           kDocumentBytes >> 20);
    printf("  ours %.1f; curl -T %.1f + curl GetItem %.1f: together %.1f\n", r.Time("ours"),
           r.Time("curl_put"), r.Time("curl_getitem"), r.Time("curl_put+getitem"));
    printf("  ours / the two curl runs: %.2f (goal <= 1.3)\n", r.Ratio("ours", "curl_put+getitem"));
    printf(
        "  parts of ours: the properties %.1f (%.2f x curl GetItem); the host's save with its "
        "upload %.1f, of which the upload alone %.1f (%.2f x curl -T) and the host's write of "
        "the file %.1f\n",
        r.Time("ours_properties"), r.Ratio("ours_properties", "curl_getitem"), r.Time("ours_save"),
        r.Time("ours_upload"), r.Ratio("ours_upload", "curl_put"), r.Time("host_write"));
    printf(
        "  the plug-in's part (the road without the host's write in it) %.1f: / the two curl "
        "runs %.2f\n",
        r.Time("ours_plugin"), r.Ratio("ours_plugin", "curl_put+getitem"));
    printf(
        "  peak resident during one check-in (in a run of its own, the host holding the "
        "document): %ld KiB = %.2f x the GetItem answer (goal <= 3); growth during the road "
        "%ld KiB = %.2f x\n",
        peakKb, peakKb / answerKb, growthKb, growthKb / answerKb);
    benchmark::Shutdown();
    CSPDocsManager::GetInstance().Clean();
    return 0;
}
