#!/usr/bin/env bash
# Joining tiles must cost about what concatenating the same bytes with `cat`
# costs, with or without volumes (-d), and a little more with -z, which
# packs each tile's subfiles into one GMP (TFG_COPY=kernel in the
# environment measures the kernel copy);
# memory stays bounded whatever the input size. Warm page cache, and cold
# where the cache may be dropped.
# Usage: bench/join.sh [path/to/tfg] [tiles] [MiB per tile]
# Defaults: 100 tiles of 20 MiB (2 GiB); -d makes volumes of about half.
# Targets: tfg / cat <= 1.1 for -j and -j -d, <= 1.2 for -j -z, peak memory < 64 MiB.
# tfg's outputs are on the disk before they take their names; `cat` leaves
# its bytes in the page cache, so each round also times `cat` followed by
# `sync` of the file and its folder, the peer that keeps the same promise.
# Ratios are of medians of ROUNDS (default 5) alternating rounds; the
# best-of ratio and the processor-time ratio follow in brackets.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tfg=${1:-$here/../build/release/tfg}
tiles=${2:-100}
mib=${3:-20}
# shellcheck source=bench/timing.sh
. "$here/timing.sh"
check_room $(( tiles * mib * 3 + 1024 ))  # the two tile sets are made one after the other
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
states=$(cache_states)
mkdir "$work/in"
python3 "$here/make_tiles.py" "$work/in" "$tiles" "$mib"
inputs=("$work"/in/*.img)
echo "inputs: ${#inputs[@]} tiles, $(du -sm "$work/in" | cut -f1) MiB"
volume_mib=$(( tiles * mib / 2 + mib ))

# Alternating rounds of cat, cat and sync, and tfg in each cache state.
pairs() {  # label, state, tfg arguments...
  local label=$1 state=$2
  shift 2
  for round in $(seq "$rounds"); do
    rm -f "$work"/out*.img
    prepare_cache "$state"
    timed "cat-$label-$state" sh -c 'cat "$@" > "$0"' "$work/out.img" "${inputs[@]}"
    rm -f "$work"/out*.img
    prepare_cache "$state"
    timed "catsync-$label-$state" sh -c 'cat "$@" > "$0" && sync "$0" "${0%/*}"' "$work/out.img" "${inputs[@]}"
    rm -f "$work"/out*.img
    prepare_cache "$state"
    timed "$label-$state" "$tfg" -E "$@" -o "$work/out.img" "${inputs[@]}"
  done
}

for state in $states; do
  pairs j "$state" -j
  "$tfg" -E "$work/out.img" >"$work/check.log" || { cat "$work/check.log"; echo "joined container unreadable"; exit 1; }
  pairs jd "$state" -j -d "$volume_mib"
  volumes=("$work"/out*.img)
  [ "${#volumes[@]}" -ge 2 ] || { echo "-d made ${#volumes[@]} volume"; exit 1; }
  for v in "${volumes[@]}"; do
    "$tfg" -E -i "$v" >"$work/check.log" || { cat "$work/check.log"; echo "volume $v unreadable"; exit 1; }
  done
done

# -z over tiles whose data lie in their RGN.
rm -rf "$work/in" "$work"/out*.img
mkdir "$work/in"
python3 "$here/make_tiles.py" "$work/in" "$tiles" "$mib" packed
inputs=("$work"/in/*.img)
for state in $states; do
  pairs jz "$state" -j -z
  "$tfg" -E -i "$work/out.img" >"$work/check.log" || { cat "$work/check.log"; echo "joined container unreadable"; exit 1; }
  [ "$(grep -c '^ [0-9]* NT ' "$work/check.log")" -eq "$tiles" ] || { cat "$work/check.log"; echo "tiles not packed"; exit 1; }
done

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
for state in $states; do
  for peer in cat catsync; do
    report "-j ($state)" "j-$state" "$peer-j-$state"
    report "-j -d $volume_mib ($state)" "jd-$state" "$peer-jd-$state"
    report "-j -z ($state)" "jz-$state" "$peer-jz-$state"
  done
done
