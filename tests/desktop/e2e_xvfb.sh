#!/usr/bin/env bash
# End-to-end test of the real binary on a real X server (Xvfb), driven with xdotool: a start
# without arguments, a completed run from the command line, a run that a read-only file stops, a
# run that matches nothing, the parameter dialog's preview, undo and Browse buttons, the progress
# window's Stop button (mouse and keyboard), its summary at the end, a failure undone from its box,
# the box that names a missing pair file, and with a
# window manager a long run stopped from its close box; the everyday job typed into the dialog
# from the keyboard alone, a stop that tells and undoes, a window that keeps up with many files, and
# a pattern typed with "Regular expressions".
set -euo pipefail

mirevo=$(realpath "${1:?usage: e2e_xvfb.sh path/to/mirevo}")

if [ -z "${MIREVO_E2E_INNER:-}" ]; then
  for tool in xvfb-run xauth xdotool xclip; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (Debian: xvfb xauth xdotool xclip)"
      exit 77
    fi
  done
  export MIREVO_E2E_INNER=1
  # A random first display number keeps parallel runs from picking the same one. -noreset: the
  # server resets when its last client leaves, and a run starting in that moment finds no display
  # and falls back to the terminal.
  exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24 -nolisten tcp -noreset" "$0" "$@"
fi

unset WAYLAND_DISPLAY QT_QPA_PLATFORM
scratch=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  chmod -R u+w "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# A command that fails under set -e says where, instead of ending the script in silence.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

. "$(dirname "$0")/e2e_lib.sh"

# The progress window's title; the program's boxes are titled with its name alone.
progress_title='Replacing strings - mirevo'

# The visible windows titled exactly TITLE, oldest first. xdotool's search takes a regular
# expression and ignores case, so what it finds is checked against the title itself.
windows_titled() {
  local pattern id
  pattern=$(printf '%s' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g')
  for id in $(xdotool search --onlyvisible --name "^$pattern\$" 2>/dev/null | sort -n); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null || true)" = "$1" ] && echo "$id"
  done
  return 0
}

# The states the waits below wait for (see wait_until).
window_shown() { ids=$(windows_titled "$1") && [ -n "$ids" ]; }
no_window_titled() { [ -z "$(windows_titled "$1")" ]; }
has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$1" ]; }
preview_gone_after_run() {
  no_window_titled Preview && return 0
  { timeout 120 xdotool windowfocus --sync "$1" && xdotool key alt+r; } 2>/dev/null || true
  return 1
}
program_ended() {
  kill -0 "$pid" 2>/dev/null && return 1
  status=0
  wait "$pid" || status=$?
  pid=
}

# The visible windows titled TITLE, once there is one.
wait_window() {
  local ids
  wait_until window_shown "$1" || fail "no window titled '$1' appeared"
  echo "$ids"
}

# Waits until no window titled TITLE is left.
wait_gone() { wait_until no_window_titled "$1" || fail "the window titled '$1' did not go"; }

# Waits until WINDOW has the keyboard's focus, which a new window of the program takes by itself.
wait_focused() { wait_until has_focus "$1" || fail "the window $1 never took the keyboard's focus"; }

# Run (Alt+R) in the preview PREVIEW, which takes it once it has gone through the files: the key
# is sent again until the preview has gone.
run_from_preview() {
  wait_until preview_gone_after_run "$1" || fail "Run in the preview did not start the run"
}

# Waits for the program to end and puts its exit status into $status.
wait_exit() { wait_until program_ended || fail "mirevo did not end"; }

# Focuses the window and waits until it has the focus; a window that has gone meanwhile would
# keep xdotool waiting for ever, so the wait is bounded and then fails with its name.
focus() {
  timeout 120 xdotool windowfocus --sync "$1" || fail "the window $1 could not be focused (gone?)"
}

keys_to() {
  local window=$1
  shift
  focus "$window"
  xdotool key --delay 20 "$@"
}

type_to() {
  focus "$1"
  xdotool type --delay 20 "$2"
}

box_alone() {
  local windows
  windows=$(windows_titled mirevo)
  [ "$(echo "$windows" | grep -c .)" = 1 ] && no_window_titled "$progress_title" && box=$windows
}
box_over_progress() {
  progress=$(windows_titled "$progress_title" | tail -1)
  box=$(windows_titled mirevo | tail -1)
  [ -n "$progress" ] && [ -n "$box" ]
}
box_gone() { ! windows_titled mirevo | grep -qx "$1"; }

# Starts mirevo without arguments, answers "Parameter Error" and puts the parameter dialog into
# $dialog.
start_at_dialog() {
  "$mirevo" </dev/null >out.log 2>&1 &
  pid=$!
  box=$(wait_window 'Parameter Error' | tail -1)
  keys_to "$box" Return
  dialog=$(wait_window 'Please supply parameter' | tail -1)
}

# Waits until a box titled "mirevo" is the program's only window, the progress window gone, and
# puts it into $box; fails with the message $1 otherwise.
wait_box_alone() {
  box=
  wait_until box_alone || fail "$1"
}

# The progress window and the newest box over it, once both are shown; puts them into $progress
# and $box.
wait_box_over_progress() { wait_until box_over_progress || fail "no box over the progress window"; }

# Waits until the box BOX is no longer shown.
wait_box_gone() { wait_until box_gone "$1" || fail "the box $1 did not close"; }

# 1. No arguments: "Parameter Error", then the parameter dialog; the typed values run.
mkdir "$scratch/ask"
cd "$scratch/ask"
printf 'the cat sat\n' >a.txt
printf 'the cat\n' >b.txt
printf 'cat dog\n' >pairs.rep
start_at_dialog
# The focus starts in the first empty field, the target pattern; Alt+F reaches the pair file.
type_to "$dialog" '*.txt'
keys_to "$dialog" alt+f
type_to "$dialog" 'pairs.rep'
keys_to "$dialog" Return
wait_exit
[ "$status" = 0 ] || fail "the run from the dialog ended with status $status: $(cat out.log)"
expect_content a.txt 'the dog sat'
expect_content b.txt 'the dog'
expect_content pairs.rep 'cat dog'
echo "ok 1 - start without arguments, parameters typed into the dialog"

# 2. A completed run from the command line closes its window by itself.
mkdir "$scratch/run"
cd "$scratch/run"
# The window stays with its summary for five seconds after the last file, so it cannot be missed.
make_colour_files 3000
"$mirevo" '*.txt' pairs.rep </dev/null >out.log 2>&1 &
pid=$!
wait_window "$progress_title" >/dev/null
wait_exit
[ "$status" = 0 ] || fail "the command-line run ended with status $status: $(cat out.log)"
expect_content f1.txt 'color 1'
expect_content f3000.txt 'color 3000'
echo "ok 2 - a completed run closes its window by itself"

# 3. A read-only file stops the run: the box, then the window stays until Esc; status 1.
mkdir "$scratch/fail"
cd "$scratch/fail"
printf 'colour\n' >locked.txt
chmod 0444 locked.txt
printf 'colour color\n' >pairs.rep
"$mirevo" '*.txt' pairs.rep </dev/null >out.log 2>&1 &
pid=$!
wait_box_over_progress
keys_to "$box" Return
wait_box_gone "$box"
[ "$(windows_titled "$progress_title")" = "$progress" ] || fail "the progress window did not stay open"
kill -0 "$pid" 2>/dev/null || fail "mirevo ended before the window was closed"
keys_to "$progress" Escape
wait_exit
[ "$status" = 1 ] || fail "the failed run ended with status $status"
expect_content locked.txt 'colour'
echo "ok 3 - a read-only file stops the run behind the failure box"

# 4. No file matches: the progress window goes, then a box says so; status 1.
mkdir "$scratch/none"
cd "$scratch/none"
printf 'colour\n' >a.txt
printf 'colour color\n' >pairs.rep
"$mirevo" '*.html' pairs.rep </dev/null >out.log 2>&1 &
pid=$!
wait_box_alone "no box alone after the progress window"
kill -0 "$pid" 2>/dev/null || fail "mirevo ended before its box was closed"
# Enter goes back to the dialog with every value kept: only the pattern is corrected.
keys_to "$box" Return
dialog=$(wait_window 'Please supply parameter' | tail -1)
keys_to "$dialog" alt+t ctrl+a
type_to "$dialog" '*.txt'
keys_to "$dialog" Return
wait_exit
[ "$status" = 0 ] || fail "the run corrected in the dialog ended with status $status: $(cat out.log)"
expect_content a.txt 'color'
# Esc in that box ends the program: status 1.
"$mirevo" '*.html' pairs.rep </dev/null >out.log 2>&1 &
pid=$!
wait_box_alone "no box alone after the second progress window"
keys_to "$box" Escape
wait_exit
[ "$status" = 1 ] || fail "the run that matched nothing ended with status $status"
echo "ok 4 - no matching file is told in a box after the window; Enter goes back to the dialog"

# 6-8. The parameter dialog's additions, with their own state directory: preview and run
# (keeping backups), preview and back, and the last run undone from the dialog.
additions_start() {
  "$mirevo" </dev/null >out.log 2>&1 &
  pid=$!
  box=$(wait_window 'Parameter Error' | tail -1)
  keys_to "$box" Return
  dialog=$(wait_window 'Please supply parameter' | tail -1)
}
# Alt+U in the dialog: puts its question (a box titled with the program's name) into $question.
ask_undo_last() {
  keys_to "$dialog" alt+u
  question=
  for _ in $(seq 600); do
    question=$(windows_titled mirevo | tail -1)
    [ -n "$question" ] && break
    sleep 0.1
  done
  [ -n "$question" ] || fail "Undo last run asked nothing"
}
additions_fill() {
  type_to "$dialog" '*.txt'
  keys_to "$dialog" alt+f
  type_to "$dialog" 'pairs.rep'
}
export XDG_STATE_HOME=$scratch/state
mkdir "$scratch/additions"
cd "$scratch/additions"
printf 'the colour grey\n' >a.txt
printf 'colour here\n' >b.txt
printf 'colour color\ngrey gray\n' >pairs.rep

additions_start
additions_fill
keys_to "$dialog" alt+p
preview=$(wait_window 'Preview' | tail -1)
wait_focused "$preview"
keys_to "$preview" Escape
wait_gone Preview
[ -n "$(windows_titled 'Please supply parameter')" ] || fail "going back from the preview closed the dialog"
expect_content a.txt 'the colour grey'
keys_to "$dialog" Escape
wait_exit
[ "$status" = 0 ] || fail "cancelled after the preview with status $status"
expect_content a.txt 'the colour grey'
[ ! -e "$scratch/state/mirevo" ] || fail "a preview made the backup directory"
echo "ok 6 - preview and back: nothing changed"

additions_start
additions_fill
keys_to "$dialog" alt+p
preview=$(wait_window 'Preview' | tail -1)
run_from_preview "$preview"
wait_exit
[ "$status" = 0 ] || fail "the run from the preview ended with status $status: $(cat out.log)"
expect_content a.txt 'the color gray'
expect_content b.txt 'color here'
runs=$(find "$scratch/state/mirevo/backups" -mindepth 1 -maxdepth 1 -type d)
[ "$(echo "$runs" | grep -c .)" = 1 ] || fail "expected one run's backups, found: $runs"
[ "$(stat -c %a "$scratch/state/mirevo" "$scratch/state/mirevo/backups" "$runs" | sort -u)" = 700 ] ||
  fail "the backup directories are not private"
echo "ok 7 - preview and run, with the originals kept"

# b.txt is edited after the run: the undo must leave it alone.
printf 'my own edit\n' >b.txt
additions_start
ask_undo_last
keys_to "$question" Return
answer=
for _ in $(seq 1200); do
  answer=$(windows_titled mirevo | grep -vx "$question" | tail -1 || true)
  [ -n "$answer" ] && break
  sleep 0.1
done
[ -n "$answer" ] || fail "the undo showed no outcome"
keys_to "$answer" Return
wait_box_gone "$answer"
keys_to "$dialog" Escape
wait_exit
[ "$status" = 0 ] || fail "cancelled after the undo with status $status"
expect_content a.txt 'the colour grey'
expect_content b.txt 'my own edit'
echo "ok 8 - the last run undone from the dialog; the file edited since left alone"

# 14. Browse, by its mnemonic, for the target directory and then for the pair file: a path typed
# into each chooser and accepted lands in its field, which the run then takes. The dialog starts
# in a directory with its own file and no pair file, so only the chosen ones can make the run.
mkdir -p "$scratch/browse/start" "$scratch/browse/chosen dir" "$scratch/browse/pairs here"
cd "$scratch/browse/start"
printf 'colour\n' >start.txt
printf 'the colour\n' >"$scratch/browse/chosen dir/a.txt"
printf 'colour color\n' >"$scratch/browse/pairs here/my pairs.rep"
additions_start
type_to "$dialog" '*.txt'
for chooser in "alt+b|Target directory|$scratch/browse/chosen dir" \
  "alt+w|Replace-String File|$scratch/browse/pairs here/my pairs.rep"; do
  IFS='|' read -r key title path <<<"$chooser"
  # The chooser before has gone (below), so the dialog takes the key; sent once, since twice would
  # open a second chooser.
  keys_to "$dialog" "$key"
  window=$(wait_window "$title" | tail -1)
  wait_focused "$window"
  # Whatever the chooser put in its name field gives way to the whole path.
  keys_to "$window" ctrl+a
  type_to "$window" "$path"
  keys_to "$window" Return
  for _ in $(seq 1200); do
    [ -z "$(windows_titled "$title")" ] && break
    sleep 0.1
  done
  [ -z "$(windows_titled "$title")" ] || fail "the chooser '$title' did not take '$path'"
done
keys_to "$dialog" Return
wait_exit
[ "$status" = 0 ] || fail "the run with the chosen paths ended with status $status: $(cat out.log)"
expect_content "$scratch/browse/chosen dir/a.txt" 'the color'
expect_content start.txt 'colour'
echo "ok 14 - Browse by its mnemonic: the chosen directory and pair file in their fields"

# 15. A run from the dialog keeps the newest 5 runs' backups: of five earlier runs (made with
# --backup on the terminal) the oldest goes; a link among them, to a directory of files laid out
# as a run's, is left with all it leads to.
export XDG_STATE_HOME=$scratch/prune-state
backups=$XDG_STATE_HOME/mirevo/backups
mkdir -p "$backups"
mkdir "$scratch/prune"
cd "$scratch/prune"
printf 'colour color\n' >pairs.rep
for n in 1 2 3 4 5 6; do
  printf 'colour %s\n' "$n" >"old$n.txt"
  dir=$backups/20240101-00000$n-00
  [ "$n" = 6 ] && dir=$scratch/prune/valuable
  env -u DISPLAY "$mirevo" --backup="$dir" "old$n.txt" pairs.rep </dev/null >>out.log 2>&1 ||
    fail "the terminal run with --backup=$dir failed: $(cat out.log)"
done
printf 'mine\n' >valuable/precious
ln -s "$scratch/prune/valuable" "$backups/20230101-000000-00"
printf 'the colour\n' >new.txt
additions_start
additions_fill
keys_to "$dialog" Return
wait_exit
[ "$status" = 0 ] || fail "the run from the dialog ended with status $status: $(cat out.log)"
expect_content new.txt 'the color'
left=$(cd "$backups" && ls -A | sort | tr '\n' ' ')
[ ! -e "$backups/20240101-000001-00" ] || fail "the oldest run's backups were kept: $left"
for n in 2 3 4 5; do
  [ -d "$backups/20240101-00000$n-00" ] || fail "run $n of the newest 5 was removed: $left"
done
[ "$(find "$backups" -mindepth 1 -maxdepth 1 -type d | wc -l)" = 5 ] ||
  fail "not the newest 5 runs' backups: $left"
[ -L "$backups/20230101-000000-00" ] || fail "the link among the runs was removed: $left"
expect_content valuable/precious 'mine'
expect_content valuable/000001 'colour 6'
[ -f valuable/manifest ] || fail "the manifest the link leads to was removed"
echo "ok 15 - a run from the dialog keeps the newest 5 runs' backups, a link among them left"
unset XDG_STATE_HOME

# The progress window's additions: Stop, the summary, the failure box's undo, the pair file named.

# What a message box says, through its Ctrl+C copy (title, text, informative text, buttons): read
# once the box has put its text in place of a marker.
box_text() {
  # A marker that xclip holds as the clipboard, known to be there before the copy is asked for:
  # an xclip still starting when the box copies would otherwise take the clipboard after it.
  local marker="mirevo-e2e-clipboard-$$-$RANDOM" text=
  printf '%s' "$marker" | xclip -selection clipboard >/dev/null 2>&1
  for _ in $(seq 1200); do
    [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$marker" ] && break
    sleep 0.1
  done
  keys_to "$1" ctrl+c
  local i
  for i in $(seq 1200); do
    text=$(xclip -o -selection clipboard 2>/dev/null || true)
    [ -n "$text" ] && [ "$text" != "$marker" ] && break
    text=
    # A key that reached a box in the moment it closed is lost with it: the copy, which changes
    # nothing, is asked for again, and a box that is gone has no text to give.
    if ((i % 20 == 0)); then
      timeout 120 xdotool windowfocus --sync "$1" 2>/dev/null && xdotool key ctrl+c 2>/dev/null || break
    fi
    sleep 0.1
  done
  printf '%s\n' "$text"
}

# Puts the window's place and size on the screen into $x, $y, $width and $height.
window_geometry() {
  local geometry
  geometry=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$geometry")
  y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$geometry")
  width=$(awk '/Width:/ { print $2 }' <<<"$geometry")
  height=$(awk '/Height:/ { print $2 }' <<<"$geometry")
}

# After a stop from the window: its box says what the stop left; Enter closes it and the window.
close_stop_box() {
  wait_box_over_progress
  said=$(box_text "$box")
  grep -q "The run was stopped" <<<"$said" || fail "the stop box said: $said"
  keys_to "$box" Return
}

# A run of COUNT files slowed by strace (each file's rename held back), started with ARGS.
start_slow_run() {
  local count=$1
  shift
  make_colour_files "$count"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -o /dev/null -e trace=renameat,renameat2 \
    -e inject=renameat,renameat2:delay_enter=300000 "$@" "$mirevo" '*.txt' pairs.rep \
    </dev/null >out.log 2>&1 &
  pid=$!
}

if command -v strace >/dev/null && command -v xwininfo >/dev/null; then
  # 9. A click on Stop stops the run as Esc does: status 130, every file whole.
  mkdir "$scratch/stop-click"
  cd "$scratch/stop-click"
  start_slow_run 20
  window=$(wait_window "$progress_title" | tail -1)
  # Once the run works: Stop before its start would close the window without a box.
  wait_first_change
  kill -0 "$pid" 2>/dev/null || fail "the long run was over before Stop could be clicked"
  window_geometry "$window"
  # The button's middle: 155 of 185 dialog units across, 81 of 92 down, at any scale.
  xdotool mousemove $((x + width * 155 / 185)) $((y + height * 81 / 92)) click 1
  close_stop_box
  wait_exit
  [ "$status" = 130 ] || fail "the run stopped with Stop ended with status $status"
  expect_stopped_whole 20 "Stop"
  echo "ok 9 - Stop clicked stops a long run ($untouched of 20 files untouched)"

  # 10. The keyboard alone, at 200 %: Tab reaches Stop, Space presses it.
  mkdir "$scratch/stop-keys"
  cd "$scratch/stop-keys"
  export QT_SCALE_FACTOR=2
  start_slow_run 20
  unset QT_SCALE_FACTOR
  window=$(wait_window "$progress_title" | tail -1)
  wait_first_change
  kill -0 "$pid" 2>/dev/null || fail "the long run was over before Stop could be pressed"
  keys_to "$window" Tab space
  close_stop_box
  wait_exit
  [ "$status" = 130 ] || fail "the run stopped with Tab, Space ended with status $status"
  expect_stopped_whole 20 "Tab, Space on Stop"
  echo "ok 10 - Stop from the keyboard at 200 % ($untouched of 20 files untouched)"
else
  echo "ok 9 # SKIP strace or xwininfo is not installed (Debian: strace x11-utils)"
  echo "ok 10 # SKIP strace or xwininfo is not installed (Debian: strace x11-utils)"
fi

# 11. A completed run: the window stays with its summary once every file is done, then goes by
# itself; a key closes it at once. The summary's five seconds start after the last file's rewrite,
# so a window gone sooner than that went without it; one gone later says only that this machine
# was too busy to look (or to press the key) in time, and that part is skipped, not failed.
summary_gone() {
  local age_ms=$(($(date +%s%3N) - $(stat -c %.3Y f5.txt | tr -d .)))
  ((age_ms >= 5000)) || fail "the window went without its summary ($1, $age_ms ms after the last file)"
  wait_exit
  [ "$status" = 0 ] || fail "the completed run ended with status $status ($1)"
  summary_skip="$summary_skip # SKIP the $1 part: the machine was too busy to act within the summary's five seconds ($age_ms ms)"
}
summary_skip=
for how in wait key; do
  mkdir "$scratch/summary-$how"
  cd "$scratch/summary-$how"
  make_colour_files 5
  "$mirevo" '*.txt' pairs.rep </dev/null >out.log 2>&1 &
  pid=$!
  window=$(wait_window "$progress_title" | tail -1)
  wait_colour_files_done 5
  # The summary stays five seconds after the last file.
  if [ -z "$(windows_titled "$progress_title")" ]; then
    summary_gone "$how"
    continue
  fi
  if [ "$how" = key ]; then
    if ! timeout 120 xdotool windowfocus --sync "$window" 2>/dev/null; then
      summary_gone "$how"
      continue
    fi
    xdotool key --delay 20 a
    # Far less than the summary's five seconds.
    for _ in $(seq 25); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "a key did not close the summary at once"
  fi
  wait_exit
  [ "$status" = 0 ] || fail "the completed run ended with status $status ($how)"
done
echo "ok 11 - a completed run shows its summary, then closes by itself or on a key$summary_skip"

# 12. A failure in a backed-up run that no look before it could foresee (a file larger than the
# run may write): the box says how many files were changed and offers the undo; Alt+U puts them
# back, and a second box says so.
mkdir -p "$scratch/undo/sub"
cd "$scratch/undo"
printf 'colour 1\n' >a.txt
printf 'colour 2\n' >b.txt
{ printf 'colour 3\n' && head -c 200000 /dev/zero | tr '\0' x; } >sub/large.txt
cp sub/large.txt "$scratch/large.orig"
printf 'colour color\n' >pairs.rep
prlimit --fsize=65536 "$mirevo" --desktop --backup="$scratch/kept" -r '*.txt' pairs.rep \
  </dev/null >out.log 2>&1 &
pid=$!
wait_box_over_progress
said=$(box_text "$box")
grep -q "2 files had already been changed." <<<"$said" || fail "the failure box said: $said"
grep -q "Undo" <<<"$said" || fail "the failure box offers no undo: $said"
expect_content a.txt 'color 1'
keys_to "$box" alt+u
failure_box=$box
for _ in $(seq 1200); do
  wait_box_over_progress
  [ "$box" != "$failure_box" ] && break
  sleep 0.1
done
said=$(box_text "$box")
grep -q "2 files were put back as before the run." <<<"$said" || fail "the undo box said: $said"
keys_to "$box" Return
wait_box_gone "$box"
keys_to "$progress" Escape
wait_exit
[ "$status" = 1 ] || fail "the failed run ended with status $status"
expect_content a.txt 'colour 1'
expect_content b.txt 'colour 2'
cmp -s sub/large.txt "$scratch/large.orig" || fail "the large file was changed"
echo "ok 12 - a failed run's changes undone from its box"

# 13. A missing pair file: the box names it under its text, then the dialog asks again.
mkdir "$scratch/nopairs"
cd "$scratch/nopairs"
printf 'colour\n' >a.txt
"$mirevo" '*.txt' missing.rep </dev/null >out.log 2>&1 &
pid=$!
box=$(wait_window 'Parameter Error' | tail -1)
said=$(box_text "$box")
grep -q "Replace-String file does not exist." <<<"$said" || fail "the box said: $said"
grep -qF "$PWD/missing.rep" <<<"$said" || fail "the box did not name the pair file: $said"
keys_to "$box" Return
dialog=$(wait_window 'Please supply parameter' | tail -1)
keys_to "$dialog" Escape
wait_exit
[ "$status" = 0 ] || fail "the cancelled dialog ended with status $status"
expect_content a.txt 'colour'
echo "ok 13 - the missing pair file is named in its box"

# 16. The everyday job from the keyboard alone: rename parse_cfg as a whole word in the C files,
# not in vendor/, with no pair file: typed into the dialog, previewed, run; then the last run
# undone from the dialog, which names it and then offers it no more.
export XDG_STATE_HOME=$scratch/job-state
mkdir -p "$scratch/job/src/net" "$scratch/job/vendor/lib"
cd "$scratch/job"
printf 'int parse_cfg(void);\nint parse_cfg_count;\n' >src/main.c
printf 'x = parse_cfg();\n' >src/net/io.c
printf 'parse_cfg();\n' >vendor/lib/dep.c
start_at_dialog
# The focus starts in the target pattern; Alt+R checks Recurse.
type_to "$dialog" '*.c'
keys_to "$dialog" alt+r
keys_to "$dialog" alt+s
type_to "$dialog" 'parse_cfg'
keys_to "$dialog" Tab
type_to "$dialog" 'parse_config'
keys_to "$dialog" Return alt+h alt+x
type_to "$dialog" 'vendor'
keys_to "$dialog" alt+p
preview=$(wait_window 'Preview' | tail -1)
# The preview changed nothing; Run (Alt+R) once it has gone through the files.
expect_content src/main.c "$(printf 'int parse_cfg(void);\nint parse_cfg_count;')"
run_from_preview "$preview"
wait_exit
[ "$status" = 0 ] || fail "the job from the dialog ended with status $status: $(cat out.log)"
expect_content src/main.c "$(printf 'int parse_config(void);\nint parse_cfg_count;')"
expect_content src/net/io.c 'x = parse_config();'
expect_content vendor/lib/dep.c 'parse_cfg();'
start_at_dialog
ask_undo_last
said=$(box_text "$question")
grep -q "in $scratch/job/src, which changed 2 files" <<<"$said" || fail "the undo did not name the run: $said"
keys_to "$question" Return
answer=
for _ in $(seq 100); do
  answer=$(windows_titled mirevo | grep -vx "$question" | tail -1 || true)
  [ -n "$answer" ] && break
  sleep 0.1
done
[ -n "$answer" ] || fail "the undo showed no outcome"
said=$(box_text "$answer")
grep -q "2 files put back" <<<"$said" || fail "the undo said: $said"
keys_to "$answer" Return
expect_content src/main.c "$(printf 'int parse_cfg(void);\nint parse_cfg_count;')"
expect_content src/net/io.c 'x = parse_cfg();'
[ -z "$(find "$XDG_STATE_HOME/mirevo/backups" -mindepth 1 -maxdepth 1)" ] ||
  fail "the undone run's backups are still kept: $(ls "$XDG_STATE_HOME/mirevo/backups")"
keys_to "$dialog" Escape
wait_exit
[ "$status" = 0 ] || fail "cancelled after the undo with status $status"
echo "ok 16 - from the keyboard: parse_cfg renamed as a word, not in vendor/, previewed, run, undone once"
unset XDG_STATE_HOME

# 17. A stop tells: Esc in a long run that keeps backups; the box names what was changed and
# Alt+U puts it back.
if command -v strace >/dev/null; then
  mkdir "$scratch/stop-tells"
  cd "$scratch/stop-tells"
  make_colour_files 20
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -o /dev/null -e trace=renameat,renameat2 \
    -e inject=renameat,renameat2:delay_enter=300000 \
    "$mirevo" --desktop --backup="$scratch/stop-kept" '*.txt' pairs.rep </dev/null >out.log 2>&1 &
  pid=$!
  window=$(wait_window "$progress_title" | tail -1)
  # Once a file has been changed, so that the box has one to name.
  wait_first_change
  keys_to "$window" Escape
  wait_box_over_progress
  said=$(box_text "$box")
  grep -Eq "The run was stopped: [0-9]+ of 20 files had been changed" <<<"$said" ||
    fail "the stop box said: $said"
  grep -q "f[0-9]*\.txt" <<<"$said" || fail "the stop box named no file: $said"
  keys_to "$box" alt+u
  # The undo's outcome comes in a box of its own over the progress window once the stop box has
  # closed; until then the box found may still be the closing one.
  for _ in $(seq 100); do
    wait_box_over_progress
    # A box that closed before it could be focused has no text to give.
    said=$(box_text "$box" 2>/dev/null) || said=
    grep -q "put back" <<<"$said" && break
  done
  grep -q "were put back as before the run\|was put back as before the run" <<<"$said" ||
    fail "the undo after the stop said: $said"
  keys_to "$box" Return
  wait_exit
  [ "$status" = 130 ] || fail "the run stopped with Esc ended with status $status"
  for i in $(seq 20); do expect_content "f$i.txt" "colour $i"; done
  echo "ok 17 - Esc tells what the stop left and undoes it"
else
  echo "ok 17 # SKIP strace is not installed (Debian: strace)"
fi

# 18. Many small files: the window keeps up with the run. Once the last file has changed, a key
# closes the summary at once (a window still counting files would take no key and stay for its
# backlog and then the summary's five seconds); and Esc stops a run while files remain: 130.
mkdir "$scratch/many"
cd "$scratch/many"
make_colour_files 20000
"$mirevo" --desktop '*.txt' pairs.rep </dev/null >out.log 2>&1 &
pid=$!
window=$(wait_window "$progress_title" | tail -1)
focus "$window"
for _ in $(seq 1200); do
  grep -q '^colour' f*.txt || break
  sleep 0.05
done
grep -q '^colour' f*.txt && fail "the run of 20,000 files did not change them all"
# A key now and then until the program has ended: the summary comes once the window has caught
# up with the run, and a key closes it. (How soon is the benchmarks' to say; the window's reads
# of the run are counted in ProgressDlgTest.)
for _ in $(seq 1200); do
  kill -0 "$pid" 2>/dev/null || break
  xdotool key a 2>/dev/null || true
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "after the last change of 20,000 files the window took no key"
wait_exit
[ "$status" = 0 ] || fail "the run of 20,000 files ended with status $status: $(cat out.log)"
if command -v strace >/dev/null; then
  rm -f f*.txt
  make_colour_files 400
  # Each rename held back a little, so files remain whatever the machine's speed; only the
  # renames stop the program (--seccomp-bpf), so its start is not slowed.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq --seccomp-bpf -o /dev/null -e trace=renameat,renameat2 \
    -e inject=renameat,renameat2:delay_enter=10000 \
    "$mirevo" --desktop '*.txt' pairs.rep </dev/null >out.log 2>&1 &
  pid=$!
  window=$(wait_window "$progress_title" | tail -1)
  for _ in $(seq 1200); do
    [ "$(grep -l '^color' f*.txt 2>/dev/null | wc -l)" -ge 40 ] && break
    sleep 0.05
  done
  keys_to "$window" Escape
  close_stop_box
  wait_exit
  [ "$status" = 130 ] || fail "Esc in a run of 400 files ended with status $status"
  # Every file old or new (one grep, not a process a file), some old, no temporary file left.
  broken=$(grep -Lx 'colou\{0,1\}r [0-9]*' f*.txt || true)
  [ -z "$broken" ] || fail "files neither old nor new after Esc: $broken"
  untouched=$(grep -l '^colour' f*.txt | wc -l)
  [ "$untouched" -gt 0 ] || fail "every file was rewritten: Esc did not stop the run"
  [ -z "$(find . -name 'mirevo temporary file*' -o -name '.mirevo-new-*')" ] ||
    fail "a temporary file was left after Esc"
  echo "ok 18 - the window keeps up with 20,000 files; Esc stops a run of 400 ($untouched untouched)"
else
  echo "ok 18 - the window keeps up with 20,000 files (Esc part skipped: no strace)"
fi

# 19. A pattern from the keyboard: with "Regular expressions" a row is a pattern; one the engine
# refuses is named at OK with its column before any file is touched, and the dialog stays for the
# row to be typed again.
export XDG_STATE_HOME=$scratch/regex-state
mkdir "$scratch/regex"
cd "$scratch/regex"
printf 'version v1.2.7\n' >a.txt
start_at_dialog
type_to "$dialog" '*.txt'
# Alt+G first: its click comes a moment after the key, long before the typing below is done. (Tab
# out of the table would race the cell's editor, which hands the focus back only after its key.)
keys_to "$dialog" alt+g alt+s
type_to "$dialog" 'v1\.2\.('
keys_to "$dialog" Tab
type_to "$dialog" 'v1.3.$1'
keys_to "$dialog" Return Return
box=$(wait_window mirevo | tail -1)
said=$(box_text "$box")
grep -q 'Row 1 of "Search and replace": column [0-9]* of the pattern' <<<"$said" &&
  grep -q 'missing closing parenthesis' <<<"$said" || fail "the refusal said: $said"
expect_content a.txt 'version v1.2.7'
keys_to "$box" Return
wait_box_gone "$box"
# The focus is back on the row refused: typing replaces its pattern.
type_to "$dialog" 'v1\.2\.([0-9]+)'
keys_to "$dialog" Return Return
wait_exit
[ "$status" = 0 ] || fail "the run of a pattern ended with status $status: $(cat out.log)"
expect_content a.txt 'version v1.3.7'
echo "ok 19 - a pattern typed with Regular expressions: refused with its column, then run"
unset XDG_STATE_HOME

# 5. With a window manager, a click on the close box stops a long run at once: the interrupted
# status, every file with its old or its new content, no temporary file left. strace holds each
# file's final rename back, so the run lasts whatever the machine's speed.
if ! command -v openbox >/dev/null || ! command -v xwininfo >/dev/null ||
  ! command -v strace >/dev/null; then
  echo "ok 5 # SKIP openbox, xwininfo or strace is not installed (Debian: openbox x11-utils strace)"
  exit 0
fi
mkdir "$scratch/close"
cd "$scratch/close"
# The close box at the right end of a title bar without other buttons.
cat >rc.xml <<'XML'
<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><name>Clearlooks</name><titleLayout>NLC</titleLayout></theme>
</openbox_config>
XML
openbox --config-file "$PWD/rc.xml" >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; cleanup' EXIT
# Until openbox manages the screen, a window would get no title bar.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until wm_running || fail "openbox did not start"
make_colour_files 20
# LeakSanitizer cannot work under ptrace.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  strace -f -qq -o /dev/null -e trace=renameat,renameat2 \
  -e inject=renameat,renameat2:delay_enter=300000 "$mirevo" '*.txt' pairs.rep </dev/null >out.log 2>&1 &
pid=$!
window=$(wait_window "$progress_title" | tail -1)
wait_first_change
kill -0 "$pid" 2>/dev/null || fail "the long run was over before the close box could be clicked"
window_geometry "$window"
xdotool mousemove $((x + width - 10)) $((y - 10)) click 1
close_stop_box
wait_exit
[ "$status" = 130 ] || fail "the run closed from its close box ended with status $status"
expect_stopped_whole 20 "the close box"
echo "ok 5 - the close box stops a long run ($untouched of 20 files untouched)"
