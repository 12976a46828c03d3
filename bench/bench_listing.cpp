// A WebDAV folder listing of 500 and 5000 entries from the SharePoint stand-in
// (plain http on loopback, the listing built from its in-memory model):
//   ours: CPropfindCmd (Depth 1) and GetDirectoryInfo, under a host whose calls
//         go straight to their implementations (no journal);
//   peer: `curl -X PROPFIND -H 'Depth: 1'` of the same folder, then libxml2
//         parsing the body and collecting the same fields (display name, folder
//         flag, size, modification time).
// Beside them the readers alone on a body fetched once (ReadListing over the
// host tree; libxml2), which shows the client's share without the server's.
// With TZ unset, glibc reads /etc/localtime's status again on every local-time
// conversion (one or more per entry in ours), so the TZ in effect is printed.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "CHttpRequestHandler.h"
#include "CPropfindCmd.h"
#include "CURLanalyzer.h"
#include "SharePointServer.h"
#include "bench_host.h"
#include "bench_ratio.h"
#include "bench_standin.h"

namespace {

const int kSizes[] = {500, 5000};

struct Fixture {
    SharePointServer* server = nullptr;
    QString dir;
    std::map<int, QString> url;      // entries -> folder URL
    std::map<int, QByteArray> body;  // entries -> the body as served
};
Fixture* g_fixture = nullptr;

QString FolderPath(int n) {
    return QString("/sites/a/L%1").arg(n);
}

// One folder per size: every tenth entry a folder, the others small documents.
QByteArray Model() {
    QJsonArray lists, folders, documents;
    for (int n : kSizes) {
        lists.append(QJsonObject{{"path", FolderPath(n)}, {"title", QString("L%1").arg(n)}});
        for (int i = 0; i < n; ++i) {
            const QString base = FolderPath(n) + QString("/entry %1").arg(i, 5, 10, QChar('0'));
            if (i % 10 == 0)
                folders.append(QJsonObject{{"path", base}});
            else
                documents.append(QJsonObject{{"path", base + ".pdf"},
                                             {"text", QString(i % 97 + 1, 'x')},
                                             {"modified", 1313433847 + i * 61}});
        }
    }
    QJsonObject m{
        {"sites", QJsonArray{QJsonObject{{"path", "/"}}, QJsonObject{{"path", "/sites/a"}}}},
        {"lists", lists},
        {"folders", folders},
        {"documents", documents}};
    return QJsonDocument(m).toJson(QJsonDocument::Compact);
}

QByteArray CurlBody(int n) {
    const std::string out = (g_fixture->dir + "/curl.xml").toStdString();
    if (!KV_Spawn({"curl", "-s", "-f", "-X", "PROPFIND", "-H", "Depth: 1", "-o", out,
                   g_fixture->url[n].toStdString()}))
        return QByteArray();
    QFile f(QString::fromStdString(out));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// --- the peer's reader: libxml2 over the body, the same fields kept

struct PeerEntry {
    bool folder = false;
    long long size = 0;
    time_t modified = 0;
};

bool Named(xmlNode* n, const char* local) {
    return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST local) == 0;
}

xmlNode* ChildOf(xmlNode* n, const char* local) {
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (Named(c, local))
            return c;
    return nullptr;
}

std::string TextOf(xmlNode* n) {
    std::string s;
    if (!n)
        return s;
    xmlChar* t = xmlNodeGetContent(n);
    if (t)
        s = reinterpret_cast<const char*>(t);
    xmlFree(t);
    return s;
}

size_t PeerRead(const QByteArray& body) {
    std::map<std::string, PeerEntry> listing;
    xmlDoc* doc =
        xmlReadMemory(body.constData(), body.size(), "listing.xml", nullptr, XML_PARSE_NONET);
    if (!doc)
        return 0;
    bool first = true;
    for (xmlNode* r = xmlDocGetRootElement(doc)->children; r; r = r->next) {
        if (!Named(r, "response"))
            continue;
        if (first) {  // the folder itself
            first = false;
            continue;
        }
        xmlNode* prop = ChildOf(ChildOf(r, "propstat"), "prop");
        const std::string name = TextOf(ChildOf(prop, "displayname"));
        if (name.empty())
            continue;
        PeerEntry e;
        e.folder = TextOf(ChildOf(prop, "isFolder")) == "t";
        if (!e.folder)
            e.size = atoll(TextOf(ChildOf(prop, "getcontentlength")).c_str());
        struct tm tm {};
        const std::string when = TextOf(ChildOf(prop, "getlastmodified"));
        if (strptime(when.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm))
            e.modified = timegm(&tm);
        listing[name] = e;
    }
    xmlFreeDoc(doc);
    return listing.size();
}

// --- ours

size_t OursFetch(int n) {
    CURLanalyzer url(g_fixture->url[n]);
    CPropfindCmd cmd(url, 1);
    if (!CHttpCommand::FakeExecute(cmd, nullptr))
        return 0;
    DirectoryListing listing;
    cmd.GetDirectoryInfo(listing);
    return listing.size();
}

size_t OursRead(int n, const QByteArray& body) {
    unsigned error = 0;
    XMLElement tree(body.constData(), unsigned(body.size()), false, &error);
    DirectoryListing listing;
    CPropfindCmd::ReadListing(tree, g_fixture->url[n], listing);
    return listing.size();
}

size_t Expected(int n) {
    return size_t(n);
}

void BM_Ours(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state)
        if (OursFetch(n) != Expected(n)) {
            state.SkipWithError("wrong listing");
            break;
        }
}

void BM_CurlLibxml2(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state)
        if (PeerRead(CurlBody(n)) != Expected(n)) {
            state.SkipWithError("curl or libxml2 failed");
            break;
        }
}

void BM_OursReadOnly(benchmark::State& state) {
    const int n = int(state.range(0));
    const QByteArray& body = g_fixture->body[n];
    for (auto _ : state)
        benchmark::DoNotOptimize(OursRead(n, body));
}

void BM_Libxml2ReadOnly(benchmark::State& state) {
    const QByteArray& body = g_fixture->body[int(state.range(0))];
    for (auto _ : state)
        benchmark::DoNotOptimize(PeerRead(body));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    KV_BenchHost bench(false);

    QTemporaryDir dir;
    std::unique_ptr<SharePointServer> standIn = KV_StandIn(QDir(dir.path()), Model());
    if (!standIn)
        return 1;
    SharePointServer& server = *standIn;
    Fixture fixture;
    fixture.server = &server;
    fixture.dir = dir.path();
    g_fixture = &fixture;
    for (int n : kSizes) {
        fixture.url[n] = server.url(FolderPath(n)).toString();
        fixture.body[n] = CurlBody(n);
        // Both readers must see every entry, and ours must cost one PROPFIND.
        server.clearRequests();
        const size_t ours = OursFetch(n), peer = PeerRead(fixture.body[n]);
        const QList<SharePointServer::Request> log = server.requests();
        printf("%d entries: body %d bytes; ours %zu, libxml2 %zu; requests %d (%s)\n", n,
               int(fixture.body[n].size()), ours, peer, int(log.size()),
               log.isEmpty() ? "" : qPrintable(log.first().method()));
        if (ours != Expected(n) || peer != Expected(n) || log.size() != 1) {
            fprintf(stderr, "the listings differ from the model\n");
            return 1;
        }
    }

    for (int n : kSizes) {
        benchmark::RegisterBenchmark("ours", BM_Ours)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("curl+libxml2", BM_CurlLibxml2)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ours_read", BM_OursReadOnly)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("libxml2_read", BM_Libxml2ReadOnly)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
    }
    KV_InitializeRepeated(argc, argv, 5);
    CKV_RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    CHttpRequestHandler::GetInstance().Clean();

    const char* tz = getenv("TZ");
    printf("\nlisting over loopback http (median ms), TZ %s:\n", tz ? tz : "unset");
    printf("%-8s %10s %14s %8s %12s %14s %8s\n", "entries", "ours", "curl+libxml2", "ratio",
           "ours read", "libxml2 read", "ratio");
    for (int n : kSizes) {
        const std::string a = "/" + std::to_string(n);
        printf("%-8d %10.2f %14.2f %8.2f %12.2f %14.2f %8.2f\n", n, r.Time("ours" + a),
               r.Time("curl+libxml2" + a), r.Ratio("ours" + a, "curl+libxml2" + a),
               r.Time("ours_read" + a), r.Time("libxml2_read" + a),
               r.Ratio("ours_read" + a, "libxml2_read" + a));
    }
    printf("\nours / (curl + libxml2) at 5000: %.2f (goal <= 1.5)\n",
           r.Ratio("ours/5000", "curl+libxml2/5000"));
    printf("ours 5000 / ours 500: %.2f (goal <= 12); readers alone %.2f\n",
           r.Ratio("ours/5000", "ours/500"), r.Ratio("ours_read/5000", "ours_read/500"));
    benchmark::Shutdown();
    return 0;
}
