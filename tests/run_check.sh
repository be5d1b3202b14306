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
  local log="$dir/check.log" began=$SECONDS
  if ! { cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j "$jobs"; } >"$log" 2>&1; then
    echo "$name: the build failed; its log ($log) ends with:"
    tail -n 40 "$log"
    status=1
    return
  fi
  local built=$((SECONDS - began))
  began=$SECONDS
  # The test program runs in shards side by side, each test once, rather
  # than once per test: under the sanitizers a start of it costs a fifth of
  # a second. Then the output tests once more with every copy, however
  # small, taken by the kernel.
  local shards=$((jobs * 2)) k pids=() logs=()
  rm -f "$dir"/shard-*.log
  for ((k = 0; k < shards; ++k)); do
    logs+=("$dir/shard-$k.log")
    (cd "$dir" && GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$k run_tests) >"$dir/shard-$k.log" 2>&1 &
    pids+=($!)
  done
  logs+=("$dir/shard-kernel.log")
  (cd "$dir" && TFG_COPY=kernel run_tests --gtest_filter='SafeOutput.*:CopyPath.*') >"$dir/shard-kernel.log" 2>&1 &
  pids+=($!)
  local total=0 bad=0 skips=0 i
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}"
    local code=$? out=${logs[$i]}
    local ok fails skipped_here
    ok=$(grep -cE '^\[       OK \] [A-Za-z0-9_]+\.[A-Za-z0-9_/]+ \(' "$out")
    fails=$(grep -cE '^\[  FAILED  \] [A-Za-z0-9_]+\.[A-Za-z0-9_/]+ \(' "$out")
    skipped_here=$(grep -cE '^\[  SKIPPED \] [A-Za-z0-9_]+\.[A-Za-z0-9_/]+ \(' "$out")
    # A shard that ended without its verdict (a sanitizer's abort, a time
    # limit) fails with the test it was running.
    if [ "$code" -ne 0 ] && [ "$fails" -eq 0 ]; then
      fails=1
      echo "$name: $(grep -E '^\[ RUN      \]' "$out" | tail -n 1 | sed 's/^\[ RUN      \] //') did not end (exit code $code); its log ($out) ends with:"
      tail -n 40 "$out"
    elif [ "$fails" -gt 0 ]; then
      echo "$name: failures in $out:"
      grep -E '^\[  FAILED  \] [A-Za-z0-9_]+\.[A-Za-z0-9_/]+ \(' "$out"
      grep -B2 -A30 -E ': Failure$|ERROR: AddressSanitizer|runtime error' "$out" | head -n 200
    fi
    total=$((total + ok + fails + skipped_here))
    bad=$((bad + fails))
    skips=$((skips + skipped_here))
  done
  [ "$bad" -gt 0 ] && status=1
  # A skipped test (a tool or a kernel path the machine lacks) is no pass:
  # it is counted apart and listed with the reason it gave.
  echo "$name: $((total - bad - skips)) passed, $bad failed, $skips skipped (built in $built s, tested in $((SECONDS - began)) s)"
  [ "$skips" -gt 0 ] && cat "${logs[@]}" | awk -f tests/list_skips.awk
  passed=$((passed + total - bad - skips))
  failed=$((failed + bad))
  skipped=$((skipped + skips))
}

# One run of the test program in the current folder, as the builds' tests
# run: the C locale, the sanitizers stopping at the first fault, a time
# limit against a test that never ends.
run_tests() {
  LC_ALL=C ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    timeout 1800 ./tfg_tests "$@"
}

# The copy runs a second thread: its tests (and the runs of the tool they
# make) once more under ThreadSanitizer, with the automatic choice of path
# and with every copy taken by the kernel. Only the program of those tests
# is built, to keep the added time small.
run_thread_check() {
  local dir=build/tsan
  mkdir -p "$dir"
  local log="$dir/check.log"
  local began=$SECONDS
  # Optimised lightly, with line tables only: a third less to compile, and
  # a report still names the lines of both threads.
  if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
           -DTFG_TSAN=ON -DTFG_TESTS=ON &&
         cmake --build "$dir" -j "$jobs" --target tfg_copy_tests; } >"$log" 2>&1; then
    echo "TSan build: the build failed; its log ($log) ends with:"
    tail -n 40 "$log"
    status=1
    return
  fi
  local built=$((SECONDS - began))
  began=$SECONDS
  local out="$dir/tests.log"
  local filter='CopyLayer.*:CopyPath.*:SafeOutput.*'
  # Both choices of path side by side.
  (cd "$dir" && TSAN_OPTIONS=halt_on_error=1:exitcode=66 ./tfg_copy_tests --gtest_filter="$filter") >"$out" 2>&1 &
  local automatic=$!
  (cd "$dir" && TFG_COPY=kernel TSAN_OPTIONS=halt_on_error=1:exitcode=66 ./tfg_copy_tests --gtest_filter="$filter") \
    >"$dir/tests-kernel.log" 2>&1
  local code=$?
  wait "$automatic" || code=$?
  cat "$dir/tests-kernel.log" >>"$out"
  local total bad
  total=$(grep -cE '^\[       OK \]|^\[  FAILED  \] [A-Za-z]+\.[A-Za-z]+ \(' "$out")
  bad=$(grep -cE '^\[  FAILED  \] [A-Za-z]+\.[A-Za-z]+ \(' "$out")
  if [ "$code" -ne 0 ] || [ "$total" -eq 0 ]; then
    echo "TSan build: failures:"
    grep -B2 -A30 -E 'Failure|WARNING: ThreadSanitizer' "$out" | head -n 200
    [ "$bad" -eq 0 ] && bad=1 && [ "$total" -eq 0 ] && total=1
    status=1
  fi
  echo "TSan build: $((total - bad)) passed, $bad failed, 0 skipped (copy tests; built in $built s, tested in $((SECONDS - began)) s)"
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
