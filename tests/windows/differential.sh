#!/usr/bin/env bash
# Runs the same commands with the Linux tfg and with tfg.exe under Wine, each
# in a folder of its own holding the same inputs, and requires the same exit
# code, the same console text (line ends aside) and byte-identical files.
# Both runs take the run date from SOURCE_DATE_EPOCH, so dated files match.
# Messages are compared in English: Polish ones follow the console's code
# page, which differs between the two systems by design.
# Usage: differential.sh LINUX_TFG WINDOWS_TFG_EXE
set -uo pipefail
linux_tfg=$(realpath "$1")
windows_tfg=$(realpath "$2")
data=$(cd "$(dirname "$0")/../data" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$work/wine} SOURCE_DATE_EPOCH=1765000000 LC_ALL=C
wine=$(command -v wine64 || command -v wine)

inputs=(12340001.img 12340003.img mapset.img typset.img typset.typ sample.typ cp1250.img latin1.img dem.img)
passed=0
failed=0

# One case: a label, then the arguments (file names relative to the case's
# folder); case_setup runs in both folders first, case_locale is the locale.
case_setup=""
case_locale=C
case_exit=0
run_case() {
  local label=$1
  shift
  local lin="$work/$passed-$failed-lin" win="$work/$passed-$failed-win"
  mkdir -p "$lin" "$win"
  for f in "${inputs[@]}"; do cp "$data/$f" "$lin/"; cp "$data/$f" "$win/"; done
  if [ -n "$case_setup" ]; then
    (cd "$lin" && eval "$case_setup")
    (cd "$win" && eval "$case_setup")
  fi
  (cd "$lin" && LC_ALL=$case_locale "$linux_tfg" "$@" >"$work/out-lin" 2>/dev/null; echo $? >"$work/code-lin")
  (cd "$win" && LC_ALL=$case_locale "$wine" "$windows_tfg" "$@" >"$work/out-win" 2>/dev/null; echo $? >"$work/code-win")
  local why=""
  # A case that fails alike on both sides proves nothing.
  [ "$(cat "$work/code-lin")" = "$case_exit" ] || why="the Linux run ended with $(cat "$work/code-lin"), not $case_exit"
  [ -n "$why" ] || cmp -s "$work/code-lin" "$work/code-win" ||
    why="exit code $(cat "$work/code-lin") against $(cat "$work/code-win")"
  if [ -z "$why" ] && ! cmp -s "$work/out-lin" <(tr -d '\r' <"$work/out-win"); then
    why="console text differs: $(diff "$work/out-lin" <(tr -d '\r' <"$work/out-win") | head -n 6 | tr '\n' ' ')"
  fi
  if [ -z "$why" ] && ! diff -r "$lin" "$win" >/dev/null; then
    why="files differ: $(diff -rq "$lin" "$win" | head -n 4 | tr '\n' ' ')"
  fi
  if [ -z "$why" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED $label: $why"
  fi
}

run_case "list" -E -i -v mapset.img typset.img
run_case "join" -E -j -o joined.img 12340001.img 12340003.img typset.typ
run_case "join into volumes" -E -j -d 1 -o vol.img mapset.img typset.img
run_case "join as NT" -E -j -z -o nt.img 12340001.img 12340003.img
run_case "split" -E -s -o out mapset.img typset.img
run_case "split by family" -E -G -o out typset.img
run_case "split into subfiles" -E -g -o out mapset.img
run_case "empty maps" -E -k -o out mapset.img
run_case "mapset for MapSource" -E -S -o out mapset.img typset.typ
run_case "bundle" -E -S -B -o out mapset.img typset.typ
run_case "check with pictures" -E -K -o cover.svg mapset.img typset.img
run_case "check with GeoJSON" -E -K -o cover.geojson mapset.img typset.img
run_case "edit: priority" -E -w -p 30 mapset.img
run_case "edit: mapset name" -E -w -m Differential mapset.img
run_case "edit: map IDs" -E -w -e 500 mapset.img
run_case "edit: label case" -E -w -L mapset.img
run_case "edit: TYP" -E -w -x sample.typ typset.img
run_case "edit: header date" -E -w -h mapset.img

# Names in other scripts, read as UTF-8 (Wine hands the program the
# command line in UTF-16 from the locale's set), and a path past 260 characters.
case_locale=C.UTF-8
case_setup='cp mapset.img "Zürich-łódź.img"'
run_case "non-ASCII names" -E -j -o "wynik-ż.img" "Zürich-łódź.img" typset.typ
long=$(printf 'folder-with-a-long-name-%02d/' 1 2 3 4 5 6 7 8 9 10 11)
case_locale=C
case_setup="mkdir -p '$long'"
run_case "a path past 260 characters" -E -j -o "${long}joined.img" 12340001.img 12340003.img
case_setup="mkdir -p '$long' && cp mapset.img '${long}deep.img'"
run_case "an edit past 260 characters" -E -w -m Deep "${long}deep.img"
case_setup=""

echo "differential: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
