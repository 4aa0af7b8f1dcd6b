#!/usr/bin/env python3
"""Writes the vendor certificate that a shim image embeds, DER:

    vendor_cert.py SHIM OUT

Debian's shim carries Debian's Secure Boot CA in its .vendor_cert section:
four u32 (the authorized and the revoked lists' sizes, then their offsets)
and the certificate. Its long section name sits in the COFF string table.
"""
import struct
import sys

image = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", image, 60)[0]
sections, = struct.unpack_from("<H", image, pe + 6)
symbols_at, symbols = struct.unpack_from("<II", image, pe + 12)
optional_size, = struct.unpack_from("<H", image, pe + 20)
strings_at = symbols_at + 18 * symbols
table = pe + 24 + optional_size
for i in range(sections):
    header = image[table + 40 * i:table + 40 * i + 40]
    name = header[:8].rstrip(b"\0")
    if name.startswith(b"/"):
        at = strings_at + int(name[1:])
        name = image[at:image.index(b"\0", at)]
    if name == b".vendor_cert":
        raw_size, raw_at = struct.unpack_from("<II", header, 16)
        size, _, offset, _ = struct.unpack_from("<IIII", image, raw_at)
        open(sys.argv[2], "wb").write(image[raw_at + offset:raw_at + offset + size])
        sys.exit(0)
sys.exit("vendor_cert.py: no .vendor_cert section in " + sys.argv[1])
