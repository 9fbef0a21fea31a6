# What a run leaves running, and how it is stopped. The run gives the program a mark in its
# environment (NAME=VALUE, in no other process's): every process the program starts inherits it,
# also one that leaves its parent as a service does, or writes its pid file only after the
# program has ended; a zombie has no environment left and so is not listed.
#   marked_processes MARK
marked_processes() {
  local file pid
  for file in $(grep -lsxzF -- "$1" /proc/[0-9]*/environ); do
    pid="${file#/proc/}"
    echo "${pid%/environ}"
  done
}

# Whether process PID still runs: a zombie has ended, only its parent has not collected it yet.
process_running() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat="${stat##*) }"
  [ "${stat:0:1}" != Z ]
}

# Ends PIDS: SIGTERM, a few seconds to finish, then SIGKILL.
end_processes() {
  local pid left _
  kill -TERM "$@" 2>/dev/null || true
  for _ in $(seq 100); do
    left=()
    for pid in "$@"; do process_running "$pid" && left+=("$pid"); done
    [ ${#left[@]} = 0 ] && return 0
    sleep 0.1
  done
  kill -KILL "${left[@]}" 2>/dev/null || true
}

# Stops what a run started: every process with the run's MARK, again while new ones appear (a
# process may start another as it is stopped), and the service its HOME's pid file names if that
# is the tool of that HOME serving (one this run found running there and used, left by an earlier
# run). A pid file with anything else in it stops nothing.
#   stop_run MARK HOME
stop_run() {
  local mark="$1" home="$2" pid args pids _
  pid="$(cat "$home/.config/sallowfen/up.pid" 2>/dev/null || true)"
  case "$pid" in '' | *[!0-9]*) ;; *)
    args=" $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null || true)"
    case "$args" in *" $home/.local/bin/sallowfen up "* | *" $home/.local/bin/sallowfen upgrade "*)
      end_processes "$pid" ;;
    esac ;;
  esac
  for _ in $(seq 20); do
    mapfile -t pids < <(marked_processes "$mark")
    [ ${#pids[@]} = 0 ] && return 0
    end_processes "${pids[@]}"
  done
  echo "run: processes of this run still run: $(marked_processes "$mark" | tr '\n' ' ')" >&2
}
