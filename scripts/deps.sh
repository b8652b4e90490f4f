#!/usr/bin/env bash
# Installs the Debian packages a command of the README needs, when they are missing: as root
# directly, otherwise through sudo where it may be used without a password prompt. Where neither
# is possible it installs nothing, prints one command to run as root and exits with status 1;
# that command holds every package that either README command lacks (example.sh and test.sh), so
# that a user without sudo goes to root once.
#
#   scripts/deps.sh [--example|--tests|--package|--ci]    (--example when none is given)
set -euo pipefail
# The example: the compiler, the three libraries (PCRE2 for --regex) and Qt for the desktop module.
example=(build-essential cmake pkg-config libacl1-dev libedit-dev libpcre2-dev qt6-base-dev)
# The tests add GoogleTest; qt6-wayland, the desktop's Wayland platform; the X and Wayland
# servers and the tools that drive them; strace for the fault tests and patch for the diff's
# check; acl and attr for access lists and attributes; dbus, at-spi2-core and python3-dbus, with
# which the Wayland test reads its windows as a screen reader.
tests=(libgtest-dev qt6-wayland xvfb xauth xdotool xclip x11-utils openbox weston strace python3
  patch acl attr dbus at-spi2-core python3-dbus)
package=(dpkg-dev lintian desktop-file-utils appstream)
# CI also loads every core while it runs the suite a second time.
ci=(stress-ng)

readme=("${example[@]}" "${tests[@]}")
case "${1:---example}" in
  --example) wanted=("${example[@]}") ;;
  --tests) wanted=("${readme[@]}") ;;
  --package) wanted=("${example[@]}" "${package[@]}") readme+=("${package[@]}") ;;
  --ci) wanted=("${readme[@]}" "${ci[@]}") readme+=("${ci[@]}") ;;
  *)
    echo "usage: scripts/deps.sh [--example|--tests|--package|--ci]" >&2
    exit 2
    ;;
esac

# missing PACKAGE...: the ones dpkg does not know as installed.
missing() {
  local pkg
  for pkg; do
    dpkg -s "$pkg" >/dev/null 2>&1 || echo "$pkg"
  done
}
mapfile -t need < <(missing "${wanted[@]}")
((${#need[@]})) || exit 0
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
    mapfile -t all < <(missing "${readme[@]}")
    {
      echo "mirevo: these Debian packages are missing: ${need[*]}"
      echo "They cannot be installed from here: $why."
      echo "Run this as root (it also installs what the other command of the README needs), then"
      echo "start again:"
      echo
      echo "    apt-get update && apt-get install -y -q --no-install-recommends ${all[*]}"
    } >&2
    exit 1
  fi
fi
echo "mirevo: installing the Debian packages ${need[*]}" >&2
# sudo clears the environment, so the setting goes in through env.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "${need[@]}"
