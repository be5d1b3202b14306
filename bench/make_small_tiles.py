#!/usr/bin/env python3
"""Writes many small synthetic map tiles for the many-inputs benchmark.

usage: make_small_tiles.py DIRECTORY COUNT KIB
Each tile is a container of its own with 512-byte blocks holding a TRE, an
LBL and an RGN of KIB KiB, named and numbered after its position, as the
tiles of a large set from a map compiler are.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_container import (common_header, container_header, contiguous_fat, fat_entry_count,  # noqa: E402
                            header_length_for, tre)

BLOCK = 512


def write_tile(path, map_id, rgn_body):
    name = '%08d' % map_id
    rgn = common_header('RGN', 29, 29) + rgn_body
    subfiles = [(name, 'TRE', tre(map_id)), (name, 'RGN', rgn), (name, 'LBL', common_header('LBL', 196, 3000))]
    fat_offset = 0x600
    sizes = [(name8, kind, len(data)) for name8, kind, data in subfiles]
    entries = 1 + sum(fat_entry_count(size, BLOCK) for _, _, size in sizes)
    header = container_header(header_length_for(fat_offset, entries, BLOCK), fat_offset, 0)
    contiguous_fat(header, fat_offset, sizes, BLOCK)
    with open(path, 'wb') as out:
        out.write(header)
        for _, _, data in subfiles:
            out.write(data + bytes(-len(data) % BLOCK))


def main():
    directory, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    body = os.urandom(kib << 10)
    for i in range(count):
        write_tile(os.path.join(directory, 'tile%05d.img' % i), 30000001 + i, body)


main()
