#!/usr/bin/env python3
"""Works out, from the bytes of the files in tests/data and independently of
the C++ code, the exact standard output of `tfg -i` runs over them, and writes
them as golden files.

    python3 tests/golden/derive_listing.py            # rewrite the golden files
    python3 tests/golden/derive_listing.py --check    # compare only

Only what these inputs need is read: plain or XORed containers, the TRE, LBL,
DEM and TYP headers, MAPSOURC.MPS, and a separate TYP file.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data')


def u8(b, o):
    return b[o] if 0 <= o < len(b) else 0


def u16(b, o):
    return struct.unpack_from('<H', b, o)[0] if 0 <= o and o + 2 <= len(b) else 0


def u24(b, o):
    return u16(b, o) | u8(b, o + 2) << 16 if o + 3 <= len(b) else 0


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0] if 0 <= o and o + 4 <= len(b) else 0


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def degrees(units, per_unit):
    # Single-precision product, as the listing computes it.
    return '%3.6f' % f32(f32(units) * f32(per_unit))


def north_east(v):
    return degrees(v - 0x1000000 if v > 0x800000 else v, 2.1457672e-05)


def south_west(v):
    return degrees(v - 0x1000000 if v >= 0x800000 else v, 2.1457672e-05)


def date_text(b, o):
    year, month = u16(b, o), u8(b, o + 2)
    if year < 256:
        year, month = year + 1900, month + 1
    return '%02u.%02u.%04u %02u:%02u:%02u' % (u8(b, o + 3), month, year, u8(b, o + 4), u8(b, o + 5), u8(b, o + 6))


def clean(raw, limit):
    out = bytearray()
    for c in raw[:limit]:
        if c == 0:
            break
        out.append(c)
    return bytes(out)


def shown(raw):
    """Text from a file as printed: control bytes and DEL as \\xHH."""
    return ''.join('\\x%02X' % c if c < 0x20 or c == 0x7F else chr(c) for c in bytes(raw))


SUBFILE_TYPES = {b'TYP': 2, b'TRF': 3, b'MMR': 4, b'MD2': 5, b'MDR': 6, b'IDX': 7, b'QSI': 8, b'SRT': 9,
                 b'DEM': 10, b'LBL': 11, b'NET': 12, b'NOD': 13, b'RGN': 14, b'TRE': 15, b'GMP': 16, b'MPS': 17}
KIND_OF_TYPE = {3: 1, 2: 2, 4: 3, 5: 4, 9: 6, 6: 7, 7: 8, 8: 9, 10: 10, 11: 10, 12: 10, 13: 10, 14: 10, 15: 10,
                17: 11, 16: 12, 18: 13}
KIND_NAMES = {0: ' - ', 1: 'TRF', 2: 'TYP', 3: 'MMR', 4: 'MD2', 6: 'SRT', 7: 'IDX', 8: 'ISM', 9: 'QSI', 10: 'MPC',
              11: 'MPS', 12: 'NT ', 13: ' ? '}


class Lang:
    def __init__(self, english):
        self.english = english

    def __call__(self, en, pl):
        return en if self.english else pl


class Subfile:
    pass


class Map:
    pass


# ---------------------------------------------------------------- container

def read_container(data, verbose):
    key = 0 if data[0x41:0x47] == b'GARMIN' else data[0x41] ^ 0x47
    if key:
        data = bytes(c ^ key for c in data)
    block = 512 << data[0x62]
    p = data[0x40] * 512
    if not (p >= 512 and data[p] == 1 and data[p + 1:p + 12] == b' ' * 11):
        p = 0x1200
        while data[p] != 1 or data[p + 1:p + 12] != b' ' * 11:
            p -= 512
    header_entry = p
    header_length = u32(data, p + 0x0C)
    first = p + 512
    while first + 512 < header_length and data[first + 1:first + 12] == b' ' * 11:
        first += 512
    fat_end = first
    for e in range(first, header_length - 511, 512):
        if data[e] != 0:
            fat_end = e + 512
    if not fat_end + block < header_length:
        fat_end = header_length
    file_blocks = (len(data) + block - 1) // block
    entries = [e for e in range(first, fat_end, 512)]
    # Live first parts; a later one of the same name replaces an earlier one.
    index = []
    for e in entries:
        if data[e] == 1 and data[e + 0x11] == 0 and u32(data, e + 0x0C) != 0:
            name = data[e + 1:e + 12]
            index = [r for r in index if r['name'] != name]
            index.append({'name': name, 'entry': e})
    subfiles = []
    fat_problems = 0
    for r in sorted(index, key=lambda r: (r['name'][:8], r['entry'])):
        e = r['entry']
        s = Subfile()
        s.name = r['name']
        s.entry = e
        s.size = u32(data, e + 0x0C)
        s.type = SUBFILE_TYPES.get(s.name[8:], 18)
        s.bad = 0
        s.tre = s.lbl = s.dem = s.data = None
        # Block list: the parts follow the first one directly in these files.
        needed = -(-(-(-s.size // block)) // 240)
        blocks, flags = [], 0
        for k in range(needed):
            q = e + 512 * k
            if q >= fat_end:
                flags |= 1
                break
            if data[q] == 0 or data[q + 1:q + 12] != s.name:
                flags |= 2
                break
            for i in range(240):
                n = u16(data, q + 32 + 2 * i)
                if n == 0xFFFF:
                    break
                if n >= file_blocks:
                    flags |= 4
                    break
                blocks.append(n)
        if len(blocks) * block < s.size:
            s.size = len(blocks) * block
            flags = 8
        s.fat_problems = flags
        fat_problems |= flags
        s.content = b''.join(data[n * block:(n + 1) * block] for n in blocks)[:s.size]
        r['subfile'] = s
        subfiles.append(s)
    return {'data': data, 'key': key, 'block': block, 'header_entry': header_entry,
            'header_length': header_length, 'first': first, 'index': index, 'subfiles': subfiles,
            'fat_problems': fat_problems}


def parse_tre(s):
    c = s.content
    if s.type != 15 or len(c) < 120:
        return
    h = c[:512]
    hl = u16(h, 0)
    if hl < 116:
        return
    t = {'header': h, 'map_id': u32(h, 0x74) if hl > 119 else 0, 'products': []}
    lo, ls = u32(h, 0x21), u32(h, 0x25)
    if lo + ls > len(c) or ls > 128:
        return
    t['levels'] = c[lo:lo + ls]
    if hl > 183:
        key, off, size, rs = u32(h, 0xA6), u32(h, 0xAE), u32(h, 0xB2), u16(h, 0xB6)
        if off and size and rs and off + size <= len(c) and size >= 5 and rs <= size:
            raw = bytearray(c[off:off + size])
            for j in range(len(raw)):
                k = key >> (8 * ((j % rs) % 4)) & 0xFF
                raw[j] = ((raw[j] >> 4) - (k >> 4)) % 16 << 4 | ((raw[j] & 15) - (k & 15)) % 16
            t['products'] = [raw[i:i + rs] for i in range(0, size - rs + 1, rs)]
    s.tre = t


def parse_lbl(s):
    c = s.content
    if s.type != 11 or len(c) < 184:
        return
    h = c[:640]
    off, length = u32(h, 0xB0), u32(h, 0xB4)
    if off + length > len(c) or length >= 199:
        return
    cp = u16(h, 0xAA) or u16(h, 0xAC)
    image = (0, 0, 0)
    if len(h) > 409 and u16(h, 0) > 409:
        image = (u32(h, 0x188), u16(h, 0x18C), u32(h, 0x196))
    s.lbl = {'cp': cp, 'sort': c[off:off + length].split(b'\0')[0], 'image': image}


def parse_dem(s):
    c = s.content
    if s.type != 10 or len(c) < 37:
        return
    h = c[:64]
    count, size, off = u16(h, 0x19), u16(h, 0x1F), u32(h, 0x21)
    if count and size and count * size + off <= len(c):
        s.dem = {'count': count, 'size': size, 'first': c[off:off + min(size, 100)]}


def parse_typ(header, size):
    if size < 512 and size < 91 or u16(header, 0) < 91:
        return None
    return {'type': 2, 'header': header[:512], 'cp': u16(header, 0x15), 'fid': u16(header, 0x2F),
            'pid': u16(header, 0x31)}


def group_maps(c):
    maps = []
    for s in c['subfiles']:
        kind = KIND_OF_TYPE[s.type]
        m = maps[-1] if maps else None
        joins = m is not None and not (m.mask >> s.type & 1) and m.name == s.name[:8] and (
            kind == m.kind or (m.kind == 6 and kind in (7, 10, 12)) or (kind == 6 and m.kind in (7, 10, 12)))
        if not joins:
            m = Map()
            m.name, m.kind, m.mask, m.total, m.count, m.bad = s.name[:8], kind, 0, 0, 0, 0
            m.tre = m.lbl = m.data = None
            m.cp = m.map_id = 0
            m.mps = None
            m.first_entry = s.entry
            maps.append(m)
        m.total += s.size
        m.count += 1
        m.mask |= 1 << s.type
        if s.tre and not m.tre:
            m.tre = s.tre
            m.map_id = s.tre['map_id']
        if s.lbl and not m.lbl:
            m.lbl = s.lbl
            m.cp = s.lbl['cp']
        if s.data and not m.data:
            m.data = s.data
            m.cp = s.data['cp']
        if m.kind == 6:
            m.kind = kind
        s.map = m
    order = []
    for r in c['index']:
        if r['subfile'].map not in order:
            order.append(r['subfile'].map)
    for m in order:
        if m.map_id == 0 and m.kind in (10, 12) and m.name[7] > 32:
            text = m.name[1:] if m.name[:1] == b'I' else m.name
            try:
                v = int(text, 16 if m.name[:1] == b'I' else 10)
                if 1 <= v <= 99999999:
                    m.map_id = v
            except ValueError:
                pass
    c['maps'] = maps
    c['order'] = order


def read_mps(c):
    c['mps'] = None
    c['records'] = []
    mps = [m for m in c['order'] if m.kind == 11]
    if not mps or mps[0].total == 0:
        return
    s = [s for s in c['subfiles'] if s.map is mps[0]][0]
    buf = s.content
    c['mps'] = buf
    p = 0
    while p < len(buf):
        total = u16(buf, p + 1) + 3
        if p + total > len(buf):
            break
        c['records'].append({'type': buf[p], 'bytes': buf[p:p + total], 'assigned': False})
        p += total
    for r in c['records']:
        r['map_id'] = u32(r['bytes'], len(r['bytes']) - 8) if len(r['bytes']) >= 8 else 0
    lrec = [r for r in c['records'] if r['type'] == ord('L')]
    for r in lrec:
        if r['map_id']:
            for m in c['order']:
                if m.mps is None and m.map_id == r['map_id']:
                    m.mps, r['assigned'] = r, True
                    break
    for r in lrec:
        if r['assigned']:
            continue
        names = [b'I%07X' % r['map_id']] + ([b'%08u' % r['map_id']] if r['map_id'] <= 99999999 else [])
        for m in c['order']:
            if m.mps is None and m.name in names:
                m.mps, r['assigned'] = r, True
                if m.map_id == 0:
                    m.map_id = r['map_id']
                break
    i = 0
    for ir in c['index']:
        if ir['subfile'].type != 15:
            continue
        while i < len(c['records']) and c['records'][i]['type'] != ord('L'):
            i += 1
        if i >= len(c['records']):
            break
        r, m = c['records'][i], ir['subfile'].map
        if not r['assigned'] and m.mps is None:
            m.mps, r['assigned'] = r, True
            if m.map_id == 0:
                m.map_id = r['map_id']
        i += 1


# ------------------------------------------------------------------ listing

def map_texts(rec):
    texts, p, end = [b'', b'', b''], 11, len(rec) - 8
    for k in range(3):
        if p >= end:
            break
        z = rec.find(b'\0', p, end)
        if z < 0:
            break
        texts[k] = rec[p:z]
        p = z + 1
    return texts


def product_lines(products):
    return ''.join('\n\tPID %u, FID %u, region %u,%u' % (r[2], u16(r, 0), r[3], r[4]) for r in products)


def tre_details(t, L):
    h = t['header']
    hl = u16(h, 0)
    out = ''
    if hl > 119:
        out += '\n\t%s %x (%u)' % (L('map', 'mapa'), t['map_id'], t['map_id'])
        out += product_lines(t['products'])
    out += '\n\t%s %s' % (L('date', 'data'), date_text(h, 0x0E))
    out += '\n\t%s %u, %s %u %u %u %u' % (L('priority', 'priorytet'), h[0x40], L('parameters', 'parametry'),
                                          h[0x43], h[0x44], h[0x45], h[0x3F])
    if h[0x3F] & 2:
        out += ', ' + L('transparent', 'transparentna')
    lv = t['levels']
    n = len(lv) // 4
    out += '\n\tlevels [' + ','.join('%u' % lv[4 * i + 1] for i in range(n)) + ']'
    out += ', zoom [' + ','.join('%x' % lv[4 * i] for i in range(n)) + ']'
    out += '\n\tN: %s, S: %s, W: %s, E: %s' % (north_east(u24(h, 0x15)), south_west(u24(h, 0x1B)),
                                                south_west(u24(h, 0x1E)), north_east(u24(h, 0x18)))
    # Texts after the header: only those ended by a zero byte before the last
    # byte of the copy; 198 characters plus the next byte make one piece.
    piece = bytearray()
    # The texts end where the first section starts (zero offsets: no section).
    i, end = hl, min([len(h) - 1] + [u32(h, f) for f in (0x21, 0x29, 0x31, 0x4A, 0x58, 0x66) if u32(h, f)])
    while i < end:
        ch = h[i]
        if ch == 0:
            if piece:
                out += '\n\t' + piece.decode('latin-1')
            piece = bytearray()
        else:
            piece.append(0x2E if ch < 0x20 else ch)
            if len(piece) == 198:
                i += 1
                piece.append(0x2E if h[i] < 0x20 and h[i] not in (0, 0x0A) else h[i])
                out += '\n\t' + bytes(piece).split(b'\0')[0].decode('latin-1')
                piece = bytearray()
        i += 1
    return out


def details(s, L):
    out = ''
    if s.tre:
        out += tre_details(s.tre, L)
    if s.lbl:
        out += '\n\tCP %4u' % s.lbl['cp']
        if s.lbl['sort']:
            out += ', ' + shown(s.lbl['sort'])
        count, size, total = s.lbl['image']
        if count and size and total:
            out += '\n\t%s %u, %s %u (%u)' % (L('Bitmaps', 'Bitmapy'), count // size, L('size', 'rozmiar'), total, size)
    if s.dem and s.dem['size'] >= 48:
        first = s.dem['first']
        west, north = struct.unpack_from('<ii', first, 40)
        out += '\n\t%s: %u, N: %s, W: %s' % (L('DEM layers', 'warstwy DEM'), s.dem['count'],
                                             degrees(north, 8.381903e-08), degrees(west, 8.381903e-08))
    if s.data and s.data['type'] == 2:
        d = s.data
        out += '\n\t%s %s, CP %4u, PID %u, FID %u' % (L('date', 'data'), date_text(d['header'], 0x0E), d['cp'],
                                                      d['pid'], d['fid'])
    return out


def map_line(m, L, verbose):
    out = ' %s %s %9u%3u' % (shown(m.name), KIND_NAMES[m.kind], m.total, m.count)
    if m.bad:
        out += ' ???'
    pid = fid = 0
    if m.kind in (2, 3, 9) and m.data:
        pid, fid = m.data['pid'], m.data['fid']
    if m.cp:
        out += '%6u' % m.cp
    elif m.tre or m.mps or pid or fid:
        out += ' ' * 6
    if m.tre:
        h = m.tre['header']
        out += '  %3u %c%c' % (h[0x40], ' ', 'T' if h[0x3F] & 2 else ' ')
        if m.tre['products']:
            fid, pid = u16(m.tre['products'][0], 0), m.tre['products'][0][2]
    elif m.mps or pid or fid:
        out += ' ' * 8
    if m.mps:
        r = m.mps['bytes']
        if pid or fid:
            out += '%4u %5u' % (pid, fid)
        elif len(r) > 6:
            out += '%4u %5u' % (u16(r, 3), u16(r, 5))
        if len(r) > 22:
            t = map_texts(r)
            if t[1]:
                out += '  ' + shown(t[1])
            if verbose:
                out += '  >' + shown(t[2] or b'-')
                if not (t[0] and t[0] == t[2]):
                    out += '  >' + shown(t[0] or b'-')
    elif pid or fid:
        out += '%4u %5u' % (pid, fid)
    return out + '\n'


def mps_line(rec, L, verbose):
    r = rec['bytes']
    total, kind = len(r), chr(r[0])
    length = L('len.', 'dług')
    if kind == 'F':
        if total > 7:
            return ' F: PID %u, FID %u, %s\n' % (u16(r, 3), u16(r, 5), shown(clean(r[7:], 198)))
        if not verbose:
            return ''
        if total == 7:
            return ' F: PID %u, FID %u\n' % (u16(r, 3), u16(r, 5))
        return ' F: %s %u\n' % (length, total)
    if kind == 'V':
        if total < 4:
            return ' V: %s %u\n' % (length, total) if verbose else ''
        text = shown(clean(r[3:], 198))
        return ' V: %s\n' % text if r[total - 2] else ' V: %s (%X)\n' % (text, r[total - 1])
    if not verbose:
        return ''
    if kind == 'L':
        if total <= 6:
            return ' L: %s %u\n' % (length, total)
        out = ' L: PID %u, FID %u' % (u16(r, 3), u16(r, 5))
        if total > 21:
            out += ', %s %X, (%u %X)' % (L('map', 'mapa'), u32(r, total - 8), u32(r, 7), u32(r, total - 4))
            t = [shown(x) for x in map_texts(r)]
            out += ',  %s  >%s' % (t[1] or '-', t[2] or '-')
            if not (t[0] and t[0] == t[2]):
                out += '  >%s' % (t[0] or '-')
        return out + '\n'
    if kind == 'P':
        if total > 12:
            return ' P: PID %u, FID %u, (%X %X %X)\n' % (u16(r, 3), u16(r, 5), u16(r, 7), u16(r, 9), u16(r, 11))
        if total > 6:
            return ' P: PID %u, FID %u\n' % (u16(r, 3), u16(r, 5))
        return ' P: %s %u\n' % (length, total)
    if kind == 'M':
        if total > 12:
            return ' M: %s %X, levels [%u - %u], (%04X)\n' % (L('map', 'mapa'), u32(r, 3), r[11], r[12], u32(r, 7))
        if total < 7:
            return ' M: %s %u\n' % (length, total)
        return ' M: %s %X\n' % (L('map', 'mapa'), u32(r, 3))
    if kind == 'D':
        if total > 10:
            return ' D: levels [%u - %u], (%04X)\n' % (r[7], r[8], u32(r, 3))
        return ' D: %s %u\n' % (length, total)
    return ' %c: %s %u\n' % (kind, length, total)


def listing(name, english, verbose):
    L = Lang(english)
    data = open(os.path.join(DATA, name), 'rb').read()
    # The whole standard output of `tfg -E|-P -i [-v] NAME`: banner, the echo
    # of the input name under -v, then the report.
    out = 'tfg v0.6.0.2956\n\n'
    if verbose:
        out += L('Input file: %s.\n', 'Plik wejściowy: %s.\n') % name
    out += '\n\n'
    out += L('File:\t\t%s, length %u\n', 'Plik:\t\t%s, długość %u\n') % (name, len(data))
    is_container = len(data) >= 2048 and data[0x10:0x16] in (b'DSKIMG', b'DSDIMG')
    if is_container:
        c = read_container(data, verbose)
        for s in c['subfiles']:
            parse_tre(s)
            parse_lbl(s)
            parse_dem(s)
            if s.type == 2:
                s.data = parse_typ(s.content, s.size)
        group_maps(c)
        read_mps(c)
        if c['fat_problems']:
            out += L('File format errors (%i)\n', 'Błędy formatu pliku (%i)\n') % 0
        h = c['data']
        mapset = (h[0x49:0x5D] + h[0x65:0x83]).decode('latin-1')
        mapset = mapset[:1] + mapset[1:].rstrip(''.join(chr(i) for i in range(0x21)))
        out += '%-10s\t%s, %s, XOR %02X, V %u.%02u, Ms %u\n' % (
            L('Header:  ', 'nagłówek:'), date_text(h, 0x39), h[0x10:0x16].decode(), c['key'], h[8], h[9], h[0x0E])
        out += '%-10s\t%s\n' % (L('Mapset:  ', 'zestaw:  '), mapset)
        if verbose:
            out += L('fat:\t\t%Xh - %Xh - %Xh, block %u\n', 'fat:\t\t%Xh - %Xh - %Xh, blok %u\n') % (
                c['header_entry'], c['first'], c['header_length'], c['block'])
            out += L('maps:\t\t%u, sub-files %u\n', 'mapy:\t\t%u, podzbiory %u\n') % (len(c['maps']),
                                                                                     len(c['subfiles']))
            if c['subfiles']:
                out += L('\nSub-file         fat     length\n', '\npodzbiór         fat    długość\n')
                for r in c['index']:
                    s = r['subfile']
                    out += ' %s %s %6Xh %9u' % (shown(s.name[:8]), shown(s.name[8:]), s.entry,
                                                s.size)
                    if s.bad or s.fat_problems:
                        out += ' ???'
                    out += details(s, L) + '\n'
        if c['maps']:
            out += L('\nMap              length s-f  CP    prio  PID   FID  name\n',
                     '\nmapa            długość zbr  CP    prio  PID   FID  nazwa\n')
            for m in c['order']:
                out += map_line(m, L, verbose)
        if c['mps'] is not None:
            out += L('\nData MPS\n', '\nrekordy MPS\n')
            for r in c['records']:
                out += mps_line(r, L, verbose)
    else:
        # A separate TYP file.
        assert name.lower().endswith('.typ') and data[2:12] == b'GARMIN TYP'
        fid, pid = (u16(data, 0x2F), u16(data, 0x31)) if len(data) >= 51 and u16(data, 0) >= 51 else (0, 0)
        s = Subfile()
        s.tre = s.lbl = s.dem = None
        s.data = parse_typ(data, len(data))
        out += L('\nData %s:  length %6u', '\nDane %s:  długość %6u') % ('TYP', len(data))
        if fid or pid:
            out += ', PID %u, FID %u' % (pid, fid)
        out += ', %s %s' % (L('name', 'nazwa'), name)
        if verbose:
            out += details(s, L)
        out += '\n'
    out += '\n\n'
    return out.encode('latin-1' if english else 'cp1250')


CASES = [(name, True, verbose) for name in ('12340001.img', '12340003.img', 'mapset.img', 'sample.typ')
         for verbose in (False, True)] + [('mapset.img', False, True), ('dem.img', True, True),
                                          ('typset.img', True, True)]


def golden_name(name, english, verbose):
    return 'listing_%s_%s%s.txt' % (name.replace('.', '_'), 'E' if english else 'P', '_v' if verbose else '')


def main():
    check = '--check' in sys.argv
    bad = 0
    for name, english, verbose in CASES:
        path = os.path.join(HERE, golden_name(name, english, verbose))
        text = listing(name, english, verbose)
        if check:
            if not os.path.exists(path) or open(path, 'rb').read() != text:
                print('differs:', path)
                bad = 1
        else:
            open(path, 'wb').write(text)
    return bad


if __name__ == '__main__':
    sys.exit(main())
