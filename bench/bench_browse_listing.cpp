// Entering a folder of 5000 entries (files of 40 extensions and folders) in
// the browse window, from the request to the filled table:
//   ours: CSPSiteBrowseDlg::OpenBrowserListItem on the folder's row (PROPFIND
//         through the request engine, GetDirectoryInfo, RefreshDirectoryInfoList
//         with its icons, dates and sizes), under a host whose calls go
//         straight to their implementations (no journal);
//   peer: `curl -X PROPFIND -H 'Depth: 1'` of the same folder, plus a bare
//         QTableWidget filled with the same 5000 x 3 texts and one cached icon.
// Beside them the fills alone: RefreshDirectoryInfoList over the listing the
// window holds, and the bare fill. The stand-in answers from its model; the
// icons come from a small theme made here (one icon per generic type), so
// that every extension finds one as on a desktop. Peak resident growth of
// one entering and of one bare fill is reported.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    QStringList texts[3];  // the table's texts, as the window shows them
    int rows = 0;
};
Fixture* g = nullptr;

QByteArray Model() {
    QJsonArray folders, documents;
    for (int i = 0; i < kEntries; ++i) {
        const QString base = kFolder + QString("/entry %1").arg(i, 5, 10, QChar('0'));
        if (i % 25 == 0)
            folders.append(QJsonObject{{"path", base}});
        else
            documents.append(QJsonObject{{"path", base + "." + kExtensions[i % 40]},
                                         {"text", QString(i % 3000 + 1, 'x')},
                                         {"modified", 1313433847 + i * 61}});
    }
    QJsonObject m{
        {"sites", QJsonArray{QJsonObject{{"path", "/"}}, QJsonObject{{"path", "/sites/a"}}}},
        {"lists", QJsonArray{QJsonObject{{"path", kFolder}, {"title", "Big"}}}},
        {"folders", folders},
        {"documents", documents}};
    return QJsonDocument(m).toJson(QJsonDocument::Compact);
}

// An icon theme of the generic type icons, searched first.
bool MakeTheme(const QString& root) {
    if (!QDir(root).mkpath("bench/32"))
        return false;
    QFile index(root + "/bench/index.theme");
    if (!index.open(QIODevice::WriteOnly))
        return false;
    index.write("[Icon Theme]\nName=bench\nDirectories=32\n[32]\nSize=32\n");
    index.close();
    QImage image(32, 32, QImage::Format_ARGB32);
    int hue = 0;
    for (const char* name : kGenericIcons) {
        image.fill(QColor::fromHsv((hue += 31) % 360, 200, 200));
        if (!image.save(root + "/bench/32/" + name + ".png"))
            return false;
    }
    QIcon::setThemeSearchPaths({root});
    QIcon::setThemeName("bench");
    return true;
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

void BM_Ours(benchmark::State& state) {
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

void BM_OursFill(benchmark::State& state) {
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

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    KV_BenchHost bench(false);

    QTemporaryDir dir;
    if (!MakeTheme(dir.filePath("icons")))
        return 1;
    std::unique_ptr<SharePointServer> standIn = KV_StandIn(QDir(dir.path()), Model());
    if (!standIn)
        return 1;
    SharePointServer& server = *standIn;
    Fixture fixture;
    fixture.dir = dir.path();
    fixture.siteURL = server.url(kSite).toString();
    fixture.folderURL = server.url(kFolder).toString();
    g = &fixture;

    // The window's own texts are the bare fill's; one entering costs one PROPFIND.
    {
        CSPSiteBrowseDlg dlg(fixture.siteURL, false, nullptr, true, false);
        const int row = FolderRow(dlg);
        server.clearRequests();
        dlg.OpenBrowserListItem(KZ_UINT(row));
        const int requests = server.requests().size();
        QTableWidget* t = dlg.DirectoryTable();
        int themed = 0;
        for (int r = dlg.ParentChain().empty() ? 0 : 1; r < t->rowCount(); ++r) {
            for (int c = 0; c < 3; ++c)
                fixture.texts[c] << (t->item(r, c) ? t->item(r, c)->text() : QString());
            ++fixture.rows;
        }
        for (const char* ext : kExtensions) {
            CImageProvider icons(nullptr);
            themed += !icons.GetImageFromSys(QString(".") + ext).isNull();
        }
        printf(
            "folder row %d; %d rows listed (%d entries); %d request(s); %d of 40 extensions "
            "with a theme icon\n",
            row, fixture.rows, kEntries, requests, themed);
        if (row < 0 || fixture.rows != kEntries || requests != 1 || !Curl())
            return 1;
    }

    benchmark::RegisterBenchmark("ours_enter", BM_Ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("curl+bare_fill", BM_CurlAndBareFill)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("curl", BM_Curl)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ours_fill", BM_OursFill)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_fill", BM_BareFill)->Unit(benchmark::kMillisecond);
    KV_InitializeRepeated(argc, argv, 5);
    CKV_RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);

    const long oursKb = KV_PeakGrowthKb([] {
        CSPSiteBrowseDlg dlg(g->siteURL, false, nullptr, true, false);
        dlg.OpenBrowserListItem(KZ_UINT(FolderRow(dlg)));
    });
    const long bareKb = KV_PeakGrowthKb([] {
        QTableWidget table(0, 3);
        BareFill(table, QIcon(":/imagessp/foldericon"));
    });
    CHttpRequestHandler::GetInstance().Clean();

    printf("\nentering a %d-entry folder (median ms):\n", kEntries);
    printf("  ours %.2f; curl + bare fill %.2f (curl %.2f): ratio %.2f (goal <= 1.5)\n",
           r.Time("ours_enter"), r.Time("curl+bare_fill"), r.Time("curl"),
           r.Ratio("ours_enter", "curl+bare_fill"));
    printf("  fill alone: ours %.2f, bare %.2f: ratio %.2f (goal <= 1.3)\n", r.Time("ours_fill"),
           r.Time("bare_fill"), r.Ratio("ours_fill", "bare_fill"));
    printf(
        "  peak resident growth: entering %ld KiB (the site's root listed first), bare fill "
        "%ld KiB\n",
        oursKb, bareKb);
    benchmark::Shutdown();
    return 0;
}
