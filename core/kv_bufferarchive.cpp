/*
 * Collects appended bytes in one buffer allocated on the first append and passes them on in
 * full-buffer portions, with a subclass that writes them to a stream. The Append methods for
 * numbers and strings all end in AppendBlock, which calls DoWork when the buffer is full; Flush
 * sends the shorter rest. Destruction does not flush, so the user has to call Flush last.
 */
#include "kv_bufferarchive.h"

#include <stdio.h>
#include <string.h>

#include "kv_file.h"
#include "kv_system.h"

// ---------------------------------------------------------------- IKV_BufferArchive

IKV_BufferArchive::IKV_BufferArchive(int size, _IKV_Allocator* pAllocator)
    : m_pAllocator(pAllocator), m_BufSize(size), m_pBuffer(nullptr), m_Length(0) {}

IKV_BufferArchive::~IKV_BufferArchive() {
    // Implementations need not clear for the buffer not to leak.
    FreeBuffer();
}

// Leaves m_Length alone; Clear resets it before an archive is used again.
void IKV_BufferArchive::FreeBuffer() {
    if (m_pBuffer)
        KVMEM_AllocatorFree(m_pAllocator, m_pBuffer);
    m_pBuffer = nullptr;
}

void IKV_BufferArchive::Clear() {
    m_Length = 0;
    FreeBuffer();
}

bool IKV_BufferArchive::Flush() {
    bool ok = DoWork(m_pBuffer, (size_t)m_Length);
    m_Length = 0;
    return ok;
}

int32 IKV_BufferArchive::AppendBlock(const void* data, size_t size) {
    if (!data || size == 0)
        return 0;
    // A buffer of no bytes would never fill: the loop would not end.
    if (size > (size_t)KV_MAX_INT32 || m_BufSize < 1)
        return -1;
    if (!m_pBuffer) {
        m_pBuffer = static_cast<uint8*>(KVMEM_AllocatorAlloc(m_pAllocator, (size_t)m_BufSize));
        if (!m_pBuffer)
            return -1;
    }
    const uint8* p = static_cast<const uint8*>(data);
    size_t left = size;
    while (left > 0) {
        // At least 1 on entry to the loop, because a buffer that fills is emptied at once. With a
        // buffer of 8 holding 5, appending 10 copies 3, hands over 8 and leaves 7 waiting.
        size_t room = (size_t)(m_BufSize - m_Length);
        size_t n = left < room ? left : room;
        memcpy(m_pBuffer + m_Length, p, n);
        m_Length += (int32)n;
        p += n;
        left -= n;
        if (m_Length == m_BufSize) {
            bool ok = DoWork(m_pBuffer, (size_t)m_Length);
            // Reset before the result is looked at, so a failed portion is not sent again and the
            // next append finds room.
            m_Length = 0;
            if (!ok)
                return -1;
        }
    }
    return (int32)size;
}

int32 IKV_BufferArchive::AppendByte(uint8 byte) {
    return AppendBlock(&byte, 1);
}

int32 IKV_BufferArchive::AppendDWord(uint32 value) {
    char text[24];
    // Through int64, so the upper half of the range does not print as negative.
    KVSYS_i64toa((int64)value, text, 10);
    return AppendBlock(text, strlen(text));
}

int32 IKV_BufferArchive::AppendInt64(int64 value) {
    char text[24];
    KVSYS_i64toa(value, text, 10);
    return AppendBlock(text, strlen(text));
}

int32 IKV_BufferArchive::AppendString(const CKV_ByteStringC& text) {
    // A negative length counts as nothing to append.
    return AppendBlock(text.GetPtr(), text.GetLength() > 0 ? (size_t)text.GetLength() : 0);
}

// ---------------------------------------------------------------- CKV_FileBufferArchive

CKV_FileBufferArchive::CKV_FileBufferArchive(int size, _IKV_Allocator* pAllocator)
    : IKV_BufferArchive(size, pAllocator), m_pFile(nullptr), m_bTakeOver(false) {}

CKV_FileBufferArchive::~CKV_FileBufferArchive() {
    // The override has to run here: the base destructor frees the buffer but knows nothing of the
    // file.
    Clear();
}

void CKV_FileBufferArchive::LetGo() {
    // A file attached without takeOver stays with the caller, who must keep it alive while it is
    // attached.
    if (m_pFile && m_bTakeOver)
        m_pFile->Release();
    m_pFile = nullptr;
    m_bTakeOver = false;
}

void CKV_FileBufferArchive::Clear() {
    LetGo();
    IKV_BufferArchive::Clear();
}

bool CKV_FileBufferArchive::DoWork(const void* data, size_t size) {
    // Without a file even an empty write fails, so Flush reports a missing file.
    if (!m_pFile)
        return false;
    if (!data || size == 0)
        return true;
    return m_pFile->WriteBlock(data, size);
}

bool CKV_FileBufferArchive::Flush() {
    bool ok = DoWork(m_pBuffer, (size_t)m_Length);
    // The stream is flushed only after its bytes were accepted; the waiting bytes are dropped
    // either way.
    if (ok && m_pFile)
        ok = m_pFile->Flush();
    m_Length = 0;
    return ok;
}

bool CKV_FileBufferArchive::AttachFile(IKV_StreamWrite* file, bool takeOver) {
    if (!file)
        return false;
    // Giving the same file again must not release it, as it is still to be used; only the
    // ownership flag changes. Waiting bytes stay and go to the new file.
    if (file != m_pFile)
        LetGo();
    m_pFile = file;
    m_bTakeOver = takeOver;
    return true;
}

template <class Char>
bool CKV_FileBufferArchive::AttachNamed(const Char* fileName) {
    if (!fileName)
        return false;
    // The old file goes before the new one is opened, so a failed open leaves the archive without
    // a file. A null name changes nothing.
    LetGo();
    m_pFile = KV_CreateFileWrite(fileName, nullptr);
    m_bTakeOver = m_pFile != nullptr;
    return m_pFile != nullptr;
}

bool CKV_FileBufferArchive::AttachFile(const wchar_t* fileName) {
    return AttachNamed(fileName);
}

bool CKV_FileBufferArchive::AttachFile(const char* fileName) {
    return AttachNamed(fileName);
}
