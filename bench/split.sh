#!/usr/bin/env bash
# Splitting a large mapset into maps must cost about what copying its bytes
# costs, with memory bounded whatever the input size.
# Usage: bench/split.sh [path/to/tfg] [maps] [MiB per map]
# Defaults: 100 maps of 21 MiB (2.1 GiB in one container).
# Targets: tfg -s / cat <= 1.2, peak memory < 64 MiB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tfg=${1:-$here/../build/release/tfg}
maps=${2:-100}
mib=${3:-21}
# shellcheck source=bench/timing.sh
. "$here/timing.sh"
check_room $(( maps * mib * 3 + 1024 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_mapset.py" "$work/mapset.img" "$maps" "$mib"
echo "input: $(stat -c %s "$work/mapset.img") bytes, $maps maps"

# Each command five times, alternating, after flushing what the last one
# wrote; the best time of each counts. On a shared machine the processor
# time (user + system) is the steadier figure, so it is shown too.
run() {  # label, command...
  local label=$1
  shift
  rm -rf "$work/out" "$work/copy.img"
  mkdir "$work/out"
  sync
  timed "$label" "$@"
}
for round in 1 2 3 4 5; do
  run cat sh -c 'cat "$1" > "$0"' "$work/copy.img" "$work/mapset.img"
  run tfg "$tfg" -E -s -o "$work/out" "$work/mapset.img"
done
written=$(ls "$work/out" | wc -l)
[ "$written" -eq "$maps" ] || { cat "$work/tfg.log"; echo "split wrote $written files, not $maps"; exit 1; }
first=$(ls "$work/out" | head -1)
"$tfg" -E "$work/out/$first" >"$work/check.log" || { cat "$work/check.log"; echo "split container unreadable"; exit 1; }
cat_s=$(best cat)
tfg_s=$(best tfg)
peak_kb=$(peak_kib tfg)
echo "split: $written containers, $(du -sb "$work/out" | cut -f1) bytes"
echo "cat:    ${cat_s} s"
echo "tfg -s: ${tfg_s} s, peak memory $(( peak_kb / 1024 )) MiB"
echo "ratio tfg/cat: $(echo "scale=2; $tfg_s / $cat_s" | bc)"
cat_cpu=$(best_cpu cat)
tfg_cpu=$(best_cpu tfg)
echo "processor time: cat ${cat_cpu} s, tfg -s ${tfg_cpu} s, ratio $(echo "scale=2; $tfg_cpu / $cat_cpu" | bc)"
