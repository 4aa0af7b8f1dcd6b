#!/usr/bin/env python3
"""The RFC 3161 time stamp of a signed image's first signature, for openssl ts -verify.

    stamp_of.py IMAGE TOKEN DATA

Writes the time-stamp token (a DER ContentInfo) to TOKEN and the signature
value it stamps to DATA; exits 1 when the first table entry's signer has
no such stamp.
"""
import struct
import sys

STAMP = bytes.fromhex("2b060104018237030301")  # 1.3.6.1.4.1.311.3.3.1


def tlv(data, at):
    """(tag, start of contents, end) of the DER element at `at`."""
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        n = length & 0x7F
        length = int.from_bytes(data[at:at + n], "big")
        at += n
    return tag, at, at + length


def children(data, start, end):
    while start < end:
        tag, body, stop = tlv(data, start)
        yield tag, start, body, stop
        start = stop


def main():
    image = open(sys.argv[1], "rb").read()
    e_lfanew = struct.unpack_from("<I", image, 60)[0]
    magic = struct.unpack_from("<H", image, e_lfanew + 24)[0]
    directory = e_lfanew + 24 + (112 if magic == 0x20B else 96) + 32
    table = struct.unpack_from("<I", image, directory)[0]
    message = table + 8
    _, body, _ = tlv(image, message)                        # ContentInfo
    _, _, oid_end = tlv(image, body)                        # contentType
    _, explicit, _ = tlv(image, oid_end)                    # [0]
    _, signed, signed_end = tlv(image, explicit)            # SignedData
    signer_infos = [c for c in children(image, signed, signed_end) if c[0] == 0x31][-1]
    _, first, first_end = tlv(image, signer_infos[2])       # the first SignerInfo
    fields = list(children(image, first, first_end))
    value = next(f for f in fields if f[0] == 0x04)         # encryptedDigest
    unsigned = next((f for f in fields if f[0] == 0xA1), None)
    if unsigned is None:
        sys.exit(1)
    for _, _, attribute, attribute_end in children(image, unsigned[2], unsigned[3]):
        parts = list(children(image, attribute, attribute_end))
        if image[parts[0][2]:parts[0][3]] != STAMP:
            continue
        _, token_at, _, token_stop = next(children(image, parts[1][2], parts[1][3]))
        open(sys.argv[2], "wb").write(image[token_at:token_stop])
        open(sys.argv[3], "wb").write(image[value[2]:value[3]])
        return
    sys.exit(1)


main()
