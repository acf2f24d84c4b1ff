#!/usr/bin/env bash
# What the open launcher costs while nobody uses it: cores used by all its processes per page and
# window state (Home focused, unfocused, hidden; every other page), in the real window without a
# GPU, against the targets.
# Extra arguments go to the program: --seconds N --settle-ms MS --runs N --only ROW --pointer 0|1|2
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools WebKitWebDriver xvfb-run
build_bench bench_idle_cost
exec "$here/tests/support/desktop-session.sh" "$build/bench/idle_cost/bench_idle_cost" "$@"
