#!/usr/bin/env python3
"""Known answer for the authenticity record of tests/support/sealed_archive.h.

Written apart from the verifier's code: the record layout, the key made from
the archive checksum and the traditional ZIP cipher are computed here from
their description, with Python's zlib for the CRC-32 of data and a CRC table
built from the polynomial for the cipher. Run it and paste the printed lines
into sealed_archive.h when the fixture changes.
"""
import struct
import zlib

DOS_TIME = 0x50CF63C0  # 2020-06-15 12:30:00, the zip writer's default
README = b"This archive is sealed.\n"
TOOL = b"checksummed contents, summed byte by byte\n"
CREATOR_ID = 123456
CREATOR_TEXT = b"Creator Inc."
MORE = b"line two\n"
SEED = 0x5EED5EED

# The external attributes of an entry with a data checksum: XOR of the bytes
# in bits 24-31, their 16-bit sum in bits 8-23, DOS flags (archive) below.
tool_add = sum(TOOL) & 0xFFFF
tool_xor = 0
for b in TOOL:
    tool_xor ^= b
TOOL_EXTERNAL = (tool_xor << 24) | (tool_add << 8) | 0x20

# Archive checksum: per marked entry its CRC-32 plus its date-time (internal
# bit 1) or its external attributes (internal bit 2), modulo 2**32.
av_sum = (zlib.crc32(README) + DOS_TIME + zlib.crc32(TOOL) + TOOL_EXTERNAL) & 0xFFFFFFFF

# Key: one character per 4-bit group of the sum, least significant first, +19.
key = bytes(((av_sum >> (4 * i)) & 0xF) + 19 for i in range(8))

table = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    table.append(c)


def crc_byte(crc, b):
    return table[(crc ^ b) & 0xFF] ^ (crc >> 8)


k0, k1, k2 = 0x12345678, 0x23456789, 0x34567890


def update(b):
    global k0, k1, k2
    k0 = crc_byte(k0, b)
    k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
    k2 = crc_byte(k2, k1 >> 24)


for b in key:
    update(b)

# Plain record data: 12-byte encryption header (4 seed bytes, the CRC-32 of the
# creator text as check value, the creator id), the text with its NUL, the rest.
plain = struct.pack("<III", SEED, zlib.crc32(CREATOR_TEXT), CREATOR_ID) + CREATOR_TEXT + b"\0" + MORE
enc = bytearray()
for b in plain:
    t = (k2 & 0xFFFF) | 2
    enc.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
    update(b)
n = len(enc)
# Stored xor'ed with a falling count: the first byte with N, the last with 1.
data = bytes(c ^ ((n - i) & 0xFF) for i, c in enumerate(enc))
record = struct.pack("<HH", 0x0007, n) + data

print("// tool external attributes 0x%08X, archive checksum 0x%08X" % (TOOL_EXTERNAL, av_sum))
print('"' + "".join("\\x%02x" % b for b in record) + '"')
