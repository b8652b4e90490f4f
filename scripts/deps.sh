#!/usr/bin/env bash
# Installs the Debian packages that building and testing mirevo need, when they are missing.
set -euo pipefail
# qt6-wayland is the desktop's Wayland platform; without it only X11 displays are used.
packages=(build-essential cmake pkg-config libacl1-dev libedit-dev libgtest-dev qt6-base-dev
  qt6-wayland)
case "${1:-}" in
  --tests) packages+=(xvfb xauth xdotool x11-utils openbox weston strace python3 acl attr) ;;
  --package) packages+=(dpkg-dev lintian desktop-file-utils appstream) ;;
esac
need=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
((${#need[@]})) || exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
