# Shared by the size benchmarks (edit.sh, check.sh), sourced after they set
# `here`, `tfg`, `work` and `runs`.

# Writes the two containers every size benchmark compares, small.img (4 MiB)
# and large.img (4 GiB, sparse, the same FAT), into $work.
make_size_pair() {
  python3 "$here/make_edit_container.py" "$work/small.img" 0
  python3 "$here/make_edit_container.py" "$work/large.img" 10
  local f
  for f in small large; do
    echo "$f.img: $(stat -c %s "$work/$f.img") bytes, $(du -k "$work/$f.img" | cut -f1) KiB on disk"
    "$tfg" -E "$work/$f.img" >/dev/null || { echo "$f.img unreadable"; exit 1; }
  done
}

# Alternates the sizes five times; the best time of each counts (the machine
# is shared, single rounds vary by a fifth). Prints the line for `label`.
report_best() {  # label, timing command... (the file comes last)
  local label=$1 best_small=999999 best_large=999999 s l round
  shift
  for round in 1 2 3 4 5; do
    s=$("$@" "$work/small.img")
    l=$("$@" "$work/large.img")
    best_small=$(echo "if ($s < $best_small) $s else $best_small" | bc)
    best_large=$(echo "if ($l < $best_large) $l else $best_large" | bc)
  done
  printf '%-10s %d runs: 4 MiB %6.3f s, 4 GiB %6.3f s CPU, ratio %s\n' "$label" "$runs" "$best_small" "$best_large" \
    "$(echo "scale=3; $best_large / $best_small" | bc)"
}
