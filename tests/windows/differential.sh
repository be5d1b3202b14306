#!/usr/bin/env bash
# Runs the same commands with the Linux tfg and with tfg.exe under Wine, each
# in a folder of its own holding the same inputs, and requires the same exit
# code, the same console text (line ends aside) and byte-identical files.
# Both runs take the run date from SOURCE_DATE_EPOCH, so dated files match.
# Messages are compared in English: Polish ones follow the console's code
# page, which differs between the two systems by design.
# Console text is compared as characters. Written to a file, tfg.exe's text
# is in the console's code page, or with no console (as here) the OEM code
# page of the locale, which Wine keeps in the registry: the Windows side is
# read in that code page. The Linux side prints names as given (UTF-8) and
# text from a map as stored, in its code page (case_linux_text then names it).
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
case_linux_text=UTF-8

# Sets oem to the OEM code page Wine gives the locale $1.
declare -A oem_of_locale
find_oem_code_page() {
  if [ -z "${oem_of_locale[$1]:-}" ]; then
    oem_of_locale[$1]=$(LC_ALL=$1 "$wine" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v OEMCP \
      </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*OEMCP *REG_SZ *//p')
  fi
  oem=${oem_of_locale[$1]}
}

# Sets why when the console texts in $work/out-lin and $work/out-win differ
# as characters.
compare_console_text() {
  find_oem_code_page "$case_locale"
  if [ -z "$oem" ]; then
    why="Wine reports no OEM code page for $case_locale"
  elif ! iconv -f "CP$oem" -t UTF-8 <"$work/out-win" | tr -d '\r' >"$work/text-win"; then
    why="the Windows console text is not in code page $oem"
  elif ! iconv -f "$case_linux_text" -t UTF-8 <"$work/out-lin" >"$work/text-lin"; then
    why="the Linux console text is not in $case_linux_text"
  elif ! cmp -s "$work/text-lin" "$work/text-win"; then
    why="console text differs: $(diff "$work/text-lin" "$work/text-win" | head -n 6 | tr '\n' ' ')"
  fi
}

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
  [ -n "$why" ] || compare_console_text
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

# The listing prints map text as stored: code page 1252 under -E.
case_linux_text=CP1252
run_case "list" -E -i -v mapset.img typset.img
case_linux_text=UTF-8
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
# command line in UTF-16 from the locale's set), each in a locale whose OEM
# code page holds them. Wine reads names in the locale's character set, so
# the locales are made here where the system lacks them.
export LOCPATH=$work/locales
mkdir -p "$LOCPATH"
if localedef -i pl_PL -f UTF-8 "$LOCPATH/pl_PL.UTF-8" >/dev/null 2>&1 &&
  localedef -i el_GR -f UTF-8 "$LOCPATH/el_GR.UTF-8" >/dev/null 2>&1 &&
  localedef -i zh_CN -f UTF-8 "$LOCPATH/zh_CN.UTF-8" >/dev/null 2>&1; then
  case_locale=pl_PL.UTF-8
  case_setup='cp mapset.img "Zürich-łódź.img"'
  run_case "Polish names" -E -i -j -o "wynik-ż.img" "Zürich-łódź.img" typset.typ
  case_exit=2
  run_case "a missing file of a Polish name" -E -i "brak-łódź.img"
  case_exit=0
  case_locale=el_GR.UTF-8
  case_setup='cp mapset.img "Ελλάδα.img"'
  run_case "Greek names" -E -i -j -o "χάρτης.img" "Ελλάδα.img" typset.typ
  case_locale=zh_CN.UTF-8
  case_setup='cp mapset.img "地图.img"'
  run_case "Chinese names" -E -i -j -o "合并.img" "地图.img" typset.typ
else
  echo "non-ASCII names: skipped, localedef could not make the Polish, Greek and Chinese locales"
fi
unset LOCPATH

# A path past 260 characters.
long=$(printf 'folder-with-a-long-name-%02d/' 1 2 3 4 5 6 7 8 9 10 11)
case_locale=C
case_setup="mkdir -p '$long'"
run_case "a path past 260 characters" -E -j -o "${long}joined.img" 12340001.img 12340003.img
case_setup="mkdir -p '$long' && cp mapset.img '${long}deep.img'"
run_case "an edit past 260 characters" -E -w -m Deep "${long}deep.img"
case_setup=""

# An edit killed between two writes of the file itself (strace stops each
# program at the same write to it, the journal complete by then) leaves the
# file half changed and its journal beside it. The next run of each program
# puts the original bytes back from its own journal (the journal names the
# file by device and inode, which only its own side knows) and says so alike.
run_killed_edit() {
  local label=$1 write=$2
  shift 2
  local lin="$work/$passed-$failed-lin" win="$work/$passed-$failed-win" why="" side
  mkdir -p "$lin" "$win"
  cp "$data/mapset.img" "$lin/"
  cp "$data/mapset.img" "$win/"
  # Wine writes a file in the program's own thread, the one strace follows.
  local kill=(strace -qq -o /dev/null -P mapset.img -e trace=pwrite64 -e "inject=pwrite64:signal=SIGKILL:when=$write")
  (cd "$lin" && "${kill[@]}" "$linux_tfg" "$@" mapset.img >/dev/null 2>&1) 2>/dev/null
  local code_lin=$?
  (cd "$win" && "${kill[@]}" "$wine" "$windows_tfg" "$@" mapset.img >/dev/null 2>&1) 2>/dev/null
  local code_win=$?
  [ "$code_lin" = 137 ] || why="the Linux edit was not killed (exit $code_lin)"
  [ -n "$why" ] || [ "$code_win" = 137 ] || why="the edit under Wine was not killed (exit $code_win)"
  [ -n "$why" ] || ! cmp -s "$lin/mapset.img" "$data/mapset.img" || why="the kill came before the file changed"
  [ -n "$why" ] || cmp -s "$lin/mapset.img" "$win/mapset.img" || why="the two edits stopped at different bytes"
  for side in "$lin" "$win"; do
    [ -n "$why" ] || [ -f "$side/.mapset.img.tfg-undo" ] || why="no journal left beside the file in $side"
  done
  if [ -z "$why" ]; then
    (cd "$lin" && "$linux_tfg" -E -i mapset.img >"$work/out-lin" 2>/dev/null; echo $? >"$work/code-lin")
    (cd "$win" && "$wine" "$windows_tfg" -E -i mapset.img >"$work/out-win" 2>/dev/null; echo $? >"$work/code-win")
    cmp -s "$work/code-lin" "$work/code-win" ||
      why="recovery exit code $(cat "$work/code-lin") against $(cat "$work/code-win")"
    [ -n "$why" ] || compare_console_text
    for side in "$lin" "$win"; do
      [ -n "$why" ] || cmp -s "$side/mapset.img" "$data/mapset.img" || why="the original bytes are not back in $side"
      [ -n "$why" ] || [ ! -e "$side/.mapset.img.tfg-undo" ] || why="the journal stays after recovery in $side"
    done
  fi
  if [ -z "$why" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED killed edit, $label: $why"
  fi
}

if command -v strace >/dev/null &&
  strace -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:error=ENOSPC:when=1 true >/dev/null 2>&1; then
  case_locale=C
  run_killed_edit "priority, at the second write of 3" 2 -E -w -p 30
  run_killed_edit "map IDs, at the ninth write of 18" 9 -E -w -e 500
else
  echo "killed edit: skipped, strace cannot inject a signal here"
fi

echo "differential: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
