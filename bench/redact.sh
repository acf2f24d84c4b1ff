#!/usr/bin/env bash
# Masking of secrets over one long line of each form that once cost the square of its length
# (256 KiB each), against a realistic mixed game log (8 MiB) in the same run, masked whole and
# streamed as the diagnostics export does. Prints the time per MiB of each and its ratio to the
# mixed log's (target: at most 2). Extra arguments go to the program:
# --line-kib N --log-kib N --rounds N
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build_bench bench_redact
exec "$build/bench/redact/bench_redact" "$@"
