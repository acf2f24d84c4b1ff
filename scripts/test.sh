#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ suites in a normal and in an AddressSanitizer +
# UndefinedBehaviorSanitizer build, the fuzz targets over their seeds, and the page's unit and
# browser tests. Ends with the wall and CPU time of each phase and one line "N passed, N failed",
# and a non-zero status on any failure.
# While one flavour's tests run, the next flavour is built beside them at the lowest CPU priority:
# it takes only what the tests leave idle, so the tests keep their pace and a small machine's cores
# are never idle.
# `scripts/test.sh --quick` runs the release suites alone, for daily work; CI runs the full command.
set -uo pipefail
quick=0
[ "${1:-}" = "--quick" ] && quick=1
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
results="$here/build/results"
phases="$here/build/phases"
rm -rf "$results" "$phases"
mkdir -p "$results" "$phases"
status=0
desktop="$here/tests/support/desktop-session.sh"
jobs="${KYV_TEST_JOBS:-$(nproc)}"

# run_phase <name> <command…>: runs the command and keeps its wall time and the CPU time (user +
# system) of everything it ran, measured in a subshell of its own so phases that overlap are
# counted apart.
run_phase() {
  local name="$1"
  shift
  local start="$EPOCHREALTIME"
  (
    "$@"
    code=$?
    # No pipe here: a pipeline's `times` would speak for a subshell of its own, which ran nothing.
    times >"$phases/$name.cpu"
    exit "$code"
  )
  local code=$?
  echo "$start $EPOCHREALTIME" >"$phases/$name.wall"
  echo "$name" >>"$phases/order"
  return "$code"
}

# The phase table: each phase's wall and CPU time, then the whole run's.
print_phases() {
  local run_start="$1"
  printf '%-30s %9s %9s\n' "phase" "wall (s)" "CPU (s)"
  local name wall cpu total_cpu=0
  while read -r name; do
    wall="$(awk '{printf "%.0f", $2 - $1}' "$phases/$name.wall")"
    # `times` says "0m12.345s 0m6.789s": the user and system time of the phase's processes.
    cpu="$(tail -n 1 "$phases/$name.cpu" | sed 's/m/ /g; s/s//g' | awk '{printf "%.0f", $1 * 60 + $2 + $3 * 60 + $4}')"
    total_cpu=$((total_cpu + cpu))
    printf '%-30s %9s %9s\n' "$name" "$wall" "$cpu"
  done <"$phases/order"
  printf '%-30s %9s %9s\n' "whole run" "$(awk -v s="$run_start" -v e="$EPOCHREALTIME" 'BEGIN {printf "%.0f", e - s}')" \
    "$total_cpu"
}

failed_build() {  # flavour: a build that failed counts as one failed test
  echo "build ($1) failed"
  echo '<testsuite tests="1" failures="1"><testcase name="build" status="fail"/></testsuite>' >"$results/ctest-$1.xml"
  status=1
}

# Runs one flavour's ctest (extra ctest arguments after the flavour) and keeps its reports: ctest's
# own, and the GoogleTest report of each share of a suite.
run_ctest() {
  local flavour="$1"
  shift
  local build="$here/build/$flavour"
  rm -rf "$build/test-reports"
  "$desktop" ctest --test-dir "$build" --output-on-failure -j "$jobs" --output-junit "$results/ctest-$flavour.xml" "$@"
  local code=$?
  [ -d "$build/test-reports" ] && cp -r "$build/test-reports" "$results/gtest-$flavour"
  [ -f "$results/ctest-$flavour.xml" ] ||
    echo '<testsuite tests="1" failures="1"><testcase name="ctest" status="fail"/></testsuite>' >"$results/ctest-$flavour.xml"
  return "$code"
}

finish() {
  local summary
  summary="$(node "$here/scripts/summarize-results.mjs" "$results")" || status=1
  print_phases "$run_start"
  echo "$summary"
  case "$summary" in
    *", 0 failed") ;;
    *) status=1 ;;
  esac
  exit "$status"
}

run_start="$EPOCHREALTIME"
run_phase "set-up" "$here/scripts/setup.sh" || {
  echo "set-up failed"
  echo "0 passed, 1 failed"
  exit 1
}
# The page is built once; every flavour embeds the same one.
if [ -f "$here/frontend/package.json" ]; then
  run_phase "build page" bash -c 'cd "$1/frontend" && npm run --silent build' _ "$here" || status=1
fi
export KYV_PAGE_BUILT=1

sanitizer_env=(
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
  "LSAN_OPTIONS=suppressions=$here/tests/support/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
)

if ! run_phase "build release" "$here/scripts/build.sh" release; then
  failed_build release
  [ "$quick" -eq 1 ] && finish
fi

if [ "$quick" -eq 0 ]; then
  # The sanitizer build and then the fuzz targets' build, beside the release tests.
  (
    nice_build() { nice -n 19 "$@"; }
    if run_phase "build asan" nice_build "$here/scripts/build.sh" asan; then touch "$phases/asan.built"; fi
    if run_phase "build fuzz" nice_build "$here/scripts/fuzz.sh" build; then touch "$phases/fuzz.built"; fi
  ) &
  background=$!
fi

# The real window's pictures of the pages are kept with the results.
if [ -f "$here/build/release/CTestTestfile.cmake" ]; then
  KYV_E2E_SCREENSHOTS="$results/e2e-screenshots" run_phase "tests release" run_ctest release || status=1
fi
[ "$quick" -eq 1 ] && finish

# The sanitizer suites; the real window and the Debian package are tested in the release build only.
while [ ! -f "$phases/asan.built" ] && [ ! -f "$phases/build asan.wall" ]; do sleep 1; done
if [ -f "$phases/asan.built" ]; then
  (
    export "${sanitizer_env[@]}"
    run_phase "tests asan" run_ctest asan -LE '^(e2e|package)$'
  ) || status=1
else
  failed_build asan
fi

# The fuzz targets, a few seconds each over their seed corpus.
wait "$background"
if [ -f "$phases/fuzz.built" ]; then
  run_phase "tests fuzz" ctest --test-dir "$here/build/fuzz" --output-on-failure -j "$jobs" -L fuzz \
    --output-junit "$results/ctest-fuzz.xml" || status=1
  [ -f "$results/ctest-fuzz.xml" ] ||
    echo '<testsuite tests="1" failures="1"><testcase name="ctest" status="fail"/></testsuite>' >"$results/ctest-fuzz.xml"
else
  failed_build fuzz
fi

if [ -f "$here/frontend/package.json" ]; then
  for suite in unit browser; do
    config="vitest.config.ts"
    [ "$suite" = browser ] && config="vitest.browser.config.ts"
    if [ -f "$here/frontend/$config" ]; then
      run_phase "tests page $suite" bash -c 'cd "$1/frontend" && npx vitest run --config "$2" --reporter=default \
        --reporter=json --outputFile="$3"' _ "$here" "$config" "$results/vitest-$suite.json" || status=1
      # A runner that died before reporting still counts as a failure.
      [ -f "$results/vitest-$suite.json" ] || echo '{"numFailedTests":1}' >"$results/vitest-$suite.json"
    fi
  done
fi

finish
