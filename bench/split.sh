#!/usr/bin/env bash
# Splitting a mapset into maps must cost about what a durable copy of its
# bytes costs, with memory bounded whatever the input size. tfg's outputs
# are on the disk before they take their names, so its peers keep the same
# promise: `cat` of the container into one file followed by `sync` of the
# file and its folder, and `cp` of the same map files the split makes (one
# file a map, taken from a first split) followed by `sync` of every file and
# the folder. Plain `cat`, which leaves its bytes in the page cache, is shown
# for comparison only. Warm page cache, and cold where the cache may be
# dropped.
# Usage: bench/split.sh [path/to/tfg] [maps] [MiB per map]
# Defaults: 100 maps of 20 MiB (2 GiB in one container).
# Targets: tfg -s / cat+sync <= 1.1 and tfg -s / cp+sync <= 1.1, peak
# memory < 64 MiB.
# Ratios are of medians of ROUNDS (default 5) alternating rounds; the
# best-of ratio and the processor-time ratio follow in brackets.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tfg=${1:-$here/../build/release/tfg}
maps=${2:-100}
mib=${3:-20}
# shellcheck source=bench/timing.sh
. "$here/timing.sh"
check_room $(( maps * mib * 4 + 1024 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
states=$(cache_states)
python3 "$here/make_mapset.py" "$work/mapset.img" "$maps" "$mib"
echo "input: $(stat -c %s "$work/mapset.img") bytes, $maps maps"
# The files the cp peer copies: the maps as the split writes them (with a
# fixed run date, so that every split writes the same bytes).
export SOURCE_DATE_EPOCH=1700000000
mkdir "$work/maps"
"$tfg" -E -s -o "$work/maps" "$work/mapset.img" >/dev/null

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
    timed "cpsync-$state" sh -c 'cp "$1"/* "$0" && sync "$0"/* "$0"' "$work/out" "$work/maps"
    clean "$state"
    timed "s-$state" "$tfg" -E -s -o "$work/out" "$work/mapset.img"
  done
  written=$(ls "$work/out" | wc -l)
  [ "$written" -eq "$maps" ] || { echo "split wrote $written files, not $maps"; exit 1; }
  cmp -s <(cd "$work/out" && cat *) <(cd "$work/maps" && cat *) || { echo "split outputs differ between runs"; exit 1; }
  first=$(ls "$work/out" | head -1)
  "$tfg" -E "$work/out/$first" >"$work/check.log" || { cat "$work/check.log"; echo "split container unreadable"; exit 1; }
done
echo "split: $written containers, $(du -sb "$work/out" | cut -f1) bytes"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
for state in $states; do
  report "-s vs cat+sync ($state)" "s-$state" "catsync-$state"
  report "-s vs cp+sync ($state)" "s-$state" "cpsync-$state"
  report "-s vs cat ($state)" "s-$state" "cat-$state"
done
