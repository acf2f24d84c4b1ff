#!/usr/bin/env bash
# Verified parallel downloads: the launcher's download_file (8 workers, SHA-1 checked while the
# bytes arrive) against curl --parallel --parallel-max 8 followed by sha1sum, both fetching the
# same 2,000 asset-sized files (about 100 MB) from one local HTTPS server in the same run.
# Prints both times and the ratio launcher/reference (target: at most 1.00).
# Extra arguments go to the program: --files N --total-mb MB --parallel P --rounds R
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/bench"
command -v curl >/dev/null && command -v sha1sum >/dev/null || "$here/scripts/setup.sh"
# The program is part of the build, and it embeds the page: build the page first.
if [ -f "$here/frontend/package.json" ]; then
  [ -d "$here/frontend/node_modules" ] || "$here/scripts/setup.sh"
  (cd "$here/frontend" && npm run --silent build >/dev/null)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_downloads -j "${KYV_BUILD_JOBS:-4}" >/dev/null
exec "$build/bench/downloads/bench_downloads" "$@"
