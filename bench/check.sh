#!/usr/bin/env bash
# The check (-K) and the Family ID change (-w -F) cost the same on a 4 GiB
# container as on a 4 MiB one with the same maps: both read headers, the FAT
# and the MPS, and -F writes records and names, never the bulk.
# Usage: bench/check.sh [path/to/tfg] [runs]
# Target: time on 4 GiB / time on 4 MiB <= 1.2 for -K and for -w -F.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tfg=${1:-$here/../build/release/tfg}
runs=${2:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/best_of.sh
. "$here/best_of.sh"
make_size_pair

# CPU seconds (user + system) of `runs` runs, as bench/edit.sh counts them.
# -K ends with 5 on the 4 GiB file (too large for FAT32): that is its answer.
time_check() {  # file
  local TIMEFORMAT='%3U %3S' spent
  spent=$( { time (
    for ((i = 0; i < runs; ++i)); do
      "$tfg" -E -K "$1" >/dev/null || [ $? -eq 5 ] || exit 1
    done
  ) ; } 2>&1 ) || { echo "tfg -K failed on $1" >&2; exit 1; }
  echo "$spent" | awk '{ print $1 + $2 }'
}
# The Family ID alternates between two values so that every run writes.
time_family() {  # file
  local TIMEFORMAT='%3U %3S' spent ids=(7000 777)
  spent=$( { time (
    for ((i = 0; i < runs; ++i)); do
      "$tfg" -E -w -F "${ids[i % 2]}" "$1" >/dev/null || exit 1
    done
  ) ; } 2>&1 ) || { echo "tfg -w -F failed on $1" >&2; exit 1; }
  echo "$spent" | awk '{ print $1 + $2 }'
}
report_best "-K" time_check
report_best "-w -F" time_family
listing=$("$tfg" -E -i "$work/large.img")
[[ $listing == *"F: "* || $listing == *" 777"* || $listing == *" 7000"* ]] || { echo "family IDs not found"; exit 1; }
checked=$("$tfg" -E -K "$work/large.img") || [ $? -eq 5 ] || { echo "-K failed"; exit 1; }
[[ $checked == *"4 GiB or more"* ]] || { echo "-K did not see the 4 GiB file"; exit 1; }
