#!/usr/bin/env bash
# Blockers of a replacement that can be told without changing anything, placed at the start, the
# middle and the end of the walk: the look before the first replacement must see each of them, so
# that the run changes no file and names every file it would stop on. Then the same blockers made
# while the run goes on (mirevo paused at an exact system call by strace): the run stops at the
# first file they block, and nothing it made stays in the tree, or the message names what did.
. "$(dirname "$0")/lib.sh"
enter_mount_namespace "$@"

DIRS=6
FILES=5

# Lays the tree $T of DIRS directories of FILES files, every one of which changes, on a file
# system that keeps file flags (an ext4 image where the scratch area keeps none), with the working
# directory beside it on the same file system; sets ORDER to the files in walk order.
make_tree() {
  need_root
  need_tool chattr
  local base=$W
  touch "$W/probe"
  if ! chattr +i "$W/probe" 2>/dev/null; then
    need_mounts
    mount_ext4 "$W/fs" 64m
    chattr +i "$W/fs" 2>/dev/null && chattr -i "$W/fs" || skip "chattr +i not supported"
    base=$W/fs
    mkdir "$base/tree" "$base/cwd"
  fi
  chattr -i "$W/probe" 2>/dev/null
  T=$base/tree
  CWD=$base/cwd
  cd "$CWD" || fail "cannot enter $CWD"
  local d f
  for ((d = 1; d <= DIRS; d++)); do
    mkdir "$T/d$d"
    for ((f = 1; f <= FILES; f++)); do printf 'foo %s %s\n' "$d" "$f" >"$T/d$d/f$f.txt"; done
  done
  echo 'foo bar' >pairs.txt
  mapfile -t ORDER < <("$MIREVO_FAULTS_BINARY" --console --dry-run -r "$T/*.txt" pairs.txt \
    </dev/null 2>/dev/null | sed -n 's/: [0-9,]* replacements\{0,1\}: .*//p')
  [ "${#ORDER[@]}" -eq $((DIRS * FILES)) ] || fail "the dry run listed ${#ORDER[@]} files"
}

# victim_at start|middle|end: the file of the walk at that place.
victim_at() {
  case $1 in
    start) VICTIM=${ORDER[0]} ;;
    middle) VICTIM=${ORDER[$((${#ORDER[@]} / 2))]} ;;
    end) VICTIM=${ORDER[$((${#ORDER[@]} - 1))]} ;;
  esac
  VICTIM_DIR=${VICTIM%/*}
}

# The files of the walk in the victim's directory, in walk order.
files_of_victim_dir() {
  local file
  for file in "${ORDER[@]}"; do [ "${file%/*}" != "$VICTIM_DIR" ] || echo "$file"; done
}

as_user() {
  need_other_user
  chown -R 65534:65534 "$T" "$CWD"
  PREFIX=("${AS_NOBODY[@]}")
}

need_acl() {
  need_tool setfacl
  setfacl -m u:65534:r "$W/probe" 2>/dev/null || skip "access control lists not supported"
}

# Each blocker acts on $VICTIM or its directory and sets BLOCKED (the files it blocks) and REASON
# (what the message gives for each). The working directory's apply to every file.
# A directory open before it was mounted on stays on the mount it was opened on: a run that is
# under way meets the remount only of a mount it already went through (bind_victim_dir).
bind_victim_dir() {
  need_mounts
  mount --bind "$VICTIM_DIR" "$VICTIM_DIR" || skip "cannot bind-mount a directory"
  BOUND=$VICTIM_DIR
}
ro_mount() {
  [ "${BOUND:-}" = "$VICTIM_DIR" ] || bind_victim_dir
  mount -o remount,bind,ro "$VICTIM_DIR" || skip "cannot remount a bind mount read-only"
  mapfile -t BLOCKED < <(files_of_victim_dir)
  REASON="cannot replace '%s': it lies on a file system mounted read-only"
}
immutable_file() {
  chattr +i "$VICTIM"
  BLOCKED=("$VICTIM")
  REASON="cannot replace '%s': it is immutable (chattr +i)"
}
append_only_file() {
  chattr +a "$VICTIM"
  BLOCKED=("$VICTIM")
  REASON="cannot replace '%s': it is append-only (chattr +a)"
}
immutable_dir() {
  chattr +i "$VICTIM_DIR"
  mapfile -t BLOCKED < <(files_of_victim_dir)
  REASON="cannot replace '%s': its directory is immutable (chattr +i)"
}
append_only_dir() {
  chattr +a "$VICTIM_DIR"
  mapfile -t BLOCKED < <(files_of_victim_dir)
  REASON="cannot replace '%s': its directory is append-only (chattr +a)"
}
mount_point() {
  need_mounts
  echo 'foo mounted' >"$W/mounted.txt"
  chown --reference="$VICTIM" "$W/mounted.txt"
  mount --bind "$W/mounted.txt" "$VICTIM" || skip "cannot bind-mount a file"
  BLOCKED=("$VICTIM")
  REASON="cannot replace '%s': another file is mounted on it"
}
# Only for another user: root's rights pass every access list.
acl_file() {
  need_acl
  chown 0:0 "$VICTIM"
  chmod 666 "$VICTIM"
  setfacl -m u:65534:r "$VICTIM"
  BLOCKED=("$VICTIM")
  REASON="cannot replace '%s': it is read-only"
}
acl_dir() {
  need_acl
  chown 0:0 "$VICTIM_DIR"
  chmod 777 "$VICTIM_DIR"
  setfacl -m u:65534:rx "$VICTIM_DIR"
  mapfile -t BLOCKED < <(files_of_victim_dir)
  REASON="cannot replace '%s': its directory may not be written"
}
# The user may write root's file, but not replace it in root's sticky directory.
sticky_dir() {
  chown 0:0 "$VICTIM_DIR" "$VICTIM"
  chmod 1777 "$VICTIM_DIR"
  chmod 666 "$VICTIM"
  BLOCKED=("$VICTIM")
  REASON="cannot replace '%s': it is another user's, in a sticky directory"
}
# fill_inodes DIR: DIR becomes a small tmpfs, its files moved there, that has no inode left.
fill_inodes() {
  need_mounts
  local dir=$1 hold=$W/hold i=0 owner
  owner=$(stat -c %u:%g "$dir")
  mkdir "$hold" && mv "$dir"/* "$hold"/
  mount -t tmpfs -o nr_inodes=32,size=1m,mode=755 tmpfs "$dir" || skip "cannot mount a tmpfs"
  chown "$owner" "$dir"
  mv "$hold"/* "$dir"/
  while : 2>/dev/null >"$dir/.fill$i"; do i=$((i + 1)); done
  ((i > 0)) || fail "no inode was left to fill"
}
no_free_inode() {
  fill_inodes "$VICTIM_DIR"
  mapfile -t BLOCKED < <(files_of_victim_dir)
  REASON="cannot replace '%s': its file system has no room for another file (no free inode)"
}
cwd_no_free_inode() {
  fill_inodes "$CWD"
  cd "$CWD" || fail "cannot enter the mount"
  BLOCKED=("${ORDER[@]}")
  REASON="cannot create the temporary file for '%s': the working directory '$CWD' lies on a file system with no room for another file (no free inode)"
}
cwd_ro_mount() {
  need_mounts
  mount --bind "$CWD" "$CWD" && mount -o remount,bind,ro "$CWD" ||
    skip "cannot remount a bind mount read-only"
  cd "$CWD" || fail "cannot enter the mount"
  BLOCKED=("${ORDER[@]}")
  REASON="cannot create the temporary file for '%s': the working directory '$CWD' lies on a file system mounted read-only"
}
cwd_immutable() {
  chattr +i "$CWD"
  BLOCKED=("${ORDER[@]}")
  REASON="cannot create the temporary file for '%s': the working directory '$CWD' is immutable (chattr +i)"
}

# What the tree holds: every name with its inode, size and modification time, so a replacement
# shows even where it wrote the same bytes.
snapshot() { find "$T" -mindepth 1 -printf '%P %i %s %T@\n'; }

expect_nothing_beside() {
  local left
  left=$(find "$T" -name '.mirevo-new-*')
  [ -z "$left" ] || fail "the run left $left in the tree"
}

# look_case BLOCKER start|middle|end|- root|user
look_case() {
  local blocker=$1 where=$2 who=$3
  PREFIX=()
  make_tree
  [ "$where" = - ] || victim_at "$where"
  [ "$who" = root ] || as_user
  "$blocker"
  snapshot >"$W/before"
  if ((${#PREFIX[@]})); then
    run_mirevo "${PREFIX[@]}" -- -r "$T/*.txt" pairs.txt
  else
    run_mirevo -r "$T/*.txt" pairs.txt
  fi
  expect_status 1
  local count=${#BLOCKED[@]} file
  if [ "$count" -eq 1 ]; then
    expect_message "No file was changed: the run would stop on this file."
  else
    expect_message "No file was changed: the run would stop on these $count files."
  fi
  local err named=0 line text
  err=$(<"$W/err")
  for file in "${BLOCKED[@]}"; do
    # shellcheck disable=SC2059
    printf -v text "$REASON" "$file"
    [[ $err == *"$text"* ]] || fail "stderr lacks '$text'; stderr: $err"
  done
  while IFS= read -r line; do
    [[ $line == "cannot "* || $line == "mirevo: cannot "* ]] && named=$((named + 1))
  done <<<"$err"
  [ "$named" -eq "$count" ] || fail "$named files named, $count expected: $err"
  snapshot >"$W/after"
  cmp -s "$W/before" "$W/after" || fail "the tree changed: $(diff "$W/before" "$W/after" | head -20)"
  expect_nothing_beside
  expect_temp absent /dev/null
}

for where in start middle end; do
  for blocker in ro_mount no_free_inode immutable_file append_only_file immutable_dir \
    append_only_dir mount_point; do
    for who in root user; do
      run_case "look-$blocker-at-$where-as-$who" look_case "$blocker" "$where" "$who"
    done
  done
  for blocker in acl_file acl_dir sticky_dir; do
    run_case "look-$blocker-at-$where-as-user" look_case "$blocker" "$where" user
  done
done
for blocker in cwd_ro_mount cwd_no_free_inode cwd_immutable; do
  for who in root user; do run_case "look-$blocker-as-$who" look_case "$blocker" - "$who"; done
done

# --- made during the run ------------------------------------------------------------------------

# during_case BLOCKER start|middle|end: the blocker is made once the look is over, when the first
# new content is being written. The run stops at the first file it blocks: the files before it
# hold their new content, it and the files after it their old, nothing of the run is left in the
# tree, and its new content is complete in the temporary file the message names.
during_case() {
  local blocker=$1 where=$2
  need_strace
  make_tree
  victim_at "$where"
  [ "$blocker" != ro_mount ] || bind_victim_dir
  local writes=-
  many_in_flight || writes=$CWD/$TEMP_NAME
  start_paused "$writes" write:signal=STOP:when=1 -r "$T/*.txt" pairs.txt
  "$blocker"
  resume
  expect_status 1
  local first=${BLOCKED[0]}
  expect_message "'$first'" "new content is complete in the temporary file"
  local file changed=yes
  for file in "${ORDER[@]}"; do
    [ "$file" != "$first" ] || changed=no
    if [ $changed = yes ]; then
      grep -q '^bar ' "$file" || fail "$file, before the blocked file, kept its old content"
    else
      grep -q '^foo ' "$file" || fail "$file was changed: $(cat "$file")"
    fi
  done
  expect_nothing_beside
  [ "$(cat "$TEMP_NAME")" = "$(sed 's/^foo/bar/' "$first")" ] ||
    fail "the temporary file does not hold the new content of $first"
}

# A directory made append-only in the instant between the run's last look at it and the new
# file's arrival there: that file can be taken back no more, and the message names it.
last_instant_case() {
  local where=$1
  need_strace
  make_tree
  victim_at "$where"
  mapfile -t BLOCKED < <(files_of_victim_dir)
  local call=renameat2
  many_in_flight && call=linkat
  start_paused "$VICTIM_DIR" "$call:signal=STOP:when=1" -r "$T/*.txt" pairs.txt
  chattr +a "$VICTIM_DIR"
  resume
  expect_status 1
  local left
  left=$(find "$T" -name '.mirevo-new-*')
  [ "$(echo "$left" | wc -l)" -eq 1 ] && [ -n "$left" ] || fail "expected one file left beside, found [$left]"
  expect_message "cannot replace '${BLOCKED[0]}'" "the file made beside it, '$left', could not be removed" \
    "new content is complete in the temporary file"
  grep -q '^foo ' "${BLOCKED[0]}" || fail "${BLOCKED[0]} was changed"
}

for where in start middle end; do
  for blocker in ro_mount immutable_file append_only_file immutable_dir append_only_dir; do
    run_case "during-$blocker-at-$where" during_case "$blocker" "$where"
  done
  run_case "last-instant-append-only-dir-at-$where" last_instant_case "$where"
done

finish
