#!/usr/bin/env python3
"""Writes synthetic map tiles for the join benchmark.

usage: make_tiles.py DIRECTORY COUNT MEBIBYTES [packed]
Each tile is a container of its own (64 KiB blocks) holding a small TRE, RGN
and LBL and one data subfile of MEBIBYTES MiB, so that a join of all of them
is dominated by copying, as with real large tiles. With "packed" the
MEBIBYTES MiB are the body of the tile's RGN instead, so that a join with -z
has them to pack into the GMP.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_container import (common_header, container_header, contiguous_fat, fat_entry_count,  # noqa: E402
                            header_length_for)

BLOCK = 65536
EXPONENT = 7  # 512 << 7


def tre(map_id):
    data = common_header('TRE', 188, 600)
    struct.pack_into('<II', data, 0x21, 188, 8)  # two levels
    data[188:196] = bytes([0x81, 24, 1, 0, 0, 22, 4, 0])
    struct.pack_into('<I', data, 0x74, map_id)
    return data


def write_tile(path, map_id, payload, repeats, packed):
    name = '%08d' % map_id
    rgn = common_header('RGN', 29, 4000)
    small = [(name, 'TRE', tre(map_id)), (name, 'LBL', common_header('LBL', 196, 3000))]
    if not packed:
        small.insert(1, (name, 'RGN', rgn))
    big_size = len(payload) * repeats + (len(rgn) if packed else 0)
    fat_offset = 0x600
    sizes = [(name8, kind, len(data)) for name8, kind, data in small]
    sizes.append((name, 'RGN' if packed else 'XYZ', big_size))
    entries = 1 + sum(fat_entry_count(size, BLOCK) for _, _, size in sizes)
    header = container_header(header_length_for(fat_offset, entries, BLOCK), fat_offset, EXPONENT)
    contiguous_fat(header, fat_offset, sizes, BLOCK)
    with open(path, 'wb') as out:
        out.write(header)
        for _, _, data in small:
            out.write(data + bytes(-len(data) % BLOCK))
        if packed:
            out.write(rgn)
        for _ in range(repeats):
            out.write(payload)


def main():
    directory, count, mebibytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    packed = len(sys.argv) > 4 and sys.argv[4] == 'packed'
    payload = os.urandom(1 << 20)  # repeated: the bytes differ, their making costs nothing
    for i in range(count):
        write_tile(os.path.join(directory, 'tile%03d.img' % i), 20000001 + i, payload, mebibytes, packed)


main()
