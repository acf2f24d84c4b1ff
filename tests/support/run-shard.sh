#!/usr/bin/env bash
# Runs a GoogleTest program (one share of its tests, as GTEST_SHARD_INDEX says) and writes its
# report to <report>; a report left by an earlier run goes first, so a run that dies early leaves
# none. Only failures are printed in full.
# Usage: run-shard.sh <report> <test program> [arguments...]
set -uo pipefail
report="$1"
shift
mkdir -p "$(dirname "$report")"
rm -f "$report"
exec "$@" --gtest_brief=1 --gtest_output="xml:$report"
