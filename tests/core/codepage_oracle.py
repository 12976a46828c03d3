#!/usr/bin/env python3
"""Expected code page tables from python3's codecs, for test_codepage.cpp.

    codepage_oracle.py OUT

For each page, in the order of PAGES, OUT receives (all little-endian):
  u32[256]    lead flags (1 = lead byte)
  u32[65536]  the character of each code: codes 0-0xFF are single bytes,
              higher ones lead-trail pairs; 0xFFFFFFFF = no mapping
  u32[65536]  the code each character 0-0xFFFF encodes to, 0xFFFFFFFF = none
  u32 n, then n u32 characters of random mapped text, then u32 m and the m
              bytes python3 encodes that text to
The corrections to the codecs are those the code pages make.
"""

import random
import struct
import sys

PAGES = [(874, "cp874"), (932, "cp932"), (936, "gbk"), (949, "cp949"), (950, "cp950"),
         (1250, "cp1250"), (1251, "cp1251"), (1252, "cp1252"), (1253, "cp1253"),
         (1254, "cp1254"), (1255, "cp1255"), (1256, "cp1256"), (1257, "cp1257"),
         (1258, "cp1258")]
LEADS = {932: list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)),
         936: list(range(0x81, 0xFF)), 949: list(range(0x81, 0xFF)),
         950: list(range(0x81, 0xFF))}
DROPPED = {932: [0x80, 0xA0, 0xFD, 0xFE, 0xFF] + list(range(0xF040, 0xF9FD)),
           950: list(range(0xC6A1, 0xC8FF))}
ADDED = {936: {0x80: 0x20AC}}
CP950_CHOICES = {0x2550: 0xF9F9, 0x255E: 0xF9E9, 0x2561: 0xF9EB, 0x256A: 0xF9EA,
                 0x256D: 0xA27E, 0x256E: 0xA2A1, 0x256F: 0xA2A3, 0x2570: 0xA2A2,
                 0x5341: 0xA451, 0x5345: 0xA4CA}
NONE = 0xFFFFFFFF
TEXT_LENGTH = 4000


def cp932_rank(code):
    lead = code >> 8
    if lead == 0x87:
        return 1
    if 0xFA <= lead <= 0xFC:
        return 2
    if lead in (0xED, 0xEE):
        return 9
    return 0


def decode(codec, data):
    try:
        s = data.decode(codec)
    except UnicodeDecodeError:
        return NONE
    return ord(s) if len(s) == 1 else NONE


def main():
    rng = random.Random(1252)
    out = open(sys.argv[1], "wb")
    for number, codec in PAGES:
        leads = set(LEADS.get(number, ()))
        table = [NONE] * 0x10000
        for code in range(0x10000):
            if code <= 0xFF:
                if code not in leads:
                    table[code] = decode(codec, bytes([code]))
            elif code >> 8 in leads:
                table[code] = decode(codec, bytes([code >> 8, code & 0xFF]))
        for code in DROPPED.get(number, ()):
            table[code] = NONE
        for code, u in ADDED.get(number, {}).items():
            table[code] = u
        inverse = [NONE] * 0x10000
        for code, u in enumerate(table):
            if u == NONE:
                continue
            old = inverse[u]
            if old == NONE:
                inverse[u] = code
            elif number == 932 and cp932_rank(code) < cp932_rank(old):
                inverse[u] = code
        for u, code in CP950_CHOICES.items() if number == 950 else ():
            inverse[u] = code
        # Text python3 can encode: not the characters the corrections add.
        added = set(ADDED.get(number, {}).values())
        mapped = sorted({u for u in table if u != NONE and u != 0 and u not in added})
        text = [rng.choice(mapped) for _ in range(TEXT_LENGTH)]
        encoded = "".join(map(chr, text)).encode(codec)
        out.write(struct.pack("<256I", *[1 if b in leads else 0 for b in range(256)]))
        out.write(struct.pack("<65536I", *table))
        out.write(struct.pack("<65536I", *inverse))
        out.write(struct.pack("<I", len(text)) + struct.pack("<%dI" % len(text), *text))
        out.write(struct.pack("<I", len(encoded)) + encoded)
    out.close()


if __name__ == "__main__":
    main()
