#!/usr/bin/env bash
# Other users and other programs at work beside a run: the temporary name taken over in a shared
# working directory, readers of the working directory, access lists and attributes, changes the
# size and modification time do not show, locks, a copy across file systems interrupted or raced,
# limits on threads, leftovers of another run of the same user, and a working directory that
# cannot be read. mirevo is paused at exact system calls where timing would matter.
. "$(dirname "$0")/lib.sh"
enter_mount_namespace "$@"

setup_target() {
  text_of "${1:-200000}" >"$W/tree/t.txt"
  chmod 644 "$W/tree/t.txt"
  cp "$W/tree/t.txt" "$W/old"
  replaced "$W/old" alpha ALPHA-GROWS-LONGER >"$W/new"
  echo 'alpha ALPHA-GROWS-LONGER' >pairs.txt
}

# Another user who may rename in the working directory (anyone may write there, or it is theirs)
# takes the temporary file while root's run is about to replace the target: moved away only, or
# with a file of their own put under its name, while the content is written or at the very moment
# it leaves the working directory. The target must get root's new content, and whatever the
# other user keeps of the file written must stay unreadable to them.
temp_taken_over_case() {
  local cwd_mode=$1 when=$2 plant=$3
  need_other_user
  need_strace
  setup_target
  chmod 700 "$W/tree"
  # A directory of mode 0700 counts as private only to its owner, and an access list that lets
  # another user in shows in its group bits.
  case $cwd_mode in
    everyone) chmod 777 "$W/cwd" ;;
    theirs) chown 65534:65534 "$W/cwd" && chmod 755 "$W/cwd" ;;
    theirs-0700) chown 65534:65534 "$W/cwd" && chmod 700 "$W/cwd" ;;
    access-list)
      need_tool setfacl
      chmod 700 "$W/cwd" && setfacl -m u:65534:rwx "$W/cwd" || skip "no access lists on this file system"
      ;;
  esac
  case $when in
    writing) start_paused "$W/cwd/$TEMP_NAME" write:signal=STOP:when=1 "$W/tree/t.txt" pairs.txt ;;
    # Held as the file written is about to leave the working directory.
    leaving) start_held renameat,renameat2 "$W/tree/t.txt" pairs.txt ;;
  esac
  "${AS_NOBODY[@]}" sh -c 'mv "$1" "$1.away" && { [ "$2" = no ] || echo planted >"$1"; }' sh \
    "$W/cwd/$TEMP_NAME" "$plant" || fail "the other user could not move the temporary file"
  case $when in
    writing) resume ;;
    leaving) release ;;
  esac
  expect_status 0
  expect_same "$W/tree/t.txt" "$W/new"
  [ "$(stat -c '%u %a' "$W/tree/t.txt")" = "0 644" ] ||
    fail "the target is now $(stat -c '%U %a' "$W/tree/t.txt")"
  expect_entries "$W/tree" t.txt
  [ "$(stat -c %i "$W/tree/t.txt")" != "$(stat -c %i "$TEMP_NAME.away")" ] ||
    fail "the other user keeps a link to the target"
  "${AS_NOBODY[@]}" cat "$TEMP_NAME.away" >/dev/null 2>&1 &&
    fail "the other user reads the new content through the file they moved away"
  if [ "$plant" = yes ]; then
    [ "$(cat "$TEMP_NAME")" = planted ] || fail "the planted file was changed or removed"
  fi
  return 0
}

# The working directory is readable by everyone, the target's directory by its owner only: the new
# content must not be readable through the temporary file while it lies there.
temp_private_case() {
  need_other_user
  need_strace
  setup_target
  chmod 700 "$W/tree"
  # Held as the temporary file is about to leave the working directory: the content is complete
  # and every check passed.
  start_held renameat,renameat2 "$W/tree/t.txt" pairs.txt
  local mode
  mode=$(stat -c %a "$TEMP_NAME")
  "${AS_NOBODY[@]}" cat "$W/cwd/$TEMP_NAME" >/dev/null 2>&1 && fail "another user read the temporary file (mode $mode)"
  release
  expect_status 0
  [ "$mode" = 600 ] || fail "the temporary file had mode $mode while in the working directory"
  [ "$(stat -c %a "$W/tree/t.txt")" = 644 ] || fail "the target lost its mode"
}

acl_kept_case() {
  need_root
  need_tool setfacl getfacl
  setup_target
  setfacl -m u:65534:r--,g::---,m::r-- "$W/tree/t.txt" || skip "no access lists on this file system"
  local before
  before=$(getfacl -cn "$W/tree/t.txt" 2>/dev/null)
  run_mirevo "$W/tree/t.txt" pairs.txt
  expect_status 0
  expect_same "$W/tree/t.txt" "$W/new"
  [ "$(getfacl -cn "$W/tree/t.txt" 2>/dev/null)" = "$before" ] ||
    fail "the access list changed: $(getfacl -cn "$W/tree/t.txt" 2>/dev/null | tr '\n' ' ')"
}

default_acl_not_inherited_case() {
  need_root
  need_tool setfacl getfacl
  setup_target
  setfacl -d -m u:65534:rwx "$W/cwd" || skip "no access lists on this file system"
  run_mirevo "$W/tree/t.txt" pairs.txt
  expect_status 0
  expect_same "$W/tree/t.txt" "$W/new"
  getfacl -cn "$W/tree/t.txt" 2>/dev/null | grep -q '^user:65534' &&
    fail "the working directory's default access list reached the target"
  return 0
}

user_attribute_kept_case() {
  need_root
  need_tool setfattr getfattr
  setup_target
  setfattr -n user.origin -v kept "$W/tree/t.txt" 2>/dev/null || skip "no user attributes on this file system"
  run_mirevo "$W/tree/t.txt" pairs.txt
  expect_status 0
  expect_same "$W/tree/t.txt" "$W/new"
  [ "$(getfattr --only-values -n user.origin "$W/tree/t.txt" 2>/dev/null)" = kept ] ||
    fail "the user attribute was dropped"
}

# Changes only the change time shows: a chmod, and a write that puts the modification time back.
unseen_change_case() {
  local change=$1
  need_strace
  setup_target
  start_paused "$W/cwd/$TEMP_NAME" write:signal=STOP:when=1 "$W/tree/t.txt" pairs.txt
  case $change in
    chmod) chmod 600 "$W/tree/t.txt" ;;
    write)
      touch -r "$W/tree/t.txt" "$W/stamp"
      printf 'ALPHA' | dd of="$W/tree/t.txt" bs=1 conv=notrunc status=none
      touch -r "$W/stamp" "$W/tree/t.txt"
      ;;
  esac
  cp "$W/tree/t.txt" "$W/theirs"
  resume
  expect_status 1
  expect_message "another program changed it"
  expect_same "$W/tree/t.txt" "$W/theirs"
  [ "$change" != chmod ] || [ "$(stat -c %a "$W/tree/t.txt")" = 600 ] || fail "the chmod was reverted"
}

# A program that honours flock must not get the target between the check and the rename.
lock_kept_to_rename_case() {
  need_strace
  need_tool flock
  setup_target
  # Stopped at the last step before the replacement, after every check.
  start_paused "$W/tree/t.txt" flistxattr:signal=STOP:when=1 "$W/tree/t.txt" pairs.txt
  local locked=no
  flock -n "$W/tree/t.txt" true || locked=yes
  resume
  expect_status 0
  [ "$locked" = yes ] || fail "the target was not locked while it was being replaced"
}

# The working directory lies on another file system: an append while the new content is copied
# beside the target must be seen, and Ctrl-C during the copy must stop it.
copy_across_case() {
  local what=$1
  need_mounts
  need_strace
  mount_tmpfs "$W/tree" 64m
  setup_target 3000000
  case $what in
    append)
      start_paused "$W/cwd/$TEMP_NAME" pread64:signal=STOP:when=1 "$W/tree/t.txt" pairs.txt
      echo 'appended by another program' >>"$W/tree/t.txt"
      cp "$W/tree/t.txt" "$W/theirs"
      resume
      expect_status 1
      expect_message "another program changed it"
      expect_same "$W/tree/t.txt" "$W/theirs"
      ;;
    backup)
      # The backup is a hard link beside the target, which moves the target's change time: that
      # is no change by another program.
      run_mirevo --backup="$W/tree/backup" "$W/tree/t.txt" pairs.txt
      expect_status 0
      expect_same "$W/tree/t.txt" "$W/new"
      ;;
    interrupt)
      # Ctrl-C as the copy reads its first block back, to a run whose SIGINT has its default
      # action whoever started the suite (a background job starts with it ignored).
      strace_prefix "$W/cwd/$TEMP_NAME" pread64:signal=INT:when=1
      run_mirevo ${DEFAULT_SIGNALS[@]+"${DEFAULT_SIGNALS[@]}"} "${STRACE[@]}" -- "$W/tree/t.txt" pairs.txt
      grep -q -- '--- SIGINT' "$W/strace.log" || fail "mirevo never copied across"
      expect_status 130
      expect_same "$W/tree/t.txt" "$W/old"
      expect_entries "$W/tree" t.txt
      ;;
  esac
}

# A user who may start no more threads: the rewrite of a large file goes on without them.
no_threads_case() {
  need_other_user
  need_tool prlimit
  chown 65534:65534 "$W/cwd" "$W/tree"
  setup_target 3000000
  chown 65534:65534 "$W/tree/t.txt"
  run_mirevo "${AS_NOBODY[@]}" prlimit --nproc=1 -- "$W/tree/t.txt" pairs.txt
  expect_status 0
  expect_same "$W/tree/t.txt" "$W/new"
}

# The leftover of a failure at a read-only file is private and the user's, and the next run of the
# same user reuses it.
leftover_reused_case() {
  need_other_user
  chown 65534:65534 "$W/cwd" "$W/tree"
  setup_target
  chown 65534:65534 "$W/tree/t.txt"
  chmod 444 "$W/tree/t.txt"
  run_mirevo "${AS_NOBODY[@]}" -- "$W/tree/t.txt" pairs.txt
  expect_status 1
  [ "$(stat -c '%a %u' "$TEMP_NAME")" = "600 65534" ] ||
    fail "the leftover is $(stat -c '%a %u' "$TEMP_NAME")"
  cp "$W/old" "$W/tree/u.txt"
  chown 65534:65534 "$W/tree/u.txt"
  run_mirevo "${AS_NOBODY[@]}" -- "$W/tree/u.txt" pairs.txt
  expect_status 0
  expect_same "$W/tree/u.txt" "$W/new"
}

# A leftover of the user's own that its mode closes to them (0400, 0000): taken back and reused
# by their next run, or, with no /proc to change its mode through, refused with a message that
# says what is wrong with it, left as it was.
own_closed_leftover_case() {
  local mode=$1 proc=$2
  if [ "$proc" = none ] && sanitizer_build; then
    skip "a sanitizer build cannot start without /proc"
  fi
  need_other_user
  local prefix=("${AS_NOBODY[@]}")
  if [ "$proc" = none ]; then
    need_mounts
    prefix=(unshare -m --propagation private sh -c 'mount -t tmpfs none /proc && exec "$@"' sh
      "${prefix[@]}")
  fi
  chown 65534:65534 "$W/cwd" "$W/tree"
  setup_target
  chown 65534:65534 "$W/tree/t.txt"
  echo "an earlier run's new content" >"$TEMP_NAME"
  cp "$TEMP_NAME" "$W/leftover"
  chown 65534:65534 "$TEMP_NAME"
  chmod "$mode" "$TEMP_NAME"
  run_mirevo "${prefix[@]}" -- "$W/tree/t.txt" pairs.txt
  if [ "$proc" = none ]; then
    expect_status 1
    expect_message "the existing temporary file is yours, but its mode $mode" "remove it"
    expect_same "$W/tree/t.txt" "$W/old"
    expect_same "$TEMP_NAME" "$W/leftover"
    [ "$(stat -c '%04a %u' "$TEMP_NAME")" = "$mode 65534" ] ||
      fail "the leftover is now $(stat -c '%04a %u' "$TEMP_NAME")"
  else
    expect_status 0
    expect_same "$W/tree/t.txt" "$W/new"
    expect_temp absent /dev/null
  fi
}

# The target belongs to user 65534 and has an access list and a user attribute; mirevo runs as
# root under strace.
setup_target_of_another_user() {
  need_other_user
  need_strace
  need_tool setfacl getfacl setfattr getfattr
  setup_target
  chown 65534:65534 "$W/tree/t.txt"
  setfacl -m u:65534:rw-,g::r--,m::rw- "$W/tree/t.txt" || skip "no access lists on this file system"
  setfattr -n user.origin -v kept "$W/tree/t.txt" 2>/dev/null || skip "no user attributes on this file system"
}

# The rename over the target fails after the file written took the target's owner, mode, access
# list and attribute: what stays under the temporary name is private and the user's again, and the
# next run reuses it. In a private working directory (mode 0700) the file written takes those
# where it lies; elsewhere it does so beside the target.
replace_fails_leftover_private_case() {
  local cwd_mode=$1
  setup_target_of_another_user
  [ "$cwd_mode" = private ] && chmod 700 "$W/cwd"
  # renameat is the rename over the target; the move beside it is renameat2.
  run_mirevo strace -f -qq -o "$W/strace.log" -e inject=renameat:error=EIO -- "$W/tree/t.txt" pairs.txt
  expect_status 1
  expect_same "$W/tree/t.txt" "$W/old"
  [ "$(stat -c '%a %u %g' "$TEMP_NAME")" = "600 0 0" ] ||
    fail "the leftover is $(stat -c '%a %u %g' "$TEMP_NAME")"
  getfacl -cn "$TEMP_NAME" 2>/dev/null | grep -q '^user:65534' && fail "the leftover keeps the target's access list"
  getfattr -n user.origin "$TEMP_NAME" >/dev/null 2>&1 && fail "the leftover keeps the target's attribute"
  run_mirevo "$W/tree/t.txt" pairs.txt
  expect_status 0
  expect_same "$W/tree/t.txt" "$W/new"
  [ "$(stat -c '%u %a' "$W/tree/t.txt")" = "65534 664" ] ||
    fail "the target is now $(stat -c '%u %a' "$W/tree/t.txt")"
  [ "$(getfattr --only-values -n user.origin "$W/tree/t.txt" 2>/dev/null)" = kept ] ||
    fail "the user attribute was dropped"
}

# Killed as the file written, which already has the target's owner, mode, access list and
# attribute, is about to replace the target from a private working directory: the next run takes
# the leftover back and keeps the target's attributes.
killed_at_replace_leftover_reused_case() {
  setup_target_of_another_user
  chmod 700 "$W/cwd"
  # The shell's own report of the kill is not wanted in the test log.
  { run_mirevo strace -f -qq -o "$W/strace.log" -e inject=renameat:signal=KILL -- "$W/tree/t.txt" pairs.txt; } 2>/dev/null
  [ "$RC" -ne 0 ] || fail "mirevo was not killed"
  expect_same "$W/tree/t.txt" "$W/old"
  [ -e "$TEMP_NAME" ] || fail "no leftover; the kill came at another step"
  cp "$W/old" "$W/tree/u.txt"
  setfattr -n user.other -v u "$W/tree/u.txt"
  run_mirevo "$W/tree/u.txt" pairs.txt
  expect_status 0
  expect_same "$W/tree/u.txt" "$W/new"
  [ "$(stat -c '%u %a' "$W/tree/u.txt")" = "0 644" ] ||
    fail "the next target is now $(stat -c '%u %a' "$W/tree/u.txt")"
  getfattr -n user.origin "$W/tree/u.txt" >/dev/null 2>&1 && fail "the leftover's attribute reached the next target"
  getfacl -cn "$W/tree/u.txt" 2>/dev/null | grep -q '^user:65534' && fail "the leftover's access list reached the next target"
  expect_temp absent /dev/null
}

# Without a readable working directory the run cannot be locked against a second one: it is
# refused before any file is touched.
unreadable_working_dir_case() {
  need_other_user
  chown 65534:65534 "$W/tree"
  setup_target
  chown 65534:65534 "$W/tree/t.txt"
  chown 65534:65534 "$W/cwd"
  chmod 333 "$W/cwd"
  cp pairs.txt "$W/pairs.txt" && chmod 644 "$W/pairs.txt"
  run_mirevo "${AS_NOBODY[@]}" -- "$W/tree/t.txt" "$W/pairs.txt"
  expect_status 1
  expect_message "working directory"
  expect_same "$W/tree/t.txt" "$W/old"
}

# A search string too large for the memory left, and a target that holds its beginning all
# through, so the rewrite must keep it all back: the usual message naming the file, no crash.
memory_exhausted_case() {
  sanitizer_build && skip "a sanitizer build cannot run under a limit on its address space"
  need_tool prlimit
  head -c $((80 << 20)) /dev/zero | tr '\0' x >"$W/tree/t.txt"
  cp "$W/tree/t.txt" "$W/old"
  head -c $((100 << 20)) /dev/zero | tr '\0' x >pairs.txt
  echo ' y' >>pairs.txt
  run_mirevo prlimit --as=$((300000 << 10)) -- "$W/tree/t.txt" pairs.txt
  expect_status 1
  expect_message "'$W/tree/t.txt'" "not enough memory"
  expect_same "$W/tree/t.txt" "$W/old"
  expect_temp absent /dev/null
}

# Pairs too large to compile for the run in the memory left (with -i each search string is
# folded once more): the message names the pair file, before any file is touched.
memory_exhausted_for_pairs_case() {
  sanitizer_build && skip "a sanitizer build cannot run under a limit on its address space"
  need_tool prlimit
  echo hello >"$W/tree/t.txt"
  cp "$W/tree/t.txt" "$W/old"
  for ((i = 0; i < 10; i++)); do
    head -c $((10 << 20)) /dev/zero | tr '\0' x >>pairs.txt
    echo " y$i" >>pairs.txt
  done
  run_mirevo prlimit --as=$((300000 << 10)) -- -i "$W/tree/t.txt" pairs.txt
  expect_status 1
  expect_message "'pairs.txt'" "not enough memory"
  expect_same "$W/tree/t.txt" "$W/old"
  expect_temp absent /dev/null
}

# A pair file whose one line outgrows the memory left while it is read: refused with the pair
# file's name, before any file is touched (the program aborted here before).
memory_exhausted_reading_pairs_case() {
  sanitizer_build && skip "a sanitizer build cannot run under a limit on its address space"
  need_tool prlimit
  echo hello >"$W/tree/t.txt"
  cp "$W/tree/t.txt" "$W/old"
  head -c $((160 << 20)) /dev/zero | tr '\0' x >pairs.txt
  echo ' y' >>pairs.txt
  run_mirevo prlimit --as=$((300000 << 10)) -- "$W/tree/t.txt" pairs.txt
  expect_status 1
  expect_message "cannot read 'pairs.txt': there is not enough memory for its pairs"
  expect_same "$W/tree/t.txt" "$W/old"
}

for cwd_mode in everyone theirs theirs-0700 access-list; do
  for when in writing leaving; do
    run_case "temp-moved-away-$when-cwd-$cwd_mode" temp_taken_over_case "$cwd_mode" "$when" no
    run_case "temp-replaced-$when-cwd-$cwd_mode" temp_taken_over_case "$cwd_mode" "$when" yes
  done
done
run_case temp-private-in-the-working-directory temp_private_case
run_case access-list-kept acl_kept_case
run_case default-access-list-not-inherited default_acl_not_inherited_case
run_case user-attribute-kept user_attribute_kept_case
run_case chmod-during-rewrite-seen unseen_change_case chmod
run_case write-restoring-mtime-seen unseen_change_case write
run_case target-locked-until-renamed lock_kept_to_rename_case
run_case append-during-copy-across-seen copy_across_case append
run_case ctrl-c-during-copy-across copy_across_case interrupt
run_case backup-by-link-with-copy-across copy_across_case backup
run_case no-threads-left-for-the-user no_threads_case
run_case leftover-reused-by-its-user leftover_reused_case
for mode in 0400 0000; do
  run_case "own-leftover-of-mode-$mode-taken-back" own_closed_leftover_case "$mode" proc
  run_case "own-leftover-of-mode-$mode-without-proc-refused" own_closed_leftover_case "$mode" none
done
for cwd_mode in private shared; do
  run_case "replace-fails-leftover-private-cwd-$cwd_mode" replace_fails_leftover_private_case "$cwd_mode"
done
run_case killed-at-replace-leftover-reused killed_at_replace_leftover_reused_case
run_case unreadable-working-dir-refused unreadable_working_dir_case
run_case memory-exhausted-during-rewrite memory_exhausted_case
run_case memory-exhausted-compiling-the-pairs memory_exhausted_for_pairs_case
run_case memory-exhausted-reading-the-pairs memory_exhausted_reading_pairs_case

finish
