#!/usr/bin/env bash
# Failures half-way through a run of many files: read-only files, which the run finds before it
# changes anything, and a full disk, which it cannot foresee: the files before the failing one
# (in walk order) hold their new content, the failing one and those after it their old content,
# and the message names the failing file and those already changed. With many files in flight the files
# after it were prepared as well; nothing of them may show.
. "$(dirname "$0")/lib.sh"
enter_mount_namespace "$@"

COUNT=24
TREE=

# make_files: COUNT files of 20 KB, each with its own content, and their new contents in $W/new.
make_files() {
  TREE=${TREE:-$W/tree}
  local i
  mkdir -p "$W/new" "$W/old"
  for ((i = 0; i < COUNT; i++)); do
    { printf 'file %d\n' "$i" && text_of 20000; } >"$TREE/f$i.txt"
    cp "$TREE/f$i.txt" "$W/old/f$i.txt"
    replaced "$TREE/f$i.txt" alpha ALPHA-GROWS-LONGER >"$W/new/f$i.txt"
  done
  echo 'alpha ALPHA-GROWS-LONGER' >pairs.txt
}

# The files in walk order, one name a line, as the dry run lists them.
walk_order() {
  "$MIREVO" --console --dry-run --json "$TREE/*.txt" pairs.txt </dev/null |
    sed -n 's|^{"path":"[^"]*/\(f[0-9]*\.txt\)".*|\1|p'
}

# expect_split NAME: every file before NAME in walk order holds its new content, NAME and every
# file after it their old content.
expect_split() {
  local stop=$1 seen=0 name
  while read -r name; do
    [ "$name" = "$stop" ] && seen=1
    if ((seen)); then
      cmp -s "$TREE/$name" "$W/old/$name" || fail "$name, at or after $stop, was changed"
    else
      cmp -s "$TREE/$name" "$W/new/$name" || fail "$name, before $stop, lacks its new content"
    fi
  done <"$W/order"
  ((seen)) || fail "$stop is not among the files"
}

# Read-only files half-way and at the end: the look before the first replacement finds both, and
# the run changes nothing. A dry run names them as well, and fails as the run would.
read_only_half_way_case() {
  make_files
  walk_order >"$W/order"
  local stop last
  stop=$(sed -n "$((COUNT / 2))p" "$W/order")
  last=$(sed -n "${COUNT}p" "$W/order")
  chmod 444 "$TREE/$stop" "$TREE/$last"
  # Root may write any file; mirevo still honours the missing write bits.
  run_mirevo --dry-run "$TREE/*.txt" pairs.txt
  expect_status 1
  expect_message "a run would change nothing, as it would stop on 2 files"
  expect_message "cannot replace '$TREE/$stop': it is read-only"
  run_mirevo "$TREE/*.txt" pairs.txt
  expect_status 1
  expect_message "cannot replace '$TREE/$stop': it is read-only"
  expect_message "cannot replace '$TREE/$last': it is read-only"
  expect_message "No file was changed: the run would stop on these 2 files"
  expect_split "$(head -1 "$W/order")"
  expect_temp absent -
  expect_entries "$TREE" $(ls "$W/old")
}

disk_full_half_way_case() {
  need_mounts
  # The tree and the working directory on one file system that runs out about half-way: each
  # file grows by two pages, and its new content needs seven more while it is written.
  mount_tmpfs "$W/fs" 600k
  mkdir "$W/fs/cwd" "$W/fs/tree"
  cd "$W/fs/cwd" || fail "cannot enter the small working directory"
  TREE=$W/fs/tree
  make_files
  walk_order >"$W/order"
  run_mirevo "$TREE/*.txt" pairs.txt
  expect_status 1
  expect_message "No space left on device"
  local stop
  stop=$(sed -n "s|^mirevo: cannot [a-z ]* '$TREE/\(f[0-9]*\.txt\)'.*|\1|p" "$W/err" | head -1)
  [ -n "$stop" ] || fail "the message names no file: $(cat "$W/err")"
  note "stopped at $stop, file $(grep -n "^$stop\$" "$W/order" | cut -d: -f1) of $COUNT"
  expect_split "$stop"
  # No look can foresee a full disk: the message says which files were already changed.
  local changed
  changed=$(grep -c . <(sed "/^$stop\$/,\$d" "$W/order"))
  if ((changed > 0)); then expect_message "changed before it:"; fi
  # The failed file's new content was incomplete: nothing of it may pass for whole.
  if [ -e "$TEMP_NAME" ]; then expect_temp partial "$W/new/$stop"; fi
  expect_entries "$TREE" $(ls "$W/old")
}

run_case read-only-file-half-way read_only_half_way_case
run_case disk-full-half-way disk_full_half_way_case

finish
