#!/usr/bin/env bash
# Installs what a fresh machine lacks (Wine, googletest's source), builds the
# test program for Windows and runs it under Wine, then runs the
# differential test of tfg.exe against the Linux tfg. The last line is the
# verdict; a test skipped under Wine is counted as skipped, never as passed.
set -uo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
export DEBIAN_FRONTEND=noninteractive
if ! command -v wine >/dev/null && ! command -v wine64 >/dev/null; then
  { apt-get update -qq && apt-get install -y -qq wine64 wine; } >/dev/null 2>&1 ||
    { echo "Windows check: Wine could not be installed here; skipped."; exit 0; }
fi
if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
  { apt-get update -qq && apt-get install -y -qq googletest; } >/dev/null 2>&1 ||
    echo "Windows check: googletest's source could not be installed; the build below will say what is missing."
fi
mkdir -p build/wine
export WINEPREFIX=$PWD/build/wine/prefix WINEDEBUG=-all
wine=$(command -v wine64 || command -v wine)
status=0

# The unit and end-to-end tests, built for Windows and run under Wine.
# Wine names files on Linux in the locale's character set: UTF-8, so that
# the tests' names in other scripts can be made at all. The build of tfg.exe
# takes the tests too: the program's objects are built once.
build=build/windows
mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DTFG_TESTS=ON &&
       cmake --build "$build" -j "$jobs" --target tfg tfg_tests; } >"$log" 2>&1; then
  echo "Windows tests: the build failed; its log ($log) ends with:"
  tail -n 40 "$log"
  status=1
else
  out="$build/tests.log"
  (cd "$build" && LC_ALL=C.UTF-8 timeout 1800 "$wine" ./tfg_tests.exe) >"$out" 2>&1
  code=$?
  passed=$(tr -d '\r' <"$out" | sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' | tail -n 1)
  skipped=$(tr -d '\r' <"$out" | sed -nE 's/^\[  SKIPPED \] ([0-9]+) tests?[.,].*/\1/p' | tail -n 1)
  failed=$(tr -d '\r' <"$out" | grep -cE '^\[  FAILED  \] [A-Za-z0-9_]+\.[A-Za-z0-9_]+ \(')
  if [ "$code" -ne 0 ] || [ -z "$passed" ]; then
    echo "Windows tests under Wine: failures (the log, $out):"
    tr -d '\r' <"$out" | grep -B2 -A20 -E ': Failure$|^\[  FAILED  \] [A-Za-z0-9_]+\.' | head -n 150
    status=1
  fi
  echo "Windows tests under Wine: ${passed:-0} passed, $failed failed, ${skipped:-0} skipped."
  # Each skip with the reason it gave (a Linux program these tests need).
  awk -f tests/list_skips.awk "$out"
fi

# tfg.exe against the Linux tfg.
bash tests/windows/differential.sh build/release/tfg dist/tfg.exe || status=1
if [ "$status" -eq 0 ]; then
  echo "Windows check: every test that ran passed."
else
  echo "Windows check: a test or a build failed, see above."
fi
exit $status
