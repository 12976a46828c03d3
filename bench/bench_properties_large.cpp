// The properties of a 100 MB document from the SharePoint stand-in (plain http
// on loopback): its GetItem answer carries the document as about 134 MB of
// base64 beside the few fields that the properties need.
//   ours: CGetListItemsCmd_PropValues (GetItem and its reader) over a loaded
//         manager, under a host whose calls go straight to their
//         implementations; beside it the whole load of a fresh URL (site,
//         meta-information, content types, content type, item);
//   peer: curl posting the same GetItem request, its answer piped into
//         python3's xml.etree, which reads the same fields.
// Memory: one load in a child run of this program, its peak resident size
// (VmHWM) and the growth during the load, against the answer's size.
#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <string>

#include "CDocPropertiesMgr.h"
#include "CGetListContentTypesCmd.h"
#include "CHttpRequestHandler.h"
#include "CKRHost.h"
#include "CURLCommands.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"
#include "SharePointServer.h"
#include "bench_ratio.h"
#include "bench_standin.h"

// The host's implementations behind its journaling trampolines.
namespace kvhost {
#define KR_HOST_FN(name, cat, sel, ret, params, args) ret name params;
#include "KRHostSelectors.h"
#undef KR_HOST_FN
}  // namespace kvhost

namespace {

const int kDocumentBytes = 100 * 1024 * 1024;
const char* const kDocPath = "/sites/s/Docs/big.pdf";

struct Fixture {
    QString docURL;
    QString copyURL;  // the Copy service of the site
    QString dir;
    qint64 answerBytes = 0;
    QString expected;  // "ID|ContentTypeId|Title" as the model holds them
};
Fixture* g_fixture = nullptr;

QByteArray GetItemRequest(const QString& url) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><GetItem "
           "xmlns=\"http://schemas.microsoft.com/sharepoint/soap/\"><Url>" +
           url.toUtf8() + "</Url></GetItem></soap:Body></soap:Envelope>";
}

// The peer's reader: the same three fields by internal name.
const char* const kPeerScript = R"(
import resource, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.stdin.buffer).getroot()
ns = "{http://schemas.microsoft.com/sharepoint/soap/}"
values = {}
for f in root.iter(ns + "FieldInformation"):
    values.setdefault(f.get("InternalName"), f.get("Value"))
print("%s|%s|%s" % (values.get("ID"), values.get("ContentTypeId"), values.get("Title")))
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
)";

// curl | python3; the fields read, or empty on failure. peakKb: python's peak.
QString Peer(long* peakKb = nullptr) {
    const QString request = g_fixture->dir + "/getitem.xml";
    const QString script = g_fixture->dir + "/peer.py";
    QProcess p;
    p.start("sh", {"-c",
                   "curl -s -f -X POST -H 'Content-Type: text/xml; charset=utf-8' -H "
                   "'SOAPAction: \"http://schemas.microsoft.com/sharepoint/soap/GetItem\"' "
                   "--data-binary @\"$1\" \"$2\" | python3 \"$3\"",
                   "peer", request, g_fixture->copyURL, script});
    if (!p.waitForFinished(300000) || p.exitCode() != 0)
        return QString();
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
    if (peakKb && lines.size() > 1)
        *peakKb = lines[1].toLong();
    return lines.value(0);
}

QString Fields(CDocPropertiesMgr& m) {
    CDocProperty* title = m.GetProperty("Title");
    return m.GetID() + "|" + m.GetContentTypeID() + "|" + (title ? title->GetValue() : "None");
}

// GetItem and its reader over a manager that knows the columns.
QString Ours(CURLanalyzer& url, CDocPropertiesMgr& m) {
    CGetListItemsCmd_PropValues items(url, &m, false, true);
    if (!CHttpCommand::FakeExecute(items, nullptr))
        return QString();
    return Fields(m);
}

// Everything a first look at the properties asks.
QString OursFull() {
    CURLanalyzer url(g_fixture->docURL);
    CDocPropertiesMgr m;
    if (!m.GetListAndListItems(url, nullptr, true))
        return QString();
    return Fields(m);
}

void BM_Ours(benchmark::State& state) {
    CURLanalyzer url(g_fixture->docURL);
    CDocPropertiesMgr m;
    if (!m.GetList(url, nullptr, true)) {
        state.SkipWithError("columns not loaded");
        return;
    }
    for (auto _ : state)
        if (Ours(url, m) != g_fixture->expected) {
            state.SkipWithError("wrong fields");
            break;
        }
    state.SetBytesProcessed(state.iterations() * g_fixture->answerBytes);
}

void BM_OursFull(benchmark::State& state) {
    for (auto _ : state)
        if (OursFull() != g_fixture->expected) {
            state.SkipWithError("wrong fields");
            break;
        }
    state.SetBytesProcessed(state.iterations() * g_fixture->answerBytes);
}

void BM_CurlEtree(benchmark::State& state) {
    for (auto _ : state)
        if (Peer() != g_fixture->expected) {
            state.SkipWithError("curl or python3 failed");
            break;
        }
    state.SetBytesProcessed(state.iterations() * g_fixture->answerBytes);
}

void InstallHost(CKRHost& host) {
    static char pid;
    host.SetPID(&pid);
    _gPID = &pid;
    _gpCoreHFTMgr = host.Manager();
#define KR_HOST_FN(name, cat, sel, ret, params, args) \
    host.Override(cat, sel, reinterpret_cast<void*>(&kvhost::name));
#include "KRHostSelectors.h"
#undef KR_HOST_FN
    IURLLookup::install(&CCommandURLLookup::Instance());
    CHttpRequestHandler::SetTimeout(300000);
}

// The child run: one load of the columns, then with the peak reset one GetItem;
// prints "fields", the peak and the growth in KiB.
int MeasureOnce(const QString& url) {
    CKRHost::Options o;
    o.loadSettings = false;
    o.strict = false;
    CKRHost host(o);
    InstallHost(host);
    CURLanalyzer target(url);
    CDocPropertiesMgr m;
    if (!m.GetList(target, nullptr, true))
        return 1;
    malloc_trim(0);
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const long base = KV_StatusKb("VmRSS:");
    const QString fields = Ours(target, m);
    const long peak = KV_StatusKb("VmHWM:");
    printf("%s\n%ld\n%ld\n", qPrintable(fields), peak, peak - base);
    CHttpRequestHandler::GetInstance().Clean();
    _gpCoreHFTMgr = nullptr;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (argc == 3 && strcmp(argv[1], "--once") == 0)
        return MeasureOnce(QString::fromUtf8(argv[2]));

    CKRHost::Options o;
    o.loadSettings = false;
    o.strict = false;
    CKRHost host(o);
    InstallHost(host);

    QTemporaryDir dir;
    const QString modelPath = dir.filePath("model.json");
    if (!KV_WriteLargeDocumentModel(modelPath, kDocPath, KV_LargeDocument(kDocumentBytes))) {
        fprintf(stderr, "cannot write the model\n");
        return 1;
    }
    SharePointServer::Options so = SharePointServer::plain();
    so.model = modelPath;
    SharePointServer server(so);
    if (!server.start()) {
        fprintf(stderr, "stand-in: %s\n", qPrintable(server.error()));
        return 1;
    }
    QFile::remove(modelPath);
    Fixture fixture;
    fixture.dir = dir.path();
    fixture.docURL = server.url(kDocPath).toString();
    fixture.copyURL = server.url("/sites/s/_vti_bin/Copy.asmx").toString();
    const QJsonObject doc = server.document(kDocPath);
    fixture.expected =
        QString::number(doc["item"].toInt()) + "|0x010100C5A1B2C3D4E5F60718293A4B5C6D7E8F|";
    g_fixture = &fixture;
    {
        QFile request(dir.filePath("getitem.xml"));
        QFile script(dir.filePath("peer.py"));
        if (!request.open(QIODevice::WriteOnly) || !script.open(QIODevice::WriteOnly))
            return 1;
        request.write(GetItemRequest(fixture.docURL));
        script.write(kPeerScript);
    }
    // The answer's size, as curl receives it.
    {
        QProcess p;
        p.start("sh", {"-c",
                       "curl -s -f -X POST -H 'Content-Type: text/xml; charset=utf-8' "
                       "--data-binary @\"$1\" \"$2\" | wc -c",
                       "size", dir.filePath("getitem.xml"), fixture.copyURL});
        p.waitForFinished(300000);
        fixture.answerBytes = p.readAllStandardOutput().trimmed().toLongLong();
    }
    long peerPeak = 0;
    const QString peer = Peer(&peerPeak), ours = OursFull();
    printf("document %d bytes, GetItem answer %lld bytes\nours %s\npeer %s\n", kDocumentBytes,
           fixture.answerBytes, qPrintable(ours), qPrintable(peer));
    if (ours != fixture.expected || peer != fixture.expected || fixture.answerBytes <= 0) {
        fprintf(stderr, "the fields differ from the model (%s)\n", qPrintable(fixture.expected));
        return 1;
    }

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--once", fixture.docURL});
    child.waitForFinished(300000);
    const QStringList once = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    const double answerKb = fixture.answerBytes / 1024.0;
    const long peakKb = once.value(1).toLong(), growthKb = once.value(2).toLong();

    benchmark::RegisterBenchmark("ours", BM_Ours)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("ours_full", BM_OursFull)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("curl+etree", BM_CurlEtree)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    KV_InitializeRepeated(argc, argv, 5);
    CKV_RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    CHttpRequestHandler::GetInstance().Clean();

    printf("\nproperties of a %d MB document over loopback http (median ms):\n",
           kDocumentBytes >> 20);
    printf("%-12s %10s\n%-12s %10.1f\n%-12s %10.1f\n%-12s %10.1f\n", "", "ms", "ours",
           r.Time("ours"), "ours_full", r.Time("ours_full"), "curl+etree", r.Time("curl+etree"));
    printf("\nours / (curl + python3 xml.etree): %.2f (goal <= 1)\n",
           r.Ratio("ours", "curl+etree"));
    printf("whole load / (curl + python3 xml.etree): %.2f\n", r.Ratio("ours_full", "curl+etree"));
    printf(
        "peak resident (one GetItem in a child run): %ld KiB = %.2f x the answer (goal <= 3); "
        "growth during the call %ld KiB = %.2f x; python3 peer's peak %ld KiB = %.2f x\n",
        peakKb, peakKb / answerKb, growthKb, growthKb / answerKb, peerPeak, peerPeak / answerKb);
    benchmark::Shutdown();
    _gpCoreHFTMgr = nullptr;
    return 0;
}
