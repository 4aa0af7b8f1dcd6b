"""Copies a signed image to OUT with its certificate table moved to the end
of a file of SIZE bytes; the gap stays a hole, so the file costs no disk."""
import struct
import sys

src, out, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = bytearray(open(src, "rb").read())
e_lfanew = struct.unpack_from("<I", data, 60)[0]
pe32_plus = struct.unpack_from("<H", data, e_lfanew + 24)[0] == 0x20B
directory = e_lfanew + 24 + (112 if pe32_plus else 96) + 8 * 4
offset, length = struct.unpack_from("<II", data, directory)
table = bytes(data[offset:offset + length])
at = (size - length) & ~7
struct.pack_into("<I", data, directory, at)
with open(out, "wb") as f:
    f.write(data[:offset])
    f.seek(at)
    f.write(table)
