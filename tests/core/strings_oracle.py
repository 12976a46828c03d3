#!/usr/bin/python3
"""Expected results for the string tests, computed with Python's own bytes,
str and % formatting. Reads one case per line (fields separated by tabs, byte
texts in hex, wide texts as hex of their UTF-32LE form) and writes one result
line per case.

Where the string classes deliberately differ from Python (the byte string's
Find of an empty text, searches that stop at a zero character), the rule is
spelled out here next to the Python call it adjusts."""
import struct
import sys


def hb(field):
    return bytes.fromhex(field)


def hw(field):
    raw = bytes.fromhex(field)
    return list(struct.unpack("<%dI" % (len(raw) // 4), raw))


def ow(chars):
    return struct.pack("<%dI" % len(chars), *chars).hex()


def signed(c):
    return c - (1 << 32) if c >= 1 << 31 else c


def zero_terminated(chars):
    return chars[: chars.index(0)] if 0 in chars else chars


def wfind(hay, needle, start):
    """wcsstr on hay + start: both texts end at their first zero."""
    hay = zero_terminated(hay[start:])
    needle = zero_terminated(needle)
    n = len(needle)
    for i in range(len(hay) - n + 1):
        if hay[i : i + n] == needle:
            return start + i
    return -1


def sign(v):
    return (v > 0) - (v < 0)


def case(op, f):
    if op == "B-find":
        s, sub, start = hb(f[0]), hb(f[1]), int(f[2])
        if len(s) == 0 or start > len(s) or len(sub) == 0:
            return "-1"
        return str(s.find(sub, start))
    if op == "B-findc":
        s, ch, start = hb(f[0]), int(f[1]), int(f[2])
        if len(s) == 0 or start >= len(s):
            return "-1"
        # Searched as zero-terminated text from start.
        text = s + b"\0"
        zero = text.index(b"\0", start)
        hit = text.find(bytes([ch]), start)
        return str(hit if 0 <= hit <= zero else -1)
    if op == "B-rfind":
        return str(hb(f[0]).rfind(bytes([int(f[1])])))
    if op == "B-replace":
        s, old, new = hb(f[0]), hb(f[1]), hb(f[2])
        if len(s) == 0 or len(old) == 0:
            return "0\t" + s.hex()
        return "%d\t%s" % (s.count(old), s.replace(old, new).hex())
    if op == "B-remove":
        s, ch = hb(f[0]), bytes([int(f[1])])
        return "%d\t%s" % (s.count(ch), s.replace(ch, b"").hex())
    if op == "B-trimL":
        return hb(f[0]).lstrip(hb(f[1])).hex() if f[1] else f[0]
    if op == "B-trimR":
        return hb(f[0]).rstrip(hb(f[1])).hex() if f[1] else f[0]
    if op == "B-cmp":
        a, b = hb(f[0]), hb(f[1])
        return str((a > b) - (a < b))
    if op == "B-eqnc":
        a, b = hb(f[0]), hb(f[1])
        return "1" if a.lower() == b.lower() else "0"
    if op in ("B-lower", "B-upper"):
        # The case change stops at the first zero byte.
        s = hb(f[0])
        z = s.find(b"\0")
        head, tail = (s, b"") if z < 0 else (s[:z], s[z:])
        head = head.lower() if op == "B-lower" else head.upper()
        return (head + tail).hex()
    if op == "B-mid":
        s, first, count = hb(f[0]), int(f[1]), int(f[2])
        fi, c = max(first, 0), max(count, 0)
        if fi > len(s):
            return ""
        return s[fi : fi + c].hex()
    if op == "B-delete":
        s, index, count = hb(f[0]), int(f[1]), int(f[2])
        i = max(index, 0)
        if count < 1 or i >= len(s):
            out = s
        else:
            out = s[:i] + s[i + count :]
        return "%d\t%s" % (len(out), out.hex())
    if op == "B-insert":
        s, index, ch = hb(f[0]), int(f[1]), bytes([int(f[2])])
        i = min(max(index, 0), len(s))
        out = s[:i] + ch + s[i:]
        return "%d\t%s" % (len(out), out.hex())
    if op == "W-find":
        s, sub, start = hw(f[0]), hw(f[1]), int(f[2])
        if len(s) < 1 or start > len(s):
            return "-1"
        return str(wfind(s, sub, start))
    if op == "W-replace":
        s, old, new = hw(f[0]), hw(f[1]), hw(f[2])
        old, new = zero_terminated(old), zero_terminated(new)
        if not s or not old:
            return "0\t" + ow(s)
        # Matches only in the text before the first zero character; what
        # follows it is kept as it is.
        head = zero_terminated(s)
        tail = s[len(head) :]
        out, i, count = [], 0, 0
        while i <= len(head) - len(old):
            if head[i : i + len(old)] == old:
                out += new
                i += len(old)
                count += 1
            else:
                out.append(head[i])
                i += 1
        out += head[i:]
        if count == 0:
            return "0\t" + ow(s)
        return "%d\t%s" % (count, ow(out + tail))
    if op in ("W-trimL", "W-trimR"):
        s, chars = hw(f[0]), set(zero_terminated(hw(f[1])))
        if not s or not chars:
            return ow(s)
        if op == "W-trimR":
            # wcschr finds the set's own terminating zero too.
            chars.add(0)
            n = len(s)
            while n > 0 and s[n - 1] in chars:
                n -= 1
            return ow(s[:n])
        n = 0
        while n < len(s) and s[n] != 0 and s[n] in chars:
            n += 1
        return ow(s[n:])
    if op == "W-cmp":
        a = [signed(c) for c in hw(f[0])]
        b = [signed(c) for c in hw(f[1])]
        return str((a > b) - (a < b))
    if op == "I-int":
        value, flags = int(f[0]), int(f[1])
        conversion = ("%X" if flags & 4 else "%x") if flags & 2 else "%d"
        if flags & 1 and value < 0:
            return "-" + conversion % -value
        return conversion % (value & 0xFFFFFFFF)
    if op == "F-int":
        value = int(f[1])
        if "#" in f[0] and value == 0:
            # C writes no 0x prefix for a zero value; Python does.
            return (f[0].replace("#", "") % value).encode().hex()
        return (f[0] % value).encode().hex()
    if op == "F-float":
        return (f[0] % float.fromhex(f[1])).encode().hex()
    if op == "F-str":
        return (f[0] % bytes.fromhex(f[1]).decode("latin-1")).encode("latin-1").hex()
    raise ValueError("unknown case " + op)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, encoding="utf-8") as cases, open(dst, "w", encoding="utf-8") as out:
        for line in cases:
            fields = line.rstrip("\n").split("\t")
            out.write(case(fields[0], fields[1:]) + "\n")


if __name__ == "__main__":
    main()
