// The places of the registered sites in the host's Open page and Save As
// dialog, and the procedures with which the host makes and removes their
// browse pages.
#pragma once

#include <QString>

class QWidget;

class CAddSPPlace {
public:
    static int AddNewSiteEntryPage(QString url);
    static int AddSiteEntryToSave(QWidget* saveAsDialog, QString url);
    static QWidget* KRRibbonBackstageCreateProc(QWidget* parent, void* client);
    static void KRRibbonBackstageDestoryProc(QWidget* page, void* client);
    static QWidget* KRSaveDlgBackstageCreateProc(QWidget* parent, void* client);

    // The stored site URL a place carries.
    static QString ClientURL(void* client);
};
