/*
 * Converts whole texts between wide characters and code page bytes, finds code pages by charset or
 * name, and reorders or resizes 16-bit units. KV_DecodeString and KV_EncodeString route by code
 * page: 65001 to the UTF-8 pair, 1200 and 1201 to the UTF-16 helpers, and the rest to loops over a
 * page from KV_GetCodePage. Those conversions share one contract: the two length pointers carry
 * limits in and amounts done out, so a caller must reload them before the next call. They keep no
 * state between calls, so an unfinished character at the end of the input is left unconsumed.
 */
#include "kv_encoding.h"

#include <limits.h>
#include <string.h>

#include "kv_codepage.h"
#include "kv_codepage_data.h"
#include "kv_system.h"

namespace {

// Doubles as the failure result of the searches, so callers must test for it before using the
// value as a code page or charset.
const uint16 kNotFound = 0xFFFF;

// Binary search that serves both directions: the member pointers pick which column is compared and
// which is returned. The array passed in must be sorted ascending by the column given as by, which
// is why each direction has its own table.
template <typename Key>
uint16 FindPair(const _KV_CHARSET_CODEPAGE* pairs, Key key, uint16 _KV_CHARSET_CODEPAGE::*by,
                uint16 _KV_CHARSET_CODEPAGE::*result) {
    int lo = 0, hi = KV_CHARSET_COUNT - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        uint16 k = pairs[mid].*by;
        if (key < k)
            hi = mid - 1;
        else if (key > k)
            lo = mid + 1;
        else
            return pairs[mid].*result;
    }
    return kNotFound;
}

// Works only while g_KV_CharsetNames is sorted ascending by unsigned hash. The hash alone decides
// the match; the name itself is not compared.
uint16 CodePageFromHash(uint32 hash) {
    int lo = 0, hi = KV_CHARSETNAME_COUNT - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        uint32 h = g_KV_CharsetNames[mid].m_dwHash;
        if (hash < h)
            hi = mid - 1;
        else if (hash > h)
            lo = mid + 1;
        else
            return g_KV_CharsetNames[mid].m_wCodePage;
    }
    return kNotFound;
}

// Arguments are evaluated before either store, so a caller may compute them from the old lengths.
// Both lengths are overwritten, so anything needed later must be copied first.
inline int SetLengths(int* in, int inValue, int* out, int outValue, int result) {
    *in = inValue;
    *out = outValue;
    return result;
}

// The code of a character through the index by high byte; KV_CP_NOMAPPING
// without one.
inline uint32 EncodeChar(const _KV_CODEPAGE_HEADER* header, const _KV_CODEPAGE_U2B* map,
                         uint32 ch) {
    // Bounding ch to 0xFFFF keeps the index reads inside entries 0 to 256. A negative wchar_t
    // arrives here as a huge unsigned value and is turned away too.
    if (ch < header->m_dwMinUnicode || ch > header->m_dwMaxUnicode || ch > 0xFFFF)
        return KV_CP_NOMAPPING;
    // The search runs up to and including the range where the next high byte starts. For 0x20AC it
    // takes index entries 0x20 and 0x21 as its bounds.
    uint32 lo = map->m_pIndex[ch >> 8], hi = map->m_pIndex[(ch >> 8) + 1];
    // The last range of [lo, hi] that starts at or before ch.
    while (lo < hi) {
        // The midpoint rounds up because lo moves to mid itself. With lo 3 and hi 4, rounding down
        // would give 3 again and the loop would never end.
        uint32 mid = (lo + hi + 1) / 2;
        if (map->m_pRanges[4 * mid] <= ch)
            lo = mid;
        else
            hi = mid - 1;
    }
    return KV_CodePage_RangeCharcode(map, lo, ch);
}

// Turns each byte pair into one wide character. An odd last byte is left unconsumed: 5 bytes with
// enough room give 2 characters and report 4 bytes read. Surrogates come out as two separate
// characters.
int DecodeUTF16(bool bigEndian, const uint8* bytes, int* byteCount, wchar_t* out,
                int* charCapacity) {
    int units = *byteCount / 2;
    if (!out || *charCapacity <= 0)
        return SetLengths(byteCount, units * 2, charCapacity, units, 1);
    int n = units < *charCapacity ? units : *charCapacity;
    // Reached when the input is a single byte, which makes no whole unit.
    if (n < 1)
        return SetLengths(byteCount, 0, charCapacity, 0, 1);
    for (int i = 0; i < n; ++i) {
        uint32 a = bytes[2 * i], b = bytes[2 * i + 1];
        out[i] = static_cast<wchar_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    return SetLengths(byteCount, n * 2, charCapacity, n, 1);
}

// Writes the low 16 bits of each character as two bytes, high byte first when bigEndian. When only
// measuring, text is not read, so it may be null then.
int EncodeUTF16(bool bigEndian, const wchar_t* text, int* charCount, char* out, int* byteCapacity) {
    // Two bytes a character: stop where the byte count would pass INT_MAX.
    int count = *charCount < INT_MAX / 2 ? *charCount : INT_MAX / 2;
    if (!out || *byteCapacity <= 0)
        return SetLengths(charCount, count, byteCapacity, count * 2, 1);
    // Only whole units are written: a capacity of 5 bytes takes 2 characters and reports 4 bytes,
    // and a capacity of 1 takes none.
    int n = *byteCapacity / 2 < count ? *byteCapacity / 2 : count;
    if (n < 1)
        return SetLengths(charCount, 0, byteCapacity, 0, 1);
    for (int i = 0; i < n; ++i) {
        uint32 c = static_cast<uint32>(text[i]);
        char hi = static_cast<char>((c >> 8) & 0xFF), lo = static_cast<char>(c & 0xFF);
        out[2 * i] = bigEndian ? hi : lo;
        out[2 * i + 1] = bigEndian ? lo : hi;
    }
    return SetLengths(charCount, n, byteCapacity, n * 2, 1);
}

// Number of bytes the character needs, following the old scheme of up to six bytes: 0x7F gives 1,
// 0x80 gives 2, 0x20AC gives 3. The tests run in ascending order after the one for values with the
// top bit set.
inline int UTF8Length(uint32 c) {
    if (c <= 0x7F)
        return 1;
    if (c >= 0x80000000u)
        return 0;  // not expressible: consumed, nothing written
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    if (c < 0x200000)
        return 4;
    if (c <= 0x3FFFFFF)
        return 5;
    return 6;
}

// Single-byte pages: one lead-table read a byte. Result 1, or 0 at an
// unmappable byte with stopOnError; *pi bytes read, *pn characters made.
template <bool kMeasure>
int DecodeSingle(const _KV_CODEPAGE* page, const uint8* p, int count, wchar_t* out, int capacity,
                 bool stopOnError, int* pi, int* pn) {
    const uint32* leads = page->m_pB2U->m_pLeads;
    const wchar_t defUnicode = static_cast<wchar_t>(page->m_pHeader->m_dwDefUnicode);
    // One byte makes one character, so the smaller of the two limits bounds both the read and the
    // write, and a single index serves for both.
    const int limit = count < capacity ? count : capacity;
    int i = 0;
    for (; i < limit; ++i) {
        // The upper 16 bits of a lead entry hold the character; the lower 16 are not needed for a
        // page without lead bytes.
        uint32 ch = leads[p[i]] >> 16;
        wchar_t c = static_cast<wchar_t>(ch);
        if (ch == KV_CP_NOMAPPING) {
            if (stopOnError) {
                *pi = *pn = i;
                return 0;
            }
            c = defUnicode;
        }
        if (!kMeasure)
            out[i] = c;
    }
    *pi = *pn = i;
    return 1;
}

// Pages where some bytes start a two-byte character. The read and write positions advance
// separately, and both move only once a character is complete, so any break reports a clean
// boundary.
template <bool kMeasure>
int DecodeDouble(const _KV_CODEPAGE* page, const uint8* p, int count, wchar_t* out, int capacity,
                 bool stopOnError, int* pi, int* pn) {
    const _KV_CODEPAGE_B2U* map = page->m_pB2U;
    const uint32* leads = map->m_pLeads;
    const wchar_t defUnicode = static_cast<wchar_t>(page->m_pHeader->m_dwDefUnicode);
    int i = 0, n = 0, rc = 1;
    while (i < count && n < capacity) {
        uint32 b = p[i];
        // ASCII is itself in every table (the generator checks it): a test
        // on the byte alone keeps mixed text fast.
        if (b < 0x80) {
            if (!kMeasure)
                out[n] = static_cast<wchar_t>(b);
            ++n;
            ++i;
            continue;
        }
        uint32 entry = leads[b];
        uint32 ch;
        int len = 1;
        // Zero in the low 16 bits means the byte stands alone and its character is in the high 16
        // bits. Otherwise the entry leads KV_CodePage_TrailUnicode to the character for the trail
        // byte.
        if (!(entry & 0xFFFF)) {
            ch = entry >> 16;
        } else {
            // The result stays 1 here, so a caller feeding pieces sees the shortfall only in the
            // count: if the last of 3 bytes is a lead, at most 2 are reported as read.
            if (i + 1 >= count)
                break;  // a lead at the very end is not counted
            // The next byte is the trail, whatever it is.
            ch = KV_CodePage_TrailUnicode(map, entry, p[i + 1]);
            len = 2;
        }
        wchar_t c = static_cast<wchar_t>(ch);
        if (ch == KV_CP_NOMAPPING) {
            // Neither position has moved yet, so the reported lengths cover just the text before
            // the unmappable character.
            if (stopOnError) {
                rc = 0;
                break;
            }
            c = defUnicode;
        }
        if (!kMeasure)
            out[n] = c;
        ++n;
        i += len;
    }
    *pi = i;
    *pn = n;
    return rc;
}

// Used for single-byte and double-byte pages alike, since the size of the code decides how many
// bytes go out. Characters below 0x80 skip the lookup and are written unchanged.
template <bool kMeasure>
int EncodeTable(const _KV_CODEPAGE* page, const wchar_t* text, int count, char* out, int capacity,
                bool stopOnError, int* pi, int* pn) {
    const _KV_CODEPAGE_HEADER* header = page->m_pHeader;
    const _KV_CODEPAGE_U2B* map = page->m_pU2B;
    const uint32 defCharcode = header->m_dwDefCharcode;
    uint8* o = reinterpret_cast<uint8*>(out);
    int i = 0, n = 0, rc = 1;
    while (i < count && n < capacity) {
        uint32 c = static_cast<uint32>(text[i]);
        if (c < 0x80) {
            if (!kMeasure)
                o[n] = static_cast<uint8>(c);
            ++n;
            ++i;
            continue;
        }
        uint32 code = EncodeChar(header, map, c);
        if (code == KV_CP_NOMAPPING) {
            if (stopOnError) {
                rc = 0;
                break;
            }
            code = defCharcode;
        }
        // A code above 0xFF takes two bytes, high byte first: 0x8140 becomes 0x81, 0x40. The
        // default code passes through the same test, so it may also take two bytes.
        if (code > 0xFF) {
            if (capacity - n < 2)
                break;  // does not fit: neither written nor counted
            if (!kMeasure) {
                o[n] = static_cast<uint8>(code >> 8);
                o[n + 1] = static_cast<uint8>(code);
            }
            n += 2;
        } else {
            if (!kMeasure)
                o[n] = static_cast<uint8>(code);
            ++n;
        }
        ++i;
    }
    *pi = i;
    *pn = n;
    return rc;
}
}  // namespace

// ---- charsets ----

uint16 KV_GetCodePageFromCharset(uint8 charset) {
    // The charset is widened to 16 bits to match the column type that FindPair compares.
    return FindPair(g_KV_CharsetsByCharset, static_cast<uint16>(charset),
                    &_KV_CHARSET_CODEPAGE::m_wCharset, &_KV_CHARSET_CODEPAGE::m_wCodePage);
}

uint16 KV_GetCharsetFromCodePage(uint16 codePage) {
    return FindPair(g_KV_CharsetsByCodePage, codePage, &_KV_CHARSET_CODEPAGE::m_wCodePage,
                    &_KV_CHARSET_CODEPAGE::m_wCharset);
}

uint16 KV_GetCodePageFromStringA(const char* name, int length) {
    if (!name)
        return kNotFound;
    if (length < 0)
        length = static_cast<int>(strlen(name));
    if (!length)
        return kNotFound;
    // The final true asks for the hash that ignores case; the wide version below has to yield the
    // same value for the same name, as both look in one table.
    return CodePageFromHash(KV_HashCode_String_GetA(name, length, true));
}

uint16 KV_GetCodePageFormStringW(const wchar_t* name, int length) {
    if (!name)
        return kNotFound;
    if (length < 0)
        length = static_cast<int>(wcslen(name));
    if (!length)
        return kNotFound;
    // The byte hash over each character's low 8 bits.
    uint32 h = 0;
    // Sign extension matters for bytes from 0x80 up: 0xE9 counts as -23, not 233. Capitals are
    // lowered first, so "A1" and "a1" both give 97 * 31 + 49 = 3056. The sum is unsigned and wraps
    // on long names.
    for (int i = 0; i < length; ++i) {
        int32 c = static_cast<signed char>(static_cast<uint32>(name[i]) & 0xFF);
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        h = h * 31u + static_cast<uint32>(c);
    }
    return CodePageFromHash(h);
}

// ---- code page conversions ----

int KV_DecodeString(uint16 codePage, const char* bytes, int* byteCount, wchar_t* out,
                    int* charCapacity, bool stopOnError) {
    // UTF-8 goes first because its decoder checks the pointers itself. stopOnError is not passed
    // on, so it has no effect for this code page.
    if (codePage == 65001)
        return KV_UTF8Decode(bytes, byteCount, out, charCapacity);
    if (!byteCount || !charCapacity)
        return -1;
    int count = *byteCount;
    // Empty input succeeds with both lengths 0, even for a code page that has no table.
    if (count < 1)
        return SetLengths(byteCount, 0, charCapacity, 0, 1);
    if (!bytes)
        return SetLengths(byteCount, 0, charCapacity, 0, -1);
    const uint8* p = reinterpret_cast<const uint8*>(bytes);
    if (codePage == 1200 || codePage == 1201)
        return DecodeUTF16(codePage == 1201, p, byteCount, out, charCapacity);
    const _KV_CODEPAGE* page = KV_GetCodePage(codePage);
    if (!page)
        return SetLengths(byteCount, 0, charCapacity, 0, -1);

    // Measuring runs the same loop with an INT_MAX capacity and no writes, so its lengths match a
    // real run that has enough room. The template flag settles the write test at compile time,
    // outside the per-byte work.
    const bool measure = !out || *charCapacity <= 0;
    const int capacity = measure ? INT_MAX : *charCapacity;
    int i = 0, n = 0, rc;
    if (page->m_pHeader->m_bHasLeadBytes)
        rc = measure ? DecodeDouble<true>(page, p, count, out, capacity, stopOnError, &i, &n)
                     : DecodeDouble<false>(page, p, count, out, capacity, stopOnError, &i, &n);
    else
        rc = measure ? DecodeSingle<true>(page, p, count, out, capacity, stopOnError, &i, &n)
                     : DecodeSingle<false>(page, p, count, out, capacity, stopOnError, &i, &n);
    return SetLengths(byteCount, i, charCapacity, n, rc);
}

int KV_EncodeString(uint16 codePage, const wchar_t* text, int* charCount, char* out,
                    int* byteCapacity, bool stopOnError) {
    if (codePage == 65001)
        return KV_UTF8Encode(text, charCount, out, byteCapacity);
    if (!charCount || !byteCapacity)
        return -1;
    int count = *charCount;
    if (count < 1)
        return SetLengths(charCount, 0, byteCapacity, 0, 1);
    if (codePage == 1200 || codePage == 1201) {
        // A null text is refused only when output would be written. Measuring UTF-16 needs just
        // the character count, so it goes ahead.
        if (!text && out && *byteCapacity > 0)
            return SetLengths(charCount, 0, byteCapacity, 0, -1);
        return EncodeUTF16(codePage == 1201, text, charCount, out, byteCapacity);
    }
    const _KV_CODEPAGE* page = KV_GetCodePage(codePage);
    if (!page || !text)
        return SetLengths(charCount, 0, byteCapacity, 0, -1);

    const bool measure = !out || *byteCapacity <= 0;
    const int capacity = measure ? INT_MAX : *byteCapacity;
    int i = 0, n = 0;
    int rc = measure ? EncodeTable<true>(page, text, count, out, capacity, stopOnError, &i, &n)
                     : EncodeTable<false>(page, text, count, out, capacity, stopOnError, &i, &n);
    return SetLengths(charCount, i, byteCapacity, n, rc);
}

// ---- UTF-8 ----

int KV_UTF8Decode(const char* bytes, int* byteCount, wchar_t* out, int* charCapacity) {
    if (!byteCount || !charCapacity)
        return -1;
    int count = *byteCount;
    if (count < 1)
        return SetLengths(byteCount, 0, charCapacity, 0, 1);
    if (!bytes)
        return SetLengths(byteCount, 0, charCapacity, 0, -1);
    const uint8* p = reinterpret_cast<const uint8*>(bytes);
    const bool measure = !out || *charCapacity <= 0;
    const int capacity = measure ? INT_MAX : *charCapacity;
    // i is the read position, while done is the end of the last character put out. Reporting done
    // leaves a sequence cut off at the end unconsumed, so the caller can offer it again with more
    // bytes.
    int i = 0, done = 0, n = 0;
    uint32 pending = 0, value = 0;
    while (i < count) {
        uint32 b = p[i];
        if (b < 0x80) {
            // An ASCII byte also abandons an unfinished sequence; the dropped bytes still count as
            // consumed, because done moves past them.
            pending = 0;
            value = b;
        } else if (b < 0xC0) {
            if (!pending)
                break;  // a continuation without a lead ends the text
            --pending;
            // pending has already been lowered, so it gives the shift directly: the last
            // continuation byte lands at bit 0, the one before it at bit 6.
            value |= (b & 0x3F) << (6 * pending);
            if (pending) {
                ++i;
                continue;
            }
        } else if (b < 0xFE) {
            // A lead starts a new character, dropping an unfinished one.
            if (b < 0xE0) {
                pending = 1;
                value = (b & 0x1F) << 6;
            } else if (b < 0xF0) {
                pending = 2;
                value = (b & 0x0F) << 12;
            } else if (b < 0xF8) {
                pending = 3;
                value = (b & 0x07) << 18;
            } else if (b < 0xFC) {
                pending = 4;
                value = (b & 0x03) << 24;
            } else {
                pending = 5;
                value = (b & 0x01) << 30;
            }
            ++i;
            continue;
        } else {
            break;  // 0xFE and 0xFF end the text
        }
        ++i;
        if (!measure)
            out[n] = static_cast<wchar_t>(value);
        ++n;
        // The capacity test follows the store, which is in bounds because capacity is at least 1
        // and the loop ends as soon as it is reached.
        done = i;
        if (n >= capacity)
            break;
    }
    return SetLengths(byteCount, done, charCapacity, n, 1);
}

// Writes every character in its shortest form and stops before one that does not fit whole: with 2
// bytes left, 0x20AC is neither written nor counted.
int KV_UTF8Encode(const wchar_t* text, int* charCount, char* out, int* byteCapacity) {
    if (!charCount || !byteCapacity)
        return -1;
    int count = *charCount;
    if (count < 1)
        return SetLengths(charCount, 0, byteCapacity, 0, 1);
    if (!text)
        return SetLengths(charCount, 0, byteCapacity, 0, -1);
    // Indexed by sequence length; entries 0 and 1 are placeholders, as those lengths do not use a
    // lead marker.
    static const uint8 kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    const bool measure = !out || *byteCapacity <= 0;
    const int capacity = measure ? INT_MAX : *byteCapacity;
    uint8* o = reinterpret_cast<uint8*>(out);
    int i = 0, n = 0;
    for (; i < count; ++i) {
        uint32 c = static_cast<uint32>(text[i]);
        int len = UTF8Length(c);
        if (len > capacity - n)
            break;  // does not fit: neither written nor counted
        if (!measure) {
            if (len == 1) {
                o[n] = static_cast<uint8>(c);
            } else if (len) {
                // The lead takes the top bits and each later byte the next six. For 0x20AC with
                // length 3: 0xE0 | 2 is E2, then 0x80 | 2 is 82, then 0x80 | 0x2C is AC.
                o[n] = static_cast<uint8>(kLead[len] | (c >> (6 * (len - 1))));
                for (int k = len - 2, j = 1; k >= 0; --k, ++j)
                    o[n + j] = static_cast<uint8>(0x80 | ((c >> (6 * k)) & 0x3F));
            }
        }
        n += len;
    }
    return SetLengths(charCount, i, byteCapacity, n, 1);
}

// ---- units ----

void KV_SwapByteOrder(wchar_t* text, int length) {
    if (!text)
        return;
    if (length < 0)
        length = static_cast<int>(wcslen(text));
    for (int i = 0; i < length; ++i) {
        uint32 c = static_cast<uint32>(text[i]);
        text[i] = static_cast<wchar_t>(((c & 0xFF) << 8) | ((c >> 8) & 0xFF));
    }
}

void KV_SwapByteOrderCopy(const wchar_t* from, wchar_t* to, int length) {
    if (!from || !to)
        return;
    // With a negative length the terminator is not copied, so the caller has to end the target
    // itself.
    if (length < 0)
        length = static_cast<int>(wcslen(from));
    for (int i = 0; i < length; ++i) {
        uint32 c = static_cast<uint32>(from[i]);
        to[i] = static_cast<wchar_t>(((c & 0xFF) << 8) | ((c >> 8) & 0xFF));
    }
}

void KV_UTF16ToWChar(void* buffer, int count) {
    if (!buffer || count <= 0)
        return;
    // From the last unit back, so that the wider result may cover its input.
    uint16* units = static_cast<uint16*>(buffer);
    wchar_t* chars = static_cast<wchar_t*>(buffer);
    // With a four-byte wchar_t, character 0 covers units 0 and 1, so going forward would destroy
    // unit 1 before it was read. Going back, character i overwrites only units i and later, all
    // read by then.
    for (int i = count - 1; i >= 0; --i) {
        uint16 u;
        // memcpy lets the same bytes be read as one type and written as another without breaking
        // the aliasing rules.
        memcpy(&u, units + i, sizeof(u));
        wchar_t c = u;
        memcpy(chars + i, &c, sizeof(c));
    }
}

void KV_UTF16ToWCharCopy(const uint16* from, wchar_t* to, int count) {
    if (!from || !to || count <= 0)
        return;
    for (int i = 0; i < count; ++i)
        to[i] = from[i];
}

void KV_WCharToUTF16(void* buffer, int count) {
    if (!buffer || count <= 0)
        return;
    // From the first character on: each unit lands at or before its source.
    uint16* units = static_cast<uint16*>(buffer);
    const wchar_t* chars = static_cast<const wchar_t*>(buffer);
    // The mirror of the widening loop: unit i ends no later than character i does, so characters
    // still to be read stay intact. Bits above the low 16 are dropped.
    for (int i = 0; i < count; ++i) {
        wchar_t c;
        memcpy(&c, chars + i, sizeof(c));
        uint16 u = static_cast<uint16>(c);
        memcpy(units + i, &u, sizeof(u));
    }
}

void KV_WCharToUTF16Copy(const wchar_t* from, uint16* to, int count) {
    if (!from || !to || count <= 0)
        return;
    for (int i = 0; i < count; ++i)
        to[i] = static_cast<uint16>(from[i]);
}

// ---- detection ----

bool KV_IsUTF8Data(const uint8* data, int* length) {
    if (!length)
        return false;
    int count = *length;
    // Empty input counts as UTF-8 and leaves *length as it was.
    if (count < 1)
        return true;
    if (!data)
        return false;
    *length = 0;
    int expected = 0;
    for (int i = 0; i < count; ++i) {
        uint8 b = data[i];
        if (expected) {
            if ((b & 0xC0) != 0x80)
                return false;
            // The offset moves only when a sequence completes, so after a later false it still
            // tells how far the last complete multi-byte character reached.
            if (!--expected)
                *length = i + 1;
        } else if (b < 0x80) {
            continue;
        } else if (b < 0xC0) {
            return false;
        } else if (b < 0xE0) {
            expected = 1;
        } else if (b < 0xF0) {
            expected = 2;
        } else if (b < 0xF8) {
            expected = 3;
        } else if (b < 0xFC) {
            expected = 4;
        } else if (b < 0xFE) {
            expected = 5;
        } else {
            return false;
        }
    }
    return true;
}
