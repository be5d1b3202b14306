#!/usr/bin/env python3
"""Writes one synthetic mapset container for the split benchmark.

usage: make_mapset.py OUTPUT MAPS MEBIBYTES
Each map has a small TRE, LBL, NET and NOD and an RGN of MEBIBYTES MiB, in
64 KiB blocks, so that splitting the container is dominated by copying, as
with a real mapset of large tiles.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_container import common_header, container_header, tre  # noqa: E402

BLOCK = 65536
EXPONENT = 7  # 512 << 7


def main():
    output, maps, mebibytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    payload = os.urandom(1 << 20)  # repeated: the bytes differ, their making costs nothing
    big_size = mebibytes << 20
    subfiles = []  # (name, kind, small data or None for the big RGN)
    for m in range(maps):
        name = '%08d' % (30000001 + m)
        subfiles += [(name, 'TRE', tre(30000001 + m)), (name, 'LBL', common_header('LBL', 196, 3000)),
                     (name, 'RGN', None), (name, 'NET', common_header('NET', 55, 2000)),
                     (name, 'NOD', common_header('NOD', 63, 1000))]

    def size_of(data):
        return big_size if data is None else len(data)

    fat_offset = 0x600
    entries = 1 + sum(max(1, -(-(-(-size_of(d) // BLOCK)) // 240)) for _, _, d in subfiles)
    header_length = -(-(fat_offset + 512 * entries) // BLOCK) * BLOCK
    header = container_header(header_length, fat_offset, EXPONENT)
    at = [fat_offset]

    def entries_for(name8, kind, size, first_block):
        blocks = list(range(first_block, first_block + -(-size // BLOCK)))
        for part in range(max(1, -(-len(blocks) // 240))):
            e = at[0]
            header[e] = 1
            header[e + 1:e + 12] = (name8 + kind).encode()
            struct.pack_into('<I', header, e + 12, size if part == 0 else 0)
            header[e + 0x11] = part
            header[e + 32:e + 512] = b'\xff' * 480
            for i, b in enumerate(blocks[240 * part:240 * (part + 1)]):
                struct.pack_into('<H', header, e + 32 + 2 * i, b)
            at[0] += 512
        return first_block + len(blocks)

    next_block = entries_for(' ' * 8, '   ', header_length, 0)
    header[fat_offset + 0x10] = 3
    for name8, kind, data in subfiles:
        next_block = entries_for(name8, kind, size_of(data), next_block)
    assert next_block < 65520, 'too many blocks'
    rgn_head = common_header('RGN', 29, 29)
    with open(output, 'wb') as out:
        out.write(header)
        for _, _, data in subfiles:
            if data is None:
                out.write(rgn_head + payload[len(rgn_head):])
                for _ in range(mebibytes - 1):
                    out.write(payload)
            else:
                out.write(data + bytes(-len(data) % BLOCK))


main()
