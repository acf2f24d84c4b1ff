#!/usr/bin/env bash
# Sets up, builds and starts the launcher.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" app
exec "$here/build/app/kyv-talma-launcher" "$@"
