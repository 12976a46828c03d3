// The host's own functions, one per selector (CKRHostFunctions.cpp).
#pragma once

struct CKRHostTableEntry {
    int category;
    int selector;
    const char* name;
    void* fn;
};
extern const CKRHostTableEntry kKRHostTable[];
extern const int kKRHostTableSize;
