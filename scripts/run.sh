#!/usr/bin/env bash
# Sets everything up, builds the program with the pins of the local stand-in release, and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset local
cmake --build --preset local -j "$(nproc)"
exec build/local/src/sallowfen-desktop "$@"
