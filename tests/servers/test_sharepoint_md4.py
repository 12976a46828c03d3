#!/usr/bin/env python3
"""The stand-in's MD4 against RFC 1320's vectors and against openssl's legacy MD4."""

import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sharepoint.md4 import md4  # noqa: E402


class Md4(unittest.TestCase):
    def test_rfc_vectors(self):
        vectors = {
            b"": "31d6cfe0d16ae931b73c59d7e0c089c0",
            b"a": "bde52cb31de33e46245e05fbdbd6fb24",
            b"abc": "a448017aaf21d8525fc10ae87aa6729d",
            b"message digest": "d9130a8164549fe818874806e1c7014b",
            b"abcdefghijklmnopqrstuvwxyz": "d79e1c308aa5bbcdeea8ed63df412da9",
            b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789":
                "043f8582f241db351ce627e153e7f0e4",
            b"1234567890" * 8: "e33b4ddc9c38f2199c3e7b164fcc0536",
        }
        for data, digest in vectors.items():
            self.assertEqual(md4(data).hex(), digest, data)

    def test_against_openssl_across_block_edges(self):
        rnd = random.Random(11)
        for size in (55, 56, 63, 64, 65, 119, 120, 128, 1000, 4099):
            data = bytes(rnd.randrange(256) for _ in range(size))
            out = subprocess.run(["openssl", "dgst", "-md4", "-provider", "legacy", "-provider",
                                  "default", "-r"], input=data, capture_output=True, check=True)
            self.assertEqual(md4(data).hex(), out.stdout.split()[0].decode(), size)


if __name__ == "__main__":
    unittest.main()
