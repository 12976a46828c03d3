// Maps a file from a static constructor, before main() and before the
// library's own objects are initialised: the page size must already be
// known there. Linked ahead of the library, so this constructor runs first.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kv_mmapfile.h"

bool g_StartupMapValid = false;
int64 g_StartupMapSize = -1;
int64 g_StartupPageSize = -1;

namespace {

struct MapAtStartUp {
    MapAtStartUp() {
        const char* tmp = getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/mmap-startup-XXXXXX";
        if (!mkdtemp(&dir[0]))
            return;
        std::string path = dir + "/startup.bin";
        std::wstring wide(path.begin(), path.end());
        CKV_MMapedFile* f = CKV_MMapedFile::Create(CKV_WideStringC(wide.c_str()), 0, 4096);
        g_StartupMapValid = f->IsValid();
        g_StartupMapSize = f->GetSize();
        g_StartupPageSize = KV_DEFAULT_MMAP_SIZE;
        f->Release();
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
} s_MapAtStartUp;

}  // namespace
