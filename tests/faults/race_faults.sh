#!/usr/bin/env bash
# Other programs at work while mirevo runs: a target that changes between discovery and its
# rewrite or during it, a second run in the same working directory, names planted under the
# temporary file's name, a held lock, and the stop signals in the middle of a rewrite.
#
# mirevo is paused at an exact system call (strace injects SIGSTOP there), the other program acts,
# and mirevo goes on; so nothing depends on timing.
. "$(dirname "$0")/lib.sh"

setup_one_target() {
  text_of "${1:-1000000}" >"$W/tree/t.txt"
  cp "$W/tree/t.txt" "$W/old"
  replaced "$W/old" alpha ALPHA-GROWS-LONGER >"$W/new"
  echo 'alpha ALPHA-GROWS-LONGER' >pairs.txt
  echo 'victim' >"$W/victim"
}

# --- between discovery and the rewrite ----------------------------------------------------------

vanish() { rm "$W/tree/t.txt"; }
to_directory() { rm "$W/tree/t.txt" && mkdir "$W/tree/t.txt"; }
to_fifo() { rm "$W/tree/t.txt" && mkfifo "$W/tree/t.txt"; }
to_symlink() { rm "$W/tree/t.txt" && ln -s "$W/victim" "$W/tree/t.txt"; }

swapped_case() {
  local change=$1 message=$2
  need_strace
  setup_one_target
  # Paused at the listing's last read of the tree, which finds its end: discovery is over, no
  # rewrite has started.
  start_paused "$W/tree" getdents64:signal=STOP:when=2 "$W/tree/*.txt" pairs.txt
  "$change"
  resume
  expect_status 1
  expect_message "cannot open '$W/tree/t.txt'" "$message"
  if [ "$change" = vanish ]; then
    expect_message "was there when the run began but no longer exists"
  else
    expect_message "was not changed"
  fi
  expect_entries "$W/tree" $([ "$change" = vanish ] || echo t.txt)
  [ "$(cat "$W/victim")" = victim ] || fail "the victim was changed"
  expect_temp absent "$W/new"
}

# --- during the rewrite -------------------------------------------------------------------------

append_to_target() { echo 'appended by another program' >>"$W/tree/t.txt"; }
overwrite_in_place() { printf 'OTHER' | dd of="$W/tree/t.txt" conv=notrunc status=none; }
replace_by_rename() {
  echo 'written by another program' >"$W/tree/t.new"
  mv "$W/tree/t.new" "$W/tree/t.txt"
}

changed_during_rewrite_case() {
  local change=$1
  need_strace
  setup_one_target
  # Paused after the first block of new content reached the temporary file.
  start_paused "$W/cwd/$TEMP_NAME" write:signal=STOP:when=1 "$W/tree/t.txt" pairs.txt
  "$change"
  cp "$W/tree/t.txt" "$W/theirs"
  resume
  expect_status 1
  expect_message "another program changed it while it was being rewritten" \
    "new content is complete in the temporary file"
  expect_same "$W/tree/t.txt" "$W/theirs"
  [ -f "$TEMP_NAME" ] || fail "the new content is gone"
  expect_entries "$W/tree" t.txt
}

# Another program puts its own file under the temporary file's name while mirevo writes: the file
# mirevo wrote still becomes the target, and the planted one is neither used nor removed.
temp_swapped_case() {
  need_strace
  setup_one_target
  start_paused "$W/cwd/$TEMP_NAME" write:signal=STOP:when=1 "$W/tree/t.txt" pairs.txt
  mv "$TEMP_NAME" "$W/moved-away"
  echo 'planted by another program' >"$TEMP_NAME"
  resume
  expect_status 0
  expect_same "$W/tree/t.txt" "$W/new"
  [ "$(cat "$TEMP_NAME")" = 'planted by another program' ] || fail "the planted file was changed"
  expect_entries "$W/tree" t.txt
}

# --- a second run in the same working directory --------------------------------------------------

# The first run is paused at PAUSE; the second, on other files, must refuse before writing.
two_runs_case() {
  local path=$1 inject=$2
  need_strace
  mkdir "$W/tree/a" "$W/tree/b"
  local i
  for i in 1 2 3; do
    text_of 300000 >"$W/tree/a/$i.txt"
    text_of 1000 >"$W/tree/b/$i.txt"
  done
  cp -r "$W/tree/b" "$W/b.old"
  replaced "$W/tree/a/1.txt" alpha omega >"$W/a.new"
  echo 'alpha omega' >pairs.txt
  [ "$path" = temp ] && path=$(temp_trace_path)
  # strace counts each thread's calls on its own, and with many files in flight every worker
  # writes: the first run is paused at the read of one target instead, which one worker alone
  # makes.
  if many_in_flight; then
    path="$W/tree/a/1.txt"
    inject=read:signal=STOP:when=1
  fi
  start_paused "$path" "$inject" "$W/tree/a/*.txt" pairs.txt
  "$MIREVO" --console "$W/tree/b/*.txt" pairs.txt </dev/null >"$W/out2" 2>"$W/err2"
  local second=$?
  resume
  [ "$second" -eq 1 ] || fail "the second run ended with $second; stderr: $(cat "$W/err2")"
  grep -qF "another mirevo" "$W/err2" || fail "the second run's message: $(cat "$W/err2")"
  # Refused before it began, it has no run to sum up.
  ! grep -q "stopped:" "$W/err2" || fail "the refused run printed a summary: $(cat "$W/err2")"
  diff -r "$W/tree/b" "$W/b.old" >/dev/null || fail "the second run changed its files"
  expect_status 0
  for i in 1 2 3; do expect_same "$W/tree/a/$i.txt" "$W/a.new"; done
  expect_temp absent "$W/a.new"
}

# --- the temporary file's name already taken ----------------------------------------------------

plant_symlink() { ln -s "$W/victim" "$TEMP_NAME"; }
plant_dangling_symlink() { ln -s "$W/victim.new" "$TEMP_NAME"; }
plant_hard_link() { ln "$W/victim" "$TEMP_NAME"; }
plant_fifo() { mkfifo "$TEMP_NAME"; }
plant_directory() { mkdir "$TEMP_NAME"; }
plant_foreign_file() {
  need_root
  echo 'victim' >"$TEMP_NAME"
  chown 65534:65534 "$TEMP_NAME"
}

planted_case() {
  local plant=$1 message=$2
  setup_one_target 1000
  "$plant"
  local before
  before=$(stat -c '%F %h %U %s' "$TEMP_NAME")
  run_mirevo timeout 60 -- "$W/tree/t.txt" pairs.txt
  expect_status 1
  expect_message "cannot create the temporary file for" "$message" "was not changed"
  expect_same "$W/tree/t.txt" "$W/old"
  [ "$(cat "$W/victim")" = victim ] || fail "the victim was changed"
  [ ! -e "$W/victim.new" ] || fail "a file was created through a dangling link"
  [ "$(stat -c '%F %h %U %s' "$TEMP_NAME")" = "$before" ] || fail "the planted name was changed"
  expect_entries . pairs.txt "$TEMP_NAME"
}

# Another program holds the lock on an existing temporary file.
held_temp_case() {
  need_tool flock
  setup_one_target 1000
  echo 'theirs' >"$TEMP_NAME"
  mkfifo "$W/locked"
  exec {locked}<>"$W/locked"
  flock "$TEMP_NAME" sh -c 'echo >"$1"; exec sleep 60' sh "$W/locked" &
  local holder=$!
  # The run starts once the lock is held.
  read -r -t 60 -u "$locked" _ || fail "the other program never took the lock"
  run_mirevo "$W/tree/t.txt" pairs.txt
  kill "$holder"
  wait "$holder" 2>/dev/null
  expect_status 1
  expect_message "temporary file is in use" "was not changed"
  expect_same "$W/tree/t.txt" "$W/old"
  [ "$(cat "$TEMP_NAME")" = theirs ] || fail "the temporary file of the other run was changed"
}

# --- stopped by a signal --------------------------------------------------------------------------

# A small file first, then (a level below) one of two read blocks, held inside its rewrite while
# the signal comes: that one is the file in progress, the small one done before it (with many
# files in flight it may still wait for its turn). Below the size that streams on helper threads,
# each file is read on one thread, whose reads strace counts.
setup_stop_tree() {
  mkdir -p "$W/tree/sub"
  text_of 1500000 >"$W/tree/sub/t.txt"
  cp "$W/tree/sub/t.txt" "$W/old"
  printf 'alpha\n' >"$W/tree/a.txt"
  echo 'alpha ALPHA-GROWS-LONGER' >pairs.txt
}

# The stop signals, each as a shell sees it: the run stops as Ctrl-C stops it, says what it
# changed, and mirevo then dies of that very signal (no core for SIGQUIT).
stop_signal_case() {
  local signal=$1 status=$2
  need_strace
  [ ${#DEFAULT_SIGNALS[@]} -gt 0 ] || skip "env cannot give a signal its default action"
  setup_stop_tree
  # A core, if one were dumped, would show in the trace.
  ulimit -c unlimited 2>/dev/null
  # Paused at the rewrite's first or second read of the large file (the look before read it once,
  # on this thread or another).
  start_paused "$W/tree/sub/t.txt" read:signal=STOP:when=2 --json -r "$W/tree/*.txt" pairs.txt
  kill -"$signal" "$CHILD"
  resume
  expect_status "$status"
  grep -q '"complete":false' "$W/out" || fail "the report does not say the run stopped: $(cat "$W/out")"
  grep -Eq "^$CHILD +[+]{3} killed by SIG$signal [+]{3}\$" "$W/strace.log" ||
    fail "mirevo did not die of SIG$signal: $(grep -F -- '+++' "$W/strace.log" | tail -3)"
  expect_message "interrupted" "kept its old content"
  expect_same "$W/tree/sub/t.txt" "$W/old"
  if [ "$(cat "$W/tree/a.txt")" = ALPHA-GROWS-LONGER ]; then
    expect_message "1 file was changed before the stop:" "  $W/tree/a.txt" "with --backup=DIR"
    grep -qF "{\"path\":\"$W/tree/a.txt\",\"replacements\":[1],\"changed\":true" "$W/out" ||
      fail "the report does not name the file changed: $(cat "$W/out")"
  else
    many_in_flight || fail "the file before the one in progress was not changed"
    ! grep -q "changed before the stop" "$W/err" || fail "a file was named that did not change"
  fi
  expect_temp absent "$W/new"
  expect_entries . pairs.txt
  expect_entries "$W/tree" a.txt sub
  expect_entries "$W/tree/sub" t.txt
}

# A hangup that was ignored when mirevo started (nohup) stays ignored: the run goes on.
ignored_hangup_case() {
  need_strace
  env --ignore-signal=HUP true 2>/dev/null || skip "env cannot start a program with a signal ignored"
  setup_stop_tree
  local SIGNALS_AT_START=(env --ignore-signal=HUP)
  start_paused "$W/tree/sub/t.txt" read:signal=STOP:when=2 -r "$W/tree/*.txt" pairs.txt
  kill -HUP "$CHILD"
  resume
  expect_status 0
  [ "$(head -c 18 "$W/tree/sub/t.txt")" = ALPHA-GROWS-LONGER ] || fail "the run did not go on"
}

# Ctrl-C at a shell's loop around mirevo (SIGINT to the loop's process group, mirevo held in its
# first run): the loop ends there, as it ends around any other program.
loop_stops_case() {
  need_strace
  need_tool setsid
  [ ${#DEFAULT_SIGNALS[@]} -gt 0 ] || skip "env cannot give a signal its default action"
  local d
  for d in d1 d2 d3; do
    mkdir -p "$W/tree/$d"
    text_of 3000000 >"$W/tree/$d/t.txt"
  done
  cp "$W/tree/d1/t.txt" "$W/old"
  echo 'alpha ALPHA-GROWS-LONGER' >pairs.txt
  # A session of its own makes the loop's shell the leader of its process group.
  MIREVO=$MIREVO TREE=$W/tree LOG=$W/strace.log RAN=$W/ran "${DEFAULT_SIGNALS[@]}" setsid bash -c '
    for d in d1 d2 d3; do
      if [ "$d" = d1 ]; then
        strace -f -qq -o "$LOG" -P "$TREE/d1/t.txt" -e inject=read:signal=STOP:when=2 \
          "$MIREVO" --console "$TREE/$d/*.txt" pairs.txt
      else
        "$MIREVO" --console "$TREE/$d/*.txt" pairs.txt
      fi
      echo "$d" >>"$RAN"
    done' </dev/null >"$W/out" 2>"$W/err" &
  local loop=$!
  trap 'kill -9 -- "-$loop" 2>/dev/null' EXIT
  wait_stopped "$W/strace.log" || fail "mirevo did not stop at the injected point; stderr: $(cat "$W/err")"
  CHILD=$(awk '/--- stopped by SIGSTOP ---/ { print $1; exit }' "$W/strace.log")
  kill -INT -- "-$loop"
  local i
  for i in $(seq 600); do
    grep -q -- '--- SIGCONT' "$W/strace.log" && break
    kill -CONT "$CHILD" 2>/dev/null || break
    sleep 0.05
  done
  wait "$loop"
  RC=$?
  trap - EXIT
  expect_status 130
  [ ! -s "$W/ran" ] || fail "the loop went on after Ctrl-C: it ran $(tr '\n' ' ' <"$W/ran")"
  expect_same "$W/tree/d1/t.txt" "$W/old"
  expect_same "$W/tree/d2/t.txt" "$W/old"
}

run_case target-vanishes-before-rewrite swapped_case vanish "No such file or directory"
run_case target-becomes-directory swapped_case to_directory "not a regular file"
run_case target-becomes-fifo swapped_case to_fifo "not a regular file"
run_case target-becomes-symlink swapped_case to_symlink "symbolic link"

run_case target-appended-during-rewrite changed_during_rewrite_case append_to_target
run_case target-overwritten-during-rewrite changed_during_rewrite_case overwrite_in_place
run_case target-replaced-during-rewrite changed_during_rewrite_case replace_by_rename

run_case temp-swapped-during-rewrite temp_swapped_case

run_case second-run-while-first-writes two_runs_case temp write:signal=STOP:when=1
run_case second-run-between-rewrites two_runs_case - renameat:signal=STOP:when=1

run_case planted-symlink planted_case plant_symlink "symbolic link"
run_case planted-dangling-symlink planted_case plant_dangling_symlink "symbolic link"
run_case planted-hard-link planted_case plant_hard_link "other hard links"
run_case planted-fifo planted_case plant_fifo "something other than a regular file"
run_case planted-directory planted_case plant_directory "Is a directory"
run_case planted-foreign-file planted_case plant_foreign_file "belongs to another user"
run_case temp-locked-by-another held_temp_case

run_case sighup-during-rewrite stop_signal_case HUP 129
run_case sigint-during-rewrite stop_signal_case INT 130
run_case sigquit-during-rewrite stop_signal_case QUIT 131
run_case sigterm-during-rewrite stop_signal_case TERM 143
run_case ignored-sighup-lets-the-run-go-on ignored_hangup_case
run_case ctrl-c-ends-a-shell-loop loop_stops_case

finish
