#include "CAddSPPlacePages.h"

#include <QIcon>
#include <list>

#include "CRegistryIterator.h"
#include "CSPSiteBrowseDlg.h"
#include "CSPSiteInfoRegistry.h"
#include "CUnloadHooks.h"
#include "KRHostCalls.h"

namespace {
// Client data of the places: the plug-in's own texts, kept for the process
// (the host keeps a place until it goes), so no host handle stays open.
std::list<QString>& ClientTexts() {
    static std::list<QString> texts;
    return texts;
}

// The stored URL of the site; the given one when no site of that name is
// registered, so a place never carries the site the iterator last stood on.
QString StoredSiteURL(const QString& url) {
    CSPSiteInfoRegistry& registry = CSPSiteInfoRegistry::GetInstance();
    if (!registry.m_pIterator)
        return url;
    CRegistryIterator& it = registry.Iterator();
    if (!it.GotoSite(url))
        return url;
    const QString stored = it.CurrentSiteURL();
    return stored.isEmpty() ? url : stored;
}

// The places' icons, built once: building one asks the MIME database what the
// suffix-less resource holds before decoding it, which costs more than all the
// rest of adding a place (start-up adds one per registered site). They go at
// unload, before the application does.
struct CPlaceIcons {
    QIcon open, saveAs;
};
CPlaceIcons* s_pPlaceIcons = nullptr;

const CPlaceIcons& PlaceIcons() {
    if (!s_pPlaceIcons) {
        s_pPlaceIcons = new CPlaceIcons;
        s_pPlaceIcons->open.addFile(":/imagessp/sharepoint", QSize(-1, -1), QIcon::Normal,
                                    QIcon::On);
        s_pPlaceIcons->saveAs.addFile(":/imagessp/sharepointg", QSize(-1, -1), QIcon::Normal,
                                      QIcon::Off);
        s_pPlaceIcons->saveAs.addFile(":/imagessp/sharepoint", QSize(-1, -1), QIcon::Normal,
                                      QIcon::On);
        CUnloadHooks::Add([] {
            delete s_pPlaceIcons;
            s_pPlaceIcons = nullptr;
        });
    }
    return *s_pPlaceIcons;
}

void* NewClient(const QString& url) {
    ClientTexts().push_back(StoredSiteURL(url));
    return &ClientTexts().back();
}

QWidget* CreatePage(QWidget* parent, void* client, bool saveAs) {
    const QString site = StoredSiteURL(CAddSPPlace::ClientURL(client));
    auto* page = new CSPSiteBrowseDlg(site, saveAs, parent, true, true);
    page->GetSpecifiedDirInfo(site, false);
    // A host may show the page while this first listing still runs (a holder
    // added to a visible layout is shown from the event loop): the rows it
    // showed then were those of no listing.
    if (page->isVisible()) {
        page->RefreshDirectoryInfoList();
        page->RefreshCurrentURL();
    }
    return page;
}
}  // namespace

QString CAddSPPlace::ClientURL(void* client) {
    return client ? *static_cast<QString*>(client) : QString();
}

int CAddSPPlace::AddNewSiteEntryPage(QString url) {
    void* client = NewClient(url);
    return KRAppAddBackstageOpenPlace(nullptr, -1, PlaceIcons().open, url, "sharepoint",
                                      &KRRibbonBackstageCreateProc, &KRRibbonBackstageDestoryProc,
                                      client);
}

int CAddSPPlace::AddSiteEntryToSave(QWidget* saveAsDialog, QString url) {
    void* client = NewClient(url);
    return KRAppAddSaveAsPlace(saveAsDialog, nullptr, -1, PlaceIcons().saveAs, url, "sharepoint",
                               &KRSaveDlgBackstageCreateProc, nullptr, client);
}

QWidget* CAddSPPlace::KRRibbonBackstageCreateProc(QWidget* parent, void* client) {
    return CreatePage(parent, client, false);
}

QWidget* CAddSPPlace::KRSaveDlgBackstageCreateProc(QWidget* parent, void* client) {
    return CreatePage(parent, client, true);
}

void CAddSPPlace::KRRibbonBackstageDestoryProc(QWidget* page, void* client) {
    if (client)
        CSPSiteInfoRegistry::KRRibbonRemoveSpSite(nullptr, ClientURL(client).toUtf8().constData());
    if (page)
        page->deleteLater();
}
