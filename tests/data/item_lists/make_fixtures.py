#!/usr/bin/python3
# Writes the cached item-list blocks the item record tests read, built from
# the layout alone: the tag 'SEC7', then per record a big-endian header
# (date, size, mode, kind, owner and group positions, code, connection kind,
# protection) and the name, owner and group, each ended by a NUL.
# Run from anywhere: python3 make_fixtures.py
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = ">qqIiiihBB"
assert struct.calcsize(HEADER) == 36


def record(date, size, mode, code, name, owner, group, conn_kind=0, protect=0,
           positions=(0, 0, 0)):
    kind, owner_at, group_at = positions
    return (struct.pack(HEADER, date, size, mode, kind, owner_at, group_at, code, conn_kind, protect)
            + name.encode("utf-8") + b"\0" + owner.encode("utf-8") + b"\0" + group.encode("utf-8") + b"\0")


# Seconds since 1904 of 2045-03-01 00:00 (UTC), beyond 32 bits.
DATE_2045 = 4454784000
FIVE_GIB = 5 * 1024 ** 3

THREE = [
    # Pool positions of another run (the reader must ignore them).
    record(DATE_2045, FIVE_GIB, 0xFFFFF000 | 0o644, 3, "Grüße 2045.bin", "jürgen", "städte",
           positions=(7, 41, 42)),
    record(3000000000, -1, 0xFFFFF000 | 0o755, 1, "日本語 フォルダ", "たなか", "staff", positions=(-1, 3, 9)),
    record(0, 0, 0, 4, "link ✓", "", "", conn_kind=3, protect=1),
]


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)


write("empty.sec7", b"SEC7")
write("three.sec7", b"SEC7" + b"".join(THREE))
# A header cut short after a whole record.
write("damaged-cut-header.sec7", b"SEC7" + THREE[0] + THREE[1][:20])
# A name of 600 bytes: its NUL lies beyond the 512-byte name area.
write("damaged-long-name.sec7",
      b"SEC7" + struct.pack(HEADER, 0, 1, 0, 0, 0, 0, 3, 0, 0) + b"n" * 600 + b"\0ann\0staff\0")
# The last record's owner runs to the end of the block without its NUL.
write("damaged-owner.sec7",
      b"SEC7" + THREE[0] + struct.pack(HEADER, 0, 1, 0, 0, 0, 0, 3, 0, 0) + b"readme\0ann")
# Another tag before well-formed records.
write("damaged-tag.sec7", b"SEC6" + b"".join(THREE))
