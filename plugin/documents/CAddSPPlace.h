// Adding a SharePoint site as a place: the start page's "Add" asks for a URL,
// the server is probed, the site is registered and gets its Open place. Only
// static operations and data; no instance is made.
#pragma once

#include <QCoreApplication>
#include <QString>

#include "CAddSPPlaceFilters.h"

class QWidget;

class CAddSPPlace : public CAddSPPlaceFilters {
    Q_DECLARE_TR_FUNCTIONS(QObject)
public:
    // Empties the filter tables.
    CAddSPPlace();

    // The start page's "Add": StartAddSPPlace(false). The argument is not read.
    static void OnClickedSPPlaceOpen(void*);
    // StartAddSPPlace(true); nothing calls it.
    static void OnClickedSPPlaceSaveAs(void*);
    // Asks for a URL, probes it, registers the site and shows its Open place.
    static void StartAddSPPlace(bool forSave);
    // Checks the URL (an info box when it has no host) and, with probe, the
    // server: OPTIONS, then a depth-0 PROPFIND. A folder is kept as it is; any
    // other URL becomes its site's web URL. host receives scheme://host:port.
    // False when something failed; the message has been shown.
    static bool ValidateURL(QString& url, QString& host, bool probe);
    // True when the site is new; a known site only has its time refreshed.
    static bool RegisterNewSPEntry(QString url);
    // Registers the site and, when it is new, adds its Open place. False
    // (after a warning) when the settings refused a new site.
    static bool RegandTrackNewSPPlace(QString url);
    // Registers the site only, no place.
    static void RegandTrackNewSPPlace2(QString url);
    // After a document was opened from a URL: a server root already
    // registered only gets its time refreshed (no request); otherwise the
    // document's folder is validated and the server root registered.
    static void RegisterServerOfDocument(const QString& docURL);

    // The places and their pages (CAddSPPlacePages.cpp).
    static int AddNewSiteEntryPage(QString url);
    static int AddSiteEntryToSave(QWidget* saveAsDialog, QString url);
    static QWidget* KRRibbonBackstageCreateProc(QWidget* parent, void* client);
    static void KRRibbonBackstageDestoryProc(QWidget* page, void* client);
    static QWidget* KRSaveDlgBackstageCreateProc(QWidget* parent, void* client);
    // The stored site URL a place carries.
    static QString ClientURL(void* client);

    static bool TrytoAddNewSPPlace(QString&, bool) { return false; }
    static bool TrytoAddNewSPPlace2(QString&, bool) { return false; }

    static const QString s_ppszItemName[2];
};
