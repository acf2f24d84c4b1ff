#!/usr/bin/env bash
# A whole install_profile from a local HTTPS mirror (the game version shaped like 1.21.1, about
# 890 MB; the loader's installer run by a fake Java; a pack of 75 mods, about 300 MB) against
# curl --parallel --parallel-max 8 plus sha1sum/sha256sum over the same files, and a second
# install_profile over the complete folder against one sha1sum/sha256sum pass. Prints both ratios
# (targets: at most 1.10 and at most 0.50). Needs about 1.5 GB of memory and 3 GB in the temporary
# folder. Extra arguments go to the program: --scale F --objects N --pack-mb M --parallel P --rounds R
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools curl sha1sum sha256sum
build_bench bench_install_profile
exec "$build/bench/install_profile/bench_install_profile" "$@"
