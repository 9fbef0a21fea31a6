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

# Whether process PID still carries MARK in its environment: a pid the system has given to
# another process meanwhile does not (nor does a zombie).
#   has_mark MARK PID
has_mark() {
  grep -qsxzF -- "$1" "/proc/$2/environ"
}

# Whether process PID is the tool of HOME serving (`sallowfen up` or `upgrade`).
#   serves_home HOME PID
serves_home() {
  local args
  args=" $({ tr '\0' ' ' <"/proc/$2/cmdline"; } 2>/dev/null || true)"
  case "$args" in *" $1/.local/bin/sallowfen up "* | *" $1/.local/bin/sallowfen upgrade "*) return 0 ;; esac
  return 1
}

# Ends PIDS: SIGTERM, a few seconds to finish, then SIGKILL. `CHECK WHAT PID` says whether PID is
# still one to end, and is asked again before each signal: a signal goes by number, and the number
# of a process that has ended may have been given to another one meanwhile.
#   end_processes CHECK WHAT PIDS...
end_processes() {
  local check="$1" what="$2" pid left _
  shift 2
  left=()
  for pid in "$@"; do "$check" "$what" "$pid" && left+=("$pid"); done
  [ ${#left[@]} = 0 ] && return 0
  kill -TERM "${left[@]}" 2>/dev/null || true
  for _ in $(seq 100); do
    left=()
    for pid in "$@"; do process_running "$pid" && "$check" "$what" "$pid" && left+=("$pid"); done
    [ ${#left[@]} = 0 ] && return 0
    sleep 0.1
  done
  for pid in "${left[@]}"; do
    if "$check" "$what" "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
}

# Stops what a run started: every process with the run's MARK, again while new ones appear (a
# process may start another as it is stopped), and the service its HOME's pid file names if that
# is the tool of that HOME serving (one this run found running there and used, left by an earlier
# run). A pid file with anything else in it stops nothing.
#   stop_run MARK HOME
stop_run() {
  local mark="$1" home="$2" pid pids _
  pid="$(cat "$home/.config/sallowfen/up.pid" 2>/dev/null || true)"
  case "$pid" in '' | *[!0-9]*) ;; *) end_processes serves_home "$home" "$pid" ;; esac
  for _ in $(seq 20); do
    mapfile -t pids < <(marked_processes "$mark")
    [ ${#pids[@]} = 0 ] && return 0
    end_processes has_mark "$mark" "${pids[@]}"
  done
  echo "run: processes of this run still run: $(marked_processes "$mark" | tr '\n' ' ')" >&2
}
