// Growable byte buffer and the text builders over it.
#ifndef KV_BUFFER_H
#define KV_BUFFER_H

#include <wchar.h>

#include "kv_base.h"
#include "kv_memory.h"

// The string types are only named here; include kv_string.h to use the views
// these buffers hand out.
class CKV_ByteStringC;
class CKV_ByteStringL;
class CKV_WideString;
class CKV_WideStringC;
class CKV_WideStringL;

// Sole owner of m_pBuffer, which the destructor frees through m_pAllocator. Copying is deleted
// because two owners would free the same block; TakeOver moves a block instead.
class CKV_BinaryBuf {
public:
    explicit CKV_BinaryBuf(_IKV_Allocator* pAllocator = nullptr);
    CKV_BinaryBuf(int size, _IKV_Allocator* pAllocator);
    ~CKV_BinaryBuf();
    CKV_BinaryBuf(const CKV_BinaryBuf&) = delete;
    CKV_BinaryBuf& operator=(const CKV_BinaryBuf&) = delete;

    // Makes room for add bytes beyond those in use; the size in use does not change.
    bool ExpandBuf(int add);
    bool EstimateSize(int size, int step);
    bool CopyData(const void* data, int size);
    bool AppendBlock(const void* data, int size);
    bool InsertBlock(int pos, const void* data, int size);
    bool AppendFill(uint8 value, int count);
    void Delete(int start, int count);
    void Clear();
    void DetachBuffer();
    void AttachData(void* data, int size);
    void TakeOver(CKV_BinaryBuf& other);

    CKV_ByteStringC GetByteString() const;
    void GetByteStringL(CKV_ByteStringL& out) const;

    // Valid until the buffer next grows or lets go of its block.
    uint8* GetBuffer() const { return m_pBuffer; }
    int GetSize() const { return m_DataSize; }
    int GetAllocSize() const { return m_AllocSize; }
    _IKV_Allocator* GetAllocator() const { return m_pAllocator; }

    // Must stay the one that m_pBuffer came from as long as a block is held.
    _IKV_Allocator* m_pAllocator;
    // Growth unit in bytes; zero or less lets ExpandBuf choose.
    int32 m_AllocStep;
    uint8* m_pBuffer;
    // Bytes in use, also for wide text, and at most m_AllocSize.
    int32 m_DataSize;
    int32 m_AllocSize;
};

// Adds no state, so the block can be detached or taken over like that of a plain buffer. The
// operators return the buffer for chaining.
class CKV_ByteTextBuf : public CKV_BinaryBuf {
public:
    explicit CKV_ByteTextBuf(_IKV_Allocator* pAllocator = nullptr) : CKV_BinaryBuf(pAllocator) {}

    CKV_ByteTextBuf& operator<<(const CKV_ByteStringC& v);
    CKV_ByteTextBuf& operator<<(int value);
    CKV_ByteTextBuf& operator<<(unsigned int value);
    CKV_ByteTextBuf& operator<<(double value);
    CKV_ByteTextBuf& operator<<(const CKV_ByteTextBuf& b);
    CKV_ByteTextBuf& operator=(const CKV_ByteStringC& v);
};

// Keeps its characters as raw bytes in the base buffer. Byte operations of the base must therefore
// use whole multiples of the character size to keep the text intact.
class CKV_WideTextBuf : public CKV_BinaryBuf {
public:
    explicit CKV_WideTextBuf(_IKV_Allocator* pAllocator = nullptr) : CKV_BinaryBuf(pAllocator) {}

    bool AppendChar(wchar_t ch);
    int GetLength() const { return m_DataSize / 4; }

    CKV_WideTextBuf& operator<<(const CKV_WideStringC& v);
    CKV_WideTextBuf& operator<<(const CKV_WideString& s);
    CKV_WideTextBuf& operator<<(const wchar_t* text);
    CKV_WideTextBuf& operator<<(int value);
    CKV_WideTextBuf& operator<<(double value);
    CKV_WideTextBuf& operator<<(const CKV_WideTextBuf& b);
    CKV_WideTextBuf& operator=(const CKV_WideStringC& v);

    CKV_WideStringC GetWideString() const;
    void GetWideStringL(CKV_WideStringL& out) const;
};

#endif  // KV_BUFFER_H
