#!/bin/sh
# Measures what a window nobody looks at costs: CPU seconds per minute of the program and its WebKit
# processes visible, minimized, fully covered and on another workspace, under a window manager
# (openbox), on the sandboxes page with six crabs and on the "This machine" page, beside a blank
# WebKitGTK window (see unseen_bench.mjs), the program as people run it. Needs the build of
# floor_bench.sh (sf_desktop_e2e, sf_standin, blank_window, sallowfen-desktop):
#   bench/unseen_bench.sh build/bench
exec "$(dirname "$0")/desktop_bench.sh" "${1:-}" unseen_bench.mjs
