#!/usr/bin/env bash
# The main jobs of tfg on the bundled sample mapset, each into its own
# folder under build/demo: list, join, split, a MapSource mapset as a
# bundle, and a check with its coverage picture.
set -uo pipefail
cd "$(dirname "$0")/.."
tfg=${1:-build/release/tfg}
sample=examples/mapset.img
out=build/demo
rm -rf "$out"
mkdir -p "$out/split" "$out/bundle"

step() {  # title, then the command
  local title=$1
  shift
  echo "== $title: tfg ${*:2}"
  if ! "$@" >"$out/last.log" 2>&1; then
    cat "$out/last.log"
    echo "Demo failed at: $title."
    exit 1
  fi
  sed '1,2d' "$out/last.log"
}

step "List the sample" "$tfg" -E -i "$sample"
step "Join it into one container" "$tfg" -E -j -m "Demo set" -o "$out/joined.img" "$sample"
step "Split it into maps" "$tfg" -E -s -o "$out/split" "$sample"
step "Make a bundle for BaseCamp" "$tfg" -E -S -B -o "$out/bundle" "$sample"
step "Check the set and draw its coverage" "$tfg" -E -K -o "$out/coverage.svg" "$sample"
rm -f "$out/last.log"
echo
echo "Demo done. The results are in $out:"
echo "  $out/joined.img          the joined container"
echo "  $out/split/              one container per map, and the index"
echo "  $out/bundle/             the mapset as a .gmapi bundle"
echo "  $out/coverage.svg        the maps' coverage (open it in a browser)"
