#!/bin/sh
# The sandbox detail pane in the real window against the stand-in service: the terminal's MiB/s
# for 32 MiB of output beside a plain WebSocket client's in the same run, and the memory under an
# hour of metrics and events compressed into two minutes. It prints; it never fails on a number.
# Needs the build of desktop_bench.sh. SF_BENCH_ROUNDS (default 2) and SF_BENCH_SECONDS (default
# 120) change the runs.
exec "$(dirname "$0")/desktop_bench.sh" "${1:-}" detail_bench.mjs
