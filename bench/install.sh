#!/usr/bin/env bash
# Installation of game version 1.21.1 from a local HTTPS mirror of its shape (about 890 MB of
# generated files: the published libraries and client, the real asset index's 3,875 objects), each
# install by a launcher process started afresh that trusts the system's roots plus the test CA, at
# 4 and at 8 downloads; against the floor of the same fetch (h2load) and curl --parallel 8 plus
# sha1sum x8; then installs over the complete folder (the first start right after its install,
# the one that writes the record of verified files, the same without a record, the repeat over the
# recorded folder) against sha1sum x8 over the same files and a bare stat of each file by 8
# threads. Each install is timed from the command to its answer (the ratios), and as the whole
# process with its own start beside it. Prints times, peak memory and ratios with their targets,
# at 1x, 4x and 16x the number of asset files (each asset object split into 4 or 16 files of a
# quarter or a sixteenth of its size, so the total stays about 890 MB). Needs about 2.5 GB of
# memory and 2 GB in the temporary folder.
# Extra arguments go to the program: --scale F --objects N --rounds R; KYV_BENCH_SPLITS="1 4 16"
# chooses the file multiples.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools curl sha1sum h2load
build_bench bench_install
for split in ${KYV_BENCH_SPLITS:-1 4 16}; do
  echo "== ${split}x the asset files"
  "$build/bench/install/bench_install" --split "$split" "$@"
done
