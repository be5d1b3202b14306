#!/usr/bin/env bash
# Label case change on a container of about 1 GiB whose maps stand at its end:
# the change should cost about what reading the label sections costs, not
# what reading the file costs. Prints the times of reading the whole file,
# of listing it (tfg -i), and of the label change: through `tfg -w -L` and,
# to time the operation alone, through a small program linked with the core
# library. The container is sparse; it lives in a temporary folder.
# Then the peak memory of `tfg -w -L` and `tfg -w -1` on a container of
# LABEL_MAPS maps (default 2) whose label sections hold LABEL_MIB MiB each
# (default 64): it should not grow with the labels.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tfg=${TFG:-$root/build/release/tfg}
core=$(dirname "$tfg")/libtfg_core.a
[ -x "$tfg" ] || { echo "build first: make all" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
maps=${MAPS:-20}

python3 - "$here" "$root/tests/data/labels.img" "$work/big.img" "$maps" <<'PY'
import struct, sys
sys.path.insert(0, sys.argv[1])
from make_container import container_header, contiguous_fat, fat_entry_count, header_length_for, stored_subfiles
source, output, maps = sys.argv[2], sys.argv[3], int(sys.argv[4])
subfiles = stored_subfiles(source)

exponent = 11                      # blocks of 1 MiB
size_block = 512 << exponent
filler_blocks = 1024               # 1 GiB before the maps
entries = [('FILLER00', 'XYZ', filler_blocks * size_block, None)]
for m in range(maps):
    for kind, data in subfiles:
        entries.append(('%08d' % (55600000 + m), kind, len(data), data))
fat_offset = 0x600
count = sum(fat_entry_count(size, size_block) for _, _, size, _ in entries)
header_length = header_length_for(fat_offset, 1 + count, size_block)
header = container_header(header_length, fat_offset, exponent, b'Label bench')
starts = contiguous_fat(header, fat_offset, [(name, kind, size) for name, kind, size, _ in entries], size_block)
placed = [(first * size_block, data) for first, (_, _, _, data) in zip(starts, entries) if data is not None]
next_block = starts[-1]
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
# The first labels of the container's last map.
last_labels() {
python3 - "$1" <<'PY'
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
labels = [x.decode('cp1252') for x in lbl[offset:offset + min(length, 4096)].split(b'\0') if x]
print('last map labels now:', ', '.join(labels[:6]))
PY
}
last_labels "$work/big.img"

# Peak memory on large label sections: each map's LBL gets LABEL_MIB MiB of
# lower-case labels appended, and its label section moved onto them.
label_mib=${LABEL_MIB:-64}
label_maps=${LABEL_MAPS:-2}
python3 - "$here" "$root/tests/data/labels.img" "$work/labels.img" "$label_maps" "$label_mib" <<'PY'
import struct, sys
sys.path.insert(0, sys.argv[1])
from make_container import container_header, contiguous_fat, fat_entry_count, header_length_for, stored_subfiles
source, output, maps, mib = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
subfiles = [(kind, bytearray(data)) for kind, data in stored_subfiles(source)]

piece = b''.join(b'ulica jana pawla ii %d\0' % i for i in range(40000))
piece = piece[:1 << 20]
labels = piece * mib
for kind, data in subfiles:
    if kind == 'LBL':
        struct.pack_into('<II', data, 0x15, len(data), len(labels))
        data += labels

exponent = 11                      # blocks of 1 MiB
size_block = 512 << exponent
entries = []
for m in range(maps):
    for kind, data in subfiles:
        entries.append(('%08d' % (55700000 + m), kind, len(data), data))
fat_offset = 0x600
count = sum(fat_entry_count(size, size_block) for _, _, size, _ in entries)
header_length = header_length_for(fat_offset, 1 + count, size_block)
header = container_header(header_length, fat_offset, exponent, b'Label memory')
starts = contiguous_fat(header, fat_offset, [(name, kind, size) for name, kind, size, _ in entries], size_block)
with open(output, 'wb') as f:
    f.write(header)
    for first, (_, _, _, data) in zip(starts, entries):
        f.seek(first * size_block)
        f.write(data)
    f.truncate(starts[-1] * size_block)
PY
# The peak resident memory of a run in KiB, and its exit status.
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p; s/.*Exit status: //p' | paste -sd' '; }
echo "container: $label_maps maps of $label_mib MiB of labels each"
for option in -L -1; do
  read -r kb status < <(peak "$tfg" -E -w "$option" "$work/labels.img")
  echo "tfg -w $option peak memory: $((kb / 1024)) MiB (exit status $status)"
done
last_labels "$work/labels.img"
