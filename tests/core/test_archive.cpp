// Archives and bit fields against python3: struct packs the expected record
// bytes of random typed sequences (str.encode('utf-16-le') for wide text),
// big integers give every bit field; records cut at every length, and savers
// whose buffer or stream fails.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "kv_archive.h"
#include "kv_memstream.h"
#include "stream_tools.h"

using kvtest::FailNthAllocator;
using kvtest::RunPython;
using kvtest::SplitLines;

namespace {

// Lower-case digits, high half first, as Python's bytes.hex() prints them, so results can be
// compared as text.
std::string Hex(const uint8* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::string Hex(const CKV_ArchiveSaver& s) {
    return Hex(s.GetBuffer(), (size_t)s.GetLength());
}

std::vector<uint8> Unhex(const std::string& h) {
    std::vector<uint8> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back((uint8)std::stoi(h.substr(i, 2), nullptr, 16));
    return v;
}

// One typed value of a sequence.
struct Value {
    char type;  // B ? i I f q s w
    long long n = 0;
    float f = 0;
    std::string bytes;
    std::wstring wide;
};

// Gives 0 to 29 values. An empty sequence is a valid case and becomes a blank line in the spec and
// in Python's output.
std::vector<Value> RandomSequence(std::mt19937& rng) {
    std::vector<Value> seq(rng() % 30);
    for (Value& v : seq) {
        v.type = "B?iIfqsw"[rng() % 8];
        switch (v.type) {
            case 'B':
                v.n = rng() % 256;
                break;
            case '?':
                v.n = rng() % 2;
                break;
            case 'i':
                v.n = (int32)rng();
                break;
            case 'I':
                v.n = (uint32)rng();
                break;
            case 'q':
                v.n = (long long)(((uint64)rng() << 32) | rng());
                break;
            case 'f':
                // The divisor runs from 1 to 1000, so the result is always finite.
                v.f = (float)((int32)rng()) / (float)(1 + rng() % 1000);
                break;
            case 's':
                // At least a third of the strings are empty. The others may hold any byte, zero
                // included, so they must be handled by length.
                v.bytes.resize(rng() % 3 ? rng() % 20 : 0);
                for (char& c : v.bytes)
                    c = (char)rng();
                break;
            case 'w':
                v.wide.resize(rng() % 3 ? rng() % 12 : 0);
                for (wchar_t& c : v.wide) {
                    // Draws again on surrogates, because Python's utf-16-le encoder refuses them
                    // when they stand alone. The range starts at 1, so no character is zero.
                    do
                        c = (wchar_t)(1 + rng() % 0xFFFF);
                    while (c >= 0xD800 && c < 0xE000);
                }
                break;
        }
    }
    return seq;
}

// The line python3 reads: one token per value.
std::string Describe(const std::vector<Value>& seq) {
    std::string out;
    char buf[64];
    for (const Value& v : seq) {
        out += v.type;
        if (v.type == 'f') {
            // Nine significant digits are enough to get the same 32-bit float back after the trip
            // through text.
            snprintf(buf, sizeof buf, "%.9g", v.f);
            out += buf;
        } else if (v.type == 's') {
            out += "x" + Hex((const uint8*)v.bytes.data(), v.bytes.size());
        } else if (v.type == 'w') {
            out += "x";
            for (wchar_t c : v.wide) {
                // The packer cuts the text into groups of four digits, so the padding matters: 'a'
                // must be 0061 and not 61.
                snprintf(buf, sizeof buf, "%04x", (unsigned)c);
                out += buf;
            }
        } else {
            out += std::to_string(v.n);
        }
        out += ' ';
    }
    return out;
}

// Needs SPEC assigned in front of it and prints one hex line for each line of the spec. The '<'
// means little-endian without padding. Both string kinds start with an int32 count of bytes, and
// for wide text that count includes the closing zero unit: an empty 's' packs to 00000000, an
// empty 'w' to 020000000000.
const char* kPacker = R"(
import struct, sys
for line in open(SPEC):
    out = b''
    for tok in line.split():
        t, a = tok[0], tok[1:]
        if t in 'B?iIq':
            out += struct.pack('<' + t, int(a) if t != '?' else bool(int(a)))
        elif t == 'f':
            out += struct.pack('<f', float(a))
        elif t == 's':
            b = bytes.fromhex(a[1:])
            out += struct.pack('<i', len(b)) + b
        elif t == 'w':
            h = a[1:]
            s = ''.join(chr(int(h[i:i+4], 16)) for i in range(0, len(h), 4))
            b = s.encode('utf-16-le') + b'\0\0'
            out += struct.pack('<i', len(b)) + b
    print(out.hex())
)";

// The casts pick the overload of operator<<, and with it the number of bytes written: one for B
// and ?, four for i and I. An uncast n is a long long and takes eight.
void Save(CKV_ArchiveSaver& s, const Value& v) {
    switch (v.type) {
        case 'B':
            s << (uint8)v.n;
            break;
        case '?':
            s << (bool)v.n;
            break;
        case 'i':
            s << (int)v.n;
            break;
        case 'I':
            s << (unsigned int)v.n;
            break;
        case 'q':
            s << v.n;
            break;
        case 'f':
            s << v.f;
            break;
        case 's':
            s << CKV_ByteStringC(v.bytes.data(), (int)v.bytes.size());
            break;
        case 'w':
            s << CKV_WideString(v.wide.c_str(), (int)v.wide.size());
            break;
    }
}

// Loads one value of the type; false when it differs from v.
bool LoadMatches(CKV_ArchiveLoader& l, const Value& v) {
    switch (v.type) {
        case 'B': {
            uint8 x = 0;
            l >> x;
            return x == v.n;
        }
        case '?': {
            bool x = false;
            l >> x;
            return x == (bool)v.n;
        }
        case 'i': {
            int x = 0;
            l >> x;
            return x == (int)v.n;
        }
        case 'I': {
            unsigned x = 0;
            l >> x;
            return x == (unsigned)v.n;
        }
        case 'q': {
            long long x = 0;
            l >> x;
            return x == v.n;
        }
        case 'f': {
            float x = 0;
            l >> x;
            // Compares the four bytes themselves, so the value must come back bit for bit.
            return memcmp(&x, &v.f, 4) == 0;
        }
        case 's': {
            CKV_ByteString x;
            l >> x;
            // The length is passed along because the bytes may contain zeros, where a plain C
            // string would end.
            return std::string(x.GetCStr(), x.GetLength()) == v.bytes;
        }
        case 'w': {
            CKV_WideString x;
            l >> x;
            return std::wstring(x.GetPtr(), x.GetLength()) == v.wide;
        }
    }
    return false;
}

// One Python run packs all 120 sequences. Each sequence is then saved twice, into the saver's own
// buffer and into a memory stream, and both must equal Python's line. Finally Python's bytes, not
// the saver's, go to the loader, so an error shared by saver and loader cannot hide.
TEST(Archive, BesidePythonStruct) {
    std::mt19937 rng(20261219);
    std::vector<std::vector<Value>> seqs;
    std::string spec;
    for (int i = 0; i < 120; i++) {
        seqs.push_back(RandomSequence(rng));
        spec += Describe(seqs.back()) + "\n";
    }
    kvtest::TempDir dir;
    ASSERT_TRUE(kvtest::PutFile(dir / "spec", spec));
    std::string script = std::string("SPEC = '") + (dir / "spec") + "'\n" + kPacker;
    std::vector<std::string> want = SplitLines(RunPython(script));
    // Results are paired with sequences by index, so a lost blank line would shift every later
    // comparison.
    ASSERT_EQ(want.size(), seqs.size());
    for (size_t i = 0; i < seqs.size(); i++) {
        SCOPED_TRACE(Describe(seqs[i]));
        CKV_ArchiveSaver buf;
        IKV_MemoryStream* ms = KV_CreateMemoryStream(false);
        CKV_ArchiveSaver str(ms);
        for (const Value& v : seqs[i]) {
            Save(buf, v);
            Save(str, v);
        }
        EXPECT_FALSE(buf.IsFailed());
        EXPECT_EQ(Hex(buf), want[i]);
        // A saver with a stream behind it reports no buffered length; the bytes are all in ms.
        EXPECT_EQ(str.GetLength(), 0);
        std::vector<uint8> streamed((size_t)ms->GetSize());
        // After an empty sequence there is nothing to read, and data() of an empty vector may be
        // null.
        if (!streamed.empty()) {
            ASSERT_TRUE(ms->ReadBlock(streamed.data(), (int64)0, streamed.size()));
        }
        EXPECT_EQ(Hex(streamed.data(), streamed.size()), want[i]);
        ms->Release();
        // The loader reads struct's bytes back.
        std::vector<uint8> bytes = Unhex(want[i]);
        CKV_ArchiveLoader l(bytes.data(), (uint32)bytes.size());
        for (const Value& v : seqs[i])
            EXPECT_TRUE(LoadMatches(l, v)) << v.type;
        // The end must be reached exactly: bytes left over would mean a value was loaded too
        // short.
        EXPECT_TRUE(l.IsEOF());
    }
}

TEST(Archive, DocumentedRecords) {
    CKV_ArchiveSaver s;
    // Takes 11 bytes: 4 for the int, 4 for the length, 2 for the text and 1 for the bool.
    s << 1 << CKV_ByteStringC("ab") << true;
    EXPECT_EQ(Hex(s),
              "01000000020000006162"
              "01");
    CKV_ArchiveSaver w;
    w << CKV_WideString(L"ab");
    // The length is 6 because it counts bytes of three 16-bit units: 'a', 'b' and the closing
    // zero.
    EXPECT_EQ(Hex(w),
              "0600000061006200"
              "0000");
    CKV_ArchiveSaver e;
    e << CKV_ByteStringC("") << L"" << "xy";
    EXPECT_EQ(Hex(e),
              "00000000"
              "020000000000"
              "020000007879");
    CKV_ArchiveLoader l(e.GetBuffer(), (uint32)e.GetLength());
    // The targets start out filled, so finding them empty shows that the load replaced their
    // content.
    CKV_ByteString bs("old");
    CKV_WideString ws(L"old");
    l >> bs;
    EXPECT_TRUE(bs.IsEmpty());
    EXPECT_EQ(l.m_LoadingPos, 4u);
    l >> ws;
    EXPECT_TRUE(ws.IsEmpty());

    // An int32 with 3 bytes left: target and position stay.
    const uint8 three[] = {1, 2, 3};
    CKV_ArchiveLoader t(three, 3);
    int x = 42;
    t >> x;
    EXPECT_EQ(x, 42);
    EXPECT_EQ(t.m_LoadingPos, 0u);
    EXPECT_FALSE(t.IsEOF());
    uint8 two[2];
    // A raw read is all or nothing: two of the three bytes fit, then one is left and a second read
    // of two takes none of it.
    EXPECT_TRUE(t.Read(two, 2));
    EXPECT_FALSE(t.Read(two, 2));
    EXPECT_EQ(t.m_LoadingPos, 2u);

    // A length of 10 with 4 bytes behind it.
    const uint8 shortStr[] = {10, 0, 0, 0, 'a', 'b', 'c', 'd'};
    CKV_ArchiveLoader u(shortStr, 8);
    CKV_ByteString got("keep");
    u >> got;
    EXPECT_TRUE(got.IsEmpty());
    // Only the length has been consumed; the four bytes behind it are still unread.
    EXPECT_EQ(u.m_LoadingPos, 4u);

    // Wide strings: the final zero unit is dropped, an odd byte ignored,
    // only one final zero goes, and characters above U+FFFF keep their low
    // 16 bits.
    const uint8 odd[] = {5, 0, 0, 0, 'h', 0, 'i', 0, 'z'};
    // The length of 5 covers two whole units, 'h' and 'i', and the lone byte 'z'.
    CKV_ArchiveLoader v(odd, 9);
    v >> ws;
    EXPECT_EQ(std::wstring(ws.GetPtr(), ws.GetLength()), L"hi");
    CKV_ArchiveSaver z;
    z << CKV_WideString(std::wstring(L"a\0", 2).c_str(), 2) << CKV_WideString(L"\U0001F600");
    CKV_ArchiveLoader zl(z.GetBuffer(), (uint32)z.GetLength());
    zl >> ws;
    EXPECT_EQ(std::wstring(ws.GetPtr(), ws.GetLength()), std::wstring(L"a\0", 2));
    zl >> ws;
    // 0x1F600 loses its upper bits and comes back as 0xF600.
    EXPECT_EQ(std::wstring(ws.GetPtr(), ws.GetLength()), std::wstring(1, (wchar_t)0xF600));
}

// Saves a random sequence, then loads every prefix of it, from no bytes to the full record. Values
// that lie wholly before the cut must match; the first one that does not is checked for what a
// refused load leaves behind, and ends that prefix.
TEST(Archive, RecordsCutAtEveryLength) {
    std::mt19937 rng(5);
    for (int round = 0; round < 20; round++) {
        std::vector<Value> seq = RandomSequence(rng);
        CKV_ArchiveSaver s;
        for (const Value& v : seq)
            Save(s, v);
        std::vector<uint8> full(s.GetBuffer(), s.GetBuffer() + s.GetLength());
        for (size_t cut = 0; cut <= full.size(); cut++) {
            std::vector<uint8> part(full.begin(), full.begin() + cut);
            CKV_ArchiveLoader l(part.data(), (uint32)cut);
            // Where each value starts in the full record, and what the cut leaves of it.
            uint32 pos = 0, expect = 0;
            for (const Value& v : seq) {
                // Strings have a 4-byte length in front, and wide ones a closing 2-byte zero as
                // well: L"ab" takes 6 + 2 * 2 = 10 bytes.
                uint32 size = v.type == 'B' || v.type == '?' ? 1
                              : v.type == 'q'                ? 8
                              : v.type == 's'                ? 4 + (uint32)v.bytes.size()
                              : v.type == 'w'                ? 6 + 2 * (uint32)v.wide.size()
                                                             : 4;
                bool whole = pos + size <= cut;
                bool isString = v.type == 's' || v.type == 'w';
                if (whole) {
                    ASSERT_TRUE(LoadMatches(l, v)) << cut;
                    expect += size;
                } else if (isString) {
                    CKV_ByteString bs("sentinel");
                    CKV_WideString ws(L"sentinel");
                    // Two outcomes for a cut string: with at least 4 bytes left the length is read
                    // and the target emptied; with fewer, the target keeps its sentinel.
                    bool lengthRead = expect + 4 <= cut;
                    if (v.type == 's') {
                        l >> bs;
                        EXPECT_EQ(bs.IsEmpty(), lengthRead) << cut;
                    } else {
                        l >> ws;
                        EXPECT_EQ(ws.IsEmpty(), lengthRead) << cut;
                    }
                    if (lengthRead)
                        expect += 4;
                    // From here on the loader is out of step with the record.
                    break;
                } else {
                    long long x = 7;
                    unsigned char b = 7;
                    if (size == 1)
                        l >> b;
                    else if (size == 8)
                        l >> x;
                    else
                        l >> *reinterpret_cast<int*>(&x);
                    EXPECT_EQ(b, 7);
                    EXPECT_EQ(x, 7);
                    break;
                }
                ASSERT_EQ(l.m_LoadingPos, expect);
                pos += size;
            }
            ASSERT_LE(l.m_LoadingPos, cut);
            // EXPECT failures do not stop a test, so it ends after the first bad cut instead of
            // reporting the same fault for each later one.
            if (!HasFailure())
                continue;
            return;
        }
    }
}

TEST(Archive, FailedSaverStopsWhole) {
    // A buffer whose growth fails part-way: every value is whole, and none
    // follows the first that was dropped.
    for (int n = 1; n < 12; n++) {
        // The allocator is not sticky: only call n fails and later growth would succeed. That
        // nothing follows the dropped value is therefore the saver's own doing.
        FailNthAllocator alloc;
        alloc.failAt = n;
        CKV_ArchiveSaver s(&alloc);
        std::string big(300, 'x');
        // String lengths run from 50 to 240, within the 300 characters of big and large enough to
        // make the buffer grow several times.
        for (int i = 0; i < 20; i++)
            s << i << CKV_ByteStringC(big.c_str(), 50 + i * 10) << (uint8)i;
        ASSERT_TRUE(s.IsFailed()) << n;
        int len = s.GetLength();
        CKV_ArchiveLoader l(s.GetBuffer(), (uint32)len);
        int i = 0;
        for (;; i++) {
            int x = -1;
            CKV_ByteString str;
            uint8 b = 0;
            uint32 before = l.m_LoadingPos;
            l >> x;
            // A load that does not move the position found too few bytes, which here means that
            // the saved data ended before this int.
            if (l.m_LoadingPos == before)
                break;
            ASSERT_EQ(x, i);
            l >> str;
            // The saved strings have at least 50 characters, so an empty one at the end means the
            // string was dropped after its int.
            if (l.IsEOF() && str.IsEmpty())
                break;
            ASSERT_EQ(str.GetLength(), 50 + i * 10);
            before = l.m_LoadingPos;
            l >> b;
            if (l.m_LoadingPos == before)
                break;
            ASSERT_EQ(b, i);
        }
        // Anything left over would be part of a value that was not written whole.
        EXPECT_TRUE(l.IsEOF());
        // Nothing more once failed, even with room again.
        alloc.failAt = 0;
        s << 99;
        EXPECT_EQ(s.GetLength(), len);
    }

    // A stream that refuses writes past its 10th byte.
    struct Limited : CKV_MemoryStream {
        Limited() : CKV_MemoryStream(KV_MEMSTREAM_OwnsBuffer, nullptr) {}
        // Judges the end of the write, so a block that would cross byte 10 is refused entirely and
        // not cut.
        bool WriteBlock(const void* data, int64 offset, size_t size) override {
            return offset + (int64)size <= 10 && CKV_MemoryStream::WriteBlock(data, offset, size);
        }
        using CKV_MemoryStream::WriteBlock;
    };
    Limited* ms = new Limited;
    CKV_ArchiveSaver t(ms);
    // These fill bytes 0 to 7. The 8-byte value that follows would end at 16 and is refused. The
    // single byte after it would end at 9 and fit, but the saver has already failed, so the
    // position stays at 8.
    t << 1 << 2;
    EXPECT_FALSE(t.IsFailed());
    t << 3LL;
    EXPECT_TRUE(t.IsFailed());
    t << (uint8)5;
    EXPECT_EQ(ms->GetPosition(), 8);
    ms->Release();

    EXPECT_TRUE((CKV_ArchiveSaver() << (const char*)nullptr).IsFailed());
}

TEST(Archive, WriteNullReservesZeros) {
    CKV_ArchiveSaver s;
    for (int i = 0; i < 200; i++)
        s << (uint8)0xEE;  // leaves dirty spare room behind the data
    // Resets the size but keeps the block with its 0xEE bytes, so zeros in the result prove that
    // Write cleared them.
    s.m_SavingBuf.m_DataSize = 0;
    s.Write(nullptr, 150);
    s.Write("ab", 2);
    s.Write(nullptr, 0);
    s.Write(nullptr, -3);
    // 300 digits are the 150 reserved bytes; the calls with lengths 0 and -3 have added nothing.
    EXPECT_EQ(Hex(s), std::string(300, '0') + "6162");
    IKV_MemoryStream* ms = KV_CreateMemoryStream(true);
    CKV_ArchiveSaver t(ms);
    t.Write(nullptr, 5000);
    EXPECT_EQ(ms->GetSize(), 5000);
    // Filled with ones, so a byte the read did not deliver cannot pass for a zero.
    std::vector<uint8> back(5000, 1);
    ASSERT_TRUE(ms->ReadBlock(back.data(), (int64)0, 5000));
    EXPECT_EQ(back, std::vector<uint8>(5000, 0));
    ms->Release();
    // The byte operator grows by 100.
    CKV_ArchiveSaver b;
    b << (uint8)1;
    EXPECT_EQ(b.m_SavingBuf.GetAllocSize() >= 100, true);
}

// Fields are taken from the highest bit down. 0xB5 0x0F is 10110101 00001111, which splits into 1,
// 011, 010100 and 001111, that is 1, 3, 20 and 15; the third field crosses the byte border.
TEST(BitStream, DocumentedFields) {
    const uint8 d[] = {0xB5, 0x0F};
    CKV_BitStream b;
    ASSERT_TRUE(b.Init(d, 2));
    EXPECT_EQ(b.GetBits(1), 1u);
    EXPECT_EQ(b.GetBits(3), 3u);
    EXPECT_EQ(b.GetBits(6), 20u);
    EXPECT_EQ(b.GetBits(6), 15u);
    EXPECT_TRUE(b.IsEOF());
    // Reading past the end gives 0 and leaves the position at 16.
    EXPECT_EQ(b.GetBits(1), 0u);
    EXPECT_EQ(b.GetPos(), 16u);
    ASSERT_TRUE(b.Init(d, 2));
    // Widths of 33 and 0 are refused without moving, so the next three bits are still 101, the
    // first ones.
    EXPECT_EQ(b.GetBits(33), 0u);
    EXPECT_EQ(b.GetBits(0), 0u);
    EXPECT_EQ(b.GetPos(), 0u);
    EXPECT_EQ(b.GetBits(3), 5u);
    b.ByteAlign();
    EXPECT_EQ(b.GetPos(), 8u);
    // On a byte border already, aligning again does not skip a byte.
    b.ByteAlign();
    EXPECT_EQ(b.GetPos(), 8u);
    EXPECT_EQ(b.GetBitsLeft(), 8u);
    EXPECT_EQ(b.GetBits(9), 0u);
    EXPECT_EQ(b.GetPos(), 8u);
    // The bit size of 2^29 bytes would not fit in 32 bits.
    EXPECT_FALSE(b.Init(d, 1u << 29));
    // After a failed Init the stream is empty and no longer gives the earlier data.
    EXPECT_EQ(b.GetBitsLeft(), 0u);
    EXPECT_EQ(b.GetBits(1), 0u);
    // This is the largest size accepted: its 4294967288 bits still fit in 32 bits.
    EXPECT_TRUE(b.Init(d, (1u << 29) - 1));  // never read here
}

TEST(BitStream, EveryWidthAtEveryStartBesidePython) {
    std::mt19937 rng(77);
    std::vector<uint8> data(24);
    for (auto& c : data)
        c = (uint8)rng();
    std::string h = Hex(data.data(), data.size());
    // Python treats the 24 bytes as one big number whose top bit is bit 0 of the stream. For
    // 0xB50F, start 1 and width 3 the shift is 16 - 1 - 3 = 12, which leaves 1011, and the mask of
    // 7 gives 3.
    std::string script = "d = int('" + h + "', 16)\n" + "n = " + std::to_string(data.size() * 8) +
                         "\n" +
                         "for w in range(1, 33):\n"
                         "    print(' '.join(str((d >> (n - s - w)) & ((1 << w) - 1)) for s in "
                         "range(0, n - w + 1)))\n";
    std::vector<std::string> lines = SplitLines(RunPython(script));
    ASSERT_EQ(lines.size(), 32u);
    for (uint32 w = 1; w <= 32; w++) {
        std::vector<std::string> want;
        std::string line = lines[w - 1];
        for (size_t p = 0, q; p < line.size(); p = q + 1) {
            q = line.find(' ', p);
            if (q == std::string::npos)
                q = line.size();
            want.push_back(line.substr(p, q - p));
        }
        ASSERT_EQ(want.size(), data.size() * 8 - w + 1);
        for (uint32 s = 0; s + w <= data.size() * 8; s++) {
            CKV_BitStream b;
            b.Init(data.data(), (uint32)data.size());
            // One call takes 32 bits at most, so the way to the start is covered in steps: 70
            // becomes 32, 32 and 6.
            for (uint32 left = s; left > 0;) {
                uint32 k = left < 32 ? left : 32;
                b.GetBits(k);
                left -= k;
            }
            ASSERT_EQ(std::to_string(b.GetBits(w)), want[s]) << "width " << w << " start " << s;
            ASSERT_EQ(b.GetPos(), s + w);
        }
        // One bit too many at the end gives 0 and does not move.
        CKV_BitStream b;
        b.Init(data.data(), (uint32)data.size());
        // Starts one bit after the last valid start, so only w - 1 bits are left.
        for (uint32 left = (uint32)data.size() * 8 - w + 1; left > 0;) {
            uint32 k = left < 32 ? left : 32;
            b.GetBits(k);
            left -= k;
        }
        uint32 at = b.GetPos();
        EXPECT_EQ(b.GetBits(w), 0u);
        EXPECT_EQ(b.GetPos(), at);
    }
}

TEST(BitWriter, DocumentedFields) {
    CKV_BinaryBuf buf;
    CKV_BitWriter w(&buf);
    w.WriteBits(5, 3);
    w.WriteBits(1, 1);
    w.ByteAlign();
    // The buffer grows ahead of the data: 4 bits are written, yet it holds 20 bytes, the spare
    // ones zero. Its size therefore does not tell how much was written; m_BytePos and m_BitPos do.
    EXPECT_EQ(buf.GetSize(), 20);
    EXPECT_EQ(Hex(buf.GetBuffer(), (size_t)buf.GetSize()), "b0" + std::string(38, '0'));
    EXPECT_EQ(w.m_BytePos, 1);
    w.WriteBits(0x0123456789ABCDEFLL, 64);
    EXPECT_EQ(Hex(buf.GetBuffer() + 1, 8), "0123456789abcdef");
    // Widths of 0 and 65 are ignored, so the writer stays at byte 9, after the aligned byte and
    // the eight of the 64-bit value.
    w.WriteBits(1, 0);
    w.WriteBits(1, 65);
    EXPECT_EQ(w.m_BytePos, 9);
    EXPECT_EQ(w.m_BitPos, 0);

    // A buffer that cannot grow: nothing is written, nothing moves.
    FailNthAllocator alloc;
    alloc.failAt = 1;
    // Every allocation is refused, so a second attempt inside the writer could not succeed either.
    alloc.sticky = true;
    CKV_BinaryBuf fixed(&alloc);
    CKV_BitWriter f(&fixed);
    f.WriteBits(0x7F, 7);
    EXPECT_EQ(fixed.GetSize(), 0);
    EXPECT_EQ(f.m_BitPos, 0);
    EXPECT_EQ(f.m_BytePos, 0);
}

TEST(BitWriter, EveryWidthAtEveryStartBesidePython) {
    std::mt19937_64 rng(78);
    struct Case {
        int start, width;
        uint64 prefix, value;
    };
    std::vector<Case> cases;
    std::string script = "cases = [\n";
    for (int w = 1; w <= 64; w++) {
        for (int s = 0; s < 8; s++) {
            // The prefix fits in s bits; for s = 0 the mask is 0 and so is the prefix. The value
            // keeps all 64 random bits, whatever the width, to test the masking.
            Case c{s, w, rng() & ((1ull << s) - 1), rng()};
            cases.push_back(c);
            script += "(" + std::to_string(s) + "," + std::to_string(w) + "," +
                      std::to_string(c.prefix) + "," + std::to_string(c.value) + "),\n";
        }
    }
    // Joins prefix and masked value, then shifts them to the top of the last byte. With start 3,
    // width 2, prefix 5 and value 1 the bits are 10101, and three zeros behind them give a8.
    script +=
        "]\n"
        "for s, w, p, v in cases:\n"
        "    bits = s + w\n"
        "    n = (bits + 7) // 8\n"
        "    x = ((p << w) | (v & ((1 << w) - 1))) << (n * 8 - bits)\n"
        "    print(x.to_bytes(n, 'big').hex())\n";
    std::vector<std::string> want = SplitLines(RunPython(script));
    ASSERT_EQ(want.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        CKV_BinaryBuf buf;
        CKV_BitWriter w(&buf);
        if (c.start)
            w.WriteBits((long long)c.prefix, c.start);
        w.WriteBits((long long)c.value, c.width);  // bits above the width are masked off
        size_t n = want[i].size() / 2;
        // The buffer may be longer than the expected bytes because it grows ahead; the loop below
        // requires the rest to be zero.
        ASSERT_GE((size_t)buf.GetSize(), n);
        EXPECT_EQ(Hex(buf.GetBuffer(), n), want[i]) << "start " << c.start << " width " << c.width;
        for (int k = (int)n; k < buf.GetSize(); k++)
            ASSERT_EQ(buf.GetBuffer()[k], 0);
        // Byte and bit position together count the bits written so far.
        EXPECT_EQ(w.m_BytePos * 8 + w.m_BitPos, c.start + c.width);
    }
}

}  // namespace
