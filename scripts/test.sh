#!/usr/bin/env bash
# Sets everything up, builds with warnings as errors and the sanitizers, and runs every test.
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
