#!/usr/bin/env bash
# Joining large tiles must run about as fast as concatenating them and keep
# its memory bounded whatever the input size; so must joining them with -z,
# which packs each tile's subfiles into one GMP (tiles whose bulk is RGN data).
# Usage: bench/join.sh [path/to/tfg] [tiles] [MiB per tile]
# Defaults: 24 tiles of 200 MiB (4.7 GiB, so the output passes 4 GiB).
# Targets: tfg / cat <= 1.3 for -j, -j -d 4095 and -j -z, peak memory < 64 MiB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tfg=${1:-$here/../build/release/tfg}
tiles=${2:-24}
mib=${3:-200}
# shellcheck source=bench/timing.sh
. "$here/timing.sh"
check_room $(( tiles * mib * 3 + 1024 ))  # the two tile sets are made one after the other
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
python3 "$here/make_tiles.py" "$work/in" "$tiles" "$mib"
inputs=("$work"/in/*.img)
echo "inputs: ${#inputs[@]} tiles, $(du -sm "$work/in" | cut -f1) MiB"

# Each command three times, alternating, after flushing what the last one wrote;
# the better time of each counts.
run() {  # label, command...
  local label=$1
  shift
  rm -f "$work"/out*.img
  sync
  timed "$label" "$@"
}
for round in 1 2 3; do
  run cat sh -c 'cat "$@" > "$0"' "$work/out.img" "${inputs[@]}"
  run tfg "$tfg" -E -j -o "$work/out.img" "${inputs[@]}"
done
"$tfg" -E "$work/out.img" >"$work/check.log" || { cat "$work/check.log"; echo "joined container unreadable"; exit 1; }
size=$(stat -c %s "$work/out.img")
cat_s=$(best cat)
tfg_s=$(best tfg)
peak_kb=$(peak_kib tfg)
echo "joined: $size bytes"
echo "cat:    ${cat_s} s"
echo "tfg -j: ${tfg_s} s, peak memory $(( peak_kb / 1024 )) MiB"
echo "ratio tfg/cat: $(echo "scale=2; $tfg_s / $cat_s" | bc)"

# The same divided into volumes for FAT32 cards (-d 4095): the 4.7 GiB make
# two volumes, each below 4 GiB.
for round in 1 2 3; do
  run cat sh -c 'cat "$@" > "$0"' "$work/out.img" "${inputs[@]}"
  run tfgd "$tfg" -E -j -d 4095 -o "$work/out.img" "${inputs[@]}"
done
volumes=("$work"/out*.img)
for v in "${volumes[@]}"; do
  [ "$(stat -c %s "$v")" -lt 4294967296 ] || { echo "$v is 4 GiB or more"; exit 1; }
  "$tfg" -E -i "$v" >"$work/check.log" || { cat "$work/check.log"; echo "volume $v unreadable"; exit 1; }
done
cat_s=$(best cat)
tfgd_s=$(best tfgd)
peak_kb=$(peak_kib tfgd)
echo "volumes -d 4095: ${#volumes[@]}, $(stat -c %s "${volumes[@]}" | paste -sd' ') bytes"
echo "cat:             ${cat_s} s"
echo "tfg -j -d 4095:  ${tfgd_s} s, peak memory $(( peak_kb / 1024 )) MiB"
echo "ratio tfg -d/cat: $(echo "scale=2; $tfgd_s / $cat_s" | bc)"
rm -f "$work"/cat.all

# The same with -z over tiles whose data lie in their RGN.
rm -rf "$work/in" "$work/out.img"
mkdir "$work/in"
python3 "$here/make_tiles.py" "$work/in" "$tiles" "$mib" packed
inputs=("$work"/in/*.img)
rm -f "$work/cat.all"
for round in 1 2 3; do
  run cat sh -c 'cat "$@" > "$0"' "$work/out.img" "${inputs[@]}"
  run tfgz "$tfg" -E -j -z -o "$work/out.img" "${inputs[@]}"
done
"$tfg" -E -i "$work/out.img" >"$work/check.log" || { cat "$work/check.log"; echo "joined container unreadable"; exit 1; }
[ "$(grep -c '^ [0-9]* NT ' "$work/check.log")" -eq "$tiles" ] || { cat "$work/check.log"; echo "tiles not packed"; exit 1; }
cat_s=$(best cat)
tfgz_s=$(best tfgz)
peak_kb=$(peak_kib tfgz)
echo "joined -z: $(stat -c %s "$work/out.img") bytes"
echo "cat:       ${cat_s} s"
echo "tfg -j -z: ${tfgz_s} s, peak memory $(( peak_kb / 1024 )) MiB"
echo "ratio tfg -z/cat: $(echo "scale=2; $tfgz_s / $cat_s" | bc)"
