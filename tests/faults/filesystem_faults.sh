#!/usr/bin/env bash
# Real file-system failures: full disks, a file-size limit, read-only files, directories and file
# systems, immutable files, and a caller without permission. Each case checks the exit status,
# the message, the target (old or complete new content) and what is left in both directories.
. "$(dirname "$0")/lib.sh"
enter_mount_namespace "$@"

# Every setup leaves the target at $TARGET (1,000,000 bytes), the pair file in the current
# directory, and may set PREFIX (a command to run mirevo under).
prepare() {
  TARGET=${TARGET:-$W/tree/t.txt}
  text_of 1000000 >"$TARGET"
  cp "$TARGET" "$W/old"
  replaced "$W/old" alpha ALPHA-GROWS-LONGER >"$W/new"
  echo 'alpha ALPHA-GROWS-LONGER' >pairs.txt
}

# The working directory itself is a mount point; cases move into it after mounting.
setup_cwd_tmpfs_small() {
  need_mounts
  mount_tmpfs "$W/cwd" 256k
  cd "$W/cwd" && prepare
}

setup_tree_tmpfs_small() {
  need_mounts
  mount_tmpfs "$W/tree" 1600k
  prepare
}

setup_sibling_rename_fails() {
  need_mounts
  need_strace
  mount_tmpfs "$W/cwd" 16m
  cd "$W/cwd" && prepare
  # The move beside the target fails for real (EXDEV); the rename of the copy made instead fails.
  strace_prefix - renameat:error=EIO:when=1
  PREFIX=("${STRACE[@]}")
}

setup_size_limit() {
  need_tool prlimit
  prepare
  PREFIX=(prlimit --fsize=500000)
}

setup_read_only_target() {
  prepare
  chmod 444 "$TARGET"
}

setup_read_only_tree_fs() {
  need_mounts
  mount_tmpfs "$W/tree" 16m
  prepare
  mount -o remount,ro "$W/tree" || skip "cannot remount read-only"
}

setup_read_only_cwd_fs() {
  need_mounts
  mount_tmpfs "$W/cwd" 16m
  cd "$W/cwd" && prepare
  mount -o remount,ro "$W/cwd" || skip "cannot remount read-only"
}

make_immutable() {
  need_tool chattr
  chattr +i "$TARGET" 2>/dev/null || skip "chattr +i not supported"
}

# The working directory lies on the same ext4 file system as the target: a plain rename.
setup_immutable_same_fs() {
  need_mounts
  mount_ext4 "$W/fs" 32m
  mkdir "$W/fs/tree" "$W/fs/cwd"
  TARGET=$W/fs/tree/t.txt
  cd "$W/fs/cwd" && prepare
  make_immutable
}

# The working directory lies elsewhere: the copy beside the target cannot replace it.
setup_immutable_across() {
  need_mounts
  mount_ext4 "$W/fs" 32m
  mkdir "$W/fs/tree"
  TARGET=$W/fs/tree/t.txt
  prepare
  make_immutable
}

as_nobody() {
  need_other_user
  prepare
  chown -R 65534:65534 "$W/tree" "$W/cwd"
  PREFIX=("${AS_NOBODY[@]}")
}

setup_nobody_read_only_dir() {
  as_nobody
  chmod 666 "$TARGET"
  chmod 555 "$W/tree"
}

setup_nobody_unreadable_target() {
  as_nobody
  chmod 000 "$TARGET"
}

setup_nobody_cwd_not_writable() {
  as_nobody
  chmod 555 "$W/cwd"
}

setup_nobody_foreign_target() {
  as_nobody
  chown 0:0 "$TARGET"
  chmod 644 "$TARGET"
}

# target/temp: what the target holds (old|new) and the temporary file (absent|partial|complete).
CASES='
name                        |setup                          |status|target|temp    |messages
disk-full-in-working-dir    |setup_cwd_tmpfs_small          |1     |old   |partial |cannot write the new content of;No space left on device;holds an incomplete copy
disk-full-beside-target     |setup_tree_tmpfs_small         |1     |old   |complete|cannot copy the new content next to;No space left on device;new content is complete in the temporary file
copy-cannot-replace-target  |setup_sibling_rename_fails     |1     |old   |complete|cannot replace;Input/output error;new content is complete in the temporary file
file-size-limit             |setup_size_limit               |1     |old   |partial |File too large;holds an incomplete copy
read-only-target            |setup_read_only_target         |1     |old   |complete|cannot replace;it is read-only;new content is complete in the temporary file
read-only-target-fs         |setup_read_only_tree_fs        |1     |old   |complete|Read-only file system;new content is complete in the temporary file
read-only-working-dir-fs    |setup_read_only_cwd_fs         |1     |old   |absent  |cannot create the temporary file for;Read-only file system;was not changed
immutable-target            |setup_immutable_same_fs        |1     |old   |complete|cannot replace;Operation not permitted;new content is complete in the temporary file
immutable-target-across-fs  |setup_immutable_across         |1     |old   |complete|cannot replace;Operation not permitted;new content is complete in the temporary file
user-read-only-directory    |setup_nobody_read_only_dir     |1     |old   |complete|cannot replace;Permission denied;new content is complete in the temporary file
user-unreadable-target      |setup_nobody_unreadable_target |1     |old   |absent  |cannot open;Permission denied;was not changed
user-working-dir-read-only  |setup_nobody_cwd_not_writable  |1     |old   |absent  |cannot create the temporary file for;Permission denied;was not changed
user-target-not-writable    |setup_nobody_foreign_target    |1     |old   |complete|cannot replace;it is read-only;new content is complete in the temporary file
'

filesystem_case() {
  local setup=$1 status=$2 target_state=$3 temp_state=$4 messages=$5
  PREFIX=()
  TARGET=
  "$setup"
  local mode_before
  mode_before=$(stat -c %a "$TARGET")
  if ((${#PREFIX[@]})); then
    run_mirevo "${PREFIX[@]}" -- "$TARGET" pairs.txt
  else
    run_mirevo "$TARGET" pairs.txt
  fi
  expect_status "$status"
  local IFS=';'
  # shellcheck disable=SC2086
  expect_message $messages
  unset IFS
  expect_same "$TARGET" "$W/$target_state"
  [ "$(stat -c %a "$TARGET")" = "$mode_before" ] || fail "the target's mode changed"
  expect_temp "$temp_state" "$W/new"
  expect_entries "$(dirname "$TARGET")" t.txt
  if [ "$temp_state" = absent ]; then
    expect_entries . pairs.txt
  else
    expect_entries . pairs.txt "$TEMP_NAME"
  fi
}

# A user who may not give a file away keeps at least its group, where they belong to it: a
# shared file stays shared.
shared_group_case() {
  need_other_user
  prepare
  chown 65534:65534 "$W/cwd" "$W/tree"
  chown 0:100 "$TARGET"
  chmod 664 "$TARGET"
  run_mirevo "${AS_NOBODY[@]/--clear-groups/--groups=100}" -- "$TARGET" pairs.txt
  expect_status 0
  expect_same "$TARGET" "$W/new"
  [ "$(stat -c '%g %a' "$TARGET")" = '100 664' ] || fail "group and mode are now $(stat -c '%g %a' "$TARGET"), expected 100 664"
}

run_case user-keeps-shared-group shared_group_case

while IFS='|' read -r name setup status target temp messages; do
  name=$(echo "$name" | xargs)
  [ -z "$name" ] || [ "$name" = name ] && continue
  run_case "$name" filesystem_case "$(echo "$setup" | xargs)" "$(echo "$status" | xargs)" \
    "$(echo "$target" | xargs)" "$(echo "$temp" | xargs)" \
    "$(echo "$messages" | sed 's/^ *//; s/ *$//')"
done <<<"$CASES"

finish
