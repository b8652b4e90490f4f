#!/usr/bin/env bash
# Without a usable display the terminal front end takes over: no crash, no hang, and the exit
# statuses of the terminal. Covers no display at all, an X display nobody serves and a Wayland
# name without a compositor.
set -euo pipefail

mirevo=$(realpath "${1:?usage: no_display.sh path/to/mirevo}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A display number no server listens on.
display=:$((90 + RANDOM % 9))
while [ -e "/tmp/.X11-unix/X${display#:}" ]; do display=":$((${display#:} + 1))"; done

run() {
  local label=$1
  shift
  printf 'colour\n' >t.txt
  printf 'colour color\n' >pairs.rep
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$scratch" "$@" \
    timeout 20 "$mirevo" '*.txt' pairs.rep </dev/null >out.log 2>&1 || status=$?
  [ "$status" = 0 ] || fail "$label: status $status: $(cat out.log)"
  [ "$(cat t.txt)" = color ] || fail "$label: the file was not rewritten"
  # Without arguments and without a terminal nobody can be asked: usage status, no window.
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$scratch" "$@" \
    timeout 20 "$mirevo" </dev/null >out.log 2>&1 || status=$?
  [ "$status" = 2 ] || fail "$label, no arguments: status $status: $(cat out.log)"
  echo "ok - $label"
}

run "no display set"
run "an X display nobody serves" DISPLAY="$display"
run "a Wayland name without a compositor" WAYLAND_DISPLAY=wayland-none
run "both, neither usable" DISPLAY="$display" WAYLAND_DISPLAY=wayland-none
