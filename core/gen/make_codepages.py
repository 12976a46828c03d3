#!/usr/bin/env python3
"""Writes kv_codepage_data.cpp: the built-in code page tables and the charset
tables, as constant data.

    python3 core/gen/make_codepages.py [OUTPUT]

OUTPUT defaults to core/kv_codepage_data.cpp. The tables come from python3's
codecs with the corrections below; every table is checked by reading it back
the way the C++ code does before anything is written.
"""

import codecs
import collections
import os
import sys

# ---------------------------------------------------------------- sources

SINGLE_BYTE_PAGES = {
    874: "cp874",
    1250: "cp1250",
    1251: "cp1251",
    1252: "cp1252",
    1253: "cp1253",
    1254: "cp1254",
    1255: "cp1255",
    1256: "cp1256",
    1257: "cp1257",
    1258: "cp1258",
}

DOUBLE_BYTE_PAGES = {932: "cp932", 936: "gbk", 949: "cp949", 950: "cp950"}


def _bytes_between(first, last):
    return set(range(first, last + 1))


LEAD_BYTES = {
    932: _bytes_between(0x81, 0x9F) | _bytes_between(0xE0, 0xFC),
    936: _bytes_between(0x81, 0xFE),
    949: _bytes_between(0x81, 0xFE),
    950: _bytes_between(0x81, 0xFE),
}

# Single bytes the codec maps that the code page leaves unmapped.
CP932_DROPPED_SINGLES = (0x80, 0xA0, 0xFD, 0xFE, 0xFF)
# User-defined codes, kept unmapped (the codecs give private-use values or
# invented characters there).
CP932_USER_DEFINED = (0xF040, 0xF9FC)
CP950_USER_DEFINED = (0xC6A1, 0xC8FE)
# Codes the code page maps that the codec does not.
CP936_EXTRA = {0x80: 0x20AC}

DROPPED_SINGLES = {932: CP932_DROPPED_SINGLES}
USER_DEFINED = {932: CP932_USER_DEFINED, 950: CP950_USER_DEFINED}
EXTRA_CODES = {936: CP936_EXTRA}

# Expected sizes: single bytes and pairs with a mapping.
EXPECTED_COUNTS = {932: (191, 7724), 936: (129, 21791), 949: (128, 17048), 950: (128, 13503)}


def cp932_encode_rank(code):
    """Which of several 932 codes of one character encoding takes: the JIS X
    0208 rows, then NEC row 13, then the IBM extensions; never the
    NEC-selected copies of the IBM extensions."""
    lead = code >> 8
    if 0x81 <= lead <= 0x84 or 0x88 <= lead <= 0x9F or 0xE0 <= lead <= 0xEA:
        return 0
    if lead == 0x87:
        return 1
    if 0xFA <= lead <= 0xFC:
        return 2
    if 0xED <= lead <= 0xEE:
        return None
    raise ValueError("932: unexpected duplicate code %04X" % code)


CP932_ENCODE_EXAMPLES = {0x2252: 0x81E0, 0x2160: 0x8754, 0x2170: 0xFA40, 0xFFE2: 0x81CA,
                         0x7E8A: 0xFA5C}
CP932_DUPLICATED_CHARACTERS = 396

# 950: the ten characters with two codes, and the code the published table
# encodes them with.
CP950_ENCODE_CHOICES = {
    0x2550: 0xF9F9, 0x255E: 0xF9E9, 0x2561: 0xF9EB, 0x256A: 0xF9EA,
    0x256D: 0xA27E, 0x256E: 0xA2A1, 0x256F: 0xA2A3, 0x2570: 0xA2A2,
    0x5341: 0xA451, 0x5345: 0xA4CA,
}

# Header values: highest character code and highest Unicode value.
HEADER_LIMITS = {
    874: (0xFB, 0x20AC),
    932: (0xFC4B, 0xFFE5),
    936: (0xFE4F, 0xFFE5),
    949: (0xFDFE, 0xFFE6),
    950: (0xF9FE, 0xFFE5),
    1250: (0xFF, 0x2122),
    1251: (0xFF, 0x2122),
    1252: (0xFF, 0x2122),
    1253: (0xFE, 0x2122),
    1254: (0xFF, 0x2122),
    1255: (0xFE, 0x2122),
    1256: (0xFF, 0x2122),
    1257: (0xFF, 0x2122),
    1258: (0xFF, 0x2122),
}
DEFAULT_CHAR = 63
NO_MAPPING = 0xFEFF

# Range types.
T_TABLE, T_RUN, T_NONE, T_SPREAD = 1, 2, 3, 4
# What one more range is worth in data bytes: ranges cost search steps, data
# only the 64 KiB that 16-bit offsets can reach. 949 needs cheaper ranges:
# its hangul fit only as spreads, and row B0 then starts one at A1.
RANGE_COST = 1024
RANGE_COST_TRAILS = {949: 16}
RANGE_COST_UNICODE = {949: 48}
DATA_LIMIT = 0xFFFF

# Windows character sets and their code pages.
CHARSET_PAIRS = [
    (0, 1252), (1, 0), (2, 42), (77, 10000), (78, 10001), (79, 10003), (80, 10008),
    (81, 10002), (83, 10005), (84, 10004), (85, 10006), (86, 10081), (87, 10021),
    (88, 10029), (89, 10007), (128, 932), (129, 949), (130, 1361), (134, 936), (136, 950),
    (161, 1253), (162, 1254), (163, 1258), (177, 1255), (178, 1256), (186, 1257),
    (204, 1251), (222, 874), (238, 1250), (254, 437), (255, 850),
]

# Charset names and their code pages.
CHARSET_NAMES = [
    ("utf-8", 65001), ("unicode-1-1-utf-8", 65001), ("unicode-2-0-utf-8", 65001),
    ("x-unicode-2-0-utf-8", 65001), ("utf-7", 65000), ("utf-16", 1200), ("unicode", 1200),
    ("unicodefffe", 1201), ("us-ascii", 1252), ("ascii", 1252), ("iso-8859-1", 1252),
    ("latin1", 1252), ("windows-1252", 1252), ("windows-1250", 1250), ("windows-1251", 1251),
    ("windows-1253", 1253), ("windows-1254", 1254), ("windows-1255", 1255),
    ("windows-1256", 1256), ("windows-1257", 1257), ("windows-1258", 1258),
    ("windows-874", 874), ("tis-620", 874), ("l1", 28591), ("iso-8859-2", 28592),
    ("l2", 28592), ("iso-8859-5", 28595), ("cyrillic", 28595), ("iso-8859-6", 28596),
    ("arabic", 28596), ("greek", 28597), ("hebrew", 28598), ("iso-8859-15", 28605),
    ("shift-jis", 932), ("x-sjis", 932), ("csshiftjis", 932), ("ms_kanji", 932),
    ("iso-2022-jp", 932), ("euc-jp", 51932), ("gb2312", 936), ("gbk", 936), ("gb18030", 936),
    ("hz-gb-2312", 52936), ("big5", 950), ("euc-kr", 949), ("ks_c_5601-1987", 949),
    ("johab", 1361), ("koi8-r", 20866), ("koi8-u", 21866), ("ibm437", 437), ("cp437", 437),
    ("ibm850", 850), ("cp866", 866), ("ibm866", 866), ("ebcdic-cp-us", 37),
    ("macintosh", 10000), ("x-mac-japanese", 10001),
]


def fail(message):
    sys.stderr.write("make_codepages: %s\n" % message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def decode_one(data, codec):
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        return None
    check(len(text) == 1, "%s: %s decodes to %r" % (codec, data.hex(), text))
    return ord(text)


# ---------------------------------------------------------------- mappings

def single_byte_page(number):
    codec = SINGLE_BYTE_PAGES[number]
    singles = {}
    for b in range(256):
        u = decode_one(bytes([b]), codec)
        if u is not None:
            singles[b] = u
    return singles, set(), {}


def double_byte_page(number):
    codec = DOUBLE_BYTE_PAGES[number]
    leads = LEAD_BYTES[number]
    singles, pairs = {}, {}
    for b in range(256):
        if b in leads:
            continue
        u = decode_one(bytes([b]), codec)
        if u is not None and b not in DROPPED_SINGLES.get(number, ()):
            singles[b] = u
    user = USER_DEFINED.get(number)
    for lead in sorted(leads):
        check(decode_one(bytes([lead]), codec) is None or lead in EXTRA_CODES.get(number, {}),
              "%d: lead %02X is a character" % (number, lead))
        for trail in range(256):
            code = (lead << 8) | trail
            if user and user[0] <= code <= user[1]:
                continue
            u = decode_one(bytes([lead, trail]), codec)
            if u is not None:
                pairs[code] = u
    for code, u in EXTRA_CODES.get(number, {}).items():
        check(code not in singles and code not in leads, "%d: extra %X taken" % (number, code))
        singles[code] = u
    check((len(singles), len(pairs)) == EXPECTED_COUNTS[number],
          "%d: %d singles and %d pairs" % (number, len(singles), len(pairs)))
    return singles, leads, pairs


def encoding_choices(number, codes):
    """The Unicode-to-byte map: one code per character."""
    by_unicode = {}
    for code, u in sorted(codes.items()):
        by_unicode.setdefault(u, []).append(code)
    inverse = {}
    duplicated = 0
    for u, cands in sorted(by_unicode.items()):
        if len(cands) == 1:
            inverse[u] = cands[0]
            continue
        duplicated += 1
        if number == 932:
            ranked = [(cp932_encode_rank(c), c) for c in cands]
            ranked = [rc for rc in ranked if rc[0] is not None]
            check(ranked, "932: U+%04X only in the NEC-selected rows" % u)
            inverse[u] = min(ranked)[1]
        elif number == 950:
            check(u in CP950_ENCODE_CHOICES and CP950_ENCODE_CHOICES[u] in cands,
                  "950: no choice for U+%04X" % u)
            inverse[u] = CP950_ENCODE_CHOICES[u]
        else:
            fail("%d: U+%04X has codes %s" % (number, u, cands))
    if number == 932:
        check(duplicated == CP932_DUPLICATED_CHARACTERS, "932: %d duplicates" % duplicated)
        for u, code in CP932_ENCODE_EXAMPLES.items():
            check(inverse[u] == code, "932: U+%04X encodes as %04X" % (u, inverse[u]))
    if number == 950:
        check(duplicated == len(CP950_ENCODE_CHOICES), "950: %d duplicates" % duplicated)
    return inverse


# ---------------------------------------------------------------- ranges

class Range:
    def __init__(self, first, last, kind, values):
        self.first, self.last, self.kind, self.values = first, last, kind, values

    def data(self):
        if self.kind == T_TABLE:
            out = bytearray()
            for v in self.values:
                out += (NO_MAPPING if v is None else v).to_bytes(2, "little")
            return bytes(out)
        if self.kind == T_RUN:
            return self.values[0].to_bytes(2, "little")
        if self.kind == T_SPREAD:
            base = min(self.values)
            return base.to_bytes(2, "little") + bytes(v - base for v in self.values)
        return b""


def split_ranges(values, range_cost, free_prefix):
    """Cuts values (a list, None = no mapping) into ranges of the four types
    with the fewest ranges for the data they need: each range costs
    range_cost, each data byte one. With free_prefix, unmapped values before
    the first range need no range (trail bytes below the first range have no
    mapping); otherwise the ranges start at 0."""
    n = len(values)
    inf = float("inf")
    best = [inf] * (n + 1)
    how = [None] * (n + 1)
    best[0] = 0
    if free_prefix:
        i = 0
        while i < n and values[i] is None:
            i += 1
            best[i] = 0
    table = None  # (best[i] - 2i, i), any start
    gap = run = None  # (best[i], i) since the gap or the run began
    spread = collections.deque()  # starts by rising best[i] - i
    lows, highs = collections.deque(), collections.deque()  # member positions
    spread_start = 0
    for j in range(1, n + 1):
        i = j - 1
        v = values[i]
        if best[i] < inf:
            t = (best[i] - 2 * i, i)
            table = t if table is None or t < table else table
        if v is None:
            gap = (best[i], i) if gap is None else min(gap, (best[i], i))
            run = None
            spread.clear(), lows.clear(), highs.clear()
            spread_start = j
        else:
            gap = None
            if run is not None and values[i - 1] is not None and v == values[i - 1] + 1:
                run = min(run, (best[i], i))
            else:
                run = (best[i], i)
            while lows and values[lows[-1]] >= v:
                lows.pop()
            lows.append(i)
            while highs and values[highs[-1]] <= v:
                highs.pop()
            highs.append(i)
            while values[highs[0]] - values[lows[0]] > 255:
                spread_start += 1
                while lows[0] < spread_start:
                    lows.popleft()
                while highs[0] < spread_start:
                    highs.popleft()
            while spread and spread[-1][0] >= best[i] - i:
                spread.pop()
            spread.append((best[i] - i, i))
            while spread[0][1] < spread_start:
                spread.popleft()
        cands = []
        if table is not None:
            cands.append((table[0] + 2 * j + range_cost, T_TABLE, table[1]))
        if gap is not None:
            cands.append((gap[0] + range_cost, T_NONE, gap[1]))
        if run is not None:
            cands.append((run[0] + range_cost + 2, T_RUN, run[1]))
        if spread:
            cands.append((spread[0][0] + j + 2 + range_cost, T_SPREAD, spread[0][1]))
        cost, kind, start = min(cands)
        if cost < best[j]:
            best[j], how[j] = cost, (start, kind)
    ranges = []
    j = n
    while j > 0 and how[j] is not None:
        i, kind = how[j]
        ranges.append(Range(i, j - 1, kind, values[i:j]))
        j = i
    ranges.reverse()
    if not free_prefix:
        check(j == 0 and ranges[0].first == 0, "ranges do not start at 0")
    return ranges


def range_value(kind, data, offset, d):
    if kind == T_TABLE:
        v = data[offset + 2 * d] | (data[offset + 2 * d + 1] << 8)
        return None if v == NO_MAPPING else v
    if kind == T_RUN:
        return (data[offset] | (data[offset + 1] << 8)) + d
    if kind == T_SPREAD:
        return ((data[offset] | (data[offset + 1] << 8)) + data[offset + 2 + d]) & 0xFFFF
    return None


# ---------------------------------------------------------------- one page

class Page:
    pass


def build_page(number):
    if number in SINGLE_BYTE_PAGES:
        singles, leads, pairs = single_byte_page(number)
    else:
        singles, leads, pairs = double_byte_page(number)
    codes = dict(singles)
    codes.update(pairs)
    page = Page()
    page.number = number
    page.double = bool(leads)
    page.codes = codes
    page.inverse = encoding_choices(number, codes)
    check(NO_MAPPING not in page.inverse and NO_MAPPING not in codes,
          "%d: U+FEFF or code FEFF is mapped" % number)
    # The conversions take ASCII as itself without looking at the tables.
    check(all(codes.get(b) == b and page.inverse.get(b) == b and b not in leads
              for b in range(0x80)), "%d: ASCII is not itself" % number)
    max_code, max_unicode = HEADER_LIMITS[number]
    check(max(codes) == max_code, "%d: highest code %X" % (number, max(codes)))
    check(max(page.inverse) == max_unicode, "%d: highest Unicode %X" % (number, max(page.inverse)))

    # Byte to Unicode.
    lead_table, trails, data = [], [], bytearray()
    for b in range(256):
        if b not in leads:
            lead_table.append((singles.get(b, NO_MAPPING) << 16) | 0)
            continue
        values = [pairs.get((b << 8) | t) for t in range(256)]
        ranges = split_ranges(values, RANGE_COST_TRAILS.get(number, RANGE_COST), True)
        if not ranges:
            ranges = [Range(0, 255, T_NONE, values)]
        lead_table.append((len(trails) << 16) | len(ranges))
        for r in ranges:
            check(len(data) <= DATA_LIMIT, "%d: byte-to-Unicode data too long" % number)
            trails.append((len(data) << 16) | (r.kind << 8) | r.first)
            data += r.data()
    check(len(data) <= DATA_LIMIT, "%d: byte-to-Unicode data too long" % number)
    check(len(trails) < 0x10000, "%d: too many trail ranges" % number)
    page.leads, page.trails, page.b2u_data = lead_table, trails, bytes(data)

    # Unicode to bytes.
    values = [page.inverse.get(u) for u in range(0x10000)]
    ranges = split_ranges(values, RANGE_COST_UNICODE.get(number, RANGE_COST), False)
    u2b, data = [], bytearray()
    for r in ranges:
        check(len(data) <= DATA_LIMIT, "%d: Unicode-to-byte data too long" % number)
        u2b.append((r.first, r.last, r.kind, len(data)))
        data += r.data()
    check(len(data) <= DATA_LIMIT, "%d: Unicode-to-byte data too long" % number)
    page.u2b, page.u2b_data = u2b, bytes(data)
    # Index by high byte: the range holding the first value of each block of
    # 256, and last the final range.
    index, k = [], 0
    for block in range(256):
        while u2b[k][1] < block << 8:
            k += 1
        index.append(k)
    index.append(len(u2b) - 1)
    page.index = index
    verify_page(page)
    return page


def lookup_unicode(page, code):
    """GetUnicode as the C++ code reads the tables."""
    entry = page.leads[code >> 8] if code > 0xFF else page.leads[code]
    if code <= 0xFF:
        return None if (entry & 0xFFFF) or (entry >> 16) == NO_MAPPING else entry >> 16
    if not entry & 0xFFFF:
        return None if entry >> 16 == NO_MAPPING else entry >> 16
    first, count, trail = entry >> 16, entry & 0xFFFF, code & 0xFF
    found = None
    for r in page.trails[first:first + count]:
        if (r & 0xFF) <= trail:
            found = r
    if found is None:
        return None
    return range_value((found >> 8) & 0xFF, page.b2u_data, found >> 16, trail - (found & 0xFF))


def lookup_code(page, u):
    block = u >> 8
    for first, last, kind, offset in page.u2b[page.index[block]:page.index[block + 1] + 1]:
        if first <= u <= last:
            return range_value(kind, page.u2b_data, offset, u - first)
    fail("%d: U+%04X in no range" % (page.number, u))


def verify_page(page):
    for code in range(0x10000):
        if code > 0xFF and not page.double:
            break
        lead_alone = code <= 0xFF and code in LEAD_BYTES.get(page.number, ())
        want = None if lead_alone or (code > 0xFF and (code >> 8) not in
                                      LEAD_BYTES[page.number]) else page.codes.get(code)
        if code > 0xFF and (code >> 8) not in LEAD_BYTES[page.number]:
            continue  # a character byte followed by another: checked as the byte
        got = lookup_unicode(page, code)
        check(got == want, "%d: %04X reads back as %r, not %r" % (page.number, code, got, want))
    prev_last = -1
    for first, last, kind, offset in page.u2b:
        check(first == prev_last + 1 and first <= last, "%d: Unicode ranges broken" % page.number)
        prev_last = last
    check(prev_last == 0xFFFF, "%d: Unicode ranges end at %X" % (page.number, prev_last))
    for u in range(0x10000):
        got = lookup_code(page, u)
        check(got == page.inverse.get(u), "%d: U+%04X encodes as %r" % (page.number, u, got))


# ---------------------------------------------------------------- names

def name_hash(name):
    h = 0
    for ch in name.encode("latin-1"):
        if 0x41 <= ch <= 0x5A:
            ch += 0x20
        if ch >= 0x80:
            ch -= 0x100
        h = (h * 31 + ch) & 0xFFFFFFFF
    return h


def charset_rows():
    rows = {}
    for name, page in CHARSET_NAMES:
        h = name_hash(name)
        check(rows.get(h, page) == page, "charset names: %s shares its hash" % name)
        rows[h] = page
    check(len(rows) == len(CHARSET_NAMES), "charset names: duplicates")
    return sorted(rows.items())


# ---------------------------------------------------------------- output

def c_bytes(data, indent="    "):
    """Bytes as adjacent string literals (octal escapes: a following digit
    can never extend one)."""
    lines, line = [], ""
    for b in data:
        if 0x20 <= b < 0x7F and b not in (0x22, 0x5C, 0x3F):
            piece = chr(b)
        else:
            piece = "\\%03o" % b
        if len(line) + len(piece) > 90:
            lines.append(indent + '"' + line + '"')
            line = ""
        line += piece
    if line or not lines:
        lines.append(indent + '"' + line + '"')
    return "\n".join(lines)


def c_numbers(values, width, per_line, indent="    "):
    fmt = "0x%0" + str(width) + "X"
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(indent + ", ".join(fmt % v for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def write_page(out, page):
    n = page.number
    max_code, max_unicode = HEADER_LIMITS[n]
    out.append("// Code page %d." % n)
    out.append("constexpr _KV_CODEPAGE_HEADER kHeader%d = {%d, 1, %d, %d, %s, 0, 0x%X, %d, 0, "
               "0x%X, %d};" % (n, n, 2 if page.double else 1, 2 if page.double else 1,
                               "true" if page.double else "false", max_code, DEFAULT_CHAR,
                               max_unicode, DEFAULT_CHAR))
    out.append("constexpr uint32 kLeads%d[256] = {" % n)
    out.append(c_numbers(page.leads, 8, 6))
    out.append("};")
    if page.trails:
        out.append("constexpr uint32 kTrails%d[%d] = {" % (n, len(page.trails)))
        out.append(c_numbers(page.trails, 8, 6))
        out.append("};")
        out.append("constexpr uint8 kTrailData%d[%d] =" % (n, len(page.b2u_data) + 1))
        out.append(c_bytes(page.b2u_data) + ";")
        out.append("constexpr _KV_CODEPAGE_B2U kB2U%d = {kLeads%d, kTrails%d, kTrailData%d};"
                   % (n, n, n, n))
    else:
        out.append("constexpr _KV_CODEPAGE_B2U kB2U%d = {kLeads%d, nullptr, nullptr};" % (n, n))
    flat = [x for r in page.u2b for x in r]
    out.append("constexpr uint16 kRanges%d[%d] = {" % (n, len(flat)))
    out.append(c_numbers(flat, 4, 8))
    out.append("};")
    out.append("constexpr uint8 kRangeData%d[%d] =" % (n, len(page.u2b_data) + 1))
    out.append(c_bytes(page.u2b_data) + ";")
    out.append("constexpr uint16 kRangeIndex%d[257] = {" % n)
    out.append(c_numbers(page.index, 4, 12))
    out.append("};")
    out.append("constexpr _KV_CODEPAGE_U2B kU2B%d = {%d, kRanges%d, kRangeData%d, kRangeIndex%d};"
               % (n, len(page.u2b), n, n, n))
    out.append("")


def generate():
    numbers = sorted(list(SINGLE_BYTE_PAGES) + list(DOUBLE_BYTE_PAGES))
    pages = [build_page(n) for n in numbers]
    for direction, attr in (("byte-to-Unicode", "b2u"), ("Unicode-to-byte", "u2b")):
        kinds = set()
        for p in pages:
            if attr == "b2u":
                kinds |= {(t >> 8) & 0xFF for t in p.trails}
            else:
                kinds |= {r[2] for r in p.u2b}
        check(kinds == {T_TABLE, T_RUN, T_NONE, T_SPREAD},
              "%s ranges use only types %s" % (direction, sorted(kinds)))
    p949 = pages[numbers.index(949)]
    entry = p949.leads[0xB0]
    hit = [t for t in p949.trails[entry >> 16:(entry >> 16) + (entry & 0xFFFF)]
           if (t & 0xFF) <= 0xA1][-1]
    base = p949.b2u_data[hit >> 16] | (p949.b2u_data[(hit >> 16) + 1] << 8)
    check(((hit >> 8) & 0xFF) == T_SPREAD and base > 0x7FFF, "949: B0A1 not in a spread range")

    out = []
    out.append("// Generated by core/gen/make_codepages.py from python3's codecs; do not edit.")
    out.append("// clang-format off")
    out.append('#include "kv_codepage_data.h"')
    out.append("")
    out.append("namespace {")
    out.append("")
    for p in pages:
        write_page(out, p)
    out.append("}  // namespace")
    out.append("")
    out.append("constexpr _KV_CODEPAGE g_KV_CodePages[KV_CODEPAGE_COUNT] = {")
    for n in numbers:
        out.append("    {&kHeader%d, &kB2U%d, &kU2B%d}," % (n, n, n))
    out.append("};")
    out.append("")
    rows = charset_rows()
    out.append("constexpr _KV_CHARSETNAME g_KV_CharsetNames[KV_CHARSETNAME_COUNT] = {")
    for h, page in rows:
        out.append("    {0x%08X, %d, 0}," % (h, page))
    out.append("};")
    out.append("")
    out.append("constexpr _KV_CHARSET_CODEPAGE g_KV_CharsetsByCharset[KV_CHARSET_COUNT] = {")
    for cs, cp in sorted(CHARSET_PAIRS):
        out.append("    {%d, %d}," % (cs, cp))
    out.append("};")
    out.append("")
    out.append("constexpr _KV_CHARSET_CODEPAGE g_KV_CharsetsByCodePage[KV_CHARSET_COUNT] = {")
    for cs, cp in sorted(CHARSET_PAIRS, key=lambda p: (p[1], p[0])):
        out.append("    {%d, %d}," % (cs, cp))
    out.append("};")
    check(len(numbers) == 14 and len(rows) == 57 and len(CHARSET_PAIRS) == 31,
          "table sizes changed: update kv_codepage_data.h")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "kv_codepage_data.cpp")
    text = generate()
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
