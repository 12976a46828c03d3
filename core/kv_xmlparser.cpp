#include "kv_xmlparser.h"

#include <type_traits>

#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "kv_objectutil.h"
#include "kv_system.h"

constexpr uint8 g_KVCRT_XML_ByteTypes[256] = {
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x10, 0x00,
    0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x18,
    0x00, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x01, 0x01,
};

namespace {

// What GetName does with a byte: 0 ends the name, 1 is a name character,
// 2 is the colon. Built from the byte classes so the two cannot disagree,
// at compile time, so that a parse run by another file's static object finds
// it filled.
struct NameScanTable {
    uint8 cls[256];
};
constexpr NameScanTable MakeNameScan() {
    NameScanTable t{};
    for (int c = 0; c < 256; c++)
        t.cls[c] = c == ':' ? 2 : (g_KVCRT_XML_ByteTypes[c] & 0x10) ? 1 : 0;
    return t;
}
constexpr NameScanTable g_NameScan = MakeNameScan();

// Bytes that the system's classification calls white space; used only to
// accept leading white space before the first "<".
inline bool IsLeadingSpace(uint8 c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The set cut from the end of text runs.
inline bool IsTrimSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// The characters XML allows; a reference to anything else reads as U+FFFD.
inline bool IsXmlChar(uint64 c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes a run of bytes as feeding each to Input would, but into room
// reserved once for the whole run (no byte yields more than one character):
// ASCII and whole multi-byte sequences are written directly, and only
// broken or block-split sequences go through the decoder byte by byte.
inline void DecodeRun(CKV_UTF8Decoder& out, const uint8* p, const uint8* end) {
    size_t n = end - p;
    if (n == 0)
        return;
    CKV_WideTextBuf& buf = out.m_Buffer;
    if (n > (size_t)KV_MAX_INT32 / sizeof(wchar_t) || !buf.ExpandBuf((int)(n * sizeof(wchar_t))) ||
        !buf.m_pBuffer) {
        for (; p < end; p++)
            out.Input(*p);
        return;
    }
    wchar_t* w = reinterpret_cast<wchar_t*>(buf.m_pBuffer + buf.m_DataSize);
    uint32 pending = out.m_nPending;
    while (p < end) {
        uint8 c = *p;
        if (c < 0x80) {
            pending = 0;
            *w++ = (wchar_t)c;
            p++;
            continue;
        }
        uint32 v = 0;
        size_t len = 0;
        if (c >= 0xC0 && c < 0xE0) {
            if (end - p >= 2 && (p[1] & 0xC0) == 0x80) {
                v = ((uint32)(c & 0x1F) << 6) | (p[1] & 0x3F);
                len = 2;
            }
        } else if (c >= 0xE0 && c < 0xF0) {
            if (end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
                v = ((uint32)(c & 0x0F) << 12) | ((uint32)(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
                len = 3;
            }
        } else if (c >= 0xF0 && c < 0xF8) {
            if (end - p >= 4 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
                (p[3] & 0xC0) == 0x80) {
                v = ((uint32)(c & 0x07) << 18) | ((uint32)(p[1] & 0x3F) << 12) |
                    ((uint32)(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
                len = 4;
            }
        }
        if (len) {
            pending = 0;
            *w++ = v ? (wchar_t)v : (wchar_t)0xFFFD;
            p += len;
            continue;
        }
        // Anything else through the decoder itself, with its state in step.
        buf.m_DataSize = (int32)(reinterpret_cast<uint8*>(w) - buf.m_pBuffer);
        out.m_nPending = pending;
        out.Input(c);
        pending = out.m_nPending;
        w = reinterpret_cast<wchar_t*>(buf.m_pBuffer + buf.m_DataSize);
        p++;
    }
    buf.m_DataSize = (int32)(reinterpret_cast<uint8*>(w) - buf.m_pBuffer);
    out.m_nPending = pending;
}

// Gives an empty array exactly n units that the caller fills at once, so
// the clearing SetSize does is skipped; the block comes from the same
// allocator call SetSize would make.
bool SetSizeToFill(CKV_BasicArray& a, int n) {
    if (a.m_pData || n <= 0 || a.m_nUnitSize <= 0 || (int64)n * a.m_nUnitSize > 0x10000000)
        return a.SetSize(a.m_nSize + n, -1);
    size_t bytes = (size_t)n * (size_t)a.m_nUnitSize;
    a.m_pData = static_cast<uint8*>(KVMEM_AllocatorAlloc(a.m_pAllocator, bytes));
    if (!a.m_pData)
        return false;
    a.m_nSize = a.m_nMaxSize = n;
    return true;
}

// Grows a scratch stack by half its room (at least by least units): fixed
// steps would make a wide document quadratic wherever realloc copies.
int GrowStep(const CKV_BasicArray& a, int least) {
    int half = a.m_nMaxSize / 2;
    return half > least ? half : least;
}

// A tag with more attributes than this finds repeats through a hash.
const int kIndexedAttrs = 32;

// The key of the attribute-name hash, drawn once per process: names that
// share a slot cannot be made in advance, so a tag's attributes cost linear
// time whatever their names. Without the kernel's generator the clock and
// addresses that differ from run to run stand in; a weaker key only makes
// the table slower, never wrong.
struct CAttrHashKey {
    uint64 k0, k1;
};

const CAttrHashKey& AttrHashKey() {
    static const CAttrHashKey key = [] {
        CAttrHashKey k = {0, 0};
        if (getrandom(&k, sizeof k, GRND_NONBLOCK) != (ssize_t)sizeof k) {
            struct timespec ts = {0, 0};
            clock_gettime(CLOCK_REALTIME, &ts);
            k.k0 = ((uint64)ts.tv_sec << 32) ^ (uint64)ts.tv_nsec ^ (uint64)getpid();
            k.k1 = (uint64)(uintptr_t)&k ^ ((uint64)(uintptr_t)&AttrHashKey << 17) ^ k.k0;
        }
        return k;
    }();
    return key;
}

inline uint64 Rotl(uint64 v, int n) {
    return (v << n) | (v >> (64 - n));
}

// SipHash-1-3, fed byte by byte.
class CSipHash {
public:
    explicit CSipHash(const CAttrHashKey& key)
        : m_v0(key.k0 ^ 0x736f6d6570736575ull),
          m_v1(key.k1 ^ 0x646f72616e646f6dull),
          m_v2(key.k0 ^ 0x6c7967656e657261ull),
          m_v3(key.k1 ^ 0x7465646279746573ull),
          m_nTail(0),
          m_nLength(0) {}

    void Add(const uint8* p, int n) {
        for (int i = 0; i < n; i++) {
            m_nTail |= (uint64)p[i] << (8 * (m_nLength & 7));
            if ((++m_nLength & 7) == 0) {
                Compress(m_nTail);
                m_nTail = 0;
            }
        }
    }

    uint64 Finish() {
        uint64 b = ((uint64)m_nLength << 56) | m_nTail;
        Compress(b);
        m_v2 ^= 0xff;
        Round();
        Round();
        Round();
        return m_v0 ^ m_v1 ^ m_v2 ^ m_v3;
    }

private:
    void Compress(uint64 m) {
        m_v3 ^= m;
        Round();
        m_v0 ^= m;
    }
    void Round() {
        m_v0 += m_v1;
        m_v1 = Rotl(m_v1, 13) ^ m_v0;
        m_v0 = Rotl(m_v0, 32);
        m_v2 += m_v3;
        m_v3 = Rotl(m_v3, 16) ^ m_v2;
        m_v0 += m_v3;
        m_v3 = Rotl(m_v3, 21) ^ m_v0;
        m_v2 += m_v1;
        m_v1 = Rotl(m_v1, 17) ^ m_v2;
        m_v2 = Rotl(m_v2, 32);
    }

    uint64 m_v0, m_v1, m_v2, m_v3;
    uint64 m_nTail;
    uint64 m_nLength;
};

// Keyed hash over prefix, ":" and local name.
uint32 HashAttrName(const CKV_ByteStringC& space, const CKV_ByteStringC& local) {
    static const uint8 colon = ':';
    CSipHash h(AttrHashKey());
    h.Add(space.GetPtr(), space.GetLength());
    h.Add(&colon, 1);
    h.Add(local.GetPtr(), local.GetLength());
    return (uint32)h.Finish();
}

}  // namespace

// ---------------------------------------------------------------- block readers

void CXML_DataBufAcc::Release() {
    KV_DeleteFrom(this, m_pAllocator);
}

bool CXML_DataBufAcc::NextBlock(bool bRestart) {
    if (bRestart)
        m_dwCurPos = 0;
    if (m_dwCurPos < m_dwSize) {
        m_dwCurPos = m_dwSize;
        return true;
    }
    return false;
}

CXML_DataStmAcc::~CXML_DataStmAcc() {
    if (m_pBuffer)
        KVMEM_AllocatorFree(m_pAllocator, m_pBuffer);
}

void CXML_DataStmAcc::Release() {
    KV_DeleteFrom(this, m_pAllocator);
}

bool CXML_DataStmAcc::IsEOF() {
    return m_nBufOffset + (int64)m_dwBufSize >= m_pFileRead->GetSize();
}

bool CXML_DataStmAcc::NextBlock(bool bRestart) {
    int64 offset = bRestart ? 0 : m_nBufOffset + (int64)m_dwBufSize;
    int64 size = m_pFileRead->GetSize();
    if (offset < 0 || offset >= size)
        return false;
    size_t block = size - offset < kBlockSize ? (size_t)(size - offset) : (size_t)kBlockSize;
    if (block > m_dwAllocSize) {
        // Allocated once at the first block, which no later block exceeds;
        // a file that has grown since gets a larger buffer.
        uint8* p =
            static_cast<uint8*>(m_pBuffer ? KVMEM_AllocatorRealloc(m_pAllocator, m_pBuffer, block)
                                          : KVMEM_AllocatorAlloc(m_pAllocator, block));
        if (!p)
            return false;
        m_pBuffer = p;
        m_dwAllocSize = block;
    }
    m_nBufOffset = offset;
    m_dwBufSize = block;
    return m_pFileRead->ReadBlock(m_pBuffer, offset, block);
}

bool CheckFirstNonEmptyChar(const uint8* pData, size_t size) {
    if (!pData || size == 0)
        return false;
    size_t i = 0;
    while (i < size && IsLeadingSpace(pData[i]))
        i++;
    if (i >= size)
        return false;
    switch (pData[i]) {
        case '<':
            return true;
        case 0xEF:
            return i + 3 < size && pData[i + 1] == 0xBB && pData[i + 2] == 0xBF &&
                   pData[i + 3] == '<';
        case 0xFE:
            return i + 2 < size && pData[i + 1] == 0xFF && pData[i + 2] == '<';
        case 0xFF:
            return i + 2 < size && pData[i + 1] == 0xFE && pData[i + 2] == '<';
        default:
            return false;
    }
}

// ---------------------------------------------------------------- parser set-up

CXML_Parser::CXML_Parser(_IKV_Allocator* pAllocator)
    : m_pAllocator(pAllocator),
      m_pDataAcc(nullptr),
      m_bOwnedStream(false),
      m_nOffset(0),
      m_bSaveSpaceChars(false),
      m_pBuffer(nullptr),
      m_dwBufferSize(0),
      m_nBufferOffset(0),
      m_dwIndex(0),
      m_bRawContent(false),
      m_pSpaceBuf(nullptr),
      m_bKeepSpaceChars(false),
      m_NameBuf(pAllocator),
      m_RefBuf(pAllocator),
      m_Text(pAllocator),
      m_Value(pAllocator),
      m_Pending(sizeof(void*), pAllocator),
      m_PendingAttrs(sizeof(CXML_AttrEntry), pAllocator),
      m_AttrIndex(sizeof(int32), pAllocator),
      m_nAttrsIndexed(0),
      m_nBlockSerial(0),
      m_bTooDeep(false),
      m_pHeldName(nullptr) {}

CXML_Parser::~CXML_Parser() {
    if (m_bOwnedStream && m_pDataAcc)
        m_pDataAcc->Release();
    if (m_pSpaceBuf)
        KV_DeleteFrom(m_pSpaceBuf, m_pAllocator);
}

bool CXML_Parser::Init(const uint8* pBuffer, size_t size) {
    if (!pBuffer || size == 0 || !CheckFirstNonEmptyChar(pBuffer, size))
        return false;
    m_pDataAcc = KV_NewFrom<CXML_DataBufAcc>(m_pAllocator, pBuffer, size, m_pAllocator);
    if (!m_pDataAcc)
        return false;
    return Init(true);
}

bool CXML_Parser::Init(IKV_FileRead* pFileRead) {
    if (!pFileRead)
        return false;
    m_pDataAcc = KV_NewFrom<CXML_DataStmAcc>(m_pAllocator, pFileRead, m_pAllocator);
    if (!m_pDataAcc)
        return false;
    return Init(true);
}

bool CXML_Parser::Init(IKV_BufferRead* pBuffer) {
    if (!pBuffer)
        return false;
    m_pDataAcc = pBuffer;
    return Init(false);
}

bool CXML_Parser::Init(bool bOwnedStream) {
    m_bOwnedStream = bOwnedStream;
    if (m_bKeepSpaceChars && !m_pSpaceBuf) {
        m_pSpaceBuf = KV_NewFrom<CKV_WideTextBuf>(m_pAllocator, m_pAllocator);
        if (!m_pSpaceBuf)
            return false;
    }
    if (!m_pDataAcc->NextBlock(false))
        return false;
    m_pBuffer = m_pDataAcc->GetBlockBuffer();
    m_dwBufferSize = m_pDataAcc->GetBlockSize();
    m_nBufferOffset = m_pDataAcc->GetBlockOffset();
    m_dwIndex = 0;
    if (!m_pBuffer || m_dwBufferSize == 0)
        return false;
    return CheckStart();
}

// CheckFirstNonEmptyChar over as many blocks as the leading space and the
// byte-order mark take, so that where the blocks end does not matter. The
// bytes passed over are ones the search for the first "<" skips anyway.
bool CXML_Parser::CheckStart() {
    while (HaveByte() && IsLeadingSpace(m_pBuffer[m_dwIndex]))
        m_dwIndex++;
    if (!HaveByte())
        return false;
    const char* rest;
    switch (m_pBuffer[m_dwIndex]) {
        case '<':
            return true;
        case 0xEF:
            rest = "\xBB\xBF<";
            break;
        case 0xFE:
            rest = "\xFF<";
            break;
        case 0xFF:
            rest = "\xFE<";
            break;
        default:
            return false;
    }
    m_dwIndex++;
    for (; *rest; rest++) {
        if (!HaveByte() || m_pBuffer[m_dwIndex] != (uint8)*rest)
            return false;
        if (*rest != '<')
            m_dwIndex++;
    }
    return true;
}

bool CXML_Parser::ReadNextBlock() {
    if (m_pHeldName)
        KeepHeldName();
    // An empty block counts as the end, so a reader that keeps handing out
    // nothing cannot hold the parser.
    if (!m_pDataAcc || !m_pDataAcc->NextBlock(false))
        return false;
    const uint8* p = m_pDataAcc->GetBlockBuffer();
    size_t size = m_pDataAcc->GetBlockSize();
    if (!p || size == 0)
        return false;
    m_pBuffer = p;
    m_dwBufferSize = size;
    m_nBufferOffset = m_pDataAcc->GetBlockOffset();
    m_dwIndex = 0;
    m_nOffset = m_nBufferOffset;
    m_nBlockSerial++;
    return true;
}

// A name that views the current block would dangle once the block buffer is
// refilled; it is copied into the name buffer, which GetName leaves alone
// until the next name.
void CXML_Parser::KeepHeldName() {
    Name& n = *m_pHeldName;
    m_pHeldName = nullptr;
    const uint8* lo = m_pBuffer;
    const uint8* hi = m_pBuffer + m_dwBufferSize;
    if (!n.name || n.name < lo || n.name > hi)
        return;
    m_NameBuf.Clear();
    // AppendBlock refuses even an empty block while the buffer has no memory.
    if ((n.spaceLen > 0 && !m_NameBuf.AppendBlock(n.space, n.spaceLen)) ||
        (n.nameLen > 0 && !m_NameBuf.AppendBlock(n.name, n.nameLen))) {
        n.space = n.name = nullptr;
        n.spaceLen = n.nameLen = 0;
        return;
    }
    const uint8* p = m_NameBuf.GetBuffer();
    n.space = n.spaceLen ? p : nullptr;
    n.name = p + n.spaceLen;
}

bool CXML_Parser::IsEOF() {
    return !HaveByte();
}

// ---------------------------------------------------------------- lexical steps

void CXML_Parser::SkipWhiteSpaces() {
    if (!m_bKeepSpaceChars) {
        for (;;) {
            const uint8* p = m_pBuffer + m_dwIndex;
            const uint8* end = m_pBuffer + m_dwBufferSize;
            while (p < end && g_KVCRT_XML_IsWhiteSpace(*p))
                p++;
            m_dwIndex = p - m_pBuffer;
            if (p < end || !ReadNextBlock())
                return;
        }
    }
    for (;;) {
        while (m_dwIndex < m_dwBufferSize) {
            uint8 c = m_pBuffer[m_dwIndex];
            if (!g_KVCRT_XML_IsWhiteSpace(c))
                return;
            if (m_bKeepSpaceChars && (c == 0x09 || c == 0x0A || c == 0x0D))
                m_pSpaceBuf->AppendChar((wchar_t)c);
            m_dwIndex++;
        }
        if (!ReadNextBlock())
            return;
    }
}

void CXML_Parser::GetName(Name& out) {
    m_NameBuf.Clear();
    int lastColon = -1, prevColon = -1;
    {
        const uint8* begin = m_pBuffer + m_dwIndex;
        const uint8* end = m_pBuffer + m_dwBufferSize;
        const uint8* p = begin;
        const uint8* last = nullptr;
        const uint8* prev = nullptr;
        for (; p < end; p++) {
            uint8 k = g_NameScan.cls[*p];
            if (k == 1)
                continue;
            if (k == 0)
                break;
            prev = last;
            last = p;
        }
        if (p < end) {
            m_dwIndex = p - m_pBuffer;
            if (last) {
                const uint8* spaceStart = prev ? prev + 1 : begin;
                out.space = spaceStart;
                out.spaceLen = (int)(last - spaceStart);
                out.name = last + 1;
                out.nameLen = (int)(p - last - 1);
            } else {
                out.space = nullptr;
                out.spaceLen = 0;
                out.name = begin;
                out.nameLen = (int)(p - begin);
            }
            return;
        }
    }
    for (;;) {
        size_t start = m_dwIndex;
        int base = m_NameBuf.GetSize();
        while (m_dwIndex < m_dwBufferSize) {
            uint8 c = m_pBuffer[m_dwIndex];
            if (c == ':') {
                prevColon = lastColon;
                lastColon = base + (int)(m_dwIndex - start);
            } else if (!g_KVCRT_XML_IsNameChar(c)) {
                break;
            }
            m_dwIndex++;
        }
        if (m_dwIndex > start)
            m_NameBuf.AppendBlock(m_pBuffer + start, (int)(m_dwIndex - start));
        if (m_dwIndex < m_dwBufferSize || !ReadNextBlock())
            break;
    }
    const uint8* p = m_NameBuf.GetBuffer();
    int len = m_NameBuf.GetSize();
    if (lastColon >= 0 && lastColon < len) {
        out.space = p + prevColon + 1;
        out.spaceLen = lastColon - prevColon - 1;
        out.name = p + lastColon + 1;
        out.nameLen = len - lastColon - 1;
    } else {
        out.space = nullptr;
        out.spaceLen = 0;
        out.name = p;
        out.nameLen = len;
    }
}

// Passes over what GetName would read, keeping nothing.
void CXML_Parser::SkipName() {
    for (;;) {
        const uint8* p = m_pBuffer + m_dwIndex;
        const uint8* end = m_pBuffer + m_dwBufferSize;
        while (p < end && g_NameScan.cls[*p])
            p++;
        m_dwIndex = p - m_pBuffer;
        if (p < end || !ReadNextBlock())
            return;
    }
}

void CXML_Parser::AppendLiteral(CKV_UTF8Decoder& out, const uint8* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        out.Input(p[i]);
}

// Scans up to and including the literal. After a partial match the longest
// tail that is again a start of the literal stays matched, so "]]]>" ends a
// scan for "]]>". With pKeep the bytes before the literal are decoded into it.
void CXML_Parser::SkipLiterals(const char* literal, int len, CKV_UTF8Decoder* pKeep) {
    const uint8* lit = reinterpret_cast<const uint8*>(literal);
    if (len < 1)
        return;
    int matched = 0;
    while (HaveByte()) {
        uint8 c = m_pBuffer[m_dwIndex++];
        if (c == lit[matched]) {
            if (++matched == len)
                return;
            continue;
        }
        // The bytes seen are the matched start of the literal and c; keep
        // the longest tail of them that starts the literal again.
        int total = matched + 1, k = matched;
        for (; k > 0; k--) {
            int j = 0;
            for (; j < k; j++) {
                int at = total - k + j;
                if ((at < matched ? lit[at] : c) != lit[j])
                    break;
            }
            if (j == k)
                break;
        }
        if (pKeep) {
            for (int at = 0; at < total - k; at++)
                pKeep->Input(at < matched ? lit[at] : c);
        }
        matched = k;
    }
    if (pKeep)
        AppendLiteral(*pKeep, lit, matched);
}

void CXML_Parser::SkipPast(uint8 ch) {
    for (;;) {
        while (m_dwIndex < m_dwBufferSize)
            if (m_pBuffer[m_dwIndex++] == ch)
                return;
        if (!ReadNextBlock())
            return;
    }
}

// After "<!-": a comment when a second "-" follows, skipped up to "-->";
// anything else is a declaration up to its next ">".
void CXML_Parser::SkipComment() {
    if (HaveByte() && m_pBuffer[m_dwIndex] == '-') {
        m_dwIndex++;
        SkipLiterals("-->", 3, nullptr);
        return;
    }
    SkipPast('>');
}

// After "<!" of a declaration other than a comment. Only a document type
// declaration may hold a ">" in quotes or in its internal subset; any other
// form ends at its next ">", so that a stray quote or bracket cannot take
// the rest of the document with it.
void CXML_Parser::SkipDeclaration() {
    static const char kDoctype[] = "DOCTYPE";
    for (int k = 0; kDoctype[k]; k++) {
        if (!HaveByte() || m_pBuffer[m_dwIndex] != (uint8)kDoctype[k]) {
            SkipPast('>');
            return;
        }
        m_dwIndex++;
    }
    SkipDoctype();
}

// The rest of "<!DOCTYPE": up to its own ">", passing over quoted literals
// and a bracketed internal subset with the comments and processing
// instructions inside it.
void CXML_Parser::SkipDoctype() {
    int depth = 0;
    uint8 quote = 0;
    while (HaveByte()) {
        uint8 c = m_pBuffer[m_dwIndex++];
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        switch (c) {
            case '"':
            case '\'':
                quote = c;
                break;
            case '[':
                depth++;
                break;
            case ']':
                if (depth > 0)
                    depth--;
                break;
            case '>':
                if (depth == 0)
                    return;
                break;
            case '<':
                if (depth == 0 || !HaveByte())
                    break;
                if (m_pBuffer[m_dwIndex] == '?') {
                    m_dwIndex++;
                    SkipLiterals("?>", 2, nullptr);
                } else if (m_pBuffer[m_dwIndex] == '!') {
                    m_dwIndex++;
                    if (HaveByte() && m_pBuffer[m_dwIndex] == '-') {
                        m_dwIndex++;
                        SkipComment();
                    }
                }
                break;
            default:
                break;
        }
    }
}

bool CXML_Parser::GetTagName(Name& name, bool& bEndTag, bool bStartConsumed) {
    bEndTag = false;
    name.space = name.name = nullptr;
    name.spaceLen = name.nameLen = 0;
    for (;;) {
        if (!bStartConsumed) {
            SkipPast('<');
            if (!HaveByte())
                return false;
        }
        bStartConsumed = false;
        if (!HaveByte())
            return false;
        uint8 c = m_pBuffer[m_dwIndex];
        if (c == '!') {
            m_dwIndex++;
            if (HaveByte() && m_pBuffer[m_dwIndex] == '-') {
                m_dwIndex++;
                SkipComment();
            } else {
                SkipDeclaration();
            }
            continue;
        }
        if (c == '?') {
            m_dwIndex++;
            SkipLiterals("?>", 2, nullptr);
            continue;
        }
        if (c == '/') {
            m_dwIndex++;
            GetName(name);
            bEndTag = true;
            return true;
        }
        GetName(name);
        return true;
    }
}

// Just after "&". A reference is "#" or "#x" and a run of name bytes, or a
// name, ended by ";"; anything else, and a name other than the five
// predefined ones, stays as literal text. A numeric value that XML cannot
// hold, none read included, gives U+FFFD.
void CXML_Parser::GetCharRef(CKV_UTF8Decoder& out) {
    m_RefBuf.Clear();
    static const uint8 kAmp = '&';
    if (!HaveByte()) {
        out.Input(kAmp);
        return;
    }
    if (m_pBuffer[m_dwIndex] == '#') {
        m_RefBuf.AppendBlock("#", 1);
        m_dwIndex++;
        bool hex = false;
        if (HaveByte() && m_pBuffer[m_dwIndex] == 'x') {
            m_RefBuf.AppendBlock("x", 1);
            m_dwIndex++;
            hex = true;
        }
        // The run is that of a name; bytes in it that are not digits of
        // the kind are skipped (so "&#X41;" reads 41 as decimal).
        uint64 code = 0;
        while (HaveByte()) {
            uint8 c = m_pBuffer[m_dwIndex];
            if (!g_KVCRT_XML_IsNameChar(c) && c != ':')
                break;
            m_RefBuf.AppendBlock(&c, 1);
            m_dwIndex++;
            uint8 kind = g_KVCRT_XML_ByteTypes[c] & 0x60;
            int v;
            if (kind == 0x20)
                v = c - '0';
            else if (hex && kind == 0x40)
                v = c - 'a' + 10;
            else if (hex && kind == 0x60)
                v = c - 'A' + 10;
            else
                continue;
            // Saturate above the Unicode range so that long runs cannot wrap
            // back into it.
            code = code * (hex ? 16 : 10) + v;
            if (code > 0x10FFFF)
                code = 0x110000;
        }
        if (HaveByte() && m_pBuffer[m_dwIndex] == ';') {
            m_dwIndex++;
            out.m_nPending = 0;
            out.AppendChar(IsXmlChar(code) ? (uint32)code : 0xFFFD);
            return;
        }
    } else {
        while (HaveByte()) {
            uint8 c = m_pBuffer[m_dwIndex];
            if (!g_KVCRT_XML_IsNameChar(c) && c != ':')
                break;
            m_RefBuf.AppendBlock(&c, 1);
            m_dwIndex++;
        }
        if (m_RefBuf.GetSize() > 0 && HaveByte() && m_pBuffer[m_dwIndex] == ';') {
            m_dwIndex++;
            CKV_ByteStringC name(m_RefBuf.GetBuffer(), m_RefBuf.GetSize());
            uint32 ch = 0;
            if (name == "gt")
                ch = '>';
            else if (name == "lt")
                ch = '<';
            else if (name == "amp")
                ch = '&';
            else if (name == "apos")
                ch = '\'';
            else if (name == "quot")
                ch = '"';
            if (ch) {
                out.m_nPending = 0;
                out.AppendChar(ch);
                return;
            }
            m_RefBuf.AppendBlock(";", 1);
        }
    }
    out.Input(kAmp);
    AppendLiteral(out, m_RefBuf.GetBuffer(), (size_t)m_RefBuf.GetSize());
}

void CXML_Parser::GetAttrValue(CKV_UTF8Decoder& out) {
    out.Clear();
    if (!HaveByte())
        return;
    uint8 quote = m_pBuffer[m_dwIndex];
    if (quote != '"' && quote != '\'')
        return;
    m_dwIndex++;
    if (DecodeRunTo(out, quote, true))
        m_dwIndex++;  // the closing quote
}

// Element content up to the next "<" (not consumed) or the end of input.
void CXML_Parser::GatherText(CKV_UTF8Decoder& out) {
    DecodeRunTo(out, '<', !m_bRawContent);
}

// Decodes the bytes up to the next stopByte (not consumed; true) or the end
// of input (false), and with bRefs the references among them. Where the run
// ends in a block is searched once and remembered while the references
// before it are decoded: searching again after each "&" would make a run of
// references quadratic. No reference can pass the stop byte ("<" or a
// quote), but one can run into the next block, which is searched afresh.
bool CXML_Parser::DecodeRunTo(CKV_UTF8Decoder& out, uint8 stopByte, bool bRefs) {
    for (;;) {
        const uint8* p = m_pBuffer + m_dwIndex;
        const uint8* end = m_pBuffer + m_dwBufferSize;
        const uint8* found = static_cast<const uint8*>(memchr(p, stopByte, end - p));
        const uint8* stop = found ? found : end;
        uint32 block = m_nBlockSerial;
        while (p < stop) {
            const uint8* amp =
                bRefs ? static_cast<const uint8*>(memchr(p, '&', stop - p)) : nullptr;
            DecodeRun(out, p, amp ? amp : stop);
            if (!amp) {
                p = stop;
                break;
            }
            m_dwIndex = amp + 1 - m_pBuffer;
            out.m_nPending = 0;
            GetCharRef(out);
            if (m_nBlockSerial != block)
                break;
            p = m_pBuffer + m_dwIndex;
        }
        if (m_nBlockSerial != block || p != stop)
            continue;  // from m_dwIndex in the block the reference ended in
        if (found) {
            m_dwIndex = found - m_pBuffer;
            return true;
        }
        m_dwIndex = m_dwBufferSize;
        if (!ReadNextBlock())
            return false;
    }
}

void CXML_Parser::InsertContentSegment(bool bCDATA, const CKV_WideStringC& content,
                                       CXML_Element* pElement) {
    if (content.IsEmpty())
        return;
    CXML_TextNode* t = pElement->NewText(content, bCDATA);
    if (t && !PushChild(CXML_Element::Content, t))
        pElement->FreeChild(CXML_Element::Content, t);
}

// Attributes of one start tag gather here first, so that the element's
// attribute array is allocated once. A repeated attribute (the same prefix
// and the same local name) keeps its first place and takes the last value.
// The prefix must match exactly: the tree's lookup rule, where an empty
// prefix matches any, would merge xml:lang and lang.
void CXML_Parser::AddAttr(const Name& name, const CKV_WideStringC& value) {
    CKV_ByteStringC space = name.Space(), local = name.Local();
    int found = FindPendingAttr(space, local);
    if (found >= 0) {
        CXML_AttrEntry* a = reinterpret_cast<CXML_AttrEntry*>(m_PendingAttrs.GetDataPtr(found));
        a->m_Value.Set(value, m_pAllocator);
        return;
    }
    int n = m_PendingAttrs.GetSize();
    if (n + 1 <= m_PendingAttrs.m_nMaxSize)
        m_PendingAttrs.m_nSize = n + 1;
    else if (!m_PendingAttrs.SetSize(n + 1, GrowStep(m_PendingAttrs, 16)))
        return;
    CXML_AttrEntry* a = reinterpret_cast<CXML_AttrEntry*>(m_PendingAttrs.GetDataPtr(n));
    // A reused slot still holds the pointers handed on to the last element.
    new (a) CXML_AttrEntry();
    a->m_QSpaceName.Set(space, m_pAllocator);
    a->m_AttrName.Set(local, m_pAllocator);
    a->m_Value.Set(value, m_pAllocator);
}

// The entry of the pending attribute with this prefix and local name, or -1.
// A scan while the tag has few attributes, the hash beyond.
int CXML_Parser::FindPendingAttr(const CKV_ByteStringC& space, const CKV_ByteStringC& local) {
    int n = m_PendingAttrs.GetSize();
    CXML_AttrEntry* entries = reinterpret_cast<CXML_AttrEntry*>(m_PendingAttrs.m_pData);
    if (n < kIndexedAttrs || !IndexPendingAttrs()) {
        for (int i = 0; i < n; i++)
            if (entries[i].m_QSpaceName.Equal(space) && entries[i].m_AttrName.Equal(local))
                return i;
        return -1;
    }
    const int32* slots = reinterpret_cast<const int32*>(m_AttrIndex.m_pData);
    uint32 mask = (uint32)m_AttrIndex.GetSize() - 1;
    for (uint32 i = HashAttrName(space, local) & mask;; i = (i + 1) & mask) {
        int32 v = slots[i];
        if (v == 0)
            return -1;
        CXML_AttrEntry& a = entries[v - 1];
        if (a.m_QSpaceName.Equal(space) && a.m_AttrName.Equal(local))
            return v - 1;
    }
}

// Brings the hash up to date with every pending attribute, rebuilding it at
// four times their number when it would be more than half full. False when
// it cannot be allocated: the caller scans instead.
bool CXML_Parser::IndexPendingAttrs() {
    int n = m_PendingAttrs.GetSize();
    int size = m_AttrIndex.GetSize();
    if (m_nAttrsIndexed == 0 || (int64)n * 2 >= size) {
        int want = 128;
        while (want < n * 4 && want < (1 << 28))
            want *= 2;
        if (want <= n || !m_AttrIndex.SetSize(want, GrowStep(m_AttrIndex, 0))) {
            m_nAttrsIndexed = 0;
            return false;
        }
        memset(m_AttrIndex.m_pData, 0, (size_t)want * sizeof(int32));
        m_nAttrsIndexed = 0;
        size = want;
    }
    int32* slots = reinterpret_cast<int32*>(m_AttrIndex.m_pData);
    CXML_AttrEntry* entries = reinterpret_cast<CXML_AttrEntry*>(m_PendingAttrs.m_pData);
    uint32 mask = (uint32)size - 1;
    for (int k = m_nAttrsIndexed; k < n; k++) {
        CKV_ByteStringC space(entries[k].m_QSpaceName), local(entries[k].m_AttrName);
        uint32 i = HashAttrName(space, local) & mask;
        while (slots[i] != 0)
            i = (i + 1) & mask;
        slots[i] = k + 1;
    }
    m_nAttrsIndexed = n;
    return true;
}

void CXML_Parser::TakeAttrs(CXML_Element* pElement) {
    m_nAttrsIndexed = 0;
    int n = m_PendingAttrs.GetSize();
    if (n == 0)
        return;
    CXML_AttrEntry* entries = reinterpret_cast<CXML_AttrEntry*>(m_PendingAttrs.m_pData);
    CKV_BasicArray* map =
        KV_NewFrom<CKV_BasicArray>(m_pAllocator, sizeof(CXML_AttrEntry), m_pAllocator);
    if (map && SetSizeToFill(*map, n)) {
        memcpy(map->m_pData, entries, (size_t)n * sizeof(CXML_AttrEntry));
        pElement->m_AttrMap.m_pMap = map;
    } else {
        for (int i = 0; i < n; i++)
            entries[i].Empty(m_pAllocator);
        if (map)
            KV_DeleteFrom(map, m_pAllocator);
    }
    m_PendingAttrs.m_nSize = 0;
}

// Children wait on one stack of slot pairs until their element ends, so
// that each element's child array is allocated once, at its final size.
bool CXML_Parser::PushChild(int type, void* p) {
    int n = m_Pending.GetSize();
    if (n + 2 <= m_Pending.m_nMaxSize)
        m_Pending.m_nSize = n + 2;
    else if (n > KV_MAX_INT32 - 2 || !m_Pending.SetSize(n + 2, GrowStep(m_Pending, 256)))
        return false;
    void** slots = reinterpret_cast<void**>(m_Pending.m_pData);
    slots[n] = reinterpret_cast<void*>((uintptr_t)type);
    slots[n + 1] = p;
    return true;
}

void CXML_Parser::TakeChildren(CXML_Element* pElement, int base) {
    int n = m_Pending.GetSize() - base;
    if (n <= 0)
        return;
    void** slots = reinterpret_cast<void**>(m_Pending.m_pData) + base;
    int old = pElement->m_Children.GetSize();
    if (SetSizeToFill(pElement->m_Children, n)) {
        memcpy(pElement->m_Children.m_pData + (size_t)old * sizeof(void*), slots,
               (size_t)n * sizeof(void*));
    } else {
        for (int i = 0; i < n; i += 2)
            pElement->FreeChild((uintptr_t)slots[i], slots[i + 1]);
    }
    m_Pending.m_nSize = base;
}

void CXML_Parser::DropChildren(CXML_Element* pElement, int base) {
    void** slots = reinterpret_cast<void**>(m_Pending.m_pData);
    for (int i = base; i + 1 < m_Pending.GetSize(); i += 2)
        pElement->FreeChild((uintptr_t)slots[i], slots[i + 1]);
    if (m_Pending.GetSize() > base)
        m_Pending.m_nSize = base;
}

// Makes the gathered text (after the collected skipped space, when there is
// some) a text child and empties both.
void CXML_Parser::FlushText(CXML_Element* pElement, bool bTrim) {
    if (m_bKeepSpaceChars && m_pSpaceBuf->GetSize() > 0) {
        CKV_WideTextBuf joined(m_pAllocator);
        joined << m_pSpaceBuf->GetWideString() << m_Text.GetResult();
        m_pSpaceBuf->Clear();
        InsertTrimmed(joined.GetWideString(), pElement, bTrim);
    } else if (m_Text.m_Buffer.GetSize() > 0) {
        InsertTrimmed(m_Text.GetResult(), pElement, bTrim);
    }
    m_Text.Clear();
}

void CXML_Parser::InsertTrimmed(const CKV_WideStringC& text, CXML_Element* pElement, bool bTrim) {
    const wchar_t* p = text.GetPtr();
    int len = text.GetLength();
    if (bTrim)
        while (len > 0 && IsTrimSpace(p[len - 1]))
            len--;
    InsertContentSegment(false, CKV_WideStringC(p, len), pElement);
}

// ---------------------------------------------------------------- elements

CXML_Element* CXML_Parser::ParseElement(CXML_Element* pParent, bool bStartTag) {
    m_bTooDeep = false;
    CXML_Element* e = ParseElementAt(pParent, bStartTag, 1);
    m_nOffset = GetDocumentPosition();
    return m_bTooDeep ? nullptr : e;
}

CXML_Element* CXML_Parser::ParseElementAt(CXML_Element* pParent, bool bStartTag, int depth) {
    if (!HaveByte())
        return nullptr;
    Name tag;
    bool endTag;
    if (!GetTagName(tag, endTag, bStartTag) || tag.nameLen == 0 || endTag)
        return nullptr;
    if (depth > kMaxDepth) {
        m_bTooDeep = true;
        return nullptr;
    }
    CXML_Element* e = KV_XML_NewElement(m_pAllocator);
    if (!e)
        return nullptr;
    e->m_pParent = pParent;
    e->SetTag(tag.Space(), tag.Local());

    for (;;) {
        SkipWhiteSpaces();
        if (!HaveByte() || !g_KVCRT_XML_IsNameIntro(m_pBuffer[m_dwIndex]))
            break;
        Name attr;
        GetName(attr);
        m_pHeldName = &attr;
        SkipWhiteSpaces();
        if (!HaveByte() || m_pBuffer[m_dwIndex] != '=') {
            m_pHeldName = nullptr;
            break;
        }
        m_dwIndex++;
        SkipWhiteSpaces();
        if (!HaveByte()) {
            m_pHeldName = nullptr;
            break;
        }
        GetAttrValue(m_Value);
        m_pHeldName = nullptr;
        AddAttr(attr, m_Value.GetResult());
    }
    TakeAttrs(e);

    SkipWhiteSpaces();
    if (!HaveByte())
        return e;
    uint8 c = m_pBuffer[m_dwIndex++];
    if (c == '/') {
        SkipPast('>');
        return e;
    }
    if (c != '>') {
        KV_XML_DestroyElement(e, m_pAllocator);
        return nullptr;
    }

    if (!m_bRawContent)
        SkipWhiteSpaces();
    if (!HaveByte())
        return e;
    bool trim = !m_bSaveSpaceChars;
    int base = m_Pending.GetSize();
    m_Text.Clear();
    for (;;) {
        GatherText(m_Text);
        if (!HaveByte())
            break;
        m_dwIndex++;  // the "<"
        if (!HaveByte())
            break;
        c = m_pBuffer[m_dwIndex];
        if (c == '!') {
            m_dwIndex++;
            if (!HaveByte())
                break;
            c = m_pBuffer[m_dwIndex];
            if (c == '-') {
                // A comment: the text around it runs on.
                m_dwIndex++;
                SkipComment();
            } else if (c == '[') {
                m_dwIndex++;
                static const char kCData[] = "CDATA[";
                int k = 0;
                while (k < 6 && HaveByte() && m_pBuffer[m_dwIndex] == (uint8)kCData[k]) {
                    m_dwIndex++;
                    k++;
                }
                if (k == 6) {
                    FlushText(e, trim);
                    m_Value.Clear();
                    SkipLiterals("]]>", 3, &m_Value);
                    InsertContentSegment(true, m_Value.GetResult(), e);
                    m_Value.Clear();
                } else {
                    SkipLiterals("]]>", 3, nullptr);
                }
            } else {
                SkipDeclaration();
            }
            SkipWhiteSpaces();
            continue;
        }
        if (c == '?') {
            m_dwIndex++;
            SkipLiterals("?>", 2, nullptr);
            SkipWhiteSpaces();
            continue;
        }
        if (c == '/') {
            m_dwIndex++;
            SkipName();
            SkipWhiteSpaces();
            SkipPast('>');
            break;
        }
        // A child element. Text gathered so far ends here; after collected
        // skipped space it is kept as it stands.
        bool collected = m_bKeepSpaceChars && m_pSpaceBuf->GetSize() > 0;
        FlushText(e, trim && !collected);
        CXML_Element* child = ParseElementAt(e, true, depth + 1);
        if (m_bTooDeep) {
            DropChildren(e, base);
            KV_XML_DestroyElement(e, m_pAllocator);
            return nullptr;
        }
        if (child) {
            if (!PushChild(CXML_Element::Element, child))
                KV_XML_DestroyElement(child, m_pAllocator);
            SkipWhiteSpaces();
        }
    }
    FlushText(e, trim);
    TakeChildren(e, base);
    return e;
}

// ---------------------------------------------------------------- Parse

namespace {

// The three forms differ only in where the bytes come from.
template <typename Source>
CXML_Element* ParseFrom(Source source, size_t size, bool bSaveSpaceChars, int64* pParsedSize,
                        _IKV_Allocator* pAllocator, bool bRawContent, bool bKeepSkippedSpace) {
    CXML_Parser parser(pAllocator);
    parser.m_bSaveSpaceChars = bSaveSpaceChars;
    parser.m_bRawContent = bRawContent;
    parser.m_bKeepSpaceChars = bKeepSkippedSpace;
    bool ready;
    if constexpr (std::is_same_v<Source, const uint8*>)
        ready = parser.Init(source, size);
    else
        ready = source && parser.Init(source);
    if (!ready)
        return nullptr;
    CXML_Element* root = parser.ParseElement(nullptr, false);
    if (pParsedSize)
        *pParsedSize = parser.GetDocumentPosition();
    return root;
}

}  // namespace

CXML_Element* CXML_Element::Parse(const void* pBuffer, size_t size, bool bSaveSpaceChars,
                                  int64* pParsedSize, _IKV_Allocator* pAllocator, bool bRawContent,
                                  bool bKeepSkippedSpace) {
    return ParseFrom(static_cast<const uint8*>(pBuffer), size, bSaveSpaceChars, pParsedSize,
                     pAllocator, bRawContent, bKeepSkippedSpace);
}

CXML_Element* CXML_Element::Parse(IKV_FileRead* pFile, bool bSaveSpaceChars, int64* pParsedSize,
                                  _IKV_Allocator* pAllocator, bool bRawContent,
                                  bool bKeepSkippedSpace) {
    return ParseFrom(pFile, 0, bSaveSpaceChars, pParsedSize, pAllocator, bRawContent,
                     bKeepSkippedSpace);
}

CXML_Element* CXML_Element::Parse(IKV_BufferRead* pBuffer, bool bSaveSpaceChars, int64* pParsedSize,
                                  _IKV_Allocator* pAllocator, bool bRawContent,
                                  bool bKeepSkippedSpace) {
    return ParseFrom(pBuffer, 0, bSaveSpaceChars, pParsedSize, pAllocator, bRawContent,
                     bKeepSkippedSpace);
}
