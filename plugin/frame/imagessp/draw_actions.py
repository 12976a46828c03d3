#!/usr/bin/env python3
# Draws the four document-action icons (a page with a mark) in two sizes, each
# at 1x and 2x. Standard library only; run from this folder to remake them.
import math
import os
import struct
import zlib

PAGE, EDGE, MARK = (0xFF, 0xFF, 0xFF), (0x5A, 0x64, 0x6E), (0x1B, 0x7A, 0x8C)
CROSS = (0xC0, 0x39, 0x2B)


def seg(x, y, a, b, w):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= w


def mark(kind, x, y):
    # coordinates on a 32-unit grid
    if kind in ("checkin", "checkout"):
        tip, tail = ((22, 27), (22, 15)) if kind == "checkin" else ((22, 15), (22, 27))
        side = -5 if kind == "checkin" else 5
        return (seg(x, y, tail, tip, 1.6) or seg(x, y, tip, (17, tip[1] + side), 1.6)
                or seg(x, y, tip, (27, tip[1] + side), 1.6))
    if kind == "discardcheckout":
        return seg(x, y, (17, 16), (27, 26), 1.8) or seg(x, y, (27, 16), (17, 26), 1.8)
    return any(seg(x, y, (9, yy), (23, yy), 1.0) for yy in (11, 16, 21, 26))


def colour(kind, x, y):
    if mark(kind, x, y):
        return CROSS if kind == "discardcheckout" else MARK
    if 5 <= x <= 25 and 3 <= y <= 29:
        if x < 6.5 or x > 23.5 or y < 4.5 or y > 27.5:
            return EDGE
        return PAGE
    return None


def draw(kind, size):
    n = 4
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc, hits = [0, 0, 0], 0
            for sy in range(n):
                for sx in range(n):
                    c = colour(kind, (px + (sx + 0.5) / n) * 32 / size,
                               (py + (sy + 0.5) / n) * 32 / size)
                    if c:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row += bytes(int(round(acc[i] / hits)) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(round(hits * 255 / (n * n))))
        rows.append(bytes(row))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    os.makedirs("smallIcon", exist_ok=True)
    for kind in ("checkin", "checkout", "discardcheckout", "document_properties"):
        for folder, size in (("", 32), ("smallIcon/", 16)):
            with open(folder + kind + ".png", "wb") as f:
                f.write(draw(kind, size))
            with open(folder + kind + "@2x.png", "wb") as f:
                f.write(draw(kind, size * 2))
