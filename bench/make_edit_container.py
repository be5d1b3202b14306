#!/usr/bin/env python3
"""Writes a container for the in-place edit benchmark.

usage: make_edit_container.py OUTPUT EXPONENT [MAPS]
The container has 8192 blocks of 512 << EXPONENT bytes: exponent 0 makes
4 MiB, exponent 10 makes 4 GiB (sparse: only the small subfiles are written).
MAPS tiles (TRE and RGN, default 100), an MDR map list and an MPS with an
'L' record per map come first; one large data subfile fills the rest. The
FAT is the same for both sizes apart from block numbers and the large
subfile's entries. Each small subfile starts a 4 KiB page of its own in both
sizes, so that both touch the same number of pages.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_container import common_header, container_header, fat_entries, header_length_for, tre  # noqa: E402

BLOCKS = 8192
FAMILY = 777


def mps(maps):
    records = bytearray()
    for m in maps:
        texts = b'Series\0Map %d\0Area\0' % m
        body = struct.pack('<HHI', 1, FAMILY, m) + texts + struct.pack('<II', m, 0)
        records += b'L' + struct.pack('<H', len(body)) + body
    records += b'V' + struct.pack('<H', 9) + b'Edit set\0'
    return records


def mdr(maps):
    data = common_header('MDR', 286, 0x200 + 4 * len(maps))
    struct.pack_into('<IIH', data, 0x1D, 0x200, 4 * len(maps), 4)
    for i, m in enumerate(maps):
        struct.pack_into('<I', data, 0x200 + 4 * i, m)
    return data


def main():
    output, exponent = sys.argv[1], int(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    block = 512 << exponent
    maps = [20000001 + m for m in range(count)]
    small = [('MAPSOURC', 'MPS', mps(maps)), ('%08d' % FAMILY, 'MDR', mdr(maps))]
    for m in maps:
        small += [('%08d' % m, 'TRE', tre(m)), ('%08d' % m, 'RGN', common_header('RGN', 29, 400))]
    fat_offset = 0x600
    # The large subfile's entries depend on the blocks left after the header.
    entries = 1 + len(small) + 35
    header_length = header_length_for(fat_offset, entries, block)
    header_blocks = header_length // block
    spacing = max(1, 4096 // block)  # blocks from one small subfile to the next
    small_blocks = sum(max(spacing, -(-len(d) // block)) for _, _, d in small)
    big_blocks = BLOCKS - header_blocks - small_blocks
    assert big_blocks > 0 and -(-big_blocks // 240) <= 35

    header = container_header(header_length, fat_offset, exponent)
    at = fat_offset

    def entries_for(name, kind, size, first, count_blocks):
        nonlocal at
        at = fat_entries(header, at, name, kind, size, list(range(first, first + count_blocks)) or [first])

    entries_for(' ' * 8, '   ', header_length, 0, header_blocks)
    header[fat_offset + 0x10] = 3
    next_block = header_blocks
    placed = []
    for name, kind, data in small:
        n = -(-len(data) // block)
        entries_for(name, kind, len(data), next_block, n)
        placed.append((next_block, data))
        next_block += max(n, spacing)
    # Blocks between the small subfiles belong to no subfile.
    entries_for('BIGDATA1', 'XYZ', big_blocks * block, next_block, big_blocks)
    with open(output, 'wb') as out:
        out.write(header)
        for first, data in placed:
            out.seek(first * block)
            out.write(data)
        out.truncate(BLOCKS * block)


if __name__ == '__main__':
    main()
