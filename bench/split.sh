#!/usr/bin/env bash
# Splitting a mapset into maps must cost about what copying its bytes costs
# (`cat` of the container into one file, and `cp --reflink=never`, which
# copies the same way without sharing blocks), with memory bounded whatever
# the input size. Warm page cache, and cold where the cache may be dropped.
# Usage: bench/split.sh [path/to/tfg] [maps] [MiB per map]
# Defaults: 100 maps of 20 MiB (2 GiB in one container).
# Targets: tfg -s / cat <= 1.1, peak memory < 64 MiB.
# tfg's outputs are on the disk before they take their names; `cat` leaves
# its bytes in the page cache, so each round also times `cat` followed by
# `sync` of the copy and its folder, the peer that keeps the same promise.
# Ratios are of medians of ROUNDS (default 5) alternating rounds; the
# best-of ratio and the processor-time ratio follow in brackets.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tfg=${1:-$here/../build/release/tfg}
maps=${2:-100}
mib=${3:-20}
# shellcheck source=bench/timing.sh
. "$here/timing.sh"
check_room $(( maps * mib * 3 + 1024 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
states=$(cache_states)
python3 "$here/make_mapset.py" "$work/mapset.img" "$maps" "$mib"
echo "input: $(stat -c %s "$work/mapset.img") bytes, $maps maps"

clean() {  # state
  rm -rf "$work/out" "$work/copy.img"
  mkdir "$work/out"
  prepare_cache "$1"
}
for state in $states; do
  for round in $(seq "$rounds"); do
    clean "$state"
    timed "cat-$state" sh -c 'cat "$1" > "$0"' "$work/copy.img" "$work/mapset.img"
    clean "$state"
    timed "catsync-$state" sh -c 'cat "$1" > "$0" && sync "$0" "${0%/*}"' "$work/copy.img" "$work/mapset.img"
    clean "$state"
    timed "cp-$state" cp --reflink=never "$work/mapset.img" "$work/copy.img"
    clean "$state"
    timed "s-$state" "$tfg" -E -s -o "$work/out" "$work/mapset.img"
  done
  written=$(ls "$work/out" | wc -l)
  [ "$written" -eq "$maps" ] || { echo "split wrote $written files, not $maps"; exit 1; }
  first=$(ls "$work/out" | head -1)
  "$tfg" -E "$work/out/$first" >"$work/check.log" || { cat "$work/check.log"; echo "split container unreadable"; exit 1; }
done
echo "split: $written containers, $(du -sb "$work/out" | cut -f1) bytes"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
for state in $states; do
  report "-s vs cat ($state)" "s-$state" "cat-$state"
  report "-s vs cat+sync ($state)" "s-$state" "catsync-$state"
  report "-s vs cp ($state)" "s-$state" "cp-$state"
done
