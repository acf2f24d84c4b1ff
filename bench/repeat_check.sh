#!/usr/bin/env bash
# The checks a launcher makes of a complete installation of game version 1.21.1 (its files from a
# local HTTPS mirror of the version's shape), each by a launcher process started afresh: the first
# start right after the install, the start that writes the record of verified files, the same
# without a record and the repeat over the recorded folder; against `sha1sum --check` run as 8
# processes at once over the same files and a bare stat of every file by 8 threads. At the real
# layout (3,935 files, about 890 MB) and at four times the files with a tenth of the bytes (each
# asset object split into 4 files and every size times 0.1: 15,560 files). Prints the times and the
# ratios with their targets. Needs about 1 GB of memory and 1 GB in the temporary folder. Extra
# arguments go to the program (--scale F --objects N --split K --parallel P --rounds R); given any,
# only that one layout is measured.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools sha1sum
build_bench bench_repeat_check
if [ $# -gt 0 ]; then
  exec "$build/bench/repeat_check/bench_repeat_check" "$@"
fi
"$build/bench/repeat_check/bench_repeat_check"
"$build/bench/repeat_check/bench_repeat_check" --scale 0.1 --split 4
