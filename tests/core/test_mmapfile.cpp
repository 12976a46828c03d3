// Mapped files, checked against stat(2), getconf, nm, truncate and python3:
// a file mapped from a static constructor, sizes of new and existing files,
// windows that move, reads that never grow the file, writes that do, the
// road that used to end in SIGBUS, a read-only file and the far end of a
// 6 GiB sparse file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kv_mmapfile.h"
#include "stream_tools.h"

using kvtest::GetFile;
using kvtest::PutFile;
using kvtest::RunCapture;
using kvtest::RunPython;
using kvtest::StatSize;

// Filled by the static constructor in mmap_startup.cpp.
extern bool g_StartupMapValid;
extern int64 g_StartupMapSize;
extern int64 g_StartupPageSize;

namespace {

CKV_WideString Wide(const std::string& s) {
    return CKV_WideString(std::wstring(s.begin(), s.end()).c_str());
}

std::string Bytes(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

class MMapTest : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    CKV_MMapedFile* Open(const std::string& name, int64 offset = 0, size_t length = 4096) {
        return CKV_MMapedFile::Create(Wide(dir / name), offset, length);
    }
};

TEST_F(MMapTest, PageSizeIsTheSystemsOne) {
    std::string page = RunCapture("getconf PAGESIZE");
    EXPECT_EQ(KV_DEFAULT_MMAP_SIZE, atoll(page.c_str()));
    EXPECT_EQ(KV_ALLOC_GRANULARITY, 65536);
}

// The file mapped by the static constructor in mmap_startup.cpp, which runs
// before the library's own initialisers.
TEST_F(MMapTest, MappedFromAStaticConstructor) {
    std::string page = RunCapture("getconf PAGESIZE");
    EXPECT_EQ(g_StartupPageSize, atoll(page.c_str()));
    EXPECT_TRUE(g_StartupMapValid);
    EXPECT_EQ(g_StartupMapSize, atoll(page.c_str()));
}

// No object of the library waits for a dynamic initialiser (nm lists one as
// _GLOBAL__sub_I_<file>): all of them are ready before any static constructor.
TEST_F(MMapTest, LibraryHasNoDynamicInitialiser) {
    std::string symbols = RunCapture("nm -A '" KV_CORE_LIBRARY "' 2>&1");
    ASSERT_NE(symbols.find("kv_mmapfile.cpp.o:"), std::string::npos) << symbols.substr(0, 400);
    std::string initialisers;
    size_t from = 0;
    for (size_t end; (end = symbols.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = symbols.substr(from, end - from);
        if (line.find("_GLOBAL__sub_I") != std::string::npos)
            initialisers += line + "\n";
    }
    EXPECT_EQ(initialisers, "");
}

TEST_F(MMapTest, NewFile) {
    mode_t old = umask(0);
    CKV_MMapedFile* f = Open("new.bin");
    umask(old);
    ASSERT_TRUE(f->IsValid());
    struct stat st;
    ASSERT_EQ(stat((dir / "new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_size, KV_DEFAULT_MMAP_SIZE);
    EXPECT_EQ(f->GetSize(), KV_DEFAULT_MMAP_SIZE);
    EXPECT_NE(f->GetMemory(), nullptr);
    EXPECT_EQ(f->GetName(), Wide(dir / "new.bin"));
    EXPECT_EQ(f->Retain(), nullptr);
    EXPECT_TRUE(f->Flush());
    uint8 b[16];
    memset(b, 1, sizeof b);
    EXPECT_EQ(f->ReadBlock(b, 16), 16u);
    EXPECT_EQ(std::string((char*)b, 16), std::string(16, '\0'));
    EXPECT_EQ(f->GetPosition(), 16);
    f->Release();
}

TEST_F(MMapTest, ExistingFileSizes) {
    const int64 page = KV_DEFAULT_MMAP_SIZE;
    const struct {
        int64 size, want;
    } cases[] = {{0, page},
                 {1, page},
                 {page - 1, page},
                 {page, page},
                 {page + 1, 2 * page},
                 {3 * page, 3 * page},
                 {70000, (70000 / page + 1) * page}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string name = "e" + std::to_string(c.size);
        std::string data = Bytes((size_t)c.size, 3);
        ASSERT_TRUE(PutFile(dir / name, data));
        CKV_MMapedFile* f = Open(name);
        EXPECT_TRUE(f->IsValid());
        EXPECT_EQ(f->GetSize(), c.want);
        f->Release();
        // The old bytes, then zeros up to the new size (python3 counts them).
        std::string out = RunPython("d=open('" + (dir / name) + "','rb').read()\n" +
                                    "print(len(d), d[" + std::to_string(c.size) + ":].count(0))");
        EXPECT_EQ(out, std::to_string(c.want) + " " + std::to_string(c.want - c.size) + "\n");
        EXPECT_EQ(GetFile(dir / name).substr(0, (size_t)c.size), data);
        EXPECT_EQ(GetFile(dir / name).substr((size_t)c.size),
                  std::string((size_t)(c.want - c.size), '\0'));
    }
}

TEST_F(MMapTest, WindowCrossing) {
    std::string data = Bytes(131072, 5);
    ASSERT_TRUE(PutFile(dir / "w.bin", data));
    CKV_MMapedFile* f = Open("w.bin", 0, 65536);
    ASSERT_TRUE(f->IsValid());
    EXPECT_EQ(f->m_nMapOffset, 0);
    EXPECT_EQ(f->m_nMapSize, 65536u);
    char b[100];
    ASSERT_TRUE(f->ReadBlock(b, (int64)(65536 - 36), 100));
    EXPECT_EQ(std::string(b, 100), data.substr(65536 - 36, 100));
    // The rest came from a window at 65536 that stops at the end of the file.
    EXPECT_EQ(f->m_nMapOffset, 65536);
    EXPECT_EQ(f->m_nMapSize, 65536u);
    // A read behind the window moves it back; sequential writes at the position.
    ASSERT_TRUE(f->ReadBlock(b, (int64)0, 10));
    EXPECT_EQ(std::string(b, 10), data.substr(0, 10));
    ASSERT_TRUE(f->WriteBlock("HELLO", 5));
    EXPECT_EQ(f->GetPosition(), 15);
    // Another reader of the file sees the shared mapping's bytes at once.
    EXPECT_EQ(RunPython("print(open('" + (dir / "w.bin") + "','rb').read()[10:15].decode())"),
              "HELLO\n");
    f->Release();
}

TEST_F(MMapTest, ReadsNeverGrowTheFile) {
    ASSERT_TRUE(PutFile(dir / "r.bin", Bytes(65536, 9)));
    CKV_MMapedFile* f = Open("r.bin");
    ASSERT_TRUE(f->IsValid());
    char b[4096];
    EXPECT_FALSE(f->ReadBlock(b, (int64)200000, 10));
    EXPECT_FALSE(f->ReadBlock(b, (int64)65530, 10));
    EXPECT_FALSE(f->ReadBlock(b, (int64)-1, 10));
    EXPECT_TRUE(f->ReadBlock(b, (int64)65526, 10));
    EXPECT_TRUE(f->IsEOF());
    EXPECT_EQ(f->ReadBlock(b, 10), 0u);
    // A read-until-EOF loop ends at the end.
    ASSERT_TRUE(f->ReadBlock(b, (int64)0, 1));
    size_t total = 1, n;
    int guard = 0;
    while (!f->IsEOF() && (n = f->ReadBlock(b, 3000)) > 0 && guard++ < 1000)
        total += n;
    EXPECT_EQ(total, 65536u);
    EXPECT_EQ(f->GetSize(), 65536);
    EXPECT_EQ(StatSize(dir / "r.bin"), 65536);
    f->Release();
    EXPECT_EQ(StatSize(dir / "r.bin"), 65536);
}

TEST_F(MMapTest, WritesPastTheEndGrowZeroFilled) {
    std::string data = Bytes(65536, 11);
    ASSERT_TRUE(PutFile(dir / "g.bin", data));
    CKV_MMapedFile* f = Open("g.bin", 0, 65536);
    ASSERT_TRUE(f->WriteBlock("0123456789", (int64)200000, 10));
    EXPECT_EQ(f->GetSize(), 262144);
    EXPECT_EQ(f->GetPosition(), 200010);
    char b[10];
    ASSERT_TRUE(f->ReadBlock(b, (int64)199995, 10));
    EXPECT_EQ(std::string(b, 10), std::string(5, '\0') + "01234");
    ASSERT_TRUE(f->Flush());
    f->Release();
    std::string out = RunPython(
        "import hashlib\n"
        "d=open('" +
        (dir / "g.bin") +
        "','rb').read()\n"
        "print(len(d), d[65536:200000]==bytes(200000-65536), d[200000:200010].decode(),\n"
        "      d[200010:]==bytes(len(d)-200010))\n");
    EXPECT_EQ(out, "262144 True 0123456789 True\n");
    EXPECT_EQ(GetFile(dir / "g.bin").substr(0, 65536), data);
}

// A 12288-byte file read at 10000, then at 20000: a window rounded to 64 KiB
// over three pages would touch a page past the end and raise SIGBUS. Run in
// a child, which must exit normally.
TEST_F(MMapTest, NoAccessPastTheEnd) {
    ASSERT_TRUE(PutFile(dir / "s.bin", Bytes(12288, 13)));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CKV_MMapedFile* f = Open("s.bin");
        char b[100];
        int bad = 0;
        bad |= !f->IsValid();
        bad |= !f->ReadBlock(b, (int64)10000, 100) << 1;
        bad |= f->ReadBlock(b, (int64)20000, 100) << 2;
        bad |= (f->m_nMapOffset + (int64)f->m_nMapSize > f->GetSize()) << 3;
        bad |= !f->WriteBlock("x", (int64)20000, 1) << 4;
        bad |= !f->ReadBlock(b, (int64)20000, 100) << 5;
        bad |= (b[0] != 'x') << 6;
        f->Release();
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(StatSize(dir / "s.bin"), 65536);
}

TEST_F(MMapTest, ReadOnlyFileGivesAnInvalidObject) {
    std::string path = dir / "ro.bin";
    ASSERT_TRUE(PutFile(path, Bytes(100, 1)));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root opens anything for writing: become nobody, after letting
        // others through the temporary folders below /tmp on the way.
        if (geteuid() == 0) {
            std::string p = dir.Path();
            struct stat st;
            while (p.rfind("/tmp/", 0) == 0 && stat(p.c_str(), &st) == 0) {
                if (!(st.st_mode & S_IXOTH))
                    chmod(p.c_str(), (st.st_mode & 07777) | S_IXGRP | S_IXOTH);
                p = p.substr(0, p.rfind('/'));
            }
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(10);
        }
        if (access(path.c_str(), R_OK) != 0 || access(path.c_str(), W_OK) == 0)
            _exit(77);  // the file must be readable, and only that
        CKV_MMapedFile* f = CKV_MMapedFile::Create(Wide(path), 0, 4096);
        char b[10];
        int bad = f->IsValid() | f->ReadBlock(b, (int64)0, 10) << 1 |
                  f->WriteBlock("x", (int64)0, 1) << 2 | (f->GetSize() != 0) << 3;
        f->Release();
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no user here for whom the file is only readable";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(StatSize(path), 100);

    CKV_MMapedFile* g = Open("missing/dir/x.bin");
    EXPECT_FALSE(g->IsValid());
    EXPECT_FALSE(g->WriteBlock("x", (int64)0, 1));
    EXPECT_FALSE(g->Flush());
    g->Release();
}

TEST_F(MMapTest, FarEndOfASparseFile) {
    std::string path = dir / "big.bin";
    const int64 six = 6LL << 30;
    int rc = 0;
    RunCapture("truncate -s 6G '" + path + "'", &rc);
    ASSERT_EQ(rc, 0);
    CKV_MMapedFile* f = CKV_MMapedFile::Create(Wide(path), 0, 4096);
    ASSERT_TRUE(f->IsValid());
    EXPECT_EQ(f->GetSize(), six);
    char b[100];
    memset(b, 1, sizeof b);
    ASSERT_TRUE(f->ReadBlock(b, six - 100, 100));
    EXPECT_EQ(std::string(b, 100), std::string(100, '\0'));
    EXPECT_FALSE(f->ReadBlock(b, six - 10, 20));
    ASSERT_TRUE(f->WriteBlock("abcdefghij", six - 5, 10));
    EXPECT_EQ(f->GetSize(), six + 65536);
    ASSERT_TRUE(f->WriteBlock("near", (int64)(5LL << 30), 4));
    // A moved window spans 4 MiB.
    EXPECT_EQ(f->m_nMapOffset, 5LL << 30);
    EXPECT_EQ(f->m_nMapSize, 4u << 20);
    ASSERT_TRUE(f->Flush());
    f->Release();
    std::string out = RunPython(
        "import os\n"
        "f=open('" +
        path +
        "','rb')\n"
        "f.seek(" +
        std::to_string(six - 5) +
        "); a=f.read(10)\n"
        "f.seek(" +
        std::to_string(5LL << 30) +
        "); b=f.read(4)\n"
        "st=os.stat('" +
        path +
        "')\n"
        "print(st.st_size, a.decode(), b.decode(), st.st_blocks*512 < 64<<20)\n");
    EXPECT_EQ(out, std::to_string(six + 65536) + " abcdefghij near True\n");
}

// A growth the system refuses (the file size limit) fails the write and
// leaves the file and the object's size as they were.
TEST_F(MMapTest, RefusedGrowth) {
    ASSERT_TRUE(PutFile(dir / "l.bin", Bytes(65536, 2)));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &lim);
        CKV_MMapedFile* f = Open("l.bin", 0, 65536);
        int bad = !f->IsValid();
        bad |= f->WriteBlock("x", (int64)70000, 1) << 1;
        bad |= (f->GetSize() != 65536) << 2;
        bad |= !f->WriteBlock("y", (int64)65535, 1) << 3;  // inside: fine
        bad |= f->WriteBlock("x", (int64)70000, 1) << 4;   // tried again, refused again
        f->Release();
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(StatSize(dir / "l.bin"), 65536);
    EXPECT_EQ(GetFile(dir / "l.bin").back(), 'y');
}

}  // namespace
