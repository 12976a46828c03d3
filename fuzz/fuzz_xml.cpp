// Parses arbitrary bytes with the buffer form of CXML_Element::Parse (the
// first byte picks the three options), reads every node of the tree, clones
// it and frees both. The same bytes handed out in small blocks must give the
// same tree, and the clone must read like the original.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kv_xml.h"

namespace {

// Serves a byte range to the XML parser in blocks of 1 to 7 bytes, and flattens trees to strings
// so that they can be compared. The buffer parse gives the reference text; the block parse must
// match it with CDATA marked, the clone with CDATA and plain text written alike. Both parses get
// the same options, which leaves the way the bytes are delivered as the difference under test.
class SmallBlocks : public IKV_BufferRead {
public:
    SmallBlocks(const uint8_t* data, size_t size, size_t block)
        : m_pData(data), m_Size(size), m_Block(block) {}

    // Nothing to free: the reader is a local object and only borrows the bytes.
    void Release() override {}
    bool IsEOF() override { return m_Offset + m_Len >= m_Size; }
    int64 GetPosition() override { return (int64)(m_Offset + m_Len); }
    // Gives no data, so the bytes can be had only through NextBlock and the block getters.
    size_t ReadBlock(void*, size_t) override { return 0; }
    bool NextBlock(bool bRestart) override {
        // With 10 bytes and a block of 4, the blocks start at 0, 4 and 8 with lengths 4, 4 and 2.
        // The next call finds off at 10 and returns false, leaving the last block current.
        size_t off = bRestart ? 0 : m_Offset + m_Len;
        if (off >= m_Size)
            return false;
        m_Offset = off;
        m_Len = m_Size - off < m_Block ? m_Size - off : m_Block;
        return true;
    }
    const uint8* GetBlockBuffer() override { return m_pData + m_Offset; }
    size_t GetBlockSize() override { return m_Len; }
    int64 GetBlockOffset() override { return (int64)m_Offset; }

private:
    const uint8_t* m_pData;
    size_t m_Size, m_Block, m_Offset = 0, m_Len = 0;
};

void Dump(const CXML_Element* e, std::string& out, bool cdata) {
    // Walk with the public accessors only, every kind of child included.
    out += "<";
    out += e->GetTagName(true).GetCStr();
    CKV_ByteString space, name;
    CKV_WideString value;
    for (int i = 0; i < e->CountAttrs(); i++) {
        e->GetAttrByIndex(i, space, name, value);
        out.append(" ").append(space.GetCStr()).append(":").append(name.GetCStr()).append("=");
        // Appended as raw bytes with an explicit length, so a zero inside the value does not cut
        // the comparison short.
        out.append(reinterpret_cast<const char*>(value.GetPtr()),
                   value.GetLength() * sizeof(wchar_t));
        if (!e->HasAttr(name))
            abort();
    }
    out += ">";
    for (uint32 i = 0; i < e->CountChildren(); i++) {
        switch (e->GetChildType(i)) {
            case CXML_Element::Element: {
                const CXML_Element* c = e->GetElement(i);
                // A child must point back to this element, and looking it up must not give an
                // index after its own.
                if (!c || c->GetParent() != e || e->FindElement(const_cast<CXML_Element*>(c)) > i)
                    abort();
                Dump(c, out, cdata);
                break;
            }
            case CXML_Element::Content: {
                CKV_WideString t = e->GetContent(i);
                out += cdata && e->IsChildCDATA(i) ? "[!" : "[";
                out.append(reinterpret_cast<const char*>(t.GetPtr()),
                           t.GetLength() * sizeof(wchar_t));
                out += "]";
                break;
            }
            default:
                abort();
        }
    }
    out += "</>";
}

// A null tree gives an empty string and an element gives at least "<", so comparing dumps also
// catches one parse failing where the other succeeds.
std::string Dump(const CXML_Element* e, bool cdata) {
    std::string out;
    if (e)
        Dump(e, out, cdata);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    uint8_t flags = data[0];
    bool save = flags & 1, raw = flags & 2, keep = flags & 4;
    // The upper five bits pick the block size: flags 0x28 gives 5 after the shift, so blocks of 6
    // bytes.
    size_t block = 1 + (flags >> 3) % 7;
    data++;
    size--;

    // Starts negative, so a tree returned without a parsed length being set fails the check.
    int64 parsed = -1;
    CXML_Element* root = CXML_Element::Parse(data, size, save, &parsed, nullptr, raw, keep);
    if (root && (parsed < 0 || (uint64)parsed > size))
        abort();
    std::string whole = Dump(root, true);

    SmallBlocks reader(data, size, block);
    CXML_Element* again = CXML_Element::Parse(&reader, save, nullptr, nullptr, raw, keep);
    if (Dump(again, true) != whole)
        abort();
    delete again;

    if (root) {
        CXML_Element* copy = root->Clone();
        if (!copy || Dump(copy, false) != Dump(root, false))
            abort();
        delete copy;
    }
    // Deleting null does nothing, so a failed parse needs no branch of its own.
    delete root;
    return 0;
}
