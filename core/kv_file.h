// Files: a low-level access over a POSIX descriptor with its flat handle
// functions, a lockable file stream over it, a path holder that makes such
// streams, path operations and folder enumeration.
//
// Names reach the system as zero-terminated bytes; a name holding a zero
// byte is refused. Wide names become UTF-8, except for the folder functions
// and KV_IsFilePathExist, which use the locale's multibyte conversion.
#ifndef KV_FILE_H
#define KV_FILE_H

#include <pthread.h>

#include "kv_base.h"
#include "kv_memory.h"
#include "kv_stream.h"
#include "kv_string.h"

class IKVCRT_FileAccess {
public:
    virtual ~IKVCRT_FileAccess() {}
    virtual bool Open(const CKV_ByteStringC& fileName, uint32 mode) = 0;
    virtual bool Open(const CKV_WideStringC& fileName, uint32 mode) = 0;
    virtual void Close() = 0;
    // Ends the object; the allocator must be the one that made it.
    virtual void Release(_IKV_Allocator* pAllocator) = 0;
    virtual int64 GetSize() = 0;
    virtual int64 GetPosition() = 0;
    virtual int64 SetPosition(int64 offset) = 0;
    // Read moves up to size bytes, stopping early only at the end of the
    // file or on an error; Write stores all of them unless the system
    // refuses. Both give the bytes moved.
    virtual size_t Read(void* buffer, size_t size) = 0;
    virtual size_t Write(const void* data, size_t size) = 0;
    virtual size_t ReadPos(void* buffer, size_t size, int64 offset) = 0;
    virtual size_t WritePos(const void* data, size_t size, int64 offset) = 0;
    virtual bool Flush() = 0;
    virtual bool Truncate(int64 size) = 0;
};

class CKVCRT_FileAccess_Posix : public IKVCRT_FileAccess, public CKV_Object {
public:
    CKVCRT_FileAccess_Posix() : m_nFD(-1) {}
    ~CKVCRT_FileAccess_Posix() override { Close(); }

    bool Open(const CKV_ByteStringC& fileName, uint32 mode) override;
    bool Open(const CKV_WideStringC& fileName, uint32 mode) override;
    void Close() override;
    void Release(_IKV_Allocator* pAllocator) override;
    int64 GetSize() override;
    int64 GetPosition() override;
    int64 SetPosition(int64 offset) override;
    size_t Read(void* buffer, size_t size) override;
    size_t Write(const void* data, size_t size) override;
    size_t ReadPos(void* buffer, size_t size, int64 offset) override;
    size_t WritePos(const void* data, size_t size, int64 offset) override;
    bool Flush() override;
    bool Truncate(int64 size) override;

    int32 m_nFD;
};

IKVCRT_FileAccess* KVCRT_FileAccess_Create(_IKV_Allocator* pAllocator);
// Read only: O_RDONLY, permission 0; else O_RDWR | O_CREAT (| O_TRUNC), 0644.
void KVCRT_Posix_GetFileMode(uint32 mode, int& openFlags, int& permission);

// ---- handles ----

struct _KV_HFILE;

_KV_HFILE* KV_File_Open(const CKV_ByteStringC& fileName, uint32 mode,
                        _IKV_Allocator* pAllocator = nullptr);
_KV_HFILE* KV_File_Open(const CKV_WideStringC& fileName, uint32 mode,
                        _IKV_Allocator* pAllocator = nullptr);
void KV_File_Close(_KV_HFILE* hFile, _IKV_Allocator* pAllocator = nullptr);
int64 KV_File_GetSize(_KV_HFILE* hFile);
int64 KV_File_GetPosition(_KV_HFILE* hFile);
int64 KV_File_SetPosition(_KV_HFILE* hFile, int64 offset);
size_t KV_File_Read(_KV_HFILE* hFile, void* buffer, size_t size);
size_t KV_File_ReadPos(_KV_HFILE* hFile, void* buffer, size_t size, int64 offset);
size_t KV_File_Write(_KV_HFILE* hFile, const void* data, size_t size);
size_t KV_File_WritePos(_KV_HFILE* hFile, const void* data, size_t size, int64 offset);
bool KV_File_Flush(_KV_HFILE* hFile);
bool KV_File_Truncate(_KV_HFILE* hFile, int64 size);

// ---- file streams ----

// Every operation runs under the stream's recursive mutex. While a sub-range
// is set, positions and offsets count from its start; sequential reads stay
// inside it, positioned writes do not.
class CKV_CRTFileStream : public IKV_FileStream, public CKV_Object {
public:
    CKV_CRTFileStream(_IKV_Allocator* pAllocator, IKVCRT_FileAccess* pAccess);
    ~CKV_CRTFileStream() override;

    void Release() override;
    IKV_FileStream* Retain() override;
    bool IsEOF() override;
    int64 GetPosition() override;
    int64 GetSize() override;
    size_t ReadBlock(void* buffer, size_t size) override;
    bool ReadBlock(void* buffer, int64 offset, size_t size) override;
    bool SetSubRange(int64 offset, int64 size) override;
    void ClearSubRange() override;
    bool WriteBlock(const void* data, int64 offset, size_t size) override;
    // Appends at GetSize(), with the size and the write under one lock.
    bool WriteBlock(const void* data, size_t size) override;
    bool Flush() override;

    pthread_mutex_t m_Lock;
    _IKV_Allocator* m_pAllocator;
    IKVCRT_FileAccess* m_pFileAccess;
    int32 m_nRefCount;
    bool m_bUseRange;
    int64 m_nOffset;
    int64 m_nSize;
};

IKV_FileStream* KV_CreateFileStream(const char* path, uint32 mode,
                                    _IKV_Allocator* pAllocator = nullptr);
IKV_FileStream* KV_CreateFileStream(const wchar_t* path, uint32 mode,
                                    _IKV_Allocator* pAllocator = nullptr);
IKV_FileRead* KV_CreateFileRead(const char* path, _IKV_Allocator* pAllocator = nullptr);
IKV_FileRead* KV_CreateFileRead(const wchar_t* path, _IKV_Allocator* pAllocator = nullptr);
// Created when missing, emptied when present.
IKV_FileWrite* KV_CreateFileWrite(const char* path, _IKV_Allocator* pAllocator = nullptr);
IKV_FileWrite* KV_CreateFileWrite(const wchar_t* path, _IKV_Allocator* pAllocator = nullptr);

// ---- path holders ----

class IKV_FileAccess {
public:
    virtual void Release() = 0;
    virtual IKV_FileAccess* Retain() = 0;
    virtual void GetPath(CKV_WideString& path) = 0;
    virtual IKV_FileStream* CreateFileStream(uint32 mode) = 0;
    virtual ~IKV_FileAccess() {}
};

class CKV_CRTFileAccess : public IKV_FileAccess, public CKV_Object {
public:
    CKV_CRTFileAccess() : m_pAllocator(nullptr), m_nRefCount(0) {}

    void Release() override;
    IKV_FileAccess* Retain() override;
    void GetPath(CKV_WideString& path) override;
    IKV_FileStream* CreateFileStream(uint32 mode) override;
    virtual bool Init(const CKV_WideStringC& path, _IKV_Allocator* pAllocator);

    CKV_WideString m_Path;
    _IKV_Allocator* m_pAllocator;
    int32 m_nRefCount;
};

IKV_FileAccess* KV_CreateDefaultFileAccess(const CKV_WideStringC& path,
                                           _IKV_Allocator* pAllocator = nullptr);

// ---- path operations ----

bool KV_File_Exist(const CKV_ByteStringC& fileName);
bool KV_File_Exist(const CKV_WideStringC& fileName);
bool KV_File_Delete(const CKV_ByteStringC& fileName);
bool KV_File_Delete(const CKV_WideStringC& fileName);
bool KV_File_Move(const CKV_ByteStringC& source, const CKV_ByteStringC& destination);
bool KV_File_Move(const CKV_WideStringC& source, const CKV_WideStringC& destination);
// True when every byte was copied. Only a regular file is copied: a folder,
// a device, a FIFO or an empty file gives false and no destination is made or
// touched, as does a file onto itself. The bytes go to a fresh file beside
// the destination (where a link points, for a link), which takes the
// destination's name (and a replaced file's permission) once it is whole: a
// copy that fails part-way leaves the old destination as it was.
bool KV_File_Copy(const CKV_ByteStringC& source, const CKV_ByteStringC& destination);
bool KV_File_Copy(const CKV_WideStringC& source, const CKV_WideStringC& destination);

// ---- folders ----

struct _KV_HFOLDER;

_KV_HFOLDER* KV_OpenFolder(const char* path);
_KV_HFOLDER* KV_OpenFolder(const wchar_t* path);
// The next entry in the system's order, "." and ".." included; folderPath is
// the opened folder's path, used to ask about entries whose type the listing
// does not give (a link counts as what it is, not what it points to).
bool KV_GetNextFile(_KV_HFOLDER* hFolder, CKV_ByteString& name, bool& bFolder,
                    const char* folderPath);
bool KV_GetNextFile(_KV_HFOLDER* hFolder, CKV_WideString& name, bool& bFolder,
                    const char* folderPath);
void KV_CloseFolder(_KV_HFOLDER* hFolder);
char KV_GetFolderSeparator();
// One folder, permission 0755; no parents are made.
bool KV_CreateFolder(const CKV_ByteStringC& path);
bool KV_CreateFolder(const CKV_WideStringC& path);
bool KV_IsFilePathExist(const CKV_WideStringC& path);

#endif  // KV_FILE_H
