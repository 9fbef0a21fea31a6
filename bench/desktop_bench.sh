#!/bin/sh
# Measures the desktop window's start cost: the time from the program's process start to the start
# screen's first contentful paint (median of 5 runs, in ms), and the memory (PSS, with RSS beside
# it) of the program with its WebKit processes once the sandboxes page shows, in MiB. Each run is
# a first start in a fresh temporary HOME under a private Xvfb display, against the stand-in
# release server; everything started is stopped at the end. It prints; it never fails on a number.
#
# Needs a build with SF_PINS=standin and the targets sf_desktop_e2e and sf_standin, e.g.
#   cmake -S . -B build/deskbench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSF_PINS=standin
#   cmake --build build/deskbench --target sf_desktop_e2e sf_standin
#   bench/desktop_bench.sh build/deskbench
# plus Xvfb, WebKitWebDriver (webkit2gtk-driver), node and /usr/bin/python3 with aiohttp.
# SF_BENCH_RUNS changes the number of runs; SF_BENCH_VERBOSE=1 shows the children's stderr.
# A second argument names another benchmark of the window to run in the same set-up
# (scene_bench.sh passes scene_bench.mjs).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=$(cd "${1:-$source_dir/build/deskbench}" && pwd)

app="$build_dir/tests/e2e/sf_desktop_e2e"
standin="$build_dir/standin"
for need in "$app" "$standin/service-version" "$standin/release"; do
  if [ ! -e "$need" ]; then
    echo "desktop_bench: $need is missing; build sf_desktop_e2e and sf_standin with -DSF_PINS=standin" >&2
    exit 2
  fi
done
# The program people run, for the benchmarks that measure it rather than the test build.
release="$build_dir/src/sallowfen-desktop"

SF_BENCH_BUILD_DIR="$build_dir" SF_DESKTOP_APP="$app" SF_RELEASE_APP="$release" SF_STANDIN_DIR="$standin" \
  SF_SOURCE_DIR="$source_dir" exec node "$here/${2:-desktop_bench.mjs}"
