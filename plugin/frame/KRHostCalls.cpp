/*
 * Expands the selector list into wrapper bodies: each gets its pointer from KRHostLookup, casts it
 * to its _Proc type and forwards its arguments. Until _gpCoreHFTMgr is set, the lookup yields null
 * and the wrappers return empty values.
 */
#include "KRHostCalls.h"

#include <QDebug>

void* KRHostLookup(int category, int selector, const char* name) {
    if (!_gpCoreHFTMgr || !_gpCoreHFTMgr->lookup) {
        qDebug("host function %s (%d/%d): no function-table manager", name, category, selector);
        return nullptr;
    }
    void* fn = _gpCoreHFTMgr->lookup(category, selector, _gPID);
    if (!fn)
        qDebug("host function %s (%d/%d) is not available", name, category, selector);
    return fn;
}

namespace {
// T() is valid for void too, so one macro body serves wrappers with and without a result.
template <class T>
T KRNoResult() {
    return T();
}
}  // namespace

#define KR_HOST_FN(name, cat, sel, ret, params, args)                           \
    ret name params {                                                           \
        auto fn = reinterpret_cast<name##_Proc>(KRHostLookup(cat, sel, #name)); \
        if (!fn)                                                                \
            return KRNoResult<ret>();                                           \
        return fn args;                                                         \
    }
#include "KRHostSelectors.h"
#undef KR_HOST_FN
