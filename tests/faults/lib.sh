# shellcheck shell=bash
# Shared helpers of the fault tests. A script sources this file, defines its cases as functions
# and calls run_case for each; finish ends the script with 0 (all passed), 1 (a case failed) or
# 77 (every case skipped, which ctest shows as skipped).
#
# A case runs in a subshell inside its own scratch directory $W, with the working directory
# $W/cwd and the tree $W/tree. It ends by returning (passed), by `fail` or by `skip`.

set -u

MIREVO=${MIREVO:?set MIREVO to the mirevo binary}
TEMP_NAME="mirevo temporary file - please remove only if mirevo is not running"
# Whether the binary is built with a sanitizer, which needs more address space and /proc.
# The binary as given, kept across the script's re-entry in a mount namespace.
export MIREVO_FAULTS_BINARY=${MIREVO_FAULTS_BINARY:-$MIREVO}
sanitizer_build() { ldd "$MIREVO_FAULTS_BINARY" 2>/dev/null | grep -q 'lib[at]san'; }

# Every case's scratch directory lies below this one, which is kept across the script's re-entry
# in a mount namespace, so that one removal at the end takes all.
SCRATCH_ROOT=${MIREVO_FAULTS_SCRATCH:-$(mktemp -d -t mirevo-faults.XXXXXX)}
export MIREVO_FAULTS_SCRATCH=$SCRATCH_ROOT
chmod 755 "$SCRATCH_ROOT"
trap 'rm -rf "$SCRATCH_ROOT"' EXIT

# MIREVO_FAULTS_JOBS=N runs every case with N files in flight, through a copy of the binary that
# a wrapper beside it starts with -jN (a copy, so that other users reach it as they reach a copy).
# Unset, a script runs as its -j1 variant does, since mirevo's own default is one file in flight
# for each core; set but empty, it runs the binary as given, with that default.
export MIREVO_FAULTS_JOBS=${MIREVO_FAULTS_JOBS-1}
if [ -n "$MIREVO_FAULTS_JOBS" ] && [ "$MIREVO" = "$MIREVO_FAULTS_BINARY" ]; then
  mkdir -m 755 "$SCRATCH_ROOT/jobs"
  cp "$MIREVO" "$SCRATCH_ROOT/jobs/mirevo-real" && chmod 755 "$SCRATCH_ROOT/jobs/mirevo-real"
  printf '#!/bin/sh\nexec "%s" -j%s "$@"\n' "$SCRATCH_ROOT/jobs/mirevo-real" "$MIREVO_FAULTS_JOBS" \
    >"$SCRATCH_ROOT/jobs/mirevo"
  chmod 755 "$SCRATCH_ROOT/jobs/mirevo"
  export MIREVO=$SCRATCH_ROOT/jobs/mirevo
fi
# LeakSanitizer cannot run under ptrace, and the leak checks belong to the unit tests anyway.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset DISPLAY WAYLAND_DISPLAY

_passed=0
_failed=0
_skipped=0
_failed_names=()

# Mount tests need a private mount namespace; the script re-enters itself in one when it can.
# Everything mounted there vanishes with the script.
enter_mount_namespace() {
  if [ -n "${MIREVO_FAULTS_NS:-}" ]; then return; fi
  local why
  if [ "$(id -u)" -eq 0 ]; then
    if why=$(unshare -m --propagation private true 2>&1); then
      MIREVO_FAULTS_NS=1 exec unshare -m --propagation private "$0" "$@"
    fi
    # In a chroot whose root is no mount point, the root's mounts cannot be made private.
    mountpoint -q / || why="the root directory is not a mount point (a chroot?)"
    MIREVO_FAULTS_NO_NS_WHY=${why%%$'\n'*}
  fi
  MIREVO_FAULTS_NS=none
}

fail() {
  echo "    FAIL: $*" >&2
  exit 1
}

skip() {
  # The reason goes into the script's summary line for the case as well.
  [ -n "${W:-}" ] && echo "$*" >"$W/.skipped"
  echo "    SKIP: $*" >&2
  exit 77
}

note() { echo "    $*" >&2; }

# run_case NAME FUNCTION [ARGS...]. MIREVO_FAULTS_ONLY, a regular expression, runs only the cases
# whose names match: ctest runs the parts of a long script side by side.
run_case() {
  local name=$1
  shift
  if [ -n "${MIREVO_FAULTS_ONLY:-}" ] && ! [[ $name =~ $MIREVO_FAULTS_ONLY ]]; then return 0; fi
  local dir
  dir=$(mktemp -d "$SCRATCH_ROOT/case.XXXXXX")
  chmod 755 "$dir"
  (
    W=$dir
    mkdir -p "$W/cwd" "$W/tree"
    cd "$W/cwd" || exit 1
    "$@"
  )
  local rc=$?
  case $rc in
    0)
      echo "ok   $name"
      _passed=$((_passed + 1))
      ;;
    77)
      echo "skip $name: $(cat "$dir/.skipped" 2>/dev/null || echo "no reason given")"
      _skipped=$((_skipped + 1))
      ;;
    *)
      echo "FAIL $name"
      _failed=$((_failed + 1))
      _failed_names+=("$name")
      ;;
  esac
  # A case may leave mounts behind when it fails; take them down before removing its files.
  if [ "${MIREVO_FAULTS_NS:-}" = 1 ]; then
    awk -v d="$dir" 'index($2, d) == 1 { print $2 }' /proc/self/mounts | sort -r |
      while read -r m; do umount -l "$m" 2>/dev/null; done
  fi
  chmod -R u+rwx "$dir" 2>/dev/null
  chattr -R -ia "$dir" 2>/dev/null
  rm -rf "$dir"
}

finish() {
  echo "passed $_passed, failed $_failed, skipped $_skipped"
  if ((_failed > 0)); then
    printf 'failed: %s\n' "${_failed_names[@]}"
    exit 1
  fi
  if ((_passed == 0 && _skipped > 0)); then exit 77; fi
  exit 0
}

# --- facilities ---------------------------------------------------------------------------------

need_root() { [ "$(id -u)" -eq 0 ] || skip "needs root"; }
need_tool() {
  local tool
  for tool; do command -v "$tool" >/dev/null 2>&1 || skip "needs $tool"; done
}
need_mounts() {
  need_root
  [ "${MIREVO_FAULTS_NS:-}" = 1 ] ||
    skip "cannot make a private mount namespace (unshare -m: ${MIREVO_FAULTS_NO_NS_WHY:-})"
}
need_strace() {
  need_tool strace
  strace -o /dev/null true 2>/dev/null || skip "strace cannot trace here (ptrace not permitted)"
}
# A user other than root that can run the binary: nobody, through setpriv. Where a directory
# above the build is closed to others (a checkout in /root), the case runs a copy of the binary
# from the scratch area. setpriv itself still holds root's capabilities when it starts the
# program, so the check starts it through env, as the wrappers the cases put in between
# (prlimit, timeout) do.
need_other_user() {
  need_root
  need_tool setpriv
  if ! "${AS_NOBODY[@]}" env "$MIREVO" --version >/dev/null 2>&1; then
    cp "$MIREVO" "$SCRATCH_ROOT/mirevo" && chmod 755 "$SCRATCH_ROOT/mirevo" && MIREVO=$SCRATCH_ROOT/mirevo
    "${AS_NOBODY[@]}" env "$MIREVO" --version >/dev/null 2>&1 ||
      skip "user 65534 cannot run mirevo here"
  fi
}
AS_NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# mount_tmpfs DIR SIZE
mount_tmpfs() {
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2,mode=755" tmpfs "$1" || skip "cannot mount a tmpfs"
}

# mount_ext4 DIR SIZE: a fresh ext4 file system in a loop-mounted image.
mount_ext4() {
  need_tool mkfs.ext4 losetup
  mkdir -p "$1"
  truncate -s "$2" "$W/ext4.img" || skip "cannot make an image file"
  mkfs.ext4 -q -F "$W/ext4.img" >/dev/null 2>&1 || skip "mkfs.ext4 failed"
  mount -o loop "$W/ext4.img" "$1" 2>/dev/null || skip "cannot loop-mount an image (no loop devices?)"
}

# --- contents -----------------------------------------------------------------------------------

# text_of SIZE: SIZE bytes of text with many occurrences of "alpha" (lines of 36 bytes).
text_of() { yes 'alpha beta gamma delta 0123456789 z' | head -c "$1"; }

# The file FILE with the literal SEARCH replaced by REPLACE (letters only, so sed sees no regex).
replaced() { sed "s/$2/$3/g" "$1"; }

# --- running mirevo -----------------------------------------------------------------------------

# run_mirevo [COMMAND-PREFIX... --] ARGS...: runs mirevo in the current directory without a
# terminal, with its status in $RC and its output in $W/out and $W/err.
run_mirevo() {
  local prefix=()
  local arg
  for arg; do
    if [ "$arg" = -- ]; then
      while [ "$1" != -- ]; do
        prefix+=("$1")
        shift
      done
      shift
      break
    fi
  done
  "${prefix[@]}" "$MIREVO" --console "$@" </dev/null >"$W/out" 2>"$W/err"
  RC=$?
}

# strace_prefix PATH INJECT...: strace options that inject faults into the system calls on PATH
# only (given absolute, as strace compares the names of open descriptors), or into every call
# of the named kinds when PATH is "-". Only one injection per system call takes effect.
strace_prefix() {
  local path=$1
  shift
  STRACE=(strace -f -qq -o "$W/strace.log")
  [ "$path" = - ] || STRACE+=(-P "$path")
  local inject
  for inject; do STRACE+=(-e "inject=$inject"); done
}

# many_in_flight: whether the cases run with more than one file in flight.
# Empty, the binary runs with its own default: one file in flight for each core it may use.
many_in_flight() { [ "${MIREVO_FAULTS_JOBS:-$(nproc)}" != 1 ]; }

# temp_trace_path: where strace finds the writes of a rewrite's new content. With one file in
# flight they go to the temporary file; with many, to files without a name, so any call of the
# kind counts (off a terminal mirevo writes nothing else before the end of the run).
temp_trace_path() {
  if many_in_flight; then
    echo -
  else
    echo "$W/cwd/$TEMP_NAME"
  fi
}

# --- checks -------------------------------------------------------------------------------------

expect_status() {
  [ "$RC" -eq "$1" ] || fail "exit status $RC, expected $1; stderr: $(head -c 2000 "$W/err")"
}

# expect_message TEXT...: each TEXT occurs in the standard error.
expect_message() {
  local text
  for text; do
    grep -qF -- "$text" "$W/err" || fail "stderr lacks '$text'; stderr: $(head -c 2000 "$W/err")"
  done
}

# Each file given holds "xx" (a line end aside): "x" rewritten by the pair 'x xx' once.
expect_rewritten_once() {
  local f
  for f; do
    [ "$(cat -- "$f")" = xx ] || fail "'$f' holds '$(head -c 40 -- "$f")', expected one rewrite"
  done
}

expect_same() {
  cmp -s -- "$1" "$2" || fail "$1 does not hold what $2 holds"
}

# expect_entries DIR NAME...: DIR holds exactly these names (dot files included).
expect_entries() {
  local dir=$1
  shift
  local want have
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  have=$(ls -A "$dir" | LC_ALL=C sort)
  [ "$want" = "$have" ] || fail "$dir holds [$(echo "$have" | tr '\n' ' ')], expected [$(echo "$want" | tr '\n' ' ')]"
}

# expect_temp STATE NEW: the temporary file in the current directory is absent, holds the start
# of the content NEW (partial; empty counts), or holds it whole (complete).
expect_temp() {
  local state=$1 new=$2
  case $state in
    absent)
      [ ! -e "$TEMP_NAME" ] && [ ! -L "$TEMP_NAME" ] || fail "the temporary file was left behind"
      ;;
    partial)
      [ -f "$TEMP_NAME" ] || fail "the temporary file is missing"
      local size
      size=$(stat -c %s "$TEMP_NAME")
      [ "$size" -lt "$(stat -c %s "$new")" ] || fail "the temporary file is not partial"
      cmp -s -n "$size" -- "$TEMP_NAME" "$new" || fail "the temporary file is not a start of the new content"
      ;;
    complete)
      [ -f "$TEMP_NAME" ] || fail "the temporary file is missing"
      cmp -s -- "$TEMP_NAME" "$new" || fail "the temporary file does not hold the complete new content"
      ;;
    *) fail "bad expect_temp state $state" ;;
  esac
}

# Waits until the process traced into the strace log $1 has stopped at the SIGSTOP that strace
# injected (its state alone cannot tell that stop from a pause at a traced call); false if it
# ended instead.
wait_stopped() {
  local i
  for i in $(seq 600); do
    grep -q -- '--- stopped by SIGSTOP ---' "$1" 2>/dev/null && return 0
    grep -q -- '+++ exited with' "$1" 2>/dev/null && return 1
    sleep 0.05
  done
  return 1
}

# A command a script starts in the background ignores SIGINT and SIGQUIT, and mirevo leaves a
# signal ignored as it found it (as nohup asks): a case that sends one starts mirevo through this
# prefix, which gives every signal its default action (an empty one where env cannot).
DEFAULT_SIGNALS=(env --default-signal)
env --default-signal true 2>/dev/null || DEFAULT_SIGNALS=()

# start_paused PATH INJECT ARGS...: starts mirevo under strace in the background (as the command
# prefix RUN_AS, if set, e.g. another user), with the signal actions SIGNALS_AT_START gives (by
# default DEFAULT_SIGNALS), waits until it stops at the injected SIGSTOP, and sets CHILD (mirevo)
# and TRACER (strace). If the case fails on the way, both are killed.
start_paused() {
  local path=$1 inject=$2
  shift 2
  strace_prefix "$path" "$inject"
  local signals=("${DEFAULT_SIGNALS[@]}")
  [ -n "${SIGNALS_AT_START+set}" ] && signals=("${SIGNALS_AT_START[@]}")
  ${signals[@]+"${signals[@]}"} "${STRACE[@]}" ${RUN_AS[@]+"${RUN_AS[@]}"} "$MIREVO" --console "$@" \
    </dev/null >"$W/out" 2>"$W/err" &
  TRACER=$!
  trap 'kill -9 "$TRACER" ${CHILD:+"$CHILD"} 2>/dev/null' EXIT
  wait_stopped "$W/strace.log" || fail "mirevo did not stop at the injected point; stderr: $(cat "$W/err")"
  # strace forks short-lived probes of its own, so mirevo is known by the pid on the stop's line.
  CHILD=$(awk '/--- stopped by SIGSTOP ---/ { print $1; exit }' "$W/strace.log")
  # That may be a worker thread, gone by a later stop: the process is known by its leader.
  local leader
  leader=$(awk '/^Tgid:/ { print $2 }' "/proc/$CHILD/status" 2>/dev/null)
  CHILD=${leader:-$CHILD}
}

resume() {
  # A SIGCONT that comes before strace has settled the stop can be lost; send it until strace
  # reports it. strace counts each thread's calls on its own, so a file that the look before the
  # first replacement and then the rewrite read on two threads stops the run twice: every later
  # stop is resumed as well.
  local i stops conts
  for i in $(seq 2000); do
    kill -0 "$TRACER" 2>/dev/null || break
    stops=$(grep -c -- '--- stopped by SIGSTOP ---' "$W/strace.log")
    conts=$(grep -c -- '--- SIGCONT' "$W/strace.log")
    if ((conts < stops)); then kill -CONT "$CHILD" 2>/dev/null || break; fi
    sleep 0.05
  done
  wait "$TRACER"
  RC=$?
  trap - EXIT
}

# The handshake that holds mirevo at the entry of a system call: built beside the tests, found
# beside the binary when a script runs by itself.
HOLD_AT_CALL=${MIREVO_HOLD_AT_CALL:-$(dirname "$(realpath "$MIREVO_FAULTS_BINARY")")/../tests/faults/hold_at_call}
need_hold() {
  [ -x "$HOLD_AT_CALL" ] || skip "needs hold_at_call (the build's tests/faults/hold_at_call; set MIREVO_HOLD_AT_CALL)"
  "$HOLD_AT_CALL" /dev/null /dev/null renameat true 2>/dev/null ||
    skip "hold_at_call cannot trace here (ptrace not permitted)"
}

# start_held CALLS ARGS...: starts mirevo in the background, held at the entry of the first of
# CALLS (such as renameat,renameat2) that any of its threads makes, before that call has done
# anything, and returns once it is held there. It stays there until `release`. hold_command does
# the same for any COMMAND that starts mirevo, with its output in $W/out. TRACER is the holder.
start_held() {
  local calls=$1
  shift
  hold_command "$calls" "$MIREVO" --console "$@"
}

hold_command() {
  local calls=$1
  shift
  need_hold
  mkfifo "$W/held" "$W/go"
  # Open for reading and writing, so neither side's open waits for the other.
  exec {HELD_FD}<>"$W/held" {GO_FD}<>"$W/go"
  "$HOLD_AT_CALL" "$W/held" "$W/go" "$calls" "$@" </dev/null >"$W/out" 2>"$W/err" \
    {HELD_FD}<&- {GO_FD}<&- &
  TRACER=$!
  trap 'kill -9 "$TRACER" 2>/dev/null' EXIT
  local word=
  # The holder always answers, "held" or "ended"; the limit is only for a holder that died.
  read -r -t 600 -u "$HELD_FD" word _
  [ "$word" = held ] || fail "mirevo never made $calls; output: $(cat "$W/out" "$W/err")"
}

# wait_for_text FILE TEXT: waits until FILE, which a process is writing, holds TEXT; false if the
# holder ends first, or after 3 minutes: the text that never comes is reported with the case's
# message, not hidden behind ctest's timeout of the whole script. What was written stays written,
# so no moment can be missed.
wait_for_text() {
  local end=$((SECONDS + 180))
  while ((SECONDS < end)); do
    LC_ALL=C grep -qF -- "$2" "$1" 2>/dev/null && return 0
    kill -0 "$TRACER" 2>/dev/null || break
    sleep 0.05
  done
  LC_ALL=C grep -qF -- "$2" "$1" 2>/dev/null
}

# Lets the held call go on and waits for mirevo to end; its status is in $RC.
release() {
  echo go >&"$GO_FD"
  wait "$TRACER"
  RC=$?
  trap - EXIT
  exec {HELD_FD}<&- {GO_FD}<&-
}
