// The file-type filters of the ECM places: display texts in order, and the
// pattern list ("*.pdf;*.ppdf") of each text. Empty unless a caller fills them.
#pragma once

#include <QString>
#include <map>
#include <vector>

struct CAddSPPlaceFilters {
    static std::vector<QString> m_vecFilter;
    static std::map<QString, QString> m_mapFilter;
    static int m_iDefaultIndex;
};
