# Shared by the copy benchmarks (split.sh, join.sh), sourced after they set
# `work`: the checks before they start and their record of timed runs.

# Alternating rounds each measurement takes: the page cache makes single
# runs on a shared machine vary by a factor of several.
rounds=${ROUNDS:-5}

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

# The page-cache states measured: "warm", and "cold" where this machine lets
# the cache be dropped (root, and a kernel that takes the write; a container
# often refuses it). Says which.
cache_states() {
  sync
  if echo 3 2>/dev/null >/proc/sys/vm/drop_caches; then
    echo "cache: warm and cold (cold: echo 3 > /proc/sys/vm/drop_caches before each run)" >&2
    echo "warm cold"
  else
    echo "cache: warm only (dropping the page cache is not allowed here)" >&2
    echo "warm"
  fi
}

# Before a run: what the last one wrote goes to disk, and for a cold run the
# page cache is emptied.
prepare_cache() {  # state
  sync
  if [ "$1" = cold ]; then echo 3 >/proc/sys/vm/drop_caches; fi
}

# The median wall time and the median processor time of a label's runs.
median() { cut -d' ' -f1 "$work/$1.all" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
median_cpu() { awk '{ print $3 + $4 }' "$work/$1.all" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { if [ "$(echo "$2 > 0" | bc)" = 1 ]; then echo "scale=2; $1 / $2" | bc; else echo "-"; fi; }

# One line of figures comparing a label with its peer.
report() {  # what, label, peer label
  local what=$1 label=$2 peer=$3
  printf '%-24s %s %6.2f s  %s %6.2f s  ratio %s (best %s, cpu %s)  peak %d MiB\n' "$what" \
    "${peer%%-*}" "$(median "$peer")" "tfg" "$(median "$label")" "$(ratio "$(median "$label")" "$(median "$peer")")" \
    "$(ratio "$(best "$label")" "$(best "$peer")")" "$(ratio "$(median_cpu "$label")" "$(median_cpu "$peer")")" \
    $(( $(peak_kib "$label") / 1024 ))
}
