/*
 * Reads and writes go through one movable shared mapping of an open file. Positioned and
 * sequential calls both end in Transfer, which copies what the current window holds and asks ReMap
 * for another when the offset lies outside it. ReMap grows the file before it maps, because the
 * new window is cut at m_nFileSize. A completed transfer moves the one position m_nPos, even for a
 * positioned call. Moving the window ends the old mapping, so a pointer taken earlier from
 * GetMemory must not be used after it.
 */
#include "kv_mmapfile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv_utf8.h"

int64 KV_GetDefaultMMapSize() {
    return (int64)getpagesize();
}

namespace {

// Windows moved by a request span at least this much: 64 KiB windows read
// markedly slower than pread.
const int64 kMinWindow = 4 << 20;

// Expects v not to be negative. A whole multiple stays as it is; 70010 with a unit of 65536 gives
// 131072.
int64 RoundUp(int64 v, int64 unit) {
    return (v + unit - 1) / unit * unit;
}

}  // namespace

bool _MMapFillTail(int fd, int64 start, int64 length, int32 fill) {
    if (fd < 0 || length <= 0)
        return true;
    if (lseek(fd, (off_t)start, SEEK_SET) != (off_t)start)
        return false;
    uint8 block[4096];
    memset(block, (uint8)fill, sizeof block);
    while (length > 0) {
        size_t n = length < (int64)sizeof block ? (size_t)length : sizeof block;
        // write may take fewer bytes than asked, so the count goes down by what was really written
        // and the next call continues at the descriptor's offset.
        ssize_t w = write(fd, block, n);
        if (w <= 0)
            return false;
        length -= w;
    }
    return true;
}

CKV_MMapedFile* CKV_MMapedFile::Create(const CKV_WideStringC& name, int64 offset, size_t length) {
    return new CKV_MMapedFile(name, offset, length);
}

CKV_MMapedFile::CKV_MMapedFile(const CKV_WideStringC& name, int64 offset, size_t length)
    : m_Name(name),
      m_nFileSize(0),
      m_hFile(-1),
      m_pMem(nullptr),
      m_nMapSize(0),
      m_nMapOffset(0),
      m_nPos(0),
      m_nFill(0) {
    CKV_ByteString path = KV_UTF8Encode(name.GetPtr(), name.GetLength());
    // open would stop at an embedded zero character and open or create a file of another name, so
    // such a name leaves the object without a descriptor.
    if (memchr(path.GetCStr(), 0, (size_t)path.GetLength()))
        return;
    m_hFile = open(path.GetCStr(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    if (m_hFile < 0)
        return;
    struct stat st;
    if (fstat(m_hFile, &st) == 0)
        m_nFileSize = (int64)st.st_size;
    int64 page = KV_DEFAULT_MMAP_SIZE;
    // With 4096-byte pages an empty file becomes 4096 bytes and one of 5000 becomes 8192; a whole
    // number of pages is left alone.
    if (m_nFileSize < page || m_nFileSize % page != 0) {
        int64 old = m_nFileSize;
        if (!Grow((m_nFileSize / page + 1) * page)) {
            m_nFileSize = old;
            return;
        }
    }
    // The file stays open without a window here: IsValid is false, yet a later read or write can
    // still map one through ReMap.
    if (offset < 0 || offset >= m_nFileSize || length == 0)
        return;
    // Comparing with the length left avoids an overflow in offset + length. Offset 4096 and length
    // 10000 in a file of 8192 bytes end at 8192.
    int64 end =
        (uint64)length > (uint64)(m_nFileSize - offset) ? m_nFileSize : offset + (int64)length;
    MapWindow(offset, end);
}

CKV_MMapedFile::~CKV_MMapedFile() {
    Unmap();
    if (m_hFile >= 0)
        close(m_hFile);
}

void CKV_MMapedFile::Unmap() {
    if (m_pMem)
        munmap(m_pMem, m_nMapSize);
    m_pMem = nullptr;
    m_nMapSize = 0;
    m_nMapOffset = 0;
}

// The old window goes first, so a failure leaves no window at all. mmap needs start on a page
// boundary.
bool CKV_MMapedFile::MapWindow(int64 start, int64 end) {
    Unmap();
    if (m_hFile < 0 || end <= start)
        return false;
    void* p = mmap(nullptr, (size_t)(end - start), PROT_READ | PROT_WRITE, MAP_SHARED, m_hFile,
                   (off_t)start);
    if (p == MAP_FAILED)
        return false;
    m_pMem = static_cast<uint8*>(p);
    m_nMapSize = (size_t)(end - start);
    m_nMapOffset = start;
    return true;
}

// Sets the file's length and fills the new bytes; on failure the file and
// the size go back to what they were.
bool CKV_MMapedFile::Grow(int64 newSize) {
    int64 old = m_nFileSize;
    if (m_hFile < 0 || ftruncate(m_hFile, (off_t)newSize) != 0)
        return false;
    struct stat st;
    m_nFileSize = fstat(m_hFile, &st) == 0 ? (int64)st.st_size : newSize;
    // ftruncate alone would leave a hole; writing the bytes lets a full disk show up here as a
    // failed write instead of a SIGBUS at a later store into the mapping.
    if (!_MMapFillTail(m_hFile, old, m_nFileSize - old, m_nFill)) {
        if (ftruncate(m_hFile, (off_t)old) == 0)
            m_nFileSize = old;
        return false;
    }
    return true;
}

bool CKV_MMapedFile::ReMap(int64 offset, size_t size) {
    if (offset < 0 || (uint64)size > (uint64)(INT64_MAX - KV_ALLOC_GRANULARITY - offset))
        return false;
    int64 end = offset + (int64)size;
    if (m_pMem && m_nMapOffset <= offset && m_nMapOffset + (int64)m_nMapSize >= end)
        return true;
    Unmap();
    if (end > m_nFileSize && !Grow(RoundUp(end, KV_ALLOC_GRANULARITY)))
        return false;
    // Offset 70000 with size 10 starts the window at 65536. The span of 65536 is raised to 4 MiB
    // and then cut where the file ends.
    int64 start = offset / KV_ALLOC_GRANULARITY * KV_ALLOC_GRANULARITY;
    int64 span = RoundUp(end - start, KV_ALLOC_GRANULARITY);
    if (span < kMinWindow)
        span = kMinWindow;
    int64 stop = span > m_nFileSize - start ? m_nFileSize : start + span;
    return MapWindow(start, stop);
}

bool CKV_MMapedFile::Transfer(void* buffer, int64 offset, size_t size, bool write) {
    uint8* p = static_cast<uint8*>(buffer);
    while (size > 0) {
        // Only the first byte has to be inside. With a window over [0, 4194304), 100 bytes at
        // 4194300 go as 4 from this window and 96 from the next.
        bool inside = m_pMem && offset >= m_nMapOffset && offset < m_nMapOffset + (int64)m_nMapSize;
        if (!inside && (!ReMap(offset, size) || offset < m_nMapOffset ||
                        offset >= m_nMapOffset + (int64)m_nMapSize))
            return false;
        size_t in = (size_t)(offset - m_nMapOffset);
        size_t n = m_nMapSize - in < size ? m_nMapSize - in : size;
        if (write)
            memcpy(m_pMem + in, p, n);
        else
            memcpy(p, m_pMem + in, n);
        p += n;
        offset += (int64)n;
        size -= n;
    }
    // Reached only when all bytes were copied: after a failure the position is unchanged, though
    // part of the data may have moved. A size of 0 maps nothing and just sets the position.
    m_nPos = offset;
    return true;
}

bool CKV_MMapedFile::ReadBlock(void* buffer, int64 offset, size_t size) {
    if (!buffer || offset < 0 || offset > m_nFileSize ||
        (uint64)size > (uint64)(m_nFileSize - offset))
        return false;
    return Transfer(buffer, offset, size, false);
}

size_t CKV_MMapedFile::ReadBlock(void* buffer, size_t size) {
    if (m_nPos >= m_nFileSize)
        return 0;
    if ((uint64)size > (uint64)(m_nFileSize - m_nPos))
        size = (size_t)(m_nFileSize - m_nPos);
    return ReadBlock(buffer, m_nPos, size) ? size : 0;
}

bool CKV_MMapedFile::WriteBlock(const void* data, int64 offset, size_t size) {
    if (!data || offset < 0 || (uint64)size > (uint64)(INT64_MAX - KV_ALLOC_GRANULARITY - offset))
        return false;
    return Transfer(const_cast<void*>(data), offset, size, true);
}

bool CKV_MMapedFile::WriteBlock(const void* data, size_t size) {
    return WriteBlock(data, m_nPos, size);
}

bool CKV_MMapedFile::Flush() {
    if (m_hFile < 0)
        return false;
    // msync covers the present window alone; pages written through earlier windows stay in the
    // file's shared cache and are left to fsync.
    if (m_pMem && msync(m_pMem, m_nMapSize, MS_SYNC) != 0)
        return false;
    return fsync(m_hFile) == 0;
}

void CKV_MMapedFile::Release() {
    delete this;
}

IKV_FileStream* CKV_MMapedFile::Retain() {
    return nullptr;
}

bool CKV_MMapedFile::IsEOF() {
    return m_nPos >= m_nFileSize;
}

int64 CKV_MMapedFile::GetPosition() {
    return m_nPos;
}

int64 CKV_MMapedFile::GetSize() {
    return m_nFileSize;
}
