// The stream interfaces: the defaults they give their implementations, and
// one stream object behind both sides of IKV_FileStream.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "kv_stream.h"

namespace {

// A file stream over a string that counts its references.
class StringStream : public IKV_FileStream {
public:
    using IKV_FileStream::WriteBlock;

    explicit StringStream(int* destroyed) : m_pDestroyed(destroyed) {}
    ~StringStream() override { (*m_pDestroyed)++; }

    void Release() override {
        if (--m_Refs == 0)
            delete this;
    }
    IKV_FileStream* Retain() override {
        m_Refs++;
        return this;
    }
    bool IsEOF() override { return m_Pos >= m_Data.size(); }
    int64 GetPosition() override { return (int64)m_Pos; }
    size_t ReadBlock(void* buffer, size_t size) override {
        size_t n = std::min(size, m_Data.size() - m_Pos);
        memcpy(buffer, m_Data.data() + m_Pos, n);
        m_Pos += n;
        return n;
    }
    int64 GetSize() override { return (int64)m_Data.size(); }
    bool ReadBlock(void* buffer, int64 offset, size_t size) override {
        if (offset < 0 || (size_t)offset + size > m_Data.size())
            return false;
        memcpy(buffer, m_Data.data() + offset, size);
        return true;
    }
    bool WriteBlock(const void* data, int64 offset, size_t size) override {
        if (offset < 0)
            return false;
        if (m_Data.size() < (size_t)offset + size)
            m_Data.resize((size_t)offset + size);
        memcpy(&m_Data[(size_t)offset], data, size);
        return true;
    }
    bool Flush() override { return true; }

    std::string m_Data;
    size_t m_Pos = 0;
    int m_Refs = 1;
    int* m_pDestroyed;
};

}  // namespace

TEST(XmlStreams, DefaultsAndOneObjectBehindBothSides) {
    int destroyed = 0;
    StringStream* s = new StringStream(&destroyed);
    IKV_FileRead* read = s;
    IKV_FileWrite* write = s;
    EXPECT_NE((void*)read, (void*)write) << "the write side is a second sub-object";

    // The sub-range defaults change nothing.
    EXPECT_FALSE(read->SetSubRange(0, 1));
    read->ClearSubRange();

    // WriteBlock without an offset appends at GetSize(), wherever the
    // position is, through either side.
    ASSERT_TRUE(write->WriteBlock("abc", 3));
    ASSERT_TRUE(s->WriteBlock("de", (size_t)2));
    ASSERT_TRUE(write->WriteBlock("X", (int64)1, 1));
    EXPECT_EQ(s->m_Data, "aXcde");
    EXPECT_EQ(read->GetSize(), 5);
    EXPECT_EQ(write->GetSize(), 5);
    char buf[8] = {};
    EXPECT_EQ(read->ReadBlock(buf, (size_t)2), 2u);
    EXPECT_TRUE(read->ReadBlock(buf, (int64)3, 2));
    EXPECT_EQ(std::string(buf, 2), "de");
    EXPECT_FALSE(read->ReadBlock(buf, (int64)4, 2));

    // One count: a reference taken through one side and given back through
    // the other ends the same object.
    EXPECT_EQ(s->Retain(), s);
    write->Release();
    EXPECT_EQ(destroyed, 0);
    read->Release();
    EXPECT_EQ(destroyed, 1);
}
