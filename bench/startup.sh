#!/usr/bin/env bash
# Start-up and memory of the launcher's window: from starting the program until the launcher view
# (its side bar) is on screen, read from the X server's pixels, and the memory of the program with
# its WebKit processes (RSS, PSS and private memory, USS), against WebKitGTK's own MiniBrowser
# showing the same built page in the same run, on the same display, in the same compositing mode
# (off, the launcher's choice without a GPU, and on); then the bridge's round trip.
# Targets: launcher view at most 1.00x MiniBrowser's, idle USS of all processes at most 0.85x.
# Extra arguments go to the program: --rounds N --settle-ms MS --calls N
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools WebKitWebDriver xvfb-run
build_bench bench_startup
exec "$here/tests/support/desktop-session.sh" "$build/bench/startup/bench_startup" "$@"
