/*
 * Holds the storage for the frame's table of function pointers, which the parts above fill at load
 * and the frame tests before each call.
 */
#include "CFrameSeams.h"

// These must keep constant initialisers. Constants are in place before any static object's
// constructor runs, in whatever order the files are initialised; a value computed at load could
// overwrite an entry that a part had already filled.
QStringList (*CFrameSeams::SiteURLs)() = nullptr;
void (*CFrameSeams::AddNewSiteEntryPage)(const QString&) = nullptr;
void (*CFrameSeams::AddSiteEntryToSave)(QWidget*, const QString&) = nullptr;
void (*CFrameSeams::OnClickedSPPlaceOpen)(QWidget*) = nullptr;
bool (*CFrameSeams::SaveAsPageDoSave)(QWidget*) = nullptr;
void (*CFrameSeams::OpenRecentFile)(const QString&, void*) = nullptr;
void (*CFrameSeams::CleanDocuments)() = nullptr;

void (*CFrameSeams::DocDidOpen)(void*, _t_KR_Document*) = nullptr;
void (*CFrameSeams::DocWillClose)(void*, _t_KR_Document*) = nullptr;
void (*CFrameSeams::DocWillReOpen)(void*, _t_KR_Document*, bool) = nullptr;
void (*CFrameSeams::DocDidSave)(void*, _t_KR_Document*, bool, bool) = nullptr;
bool (*CFrameSeams::DocCanBeSaved)(void*, _t_KR_Document*) = nullptr;
void (*CFrameSeams::DocOnFinishRender)(void*, _t_KR_DocView*) = nullptr;
void (*CFrameSeams::DocDidFileClose)(void*, const wchar_t*) = nullptr;

void (*CFrameSeams::PrefPageOnCreate)(void*, QWidget*) = nullptr;
void (*CFrameSeams::PrefPageOnDestroy)(void*) = nullptr;
void (*CFrameSeams::PrefPageOnSaveData)(void*) = nullptr;

void (*CFrameSeams::SPMenuExecuteProc)(QAction*) = nullptr;
bool (*CFrameSeams::SPMenuComputeEnabledProc)(QAction*) = nullptr;
