#!/usr/bin/env bash
# Verified parallel downloads: the launcher's download_file (8 workers, SHA-1 checked while the
# bytes arrive) against curl --parallel --parallel-max 8 followed by sha1sum, both fetching the
# same 2,000 asset-sized files (about 100 MB) from one local HTTPS server in the same run.
# Prints both times and the ratio launcher/reference (target: at most 1.00).
# Extra arguments go to the program: --files N --total-mb MB --parallel P --rounds R
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools curl sha1sum
build_bench bench_downloads
exec "$build/bench/downloads/bench_downloads" "$@"
