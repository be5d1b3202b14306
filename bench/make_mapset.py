#!/usr/bin/env python3
"""Writes one synthetic mapset container for the split benchmark.

usage: make_mapset.py OUTPUT MAPS MEBIBYTES [FAMILY]
Each map has a small TRE, LBL, NET and NOD and an RGN of MEBIBYTES MiB, in
64 KiB blocks, so that splitting the container is dominated by copying, as
with a real mapset of large tiles. With FAMILY, a MAPSOURC.MPS names the
family (an 'F' record) and puts every map in it (an 'L' record a map), for
the split by families.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_container import (common_header, container_header, contiguous_fat, fat_entry_count,  # noqa: E402
                            header_length_for, tre)

BLOCK = 65536
EXPONENT = 7  # 512 << 7


def mps(numbers, family):
    def record(kind, body):
        return kind + struct.pack('<H', len(body)) + body
    records = record(b'F', struct.pack('<HH', 1, family) + b'Bench family\0')
    for m in numbers:
        texts = b'Bench family\0Map %d\0Bench family\0' % m
        records += record(b'L', struct.pack('<HHI', 1, family, m) + texts + struct.pack('<II', m, 0))
    return bytes(records)


def main():
    output, maps, mebibytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    family = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    payload = os.urandom(1 << 20)  # repeated: the bytes differ, their making costs nothing
    big_size = mebibytes << 20
    subfiles = []  # (name, kind, small data or None for the big RGN)
    for m in range(maps):
        name = '%08d' % (30000001 + m)
        subfiles += [(name, 'TRE', tre(30000001 + m)), (name, 'LBL', common_header('LBL', 196, 3000)),
                     (name, 'RGN', None), (name, 'NET', common_header('NET', 55, 2000)),
                     (name, 'NOD', common_header('NOD', 63, 1000))]
    if family:
        subfiles.append(('MAPSOURC', 'MPS', mps([30000001 + m for m in range(maps)], family)))

    def size_of(data):
        return big_size if data is None else len(data)

    fat_offset = 0x600
    sizes = [(name8, kind, size_of(data)) for name8, kind, data in subfiles]
    entries = 1 + sum(fat_entry_count(size, BLOCK) for _, _, size in sizes)
    header = container_header(header_length_for(fat_offset, entries, BLOCK), fat_offset, EXPONENT)
    next_block = contiguous_fat(header, fat_offset, sizes, BLOCK)[-1]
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
