#!/usr/bin/env bash
# Installs the Debian packages that building and testing mirevo need, when they are missing.
set -euo pipefail
packages=(build-essential cmake pkg-config libedit-dev libgtest-dev qt6-base-dev)
[ "${1:-}" = "--tests" ] && packages+=(xvfb xauth xdotool python3 strace)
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
