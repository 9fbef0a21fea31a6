#!/usr/bin/env bash
# `cmake --install` of a build into a fresh prefix: the program, a desktop entry named after the
# application identifier whose comment is the package description, and the icon in the usual sizes.
#   install_test.sh BUILD_DIR IDENTIFIER DESCRIPTION
set -euo pipefail
build="$1" id="$2" description="$3"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

[ -x "$prefix/bin/sallowfen-desktop" ] || fail "no program in bin"
entry="$prefix/share/applications/$id.desktop"
if [ -f "$entry" ]; then
  [ "$(head -1 "$entry")" = "[Desktop Entry]" ] || fail "the entry does not start with its group"
  grep -qxF "Type=Application" "$entry" || fail "no Type=Application"
  grep -qxF "Name=Sallowfen" "$entry" || fail "no Name"
  grep -qxF "Comment=$description" "$entry" || fail "the comment is not the package description"
  grep -qxF "Icon=$id" "$entry" || fail "the icon is not named after the identifier"
  exec_line="$(grep '^Exec=' "$entry")"
  [ -n "$exec_line" ] || fail "no Exec"
  command -v desktop-file-validate >/dev/null && { desktop-file-validate "$entry" || fail "desktop-file-validate"; }
else
  fail "no desktop entry $id.desktop"
fi
for size in 16 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  if [ -f "$icon" ]; then
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    word=" 0 0 $((size >> 8)) $((size & 255))"
    [ "$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ')" = "$word$word" ] || fail "$icon is not $size x $size"
  else
    fail "no ${size}x${size} icon"
  fi
done
[ "$failures" = 0 ]
