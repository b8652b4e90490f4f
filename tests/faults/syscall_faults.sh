#!/usr/bin/env bash
# System calls that fail at chosen points of a rewrite, injected with strace. Each case checks the
# exit status, the message, and that the target holds its old content or its complete new
# content, with the temporary file as the failure leaves it and nothing else left behind.
. "$(dirname "$0")/lib.sh"

# on: the file whose system calls fail (temp, target, pairs, or "-" for every call of the kind).
# target/temp: what the target holds (old|new) and the temporary file (absent|partial|complete;
# partial? where the temporary file is begun or not depending on how far the helper threads got:
# a read that fails before the first difference reached the writer leaves none).
# Every case runs on a 1.5 MB target (more than one read block) and on a 5 MB one (read and
# written on helper threads, as far larger files are); the new content is a third larger.
export MIREVO_THREADED_FROM=4000000
CASES='
name                    |on     |inject                       |status|target|temp    |messages
enospc-on-first-write   |temp   |write:error=ENOSPC:when=1    |1     |old   |partial |cannot write the new content of;No space left on device;holds an incomplete copy
enospc-on-third-write   |temp   |write:error=ENOSPC:when=3    |1     |old   |partial |No space left on device;holds an incomplete copy
eio-on-second-write     |temp   |write:error=EIO:when=2       |1     |old   |partial |Input/output error;holds an incomplete copy
write-without-progress  |temp   |write:retval=0:when=2        |1     |old   |partial |the disk is full;holds an incomplete copy
eintr-on-write-retried  |temp   |write:error=EINTR:when=2     |0     |new   |absent  |
eintr-on-read-retried   |target |read:error=EINTR:when=1      |0     |new   |absent  |
eio-on-read             |target |read:error=EIO:when=2        |1     |old   |partial?|cannot read;Input/output error
eio-on-close-of-target  |target |close:error=EIO:when=1       |1     |new   |absent  |cannot close;Input/output error;holds its new content
eio-on-close-of-temp    |target |close:error=EIO:when=2       |1     |new   |absent  |cannot close;Input/output error;holds its new content
target-lock-held        |target |flock:error=EAGAIN           |1     |old   |absent  |cannot lock;sharing violation;was not changed
eio-on-rename           |-      |renameat:error=EIO           |1     |old   |complete|cannot replace;Input/output error;new content is complete in the temporary file
exdev-on-rename-copied  |-      |renameat2:error=EXDEV:when=1 |0     |new   |absent  |
'

syscall_case() {
  local size=$1 on=$2 inject=$3 status=$4 target_state=$5 temp_state=$6 messages=$7
  need_strace
  text_of "$size" >"$W/tree/t.txt"
  cp "$W/tree/t.txt" "$W/old"
  replaced "$W/old" alpha ALPHA-GROWS-LONGER >"$W/new"
  echo 'alpha ALPHA-GROWS-LONGER' >pairs.txt
  local path=-
  case $on in
    temp) path="$W/cwd/$TEMP_NAME" ;;
    target) path="$W/tree/t.txt" ;;
  esac
  strace_prefix "$path" "$inject"
  run_mirevo "${STRACE[@]}" -- "$W/tree/t.txt" pairs.txt
  # A case whose system call the program no longer makes would pass without testing anything.
  grep -q 'INJECTED' "$W/strace.log" || fail "no '$inject' was injected"
  expect_status "$status"
  [ -z "$messages" ] || {
    local IFS=';'
    # shellcheck disable=SC2086
    expect_message $messages
  }
  expect_same "$W/tree/t.txt" "$W/$target_state"
  if [ "$temp_state" = 'partial?' ]; then
    temp_state=absent
    [ -e "$TEMP_NAME" ] && temp_state=partial
  fi
  expect_temp "$temp_state" "$W/new"
  expect_entries "$W/tree" t.txt
  if [ "$temp_state" = absent ]; then
    expect_entries "$W/cwd" pairs.txt
  else
    expect_entries "$W/cwd" pairs.txt "$TEMP_NAME"
  fi
}

# A pair file that fails after the start-up check found it usable.
pairs_case() {
  local inject=$1 status=$2 message=$3
  need_strace
  text_of 1000 >"$W/tree/t.txt"
  cp "$W/tree/t.txt" "$W/old"
  echo 'alpha omega' >pairs.txt
  # The pair file is opened by its relative name.
  strace_prefix pairs.txt "$inject"
  run_mirevo "${STRACE[@]}" -- "$W/tree/t.txt" pairs.txt
  expect_status "$status"
  expect_message "$message"
  expect_same "$W/tree/t.txt" "$W/old"
  expect_entries "$W/cwd" pairs.txt
}

while IFS='|' read -r name on inject status target temp messages; do
  name=$(echo "$name" | xargs)
  [ -z "$name" ] || [ "$name" = name ] && continue
  for size in 1500000 5000000; do
    run_case "$name-$size" syscall_case "$size" "$(echo "$on" | xargs)" \
      "$(echo "$inject" | xargs)" "$(echo "$status" | xargs)" "$(echo "$target" | xargs)" \
      "$(echo "$temp" | xargs)" "$(echo "$messages" | sed 's/^ *//; s/ *$//')"
  done
done <<<"$CASES"

# The pair file is checked and read through one descriptor, so it cannot vanish in between.
run_case pair-file-open-fails pairs_case openat:error=ENOENT:when=1 2 "Replace-String file does not exist."
run_case pair-file-read-fails pairs_case read:error=EIO:when=1 1 "cannot read 'pairs.txt': Input/output error"

finish
