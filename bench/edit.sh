#!/usr/bin/env bash
# In-place edits cost the same on a 4 GiB container as on a 4 MiB one with
# the same FAT: they touch headers, lists and records, never the bulk.
# Usage: bench/edit.sh [path/to/tfg] [runs]
# Target: time on 4 GiB / time on 4 MiB <= 1.2 for -w -p 30 and -w -e 100.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tfg=${1:-$here/../build/release/tfg}
runs=${2:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/best_of.sh
. "$here/best_of.sh"
make_size_pair

# CPU seconds (user + system) for `runs` runs of one edit on one file: on a
# shared machine wall time varies with the other load, CPU time much less.
# The value alternates between two so that every run really writes.
time_runs() {  # option, value, other value, file
  local option=$1 values=("$2" "$3") file=$4
  local TIMEFORMAT='%3U %3S' spent
  spent=$( { time (
    for ((i = 0; i < runs; ++i)); do
      "$tfg" -E -w "$option" "${values[i % 2]}" "$file" >/dev/null || exit 1
    done
  ) ; } 2>&1 ) || { echo "tfg failed on $file" >&2; exit 1; }
  echo "$spent" | awk '{ print $1 + $2 }'
}
# The same for reading alone, to tell the edit's own share from the reading
# that every run does first.
time_reads() {  # file
  local TIMEFORMAT='%3U %3S' spent
  spent=$( { time (for ((i = 0; i < runs; ++i)); do "$tfg" -E "$1" >/dev/null || exit 1; done) ; } 2>&1 )
  echo "$spent" | awk '{ print $1 + $2 }'
}
report_best "read only" time_reads
for edit in "-p 30 31" "-e 100 300"; do
  # shellcheck disable=SC2086  # the option and its two values
  report_best "$edit" time_runs $edit
done
listing=$("$tfg" -E -i "$work/large.img")
[[ $listing == *" 00000100 MPC"* || $listing == *" 00000300 MPC"* ]] || { echo "edited IDs not found"; exit 1; }
