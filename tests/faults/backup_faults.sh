#!/usr/bin/env bash
# --backup and --undo through the ways a run ends badly: a read-only file half-way, files changed
# after the run, a backup directory on another file system or one that fills up, and kill -9.
# After an undo every file the run replaced holds its original again, every file changed since is
# left as it is and named, and a second undo changes nothing.
. "$(dirname "$0")/lib.sh"
enter_mount_namespace "$@"

printf 'alpha betabeta\nbeta gam\n' >"$SCRATCH_ROOT/pairs.txt"

# make_files DIR COUNT: COUNT small files that differ, each with occurrences of both pairs.
make_files() {
  local dir=$1 count=$2 i
  mkdir -p "$dir"
  for ((i = 0; i < count; i++)); do
    printf 'file %d alpha beta\nalpha\n' "$i" >"$dir/f$i.txt"
  done
}

# snapshot DIR: "name hash" of every file, sorted.
# A kill between the move of a new file beside its target and its rename may leave that hidden
# file behind (never a target); the files themselves are what counts.
snapshot() {
  (cd "$1" && find . -type f ! -name '.mirevo-new-*' -print0 | LC_ALL=C sort -z | xargs -0r md5sum)
}

run_backed_up() { run_mirevo "$TREE/*.txt" "$SCRATCH_ROOT/pairs.txt" --backup="$1"; }

# expect_undone DIR WHAT: an undo from DIR succeeds and puts $TREE back as $W/before has it;
# WHAT is the failure otherwise.
expect_undone() {
  run_mirevo --undo="$1"
  expect_status 0
  snapshot "$TREE" | cmp -s "$W/before" - || fail "$2"
}

# A file made read-only half-way through the run, after the look at every file found it
# writable: the run stops there, having replaced the files before it.
read_only_half_way_case() {
  need_strace
  TREE=$W/tree
  make_files "$TREE" 40
  local middle
  middle=$("$MIREVO" --console --dry-run --json "$TREE/*.txt" "$SCRATCH_ROOT/pairs.txt" </dev/null |
    sed -n 's|^{"path":"[^"]*/\(f[0-9]*\.txt\)".*|\1|p' | sed -n 20p)
  [ -n "$middle" ] || fail "the dry run listed no files"
  snapshot "$TREE" >"$W/before"
  # The first rename into a target's place is the first file's replacement.
  start_paused - renameat:signal=STOP:when=1 "$TREE/*.txt" "$SCRATCH_ROOT/pairs.txt" \
    --backup="$W/backup"
  chmod 444 "$TREE/$middle"
  resume
  expect_status 1
  expect_message "cannot replace '$TREE/$middle'"
  expect_message "changed before it:"
  expect_message "--undo="

  snapshot "$TREE" >"$W/after"
  ! cmp -s "$W/before" "$W/after" || fail "the run replaced no file before it stopped"
  run_mirevo --undo="$W/backup"
  expect_status 0
  snapshot "$TREE" >"$W/undone"
  cmp -s "$W/before" "$W/undone" || fail "undo did not give back every original: $(diff "$W/before" "$W/undone" | head -3)"
  [ "$(stat -c %a "$TREE/$middle")" = 444 ] || fail "the read-only file's mode changed"
  ls -i "$TREE" >"$W/inodes"
  run_mirevo --undo="$W/backup"
  expect_status 0
  ls -i "$TREE" | cmp -s - "$W/inodes" || fail "a second undo replaced files again"
}

changed_since_case() {
  TREE=$W/tree
  make_files "$TREE" 6
  cp -a "$TREE" "$W/orig"
  run_backed_up "$W/backup"
  expect_status 0
  echo edit >>"$TREE/f1.txt"                                  # edited in place
  echo other >"$W/new" && mv "$W/new" "$TREE/f2.txt"          # replaced, as an editor saves
  rm "$TREE/f3.txt"                                           # removed
  rm "$TREE/f4.txt" && mkdir "$TREE/f4.txt"                   # another type
  cp "$TREE/f1.txt" "$W/f1" && cp "$TREE/f2.txt" "$W/f2"
  run_mirevo --undo="$W/backup"
  expect_status 1
  expect_message "$TREE/f1.txt" "$TREE/f2.txt" "$TREE/f3.txt" "$TREE/f4.txt"
  expect_same "$TREE/f1.txt" "$W/f1"
  expect_same "$TREE/f2.txt" "$W/f2"
  [ ! -e "$TREE/f3.txt" ] || fail "the removed file came back"
  [ -d "$TREE/f4.txt" ] || fail "the directory was replaced"
  expect_same "$TREE/f0.txt" "$W/orig/f0.txt"
  expect_same "$TREE/f5.txt" "$W/orig/f5.txt"
}

other_file_system_case() {
  need_mounts
  TREE=$W/tree
  make_files "$TREE" 5
  cp -a "$TREE" "$W/orig"
  mount_tmpfs "$W/elsewhere" 4m
  run_backed_up "$W/elsewhere/backup"
  expect_status 0
  local name
  for name in "$W/elsewhere/backup"/0*; do
    [ "$(stat -c %d "$name")" != "$(stat -c %d "$TREE")" ] || fail "a backup lies on the tree's file system"
  done
  [ "$(ls "$W/elsewhere/backup" | grep -c '^0')" -eq 5 ] || fail "not every original was kept"
  run_mirevo --undo="$W/elsewhere/backup"
  expect_status 0
  snapshot "$W/orig" | cmp -s - <(snapshot "$TREE") || fail "undo from another file system failed"
}

backup_directory_full_case() {
  need_mounts
  TREE=$W/tree
  mkdir -p "$TREE"
  local i
  for ((i = 0; i < 8; i++)); do text_of 100000 >"$TREE/f$i.txt"; done
  snapshot "$TREE" >"$W/before"
  mount_tmpfs "$W/small" 350k
  run_backed_up "$W/small/backup"
  expect_status 1
  expect_message "could not be kept in the backup directory"
  # Exactly the files in the manifest were replaced: the one whose backup failed was not.
  local changed entries
  changed=$(snapshot "$TREE" | diff - "$W/before" | grep -c '^<')
  entries=$(($(wc -l <"$W/small/backup/manifest") - 1))
  [ "$changed" -eq "$entries" ] || fail "$changed files changed, $entries backed up"
  ((entries > 0 && entries < 8)) || fail "the backups did not fill the directory half-way ($entries)"
  # Every file replaced has its original in the directory; the one whose backup failed is
  # untouched, and so are those after it.
  expect_undone "$W/small/backup" "a file lost its original"
}

kill_during_backed_up_run_case() {
  TREE=$W/tree
  make_files "$TREE" 3000
  snapshot "$TREE" >"$W/before"
  local round partial=0
  # Until three kills have landed in the middle of the backups (a slow start may take a kill).
  for ((round = 1; round <= 15 && partial < 3; round++)); do
    rm -rf "$W/backup"
    "$MIREVO" --console "$TREE/*.txt" "$SCRATCH_ROOT/pairs.txt" --backup="$W/backup" \
      </dev/null >/dev/null 2>&1 &
    local pid=$!
    sleep "0.$((RANDOM % 20 + 1))"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if [ ! -e "$W/backup/manifest" ]; then
      # Killed before the first backup: nothing may have been replaced.
      snapshot "$TREE" | cmp -s "$W/before" - || fail "round $round: a file changed without a manifest"
      continue
    fi
    local entries
    entries=$(($(wc -l <"$W/backup/manifest") - 1))
    ((entries > 0 && entries < 3000)) && partial=$((partial + 1))
    expect_undone "$W/backup" "round $round: after kill -9 and undo a file lacks its original"
  done
  ((partial > 0)) || fail "no kill landed while the run was keeping backups"
}

# kill -9 just before the manifest line of the sixth file: every file replaced before it must be
# in the manifest, so each line must be written before its file is replaced, not after.
kill_at_manifest_write_case() {
  need_strace
  TREE=$W/tree
  make_files "$TREE" 12
  snapshot "$TREE" >"$W/before"
  mkdir "$W/backup"
  strace_prefix "$W/backup/manifest" write:signal=SIGKILL:when=7
  run_mirevo "${STRACE[@]}" -- "$TREE/*.txt" "$SCRATCH_ROOT/pairs.txt" --backup="$W/backup"
  [ "$(($(wc -l <"$W/backup/manifest") - 1))" -eq 5 ] || fail "the kill did not land at the sixth entry"
  snapshot "$TREE" | diff - "$W/before" | grep -c '^<' >"$W/changed"
  [ "$(cat "$W/changed")" -eq 5 ] || fail "$(cat "$W/changed") files changed before the kill, expected 5"
  expect_undone "$W/backup" "after the kill and undo a file lacks its original"
}

refusals_case() {
  TREE=$W/tree
  make_files "$TREE" 2
  snapshot "$TREE" >"$W/before"
  echo x >"$W/file"
  mkdir -p "$W/used" && printf 'mirevo backup manifest 1\n' >"$W/used/manifest"
  local args message
  while IFS='|' read -r args message; do
    eval "run_mirevo $args"
    expect_status 2
    expect_message "$message"
  done <<EOF
"\$TREE/*.txt" "\$SCRATCH_ROOT/pairs.txt" --backup="\$W/file"|not a directory
"\$TREE/*.txt" "\$SCRATCH_ROOT/pairs.txt" --backup="\$W/used"|another run
"\$TREE/*.txt" "\$SCRATCH_ROOT/pairs.txt" --backup="\$W/b" --dry-run|--backup
"\$TREE/*.txt" "\$SCRATCH_ROOT/pairs.txt" --diff --backup "\$W/b"|--backup
--undo="\$W/used" "\$TREE/*.txt" "\$SCRATCH_ROOT/pairs.txt"|--undo takes no target
--undo="\$W/used" --backup="\$W/b"|--undo cannot be combined
--undo="\$W/file"|not a directory
"\$TREE/*.txt" "\$SCRATCH_ROOT/pairs.txt" --no-such-option|--no-such-option
EOF
  snapshot "$TREE" | cmp -s "$W/before" - || fail "a refused command line changed a file"
  [ ! -e "$W/b" ] || fail "a refused command line made the backup directory"
  [ "$(ls -A "$W/used")" = manifest ] || fail "a refused command line wrote into the backup directory"
}

# A directory of the tree swapped after the run for a link (to a copy of itself elsewhere) or for
# a file: the undo must not write behind the link, and names the file.
undo_through_swapped_directory_case() {
  TREE=$W/tree
  local swap
  for swap in link file; do
    rm -rf "$TREE" "$W/backup" "$W/moved"
    make_files "$TREE/sub" 2
    run_mirevo "$TREE/*.txt" "$SCRATCH_ROOT/pairs.txt" -r --backup="$W/backup"
    expect_status 0
    mv "$TREE/sub" "$W/moved"
    if [ $swap = link ]; then ln -s "$W/moved" "$TREE/sub"; else echo x >"$TREE/sub"; fi
    snapshot "$W/moved" >"$W/moved.before"
    run_mirevo --undo="$W/backup"
    expect_status 1
    expect_message "$TREE/sub/f0.txt" "$TREE/sub/f1.txt"
    if [ $swap = link ]; then expect_message "symbolic link"; else expect_message "not a directory"; fi
    snapshot "$W/moved" | cmp -s "$W/moved.before" - || fail "$swap: the undo wrote behind the swapped directory"
  done
}

# A target directory the user names through a link: the run follows that link, and the undo
# finds the files the run replaced without it.
target_through_a_link_case() {
  make_files "$W/real/sub" 2
  cp -a "$W/real" "$W/orig"
  ln -s "$W/real" "$W/tree/link"
  run_mirevo "$W/tree/link/*.txt" "$SCRATCH_ROOT/pairs.txt" -r --backup="$W/backup"
  expect_status 0
  cmp -s "$W/real/sub/f0.txt" "$W/orig/sub/f0.txt" && fail "the run changed nothing"
  run_mirevo --undo="$W/backup"
  expect_status 0
  snapshot "$W/orig" | cmp -s - <(snapshot "$W/real") || fail "the undo did not put the originals back"
}

# backup_of FILE: the name in $W/backup of the original of $TREE/FILE.
backup_of() { awk -v p="$TREE/$1" '$NF == p { print $1 }' "$W/backup/manifest"; }

# A backup that is not what the run kept: the manifest line edited to name the manifest or
# another file's backup, a backup edited in place. No such backup reaches its file.
undo_checks_backups_case() {
  TREE=$W/tree
  local edit status message
  while IFS='|' read -r edit status message; do
    rm -rf "$TREE" "$W/backup" "$W/after"
    make_files "$TREE" 2
    run_backed_up "$W/backup"
    expect_status 0
    cp -a "$TREE" "$W/after"
    eval "$edit"
    run_mirevo --undo="$W/backup"
    expect_status "$status"
    expect_message "$message"
    expect_same "$TREE/f0.txt" "$W/after/f0.txt"
  done <<'EOF'
sed -i "s/^$(backup_of f0.txt) /manifest /" "$W/backup/manifest"|2|is damaged
sed -i "s/^$(backup_of f0.txt) /$(backup_of f1.txt) /" "$W/backup/manifest"|1|f0.txt
sed -i 's/file 0/file 9/' "$W/backup/$(backup_of f0.txt)"|1|does not hold the original
EOF
}

# A backed-up run that replaces nothing (no file matches, or none changes) leaves the directory
# fit for the next run.
empty_backup_run_case() {
  TREE=$W/tree
  make_files "$TREE" 2
  snapshot "$TREE" >"$W/before"
  run_mirevo "$TREE/*.none" "$SCRATCH_ROOT/pairs.txt" --backup="$W/backup"
  expect_status 1
  printf 'absent none\n' >"$W/no-match.txt"
  run_mirevo "$TREE/*.txt" "$W/no-match.txt" --backup="$W/backup"
  expect_status 0
  snapshot "$TREE" | cmp -s "$W/before" - || fail "a run that matched nothing changed a file"
  run_backed_up "$W/backup"
  expect_status 0
  snapshot "$TREE" | cmp -s "$W/before" - && fail "the run into the reused directory changed nothing"
  expect_undone "$W/backup" "the run into the reused directory could not be undone"
  run_backed_up "$W/backup"
  expect_status 2
  expect_message "another run"
}

run_case "read-only file half-way, then undo twice" read_only_half_way_case
run_case "undo leaves alone and names files changed since" changed_since_case
run_case "backup directory on another file system: copies" other_file_system_case
run_case "backup directory fills up: the run stops before that file" backup_directory_full_case
run_case "kill -9 during a backed-up run, then undo" kill_during_backed_up_run_case
run_case "kill -9 before a manifest line: the files before it are in the manifest" kill_at_manifest_write_case
run_case "undo through a directory swapped for a link or a file" undo_through_swapped_directory_case
run_case "a target named through a link: the undo finds its files" target_through_a_link_case
run_case "undo puts back only backups that hold the originals" undo_checks_backups_case
run_case "a backed-up run that replaces nothing leaves the directory reusable" empty_backup_run_case
run_case "unusable combinations: status 2, nothing written" refusals_case
finish
