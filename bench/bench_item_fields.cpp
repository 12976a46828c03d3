// The item reader over a GetItem answer with many columns: 2 000 and 8 000
// "FieldInformation" fields, each one a property of the manager, in the
// reverse of the manager's order.
//   ours: the answer parsed by the host, then
//         CGetListItemsCmd_PropValues::GetListItemsResult over a manager that
//         knows the columns, under a host whose calls go straight to their
//         implementations;
//   peer: python3's xml.etree over the same answer, keeping the first value of
//         each display name and setting each property from it, timed inside
//         its own process (the interpreter's start left out).
// The reader's time should grow with the fields (8 000 / 2 000 near 4).
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

#include "CDocPropertiesMgr.h"
#include "CGetListContentTypesCmd.h"
#include "CURLanalyzer.h"
#include "bench_host.h"
#include "bench_ratio.h"

namespace {

const int kSizes[] = {2000, 8000};

QByteArray Answer(int n) {
    QByteArray fields =
        "<FieldInformation Type=\"Counter\" DisplayName=\"ID\" InternalName=\"ID\" "
        "Value=\"7\"/><FieldInformation Type=\"ContentTypeId\" DisplayName=\"Content Type ID\" "
        "InternalName=\"ContentTypeId\" Value=\"0x0101\"/>";
    for (int i = n - 1; i >= 0; --i)
        fields += QString(
                      "<FieldInformation Type=\"Text\" DisplayName=\"Column %1\" "
                      "InternalName=\"Column_x0020_%1\" Id=\"{%1}\" Value=\"value %1\"/>")
                      .arg(i)
                      .toUtf8();
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><GetItemResponse "
           "xmlns=\"http://schemas.microsoft.com/sharepoint/soap/\"><GetItemResult>0</"
           "GetItemResult><Fields>" +
           fields + "</Fields><Stream></Stream></GetItemResponse></soap:Body></soap:Envelope>";
}

void Columns(CDocPropertiesMgr& m, int n) {
    for (int i = 0; i < n; ++i) {
        const QString display = QString("Column %1").arg(i);
        CDocProperty* p = m.CreateProperty("Text", display);
        p->SetDisplayName(display);
        p->SetInternalName(QString("Column_x0020_%1").arg(i));
    }
}

std::map<int, QByteArray> g_answers;
QString g_dir;

// The peer: parse, first value per display name, one lookup per property.
const char* const kPeerScript = R"(
import sys, time, xml.etree.ElementTree as ET
data = open(sys.argv[1], "rb").read()
n = int(sys.argv[2])
names = ["Column %d" % i for i in range(n)]
ns = "{http://schemas.microsoft.com/sharepoint/soap/}"
start = time.perf_counter()
root = ET.fromstring(data)
first = {}
for f in root.iter(ns + "FieldInformation"):
    first.setdefault(f.get("DisplayName"), f.get("Value"))
props = {name: first.get(name) for name in names}
elapsed = time.perf_counter() - start
assert props["Column 0"] == "value 0", props["Column 0"]
print(elapsed)
)";

void BM_Ours(benchmark::State& state) {
    const int n = int(state.range(0));
    const QByteArray& xml = g_answers[n];
    CURLanalyzer url("http://127.0.0.1:1/sites/s/Docs/a.pdf");
    CDocPropertiesMgr m;
    Columns(m, n);
    for (auto _ : state) {
        CGetListItemsCmd_PropValues cmd(url, &m, false, true);
        unsigned error = 0;
        cmd.Reply().Reset(KZXMLElementParse(xml.constData(), unsigned(xml.size()), false, &error));
        cmd.GetListItemsResult();
        CDocProperty* first = m.GetProperty("Column 0");
        if (!first || first->GetValue() != "value 0" || m.GetID() != "7") {
            state.SkipWithError("wrong values");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Etree(benchmark::State& state) {
    const int n = int(state.range(0));
    const QString file = g_dir + QString("/answer%1.xml").arg(n);
    for (auto _ : state) {
        QProcess p;
        p.start("python3", {g_dir + "/peer.py", file, QString::number(n)});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            state.SkipWithError("python3 failed");
            break;
        }
        state.SetIterationTime(p.readAllStandardOutput().trimmed().toDouble());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    KV_BenchHost host(false);
    QTemporaryDir dir;
    g_dir = dir.path();
    {
        QFile script(g_dir + "/peer.py");
        if (!script.open(QIODevice::WriteOnly) || script.write(kPeerScript) <= 0)
            return 1;
    }
    for (int n : kSizes) {
        g_answers[n] = Answer(n);
        QFile f(g_dir + QString("/answer%1.xml").arg(n));
        if (!f.open(QIODevice::WriteOnly) || f.write(g_answers[n]) != g_answers[n].size())
            return 1;
    }
    for (int n : kSizes) {
        benchmark::RegisterBenchmark("ours", BM_Ours)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("etree", BM_Etree)
            ->Arg(n)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    KV_InitializeRepeated(argc, argv, 3);
    CKV_RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);

    printf("\nitem reader over a GetItem answer (median ms, parse and read):\n");
    printf("%-8s %10s %10s %8s\n", "fields", "ours", "etree", "ratio");
    for (int n : kSizes) {
        const std::string ours = "ours/" + std::to_string(n), peer = "etree/" + std::to_string(n);
        printf("%-8d %10.2f %10.2f %8.2f\n", n, r.Time(ours), r.Time(peer), r.Ratio(ours, peer));
    }
    printf("growth 8000 / 2000 fields: ours %.2f, etree %.2f (linear: 4)\n",
           r.Ratio("ours/8000", "ours/2000"), r.Ratio("etree/8000", "etree/2000"));
    benchmark::Shutdown();
    return 0;
}
