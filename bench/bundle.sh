#!/usr/bin/env bash
# Writing a mapset as a .gmap bundle must cost at most 1.2 times the plain
# split for MapSource on the same inputs.
# Usage: bench/bundle.sh [path/to/tfg] [maps] [MiB per map]
# Defaults: 50 maps of 21 MiB (about 1 GiB in one container).
# Target: tfg -S -B / tfg -S <= 1.2.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tfg=${1:-$here/../build/release/tfg}
maps=${2:-50}
mib=${3:-21}
# shellcheck source=bench/timing.sh
. "$here/timing.sh"
check_room $(( maps * mib * 3 + 1024 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_mapset.py" "$work/mapset.img" "$maps" "$mib"
echo "input: $(stat -c %s "$work/mapset.img") bytes, $maps maps"

run() {  # label, command...
  local label=$1
  shift
  rm -rf "$work/out"
  mkdir "$work/out"
  sync
  timed "$label" "$@"
}
for round in 1 2 3; do
  run plain "$tfg" -E -S -f 1,1 -m Bench -o "$work/out" "$work/mapset.img"
  run bundle "$tfg" -E -S -B -f 1,1 -m Bench -o "$work/out" "$work/mapset.img"
done
[ -f "$work/out/Bench.gmapi/Bench.gmap/Info.xml" ] || { echo "no bundle written"; exit 1; }
plain_s=$(best plain)
bundle_s=$(best bundle)
echo "tfg -S:    ${plain_s} s"
echo "tfg -S -B: ${bundle_s} s"
echo "ratio -S -B / -S: $(echo "scale=2; $bundle_s / $plain_s" | bc)"
plain_cpu=$(best_cpu plain)
bundle_cpu=$(best_cpu bundle)
echo "processor time: -S ${plain_cpu} s, -S -B ${bundle_cpu} s, ratio $(echo "scale=2; $bundle_cpu / $plain_cpu" | bc)"
