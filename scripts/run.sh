#!/usr/bin/env bash
# Sets up, builds and starts the launcher.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
KYV_BUILD_TESTS=OFF "$here/scripts/build.sh" release -DKYV_BUILD_TESTS=OFF
exec "$here/build/release/kyv-talma-launcher" "$@"
