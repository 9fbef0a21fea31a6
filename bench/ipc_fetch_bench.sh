#!/bin/sh
# The page's fetch over the command bridge against a direct fetch from the same page, in the real
# window against the stand-in service: a 64 MiB body (MiB/s of both, their ratio) and a small GET
# with the beach scene animating and hidden (median and 99th percentile of both), each request made
# with the window at rest after the one before (settled) and right after it (back to back). It
# prints; it never fails on a number. Needs the build of desktop_bench.sh. SF_BENCH_ROUNDS
# (default 3), SF_BENCH_SMALL (default 200) and SF_BENCH_SETTLE_MS (default 150) change the runs.
exec "$(dirname "$0")/desktop_bench.sh" "${1:-}" ipc_fetch_bench.mjs
