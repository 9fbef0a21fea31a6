#!/usr/bin/env bash
# Sets everything up, builds the program with the pins of the local stand-in release, and runs it
# against the stand-in service in a HOME of its own (build/local/run-home): the loopback release
# server serves the installer and the tool, and nothing of the user's own HOME is touched. With a
# display it opens the desktop window; without one it runs the headless self-test.
#
#   bash scripts/run.sh [REPORT]     REPORT (self-test only) defaults to build/local/self-test.json
#
# Exits with the program's status; for the self-test 0 when every step passed, 1 when one failed,
# after one line with the outcome ("self-test passed", or "self-test failed: " and the error); never
# 0 when no report was written at REPORT.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
. scripts/lib/report_line.sh
. scripts/lib/run_processes.sh

bash scripts/setup.sh
# The stand-in service needs the system's Python (it has python3-aiohttp), not a version manager's.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
cmake --preset local -DSF_PYTHON3="$(command -v "$python")"
cmake --build --preset local -j "$(nproc)"

build="$root/build/local"
report="$(realpath -m "${1:-$build/self-test.json}")"
home="$build/run-home"
state="$(mktemp -d)"
mkdir -p "$home"

window=0
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  window=1
  echo "run: opening the desktop window"
else
  echo "run: no display; running the headless self-test"
fi

# The release server stops when the script's end of this pipe closes, even if the script is killed.
mkfifo "$state/lifeline"
"$python" tests/standin/release/server.py \
  --root "$build/standin/release" --version "$(cat "$build/standin/service-version")" \
  --pki "$build/standin/pki" --port-file "$state/port" --watch-stdin \
  <"$state/lifeline" >/dev/null 2>"$state/release.err" &
release_pid=$!
exec 9>"$state/lifeline"

# What the program starts carries this mark: closing the window while a start is under way ends
# the program but not that start, whose service may write its pid file only later. What the program
# opens for the user through the system's URL opener is the user's: the opener starts without it.
mark="SF_RUN=$state"
finish() {
  stop_run "$mark" "$home"
  exec 9>&-
  kill "$release_pid" 2>/dev/null || true
  wait "$release_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap finish EXIT

for _ in $(seq 600); do
  [ -s "$state/port" ] && break
  if ! kill -0 "$release_pid" 2>/dev/null; then
    echo "run: the release server did not start:" >&2
    cat "$state/release.err" >&2
    exit 1
  fi
  sleep 0.1
done
[ -s "$state/port" ] || { echo "run: the release server did not start in time" >&2; exit 1; }
# The guest's curl reaches the release host through this HOME's .curlrc.
printf 'connect-to = "releases.sallowfen.test:443:127.0.0.1:%s"\ncacert = "%s"\n' \
  "$(cat "$state/port")" "$build/standin/pki/ca.pem" >"$home/.curlrc"

status=0
touch "$state/started"
args=(--self-test "$report")
[ "$window" = 1 ] && args=()
(cd "$home" && env -u SALLOWFEN_CONFIG -u APPIMAGE "$mark" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  "$build/src/sallowfen-desktop" "${args[@]}") || status=$?

if [ "$window" = 0 ]; then
  report_outcome "$report" "$state/started" "$python" "$status" || status=$?
fi
exit "$status"
