#!/usr/bin/env bash
# Sets everything up, builds with warnings as errors and the sanitizers, and runs every test; the
# tests of the C library's allocator also run in a build without the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

cmake --preset ci
cmake --build --preset ci -j "$jobs"
bash scripts/check-windows.sh
# The proxy's decoders under libFuzzer and the sanitizers, for a bounded time.
bash scripts/fuzz.sh 30
ctest --preset ci -j "$jobs"
# AddressSanitizer replaces the C library's allocator, so what the program tunes in it and the
# memory it gives back are tested where it is the C library's own.
cmake --preset plain
cmake --build --preset plain -j "$jobs"
ctest --preset plain -j "$jobs"
