#!/usr/bin/env bash
# Builds the page (when present) and the program into build/<flavour>.
# Usage: scripts/build.sh release|asan|app [extra cmake args...]  (app: the program alone)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-release}"
shift || true
# The test flavours link with mold: linking the suites with the whole program is most of an
# incremental build otherwise.
fast_link=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold)
case "$flavour" in
  # Line tables give a backtrace its places at a third of the full debug information's cost.
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "${fast_link[@]}") ;;
  app) args=(-DCMAKE_BUILD_TYPE=Release -DKYV_BUILD_TESTS=OFF) ;;
  # The sanitizer run leaves out the window flows, so it does not build them or the benchmarks.
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DKYV_SANITIZE=ON -DKYV_BUILD_E2E=OFF -DKYV_BUILD_BENCH=OFF "${fast_link[@]}") ;;
  *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
esac
# The page is built once per test run: the test command sets KYV_PAGE_BUILT after the first build.
if [ -f "$here/frontend/package.json" ] && [ -z "${KYV_PAGE_BUILT:-}" ]; then
  (cd "$here/frontend" && npm run --silent build)
fi
jobs="${KYV_BUILD_JOBS:-$(nproc)}"
cmake -S "$here" -B "$here/build/$flavour" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "$here/build/$flavour" -j "$jobs"
