#!/usr/bin/env bash
# Script time of one search keystroke on the mods page with 2,000 mods, against 50 mods in the same
# run, in Debian's Chromium (target: at most 16 ms, one frame).
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
[ -d "$here/frontend/node_modules" ] || "$here/scripts/setup.sh"
cd "$here/frontend"
exec npx vitest run --config vitest.bench.config.ts --silent=false "$@"
