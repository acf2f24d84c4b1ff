#!/usr/bin/env bash
# Longer fuzzing than the test command's few seconds: every target for SECONDS (default 300)
# over its seed corpus. Usage: bash bench/fuzz.sh [seconds] [target]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec "$here/scripts/fuzz.sh" run "${1:-300}" "${2:-}"
