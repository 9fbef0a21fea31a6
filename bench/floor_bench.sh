#!/bin/sh
# The desktop window against a blank WebKitGTK window, alternately under one Xvfb: first paint,
# idle memory and idle CPU of each, their medians and ratios (see floor_bench.mjs), the program as
# people run it. Needs the build of desktop_bench.sh plus the targets blank_window and the program:
#   cmake --build build/deskbench --target sf_desktop_e2e sf_standin blank_window sallowfen-desktop
#   bench/floor_bench.sh build/deskbench
exec "$(dirname "$0")/desktop_bench.sh" "${1:-}" floor_bench.mjs
