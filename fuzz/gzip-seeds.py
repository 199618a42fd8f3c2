#!/usr/bin/env python3
"""Writes the gzip fuzz target's seeds: members of small hand-made texts and of the start of the
book catalogue, in each kind of deflate block and with each optional header field, and members
that tell their own length (as the translations are stored), over a megabyte of content so that
they are inflated side by side."""
import pathlib
import struct
import zlib

here = pathlib.Path(__file__).resolve().parent
out = here / "gzip-seeds"
catalogue = (here.parent / "app" / "scripture" / "books.json").read_bytes()[:1500]


def member(data, level=9, flags=0, extra=b"", name=b"", comment=b"", header_crc=False, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    body = c.compress(data) + c.flush()
    if extra:
        flags |= 4
    if name:
        flags |= 8
    if comment:
        flags |= 16
    if header_crc:
        flags |= 2
    head = b"\x1f\x8b\x08" + bytes([flags]) + b"\0\0\0\0\0\x03"
    if extra:
        head += struct.pack("<H", len(extra)) + extra
    if name:
        head += name + b"\0"
    if comment:
        head += comment + b"\0"
    if header_crc:
        head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    return head + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def sized_members(data, count):
    step = -(-len(data) // count)
    out = b""
    for at in range(0, len(data), step):
        part = data[at:at + step]
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        body = c.compress(part) + c.flush()
        size = 20 + len(body) + 8
        head = b"\x1f\x8b\x08\x04\0\0\0\0\x02\xff" + struct.pack("<H", 8) + b"LM\x04\x00" + struct.pack("<I", size)
        out += head + body + struct.pack("<II", zlib.crc32(part), len(part))
    return out


seeds = {
    "empty": member(b""),
    "stored": member(b"In the reader, one verse at a time.", level=0),
    "fixed": member(b"abcabcabcabcabc", strategy=zlib.Z_FIXED),
    "dynamic": member(catalogue),
    "repeats": member(b"a" * 3000, strategy=zlib.Z_RLE),
    "header-fields": member(b"named", extra=b"AB\x02\x00hi", name=b"books.json", comment=b"seed", header_crc=True),
    "two-members": member(b"first ") + member(catalogue[:200], level=1),
    "sized-members": sized_members(catalogue, 3),
    "sized-members-large": sized_members(b"In the beginning was the reader. " * 40000, 2),
}
out.mkdir(exist_ok=True)
for name, data in seeds.items():
    (out / name).write_bytes(data)
