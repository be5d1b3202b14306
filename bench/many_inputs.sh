#!/usr/bin/env bash
# Memory that does not grow with the number of inputs: the peak resident
# memory of a join of many small tiles and of -S -B of one container of
# many maps, each beside the same run over a hundredth of them.
# Target: every peak under 64 MiB, for 10,000 inputs as for 100.
# Usage: bench/many_inputs.sh [path/to/tfg] [count]   (count 10000 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tfg=${1:-$here/../build/release/tfg}
count=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The peak resident memory of a run in MiB, and its exit status.
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p; s/.*Exit status: //p' | paste -sd' '; }
report() {
  local label=$1 kib status
  shift
  read -r kib status < <(peak "$@")
  printf '%-34s peak %4d MiB (exit status %s)\n' "$label" $((kib / 1024)) "$status"
}

small=$((count / 100))
mkdir -p "$work/tiles" "$work/few"
python3 "$here/make_small_tiles.py" "$work/tiles" "$count" 64
for ((i = 0; i < small; ++i)); do ln "$work/tiles/$(printf 'tile%05d.img' "$i")" "$work/few/"; done
echo "tiles: $count of $(stat -c %s "$work/tiles/tile00000.img") bytes"
report "-j of $small tiles" "$tfg" -E -j -o "$work/few.img" "$work"/few/*.img
rm -f "$work/few.img"
report "-j of $count tiles" "$tfg" -E -j -o "$work/all.img" "$work"/tiles/*.img
rm -rf "$work/all.img" "$work/tiles" "$work/few"

python3 "$here/make_container.py" "$work/few.img" "$small" 3
python3 "$here/make_container.py" "$work/many.img" "$count" 3
report "-S -B of $small maps" "$tfg" -E -S -B -f 1234 -m Bench -o "$work/out-few" "$work/few.img"
report "-S -B of $count maps" "$tfg" -E -S -B -f 1234 -m Bench -o "$work/out-many" "$work/many.img"
