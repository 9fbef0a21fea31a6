#!/bin/sh
# Measures what the beach scene costs: CPU per second of the program and its WebKit processes with
# six animated crabs on the sandboxes page against the same page with the scene hidden and against a
# one-pixel reference animation (see scene_bench.mjs). Needs the same build as desktop_bench.sh:
#   bench/scene_bench.sh build/deskbench
exec "$(dirname "$0")/desktop_bench.sh" "${1:-}" scene_bench.mjs
