// The places of the registered sites in the host's Open page and Save As
// dialog, and the procedures with which the host makes and removes their
// browse pages: declared with the rest of the workflow in CAddSPPlace.h.
#pragma once

#include "CAddSPPlace.h"
