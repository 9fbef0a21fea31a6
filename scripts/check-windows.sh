#!/usr/bin/env bash
# Syntax-checks every source of src/ for Windows with the mingw-w64 cross compiler (-fsyntax-only),
# the Windows implementations under src/platform/windows included, so that code which only runs on
# Windows is at least type-checked here. Left out: src/platform/posix (the other platform) and the
# WebKitGTK backend of the shell. No code is generated: nothing is linked or run.
#
# What it needs: the cross compiler (x86_64-w64-mingw32-g++-posix; MINGW_CXX names another) and
# the headers of Boost, nlohmann-json, ICU, OpenSSL and libcurl as Debian installs them. OpenSSL's
# configuration headers and curl's headers sit in the build machine's multiarch folder
# (/usr/include/x86_64-linux-gnu on amd64, /usr/include/aarch64-linux-gnu on arm64, ...), taken
# from dpkg-architecture, else from `gcc -print-multiarch`; MULTIARCH names it by hand. The target
# is x86_64 Windows on any build machine: the cross compiler is packaged for every architecture.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
command -v "$cxx" >/dev/null || { echo "check-windows: $cxx not found (apt install g++-mingw-w64-x86-64-posix)" >&2; exit 2; }
multiarch="${MULTIARCH:-$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch 2>/dev/null || true)}"
[ -n "$multiarch" ] || { echo "check-windows: cannot tell the multiarch folder (set MULTIARCH, e.g. aarch64-linux-gnu)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The libraries' headers through a folder of their own: all of /usr/include on the include path
# would put the host's C library headers in front of mingw's.
mkdir -p "$work/include" "$work/obj"
for dir in boost nlohmann unicode openssl "$multiarch/openssl" "$multiarch/curl"; do
  [ -d "/usr/include/$dir" ] || { echo "check-windows: /usr/include/$dir missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
ln -s /usr/include/boost /usr/include/nlohmann /usr/include/unicode "/usr/include/$multiarch/curl" "$work/include/"
# OpenSSL's generic headers and its configuration headers in one folder, as an installed copy has them.
mkdir -p "$work/include/openssl"
ln -s /usr/include/openssl/* "/usr/include/$multiarch/openssl/"* "$work/include/openssl/"

# write_icons is a build-time tool that draws the Linux install's icons with gdk-pixbuf on the
# build machine; it never runs on Windows.
mapfile -t sources < <(cd "$root" && find src -name '*.cpp' -not -path 'src/platform/posix/*' \
  -not -path 'src/shell/webkitgtk/*' -not -path 'src/desktop/tools/write_icons.cpp' | sort)

# Type-checked only (-fsyntax-only: templates are instantiated, no object is written), a few at a
# time: the machine may be shared. CHECK_WINDOWS_JOBS sets how many (default 3). Each job builds
# its flags from the exported folders, so a folder with a space in its name stays one argument.
check() {
  local rel="$1" log="$work/obj/${1//\//_}.log"
  local flags=(-std=c++20 -Wall -Wextra -Werror -DBOOST_ASIO_NO_DEPRECATED -DSF_APP_VERSION='"0.0.0"'
               -I"$root/src" -isystem "$work/include")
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

status=0
printf '%s\0' "${sources[@]}" | xargs -0 -P "${CHECK_WINDOWS_JOBS:-3}" -I{} bash -c 'check "$1"' _ {} || status=1
exit "$status"
