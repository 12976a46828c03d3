/*
 * Defines the static filter tables that the browse strategies read.
 */
#include "CAddSPPlaceFilters.h"

std::vector<QString> CAddSPPlaceFilters::m_vecFilter;
std::map<QString, QString> CAddSPPlaceFilters::m_mapFilter;
int CAddSPPlaceFilters::m_iDefaultIndex = 0;
