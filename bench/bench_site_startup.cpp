// The plug-in's start-up with many registered sites: PIInit under a host whose
// settings hold N sites, each with 20 recent and 5 pinned folders (the host's
// calls go straight to their implementations, no journal), beside a loop that
// makes the same settings reads and Open-place additions through the same
// host functions and does nothing else. PIInit runs once per process (its
// registry is loaded once), so every run is a process of its own, started
// from here with the settings prepared for it; each times itself. The peer
// builds one icon for all places, as PIInit does; a second peer, which builds
// each place's icon as PIInit once did, is shown for reference. Each run also
// splits its time: the settings reads (PIInit's come with the registry's
// load), the place additions, and the rest of PIInit (start page, tool bar,
// ribbon, callback records), which the peer does not do.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

#include "CFrameSeams.h"
#include "CFrameSeamsSites.h"
#include "KRPIMain.h"
#include "bench_host.h"
#include "bench_ratio.h"

// The site seam's file is linked in, as the module takes the whole library.
void (*volatile g_linkSeams)() = &InstallSiteSeams;

namespace {

const int kRecent = 20, kPinned = 5, kRuns = 9;
const QString kSection = "SharePoint/Sites";

QString SiteURL(int i) {
    return QString("https://sp%1.example/sites/team%2/").arg(i % 7).arg(i, 4, 10, QChar('0'));
}

QString EntryName(qint64 time, const QString& name) {
    return QString::fromLatin1(
        (QString::number(time) + "@" + name).toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

// The host's settings file for n sites.
QByteArray Settings(int n) {
    QJsonArray sections, sites;
    for (int i = 0; i < n; ++i) {
        const QString url = SiteURL(i);
        // Store order differs from time order.
        sites.append(QJsonArray{EntryName(1700000000 + (i * 37) % n, url), url});
    }
    sections.append(QJsonObject{{"section", kSection}, {"entries", sites}});
    for (int i = 0; i < n; ++i) {
        QJsonArray recent, pinned;
        for (int f = 0; f < kRecent; ++f)
            recent.append(QJsonArray{EntryName(1700000000 + f, QString("Folder %1").arg(f)),
                                     SiteURL(i) + QString("Docs/Folder %1/").arg(f)});
        for (int f = 0; f < kPinned; ++f)
            pinned.append(QJsonArray{EntryName(1700000000 + f, QString("Pinned %1").arg(f)),
                                     SiteURL(i) + QString("Docs/Pinned %1/").arg(f)});
        const QString section = kSection + "/" + SiteURL(i);
        sections.append(QJsonObject{{"section", section}, {"entries", recent}});
        sections.append(QJsonObject{{"section", section + "/Pinned"}, {"entries", pinned}});
    }
    return QJsonDocument(sections).toJson(QJsonDocument::Compact);
}

std::wstring W(const QString& s) {
    return s.toStdWString();
}

QString Q(_t_KZ_WideString* ws) {
    return QString::fromWCharArray(KZWideStringCastToLPCWSTR(ws));
}

QWidget* NoPage(QWidget*, void*) {
    return nullptr;
}
void NoDestroy(QWidget*, void*) {}

// One folder section: every entry's name and value; the first m - 10 names
// of the recent list a second time.
void ReadFolders(const QString& section, bool recent) {
    const std::wstring s = W(section);
    const int m = KRRegistryCountEntries(s.c_str());
    for (int j = 0; j < m; ++j) {
        _t_KZ_WideString *name = nullptr, *value = nullptr;
        if (KRRegistryGetEntryName(s.c_str(), j, &name))
            KRRegistryReadString(s.c_str(), KZWideStringCastToLPCWSTR(name), &value);
        KZWideStringDestroy(name);
        if (value)
            KZWideStringDestroy(value);
    }
    for (int j = 0; recent && j < m - 10; ++j) {
        _t_KZ_WideString* name = nullptr;
        KRRegistryGetEntryName(s.c_str(), j, &name);
        KZWideStringDestroy(name);
    }
}

// A child run's split: the settings reads and the place additions.
qint64 s_readsNs = 0, s_placesNs = 0;

// The peer: the same reads and place additions, nothing else; its icon built
// for each place, or once for all.
int PeerStartup(bool oneIcon) {
    QElapsedTimer timer;
    timer.start();
    const std::wstring section = W(kSection);
    const int n = KRRegistryCountEntries(section.c_str());
    QStringList urls;
    for (int i = 0; i < n; ++i) {
        _t_KZ_WideString *name = nullptr, *value = nullptr;
        if (KRRegistryGetEntryName(section.c_str(), i, &name) &&
            KRRegistryReadString(section.c_str(), KZWideStringCastToLPCWSTR(name), &value))
            urls << Q(value);
        KZWideStringDestroy(name);
        if (value)
            KZWideStringDestroy(value);
    }
    for (const QString& url : urls) {
        ReadFolders(kSection + "/" + url, true);
        ReadFolders(kSection + "/" + url + "/Pinned", false);
    }
    s_readsNs = timer.nsecsElapsed();
    QIcon shared;
    if (oneIcon)
        shared.addFile(":/imagessp/sharepoint", QSize(-1, -1), QIcon::Normal, QIcon::On);
    for (const QString& url : urls) {
        _t_KZ_WideString* client = KZWideStringNew();
        KZWideStringFill(client, W(url).c_str());
        QIcon icon = shared;
        if (!oneIcon)
            icon.addFile(":/imagessp/sharepoint", QSize(-1, -1), QIcon::Normal, QIcon::On);
        KRAppAddBackstageOpenPlace(nullptr, -1, icon, url, "sharepoint", &NoPage, &NoDestroy,
                                   client);
    }
    s_placesNs = timer.nsecsElapsed() - s_readsNs;
    return urls.size();
}

// PIInit's own seams, timed: the registry's load and its URLs, and each place.
QStringList (*s_siteURLs)() = nullptr;
void (*s_addPlace)(const QString&) = nullptr;

QStringList TimedSiteURLs() {
    QElapsedTimer t;
    t.start();
    const QStringList urls = s_siteURLs();
    s_readsNs += t.nsecsElapsed();
    return urls;
}

void TimedAddPlace(const QString& url) {
    QElapsedTimer t;
    t.start();
    s_addPlace(url);
    s_placesNs += t.nsecsElapsed();
}

// A child run: "ours N", "peer N" or "peer1 N" with the settings under XDG_CONFIG_HOME.
// Prints the elapsed nanoseconds, the places made, and the nanoseconds of the
// settings reads and of the place additions.
int Child(int argc, char** argv) {
    const bool ours = std::string(argv[2]) == "ours";
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    KV_BenchHost bench(true);
    CKRHost& host = bench.Host();
    CKR_PIMain plugin;
    s_siteURLs = CFrameSeams::SiteURLs;
    s_addPlace = CFrameSeams::AddNewSiteEntryPage;
    CFrameSeams::SiteURLs = &TimedSiteURLs;
    CFrameSeams::AddNewSiteEntryPage = &TimedAddPlace;
    QElapsedTimer timer;
    timer.start();
    if (ours)
        host.RunEntryProtocol(&plugin);
    else
        PeerStartup(std::string(argv[2]) == "peer1");
    const qint64 ns = timer.nsecsElapsed();
    printf("%lld %d %lld %lld\n", (long long)ns, int(host.OpenPlaces().size()),
           (long long)s_readsNs, (long long)s_placesNs);
    fflush(stdout);
    _exit(0);  // the host's and the plug-in's teardown are not measured
}

struct Run {
    double ms = 0, readsMs = 0, placesMs = 0;
    int places = -1;
};

Run RunChild(const QString& self, const QString& config, const char* kind, int n) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    p.setProcessEnvironment(env);
    p.start(self, {"--child", kind, QString::number(n)});
    Run r;
    if (!p.waitForFinished(120000))
        return r;
    const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
    if (out.size() == 4) {
        r.ms = out[0].toDouble() / 1e6;
        r.places = out[1].toInt();
        r.readsMs = out[2].toDouble() / 1e6;
        r.placesMs = out[3].toDouble() / 1e6;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--child")
        return Child(argc, argv);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const int sizes[] = {200, 400};
    std::map<int, QString> configs;
    for (int n : sizes) {
        const QString config = dir.filePath(QString("config%1").arg(n));
        QDir().mkpath(config + "/kavri-reader-host");
        QFile f(config + "/kavri-reader-host/settings.json");
        if (!f.open(QIODevice::WriteOnly) || f.write(Settings(n)) < 0)
            return 1;
        configs[n] = config;
    }
    const QString self = QCoreApplication::applicationFilePath();
    std::map<std::string, std::vector<double>> times, reads, places, rest;
    for (int run = 0; run < kRuns; ++run)
        for (int n : sizes)
            for (const char* kind : {"ours", "peer", "peer1"}) {
                const Run r = RunChild(self, configs[n], kind, n);
                if (r.places != n) {
                    fprintf(stderr, "%s %d: %d places, expected %d\n", kind, n, r.places, n);
                    return 1;
                }
                const std::string key = std::string(kind) + std::to_string(n);
                times[key].push_back(r.ms);
                reads[key].push_back(r.readsMs);
                places[key].push_back(r.placesMs);
                rest[key].push_back(r.ms - r.readsMs - r.placesMs);
            }
    printf("start-up with N sites of %d recent and %d pinned folders (median of %d runs, ms):\n",
           kRecent, kPinned, kRuns);
    printf("%-6s %12s %16s %8s %20s %8s\n", "sites", "PIInit", "peer, one icon", "ratio",
           "peer, icon per place", "ratio");
    for (int n : sizes) {
        const std::string at = std::to_string(n);
        const double ours = KV_Median(times["ours" + at]);
        const double peer1 = KV_Median(times["peer1" + at]);
        const double peer = KV_Median(times["peer" + at]);
        printf("%-6d %12.2f %16.2f %8.2f %20.2f %8.2f\n", n, ours, peer1,
               peer1 > 0 ? ours / peer1 : 0, peer, peer > 0 ? ours / peer : 0);
    }
    printf("\nwhere the time goes (medians of each part, ms): %s\n", "PIInit, peer with one icon");
    for (int n : sizes) {
        const std::string o = "ours" + std::to_string(n), p = "peer1" + std::to_string(n);
        printf(
            "  %d sites: settings reads %.2f, %.2f; place additions %.2f, %.2f; the rest of "
            "PIInit (start page, tool bar, ribbon, callbacks) %.2f, none\n",
            n, KV_Median(reads[o]), KV_Median(reads[p]), KV_Median(places[o]), KV_Median(places[p]),
            KV_Median(rest[o]));
    }
    const double o200 = KV_Median(times["ours200"]), p200 = KV_Median(times["peer1200"]);
    const double o400 = KV_Median(times["ours400"]);
    printf("\nPIInit / peer with one icon at 200 sites: %.2f (goal <= 1.3)\n",
           p200 > 0 ? o200 / p200 : 0);
    printf("PIInit 400 / PIInit 200: %.2f (goal <= 2.2)\n", o200 > 0 ? o400 / o200 : 0);
    return 0;
}
