#!/usr/bin/env python3
"""Prints how many bytes a signed image's first certificate entry holds after
its DER message: the entry's stated length less its header and the message.
   entry_padding.py IMAGE"""
import struct
import sys

b = open(sys.argv[1], "rb").read()
e = struct.unpack_from("<I", b, 60)[0]
d = e + 24 + (112 if struct.unpack_from("<H", b, e + 24)[0] == 0x20B else 96) + 32
table = struct.unpack_from("<I", b, d)[0]
length = struct.unpack_from("<I", b, table)[0]
n = b[table + 9]
body = n if n < 0x80 else int.from_bytes(b[table + 10:table + 10 + (n & 0x7F)], "big")
header = 2 + (0 if n < 0x80 else n & 0x7F)
print(length - 8 - header - body)
