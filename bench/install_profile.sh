#!/usr/bin/env bash
# A whole install_profile from a local HTTPS mirror (the game version shaped like 1.21.1, about
# 890 MB; the loader's installer run by a fake Java; a pack of 75 mods, about 300 MB), each by a
# launcher process started afresh that trusts the system's roots plus the test CA, at 4 and at 8
# downloads, against the floor of the same fetch (h2load) and curl --parallel 8 plus
# sha1sum/sha256sum x8; then install_profile runs over the complete folder (the first start right
# after its install, one that writes the record of verified files anew, the repeat over the
# recorded folder) against sha1sum/sha256sum x8 over the same files and a bare stat of each by 8
# threads. Each install is timed from the command to its answer
# (the ratios), and as the whole process with its own start beside it. Prints times, peak memory
# and ratios with their targets. Needs about 3 GB of memory and 3 GB in the temporary folder.
# Extra arguments go to the program: --scale F --objects N --pack-mb M --rounds R
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools curl sha1sum sha256sum h2load
build_bench bench_install_profile
exec "$build/bench/install_profile/bench_install_profile" "$@"
