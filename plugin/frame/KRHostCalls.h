// Calls into the reader: one wrapper per host function. Each call looks its
// function up afresh by (category, selector); a function the host does not
// have makes the call return its empty value (0, false, null) with a debug
// line naming the pair.
#pragma once

#include "KRHostAPI.h"

extern "C" {
extern KR_CoreHFTMgr* _gpCoreHFTMgr;
extern void* _gPID;
}

// The host function of a pair, or null (with a debug line naming it).
void* KRHostLookup(int category, int selector, const char* name);

#define KR_HOST_FN(name, cat, sel, ret, params, args) ret name params;
#include "KRHostSelectors.h"
#undef KR_HOST_FN
