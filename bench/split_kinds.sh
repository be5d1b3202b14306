#!/usr/bin/env bash
# Every split that writes many files must cost about what a durable copy of
# the same files costs: -s, -S, -S -B, -G, -g and -k of one synthetic mapset,
# each against `cp` of that command's own outputs (made by a first run)
# followed by `sync` of every file and folder copied, and against `cat` of
# the container into one file followed by `sync`. Warm page cache, and cold
# where the cache may be dropped.
# Usage: [LABELS="s g ..."] bench/split_kinds.sh [path/to/tfg] [maps] [MiB per map]
# Defaults: 100 maps of 5 MiB (about 500 MiB in one container).
# Target: each ratio to its cp+sync <= 1.1. Medians of ROUNDS (default 3)
# alternating rounds; the best-of and processor-time ratios follow.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tfg=${1:-$here/../build/release/tfg}
maps=${2:-100}
mib=${3:-5}
rounds=${ROUNDS:-3}
# shellcheck source=bench/timing.sh
. "$here/timing.sh"
check_room $(( maps * mib * 4 + 1024 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
states=$(cache_states)
python3 "$here/make_mapset.py" "$work/mapset.img" "$maps" "$mib" 4321
echo "input: $(stat -c %s "$work/mapset.img") bytes, $maps maps"
# A fixed run date: every run of a command writes the same bytes.
export SOURCE_DATE_EPOCH=1700000000
# shellcheck disable=SC2206
labels=(${LABELS:-s S SB G g k})
declare -A options=([s]="-s" [S]="-S -f 1,1 -m Bench" [SB]="-S -B -f 1,1 -m Bench" [G]="-G" [g]="-g" [k]="-k")
for label in "${labels[@]}"; do
  mkdir "$work/ref-$label"
  # shellcheck disable=SC2086
  "$tfg" -E ${options[$label]} -o "$work/ref-$label" "$work/mapset.img" >"$work/ref-$label.log"
  echo "$label: $(find "$work/ref-$label" -type f | wc -l) files, $(du -sb "$work/ref-$label" | cut -f1) bytes"
done

clean() {  # state
  rm -rf "$work/out" "$work/copy.img"
  mkdir "$work/out"
  prepare_cache "$1"
}
for state in $states; do
  for round in $(seq "$rounds"); do
    clean "$state"
    timed "catsync-$state" sh -c 'cat "$1" > "$0" && sync "$0" "${0%/*}"' "$work/copy.img" "$work/mapset.img"
    for label in "${labels[@]}"; do
      clean "$state"
      timed "cpsync$label-$state" sh -c 'cp -r "$1"/. "$0" && find "$0" -exec sync {} +' "$work/out" "$work/ref-$label"
      clean "$state"
      # shellcheck disable=SC2086
      timed "$label-$state" "$tfg" -E ${options[$label]} -o "$work/out" "$work/mapset.img"
      diff -r "$work/out" "$work/ref-$label" >/dev/null || { echo "$label wrote other files than its first run"; exit 1; }
    done
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
for state in $states; do
  for label in "${labels[@]}"; do
    report "${options[$label]%% -f*} vs cp+sync ($state)" "$label-$state" "cpsync$label-$state"
    report "${options[$label]%% -f*} vs cat+sync ($state)" "$label-$state" "catsync-$state"
  done
done
