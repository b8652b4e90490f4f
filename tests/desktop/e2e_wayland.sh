#!/usr/bin/env bash
# End-to-end test of the real binary on a Wayland compositor (weston's headless backend), with
# no X server for the program at all. A Wayland client cannot be sent keys from outside, so cases
# 1-4 need no typing: the protocol log (WAYLAND_DEBUG) shows which windows were made, and signals
# stand in for the user where one must end the program. Case 5 types: weston then runs in a window
# of an X server that only it uses, and takes the keys sent there into its own seat; the program
# still sees Wayland alone, and its windows are read through the accessibility bus.
set -euo pipefail

mirevo=$(realpath "${1:?usage: e2e_wayland.sh path/to/mirevo}")

# Qt 6.4's Wayland client now and then aborts in libwayland under load ("wl_proxy_unref:
# Assertion"), a race between its event thread and the main thread that later Qt releases fixed.
# A run that fails that way (status 3) is tried once more; any other failure counts at once.
if [ -z "${MIREVO_E2E_WAYLAND_RETRY:-}" ]; then
  export MIREVO_E2E_WAYLAND_RETRY=1
  status=0
  bash "$0" "$@" || status=$?
  if [ "$status" -eq 3 ]; then
    echo "# Qt's Wayland client hit its known race; the whole test once more"
    status=0
    bash "$0" "$@" || status=$?
    [ "$status" -ne 3 ] || status=1
  fi
  exit "$status"
fi

if ! command -v weston >/dev/null; then
  echo "SKIP: weston is not installed (Debian: weston)"
  exit 77
fi

# The preview from the keyboard (case 5) runs this script again on an X server of its own, which
# only the compositor uses: weston's X11 backend takes the keys sent there into its own seat.
xdisplay=${DISPLAY:-}
here=$(cd "$(dirname "$0")" && pwd)
unset DISPLAY QT_QPA_PLATFORM
# Under the sanitizers: Qt's Wayland plugin keeps allocations until exit, and only a full stack
# names the library, which the leak suppressions need.
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"; fi
scratch=$(mktemp -d)
runtime=$scratch/runtime
mkdir -m 0700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
socket=mirevo-e2e-$$
pid=
compositor=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$compositor" ] && kill "$compositor" 2>/dev/null || true
  chmod -R u+w "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${log:-}" ] && grep -q "wl_proxy_unref: Assertion" "$log" 2>/dev/null; then exit 3; fi
  exit 1
}

. "$(dirname "$0")/e2e_lib.sh"

if [ -n "${MIREVO_E2E_WAYLAND_KEYS:-}" ]; then
  DISPLAY=$xdisplay weston --backend=x11-backend.so --use-pixman --socket="$socket" --idle-time=0 \
    --width=1024 --height=768 >"$scratch/weston.log" 2>&1 &
else
  weston --backend=headless-backend.so --socket="$socket" --idle-time=0 --width=1024 \
    --height=768 >"$scratch/weston.log" 2>&1 &
fi
compositor=$!
# Waited for as long as a busy machine may take to start weston; only its end stops the wait.
for _ in $(seq 600); do
  [ -S "$runtime/$socket" ] && break
  kill -0 "$compositor" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$runtime/$socket" ]; then
  echo "SKIP: weston did not start here: $(tail -3 "$scratch/weston.log")"
  exit 77
fi
export WAYLAND_DISPLAY=$socket

# Starts mirevo in the background with the protocol log in $log, which exists from here on.
start() {
  log=$PWD/wayland.log
  : >"$log"
  WAYLAND_DEBUG=client "$mirevo" "$@" </dev/null >>"$log" 2>&1 &
  pid=$!
}

# The progress window's title; the program's boxes are titled with its name alone.
progress_title='Replacing strings - mirevo'

# The number of windows with that exact title made so far.
windows_titled() {
  grep -c "xdg_toplevel@[0-9]*\.set_title(\"$1\")" "$log" || true
}

# Waits up to two minutes until `windows_titled TITLE` reaches COUNT.
wait_windows() {
  local title=$1 count=$2
  for _ in $(seq 1200); do
    [ "$(windows_titled "$title")" -ge "$count" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "no window '$title' (#$count) appeared: $(grep -v '^\[' "$log" | tail -5)"
}

# Whether the COUNT-th window titled TITLE has had the keyboard (the compositor's enter on its
# surface) since its title was set and after line AFTER of the protocol log. The surface is found
# through the toplevel that got the title; object numbers are reused, so the latest counts.
has_keyboard() {
  awk -v title="$1" -v count="$2" -v after="${3:-0}" '
    /get_xdg_surface\(new id xdg_surface@/ {
      x = $0; sub(/.*new id /, "", x); sub(/,.*/, "", x)
      w = $0; sub(/.*, wl_surface@/, "wl_surface@", w); sub(/\).*/, "", w)
      surface[x] = w
    }
    /get_toplevel\(new id xdg_toplevel@/ {
      x = $0; sub(/.*-> /, "", x); sub(/\.get_toplevel.*/, "", x)
      t = $0; sub(/.*new id /, "", t); sub(/\).*/, "", t)
      toplevel[t] = surface[x]
    }
    /xdg_toplevel@[0-9]+\.set_title\(/ && index($0, ".set_title(\"" title "\")") {
      t = $0; sub(/.*-> /, "", t); sub(/\.set_title.*/, "", t)
      if (++seen == count) want = toplevel[t]
    }
    want != "" && NR > after && /wl_keyboard@[0-9]+\.enter\(/ && index($0, " " want ",") {
      found = 1
      exit
    }
    END { exit !found }' "$log"
}

# Waits until the COUNT-th window titled TITLE has the keyboard (after line AFTER of the log):
# keys sent before would be lost.
wait_keyboard() {
  local title=$1 count=$2 after=${3:-0}
  wait_windows "$title" "$count"
  for _ in $(seq 1200); do
    has_keyboard "$title" "$count" "$after" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the window '$title' (#$count) never got the keyboard: $(grep -v '^\[' "$log" | tail -5)"
}

# Waits for the program to end and puts its exit status into $status.
wait_exit() {
  for _ in $(seq 1200); do
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      pid=
      return 0
    fi
    sleep 0.1
  done
  fail "mirevo did not end in $PWD: $(grep -v '^\[' "$log" | tail -5)"
}

# 5. The preview, opened with the keyboard: it lists the file that would change and no other, Back
# leaves the files and the dialog as they were, and Run from a second preview changes them. The
# keys go in through the compositor's seat; the window's list is read as a screen reader reads it.
keys() { DISPLAY=$xdisplay xdotool key --delay 20 "$@"; }
typed() { DISPLAY=$xdisplay xdotool type --delay 20 "$1"; }
accessible() { "$python_dbus" "$here/a11y_names.py" 2>/dev/null || true; }
# Waits up to a minute until an accessible line ends in TEXT.
wait_accessible() {
  for _ in $(seq 600); do
    accessible | grep -qF -- "$1" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "nothing accessible reads '$1': $(accessible | tail -20)"
}
preview_case() {
  mkdir "$scratch/preview"
  cd "$scratch/preview"
  printf 'the colour grey\n' >a.txt
  printf 'nothing to change\n' >b.txt
  printf 'colour color\ngrey gray\n' >pairs.rep
  export XDG_STATE_HOME=$scratch/state QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  DISPLAY=$xdisplay xdotool search --class weston windowfocus --sync >/dev/null
  start
  wait_keyboard "Parameter Error" 1
  keys Return
  wait_keyboard "Please supply parameter" 1
  wait_accessible "dialog: Please supply parameter"
  # The focus starts in the first empty field, the target pattern; Alt+F reaches the pair file.
  typed '*.txt'
  keys alt+f
  typed pairs.rep
  keys alt+p
  wait_keyboard Preview 1
  wait_accessible "tree item: a.txt"
  wait_accessible "label: 2 replacements would be made in 1 file"
  ! accessible | grep -qF "tree item: b.txt" || fail "the preview lists a file that would not change"
  back=$(wc -l <"$log")
  keys Escape
  for _ in $(seq 600); do accessible | grep -qF "dialog: Preview" || break; sleep 0.1; done
  accessible | grep -qF "dialog: Preview" && fail "Back left the preview open"
  accessible | grep -qF "dialog: Please supply parameter" || fail "Back closed the parameter dialog"
  expect_content a.txt 'the colour grey'
  # The compositor hands the keyboard back to the dialog once the preview has gone.
  wait_keyboard "Please supply parameter" 1 "$back"
  keys alt+p
  wait_keyboard Preview 2
  wait_accessible "tree item: a.txt"
  keys alt+r
  wait_exit
  [ "$status" = 0 ] || fail "the run from the preview ended with status $status: $(grep -v '^\[' "$log" | tail -5)"
  expect_content a.txt 'the color gray'
  expect_content b.txt 'nothing to change'
  expect_content pairs.rep "$(printf 'colour color\ngrey gray')"
  echo "ok 5 - the preview from the keyboard on Wayland: listed, back, run"
}
if [ -n "${MIREVO_E2E_WAYLAND_KEYS:-}" ]; then
  preview_case
  exit 0
fi

# 1. A completed run from the command line shows its window natively and closes it by itself.
mkdir "$scratch/run"
cd "$scratch/run"
make_colour_files 200
start '*.txt' pairs.rep
wait_exit
[ "$status" = 0 ] || fail "the run ended with status $status: $(grep -v '^\[' "$log" | tail -5)"
[ "$(windows_titled "$progress_title")" = 1 ] || fail "the progress window was not made on Wayland"
grep -q 'xdg_toplevel@[0-9]*\.configure(' "$log" || fail "the compositor never configured the window"
expect_content f1.txt 'color 1'
expect_content f200.txt 'color 200'
echo "ok 1 - a completed run on Wayland"

# 2. Ctrl-C during a long run: the interrupted status, every file whole. strace holds each file's
# final rename back, so the run lasts whatever the machine's speed.
if command -v strace >/dev/null; then
  mkdir "$scratch/stop"
  cd "$scratch/stop"
  make_colour_files 20
  log=$PWD/wayland.log
  # LeakSanitizer cannot work under ptrace.
  # Started in the background, it would find SIGINT ignored, and keep it so.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" WAYLAND_DEBUG=client \
    env --default-signal=INT strace -f -qq -o /dev/null -e trace=renameat,renameat2 \
    -e inject=renameat,renameat2:delay_enter=300000 "$mirevo" '*.txt' pairs.rep </dev/null >"$log" 2>&1 &
  pid=$!
  wait_windows "$progress_title" 1
  # Once the run works, and its stop signals are in place.
  wait_first_change
  kill -0 "$pid" 2>/dev/null || fail "the long run was over before it could be stopped"
  # To mirevo itself: strace would detach on it.
  child=$(cat "/proc/$pid/task/$pid/children")
  kill -INT $child
  wait_exit
  [ "$status" = 130 ] || fail "the stopped run ended with status $status"
  expect_stopped_whole 20 "Ctrl-C"
  echo "ok 2 - Ctrl-C stops a long run on Wayland"
else
  echo "ok 2 # SKIP strace is not installed"
fi

# 3. A read-only file: the failure box over the window; the window stays after it.
mkdir "$scratch/fail"
cd "$scratch/fail"
printf 'colour\n' >locked.txt
chmod 0444 locked.txt
printf 'colour color\n' >pairs.rep
start '*.txt' pairs.rep
wait_windows "$progress_title" 1
wait_windows mirevo 1
kill -0 "$pid" 2>/dev/null || fail "mirevo ended while its failure box was up"
kill -TERM "$pid"
wait_exit
[ "$status" = 1 ] || fail "the failed run ended with status $status"
expect_content locked.txt 'colour'
echo "ok 3 - a read-only file stops the run behind its box on Wayland"

# 4. No file matches: an information box after the progress window.
mkdir "$scratch/none"
cd "$scratch/none"
printf 'colour color\n' >pairs.rep
start '*.html' pairs.rep
wait_windows mirevo 1
[ "$(windows_titled "$progress_title")" = 1 ] || fail "no progress window before the box"
# Nothing is left to stop once the window has gone: a signal ends the program as usual.
kill -TERM "$pid"
wait_exit
[ "$status" = 143 ] || fail "the box did not leave SIGTERM to end the program: status $status"
echo "ok 4 - no matching file is told in a box on Wayland"

# 6. The progress window's summary on Wayland, at 200 %: once every file is done the window stays
# a few seconds, then goes by itself (the surface destroyed), status 0.
mkdir "$scratch/summary"
cd "$scratch/summary"
make_colour_files 5
QT_SCALE_FACTOR=2 start '*.txt' pairs.rep
wait_windows "$progress_title" 1
wait_colour_files_done 5
# The summary stays five seconds after the last file.
kill -0 "$pid" 2>/dev/null || fail "the window went without its summary"
grep -q 'xdg_toplevel@[0-9]*\.destroy()' "$log" && fail "the window was gone before its summary"
wait_exit
[ "$status" = 0 ] || fail "the run ended with status $status"
grep -q 'xdg_toplevel@[0-9]*\.destroy()' "$log" || fail "the window was never closed"
echo "ok 6 - a completed run's summary, then the window closes by itself, at 200 % on Wayland"

# 5. (above) on an X server and a session bus of its own. A sanitized build starts too slowly
# for the windows' waits there.
if ldd "$mirevo" 2>/dev/null | grep -q 'lib[at]san'; then
  echo "ok 5 # SKIP a sanitizer build"
  exit 0
fi
python_dbus=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import dbus' 2>/dev/null; then
    python_dbus=$candidate
    break
  fi
done
missing=
for tool in xvfb-run xdotool dbus-run-session; do command -v "$tool" >/dev/null || missing+=" $tool"; done
[ -n "$python_dbus" ] || missing+=" python3-dbus"
[ -f /usr/share/dbus-1/services/org.a11y.Bus.service ] || missing+=" at-spi2-core"
if [ -n "$missing" ]; then
  echo "ok 5 # SKIP not installed:$missing"
  exit 0
fi
status=0
MIREVO_E2E_WAYLAND_KEYS=1 python_dbus=$python_dbus \
  xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  dbus-run-session -- bash "$here/$(basename "$0")" "$mirevo" || status=$?
[ "$status" = 77 ] && echo "ok 5 # SKIP weston did not start on its own X server"
[ "$status" = 0 ] || [ "$status" = 77 ] || exit "$status"
