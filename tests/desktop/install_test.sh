#!/usr/bin/env bash
# `cmake --install` of a build into fresh prefixes: the program, a desktop entry named after the
# application identifier whose comment is the package description and whose Exec starts the
# program this install put in place, and the icon in the usual sizes. One prefix holds a space and
# other characters that the entry must quote or escape; one install is staged under DESTDIR; two
# are made by another user, who may read the build tree but not write it. Three cannot put their
# entry in place, and leave nothing beside it.
#   install_test.sh BUILD_DIR IDENTIFIER DESCRIPTION PYTHON
set -euo pipefail
build="$1" id="$2" description="$3" python="$4"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The program an entry starts, read as a launcher reads it: GLib's key file and argument parser,
# after the field codes, of which %% is a percent sign and the others, given no files, nothing.
exec_program() {
  "$python" - "$1" <<'PY'
import re, sys
from gi.repository import GLib
entry = GLib.KeyFile()
entry.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
line = re.sub(r"%(.?)", lambda code: "%" if code.group(1) == "%" else "", entry.get_string("Desktop Entry", "Exec"))
print(GLib.shell_parse_argv(line)[1][0])
PY
}

# The other user: nobody, in a folder of its own. Only root may become it, and it cannot install from
# a build tree in a folder that only its owner may enter.
other() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- "$@"; }
chmod 755 "$tmp"
mkdir "$tmp/other"
skip=""
if [ "$(id -u)" != 0 ]; then
  skip="the tests do not run as root"
elif ! other test -r "$build/cmake_install.cmake"; then
  skip="nobody cannot read $build"
else
  chown nobody "$tmp/other"
fi

# what | who installs (the user running the test, or the other user) | DESTDIR | prefix
cases=(
  "a plain prefix|self||$tmp/plain"
  "a prefix the entry must quote|self||$tmp/with space, 'quote' & \$dollar 100%"
  "another user's prefix|other||$tmp/other/prefix"
  "another user's install staged under DESTDIR|other|$tmp/other/staged|/opt/sallowfen desktop"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r what who destdir prefix <<<"$entry"
  run=()
  if [ "$who" = other ]; then
    [ -z "$skip" ] || continue
    run=(other)
  fi
  status=0
  DESTDIR="$destdir" "${run[@]}" cmake --install "$build" --prefix "$prefix" >"$tmp/out" 2>&1 || status=$?
  # CMake itself lists what it installed in the build tree, which another user cannot write.
  errors="$(grep -c '^CMake Error' "$tmp/out" || true)"
  if [ "$status" != 0 ] &&
    ! { [ "$who" = other ] && [ "$errors" = 1 ] && grep -qF "$build/install_manifest.txt" "$tmp/out"; }; then
    fail "$what: cmake --install ended with $status: $(cat "$tmp/out")"
  fi
  root="$destdir$prefix"
  program="$prefix/bin/sallowfen-desktop"
  [ -x "$destdir$program" ] || fail "$what: no program in $root/bin"
  entry="$root/share/applications/$id.desktop"
  if [ -f "$entry" ]; then
    [ "$(head -1 "$entry")" = "[Desktop Entry]" ] || fail "$what: the entry does not start with its group"
    grep -qxF "Type=Application" "$entry" || fail "$what: no Type=Application"
    grep -qxF "Name=Sallowfen" "$entry" || fail "$what: no Name"
    grep -qxF "Comment=$description" "$entry" || fail "$what: the comment is not the package description"
    grep -qxF "Icon=$id" "$entry" || fail "$what: the icon is not named after the identifier"
    started="$(exec_program "$entry")" || started=""
    [ "$started" = "$program" ] && [ -f "$destdir$started" ] && [ -x "$destdir$started" ] ||
      fail "$what: $entry starts '$started', not the installed $program: $(grep '^Exec=' "$entry")"
    command -v desktop-file-validate >/dev/null && { desktop-file-validate "$entry" || fail "$what: desktop-file-validate"; }
    [ "$(ls -A "$root/share/applications")" = "$id.desktop" ] ||
      fail "$what: more than the entry in $root/share/applications: $(ls -A "$root/share/applications")"
  else
    fail "$what: no desktop entry $id.desktop in $root"
  fi
  for size in 16 24 32 48 64 128 256; do
    icon="$root/share/icons/hicolor/${size}x${size}/apps/$id.png"
    if [ -f "$icon" ]; then
      # A PNG's width and height are the big-endian words at bytes 16 and 20.
      word=" 0 0 $((size >> 8)) $((size & 255))"
      [ "$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ')" = "$word$word" ] || fail "$what: $icon is not $size x $size"
    else
      fail "$what: no ${size}x${size} icon in $root"
    fi
  done
done

# Entries that cannot be put in place: a folder holds the entry's name, the entry is another user's
# in a folder where only a file's owner may replace it (sticky, as /tmp is), or the disk is full as
# the entry is written. The install fails, and leaves the folder of entries as it was.
# A file size limit of nothing stands in for a full disk, for root too; under it only the entry's
# own install step runs (the rest of the install would fail before it).
# what | who installs | what runs (install, or the entry's step on a full disk) | how the prefix is made
# ($prefix; $apps its folder of entries)
blocked=(
  "a folder in place of the entry|self|install|mkdir -p \$apps/\$id.desktop/kept"
  "another user's entry in a sticky folder|other|install|other mkdir -p \$prefix/share; mkdir \$apps; chmod 1777 \$apps; echo kept >\$apps/\$id.desktop"
  "a full disk as the entry is written|self|full|mkdir -p \$apps; echo kept >\$apps/\$id.desktop"
)
entry_step="$build/src/desktop/desktop-entry-install.cmake"
[ -f "$entry_step" ] || fail "no install step of the entry at $entry_step"
n=0
for entry in "${blocked[@]}"; do
  IFS='|' read -r what who runs how <<<"$entry"
  n=$((n + 1))
  run=()
  if [ "$who" = other ]; then
    [ -z "$skip" ] || continue
    run=(other)
    prefix="$tmp/other/blocked$n"
  else
    prefix="$tmp/blocked$n"
  fi
  apps="$prefix/share/applications"
  eval "$how"
  before="$(ls -lAR --time-style=+ "$apps")"
  if [ "$runs" = full ]; then
    # Its output goes through a pipe, which the limit does not cover.
    if (trap '' XFSZ; ulimit -f 0; exec "${run[@]}" cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$entry_step") 2>&1 |
      cat >"$tmp/out"; then
      fail "$what: the entry's install step succeeded: $(cat "$tmp/out")"
    fi
  elif "${run[@]}" cmake --install "$build" --prefix "$prefix" >"$tmp/out" 2>&1; then
    fail "$what: cmake --install succeeded"
  fi
  after="$(ls -lAR --time-style=+ "$apps")"
  [ "$after" = "$before" ] || fail "$what: the install changed $apps: $(ls -AR "$apps" | tr '\n' ' ')"
done

# A full disk fails the write without a signal, which a file size limit sends and the install's own
# run of the write step takes back: the step alone, with the signal ignored, finds its part short.
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if (trap '' XFSZ; ulimit -f 0; SF_ENTRY_PART="$tmp/short.part" SF_ENTRY_TEXT=$'[Desktop Entry]\n' \
  exec cmake -P "$source_dir/cmake/desktop-entry-write.cmake") 2>&1 | cat >"$tmp/out"; then
  fail "a short write of the entry: the write step succeeded"
fi
grep -qF "holds 0 of the entry's 16 bytes" "$tmp/out" || fail "a short write of the entry: $(cat "$tmp/out")"

[ "$failures" = 0 ] || exit 1
if [ -n "$skip" ]; then
  echo "SKIP the installs by another user: $skip"
  exit 77
fi
