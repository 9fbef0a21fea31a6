#!/usr/bin/env bash
# Compiles the Windows implementations (and the portable code they share) with the mingw-w64
# cross compiler, so that code which only runs on Windows is at least type-checked here.
# Compile only: nothing is linked or run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
command -v "$cxx" >/dev/null || { echo "check-windows: $cxx not found (apt install g++-mingw-w64-x86-64-posix)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Boost through a folder of its own: all of /usr/include on the include path would put the host's
# C library headers in front of mingw's.
mkdir -p "$work/include" "$work/obj"
ln -s /usr/include/boost "$work/include/boost"

sources=("$root"/src/platform/windows/*.cpp "$root/src/platform/windows_command_line.cpp" "$root"/src/util/*.cpp)
flags=(-std=c++20 -Wall -Wextra -Werror -DBOOST_ASIO_NO_DEPRECATED -I"$root/src" -isystem "$work/include")

pids=()
for src in "${sources[@]}"; do
  rel="${src#"$root"/}"
  "$cxx" "${flags[@]}" -c "$src" -o "$work/obj/${rel//\//_}.o" 2>"$work/obj/${rel//\//_}.log" &
  pids+=("$!:$rel")
done

status=0
for entry in "${pids[@]}"; do
  pid="${entry%%:*}" rel="${entry#*:}"
  if wait "$pid"; then
    echo "ok      $rel"
  else
    echo "FAILED  $rel"
    cat "$work/obj/${rel//\//_}.log" >&2
    status=1
  fi
done
exit "$status"
