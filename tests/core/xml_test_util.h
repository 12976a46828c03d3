// Helpers of the XML tests: a canonical dump of a parsed tree (the same form
// as tests/fixtures/xml/oracle.py prints for expat), block readers that hand
// out a document in pieces, and the Python runner.
#ifndef TESTS_CORE_XML_TEST_UTIL_H
#define TESTS_CORE_XML_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kv_xml.h"

namespace kvxml {

// UTF-8 of one code point, written here rather than taken from the library.
inline void PutUtf8(std::string& out, uint32_t c) {
    // The number of payload bits picks the length. U+00E9 takes two bytes: 0xC0 | 3 gives C3, and
    // 0x80 | 0x29 gives A9.
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits, so U+20AC becomes E2 82 AC.
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xF0 | (c >> 18));
        out += (char)(0x80 | ((c >> 12) & 0x3F));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

// Escapes as oracle.py does; bAttr maps tab, CR and LF to spaces first.
inline std::string Esc(const wchar_t* p, int len, bool bAttr = false) {
    std::string out;
    for (int i = 0; i < len; i++) {
        // Each wchar_t is taken as one whole code point; surrogate pairs are not joined.
        uint32_t c = (uint32_t)p[i];
        // This has to come before the escapes, or a newline in an attribute would print as \n
        // instead of a space.
        if (bAttr && (c == '\t' || c == '\n' || c == '\r'))
            c = ' ';
        // Doubling the backslash keeps a literal backslash followed by n distinct from an escaped
        // newline.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7F) {
            // Only values below 0x20 and 0x7F get here, so the result is four characters and a
            // terminator, such as \x01.
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else
            PutUtf8(out, c);
    }
    return out;
}

inline std::string Esc(const CKV_WideStringL* s, bool bAttr = false) {
    return s ? Esc(s->GetPtr(), s->GetLength(), bAttr) : std::string();
}

// The colon appears only with a prefix: x and a give "x:a", an empty prefix and b give "b".
inline std::string QName(const CKV_ByteStringL& space, const CKV_ByteStringL& name) {
    std::string s;
    if (!space.IsEmpty())
        s.append(space.GetCStr(), space.GetLength()).append(":");
    return s.append(name.GetCStr(), name.GetLength());
}

// Writes one line per item and recurses for child elements, so <a b="1">t</a> gives the lines "E
// a", "A b=1", "T t" and "/". The closing line is what keeps nesting unambiguous.
inline void DumpInto(const CXML_Element* e, std::string& out) {
    out += "E " + QName(e->m_QSpaceName, e->m_TagName) + "\n";
    for (int i = 0; i < e->CountAttrs(); i++) {
        CXML_AttrEntry* a = e->m_AttrMap.GetAt(i);
        out += "A " + QName(a->m_QSpaceName, a->m_AttrName) + "=" + Esc(&a->m_Value, true) + "\n";
    }
    for (uint32 i = 0; i < e->CountChildren(); i++) {
        switch (e->GetChildType(i)) {
            case CXML_Element::Element:
                DumpInto(e->GetElement(i), out);
                break;
            case CXML_Element::Content:
                out += (e->IsChildCDATA(i) ? "C " : "T ") + Esc(e->GetContentPtr(i)) + "\n";
                break;
            default:
                // Empty slots, such as those made by inserting beyond the end, are shown rather
                // than skipped.
                out += "?\n";
        }
    }
    out += "/\n";
}

// The dump of a tree; "(null)" for no tree.
inline std::string Dump(const CXML_Element* e) {
    if (!e)
        return "(null)";
    std::string out;
    DumpInto(e, out);
    return out;
}

// A compact one-line form for tables: elements as <name a=v>...</>, texts in
// brackets, CDATA as [!text].
inline void ShortInto(const CXML_Element* e, std::string& out) {
    out += "<" + QName(e->m_QSpaceName, e->m_TagName);
    for (int i = 0; i < e->CountAttrs(); i++) {
        CXML_AttrEntry* a = e->m_AttrMap.GetAt(i);
        // Unlike DumpInto, this keeps tabs and line ends in attribute values, so they appear as
        // escapes.
        out += " " + QName(a->m_QSpaceName, a->m_AttrName) + "=" + Esc(&a->m_Value);
    }
    out += ">";
    for (uint32 i = 0; i < e->CountChildren(); i++) {
        switch (e->GetChildType(i)) {
            case CXML_Element::Element:
                ShortInto(e->GetElement(i), out);
                break;
            case CXML_Element::Content:
                out +=
                    std::string(e->IsChildCDATA(i) ? "[!" : "[") + Esc(e->GetContentPtr(i)) + "]";
                break;
            default:
                out += "[?]";
        }
    }
    out += "</>";
}

inline std::string Short(const CXML_Element* e) {
    // A failed parse can thus be compared as a string like any other result.
    if (!e)
        return "(null)";
    std::string out;
    ShortInto(e, out);
    return out;
}

inline std::string ReadFile(const std::string& path) {
    // Binary mode keeps the bytes unchanged. A file that can't be opened yields an empty string,
    // the same as an empty file.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string TempDir() {
    const char* dir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return std::string(dir && *dir ? dir : "/tmp");
}

// Runs a command line and returns its standard output; status in *rc.
inline std::string Capture(const std::string& cmd, int* rc = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (rc)
            *rc = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    // Output is read to its end before pclose, so that the command can finish writing.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // This is the wait status, not the plain exit code: on Linux, exit code 1 arrives as 256.
    int status = pclose(p);
    if (rc)
        *rc = status;
    return out;
}

inline std::string FixtureDir() {
    return std::string(KV_SOURCE_DIR) + "/tests/fixtures/xml";
}

inline std::string Oracle(const std::string& path, bool bSaveSpaces, int* rc) {
    // The quotes keep spaces in the paths together in the shell; the paths themselves must not
    // contain a single quote.
    std::string cmd = std::string("'") + KV_PYTHON3 + "' '" + FixtureDir() + "/oracle.py' '" +
                      path + "'" + (bSaveSpaces ? " --save-spaces" : "");
    return Capture(cmd, rc);
}

inline CXML_Element* ParseText(const std::string& s, bool bSave = false, bool bRaw = false,
                               bool bKeep = false) {
    // The caller owns the returned tree and must delete it. The length is passed, so the text may
    // contain null bytes.
    return CXML_Element::Parse(s.data(), s.size(), bSave, nullptr, nullptr, bRaw, bKeep);
}

// Hands out a document in blocks of a fixed size, each in a fresh buffer
// with the previous one freed, so that a view kept across blocks is caught.
class ChunkReader : public IKV_BufferRead {
public:
    // The block size must be above zero, or NextBlock would succeed forever without advancing. No
    // block is loaded until the first NextBlock call.
    ChunkReader(const std::string& data, size_t block) : m_Data(data), m_Block(block) {}
    ~ChunkReader() override { free(m_pBuf); }

    // Does nothing because the test owns the reader.
    void Release() override {}
    // True as soon as the last block has been handed out, even if its bytes are still unread.
    bool IsEOF() override { return m_Offset + m_Size >= m_Data.size(); }
    int64 GetPosition() override { return (int64)(m_Offset + m_Size); }
    size_t ReadBlock(void*, size_t) override { return 0; }
    bool NextBlock(bool bRestart) override {
        // The next block starts where the current one ends: 10 bytes in blocks of 4 come as 0 to
        // 3, 4 to 7 and 8 to 9, then the call fails and the last block stays available.
        size_t off = bRestart ? 0 : m_Offset + m_Size;
        if (off >= m_Data.size())
            return false;
        m_Calls++;
        size_t n = std::min(m_Block, m_Data.size() - off);
        free(m_pBuf);
        // Allocated at the exact size, so a memory checker can catch a read past the block.
        m_pBuf = static_cast<uint8*>(malloc(n));
        memcpy(m_pBuf, m_Data.data() + off, n);
        m_Offset = off;
        m_Size = n;
        return true;
    }
    const uint8* GetBlockBuffer() override { return m_pBuf; }
    size_t GetBlockSize() override { return m_Size; }
    int64 GetBlockOffset() override { return (int64)m_Offset; }

    int m_Calls = 0;

private:
    std::string m_Data;
    size_t m_Block;
    uint8* m_pBuf = nullptr;
    size_t m_Offset = 0;
    size_t m_Size = 0;
};

// A random-access file in memory.
class MemFile : public IKV_FileRead {
public:
    explicit MemFile(const std::string& data) : m_Data(data) {}

    // Only counts the call, so a test can check it and still use the object afterwards.
    void Release() override { m_Released++; }
    bool IsEOF() override { return m_Pos >= m_Data.size(); }
    int64 GetPosition() override { return (int64)m_Pos; }
    size_t ReadBlock(void* buffer, size_t size) override {
        // The clamp keeps m_Pos from passing the end, so this subtraction cannot wrap around.
        size_t n = std::min(size, m_Data.size() - m_Pos);
        memcpy(buffer, m_Data.data() + m_Pos, n);
        m_Pos += n;
        return n;
    }
    int64 GetSize() override { return (int64)m_Data.size(); }
    bool ReadBlock(void* buffer, int64 offset, size_t size) override {
        // Recorded before the range check, so refused reads are listed too.
        m_Reads.push_back(size);
        // All or nothing: with 10 bytes, reading 4 at offset 8 copies nothing. A read by offset
        // leaves m_Pos alone.
        if (offset < 0 || (size_t)offset + size > m_Data.size())
            return false;
        memcpy(buffer, m_Data.data() + offset, size);
        return true;
    }

    std::vector<size_t> m_Reads;
    int m_Released = 0;

private:
    std::string m_Data;
    size_t m_Pos = 0;
};

}  // namespace kvxml

#endif  // TESTS_CORE_XML_TEST_UTIL_H
