// The lenient XML parser behind CXML_Element::Parse and its block readers.
#ifndef KV_XMLPARSER_H
#define KV_XMLPARSER_H

#include "kv_array.h"
#include "kv_base.h"
#include "kv_buffer.h"
#include "kv_memory.h"
#include "kv_stream.h"
#include "kv_utf8.h"
#include "kv_xmlelement.h"

// Byte classes of the parser: 0x01 white space (0x00-0x20, 0xFE, 0xFF),
// 0x02 letter, 0x04 digit, 0x08 name start, 0x10 name character, and the
// hex kind in 0x60 (digit 0x20, a-f 0x40, A-F 0x60).
extern const uint8 g_KVCRT_XML_ByteTypes[256];

inline bool g_KVCRT_XML_IsWhiteSpace(uint8 ch) {
    return (g_KVCRT_XML_ByteTypes[ch] & 0x01) != 0;
}
inline bool g_KVCRT_XML_IsLetter(uint8 ch) {
    return (g_KVCRT_XML_ByteTypes[ch] & 0x02) != 0;
}
inline bool g_KVCRT_XML_IsDigital(uint8 ch) {
    return (g_KVCRT_XML_ByteTypes[ch] & 0x04) != 0;
}
inline bool g_KVCRT_XML_IsNameIntro(uint8 ch) {
    return (g_KVCRT_XML_ByteTypes[ch] & 0x08) != 0;
}
inline bool g_KVCRT_XML_IsNameChar(uint8 ch) {
    return (g_KVCRT_XML_ByteTypes[ch] & 0x10) != 0;
}
inline bool g_KVCRT_XML_IsHexChar(uint8 ch) {
    return (g_KVCRT_XML_ByteTypes[ch] & 0x60) != 0;
}

// A source of consecutive blocks of one document.
class IKV_BufferRead : public IKV_StreamRead {
public:
    virtual bool NextBlock(bool bRestart = false) = 0;
    virtual const uint8* GetBlockBuffer() = 0;
    virtual size_t GetBlockSize() = 0;
    virtual int64 GetBlockOffset() = 0;
};

// A memory buffer as one block.
class CXML_DataBufAcc : public IKV_BufferRead, public CKV_Object {
public:
    CXML_DataBufAcc(const uint8* pBuffer, size_t size, _IKV_Allocator* pAllocator = nullptr)
        : m_pAllocator(pAllocator), m_pBuffer(pBuffer), m_dwSize(size), m_dwCurPos(0) {}
    ~CXML_DataBufAcc() override {}

    void Release() override;
    bool IsEOF() override { return m_dwCurPos >= m_dwSize; }
    int64 GetPosition() override { return (int64)m_dwCurPos; }
    size_t ReadBlock(void*, size_t) override { return 0; }
    bool NextBlock(bool bRestart = false) override;
    const uint8* GetBlockBuffer() override { return m_pBuffer; }
    size_t GetBlockSize() override { return m_dwSize; }
    int64 GetBlockOffset() override { return 0; }

    _IKV_Allocator* m_pAllocator;
    const uint8* m_pBuffer;
    size_t m_dwSize;
    size_t m_dwCurPos;
};

// A random-access file read in blocks of up to 32768 bytes into one buffer.
class CXML_DataStmAcc : public IKV_BufferRead, public CKV_Object {
public:
    enum { kBlockSize = 32768 };

    CXML_DataStmAcc(IKV_FileRead* pFileRead, _IKV_Allocator* pAllocator = nullptr)
        : m_pAllocator(pAllocator),
          m_pFileRead(pFileRead),
          m_pBuffer(nullptr),
          m_nBufOffset(0),
          m_dwBufSize(0),
          m_dwAllocSize(0) {}
    ~CXML_DataStmAcc() override;

    void Release() override;
    bool IsEOF() override;
    int64 GetPosition() override { return m_nBufOffset + (int64)m_dwBufSize; }
    size_t ReadBlock(void*, size_t) override { return 0; }
    bool NextBlock(bool bRestart = false) override;
    const uint8* GetBlockBuffer() override { return m_pBuffer; }
    size_t GetBlockSize() override { return m_dwBufSize; }
    int64 GetBlockOffset() override { return m_nBufOffset; }

    _IKV_Allocator* m_pAllocator;
    IKV_FileRead* m_pFileRead;
    uint8* m_pBuffer;
    int64 m_nBufOffset;
    size_t m_dwBufSize;

private:
    size_t m_dwAllocSize;
};

// Whether the bytes can start a document: optional leading white space, an
// optional byte-order mark, then "<".
bool CheckFirstNonEmptyChar(const uint8* pData, size_t size);

class CXML_Parser {
public:
    // Deeper input parses to null.
    enum { kMaxDepth = 1024 };

    explicit CXML_Parser(_IKV_Allocator* pAllocator = nullptr);
    ~CXML_Parser();
    CXML_Parser(const CXML_Parser&) = delete;
    CXML_Parser& operator=(const CXML_Parser&) = delete;

    bool Init(const uint8* pBuffer, size_t size);
    bool Init(IKV_FileRead* pFileRead);
    bool Init(IKV_BufferRead* pBuffer);
    bool Init(bool bOwnedStream);

    CXML_Element* ParseElement(CXML_Element* pParent, bool bStartTag);

    bool IsEOF();
    bool ReadNextBlock();
    int64 GetDocumentPosition() const { return m_nBufferOffset + (int64)m_dwIndex; }

    _IKV_Allocator* m_pAllocator;
    IKV_BufferRead* m_pDataAcc;
    bool m_bOwnedStream;
    int64 m_nOffset;
    bool m_bSaveSpaceChars;
    const uint8* m_pBuffer;
    size_t m_dwBufferSize;
    int64 m_nBufferOffset;
    size_t m_dwIndex;
    bool m_bRawContent;
    CKV_WideTextBuf* m_pSpaceBuf;
    bool m_bKeepSpaceChars;

private:
    struct Name {
        const uint8* space;
        int spaceLen;
        const uint8* name;
        int nameLen;
        CKV_ByteStringC Space() const { return CKV_ByteStringC(space, spaceLen); }
        CKV_ByteStringC Local() const { return CKV_ByteStringC(name, nameLen); }
    };

    bool CheckStart();
    bool HaveByte() { return m_dwIndex < m_dwBufferSize || ReadNextBlock(); }
    void SkipWhiteSpaces();
    void KeepHeldName();
    void GetName(Name& name);
    void SkipName();
    void SkipLiterals(const char* literal, int len, CKV_UTF8Decoder* pKeep);
    void SkipDeclaration();
    void SkipDoctype();
    void SkipComment();
    void SkipPast(uint8 ch);
    void AppendLiteral(CKV_UTF8Decoder& out, const uint8* p, size_t n);
    bool GetTagName(Name& name, bool& bEndTag, bool bStartConsumed);
    void GetCharRef(CKV_UTF8Decoder& out);
    void GetAttrValue(CKV_UTF8Decoder& out);
    void GatherText(CKV_UTF8Decoder& out);
    bool DecodeRunTo(CKV_UTF8Decoder& out, uint8 stopByte, bool bRefs);
    void InsertContentSegment(bool bCDATA, const CKV_WideStringC& content, CXML_Element* pElement);
    void FlushText(CXML_Element* pElement, bool bTrim);
    void InsertTrimmed(const CKV_WideStringC& text, CXML_Element* pElement, bool bTrim);
    int FindPendingAttr(const CKV_ByteStringC& space, const CKV_ByteStringC& local);
    bool IndexPendingAttrs();
    void AddAttr(const Name& name, const CKV_WideStringC& value);
    void TakeAttrs(CXML_Element* pElement);
    bool PushChild(int type, void* p);
    void TakeChildren(CXML_Element* pElement, int base);
    void DropChildren(CXML_Element* pElement, int base);
    CXML_Element* ParseElementAt(CXML_Element* pParent, bool bStartTag, int depth);

    CKV_BinaryBuf m_NameBuf;
    CKV_BinaryBuf m_RefBuf;
    CKV_UTF8Decoder m_Text;
    CKV_UTF8Decoder m_Value;
    CKV_BasicArray m_Pending;
    CKV_BasicArray m_PendingAttrs;
    // A hash of the pending attribute names (open addressing, entry number
    // + 1, 0 empty) once a tag has many; m_nAttrsIndexed entries are in it.
    CKV_BasicArray m_AttrIndex;
    int m_nAttrsIndexed;
    // Counts the blocks read, so that a scan can tell the block has changed.
    uint32 m_nBlockSerial;
    bool m_bTooDeep;
    // The attribute name that is still needed while more input is read.
    Name* m_pHeldName;
};

#endif  // KV_XMLPARSER_H
