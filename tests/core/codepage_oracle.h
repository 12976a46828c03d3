// The expected code page tables of codepage_oracle.py (python3's codecs with
// the code pages' corrections), produced once per test binary, and glibc's
// iconv(3) as a second opinion.
#ifndef KV_TESTS_CORE_CODEPAGE_ORACLE_H
#define KV_TESTS_CORE_CODEPAGE_ORACLE_H

#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base_tools.h"
#include "kv_base.h"

namespace kvtest {

const uint32 kNone = 0xFFFFFFFF;

struct PageInfo {
    uint16 number;
    const char* iconvName;
};

// The fourteen pages in table order, with glibc's names for them.
const PageInfo kPages[] = {{874, "CP874"},   {932, "CP932"},   {936, "CP936"},   {949, "CP949"},
                           {950, "CP950"},   {1250, "CP1250"}, {1251, "CP1251"}, {1252, "CP1252"},
                           {1253, "CP1253"}, {1254, "CP1254"}, {1255, "CP1255"}, {1256, "CP1256"},
                           {1257, "CP1257"}, {1258, "CP1258"}};
const int kPageCount = 14;

struct PageOracle {
    uint16 number = 0;
    std::vector<uint32> lead;    // 256 flags
    std::vector<uint32> decode;  // code -> character
    std::vector<uint32> encode;  // character -> code
    std::vector<uint32> text;    // random mapped text
    std::string textBytes;       // python3's encoding of it
    bool IsDouble() const { return lead[0x81] != 0; }
};

inline bool ReadU32s(FILE* f, std::vector<uint32>* out, size_t n) {
    out->resize(n);
    std::vector<unsigned char> raw(n * 4);
    if (fread(raw.data(), 1, raw.size(), f) != raw.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        (*out)[i] = raw[4 * i] | (raw[4 * i + 1] << 8) | (raw[4 * i + 2] << 16) |
                    (static_cast<uint32>(raw[4 * i + 3]) << 24);
    return true;
}

// All pages, read once; empty when python3 failed.
inline const std::vector<PageOracle>& Pages() {
    static std::vector<PageOracle> pages = [] {
        std::vector<PageOracle> result;
        const char* dir = getenv("TMPDIR");
        std::string path = std::string(dir && *dir ? dir : "/tmp") + "/codepage-oracle." +
                           std::to_string(getpid());
        int status = -1;
        RunCapture(std::string(KV_PYTHON3) + " " + KV_SOURCE_DIR +
                       "/tests/core/codepage_oracle.py " + path,
                   &status);
        FILE* f = status == 0 ? fopen(path.c_str(), "rb") : nullptr;
        if (!f)
            return result;
        for (const PageInfo& info : kPages) {
            PageOracle p;
            p.number = info.number;
            std::vector<uint32> n;
            bool ok = ReadU32s(f, &p.lead, 256) && ReadU32s(f, &p.decode, 0x10000) &&
                      ReadU32s(f, &p.encode, 0x10000) && ReadU32s(f, &n, 1) &&
                      ReadU32s(f, &p.text, n[0]) && ReadU32s(f, &n, 1);
            if (ok) {
                p.textBytes.resize(n[0]);
                ok = fread(&p.textBytes[0], 1, n[0], f) == n[0];
            }
            if (!ok) {
                result.clear();
                break;
            }
            result.push_back(std::move(p));
        }
        fclose(f);
        remove(path.c_str());
        return result;
    }();
    return pages;
}

// glibc's conversion of one short input, each call on its own (a flush after
// it, so that pages that compose characters give up what they hold).
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok())
            iconv_close(m_cd);
    }
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // False when glibc rejects the input or leaves part of it.
    bool Convert(const void* in, size_t inLen, std::string* out) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char buf[64];
        char* src = const_cast<char*>(static_cast<const char*>(in));
        char* dst = buf;
        size_t left = sizeof(buf);
        size_t rc = iconv(m_cd, &src, &inLen, &dst, &left);
        bool good = rc != static_cast<size_t>(-1) && inLen == 0;
        if (iconv(m_cd, nullptr, nullptr, &dst, &left) == static_cast<size_t>(-1))
            good = false;
        out->assign(buf, dst - buf);
        return good;
    }

    // A whole text at once.
    bool ConvertAll(const std::string& in, std::string* out) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        out->assign(in.size() * 4 + 64, '\0');
        char* src = const_cast<char*>(in.data());
        size_t inLen = in.size();
        char* dst = &(*out)[0];
        size_t left = out->size();
        size_t rc = iconv(m_cd, &src, &inLen, &dst, &left);
        bool good = rc != static_cast<size_t>(-1) && inLen == 0;
        if (iconv(m_cd, nullptr, nullptr, &dst, &left) == static_cast<size_t>(-1))
            good = false;
        out->resize(out->size() - left);
        return good;
    }

private:
    iconv_t m_cd;
};

inline std::string Utf32(const std::vector<uint32>& chars) {
    std::string s;
    for (uint32 c : chars) {
        char b[4] = {static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16),
                     static_cast<char>(c >> 24)};
        s.append(b, 4);
    }
    return s;
}

inline std::vector<uint32> FromUtf32(const std::string& s) {
    std::vector<uint32> chars;
    for (size_t i = 0; i + 3 < s.size(); i += 4)
        chars.push_back(static_cast<unsigned char>(s[i]) |
                        (static_cast<unsigned char>(s[i + 1]) << 8) |
                        (static_cast<unsigned char>(s[i + 2]) << 16) |
                        (static_cast<uint32>(static_cast<unsigned char>(s[i + 3])) << 24));
    return chars;
}

}  // namespace kvtest

#endif  // KV_TESTS_CORE_CODEPAGE_ORACLE_H
