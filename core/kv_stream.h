// The byte-stream interfaces shared by the parsers, composers, archives and
// the file, memory, cached and mapped streams. The operations stand in the
// order of their tables; implementations decide what Release counts.
#ifndef KV_STREAM_H
#define KV_STREAM_H

#include <stddef.h>

#include "kv_base.h"

// Open modes of file streams.
#define KV_FILEOPEN_ReadOnly 1
#define KV_FILEOPEN_Truncate 2

class IKV_StreamRead {
public:
    virtual void Release() = 0;
    virtual bool IsEOF() = 0;
    virtual int64 GetPosition() = 0;
    virtual size_t ReadBlock(void* buffer, size_t size) = 0;
    virtual ~IKV_StreamRead() {}
};

class IKV_FileRead : public IKV_StreamRead {
public:
    using IKV_StreamRead::ReadBlock;

    virtual int64 GetSize() = 0;
    virtual bool SetSubRange(int64 offset, int64 size) {
        (void)offset;
        (void)size;
        return false;
    }
    virtual void ClearSubRange() {}
    virtual bool ReadBlock(void* buffer, int64 offset, size_t size) = 0;
};

class IKV_StreamWrite {
public:
    virtual void Release() = 0;
    virtual bool WriteBlock(const void* data, size_t size) = 0;
    virtual bool Flush() = 0;
    virtual ~IKV_StreamWrite() {}
};

class IKV_FileWrite : public IKV_StreamWrite {
public:
    virtual int64 GetSize() = 0;
    virtual bool WriteBlock(const void* data, int64 offset, size_t size) = 0;
    // Appends at the end.
    bool WriteBlock(const void* data, size_t size) override {
        return WriteBlock(data, GetSize(), size);
    }
};

// One object behind both sides: the write side is a second sub-object, and
// each operation reached through either side acts on the same stream.
class IKV_FileStream : public IKV_FileRead, public IKV_FileWrite {
public:
    using IKV_FileRead::ReadBlock;

    virtual IKV_FileStream* Retain() = 0;
    bool WriteBlock(const void* data, int64 offset, size_t size) override = 0;
    bool WriteBlock(const void* data, size_t size) override {
        return WriteBlock(data, GetSize(), size);
    }
    bool Flush() override = 0;

    // Both bases declare these; one implementation serves them.
    void Release() override = 0;
    int64 GetSize() override = 0;
};

#endif  // KV_STREAM_H
