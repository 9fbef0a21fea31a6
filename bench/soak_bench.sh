#!/bin/sh
# The window over an hour on the sandboxes page with six sandboxes, the selected sandbox's tabs
# taking turns: the memory of the web process and of the program every minute. It prints; it
# never fails on a number. Needs the build of desktop_bench.sh. SF_BENCH_MINUTES (default 60)
# sets the length.
exec "$(dirname "$0")/desktop_bench.sh" "${1:-}" soak_bench.mjs
