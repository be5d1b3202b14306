#!/usr/bin/env bash
# Builds and runs every test twice, as a plain build and under AddressSanitizer
# and UBSan. The builds stay quiet (their logs are shown only when they fail);
# the run ends with one verdict line that counts the tests of both builds.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
passed=0
failed=0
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
  echo "$name: $((total - bad)) of $total tests passed"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

echo "Two builds, plain and under AddressSanitizer/UBSan, each with every test; this takes minutes."
run_build "plain build" build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTFG_TESTS=ON
run_build "ASan/UBSan build" build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTFG_SANITIZE=ON -DTFG_TESTS=ON
if [ "$status" -eq 0 ]; then
  echo "both-builds: $passed passed, $failed failed; every test passed in both builds."
else
  echo "both-builds: $passed passed, $failed failed; a test or a build failed, see above."
fi
exit $status
