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
python3 "$here/make_edit_container.py" "$work/small.img" 0
python3 "$here/make_edit_container.py" "$work/large.img" 10
for f in small large; do
  echo "$f.img: $(stat -c %s "$work/$f.img") bytes, $(du -k "$work/$f.img" | cut -f1) KiB on disk"
  "$tfg" -E "$work/$f.img" >/dev/null || { echo "$f.img unreadable"; exit 1; }
done

# Seconds for `runs` runs of one edit on one file.
time_runs() {  # file, options...
  local file=$1
  shift
  local start end
  start=$(date +%s.%N)
  for ((i = 0; i < runs; ++i)); do
    "$tfg" -E -w "$@" "$file" >/dev/null || { echo "tfg failed on $file"; exit 1; }
  done
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
for edit in "-p 30" "-e 100"; do
  # Alternate the sizes five times; the best time of each counts (the machine
  # is shared, single rounds vary by a fifth).
  best_small=999999 best_large=999999
  for round in 1 2 3 4 5; do
    s=$(time_runs "$work/small.img" $edit)
    l=$(time_runs "$work/large.img" $edit)
    best_small=$(echo "if ($s < $best_small) $s else $best_small" | bc)
    best_large=$(echo "if ($l < $best_large) $l else $best_large" | bc)
  done
  ratio=$(echo "scale=3; $best_large / $best_small" | bc)
  printf '%-8s %d runs: 4 MiB %6.3f s, 4 GiB %6.3f s, ratio %s\n' "$edit" "$runs" "$best_small" "$best_large" "$ratio"
done
listing=$("$tfg" -E -i "$work/large.img")
[[ $listing == *" 00000100 MPC"* ]] || { echo "edited IDs not found"; exit 1; }
