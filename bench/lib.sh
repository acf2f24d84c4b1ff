# Sourced by the bench scripts: the repository, the benchmarks' own build folder, and the steps
# every script takes before it runs its program.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/bench"

# Runs the setup script when any of the named tools is missing.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { "$here/scripts/setup.sh"; return; }
  done
}

# Builds the page (the program embeds it, so even configuring needs it), then the named target.
build_bench() {
  if [ -f "$here/frontend/package.json" ]; then
    [ -d "$here/frontend/node_modules" ] || "$here/scripts/setup.sh"
    (cd "$here/frontend" && npm run --silent build >/dev/null)
  fi
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target "$1" -j "${KYV_BUILD_JOBS:-4}" >/dev/null
}
