#!/usr/bin/env bash
# The launcher snapshot over a game folder of the real pack's shape (75 installed pack mods of
# about 300 MB, 10 player jars with real metadata, 3 Java runtimes answering in 100 ms), 20 times,
# against one sha256sum pass over the pack's jars. Prints the first snapshot's time, the median of
# the rest and the ratio median / sha256sum (target: at most 0.1). Needs about 300 MB in the
# temporary folder. Extra arguments go to the program: --scale F --rounds N --users N
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/bench"
command -v sha256sum >/dev/null || "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_snapshot -j "${KYV_BUILD_JOBS:-4}" >/dev/null
exec "$build/bench/snapshot/bench_snapshot" "$@"
