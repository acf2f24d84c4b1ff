#!/usr/bin/env bash
# Start-up and memory of the launcher's window: from starting the program to its first frame on
# screen (the X server's pixels), and the memory of the program with its WebKit processes (RSS
# and PSS), against WebKitGTK's own MiniBrowser showing the same built page in the same run, on
# the same display, as each sets WebKit up, with CPU painting and with compositing forced off;
# then the bridge's round trip.
# Extra arguments go to the program: --rounds N --settle-ms MS --calls N
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools WebKitWebDriver xvfb-run
build_bench bench_startup
exec "$here/tests/support/desktop-session.sh" "$build/bench/startup/bench_startup" "$@"
