#include "CDocEventHandler.h"

bool CDocEventHandler::s_bUploadedBeforeSaveNewFile = true;
bool CDocEventHandler::s_bCheckinWithSaving = false;
bool CDocEventHandler::s_bUploadedWhenCheckinWithSaving = true;
