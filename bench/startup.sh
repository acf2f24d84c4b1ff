#!/usr/bin/env bash
# Start-up and memory of the launcher's window: from starting the program to its first frame on
# screen (the X server's pixels), and the memory of the program with its WebKit processes (RSS
# and PSS), against WebKitGTK's own MiniBrowser showing the same built page in the same run, on
# the same display, as each sets WebKit up, with CPU painting and with compositing forced off;
# then the bridge's round trip.
# Extra arguments go to the program: --rounds N --settle-ms MS --calls N
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/bench"
command -v WebKitWebDriver >/dev/null && command -v xvfb-run >/dev/null || "$here/scripts/setup.sh"
if [ -f "$here/frontend/package.json" ]; then
  [ -d "$here/frontend/node_modules" ] || "$here/scripts/setup.sh"
  (cd "$here/frontend" && npm run --silent build >/dev/null)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_startup -j "${KYV_BUILD_JOBS:-4}" >/dev/null
exec "$here/tests/support/desktop-session.sh" "$build/bench/startup/bench_startup" "$@"
