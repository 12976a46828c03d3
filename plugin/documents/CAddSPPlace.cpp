#include "CAddSPPlace.h"

const QString CAddSPPlace::s_ppszItemName[2] = {"File_Main_FilePageOpen",
                                                "File_Main_FilePageSaveAs"};

CAddSPPlace::CAddSPPlace() {
    m_mapFilter.clear();
    m_vecFilter.clear();
    m_iDefaultIndex = 0;
}

void CAddSPPlace::OnClickedSPPlaceOpen(void*) {
    StartAddSPPlace(false);
}

void CAddSPPlace::OnClickedSPPlaceSaveAs(void*) {
    StartAddSPPlace(true);
}

void CAddSPPlace::StartAddSPPlace(bool) {}

bool CAddSPPlace::ValidateURL(QString&, QString&, bool) {
    return false;
}

bool CAddSPPlace::RegisterNewSPEntry(QString) {
    return false;
}

void CAddSPPlace::RegandTrackNewSPPlace(QString) {}

void CAddSPPlace::RegandTrackNewSPPlace2(QString) {}

void CAddSPPlace::RegisterServerOfDocument(const QString&) {}
