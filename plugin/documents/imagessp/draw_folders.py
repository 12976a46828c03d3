#!/usr/bin/env python3
# Draws the list's folder icon (foldericon) and the icon of names without an
# extension (folder), 32 x 32. Standard library only; run from this folder.
import struct
import zlib

EDGE, BODY, TAB = (0xB0, 0x84, 0x2A), (0xF4, 0xC4, 0x5A), (0xE2, 0xA8, 0x38)
PAGE, LINE = (0xFF, 0xFF, 0xFF), (0x8A, 0x94, 0x9E)


def folder(x, y):
    if 3 <= x <= 13 and 6 <= y <= 9:
        return TAB
    if 3 <= x <= 28 and 9 <= y <= 26:
        return EDGE if x in (3, 28) or y in (9, 26) else BODY
    return None


def blank(x, y):
    if 7 <= x <= 24 and 3 <= y <= 28:
        if x in (7, 24) or y in (3, 28):
            return LINE
        return PAGE
    return None


def png(name, shape):
    rows = b""
    for y in range(32):
        row = b"\x00"
        for x in range(32):
            c = shape(x, y)
            row += bytes(c + (0xFF,)) if c else b"\x00\x00\x00\x00"
        rows += row

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32, 32, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    with open(name, "wb") as f:
        f.write(data)


png("foldericon.png", folder)
png("folder.png", blank)
