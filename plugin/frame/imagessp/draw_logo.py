#!/usr/bin/env python3
# Draws the start page's logo (a share mark on a rounded tile) at 1x and 2x.
# Standard library only; run from this folder to remake the two PNG files.
import math
import struct
import zlib


def coverage(x, y, size):
    s = size / 80.0
    # rounded tile
    r, m = 14 * s, 4 * s
    cx = min(max(x, m + r), size - m - r)
    cy = min(max(y, m + r), size - m - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    nodes = [(27 * s, 40 * s), (53 * s, 24 * s), (53 * s, 56 * s)]
    for nx, ny in nodes:
        if (x - nx) ** 2 + (y - ny) ** 2 <= (8 * s) ** 2:
            return "mark"
    for (ax, ay), (bx, by) in ((nodes[0], nodes[1]), (nodes[0], nodes[2])):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        if math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= 2.5 * s:
            return "mark"
    return "tile"


def draw(size):
    tile, mark = (0x1B, 0x7A, 0x8C), (0xFF, 0xFF, 0xFF)
    n = 4
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    c = coverage(px + (sx + 0.5) / n, py + (sy + 0.5) / n, size)
                    if c is None:
                        continue
                    rgb = mark if c == "mark" else tile
                    for i in range(3):
                        acc[i] += rgb[i]
                    acc[3] += 1
            a = acc[3] / (n * n)
            if acc[3]:
                row += bytes(int(round(acc[i] / acc[3])) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(round(a * 255)))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open("sharepoint_normal.png", "wb") as f:
        f.write(draw(80))
    with open("sharepoint_normal@2x.png", "wb") as f:
        f.write(draw(160))
