#!/usr/bin/env bash
# Which front end the real program uses, and that a run in the terminal never loads Qt (nor,
# without a prompt, the line-editing library): the libraries opened (strace), the message when the desktop cannot be used, and a terminal run
# with a display present (under a pseudo-terminal).
#
#   front_end_choice.sh path/to/mirevo [other-version.so no-entry.so]
#
# The program is the build tree's or an installation's, with its module beside it; the two
# optional modules are stand-ins that it must refuse.
set -euo pipefail

mirevo=$(realpath "${1:?usage: front_end_choice.sh path/to/mirevo [other-version.so no-entry.so]}")
other_version=${2:-}
no_entry=${3:-}
for tool in strace python3 script; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

scratch=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"
unset DISPLAY WAYLAND_DISPLAY MIREVO_FRONTEND QT_QPA_PLATFORM
# LeakSanitizer cannot run under ptrace.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Something listening where a Wayland compositor would: enough for the program to count a
# display as present. It never answers, so a program that starts Qt on it shows up as a hang.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1]); s.listen(8)
while True: time.sleep(60)' "$scratch/wayland-fake" &
server=$!
# Waited for as long as a busy machine may take to start python.
for _ in $(seq 600); do [ -S "$scratch/wayland-fake" ] && break; sleep 0.1; done
[ -S "$scratch/wayland-fake" ] || fail "the fake display did not start"

# A copy of the program without its module, and copies with a module it must not use.
mkdir -p alone/bin
cp "$mirevo" alone/bin/mirevo
with_module() {  # NAME MODULE-FILE
  mkdir -p "$1/bin" "$1/lib/mirevo"
  cp "$mirevo" "$1/bin/mirevo"
  cp "$2" "$1/lib/mirevo/mirevo-desktop.so"
}
echo "not a library" >not-a-library.so
with_module broken not-a-library.so
[ -z "$other_version" ] || with_module other-version "$other_version"
[ -z "$no_entry" ] || with_module no-entry "$no_entry"

# run LABEL EXPECTED-STDERR-PART PROGRAM [ARGS...] with the environment already set: a one-file
# run that must rewrite the file and succeed; records the libraries it opened.
run() {
  local label=$1 expected=$2
  shift 2
  printf 'colour\n' >t.txt
  printf 'colour color\n' >pairs.rep
  local status=0
  timeout 20 strace -f -qq -e trace=openat -o trace.log "$@" t.txt pairs.rep </dev/null \
    >out.log 2>err.log || status=$?
  [ "$status" = 0 ] || fail "$label: status $status: $(cat err.log)"
  [ "$(cat t.txt)" = color ] || fail "$label: the file was not rewritten"
  if [ -z "$expected" ]; then
    [ ! -s err.log ] || fail "$label: unexpected message: $(cat err.log)"
  else
    [ "$(grep -c . err.log)" = 1 ] || fail "$label: expected one line on stderr, got: $(cat err.log)"
    grep -qF "$expected" err.log || fail "$label: expected '$expected', got: $(cat err.log)"
  fi
}

# Neither Qt nor the prompts' line editing: a run that asks nothing loads neither.
no_qt() {
  if grep -v ENOENT trace.log | grep -q 'libQt'; then
    fail "$1: Qt was loaded: $(grep libQt trace.log | head -3)"
  fi
  if grep -v ENOENT trace.log | grep -qE 'libedit|mirevo-lineedit'; then
    fail "$1: the line-editing library was loaded: $(grep -E 'libedit|lineedit' trace.log | head -3)"
  fi
}

# --version and --help, and a run in the terminal, load no Qt library even with a display.
for option in --version --help; do
  WAYLAND_DISPLAY=$scratch/wayland-fake strace -f -qq -e trace=openat -o trace.log "$mirevo" \
    "$option" </dev/null >/dev/null 2>&1 || fail "$option failed"
  no_qt "$option"
done
WAYLAND_DISPLAY=$scratch/wayland-fake run "--console" "" "$mirevo" --console
no_qt "--console"
WAYLAND_DISPLAY=$scratch/wayland-fake MIREVO_FRONTEND=console run "MIREVO_FRONTEND=console" "" "$mirevo"
no_qt "MIREVO_FRONTEND=console"
run "no display, no terminal" "" "$mirevo"
no_qt "no display"
echo "ok - no Qt and no line editing for --version, --help, --console, MIREVO_FRONTEND=console, no display"

# The desktop wanted but not to be had: the terminal does the run, and says why once.
run "--desktop, no display" "no display answers" "$mirevo" --desktop
MIREVO_FRONTEND=desktop run "MIREVO_FRONTEND=desktop, no display" "no display answers" "$mirevo"
WAYLAND_DISPLAY=$scratch/wayland-fake run "module missing" \
  "the desktop front end is not installed" alone/bin/mirevo
WAYLAND_DISPLAY=$scratch/wayland-fake run "module broken" \
  "the desktop front end cannot be loaded" broken/bin/mirevo --desktop
if [ -n "$other_version" ]; then
  WAYLAND_DISPLAY=$scratch/wayland-fake run "module of another version" \
    "the desktop front end is version 0.0.0-other" other-version/bin/mirevo --desktop
fi
if [ -n "$no_entry" ]; then
  WAYLAND_DISPLAY=$scratch/wayland-fake run "module without the entry point" \
    "the desktop front end is not a mirevo module" no-entry/bin/mirevo --desktop
fi
MIREVO_FRONTEND=gui run "unknown MIREVO_FRONTEND" "MIREVO_FRONTEND is 'gui'" "$mirevo"
echo "ok - the terminal runs when the desktop cannot, with one line saying why"

# Started from a terminal with a display present, the terminal is used.
printf 'colour\n' >t.txt
printf 'colour color\n' >pairs.rep
WAYLAND_DISPLAY=$scratch/wayland-fake TERM=dumb timeout 20 script -qec \
  "strace -f -qq -e trace=openat -o trace.log '$mirevo' t.txt pairs.rep" /dev/null \
  </dev/null >tty.log 2>&1 || fail "terminal run: $(cat tty.log)"
[ "$(cat t.txt)" = color ] || fail "terminal run: the file was not rewritten: $(cat tty.log)"
no_qt "terminal run"
echo "ok - a run from a terminal uses the terminal with a display present"
