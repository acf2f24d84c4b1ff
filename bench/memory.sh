#!/usr/bin/env bash
# Peak memory of the launcher for one game line of 100 MiB (copied into the log and handed out as
# a snapshot's recent lines), for the diagnostics export of a 2 GiB game log and for the mod
# loader's installer printing 512 MiB on each stream and for the early-window step over a 64 MiB
# "config/fml.toml", each against the same run with an empty line, log, output or file; prints the
# peaks in MiB, the ratios and the differences (targets: a few MiB for the line, for the installer,
# whose kept tails are 1 MiB a stream, and for fml.toml, which is not read past 1 MiB; at most 64 MiB
# extra for the export). Needs about 2 GiB in the temporary folder. Extra arguments go to the
# program: --line-mib N --log-mib N --installer-mib N --fml-mib N
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build_bench bench_memory
exec "$build/bench/memory/bench_memory" "$@"
