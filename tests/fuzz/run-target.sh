#!/usr/bin/env bash
# Runs one fuzz target for a while over a copy of its seed corpus: every seed first, then
# mutations. Usage: run-target.sh <target> <seed folder> <seconds> [extra libFuzzer flags...]
set -euo pipefail
target="$(realpath "$1")"
seeds="$(realpath "$2")"
seconds="$3"
shift 3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cp -r "$seeds"/. "$work/corpus/"
cd "$work"
# Crash files land in the work folder; a failure prints the input that caused it.
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/corpus"
