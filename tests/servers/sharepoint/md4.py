"""MD4 (RFC 1320) in pure Python: NTLM needs it and Debian's hashlib offers none."""

import struct

_MASK = 0xFFFFFFFF

# The three rounds: mixing function, added constant, word order and shifts.
_ROUNDS = (
    (lambda x, y, z: (x & y) | (~x & z), 0, list(range(16)), (3, 7, 11, 19)),
    (lambda x, y, z: (x & y) | (x & z) | (y & z), 0x5A827999,
     [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15], (3, 5, 9, 13)),
    (lambda x, y, z: x ^ y ^ z, 0x6ED9EBA1,
     [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15], (3, 9, 11, 15)),
)


def md4(data):
    data = bytes(data)
    length_bits = (8 * len(data)) & 0xFFFFFFFFFFFFFFFF
    data += b"\x80" + b"\x00" * ((55 - len(data)) % 64) + struct.pack("<Q", length_bits)
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    for off in range(0, len(data), 64):
        x = struct.unpack("<16I", data[off:off + 64])
        r = list(h)
        for fn, constant, order, shifts in _ROUNDS:
            for i in range(16):
                # The registers rotate: a, d, c, b take the step in turn.
                a, b, c, d = (-i) % 4, (1 - i) % 4, (2 - i) % 4, (3 - i) % 4
                t = (r[a] + fn(r[b], r[c], r[d]) + x[order[i]] + constant) & _MASK
                s = shifts[i % 4]
                r[a] = ((t << s) | (t >> (32 - s))) & _MASK
        h = [(v + w) & _MASK for v, w in zip(h, r)]
    return struct.pack("<4I", *h)
