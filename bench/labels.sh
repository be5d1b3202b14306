#!/usr/bin/env bash
# Label case change on a container of about 1 GiB whose maps stand at its end:
# the change should cost about what reading the label sections costs, not
# what reading the file costs. Prints the times of reading the whole file,
# of listing it (tfg -i), and of the label change: through `tfg -w -L` and,
# to time the operation alone, through a small program linked with the core
# library. The container is sparse; it lives in a temporary folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tfg=${TFG:-$root/build/release/tfg}
core=$(dirname "$tfg")/libtfg_core.a
[ -x "$tfg" ] || { echo "build first: make all" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
maps=${MAPS:-20}

python3 - "$root/tests/data/labels.img" "$work/big.img" "$maps" <<'PY'
import struct, sys
source, output, maps = sys.argv[1], sys.argv[2], int(sys.argv[3])
b = open(source, 'rb').read()
block = 1 << (b[0x61] + b[0x62])
subfiles = []
for at in range(b[0x40] * 512, len(b), 512):
    e = b[at:at + 512]
    if e[0] != 1:
        break
    name, kind = e[1:9].decode(), e[9:12].decode()
    size, part = struct.unpack_from('<IB', e, 12)[0], e[0x11]
    if name.strip() and part == 0:
        first = struct.unpack_from('<H', e, 0x20)[0]
        subfiles.append((kind, b[first * block:first * block + size]))

exponent = 11                      # blocks of 1 MiB
size_block = 512 << exponent
filler_blocks = 1024               # 1 GiB before the maps
entries = [('FILLER00', 'XYZ', filler_blocks * size_block, None)]
for m in range(maps):
    for kind, data in subfiles:
        entries.append(('%08d' % (55600000 + m), kind, len(data), data))
fat_offset = 0x600
count = sum((max(1, -(-size // size_block)) + 239) // 240 for _, _, size, _ in entries)
header_length = -(-(fat_offset + 512 * (1 + count)) // size_block) * size_block
header = bytearray(header_length)
header[0x10:0x16] = b'DSKIMG'
header[0x40] = fat_offset // 512
header[0x41:0x47] = b'GARMIN'
header[0x49:0x5D] = b'Label bench'.ljust(20)
header[0x65:0x83] = b' ' * 30
header[0x61], header[0x62] = 9, exponent
header[0x1FE:0x200] = b'\x55\xaa'

def entry(at, name, kind, size, part, blocks):
    header[at] = 1
    header[at + 1:at + 12] = (name + kind).encode()
    struct.pack_into('<I', header, at + 12, size if part == 0 else 0)
    header[at + 0x11] = part
    header[at + 32:at + 512] = b'\xff' * 480
    for i, n in enumerate(blocks):
        struct.pack_into('<H', header, at + 32 + 2 * i, n)

header_blocks = header_length // size_block
entry(fat_offset, ' ' * 8, '   ', header_length, 0, list(range(header_blocks)))
header[fat_offset + 0x10] = 3
at, next_block, placed = fat_offset + 512, header_blocks, []
for name, kind, size, data in entries:
    n = max(1, -(-size // size_block))
    blocks = list(range(next_block, next_block + n))
    for part in range(0, (n + 239) // 240):
        entry(at, name, kind, size, part, blocks[part * 240:(part + 1) * 240])
        at += 512
    if data is not None:
        placed.append((next_block * size_block, data))
    next_block += n
total = next_block * size_block
with open(output, 'wb') as f:
    f.write(header)
    for position, data in placed:
        f.seek(position)
        f.write(data)
    f.truncate(total)
PY

# The operation alone, timed inside one process after the analysis.
cat > "$work/label_bench.cpp" <<'CPP'
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/options.h"
#include "edit/label_case.h"
#include "img/input.h"

int main(int argc, char **argv) {
  InputFile *file = (InputFile *)calloc(1, sizeof(InputFile));
  file->name = argv[1];
  if (!analyse_input(file)) return 1;
  reset_options();
  auto start = std::chrono::steady_clock::now();
  int result = change_label_case(file, (uint8_t)atoi(argv[2]));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  printf("label change alone: %.2f ms (result %d)\n", ms, result);
  return result ? 0 : 1;
}
CPP
if [ -f "$core" ]; then
  g++ -std=c++20 -O2 -D_FILE_OFFSET_BITS=64 -I "$root/src" "$work/label_bench.cpp" "$core" -o "$work/label_bench"
fi

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc; }
sync
echo "container: $(du -h --apparent-size "$work/big.img" | cut -f1), $maps maps at the end"
echo "read whole file:   $(seconds cat "$work/big.img") s"
echo "tfg -i:            $(seconds "$tfg" -E -i "$work/big.img") s"
echo "tfg -w -L:         $(seconds "$tfg" -E -w -L "$work/big.img") s"
if [ -x "$work/label_bench" ]; then
  "$work/label_bench" "$work/big.img" 2
  "$work/label_bench" "$work/big.img" 3
fi

# Whether the last map's labels were changed (lower case, then words).
python3 - "$work/big.img" <<'PY'
import struct, sys
f = open(sys.argv[1], 'rb')
h = f.read(0x200)
block = 1 << (h[0x61] + h[0x62])
f.seek(h[0x40] * 512)
fat = f.read(block)
last = None
for at in range(0, len(fat), 512):
    e = fat[at:at + 512]
    if e[0] != 1:
        break
    if e[9:12] == b'LBL' and e[0x11] == 0:
        last = (struct.unpack_from('<I', e, 12)[0], struct.unpack_from('<H', e, 0x20)[0])
size, first = last
f.seek(first * block)
lbl = f.read(size)
offset, length = struct.unpack_from('<II', lbl, 0x15)
labels = [x.decode('cp1252') for x in lbl[offset:offset + length].split(b'\0') if x]
print('last map labels now:', ', '.join(labels[:6]))
PY
