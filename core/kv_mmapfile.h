// A file stream over a shared mapping of the file, through a window that
// moves with the requests.
//
// The file is opened read-write (created 0700) at construction and grown to
// a whole number of pages. A window never reaches past the size the object
// knows, so its own accesses touch no page beyond that end. The mapping is
// shared with the file, though: a file that another process truncates under
// it raises SIGBUS at the next access to a page past the new end, as any
// shared mapping does; nothing here guards against that.
//
// Reads never grow the file: a positioned read past the size fails, the
// sequential one reads what is left. Writes past the end grow the file to a
// multiple of 64 KiB, zero filled. Moved windows span at least 4 MiB. One
// thread at a time; nothing is counted: Release ends the object, Retain
// gives null.
#ifndef KV_MMAPFILE_H
#define KV_MMAPFILE_H

#include "kv_base.h"
#include "kv_memory.h"
#include "kv_stream.h"
#include "kv_string.h"

// The system's page size, asked of the system where it is used, so that a
// file mapped from a static constructor (before this library's own objects
// are initialised) finds it too.
int64 KV_GetDefaultMMapSize();
#define KV_DEFAULT_MMAP_SIZE (KV_GetDefaultMMapSize())
#define KV_ALLOC_GRANULARITY 65536

// Writes length bytes of the fill value from start; false when a seek or a
// write fails (nothing to do is success).
bool _MMapFillTail(int fd, int64 start, int64 length, int32 fill);

class CKV_MMapedFile : public IKV_FileStream, public CKV_Object {
public:
    static CKV_MMapedFile* Create(const CKV_WideStringC& name, int64 offset, size_t length);

    // Maps [offset, offset + length) of the file, clipped to its size; the
    // offset must be a multiple of the page size.
    CKV_MMapedFile(const CKV_WideStringC& name, int64 offset, size_t length);
    ~CKV_MMapedFile() override;

    bool IsValid() const { return m_pMem != nullptr && m_nMapSize != 0; }
    void* GetMemory() const { return m_pMem; }
    CKV_WideString GetName() const { return m_Name; }
    // Makes the window cover [offset, offset + size), growing the file when
    // the request reaches past its end.
    bool ReMap(int64 offset, size_t size);

    void Release() override;
    IKV_FileStream* Retain() override;
    bool IsEOF() override;
    int64 GetPosition() override;
    int64 GetSize() override;
    size_t ReadBlock(void* buffer, size_t size) override;
    bool ReadBlock(void* buffer, int64 offset, size_t size) override;
    bool WriteBlock(const void* data, int64 offset, size_t size) override;
    // Writes at the position, not at the end.
    bool WriteBlock(const void* data, size_t size) override;
    bool Flush() override;

    CKV_WideString m_Name;
    int64 m_nFileSize;
    int32 m_hFile;
    uint8* m_pMem;
    size_t m_nMapSize;
    int64 m_nMapOffset;
    int64 m_nPos;
    int32 m_nFill;

private:
    void Unmap();
    bool MapWindow(int64 start, int64 end);
    bool Grow(int64 newSize);
    bool Transfer(void* buffer, int64 offset, size_t size, bool write);
};

#endif  // KV_MMAPFILE_H
