#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ suites in a normal and in an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and the page's unit and browser tests. Ends with one line
# "N passed, N failed" and a non-zero status on any failure.
# `scripts/test.sh --quick` runs the release suites alone, for daily work; CI runs the full command.
set -uo pipefail
quick=0
[ "${1:-}" = "--quick" ] && quick=1
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
"$here/scripts/setup.sh" || { echo "set-up failed"; echo "0 passed, 1 failed"; exit 1; }

results="$here/build/results"
rm -rf "$results"
mkdir -p "$results"
status=0
desktop="$here/tests/support/desktop-session.sh"
jobs="${KYV_TEST_JOBS:-$(nproc)}"

run_ctest() {  # flavour, extra ctest args...
  local flavour="$1"
  shift
  if ! "$here/scripts/build.sh" "$flavour"; then
    echo "build ($flavour) failed"
    echo "<testsuite tests=\"1\" failures=\"1\"></testsuite>" >"$results/ctest-$flavour.xml"
    status=1
    return
  fi
  "$desktop" ctest --test-dir "$here/build/$flavour" --output-on-failure -j "$jobs" \
    --output-junit "$results/ctest-$flavour.xml" "$@" || status=1
  [ -f "$results/ctest-$flavour.xml" ] || echo '<testsuite tests="1" failures="1"></testsuite>' >"$results/ctest-$flavour.xml"
}

# The real window's pictures of the pages are kept with the results.
KYV_E2E_SCREENSHOTS="$results/e2e-screenshots" run_ctest release
# The page is built; the later flavours embed the same one.
export KYV_PAGE_BUILT=1
if [ "$quick" -eq 1 ]; then
  summary="$(node "$here/scripts/summarize-results.mjs" "$results")" || status=1
  echo "$summary"
  case "$summary" in *", 0 failed") ;; *) status=1 ;; esac
  exit "$status"
fi
# The real window and the Debian package are tested in the release build only.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1" \
LSAN_OPTIONS="suppressions=$here/tests/support/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_ctest asan -LE '^(e2e|package)$'

# The fuzz targets, a few seconds each over their seed corpus.
if ! "$here/scripts/fuzz.sh" build; then
  echo "build (fuzz) failed"
  echo "<testsuite tests=\"1\" failures=\"1\"></testsuite>" >"$results/ctest-fuzz.xml"
  status=1
else
  ctest --test-dir "$here/build/fuzz" --output-on-failure -j "$jobs" -L fuzz \
    --output-junit "$results/ctest-fuzz.xml" || status=1
  [ -f "$results/ctest-fuzz.xml" ] || echo '<testsuite tests="1" failures="1"></testsuite>' >"$results/ctest-fuzz.xml"
fi

if [ -f "$here/frontend/package.json" ]; then
  for suite in unit browser; do
    config="vitest.config.ts"
    [ "$suite" = browser ] && config="vitest.browser.config.ts"
    if [ -f "$here/frontend/$config" ]; then
      (cd "$here/frontend" && npx vitest run --config "$config" --reporter=default --reporter=json \
        --outputFile="$results/vitest-$suite.json") || status=1
      # A runner that died before reporting still counts as a failure.
      [ -f "$results/vitest-$suite.json" ] || echo '{"numFailedTests":1}' >"$results/vitest-$suite.json"
    fi
  done
fi

summary="$(node "$here/scripts/summarize-results.mjs" "$results")" || status=1
echo "$summary"
case "$summary" in
  *", 0 failed") ;;
  *) status=1 ;;
esac
exit "$status"
