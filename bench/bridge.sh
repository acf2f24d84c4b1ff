#!/usr/bin/env bash
# The bridge's round trip in the player's mode: the Home page visible, focused and animating, the
# rendering the launcher chooses (compositing off without a GPU), no automation. Prints an
# install_state call through the core, a call the shell answers alone, their ratio and the targets,
# with the machine's load before and after.
# Extra arguments go to the program: --calls N --settle-ms MS --compositing-row 0|1
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools xvfb-run
build_bench bench_bridge
echo "load before: $(uptime)"
"$here/tests/support/desktop-session.sh" "$build/bench/bridge/bench_bridge" "$@"
echo "load after:  $(uptime)"
