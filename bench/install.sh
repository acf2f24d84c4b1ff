#!/usr/bin/env bash
# Installation of game version 1.21.1 from a local HTTPS mirror of its shape (about 890 MB of
# generated files: the published libraries and client, the real asset index's 3,875 objects)
# against curl --parallel --parallel-max 8 plus sha1sum over the same files, and a second
# installation over the complete tree against one sha1sum pass. Prints both ratios (targets: at
# most 1.10 and at most 0.50). Needs about 1 GB of memory and 2 GB in the temporary folder.
# Extra arguments go to the program: --scale F --objects N --parallel P --rounds R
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
cmake --build "$build" --target bench_install -j "${KYV_BUILD_JOBS:-4}" >/dev/null
exec "$build/bench/install/bench_install" "$@"
