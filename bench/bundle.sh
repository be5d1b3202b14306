#!/usr/bin/env bash
# Writing a mapset as a .gmap bundle must cost at most 1.2 times the plain
# split for MapSource on the same inputs: the sample mapset of the tests
# (with its TYP), and a synthetic mapset of about 1 GiB.
# Usage: bench/bundle.sh [path/to/tfg] [maps] [MiB per map]
# Defaults: 50 maps of 21 MiB (about 1 GiB in one container).
# Target: tfg -S -B / tfg -S <= 1.2. Medians of ROUNDS (default 5)
# alternating measurements; best-of and processor-time ratios follow.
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

run() {  # label, command...
  local label=$1
  shift
  rm -rf "$work/out"
  mkdir "$work/out"
  sync
  timed "$label" "$@"
}
compare() {  # what, plain label, bundle label
  printf '%-22s -S %7.3f s  -S -B %7.3f s  ratio %s (best %s, cpu %s)  peak %d MiB\n' "$1" \
    "$(median "$2")" "$(median "$3")" "$(ratio "$(median "$3")" "$(median "$2")")" \
    "$(ratio "$(best "$3")" "$(best "$2")")" "$(ratio "$(median_cpu "$3")" "$(median_cpu "$2")")" \
    $(( $(peak_kib "$3") / 1024 ))
}

# The sample's runs take milliseconds: each measurement is 20 runs, each
# into a folder of its own.
sample_runs() {  # label, -S options...
  local label=$1
  shift
  rm -rf "$work"/small*
  mkdir $(seq -f "$work/small%g" 20)
  sync
  timed "$label" sh -c 'tfg=$1 work=$2; shift 2; for n in $(seq 20); do "$tfg" -E "$@" -o "$work/small$n" "$samples/mapset.img" "$samples/sample.typ" || exit 1; done' \
    sh "$tfg" "$work" "$@"
}
export samples="$here/../tests/data"
for round in $(seq "$rounds"); do
  sample_runs sample-plain -S
  sample_runs sample-bundle -S -B
done
[ -f "$work/small20/Sample Family.gmapi/Sample Family.gmap/Info.xml" ] || { echo "no sample bundle written"; exit 1; }
rm -rf "$work"/small*

python3 "$here/make_mapset.py" "$work/mapset.img" "$maps" "$mib"
echo "input: $(stat -c %s "$work/mapset.img") bytes, $maps maps"
for round in $(seq "$rounds"); do
  run plain "$tfg" -E -S -f 1,1 -m Bench -o "$work/out" "$work/mapset.img"
  run bundle "$tfg" -E -S -B -f 1,1 -m Bench -o "$work/out" "$work/mapset.img"
done
[ -f "$work/out/Bench.gmapi/Bench.gmap/Info.xml" ] || { echo "no bundle written"; exit 1; }
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
compare "sample mapset, 20 runs" sample-plain sample-bundle
compare "$maps maps of $mib MiB" plain bundle
