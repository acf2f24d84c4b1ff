#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over every file of src/ the release build compiles
# (build it first: scripts/build.sh release). Any finding fails the run.
# Usage: scripts/tidy.sh [path-prefix...]    e.g. scripts/tidy.sh src/auth/ src/common/files.cpp
#   KYV_TIDY_JOBS  parallel clang-tidy runs (default 3)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/release"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: run scripts/build.sh release first" >&2
  exit 2
fi
[ "$#" -gt 0 ] || set -- src/
# A library is compiled in unity batches: clang-tidy gets each of a batch's files with the batch's
# own command, in a compile database of its own.
database="$build/tidy"
mkdir -p "$database"
files="$(python3 -c 'import json, re, sys
entries = []
for entry in json.load(open(sys.argv[1])):
    if "/Unity/unity_" in entry["file"]:
        for source in re.findall(r"#include \"([^\"]+)\"", open(entry["file"]).read()):
            entries.append(dict(entry, file=source, command=entry["command"].replace(entry["file"], source)))
    else:
        entries.append(entry)
json.dump(entries, open(sys.argv[2] + "/compile_commands.json", "w"), indent=1)
prefixes = tuple(sys.argv[3] + "/" + p for p in sys.argv[4:])
for entry in entries:
    if entry["file"].startswith(prefixes): print(entry["file"])' "$build/compile_commands.json" "$database" "$here" "$@" | sort -u)"
if [ -z "$files" ]; then
  echo "no compiled file under $*" >&2
  exit 2
fi
# clang-tidy 16 is the newest Debian 12 has that parses the tree; it names C++23 "c++2b", and it
# supports the concepts std::expected needs but does not say so in __cpp_concepts, which the
# standard library's <expected> checks. Each file's findings are printed together, after its run.
printf '%s\n' "$files" | xargs -d '\n' -P "${KYV_TIDY_JOBS:-3}" -n 1 sh -c '
  out="$(clang-tidy-16 -p "$0" --quiet --extra-arg=-std=c++2b \
    --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L --warnings-as-errors="*" "$1" 2>&1)"
  status=$?
  printf "%s\n" "$out" | grep -v -e "^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$" -e "^Suppressed [0-9]* warnings" \
    -e "^Use -header-filter" || true
  exit $status' "$database" && echo "clang-tidy: no findings" || { echo "clang-tidy: findings above" >&2; exit 1; }
