#!/usr/bin/env bash
# `cmake --install` of a build into fresh prefixes: the program, a desktop entry named after the
# application identifier whose comment is the package description and whose Exec starts the
# program this install put in place, and the icon in the usual sizes. The second prefix holds a
# space and other characters that the entry must quote or escape.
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

for prefix in "$tmp/plain" "$tmp/with space, 'quote' & \$dollar 100%"; do
  cmake --install "$build" --prefix "$prefix" >/dev/null
  program="$prefix/bin/sallowfen-desktop"
  [ -x "$program" ] || fail "no program in $prefix/bin"
  entry="$prefix/share/applications/$id.desktop"
  if [ -f "$entry" ]; then
    [ "$(head -1 "$entry")" = "[Desktop Entry]" ] || fail "the entry does not start with its group"
    grep -qxF "Type=Application" "$entry" || fail "no Type=Application"
    grep -qxF "Name=Sallowfen" "$entry" || fail "no Name"
    grep -qxF "Comment=$description" "$entry" || fail "the comment is not the package description"
    grep -qxF "Icon=$id" "$entry" || fail "the icon is not named after the identifier"
    started="$(exec_program "$entry")" || started=""
    [ "$started" = "$program" ] && [ -f "$started" ] && [ -x "$started" ] ||
      fail "$entry starts '$started', not the installed $program: $(grep '^Exec=' "$entry")"
    command -v desktop-file-validate >/dev/null && { desktop-file-validate "$entry" || fail "desktop-file-validate"; }
  else
    fail "no desktop entry $id.desktop in $prefix"
  fi
  for size in 16 24 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
    if [ -f "$icon" ]; then
      # A PNG's width and height are the big-endian words at bytes 16 and 20.
      word=" 0 0 $((size >> 8)) $((size & 255))"
      [ "$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ')" = "$word$word" ] || fail "$icon is not $size x $size"
    else
      fail "no ${size}x${size} icon in $prefix"
    fi
  done
done
[ "$failures" = 0 ]
