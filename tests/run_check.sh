#!/usr/bin/env bash
# Builds and runs every test twice, as a plain build and under AddressSanitizer
# and UBSan, and the tests of the kernel copy once more under ThreadSanitizer;
# with the argument "portable", once as built without the Linux-only calls.
# The builds stay quiet (their logs are shown only when they fail); the run
# ends with one verdict line that counts the tests of every build.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
passed=0
failed=0
skipped=0
status=0

run_build() {
  local name=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  local log="$dir/check.log"
  if ! { cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j "$jobs"; } >"$log" 2>&1; then
    echo "$name: the build failed; its log ($log) ends with:"
    tail -n 40 "$log"
    status=1
    return
  fi
  local out="$dir/ctest.log"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs") >"$out" 2>&1
  local code=$?
  local summary
  summary=$(grep -E '[0-9]+% tests passed' "$out" | tail -n 1)
  local total bad
  total=$(sed -nE 's/.*out of ([0-9]+).*/\1/p' <<<"$summary")
  bad=$(sed -nE 's/.*, ([0-9]+) tests failed.*/\1/p' <<<"$summary")
  if [ -z "$total" ]; then
    echo "$name: no test result; the log ($out) ends with:"
    tail -n 40 "$out"
    status=1
    return
  fi
  if [ "$code" -ne 0 ] || [ "$bad" -ne 0 ]; then
    echo "$name: failures:"
    sed -n '/The following tests FAILED/,$p' "$out"
    grep -B2 -A30 -E 'Failure|ERROR: AddressSanitizer|runtime error' "$out" | head -n 200
    status=1
  fi
  # A skipped test (a tool or a kernel path the machine lacks) is no pass:
  # it is counted apart and listed with the reason it gave.
  local skips
  skips=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped' "$out")
  echo "$name: $((total - bad - skips)) passed, $bad failed, $skips skipped"
  [ "$skips" -gt 0 ] && awk -f tests/list_skips.awk "$dir/Testing/Temporary/LastTest.log"
  passed=$((passed + total - bad - skips))
  failed=$((failed + bad))
  skipped=$((skipped + skips))
}

# The copy runs a second thread: its tests (and the runs of the tool they
# make) once more under ThreadSanitizer, with the automatic choice of path
# and with every copy taken by the kernel. Only the program of those tests
# is built, to keep the added time small.
run_thread_check() {
  local dir=build/tsan
  mkdir -p "$dir"
  local log="$dir/check.log"
  if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTFG_TSAN=ON -DTFG_TESTS=ON &&
         cmake --build "$dir" -j "$jobs" --target tfg_copy_tests; } >"$log" 2>&1; then
    echo "TSan build: the build failed; its log ($log) ends with:"
    tail -n 40 "$log"
    status=1
    return
  fi
  local out="$dir/tests.log"
  local filter='CopyLayer.*:CopyPath.*:SafeOutput.*'
  (cd "$dir" && TSAN_OPTIONS=halt_on_error=1:exitcode=66 ./tfg_copy_tests --gtest_filter="$filter" &&
   TFG_COPY=kernel TSAN_OPTIONS=halt_on_error=1:exitcode=66 ./tfg_copy_tests --gtest_filter="$filter") >"$out" 2>&1
  local code=$?
  local total bad
  total=$(grep -cE '^\[       OK \]|^\[  FAILED  \] [A-Za-z]+\.[A-Za-z]+ \(' "$out")
  bad=$(grep -cE '^\[  FAILED  \] [A-Za-z]+\.[A-Za-z]+ \(' "$out")
  if [ "$code" -ne 0 ] || [ "$total" -eq 0 ]; then
    echo "TSan build: failures:"
    grep -B2 -A30 -E 'Failure|WARNING: ThreadSanitizer' "$out" | head -n 200
    [ "$bad" -eq 0 ] && bad=1 && [ "$total" -eq 0 ] && total=1
    status=1
  fi
  echo "TSan build: $((total - bad)) passed, $bad failed, 0 skipped (copy tests)"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

if [ "${1:-}" = portable ]; then
  # As on systems without Linux's own calls: the portable fallbacks, every test.
  echo "One build without the Linux-only system calls, with every test; this takes minutes."
  run_build "portable build" build/portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTFG_PORTABLE=ON -DTFG_TESTS=ON
else
  echo "Two builds, plain and under AddressSanitizer/UBSan, each with every test, and the copy tests under ThreadSanitizer; this takes minutes."
  run_build "plain build" build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTFG_TESTS=ON
  run_build "ASan/UBSan build" build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTFG_SANITIZE=ON -DTFG_TESTS=ON
  run_thread_check
fi
if [ "$status" -eq 0 ]; then
  echo "all builds: $passed passed, $failed failed, $skipped skipped; every test that ran passed."
else
  echo "all builds: $passed passed, $failed failed, $skipped skipped; a test or a build failed, see above."
fi
exit $status
