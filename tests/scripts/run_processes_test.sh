#!/usr/bin/env bash
# What scripts/run.sh stops when it ends: every process its program started, also a service that
# left its parent and had not written its pid file yet when the program ended, and the service of
# its HOME that it found running; nothing of another run, nothing else a pid file names, nothing
# the program's URL opener started for the user, and no process that is no longer the run's.
#   run_processes_test.sh SOURCE_DIR [OPEN_URL_TOOL]   (the program's opener: tests/shell)
set -euo pipefail
. "$1/scripts/lib/run_processes.sh"
opener="${2:-}"
dir="$(mktemp -d)"
left=()
trap 'kill -KILL "${left[@]}" 2>/dev/null; rm -rf "$dir"' EXIT
failures=0

# The tool's `up` as a service may start: it leaves its parent for a session of its own, starts a
# helper that ends with it, tells the test both processes, and writes its pid file only once `go`
# is in its HOME. With IGNORE_TERM set, it ignores SIGTERM.
tool() {
  mkdir -p "$1/.local/bin" "$1/.config/sallowfen"
  cat >"$1/.local/bin/sallowfen" <<'SH'
#!/usr/bin/env bash
[ "${1:-}" = up ] || exit 2
if [ -z "${SERVING:-}" ]; then
  SERVING=1 setsid "$0" up </dev/null >/dev/null 2>&1 &
  exit 0
fi
[ -z "${IGNORE_TERM:-}" ] || trap '' TERM
exec 3> >(exec cat >/dev/null)
echo "$$ $!" >"$HOME/started.part"
mv "$HOME/started.part" "$HOME/started"
until [ -e "$HOME/go" ]; do sleep 0.1 3>&-; done
echo "$$" >"$HOME/.config/sallowfen/up.pid"
while :; do sleep 1 3>&-; done
SH
  chmod +x "$1/.local/bin/sallowfen"
}

# Bounded polling for a file another process writes.
wait_for() {
  local _
  for _ in $(seq 1200); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  echo "FAIL setting up: no $1" >&2
  return 1
}

# Whether process PID ends within a minute: a helper ends on its own once its service has ended.
ends() {
  local _
  for _ in $(seq 600); do
    process_running "$1" || return 0
    sleep 0.1
  done
  return 1
}

# Starts HOME's tool as a program would, with ENV (NAME=VALUE words), and the program ends at once;
# GO says whether the pid file may be written. Prints the pids of the service and its helper.
serve() {
  local home="$1" go="$2"
  shift 2
  tool "$home"
  [ "$go" = go ] && touch "$home/go"
  env "$@" HOME="$home" "$home/.local/bin/sallowfen" up
  wait_for "$home/started"
  [ "$go" = go ] && wait_for "$home/.config/sallowfen/up.pid"
  cat "$home/started"
}

# The program's opener, asked by the run's program to open an address: the URL opener starts a
# browser in a session of its own, as a real one may when no browser runs yet. Prints its pid.
browse() {
  local home="$1" mark="$2"
  mkdir -p "$home/bin"
  cat >"$home/bin/xdg-open" <<'SH'
#!/usr/bin/env bash
setsid bash -c 'echo $$ >"$HOME/browser.part"; mv "$HOME/browser.part" "$HOME/browser"; exec sleep infinity' \
  </dev/null >/dev/null 2>&1 &
SH
  chmod +x "$home/bin/xdg-open"
  env "$mark" HOME="$home" PATH="$home/bin:$PATH" "$opener" https://docs.sallowfen.dev/ >&2
  wait_for "$home/browser"
  cat "$home/browser"
}

# A process of the run that, asked to end, turns into a program of no run under the same pid, as
# a number given to another process once its own has ended would look. Prints its pid.
leaves_the_run() {
  local home="$1" mark="$2"
  mkdir -p "$home"
  env "$mark" bash -c 'trap "exec env -u ${0%%=*} sleep infinity" TERM; echo ready >"$1"; while :; do sleep 0.1; done' \
    "$mark" "$home/ready" </dev/null >/dev/null 2>&1 &
  echo $!
  wait_for "$home/ready"
}

# what | how the processes are started (prints their pids; $home is the run's HOME, $mark its mark)
#   | whether the run's end stops them
cases=(
  "a service that writes its pid file after the run ends|serve \$home wait \$mark|stopped"
  "a service that ignores SIGTERM|serve \$home wait \$mark IGNORE_TERM=1|stopped"
  "the HOME's service from an earlier run|serve \$home go|stopped"
  "the service of another run|serve \$home.other go \$mark.other|running"
  "the service of another HOME in the pid file|serve \$home.other go; tool \$home; cp \$home.other/.config/sallowfen/up.pid \$home/.config/sallowfen/|running"
  "another program in the pid file|tool \$home; sleep infinity >/dev/null & echo \$! >\$home/.config/sallowfen/up.pid; echo \$!|running"
  "a process that is no longer the run's when it would be killed|leaves_the_run \$home \$mark|running"
)
[ -z "$opener" ] || cases+=("a browser the program's URL opener started|browse \$home \$mark|running")
n=0
for entry in "${cases[@]}"; do
  IFS='|' read -r what how want <<<"$entry"
  n=$((n + 1))
  home="$dir/home$n"
  mark="SF_RUN=$dir/run$n"  # the name scripts/run.sh gives its mark
  pids=($(eval "$how"))
  if [ ${#pids[@]} = 0 ]; then
    echo "FAIL $what: nothing was started"
    failures=$((failures + 1))
    continue
  fi
  left+=("${pids[@]}")
  stop_run "$mark" "$home"
  for pid in "${pids[@]}"; do
    # What the run stops ends (a helper once its service has); what it leaves alone runs on.
    if [ "$want" = stopped ]; then
      got=stopped
      ends "$pid" || got=running
    else
      got=running
      process_running "$pid" || got=stopped
    fi
    [ "$got" = "$want" ] || { echo "FAIL $what: process $pid $got, want $want"; failures=$((failures + 1)); }
  done
done

[ "$failures" = 0 ]
