#!/usr/bin/env bash
# Compiles every source of src/ for Windows with the mingw-w64 cross compiler, the Windows
# implementations under src/platform/windows included, so that code which only runs on Windows
# is at least type-checked here. Left out: src/platform/posix (the other platform) and the
# WebKitGTK backend of the shell. Compile only: nothing is linked or run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
command -v "$cxx" >/dev/null || { echo "check-windows: $cxx not found (apt install g++-mingw-w64-x86-64-posix)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The libraries' headers through a folder of their own: all of /usr/include on the include path
# would put the host's C library headers in front of mingw's.
mkdir -p "$work/include" "$work/obj"
for dir in boost nlohmann unicode openssl x86_64-linux-gnu/openssl x86_64-linux-gnu/curl; do
  [ -d "/usr/include/$dir" ] || { echo "check-windows: /usr/include/$dir missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
ln -s /usr/include/boost /usr/include/nlohmann /usr/include/unicode /usr/include/x86_64-linux-gnu/curl "$work/include/"
# OpenSSL's generic headers and its configuration headers in one folder, as an installed copy has them.
mkdir -p "$work/include/openssl"
ln -s /usr/include/openssl/* /usr/include/x86_64-linux-gnu/openssl/* "$work/include/openssl/"

# write_icons is a build-time tool that draws the Linux install's icons with gdk-pixbuf on the
# build machine; it never runs on Windows.
mapfile -t sources < <(cd "$root" && find src -name '*.cpp' -not -path 'src/platform/posix/*' \
  -not -path 'src/shell/webkitgtk/*' -not -path 'src/desktop/tools/write_icons.cpp' | sort | sed "s|^|$root/|")
flags=(-std=c++20 -Wall -Wextra -Werror -DBOOST_ASIO_NO_DEPRECATED -DSF_APP_VERSION='"0.0.0"' -I"$root/src"
       -isystem "$work/include")

# Type-checked only (-fsyntax-only: templates are instantiated, no object is written), a few at a
# time: the machine may be shared. CHECK_WINDOWS_JOBS sets how many (default 3).
check() {
  local rel="$1" log="$work/obj/${1//\//_}.log"
  if "$cxx" "${flags[@]}" -fsyntax-only "$root/$rel" 2>"$log"; then
    echo "ok      $rel"
  else
    echo "FAILED  $rel"
    cat "$log" >&2
    return 1
  fi
}
export -f check
export cxx work root
export flags_text="${flags[*]}"

status=0
printf '%s\n' "${sources[@]#"$root"/}" |
  xargs -P "${CHECK_WINDOWS_JOBS:-3}" -I{} bash -c 'flags=($flags_text); check "$1"' _ {} || status=1
exit "$status"
