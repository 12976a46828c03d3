"""MD4 (RFC 1320) in pure Python: NTLM needs it and Debian's hashlib offers none."""

import struct

_MASK = 0xFFFFFFFF


def _rotl(x, n):
    x &= _MASK
    return ((x << n) | (x >> (32 - n))) & _MASK


def md4(data):
    data = bytes(data)
    length_bits = (8 * len(data)) & 0xFFFFFFFFFFFFFFFF
    data += b"\x80" + b"\x00" * ((55 - len(data)) % 64) + struct.pack("<Q", length_bits)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(data), 64):
        x = struct.unpack("<16I", data[off:off + 64])
        aa, bb, cc, dd = a, b, c, d

        def f(x_, y, z):
            return (x_ & y) | (~x_ & z)

        def g(x_, y, z):
            return (x_ & y) | (x_ & z) | (y & z)

        def h(x_, y, z):
            return x_ ^ y ^ z

        for i in range(16):
            k = [0, 1, 2, 3][i % 4]
            s = [3, 7, 11, 19][k]
            if k == 0:
                a = _rotl(a + f(b, c, d) + x[i], s)
            elif k == 1:
                d = _rotl(d + f(a, b, c) + x[i], s)
            elif k == 2:
                c = _rotl(c + f(d, a, b) + x[i], s)
            else:
                b = _rotl(b + f(c, d, a) + x[i], s)
        for i in range(16):
            idx = (i % 4) * 4 + i // 4
            k = i % 4
            s = [3, 5, 9, 13][k]
            t = x[idx] + 0x5A827999
            if k == 0:
                a = _rotl(a + g(b, c, d) + t, s)
            elif k == 1:
                d = _rotl(d + g(a, b, c) + t, s)
            elif k == 2:
                c = _rotl(c + g(d, a, b) + t, s)
            else:
                b = _rotl(b + g(c, d, a) + t, s)
        order = [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15]
        for i in range(16):
            k = i % 4
            s = [3, 9, 11, 15][k]
            t = x[order[i]] + 0x6ED9EBA1
            if k == 0:
                a = _rotl(a + h(b, c, d) + t, s)
            elif k == 1:
                d = _rotl(d + h(a, b, c) + t, s)
            elif k == 2:
                c = _rotl(c + h(d, a, b) + t, s)
            else:
                b = _rotl(b + h(c, d, a) + t, s)
        a, b, c, d = (a + aa) & _MASK, (b + bb) & _MASK, (c + cc) & _MASK, (d + dd) & _MASK
    return struct.pack("<4I", a, b, c, d)
