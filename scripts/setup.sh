#!/usr/bin/env bash
# Installs everything the build, the tests and a local run need (Debian 12, as root).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev g++-mingw-w64-x86-64-posix libicu-dev
  # the desktop window and its page
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev xdg-utils
  # the window's end-to-end tests: WebKitWebDriver under Xvfb, the clipboard read with GTK from Python,
  # the window titles and the display's properties read from the display (xwininfo, xprop), and a
  # window manager that minimizes windows and keeps them on workspaces
  webkit2gtk-driver xvfb python3-gi gir1.2-gtk-3.0 x11-utils openbox
  # the fuzz target: clang with libFuzzer and the sanitizers
  clang-14 libclang-rt-14-dev
  # what the program runs on a native host, and the stand-ins of the tests and the local run
  python3 python3-aiohttp openssl curl ca-certificates coreutils procps iproute2 util-linux
  # the stand-in wsl.exe runs root commands with the distribution's own /etc, never the machine's
  bubblewrap passwd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm build the page. A Node.js of 18 or newer that is already installed (some images
# bring their own, with npm bundled) is used as it is; otherwise Debian's packages are installed.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 18 ] || ! command -v npm >/dev/null; then
  for p in nodejs npm; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root (apt-get install is needed)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
