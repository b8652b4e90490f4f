#!/usr/bin/env bash
# Installs the Debian packages that building and testing mirevo need, when they are missing: as
# root directly, otherwise through sudo where it may be used without a password prompt. Where
# neither is possible it prints the command to run as root and exits with status 1.
set -euo pipefail
# qt6-wayland is the desktop's Wayland platform; without it only X11 displays are used.
packages=(build-essential cmake pkg-config libacl1-dev libedit-dev libgtest-dev qt6-base-dev
  qt6-wayland)
case "${1:-}" in
  # dbus, at-spi2-core and python3-dbus: the Wayland test reads its windows as a screen reader.
  --tests) packages+=(xvfb xauth xdotool xclip x11-utils openbox weston strace python3 acl attr
    dbus at-spi2-core python3-dbus) ;;
  --package) packages+=(dpkg-dev lintian desktop-file-utils appstream) ;;
esac
need=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
((${#need[@]})) || exit 0
install=(apt-get install -y -q --no-install-recommends "${need[@]}")
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  # -n: without a terminal a password prompt would fail, and with one it would stop a script.
  if ! command -v sudo >/dev/null 2>&1; then
    why="you are not root and sudo is not installed"
  elif ! sudo -n true 2>/dev/null; then
    why="you are not root and sudo does not let you in without a password"
  else
    as_root=(sudo -n)
  fi
  if ((${#as_root[@]} == 0)); then
    {
      echo "mirevo: these Debian packages are missing: ${need[*]}"
      echo "They cannot be installed from here: $why. Run this as root, then start again:"
      echo
      echo "    apt-get update && ${install[*]}"
    } >&2
    exit 1
  fi
fi
# sudo clears the environment, so the setting goes in through env.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}"
