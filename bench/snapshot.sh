#!/usr/bin/env bash
# The launcher snapshot over a game folder of the real pack's shape (75 installed pack mods of
# about 300 MB, 10 player jars with real metadata, 3 Java runtimes answering in 100 ms), 20 times,
# against one sha256sum pass over the pack's jars. Prints the ratio first snapshot / sha256sum (the
# same work: both hash every jar; target: at most 1.0) and the ratio of the median of the rest, which
# only compare file identities, to the same pass (target: at most 0.1). Needs about 300 MB in the
# temporary folder. Extra arguments go to the program: --scale F --rounds N --users N
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools sha256sum
build_bench bench_snapshot
exec "$build/bench/snapshot/bench_snapshot" "$@"
