#!/usr/bin/env python3
"""Writes a synthetic container of many small map tiles for the benchmarks.

usage: make_container.py OUTPUT [MAPS] [EXPONENT]
(5 subfiles per map; default 2000 maps; blocks of 512 << EXPONENT bytes, default 512)
The FAT lists the subfiles in a shuffled order so that reading has to sort.
The other benchmark writers take their headers and FAT entries from here.
"""
import random
import struct
import sys

BLOCK = 512


def common_header(kind, length, size):
    data = bytearray(size)
    struct.pack_into('<H', data, 0, length)
    data[2:12] = ('GARMIN ' + kind).encode()
    struct.pack_into('<HBBBBB', data, 0x0E, 2011, 6, 15, 12, 0, 0)
    return data


def container_header(header_length, fat_offset, exponent, description=b'Benchmark'):
    """The header area of a container with block size 512 << exponent."""
    header = bytearray(header_length)
    header[0x10:0x16] = b'DSKIMG'
    header[0x40] = fat_offset // 512
    header[0x41:0x47] = b'GARMIN'
    header[0x49:0x5D] = description.ljust(20)
    header[0x65:0x83] = b' ' * 30
    header[0x61] = 9
    header[0x62] = exponent
    header[0x1FE:0x200] = b'\x55\xaa'
    return header


def header_length_for(fat_offset, entries, block):
    """The header area, in whole blocks, that holds `entries` FAT entries."""
    return -(-(fat_offset + 512 * entries) // block) * block


def fat_entry(header, at, name8, kind, size, part, blocks):
    """The FAT entry at `at`: part `part` of subfile name8.kind, listing `blocks`."""
    header[at] = 1
    header[at + 1:at + 12] = (name8 + kind).encode()
    struct.pack_into('<I', header, at + 12, size if part == 0 else 0)
    header[at + 0x11] = part
    header[at + 32:at + 512] = b'\xff' * 480
    for i, b in enumerate(blocks):
        struct.pack_into('<H', header, at + 32 + 2 * i, b)


def fat_entries(header, at, name8, kind, size, blocks):
    """Every FAT entry of one subfile, 240 blocks an entry (one entry when it
    has no blocks); returns where the next entry goes."""
    for part in range(max(1, -(-len(blocks) // 240))):
        fat_entry(header, at, name8, kind, size, part, blocks[240 * part:240 * (part + 1)])
        at += 512
    return at


def fat_entry_count(size, block):
    """How many FAT entries a subfile of `size` bytes takes."""
    return max(1, -(-(-(-size // block)) // 240))


def contiguous_fat(header, fat_offset, subfiles, block):
    """The FAT of a container whose header area (all of `header`) is followed
    block after block by the subfiles, (name8, kind, size) in order. Returns
    the first block of each subfile and, last, the block after them all."""
    at, starts = fat_offset, [0]
    for name8, kind, size in [(' ' * 8, '   ', len(header))] + list(subfiles):
        blocks = range(starts[-1], starts[-1] + -(-size // block))
        at = fat_entries(header, at, name8, kind, size, blocks)
        starts.append(blocks.stop)
    header[fat_offset + 0x10] = 3
    return starts[1:]


def stored_subfiles(path):
    """(type, bytes) of every subfile of a container whose subfiles lie in
    consecutive blocks, in FAT order, as the benchmarks' samples are."""
    b = open(path, 'rb').read()
    block = 1 << (b[0x61] + b[0x62])
    found = []
    for at in range(b[0x40] * 512, len(b), 512):
        e = b[at:at + 512]
        if e[0] != 1:
            break
        name, kind = e[1:9].decode(), e[9:12].decode()
        size, part = struct.unpack_from('<IB', e, 12)[0], e[0x11]
        if name.strip() and part == 0:
            first = struct.unpack_from('<H', e, 0x20)[0]
            found.append((kind, b[first * block:first * block + size]))
    return found


def tre(map_id):
    data = common_header('TRE', 188, 600)
    struct.pack_into('<i', data, 0x15, 2000000)   # north
    struct.pack_into('<i', data, 0x18, 1000000)   # east
    struct.pack_into('<i', data, 0x1B, 1990000)   # south
    struct.pack_into('<i', data, 0x1E, 990000)    # west
    struct.pack_into('<II', data, 0x21, 188, 8)   # two levels
    data[188:196] = bytes([0x81, 24, 1, 0, 0, 22, 4, 0])
    struct.pack_into('<I', data, 0x74, map_id)
    return data


def main():
    output = sys.argv[1]
    maps = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    exponent = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    block = BLOCK << exponent
    subfiles = []
    for m in range(maps):
        name = '%08d' % (10000001 + m)
        subfiles.append((name, 'TRE', tre(10000001 + m)))
        for kind in ('RGN', 'NET', 'NOD'):
            subfiles.append((name, kind, common_header(kind, 21, 600)))
        subfiles.append((name, 'XYZ', bytes(300)))
    random.Random(7).shuffle(subfiles)

    fat_offset = 0x600
    header_length = header_length_for(fat_offset, 1 + len(subfiles), block)
    header = container_header(header_length, fat_offset, exponent)

    def entry(at, name, kind, size, blocks):
        header[at] = 1
        header[at + 1:at + 12] = (name + kind).encode()
        struct.pack_into('<I', header, at + 12, size)
        header[at + 32:at + 512] = b'\xff' * 480
        for i, b in enumerate(blocks):
            struct.pack_into('<H', header, at + 32 + 2 * i, b)

    entry(fat_offset, ' ' * 8, '   ', header_length, range(header_length // block))
    header[fat_offset + 0x10] = 3
    next_block = header_length // block
    body = bytearray()
    at = fat_offset + 512
    for name, kind, data in subfiles:
        blocks = -(-len(data) // block)
        entry(at, name, kind, len(data), range(next_block, next_block + blocks))
        body += data + bytes(blocks * block - len(data))
        next_block += blocks
        at += 512
    assert next_block < 65520
    with open(output, 'wb') as out:
        out.write(header)
        out.write(body)


if __name__ == '__main__':
    main()
