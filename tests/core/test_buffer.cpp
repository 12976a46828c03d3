/*
 * Exercises growable buffers of bytes, narrow text and wide text by comparing both their content
 * and their allocated size after each operation. Small helpers copy a buffer into a standard
 * string, and expected values come from tables, from std::string doing the same edit or from
 * printf. A counting allocator shows when memory is taken or given back, and its fail switch makes
 * requests fail on demand. It is declared before the buffers that use it, because they still need
 * it when they are destroyed.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "base_tools.h"
#include "kv_buffer.h"
#include "kv_string.h"

using kvtest::CountingAllocator;

namespace {

// Takes the length from GetSize, so zero bytes inside the data are compared too.
std::string Content(const CKV_BinaryBuf& b) {
    return std::string(reinterpret_cast<const char*>(b.GetBuffer()), b.GetSize());
}

std::wstring WContent(const CKV_WideTextBuf& b) {
    // The view of a buffer without memory may hold a null pointer, which is replaced by an empty
    // literal before the string is built.
    CKV_WideStringC v = b.GetWideString();
    return std::wstring(v.GetPtr() ? v.GetPtr() : L"", v.GetLength());
}

}  // namespace

TEST(BinaryBuf, AutomaticGrowthSteps) {
    struct Case {
        int reach;
        int allocated;
    } cases[] = {{10, 128}, {128, 128}, {129, 256}, {257, 384}, {513, 640}, {641, 800}};
    CKV_BinaryBuf buf;
    for (const Case& c : cases) {
        // One buffer runs through the whole table, so each case adds only what is missing to reach
        // its size. The cases must stay in rising order.
        ASSERT_TRUE(buf.AppendFill('x', c.reach - buf.GetSize()));
        EXPECT_EQ(buf.GetSize(), c.reach);
        EXPECT_EQ(buf.GetAllocSize(), c.allocated) << c.reach;
    }
}

TEST(BinaryBuf, ExplicitStepAndEstimate) {
    CKV_BinaryBuf a;
    // The step set here replaces the automatic one for later growth: 10 bytes take 1000, and 10 +
    // 995 = 1005 bytes take 2000.
    EXPECT_TRUE(a.EstimateSize(0, 1000));
    EXPECT_TRUE(a.AppendBlock("0123456789", 10));
    EXPECT_EQ(a.GetAllocSize(), 1000);
    EXPECT_TRUE(a.AppendFill(0, 995));
    EXPECT_EQ(a.GetAllocSize(), 2000);

    CKV_BinaryBuf b;
    // Reserves memory without putting it to use: 300 is rounded up to 5 * 64 = 320 and the size
    // stays 0.
    EXPECT_TRUE(b.EstimateSize(300, 64));
    EXPECT_EQ(b.GetAllocSize(), 320);
    EXPECT_EQ(b.GetSize(), 0);

    // A size given to the constructor is allocated exactly, without rounding, and counts as used
    // at once.
    CKV_BinaryBuf c(5, nullptr);
    EXPECT_EQ(c.GetSize(), 5);
    EXPECT_EQ(c.GetAllocSize(), 5);
}

TEST(BinaryBuf, AppendInsertDelete) {
    CKV_BinaryBuf buf;
    // A null source still makes the data 5 bytes longer. The test looks only at the size, as no
    // content was given for them.
    EXPECT_TRUE(buf.AppendBlock(nullptr, 5));
    EXPECT_EQ(buf.GetSize(), 5);
    EXPECT_EQ(buf.GetAllocSize(), 128);
    EXPECT_TRUE(buf.CopyData("0123456789", 10));
    EXPECT_EQ(Content(buf), "0123456789");

    struct DelCase {
        int start, count;
        const char* after;
    } dels[] = {{2, 3, "0156789"}, {8, 3, "0123456789"}, {-1, 1, "0123456789"},
                {0, 10, ""},       {9, 1, "012345678"},  {0, 0, "0123456789"}};
    for (const DelCase& d : dels) {
        buf.CopyData("0123456789", 10);
        buf.Delete(d.start, d.count);
        EXPECT_EQ(Content(buf), d.after) << d.start << "," << d.count;
    }

    buf.CopyData("abc", 3);
    EXPECT_TRUE(buf.InsertBlock(0, "XY", 2));
    // Position 5 equals the size at this moment, so this insert works as an append.
    EXPECT_TRUE(buf.InsertBlock(5, "!", 1));
    EXPECT_TRUE(buf.InsertBlock(3, nullptr, 1));
    EXPECT_EQ(buf.GetSize(), 7);
    // The insert with a null source only opened a gap at index 3, so the test fills it before
    // comparing.
    buf.GetBuffer()[3] = '_';
    EXPECT_EQ(Content(buf), "XYa_bc!");
    EXPECT_FALSE(buf.InsertBlock(8, "?", 1));
    EXPECT_TRUE(buf.CopyData(nullptr, 0));
    EXPECT_EQ(buf.GetSize(), 0);
    // Clear drops the content but keeps the block, ready for the next use.
    buf.Clear();
    EXPECT_EQ(buf.GetAllocSize(), 128);
}

// A buffer may take its own bytes as input, also when it has to grow.
TEST(BinaryBuf, SelfAppendAndInsertMatchStdString) {
    // The lengths lie on both sides of the 128-byte step, so some edits fit the block while others
    // have to grow it and may move the bytes being read.
    for (int len : {5, 100, 127, 128, 300}) {
        std::string base;
        for (int i = 0; i < len; ++i)
            base += static_cast<char>('a' + i % 26);
        for (int off : {0, 1, len / 2, len - 1}) {
            for (int n : {1, len - off}) {
                CKV_BinaryBuf buf;
                buf.CopyData(base.data(), len);
                std::string ref = base + base.substr(off, n);
                // The source points into the buffer's own block. If growing moves the block, the
                // pointer is stale, so the bytes have to be found again by their offset.
                ASSERT_TRUE(buf.AppendBlock(buf.GetBuffer() + off, n));
                EXPECT_EQ(Content(buf), ref) << len << " " << off << " " << n;

                // The positions put the gap before, inside and after the source bytes. Inserting
                // all of "abcde" at 1 must give "aabcdebcde": the source is split by its own gap,
                // and its tail has moved when it is read.
                for (int pos : {0, off, len / 3, len}) {
                    CKV_BinaryBuf ins;
                    ins.CopyData(base.data(), len);
                    std::string iref = base;
                    iref.insert(pos, base.substr(off, n));
                    ASSERT_TRUE(ins.InsertBlock(pos, ins.GetBuffer() + off, n));
                    EXPECT_EQ(Content(ins), iref)
                        << len << " off " << off << " n " << n << " pos " << pos;
                }
            }
        }
    }
    CKV_BinaryBuf past;
    past.CopyData("0123456789", 10);
    // Bytes 5 to 14 are asked for while only 10 are in use.
    EXPECT_FALSE(past.InsertBlock(0, past.GetBuffer() + 5, 10));  // reaches past the data
    EXPECT_EQ(Content(past), "0123456789");

    CKV_ByteTextBuf t;
    t << CKV_ByteStringC("ab");
    // Each round doubles the text: 2 bytes become 2 * 256 = 512 after eight.
    for (int i = 0; i < 8; ++i)
        t << t;
    EXPECT_EQ(t.GetSize(), 512);
    EXPECT_EQ(Content(t).substr(0, 6), "ababab");
    t = t.GetByteString();  // assigning its own view leaves it unchanged
    EXPECT_EQ(t.GetSize(), 512);
    // The source overlaps the place it is copied to, one byte further on, so the copy must allow
    // for overlap.
    t = CKV_ByteStringC(t.GetBuffer() + 1, 3);
    EXPECT_EQ(Content(t), "bab");
}

TEST(BinaryBuf, DetachAttachTakeOver) {
    CountingAllocator a;
    {
        CKV_BinaryBuf buf(&a);
        buf.AppendBlock("0123456789", 10);
        uint8* mem = buf.GetBuffer();
        // Hands the block over without freeing it. From here mem is the only way to reach it,
        // until AttachData takes it back.
        buf.DetachBuffer();
        EXPECT_EQ(buf.GetBuffer(), nullptr);
        EXPECT_EQ(buf.GetSize(), 0);
        EXPECT_EQ(buf.GetAllocSize(), 0);
        EXPECT_TRUE(buf.AppendBlock("x", 1));
        EXPECT_EQ(buf.GetAllocSize(), 128);
        EXPECT_EQ(a.frees, 0);
        buf.AttachData(mem, 10);  // frees the new buffer, owns the old memory
        EXPECT_EQ(a.frees, 1);
        EXPECT_EQ(Content(buf), "0123456789");
        // The buffer knows only the length it was given, so that becomes the allocated size too,
        // although the block was made larger.
        EXPECT_EQ(buf.GetAllocSize(), 10);
        // Taking in the memory it already holds keeps it (and frees nothing).
        buf.AttachData(buf.GetBuffer(), 4);
        EXPECT_EQ(a.frees, 1);
        EXPECT_EQ(Content(buf), "0123");
        // Sets the size back to 10 after the shorter attach above.
        buf.AttachData(buf.GetBuffer(), 10);

        CKV_BinaryBuf other(&a);
        other.AppendBlock("abcdefghij", 10);
        EXPECT_EQ(other.GetAllocSize(), 128);
        // Frees the block held so far and takes the other one without copying. The allocated size
        // becomes the used size, 10, not the 128 that other reported.
        buf.TakeOver(other);
        EXPECT_EQ(a.frees, 2);
        EXPECT_EQ(Content(buf), "abcdefghij");
        EXPECT_EQ(buf.GetSize(), 10);
        EXPECT_EQ(buf.GetAllocSize(), 10);
        EXPECT_EQ(other.GetBuffer(), nullptr);
        EXPECT_EQ(other.GetSize(), 0);
        EXPECT_EQ(other.GetAllocSize(), 0);
    }
    // Leaving the scope frees only the block taken over, because other holds nothing any more.
    // Three blocks were made in all: the first one, the one for "x" and the one from other.
    EXPECT_EQ(a.frees, 3);
    EXPECT_EQ(a.allocs, a.frees);
}

TEST(BinaryBuf, FailuresLeaveContentUnchanged) {
    CountingAllocator a;
    CKV_BinaryBuf buf(&a);
    buf.AppendBlock("abc", 3);
    a.fail = true;
    // 203 bytes do not fit the 128 allocated, so the request reaches the failing allocator.
    EXPECT_FALSE(buf.AppendFill('z', 200));
    EXPECT_FALSE(buf.InsertBlock(1, nullptr, 300));
    // The literal is far shorter than 500 bytes, so the failure has to come before the source is
    // read.
    EXPECT_FALSE(buf.CopyData("x", 500));
    EXPECT_EQ(Content(buf), "abc");
    EXPECT_EQ(buf.GetAllocSize(), 128);
    a.fail = false;

    CKV_BinaryBuf empty(&a);
    a.fail = true;
    EXPECT_FALSE(empty.AppendBlock("q", 1));
    EXPECT_EQ(empty.GetBuffer(), nullptr);
    // A constructor cannot return a result, so a refused block shows as size 0 and a null pointer.
    CKV_BinaryBuf refused(5, &a);
    EXPECT_EQ(refused.GetSize(), 0);
    EXPECT_EQ(refused.GetBuffer(), nullptr);
    a.fail = false;
}

// Sizes stay within int32: requests past the cap fail without wrapping and
// without asking the allocator for anything.
TEST(BinaryBuf, SizesPastTheCapFailCleanly) {
    CountingAllocator a;
    CKV_BinaryBuf buf(&a);
    buf.AppendBlock("0123456789", 10);
    // Keeps the number of requests so far, so that a later one shows even if it failed to change
    // the content.
    int allocs = a.allocs + a.reallocs;
    EXPECT_FALSE(buf.ExpandBuf(0x7FFFFFFF));
    // 10 + 0x7FFFFFF7 is two more than an int32 can hold, so the sum would turn negative if it
    // were not checked first.
    EXPECT_FALSE(buf.AppendBlock(nullptr, 0x7FFFFFF7));
    EXPECT_FALSE(buf.AppendFill(0, 0x7FFFFFFF));
    EXPECT_FALSE(buf.InsertBlock(0, nullptr, 0x7FFFFFFF));
    EXPECT_FALSE(buf.AppendBlock("x", -1));
    EXPECT_EQ(a.allocs + a.reallocs, allocs);
    EXPECT_EQ(Content(buf), "0123456789");
    buf.Delete(5, 0x7FFFFFFF);  // start + count past the end: nothing
    EXPECT_EQ(buf.GetSize(), 10);

    // Wide views whose byte size passes 2^31: nothing is read or appended.
    CKV_WideTextBuf w(&a);
    static const wchar_t probe[] = L"p";
    // The view claims far more characters than probe holds. At 4 bytes each, 0x20000000 characters
    // are 2^31 bytes, and the 0x40000000 below are 2^32, which would wrap to 0 in 32 bits.
    w << CKV_WideStringC(probe, 0x20000000);
    w << CKV_WideStringC(probe, 0x7FFFFFFF);
    EXPECT_EQ(w.GetSize(), 0);
    w = CKV_WideStringC(probe, 0x40000000);
    EXPECT_EQ(w.GetSize(), 0);
    EXPECT_EQ(a.allocs + a.reallocs, allocs);

    // Near the cap the rounded step is clamped instead of overflowing.
    a.fail = true;
    CKV_BinaryBuf clamp(&a);
    // Rounding 0x7FFFFFF0 up to a multiple of this step would give 0x80000000, one past the int32
    // range. The step is set directly to bring that about.
    clamp.m_AllocStep = 0x40000000;
    EXPECT_FALSE(clamp.ExpandBuf(0x7FFFFFF0));  // the allocator refused the clamped size
    a.fail = false;
}

TEST(ByteTextBuf, NumbersAgainstPrintf) {
    // The values sit at the edges of int and unsigned int, and each goes only to the types that
    // can hold it. The lowest int matters most, since its positive counterpart does not fit an
    // int.
    const long long values[] = {
        0, 1, -1, 42, -42, 2147483647, -2147483648LL, 1000000, 4294967295LL, 2147483648LL};
    for (long long v : values) {
        char ref[32];
        if (v >= INT32_MIN && v <= INT32_MAX) {
            CKV_ByteTextBuf t;
            t << static_cast<int>(v);
            snprintf(ref, sizeof(ref), "%d", static_cast<int>(v));
            EXPECT_EQ(Content(t), ref);
            CKV_WideTextBuf w;
            w << static_cast<int>(v);
            EXPECT_EQ(WContent(w), std::wstring(ref, ref + strlen(ref)));
        }
        if (v >= 0 && v <= UINT32_MAX) {
            CKV_ByteTextBuf t;
            t << static_cast<unsigned int>(v);
            snprintf(ref, sizeof(ref), "%u", static_cast<unsigned int>(v));
            EXPECT_EQ(Content(t), ref);
        }
    }
    CKV_ByteTextBuf t;
    t << 0.1 << CKV_ByteStringC("|") << 100.0 << CKV_ByteStringC("|") << -0.5
      << CKV_ByteStringC("|") << 3.14159274;
    // Whole numbers appear without a decimal point, and the last value is cut to six significant
    // digits.
    EXPECT_EQ(Content(t), "0.1|100|-0.5|3.14159");
    CKV_WideTextBuf w;
    w << 0.1 << L"|" << 100.0;
    EXPECT_EQ(WContent(w), L"0.1|100");
}

TEST(ByteTextBuf, AssignAndViews) {
    CountingAllocator a;
    CKV_ByteTextBuf t(&a);
    t << CKV_ByteStringC("hello") << CKV_ByteStringC("");
    EXPECT_EQ(Content(t), "hello");
    CKV_ByteStringC v = t.GetByteString();
    EXPECT_EQ(v.GetLength(), 5);
    // The view points at the buffer's own memory and copies nothing, so it holds only while the
    // buffer is not changed or destroyed.
    EXPECT_EQ(v.GetPtr(), t.GetBuffer());
    CKV_ByteStringL l;
    t.GetByteStringL(l);
    EXPECT_EQ(std::string(l.GetCStr()), "hello");
    int allocs = a.allocs;
    // The string is emptied with the allocator the buffer uses, and this must not ask for new
    // memory.
    l.Empty(&a);
    EXPECT_EQ(a.allocs, allocs);
    t = CKV_ByteStringC("xy");
    EXPECT_EQ(Content(t), "xy");
    t = CKV_ByteStringC();
    EXPECT_EQ(t.GetSize(), 0);
    CKV_ByteTextBuf other;
    other << CKV_ByteStringC("abc");
    t << other << other;
    EXPECT_EQ(Content(t), "abcabc");
}

TEST(WideTextBuf, CharactersAndViews) {
    CountingAllocator a;
    CKV_WideTextBuf w(&a);
    EXPECT_TRUE(w.AppendChar(L'a'));
    // The character is above 0xFFFF and still takes one place, as wchar_t has 4 bytes here. Three
    // characters therefore make 12 bytes.
    EXPECT_TRUE(w.AppendChar(0x1F600));
    // A zero character is stored and counted like the others and does not end the text.
    EXPECT_TRUE(w.AppendChar(0));
    EXPECT_EQ(w.GetSize(), 12);
    EXPECT_EQ(w.GetLength(), 3);
    EXPECT_EQ(w.GetWideString().GetLength(), 3);
    EXPECT_EQ(static_cast<uint32>(w.GetWideString().GetAt(1)), 0x1F600u);

    w.Clear();
    // The null pointer and the empty string add nothing, and the view of length 1 gives only its
    // first letter, which leaves "abcde".
    w << L"ab" << static_cast<const wchar_t*>(nullptr) << CKV_WideString(L"cd")
      << CKV_WideStringC(L"ef", 1) << CKV_WideString();
    EXPECT_EQ(WContent(w), L"abcde");
    w << w;
    EXPECT_EQ(WContent(w), L"abcdeabcde");
    for (int i = 0; i < 5; ++i)
        w << w;  // grows while reading itself
    // 10 characters doubled five times are 320, or 1280 bytes, so the block had to grow along the
    // way.
    EXPECT_EQ(w.GetLength(), 320);
    EXPECT_EQ(WContent(w).substr(310), L"abcdeabcde");

    w = CKV_WideStringC(L"xyz");
    EXPECT_EQ(WContent(w), L"xyz");
    CKV_WideStringL l;
    w.GetWideStringL(l);
    EXPECT_EQ(std::wstring(l.GetCStr()), L"xyz");
    l.Empty(&a);
    w = CKV_WideStringC();
    EXPECT_EQ(w.GetSize(), 0);

    a.fail = true;
    CKV_WideTextBuf none(&a);
    EXPECT_FALSE(none.AppendChar(L'q'));
    // The stream form returns the buffer and not a result, so a failed append can be noticed only
    // by the size that did not change.
    none << L"abc" << 5;
    EXPECT_EQ(none.GetSize(), 0);
    a.fail = false;
}
