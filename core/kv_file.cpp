/*
 * Gives file access in layers over a POSIX descriptor. A name passes through CSystemName or a
 * UTF-8 encoding, OpenAccess makes and opens an access object, and that object is either cast to
 * an opaque handle or owned by a CKV_CRTFileStream, which adds a mutex, a reference count and an
 * optional sub-range. Sequential and positioned calls share the descriptor's one file position, so
 * a positioned transfer moves it. Objects must be released with the allocator that made them;
 * streams and path holders remember theirs, handles do not. Copying works on raw descriptors and
 * borrows the access class for its transfers.
 */
#include "kv_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "kv_objectutil.h"
#include "kv_thread.h"
#include "kv_utf8.h"

namespace {

// A name as the zero-terminated bytes the system wants; empty (refused) when
// the view holds a zero byte.
class CSystemName {
public:
    // Without the scan, the three bytes a, zero, b would reach the system as the name a. An empty
    // name skips memchr and counts as valid; the system calls refuse it later.
    explicit CSystemName(const CKV_ByteStringC& name) : m_Name(name) {
        m_bValid = name.GetLength() == 0 || memchr(name.GetPtr(), 0, name.GetLength()) == nullptr;
    }
    explicit CSystemName(const CKV_WideStringC& name)
        : CSystemName(KV_UTF8Encode(name.GetPtr(), name.GetLength())) {}
    explicit CSystemName(const CKV_ByteString& name) : CSystemName(CKV_ByteStringC(name)) {}

    bool IsValid() const { return m_bValid; }
    const char* Get() const { return m_Name.GetCStr(); }

private:
    CKV_ByteString m_Name;
    bool m_bValid;
};

// The locale's conversion, for the folder functions.
CKV_ByteString LocalName(const CKV_WideStringC& name) {
    return CKV_ByteString::FromUnicode(name.GetPtr(), name.GetLength());
}

// A handle is the access object's interface pointer under another type. OpenHandle casts from
// IKVCRT_FileAccess*, so the cast back must go to that same type, not to the Posix class.
IKVCRT_FileAccess* Access(_KV_HFILE* h) {
    return reinterpret_cast<IKVCRT_FileAccess*>(h);
}

}  // namespace

// ---------------------------------------------------------------- POSIX access

void KVCRT_Posix_GetFileMode(uint32 mode, int& openFlags, int& permission) {
    // Read-only is tested first and wins: with Truncate set as well, the file is still opened
    // O_RDONLY and keeps its contents.
    if (mode & KV_FILEOPEN_ReadOnly) {
        openFlags = O_RDONLY;
        permission = 0;
        return;
    }
    openFlags = O_RDWR | O_CREAT;
    if (mode & KV_FILEOPEN_Truncate)
        openFlags |= O_TRUNC;
    permission = 0644;
}

// A second Open without a Close fails and keeps the descriptor already held, which would otherwise
// leak.
bool CKVCRT_FileAccess_Posix::Open(const CKV_ByteStringC& fileName, uint32 mode) {
    if (m_nFD >= 0)
        return false;
    CSystemName name(fileName);
    if (!name.IsValid())
        return false;
    int flags = 0, permission = 0;
    KVCRT_Posix_GetFileMode(mode, flags, permission);
    m_nFD = open(name.Get(), flags | O_CLOEXEC, permission);
    return m_nFD >= 0;
}

// The encoded temporary lives until the whole return expression is done, so the view on it stays
// valid during the nested Open.
bool CKVCRT_FileAccess_Posix::Open(const CKV_WideStringC& fileName, uint32 mode) {
    if (m_nFD >= 0)
        return false;
    return Open(CKV_ByteStringC(KV_UTF8Encode(fileName.GetPtr(), fileName.GetLength())), mode);
}

void CKVCRT_FileAccess_Posix::Close() {
    if (m_nFD < 0)
        return;
    close(m_nFD);
    // The destructor calls Close again, and by then the system may have given the old number to
    // another file.
    m_nFD = -1;
}

void CKVCRT_FileAccess_Posix::Release(_IKV_Allocator* pAllocator) {
    KV_DeleteFrom(this, pAllocator);
}

// A closed object or a failed fstat gives 0, which looks the same as an empty file.
int64 CKVCRT_FileAccess_Posix::GetSize() {
    if (m_nFD < 0)
        return 0;
    struct stat st;
    if (fstat(m_nFD, &st) != 0)
        return 0;
    return (int64)st.st_size;
}

int64 CKVCRT_FileAccess_Posix::GetPosition() {
    if (m_nFD < 0)
        return -1;
    return (int64)lseek(m_nFD, 0, SEEK_CUR);
}

int64 CKVCRT_FileAccess_Posix::SetPosition(int64 offset) {
    if (m_nFD < 0)
        return -1;
    return (int64)lseek(m_nFD, (off_t)offset, SEEK_SET);
}

namespace {

// Moves all size bytes unless the end of the file or an error comes first;
// partial transfers and interrupted calls go on.
template <class Byte, class Call>
size_t TransferAll(int fd, Byte* p, size_t size, Call call) {
    size_t done = 0;
    while (done < size) {
        // Each round asks for what is left: if the first call moves 60 of 100 bytes, the second
        // asks for 40 at p + 60.
        ssize_t n = call(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from read means the end of the file. After an error the bytes already moved still
        // count, so the caller sees a short count.
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    return done;
}

}  // namespace

size_t CKVCRT_FileAccess_Posix::Read(void* buffer, size_t size) {
    if (m_nFD < 0 || !buffer)
        return 0;
    return TransferAll(m_nFD, static_cast<uint8*>(buffer), size, read);
}

size_t CKVCRT_FileAccess_Posix::Write(const void* data, size_t size) {
    if (m_nFD < 0 || !data)
        return 0;
    return TransferAll(m_nFD, static_cast<const uint8*>(data), size, write);
}

// Seeks and reads in two steps, so callers sharing the object must be kept apart, as the stream
// does with its mutex. An offset at or past the end gives 0 before any seek.
size_t CKVCRT_FileAccess_Posix::ReadPos(void* buffer, size_t size, int64 offset) {
    if (m_nFD < 0 || offset < 0 || offset >= GetSize() || SetPosition(offset) != offset)
        return 0;
    return Read(buffer, size);
}

// Unlike ReadPos, this has no test against the size: a write at or past the end makes the file
// longer.
size_t CKVCRT_FileAccess_Posix::WritePos(const void* data, size_t size, int64 offset) {
    if (m_nFD < 0 || offset < 0 || SetPosition(offset) != offset)
        return 0;
    return Write(data, size);
}

bool CKVCRT_FileAccess_Posix::Flush() {
    return m_nFD >= 0 && fsync(m_nFD) == 0;
}

// A size above the present one extends the file with zeros. The position does not move, even if it
// now lies past the end.
bool CKVCRT_FileAccess_Posix::Truncate(int64 size) {
    return m_nFD >= 0 && size >= 0 && ftruncate(m_nFD, (off_t)size) == 0;
}

IKVCRT_FileAccess* KVCRT_FileAccess_Create(_IKV_Allocator* pAllocator) {
    return KV_NewFrom<CKVCRT_FileAccess_Posix>(pAllocator);
}

// ---------------------------------------------------------------- handles

namespace {

// An open access, or null with nothing left behind.
template <class Name>
IKVCRT_FileAccess* OpenAccess(const Name& fileName, uint32 mode, _IKV_Allocator* pAllocator) {
    IKVCRT_FileAccess* p = KVCRT_FileAccess_Create(pAllocator);
    if (p && !p->Open(fileName, mode)) {
        p->Release(pAllocator);
        p = nullptr;
    }
    return p;
}

template <class Name>
_KV_HFILE* OpenHandle(const Name& fileName, uint32 mode, _IKV_Allocator* pAllocator) {
    return reinterpret_cast<_KV_HFILE*>(OpenAccess(fileName, mode, pAllocator));
}

}  // namespace

_KV_HFILE* KV_File_Open(const CKV_ByteStringC& fileName, uint32 mode, _IKV_Allocator* pAllocator) {
    return OpenHandle(fileName, mode, pAllocator);
}

_KV_HFILE* KV_File_Open(const CKV_WideStringC& fileName, uint32 mode, _IKV_Allocator* pAllocator) {
    return OpenHandle(fileName, mode, pAllocator);
}

void KV_File_Close(_KV_HFILE* hFile, _IKV_Allocator* pAllocator) {
    if (!hFile)
        return;
    Access(hFile)->Close();
    Access(hFile)->Release(pAllocator);
}

// This and the handle functions below answer a null handle as a closed access would: 0 for sizes
// and byte counts, -1 for positions, false for the rest.
int64 KV_File_GetSize(_KV_HFILE* hFile) {
    return hFile ? Access(hFile)->GetSize() : 0;
}

int64 KV_File_GetPosition(_KV_HFILE* hFile) {
    return hFile ? Access(hFile)->GetPosition() : -1;
}

int64 KV_File_SetPosition(_KV_HFILE* hFile, int64 offset) {
    return hFile ? Access(hFile)->SetPosition(offset) : -1;
}

size_t KV_File_Read(_KV_HFILE* hFile, void* buffer, size_t size) {
    return hFile ? Access(hFile)->Read(buffer, size) : 0;
}

size_t KV_File_ReadPos(_KV_HFILE* hFile, void* buffer, size_t size, int64 offset) {
    return hFile ? Access(hFile)->ReadPos(buffer, size, offset) : 0;
}

size_t KV_File_Write(_KV_HFILE* hFile, const void* data, size_t size) {
    return hFile ? Access(hFile)->Write(data, size) : 0;
}

size_t KV_File_WritePos(_KV_HFILE* hFile, const void* data, size_t size, int64 offset) {
    return hFile ? Access(hFile)->WritePos(data, size, offset) : 0;
}

bool KV_File_Flush(_KV_HFILE* hFile) {
    return hFile && Access(hFile)->Flush();
}

bool KV_File_Truncate(_KV_HFILE* hFile, int64 size) {
    return hFile && Access(hFile)->Truncate(size);
}

// ---------------------------------------------------------------- file streams

CKV_CRTFileStream::CKV_CRTFileStream(_IKV_Allocator* pAllocator, IKVCRT_FileAccess* pAccess)
    : m_pAllocator(pAllocator),
      m_pFileAccess(pAccess),
      m_nRefCount(1),
      m_bUseRange(false),
      m_nOffset(0),
      m_nSize(0) {
    // The mutex has to be recursive: IsEOF and the appending WriteBlock call other locking methods
    // while they hold it.
    KV_Mutex_Initialize(&m_Lock);
}

CKV_CRTFileStream::~CKV_CRTFileStream() {
    if (m_pFileAccess)
        m_pFileAccess->Release(m_pAllocator);
    KV_Mutex_Destroy(&m_Lock);
}

void CKV_CRTFileStream::Release() {
    KV_Mutex_Lock(&m_Lock);
    // Kept in a local because, once the lock is free, another holder may drop the final reference
    // and delete the stream; m_nRefCount must not be read after that.
    bool last = --m_nRefCount == 0;
    // A mutex must be free before it is destroyed.
    KV_Mutex_Unlock(&m_Lock);
    if (last)
        KV_DeleteFrom(this, m_pAllocator);
}

IKV_FileStream* CKV_CRTFileStream::Retain() {
    CKV_MutexGuard lock(&m_Lock);
    m_nRefCount++;
    return this;
}

bool CKV_CRTFileStream::IsEOF() {
    CKV_MutexGuard lock(&m_Lock);
    return GetPosition() >= GetSize();
}

int64 CKV_CRTFileStream::GetPosition() {
    CKV_MutexGuard lock(&m_Lock);
    int64 pos = m_pFileAccess->GetPosition();
    // With a range starting at 1000 and the descriptor at 1200, the caller gets 200.
    return m_bUseRange ? pos - m_nOffset : pos;
}

int64 CKV_CRTFileStream::GetSize() {
    CKV_MutexGuard lock(&m_Lock);
    return m_bUseRange ? m_nSize : m_pFileAccess->GetSize();
}

size_t CKV_CRTFileStream::ReadBlock(void* buffer, size_t size) {
    CKV_MutexGuard lock(&m_Lock);
    if (m_bUseRange) {
        int64 pos = m_pFileAccess->GetPosition();
        // The sum cannot overflow, since SetSubRange accepts only ranges inside the file. For 500
        // bytes from 1000, end is 1500, and a request for 300 bytes at 1400 is cut to 100.
        int64 end = m_nOffset + m_nSize;
        if (pos < 0 || pos >= end)
            return 0;
        if ((uint64)(end - pos) < (uint64)size)
            size = (size_t)(end - pos);
    }
    return m_pFileAccess->Read(buffer, size);
}

// Gives true only for the full size; on false the buffer may still hold part of the data.
bool CKV_CRTFileStream::ReadBlock(void* buffer, int64 offset, size_t size) {
    CKV_MutexGuard lock(&m_Lock);
    if (m_bUseRange) {
        // The size is checked against the range first, so the subtraction cannot wrap. In a range
        // of 500 bytes, a read of 200 may start at 300 at the latest.
        if (offset < 0 || (uint64)size > (uint64)m_nSize ||
            (uint64)offset > (uint64)m_nSize - (uint64)size)
            return false;
        offset += m_nOffset;
    }
    return m_pFileAccess->ReadPos(buffer, size, offset) == size;
}

bool CKV_CRTFileStream::SetSubRange(int64 offset, int64 size) {
    CKV_MutexGuard lock(&m_Lock);
    int64 fileSize = m_pFileAccess->GetSize();
    // Compares with fileSize - offset because offset + size could overflow: with 1000 bytes and
    // offset 600, at most 400 fit. A refused range leaves the former one in force.
    if (offset < 0 || size < 0 || offset > fileSize || size > fileSize - offset)
        return false;
    m_bUseRange = true;
    m_nOffset = offset;
    m_nSize = size;
    m_pFileAccess->SetPosition(offset);
    return true;
}

// The descriptor stays where it is: position 200 in a range from 1000 is reported as 1200
// afterwards.
void CKV_CRTFileStream::ClearSubRange() {
    CKV_MutexGuard lock(&m_Lock);
    m_bUseRange = false;
}

bool CKV_CRTFileStream::WriteBlock(const void* data, int64 offset, size_t size) {
    CKV_MutexGuard lock(&m_Lock);
    if (m_bUseRange) {
        // Guards only the addition below, not the range's end. SetSubRange admits no negative
        // offset, so this subtraction cannot overflow.
        if (offset > INT64_MAX - m_nOffset)
            return false;
        offset += m_nOffset;
    }
    return m_pFileAccess->WritePos(data, size, offset) == size;
}

bool CKV_CRTFileStream::WriteBlock(const void* data, size_t size) {
    CKV_MutexGuard lock(&m_Lock);
    return WriteBlock(data, GetSize(), size);
}

bool CKV_CRTFileStream::Flush() {
    CKV_MutexGuard lock(&m_Lock);
    return m_pFileAccess->Flush();
}

namespace {

template <class Name>
IKV_FileStream* CreateStream(const Name& name, uint32 mode, _IKV_Allocator* pAllocator) {
    IKVCRT_FileAccess* pAccess = OpenAccess(name, mode, pAllocator);
    if (!pAccess)
        return nullptr;
    // pAllocator goes in twice: once to make the stream, once for the stream to keep for its own
    // Release. A stream that was made owns pAccess; otherwise the access must be released here.
    CKV_CRTFileStream* pStream = KV_NewFrom<CKV_CRTFileStream>(pAllocator, pAllocator, pAccess);
    if (!pStream)
        pAccess->Release(pAllocator);
    return pStream;
}

}  // namespace

IKV_FileStream* KV_CreateFileStream(const char* path, uint32 mode, _IKV_Allocator* pAllocator) {
    if (!path)
        return nullptr;
    return CreateStream(CKV_ByteStringC(path), mode, pAllocator);
}

IKV_FileStream* KV_CreateFileStream(const wchar_t* path, uint32 mode, _IKV_Allocator* pAllocator) {
    if (!path)
        return nullptr;
    return CreateStream(CKV_WideStringC(path), mode, pAllocator);
}

IKV_FileRead* KV_CreateFileRead(const char* path, _IKV_Allocator* pAllocator) {
    return KV_CreateFileStream(path, KV_FILEOPEN_ReadOnly, pAllocator);
}

IKV_FileRead* KV_CreateFileRead(const wchar_t* path, _IKV_Allocator* pAllocator) {
    return KV_CreateFileStream(path, KV_FILEOPEN_ReadOnly, pAllocator);
}

IKV_FileWrite* KV_CreateFileWrite(const char* path, _IKV_Allocator* pAllocator) {
    IKV_FileStream* p = KV_CreateFileStream(path, KV_FILEOPEN_Truncate, pAllocator);
    return p ? static_cast<IKV_FileWrite*>(p) : nullptr;
}

IKV_FileWrite* KV_CreateFileWrite(const wchar_t* path, _IKV_Allocator* pAllocator) {
    IKV_FileStream* p = KV_CreateFileStream(path, KV_FILEOPEN_Truncate, pAllocator);
    return p ? static_cast<IKV_FileWrite*>(p) : nullptr;
}

// ---------------------------------------------------------------- path holders

bool CKV_CRTFileAccess::Init(const CKV_WideStringC& path, _IKV_Allocator* pAllocator) {
    m_Path = path;
    m_pAllocator = pAllocator;
    // The constructor leaves the count at 0, so Init has to run before the first Release; from 0
    // the count would go to -1 and the object would not be deleted.
    m_nRefCount = 1;
    return true;
}

// The count is a plain integer without a lock, unlike the streams' count, so threads that share a
// holder must take turns.
void CKV_CRTFileAccess::Release() {
    if (--m_nRefCount == 0)
        KV_DeleteFrom(this, m_pAllocator);
}

IKV_FileAccess* CKV_CRTFileAccess::Retain() {
    m_nRefCount++;
    return this;
}

void CKV_CRTFileAccess::GetPath(CKV_WideString& path) {
    path = m_Path;
}

IKV_FileStream* CKV_CRTFileAccess::CreateFileStream(uint32 mode) {
    // The counted path, so that a zero character in it is refused rather
    // than cutting the name short.
    return CreateStream(CKV_WideStringC(m_Path), mode, m_pAllocator);
}

IKV_FileAccess* KV_CreateDefaultFileAccess(const CKV_WideStringC& path,
                                           _IKV_Allocator* pAllocator) {
    if (path.IsEmpty())
        return nullptr;
    CKV_CRTFileAccess* p = KV_NewFrom<CKV_CRTFileAccess>(pAllocator);
    if (!p)
        return nullptr;
    p->Init(path, pAllocator);
    return p;
}

// ---------------------------------------------------------------- path operations

namespace {

// access follows links, so a link whose target is gone counts as missing, while a folder counts as
// present.
bool ExistName(const CSystemName& name) {
    return name.IsValid() && access(name.Get(), F_OK) == 0;
}

// Where a copy lands: the file a link names (so that the copy replaces what
// writing through the link would have changed), else the name itself.
CKV_ByteString CopyTarget(const char* destination) {
    char* real = realpath(destination, nullptr);
    // realpath fails when the destination does not exist yet, and also for a link that points
    // nowhere; in that case the rename in CopyFile replaces the link itself.
    if (!real)
        return CKV_ByteString(destination);
    CKV_ByteString target(real);
    free(real);
    return target;
}

// A fresh file in the folder of the target, made exclusively with the
// permission a new file gets; -1 when none can be made.
int CreateBeside(const CKV_ByteString& target, CKV_ByteString& name) {
    // The process id separates processes, the serial separates threads and calls within one. Only
    // distinct values matter, so relaxed order is enough.
    static std::atomic<uint32> s_Serial(0);
    int slash = target.ReverseFind('/');
    // The target /data/a.bin gives /data/, and a bare a.bin gives an empty folder, meaning the
    // current one. The fresh file sits beside the target because rename works only within one file
    // system.
    CKV_ByteString folder = slash >= 0 ? target.Left(slash + 1) : CKV_ByteString();
    for (int attempt = 0; attempt < 100; attempt++) {
        char leaf[64];
        snprintf(leaf, sizeof leaf, ".kvcopy-%ld-%u", (long)getpid(),
                 (unsigned)s_Serial.fetch_add(1, std::memory_order_relaxed));
        name = folder;
        name += leaf;
        int fd = open(name.GetCStr(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a name already taken is worth another try with the next serial; any other error
        // ends the search.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Copies every byte of in to out; false at the first failed read or write.
bool CopyBytes(int in, int out) {
    enum { kBufferSize = 32768 };
    uint8* buffer = static_cast<uint8*>(KVMEM_DefaultAlloc(kBufferSize, 0));
    if (!buffer)
        return false;
    // These objects borrow the caller's descriptors to reuse the loops for partial and interrupted
    // transfers. Both are set back to -1 before leaving, or their destructors would close
    // descriptors that CopyFile closes itself.
    CKVCRT_FileAccess_Posix src, dest;
    src.m_nFD = in;
    dest.m_nFD = out;
    bool ok = true;
    for (;;) {
        // Read stops short only at the end or on an error; the end is where
        // the position has reached the size.
        size_t n = src.Read(buffer, kBufferSize);
        if (n == 0) {
            ok = src.GetPosition() >= src.GetSize();
            break;
        }
        if (dest.Write(buffer, n) != n) {
            ok = false;
            break;
        }
        // For 100000 bytes there are three full reads of 32768 and a short one of 1696, which ends
        // the loop here. A file of exactly 65536 bytes ends with a read of 0 instead.
        if (n < kBufferSize) {
            ok = src.GetPosition() >= src.GetSize();
            break;
        }
    }
    // The caller closes both.
    src.m_nFD = -1;
    dest.m_nFD = -1;
    KVMEM_DefaultFree(buffer, 0);
    return ok;
}

// Only a regular file is copied, and the destination is not touched until
// the copy is whole: the bytes go to a fresh file beside it, which then
// takes its name. A failure leaves the old destination as it was.
bool CopyFile(const CSystemName& source, const CSystemName& destination) {
    if (!source.IsValid() || !destination.IsValid())
        return false;
    // Non-blocking, so that a FIFO named as the source cannot hold the open.
    int in = open(source.Get(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return false;
    struct stat st;
    // Looks at the opened descriptor, not the name, so the file checked is the one read even if
    // the name changes hands meanwhile.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        close(in);
        return false;
    }
    CKV_ByteString target = CopyTarget(destination.Get());
    struct stat old;
    bool replacing = stat(target.GetCStr(), &old) == 0;
    // Not onto the source itself (another name or a link to it), nor onto
    // anything but a regular file that may be written.
    if (replacing && ((old.st_dev == st.st_dev && old.st_ino == st.st_ino) ||
                      !S_ISREG(old.st_mode) || access(target.GetCStr(), W_OK) != 0)) {
        close(in);
        return false;
    }
    CKV_ByteString fresh;
    int out = CreateBeside(target, fresh);
    if (out < 0) {
        close(in);
        return false;
    }
    // A replaced file keeps its permission.
    bool ok = (!replacing || fchmod(out, old.st_mode & 0777) == 0) && CopyBytes(in, out);
    close(in);
    // close stands first so that it runs even after a failed copy, and its result counts because
    // some file systems report a failed write only there.
    ok = close(out) == 0 && ok;
    if (ok && rename(fresh.GetCStr(), target.GetCStr()) == 0)
        return true;
    // Each failure after CreateBeside comes through here, so that no partial copy is left beside
    // the target.
    unlink(fresh.GetCStr());
    return false;
}

}  // namespace

bool KV_File_Exist(const CKV_ByteStringC& fileName) {
    return ExistName(CSystemName(fileName));
}

bool KV_File_Exist(const CKV_WideStringC& fileName) {
    return ExistName(CSystemName(fileName));
}

// remove also deletes an empty folder, and for a link it removes the link, not its target.
bool KV_File_Delete(const CKV_ByteStringC& fileName) {
    CSystemName name(fileName);
    return name.IsValid() && remove(name.Get()) == 0;
}

bool KV_File_Delete(const CKV_WideStringC& fileName) {
    CSystemName name(fileName);
    return name.IsValid() && remove(name.Get()) == 0;
}

// rename replaces an existing destination file and fails across file systems; there is no fallback
// to copying.
bool KV_File_Move(const CKV_ByteStringC& source, const CKV_ByteStringC& destination) {
    CSystemName from(source), to(destination);
    return from.IsValid() && to.IsValid() && rename(from.Get(), to.Get()) == 0;
}

bool KV_File_Move(const CKV_WideStringC& source, const CKV_WideStringC& destination) {
    CSystemName from(source), to(destination);
    return from.IsValid() && to.IsValid() && rename(from.Get(), to.Get()) == 0;
}

bool KV_File_Copy(const CKV_ByteStringC& source, const CKV_ByteStringC& destination) {
    return CopyFile(CSystemName(source), CSystemName(destination));
}

bool KV_File_Copy(const CKV_WideStringC& source, const CKV_WideStringC& destination) {
    return CopyFile(CSystemName(source), CSystemName(destination));
}

// ---------------------------------------------------------------- folders

_KV_HFOLDER* KV_OpenFolder(const char* path) {
    if (!path)
        return nullptr;
    return reinterpret_cast<_KV_HFOLDER*>(opendir(path));
}

_KV_HFOLDER* KV_OpenFolder(const wchar_t* path) {
    if (!path)
        return nullptr;
    CSystemName name(LocalName(path));
    return name.IsValid() ? KV_OpenFolder(name.Get()) : nullptr;
}

namespace {

// name points into the record from readdir, which the next call on the same folder may overwrite,
// so callers must take the text over at once. The end of the listing and a read error both give
// false.
bool NextEntry(_KV_HFOLDER* hFolder, const char*& name, bool& bFolder, const char* folderPath) {
    if (!hFolder)
        return false;
    struct dirent* entry = readdir(reinterpret_cast<DIR*>(hFolder));
    if (!entry)
        return false;
    name = entry->d_name;
    if (entry->d_type != DT_UNKNOWN) {
        bFolder = entry->d_type == DT_DIR;
        return true;
    }
    // Some file systems do not fill in d_type, so the entry is looked up by path. A doubled slash
    // from a folderPath that ends in one does no harm, and a failed lstat counts as no folder.
    CKV_ByteString path(folderPath ? folderPath : "");
    path += '/';
    path += name;
    struct stat st;
    bFolder = lstat(path.GetCStr(), &st) == 0 && S_ISDIR(st.st_mode);
    return true;
}

}  // namespace

bool KV_GetNextFile(_KV_HFOLDER* hFolder, CKV_ByteString& name, bool& bFolder,
                    const char* folderPath) {
    const char* entry = nullptr;
    if (!NextEntry(hFolder, entry, bFolder, folderPath))
        return false;
    name = entry;
    return true;
}

bool KV_GetNextFile(_KV_HFOLDER* hFolder, CKV_WideString& name, bool& bFolder,
                    const char* folderPath) {
    const char* entry = nullptr;
    if (!NextEntry(hFolder, entry, bFolder, folderPath))
        return false;
    name = CKV_WideString::FromLocal(entry);
    return true;
}

void KV_CloseFolder(_KV_HFOLDER* hFolder) {
    if (hFolder)
        closedir(reinterpret_cast<DIR*>(hFolder));
}

char KV_GetFolderSeparator() {
    return '/';
}

// An existing folder gives false too, since mkdir refuses a name that is taken.
bool KV_CreateFolder(const CKV_ByteStringC& path) {
    CSystemName name(path);
    return name.IsValid() && !path.IsEmpty() && mkdir(name.Get(), 0755) == 0;
}

bool KV_CreateFolder(const CKV_WideStringC& path) {
    return !path.IsEmpty() && KV_CreateFolder(CKV_ByteStringC(LocalName(path)));
}

// The locale's bytes can differ from the UTF-8 that KV_File_Exist uses, so the two may disagree on
// a non-ASCII name.
bool KV_IsFilePathExist(const CKV_WideStringC& path) {
    return ExistName(CSystemName(LocalName(path)));
}
