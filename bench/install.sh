#!/usr/bin/env bash
# Installation of game version 1.21.1 from a local HTTPS mirror of its shape (about 890 MB of
# generated files: the published libraries and client, the real asset index's 3,875 objects)
# against curl --parallel --parallel-max 8 plus sha1sum over the same files, and a second
# installation over the complete tree against one sha1sum pass. Prints both ratios (targets: at
# most 1.10 and at most 0.50). Needs about 1 GB of memory and 2 GB in the temporary folder.
# Extra arguments go to the program: --scale F --objects N --parallel P --rounds R
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools curl sha1sum
build_bench bench_install
exec "$build/bench/install/bench_install" "$@"
