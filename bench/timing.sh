# Shared by the copy benchmarks (split.sh, join.sh), sourced after they set
# `work`: the checks before they start and their record of timed runs.

# Stops unless /usr/bin/time is there and the temporary folder has `need` MiB.
check_room() {  # need
  [ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)"; exit 1; }
  local free
  free=$(df -Pm "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }')
  if [ "$free" -lt "$1" ]; then
    echo "needs $1 MiB free in ${TMPDIR:-/tmp}, has ${free}"
    exit 1
  fi
}

# Runs the command once, its output in $work/label.log, and adds a line
# "wall-seconds peak-KiB user-seconds system-seconds" to $work/label.all.
timed() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f '%e %M %U %S' -o "$work/$label.time" "$@" >"$work/$label.log"
  cat "$work/$label.time" >>"$work/$label.all"
}

# The best wall time, the peak memory in KiB and the best processor time of a label's runs.
best() { sort -n "$work/$1.all" | head -1 | cut -d' ' -f1; }
peak_kib() { sort -k2 -n "$work/$1.all" | tail -1 | cut -d' ' -f2; }
best_cpu() { awk '{ print $3 + $4 }' "$work/$1.all" | sort -n | head -1; }
