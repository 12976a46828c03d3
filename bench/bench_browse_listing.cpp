// Entering a folder of 5000 entries (files of 40 extensions and folders) in
// the browse window, from the request to the filled table:
//   ours: CSPSiteBrowseDlg::OpenBrowserListItem on the folder's row (PROPFIND
//         through the request engine, GetDirectoryInfo, RefreshDirectoryInfoList
//         with its icons, dates and sizes), under a host whose calls go
//         straight to their implementations (no journal);
//   peer: `curl -X PROPFIND -H 'Depth: 1'` of the same folder, plus a bare
//         QTableWidget filled with the same 5000 x 3 texts and one cached icon.
// Beside them the fills alone: RefreshDirectoryInfoList over the listing the
// window holds, and the bare fill. The stand-in answers from its model. Ours
// runs with either of two icon themes made here: "theme" has one icon per
// generic type, so that every extension finds one as on a desktop; "none"
// has no icon at all, as outside a full desktop, so that every type takes the
// style's file icon. Peak resident growth of one entering (each theme) and of
// one bare fill is reported, each measured in a run of this program of its
// own.
// The runs above find the process's MIME and icon caches warm. The first
// entering of a folder in a process, with those caches cold, is timed apart:
// each run a process of its own, started from here, that lists the site's
// root (as a new place's page does) and then enters the folder; beside it a
// process of its own that runs curl and the bare fill, its icon made in the
// timed part. They run interleaved, COLD_RUNS times (7); medians.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

#include "CHttpRequestHandler.h"
#include "CSPSiteBrowseDlg.h"
#include "SharePointServer.h"
#include "bench_host.h"
#include "bench_ratio.h"
#include "bench_standin.h"

namespace {

const int kEntries = 5000;
const char* const kExtensions[] = {"pdf", "docx", "xlsx", "pptx", "txt",  "png",  "jpg", "gif",
                                   "zip", "gz",   "html", "xml",  "csv",  "json", "md",  "odt",
                                   "ods", "odp",  "rtf",  "svg",  "bmp",  "tif",  "mp3", "mp4",
                                   "wav", "avi",  "mov",  "c",    "cpp",  "h",    "py",  "js",
                                   "css", "sh",   "log",  "ini",  "ppdf", "eml",  "msg", "7z"};
const char* const kGenericIcons[] = {
    "x-office-document", "x-office-spreadsheet", "x-office-presentation",
    "text-x-generic",    "image-x-generic",      "package-x-generic",
    "text-html",         "text-x-script",        "audio-x-generic",
    "video-x-generic",   "application-x-generic"};

const QString kSite = "/sites/a/";
const QString kFolder = "/sites/a/Big";

struct Fixture {
    QString dir;
    QString folderURL;
    QString siteURL;
    QStringList texts[3];  // the table's texts, made from the model
    int rows = 0;
};
Fixture* g = nullptr;

// Entry i of the big folder: every 25th a folder, the others files of i % 3000
// + 1 bytes; the names sort as the numbers do.
QString EntryName(int i) {
    const QString name = QString("entry %1").arg(i, 5, 10, QChar('0'));
    return i % 25 == 0 ? name : name + "." + kExtensions[i % 40];
}
bool IsFolder(int i) {
    return i % 25 == 0;
}
int EntryBytes(int i) {
    return i % 3000 + 1;
}
qint64 EntryModified(int i) {
    return 1313433847 + i * 61;
}

// The rows the window is to show, worked out from the model: the name, the
// local modification time as "yyyy/MM/dd        hh:mm:ss", and for files the
// size in KiB rounded up.
void MakeTexts(Fixture& f) {
    for (int i = 0; i < kEntries; ++i) {
        f.texts[0] << EntryName(i);
        f.texts[1] << QDateTime::fromSecsSinceEpoch(EntryModified(i))
                          .toString("yyyy/MM/dd        hh:mm:ss");
        f.texts[2] << (IsFolder(i) ? QString()
                                   : QString("%1 KB").arg((EntryBytes(i) + 1023) / 1024));
    }
    f.rows = kEntries;
}

QByteArray Model() {
    QJsonArray folders, documents;
    for (int i = 0; i < kEntries; ++i) {
        const QString path = kFolder + "/" + EntryName(i);
        if (IsFolder(i))
            folders.append(QJsonObject{{"path", path}, {"modified", EntryModified(i)}});
        else
            documents.append(QJsonObject{{"path", path},
                                         {"text", QString(EntryBytes(i), 'x')},
                                         {"modified", EntryModified(i)}});
    }
    QJsonObject m{
        {"sites", QJsonArray{QJsonObject{{"path", "/"}}, QJsonObject{{"path", "/sites/a"}}}},
        {"lists", QJsonArray{QJsonObject{{"path", kFolder}, {"title", "Big"}}}},
        {"folders", folders},
        {"documents", documents}};
    return QJsonDocument(m).toJson(QJsonDocument::Compact);
}

// Two icon themes, the only ones searched: "bench" of the generic type icons
// and "bare" without any icon.
bool MakeThemes(const QString& root) {
    for (const char* theme : {"bench", "bare"}) {
        if (!QDir(root).mkpath(QString(theme) + "/32"))
            return false;
        QFile index(root + "/" + theme + "/index.theme");
        if (!index.open(QIODevice::WriteOnly))
            return false;
        index.write("[Icon Theme]\nName=" + QByteArray(theme) +
                    "\nDirectories=32\n[32]\nSize=32\n");
    }
    QImage image(32, 32, QImage::Format_ARGB32);
    int hue = 0;
    for (const char* name : kGenericIcons) {
        image.fill(QColor::fromHsv((hue += 31) % 360, 200, 200));
        if (!image.save(root + "/bench/32/" + name + ".png"))
            return false;
    }
    QIcon::setThemeSearchPaths({root});
    QIcon::setFallbackSearchPaths({});
    return true;
}

// The theme that has the icons, or the one that has none.
void UseTheme(bool icons) {
    QIcon::setThemeName(icons ? "bench" : "bare");
}

bool Curl() {
    return KV_Spawn({"curl", "-s", "-f", "-X", "PROPFIND", "-H", "Depth: 1", "-o",
                     (g->dir + "/curl.xml").toStdString(), g->folderURL.toStdString()});
}

// The bare fill: the same texts, one icon made once.
void BareFill(QTableWidget& table, const QIcon& icon) {
    table.clearContents();
    table.setRowCount(0);
    table.setRowCount(g->rows);
    for (int r = 0; r < g->rows; ++r) {
        table.setItem(r, 0, new QTableWidgetItem(icon, g->texts[0][r]));
        table.setItem(r, 1, new QTableWidgetItem(g->texts[1][r]));
        table.setItem(r, 2, new QTableWidgetItem(g->texts[2][r]));
    }
}

// A window on the site's root, with the row of the big folder.
int FolderRow(CSPSiteBrowseDlg& dlg) {
    if (!dlg.GetSpecifiedDirInfo(g->siteURL, true))
        return -1;
    dlg.RefreshDirectoryInfoList();
    for (int r = 0; r < dlg.DirectoryTable()->rowCount(); ++r)
        if (dlg.DirectoryTable()->item(r, 0)->text() == "Big")
            return r;
    return -1;
}

// The window's listed rows, other than the parent row.
int ListedRows(CSPSiteBrowseDlg& dlg) {
    return dlg.DirectoryTable()->rowCount() - (dlg.ParentChain().empty() ? 0 : 1);
}

void BM_Ours(benchmark::State& state, bool icons) {
    UseTheme(icons);
    for (auto _ : state) {
        state.PauseTiming();
        auto* dlg = new CSPSiteBrowseDlg(g->siteURL, false, nullptr, true, false);
        const int row = FolderRow(*dlg);
        state.ResumeTiming();
        dlg->OpenBrowserListItem(KZ_UINT(row));
        state.PauseTiming();
        const bool ok = row >= 0 && ListedRows(*dlg) == g->rows;
        delete dlg;
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("wrong table");
            break;
        }
    }
}

void BM_CurlAndBareFill(benchmark::State& state) {
    QTableWidget table(0, 3);
    const QIcon icon(":/imagessp/foldericon");
    for (auto _ : state) {
        if (!Curl()) {
            state.SkipWithError("curl failed");
            break;
        }
        BareFill(table, icon);
    }
}

void BM_Curl(benchmark::State& state) {
    for (auto _ : state)
        if (!Curl()) {
            state.SkipWithError("curl failed");
            break;
        }
}

void BM_OursFill(benchmark::State& state, bool icons) {
    UseTheme(icons);
    CSPSiteBrowseDlg dlg(g->siteURL, false, nullptr, true, false);
    const int row = FolderRow(dlg);
    dlg.OpenBrowserListItem(KZ_UINT(row));
    for (auto _ : state)
        dlg.RefreshDirectoryInfoList();
    if (ListedRows(dlg) != g->rows)
        state.SkipWithError("wrong table");
}

void BM_BareFill(benchmark::State& state) {
    QTableWidget table(0, 3);
    const QIcon icon(":/imagessp/foldericon");
    for (auto _ : state)
        BareFill(table, icon);
}

// A cold run in a process of its own ("ours-theme", "ours-none" or "peer"):
// prints the elapsed milliseconds of the first entering, 0 on failure.
int ColdChild(const char* kind, const QString& dir, const QString& siteURL,
              const QString& folderURL) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "bench_browse_listing";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    KV_BenchHost bench(false);
    QIcon::setThemeSearchPaths({dir + "/icons"});
    QIcon::setFallbackSearchPaths({});
    Fixture fixture;
    fixture.dir = dir;
    fixture.siteURL = siteURL;
    fixture.folderURL = folderURL;
    MakeTexts(fixture);
    g = &fixture;
    double ms = 0;
    if (std::string(kind) == "peer") {
        QTableWidget table(0, 3);
        QElapsedTimer t;
        t.start();
        const bool ok = Curl();
        BareFill(table, QIcon(":/imagessp/foldericon"));
        ms = ok ? t.nsecsElapsed() / 1e6 : 0;
    } else {
        UseTheme(std::string(kind) == "ours-theme");
        CSPSiteBrowseDlg dlg(siteURL, false, nullptr, true, false);
        const int row = FolderRow(dlg);
        QElapsedTimer t;
        t.start();
        dlg.OpenBrowserListItem(KZ_UINT(row));
        ms = t.nsecsElapsed() / 1e6;
        if (row < 0 || ListedRows(dlg) != g->rows)
            ms = 0;
    }
    printf("%.3f\n", ms);
    fflush(stdout);
    _exit(0);  // the teardown is not measured
}

// One cold run; its milliseconds, 0 on failure.
double ColdRun(const char* kind) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QCoreApplication::applicationFilePath(),
            {"--cold", kind, g->dir, g->siteURL, g->folderURL});
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return 0;
    }
    return p.readAllStandardOutput().trimmed().toDouble();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--cold")
        return ColdChild(argv[2], argv[3], argv[4], argv[5]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    KV_BenchHost bench(false);

    QTemporaryDir dir;
    if (!MakeThemes(dir.filePath("icons")))
        return 1;
    std::unique_ptr<SharePointServer> standIn = KV_StandIn(QDir(dir.path()), Model());
    if (!standIn)
        return 1;
    SharePointServer& server = *standIn;
    Fixture fixture;
    fixture.dir = dir.path();
    fixture.siteURL = server.url(kSite).toString();
    fixture.folderURL = server.url(kFolder).toString();
    MakeTexts(fixture);
    g = &fixture;

    // Memory first, each figure in a run of its own. A window that lists the
    // site's root comes first, so that the figures leave out what the first
    // request and the first window set up once per process.
    {
        CSPSiteBrowseDlg dlg(fixture.siteURL, false, nullptr, true, false);
        if (FolderRow(dlg) < 0)
            return 1;
    }
    long oursKb[2];
    for (bool icons : {true, false})
        oursKb[icons] = KV_PeakGrowthKb([icons] {
            UseTheme(icons);
            CSPSiteBrowseDlg dlg(g->siteURL, false, nullptr, true, false);
            dlg.OpenBrowserListItem(KZ_UINT(FolderRow(dlg)));
        });
    const long bareKb = KV_PeakGrowthKb([] {
        QTableWidget table(0, 3);
        BareFill(table, QIcon(":/imagessp/foldericon"));
    });

    // The window shows the bare fill's texts; one entering costs one PROPFIND.
    {
        UseTheme(true);
        CSPSiteBrowseDlg dlg(fixture.siteURL, false, nullptr, true, false);
        const int row = FolderRow(dlg);
        server.clearRequests();
        dlg.OpenBrowserListItem(KZ_UINT(row));
        const int requests = server.requests().size();
        QTableWidget* t = dlg.DirectoryTable();
        int themed = 0, bare = 0, same = 0;
        const int first = dlg.ParentChain().empty() ? 0 : 1;
        for (int r = 0; r < kEntries && first + r < t->rowCount(); ++r) {
            bool equal = true;
            for (int c = 0; c < 3; ++c) {
                QTableWidgetItem* item = t->item(first + r, c);
                equal = equal && (item ? item->text() : QString()) == fixture.texts[c][r];
            }
            same += equal;
        }
        for (bool icons : {true, false}) {
            UseTheme(icons);
            for (const char* ext : kExtensions) {
                CImageProvider provider(nullptr);
                (icons ? themed : bare) += !provider.GetImageFromSys(QString(".") + ext).isNull();
            }
        }
        printf(
            "folder row %d; %d rows listed, %d of %d entries as the model has them; %d "
            "request(s); extensions with an icon: %d of 40 in theme \"bench\", %d in theme "
            "\"bare\"\n",
            row, ListedRows(dlg), same, kEntries, requests, themed, bare);
        if (row < 0 || ListedRows(dlg) != kEntries || same != kEntries || requests != 1 ||
            themed != 40 || bare != 0 || !Curl())
            return 1;
    }

    // The first entering in a fresh process, beside the peer's fresh process.
    std::map<std::string, std::vector<double>> cold;
    const int coldRuns = qEnvironmentVariableIntValue("COLD_RUNS") > 0
                             ? qEnvironmentVariableIntValue("COLD_RUNS")
                             : 7;
    const char* const coldKinds[] = {"ours-theme", "ours-none", "peer"};
    for (int run = 0; KV_PeakChildCall() == 0 && run < coldRuns; ++run)
        for (const char* kind : coldKinds) {
            const double ms = ColdRun(kind);
            if (ms <= 0) {
                fprintf(stderr, "the cold run %s failed\n", kind);
                return 1;
            }
            cold[kind].push_back(ms);
        }

    benchmark::RegisterBenchmark("ours_enter/theme", BM_Ours, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ours_enter/none", BM_Ours, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("curl+bare_fill", BM_CurlAndBareFill)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("curl", BM_Curl)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ours_fill/theme", BM_OursFill, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ours_fill/none", BM_OursFill, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_fill", BM_BareFill)->Unit(benchmark::kMillisecond);
    KV_InitializeRepeated(argc, argv, 5);
    CKV_RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    CHttpRequestHandler::GetInstance().Clean();

    printf("\nentering a %d-entry folder (median ms): curl + bare fill %.2f (curl %.2f)\n",
           kEntries, r.Time("curl+bare_fill"), r.Time("curl"));
    for (const char* theme : {"theme", "none"}) {
        const std::string enter = std::string("ours_enter/") + theme;
        const std::string fill = std::string("ours_fill/") + theme;
        printf(
            "  icons from %-5s ours %.2f: ratio %.2f (goal <= 1.5); fill alone: ours %.2f, "
            "bare %.2f: ratio %.2f (goal <= 1.3)\n",
            theme, r.Time(enter), r.Ratio(enter, "curl+bare_fill"), r.Time(fill),
            r.Time("bare_fill"), r.Ratio(fill, "bare_fill"));
    }
    const double coldPeer = KV_Median(cold["peer"]);
    printf(
        "first entering in a fresh process, MIME and icon caches cold (median of %d, ms): curl + "
        "bare fill %.2f\n",
        coldRuns, coldPeer);
    for (const char* theme : {"theme", "none"}) {
        const double ours = KV_Median(cold[std::string("ours-") + theme]);
        printf("  icons from %-5s ours %.2f: ratio %.2f\n", theme, ours,
               coldPeer > 0 ? ours / coldPeer : 0);
    }
    printf(
        "  peak resident growth: entering %ld KiB with the theme, %ld KiB with none (the site's "
        "root listed first), bare fill %ld KiB\n",
        oursKb[1], oursKb[0], bareKb);
    benchmark::Shutdown();
    return 0;
}
