#!/usr/bin/env bash
# Verified parallel downloads: the launcher's download_file (8 workers, SHA-1 checked while the
# bytes arrive, the system's roots plus the test CA trusted) against curl --parallel --parallel-max 8
# followed by sha1sum x8, and against the floor of the same fetch (h2load, 8 in flight), all
# fetching the same 2,000 asset-sized files (about 100 MB) from one local HTTPS server in the same
# run. Prints the times and the ratios launcher/reference (target: at most 1.00) and
# launcher/floor (target: at most 1.15).
# Extra arguments go to the program: --files N --total-mb MB --parallel P --rounds R
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools curl sha1sum h2load
build_bench bench_downloads
exec "$build/bench/downloads/bench_downloads" "$@"
