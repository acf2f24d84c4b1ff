#!/usr/bin/env bash
# Masking of secrets over one long line of each form that once cost the square of its length
# (256 KiB each), against a realistic mixed game log (8 MiB) in the same run, and over 6 MiB of
# short lines that each wait for the next one ("<password", "a password:"), masked whole and
# streamed as the diagnostics export does. Prints the time per MiB of each, its ratio to the
# mixed log's (target for the long lines: at most 2) and the stream's to the whole masking's of
# the same text (target: at most 3). Extra arguments go to the program:
# --line-kib N --log-kib N --lines-kib N --rounds N
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build_bench bench_redact
exec "$build/bench/redact/bench_redact" "$@"
