#!/usr/bin/env bash
# The libFuzzer targets of tests/fuzz, built with clang 16 and AddressSanitizer +
# UndefinedBehaviorSanitizer into build/fuzz.
# Usage: scripts/fuzz.sh build                 build the targets
#        scripts/fuzz.sh run [seconds] [target] build, then run each target (or one) that long
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/fuzz"
jobs="${KYV_BUILD_JOBS:-$(nproc)}"
# Light optimisation and line tables: the targets run seconds under the test command, and the
# sanitizers' reports need only places.
CC=clang-16 CXX=clang++-16 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYV_FUZZ=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets
case "${1:-build}" in
  build) ;;
  run)
    seconds="${2:-60}"
    only="${3:-}"
    for target in "$build"/tests/fuzz/fuzz_*; do
      name="$(basename "$target")"
      [ -x "$target" ] || continue
      [ -z "$only" ] || [ "$name" = "$only" ] || continue
      echo "== $name, ${seconds} s"
      "$here/tests/fuzz/run-target.sh" "$target" "$here/tests/fuzz/corpus/$name" "$seconds"
    done
    ;;
  *) echo "usage: scripts/fuzz.sh build|run [seconds] [target]" >&2; exit 2 ;;
esac
