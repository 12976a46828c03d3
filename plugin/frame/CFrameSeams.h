// Where the frame hands work to the parts above it (sites, places, documents,
// recent files, preference page, ribbon dispatch). The frame links none of
// them: each part fills its entries when the library is loaded, and an entry
// left empty does nothing (the dispatcher then answers "disabled").
#pragma once

#include <QString>
#include <QStringList>

class QAction;
class QWidget;
struct _t_KR_Document;
struct _t_KR_DocView;

struct CFrameSeams {
    // Registered sites, oldest first: their URLs.
    static QStringList (*SiteURLs)();
    // Add-a-place workflow: the Open place of a site, its Save As entry, the
    // start page's "Add" button.
    static void (*AddNewSiteEntryPage)(const QString& url);
    static void (*AddSiteEntryToSave)(QWidget* dialog, const QString& url);
    static void (*OnClickedSPPlaceOpen)(QWidget* parent);
    // The Save As page's "Save" on a browse page; false when the page is not one.
    static bool (*SaveAsPageDoSave)(QWidget* page);
    // Recent files.
    static void (*OpenRecentFile)(const QString& path, void* client);
    // Open-document list, emptied at unload.
    static void (*CleanDocuments)();

    // Document events.
    static void (*DocDidOpen)(void* client, _t_KR_Document* doc);
    static void (*DocWillClose)(void* client, _t_KR_Document* doc);
    static void (*DocWillReOpen)(void* client, _t_KR_Document* doc, bool flag);
    static void (*DocDidSave)(void* client, _t_KR_Document* doc, bool saveAs, bool succeeded);
    static bool (*DocCanBeSaved)(void* client, _t_KR_Document* doc);  // empty: true
    static void (*DocOnFinishRender)(void* client, _t_KR_DocView* view);
    static void (*DocDidFileClose)(void* client, const wchar_t* path);

    // Preference page.
    static void (*PrefPageOnCreate)(void* client, QWidget* parent);
    static void (*PrefPageOnDestroy)(void* client);
    static void (*PrefPageOnSaveData)(void* client);

    // Ribbon dispatcher: runs an action, tells whether it may run now.
    static void (*SPMenuExecuteProc)(QAction* action);
    static bool (*SPMenuComputeEnabledProc)(QAction* action);  // empty: false
};
