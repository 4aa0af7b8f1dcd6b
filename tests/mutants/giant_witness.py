#!/usr/bin/env python3
"""Writes a signed image whose certificate table starts at a file offset of
2 GiB, the bytes before it (after the image's own) a hole:

    giant_witness.py SIGNED OUT [OFFSET]

The image is SIGNED's bytes up to its table; the table is SIGNED's, moved to
OFFSET (default 0x80000000), and data directory 4 points to it there. Exit
status 3 when the filesystem does not keep the hole sparse (the file is then
removed): such a witness would cost gigabytes of disk.
"""
import os
import struct
import sys


def main():
    src, dst = sys.argv[1], sys.argv[2]
    at = int(sys.argv[3], 0) if len(sys.argv) > 3 else 0x80000000
    image = bytearray(open(src, 'rb').read())
    (e_lfanew,) = struct.unpack_from('<I', image, 60)
    (magic,) = struct.unpack_from('<H', image, e_lfanew + 24)
    directory = e_lfanew + 24 + (112 if magic == 0x20B else 96) + 8 * 4
    offset, size = struct.unpack_from('<II', image, directory)
    if not offset or offset + size > len(image):
        raise SystemExit('giant_witness.py: %s has no whole certificate table' % src)
    table = bytes(image[offset:offset + size])
    head = image[:offset]
    struct.pack_into('<I', head, directory, at)
    with open(dst, 'wb') as f:
        f.write(head)
        f.truncate(at)
        f.seek(at)
        f.write(table)
    if os.stat(dst).st_blocks * 512 > 64 << 20:
        os.remove(dst)
        return 3
    return 0


if __name__ == '__main__':
    sys.exit(main())
