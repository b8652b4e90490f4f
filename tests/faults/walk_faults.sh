#!/usr/bin/env bash
# The walk of the tree under attack: a directory swapped for a symbolic link by the user who owns
# it, at the moment the listing or the rewrite reaches it; a listing that fails part way; files
# that must never be targets; the same swaps under names given in a list, and a directory left
# out that must not even be opened. mirevo is paused at an exact system call (strace injects SIGSTOP
# there), the other user acts, and mirevo goes on; so nothing depends on timing.
. "$(dirname "$0")/lib.sh"

# start_paused STRACE-OPTIONS... -- ARGS...: starts mirevo under strace in the background and waits
# until it stops at the injected SIGSTOP; sets CHILD (mirevo) and TRACER (strace).
start_paused() {
  local options=()
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  strace -f -qq -o "$W/strace.log" "${options[@]}" "$MIREVO" --console "$@" </dev/null \
    >"$W/out" 2>"$W/err" &
  TRACER=$!
  trap 'kill -9 "$TRACER" ${CHILD:+"$CHILD"} 2>/dev/null' EXIT
  wait_stopped "$W/strace.log" || fail "mirevo did not stop at the injected point; stderr: $(cat "$W/err")"
  CHILD=$(awk '/--- stopped by SIGSTOP ---/ { print $1; exit }' "$W/strace.log")
}

# A tree of root's with a subdirectory that user 65534 owns, and a directory only root may read
# that holds a file of the same name as the one in the user's directory.
setup_swap_tree() {
  mkdir -p "$W/tree/sub/inner" "$W/secret"
  echo x >"$W/tree/a.txt"
  echo x >"$W/tree/sub/inner/b.txt"
  echo 'root only' >"$W/secret/b.txt"
  chmod 700 "$W/secret"
  chown -R 65534:65534 "$W/tree/sub"
  echo 'x y' >pairs.txt
}

# The user swaps their directory for a link to root's, or (with "directory") for another
# directory of the same name.
swap_as_user() {
  local script='mv "$1/inner" "$1/inner.old" && ln -s "$2" "$1/inner"'
  [ "${1:-}" = directory ] && script='mv "$1/inner" "$1/inner.old" && mkdir "$1/inner" && echo x >"$1/inner/b.txt"'
  "${AS_NOBODY[@]}" sh -c "$script" sh "$W/tree/sub" "$W/secret" ||
    fail "the user could not swap the directory"
}

expect_secret_untouched() {
  [ "$(cat "$W/secret/b.txt")" = 'root only' ] || fail "the file behind the link was rewritten"
}

# With the run paused after a.txt's turn came up: the user swaps sub/inner as swap_as_user KIND
# does, the run goes on and stops at b.txt (with LINK_MESSAGE where a link stands there), and
# only a.txt is rewritten.
expect_swap_stops_the_run() {
  local kind=$1 link_message=$2
  swap_as_user "$kind"
  resume
  expect_status 1
  if [ "$kind" = directory ]; then
    expect_message "its directory '$W/tree/sub/inner' was replaced by another directory"
    [ "$(cat "$W/tree/sub/inner/b.txt")" = x ] || fail "the file in the directory swapped in was rewritten"
  else
    expect_message "$link_message"
  fi
  expect_secret_untouched
  [ "$(cat "$W/tree/a.txt")" = y ] || fail "the file before the swapped directory was not rewritten"
  [ "$(cat "$W/tree/sub/inner.old/b.txt")" = x ] || fail "the moved directory's file was rewritten"
}

# Swapped while the listing of the level above is ending: the link must not be listed.
swap_during_listing_case() {
  need_strace
  need_other_user
  setup_swap_tree
  start_paused -P "$W/tree/sub" -e inject=getdents64:signal=STOP:when=2 -- "$W/tree/*.txt" pairs.txt -r
  swap_as_user
  resume
  expect_status 1
  expect_message "cannot list '$W/tree/sub/inner': it was replaced by a symbolic link" "No file was changed."
  expect_secret_untouched
  [ "$(cat "$W/tree/a.txt")" = x ] || fail "a file was rewritten before the listing was complete"
}

# swap_before_rewrite_case [directory]: swapped after discovery, while an earlier file is being
# rewritten: the rewrite of the files in the swapped directory must not go through the link, nor
# into a directory that was never listed.
swap_before_rewrite_case() {
  local kind=${1:-link}
  need_strace
  need_other_user
  setup_swap_tree
  # Paused at b.txt's first open, in the look at every file before the first replacement: the
  # look passes the directory it listed, and the run, coming back to it for the rewrite after
  # a.txt was replaced, finds it swapped, whether one file or many are in flight.
  start_paused -P b.txt -e inject=openat:signal=STOP:when=1 -- "$W/tree/*.txt" pairs.txt -r
  expect_swap_stops_the_run "$kind" \
    "cannot open '$W/tree/sub/inner/b.txt': its directory '$W/tree/sub/inner' was replaced by a symbolic link"
}

# listing_error_case ERRNO TEXT: a listing below the target fails part way; the run stops before
# its first rewrite and names the directory.
listing_error_case() {
  local errno=$1 text=$2
  need_strace
  mkdir -p "$W/tree/sub"
  echo x >"$W/tree/a.txt"
  echo x >"$W/tree/sub/b.txt"
  echo 'x y' >pairs.txt
  run_mirevo strace -f -qq -o "$W/strace.log" -P "$W/tree/sub" -e "inject=getdents64:error=$errno:when=1" \
    -- "$W/tree/*.txt" pairs.txt -r
  expect_status 1
  expect_message "cannot list '$W/tree/sub': $text." "No file was changed."
  [ "$(cat "$W/tree/a.txt")" = x ] || fail "a file was rewritten before the listing failed"
  [ "$(cat "$W/tree/sub/b.txt")" = x ] || fail "the file in the failed listing was rewritten"
}

# The leftover temporary file and a copy left beside a target by kill -9 are never targets, also
# where the working directory lies in the tree and the pattern matches every name.
leftovers_case() {
  cd "$W/tree" || fail "no tree"
  printf 'earlier run\n' >"$TEMP_NAME"
  chmod 600 "$TEMP_NAME"
  mkdir sub
  printf 'x copy\n' >sub/.mirevo-new-Ab12Cd
  echo x >sub/b.txt
  echo x >a.txt
  echo 'x y' >pairs.txt
  run_mirevo -- '*' pairs.txt -r
  expect_status 0
  [ "$(cat a.txt)" = y ] && [ "$(cat sub/b.txt)" = y ] || fail "the targets were not rewritten"
  [ "$(cat sub/.mirevo-new-Ab12Cd)" = 'x copy' ] || fail "the left-over copy was taken as a target"
  [ "$(cat pairs.txt)" = 'x y' ] || fail "the pair file was rewritten"
}

# Under a low limit on open descriptors, more directories than may stay open: those beyond the
# limit's share are opened again for their rewrites, and every file is rewritten.
low_descriptor_limit_case() {
  need_tool prlimit
  local i
  for i in $(seq 40); do
    mkdir -p "$W/tree/d$i/e"
    echo x >"$W/tree/d$i/e/f.txt"
  done
  echo 'x y' >pairs.txt
  run_mirevo prlimit --nofile=24 -- "$W/tree/*.txt" pairs.txt -r
  expect_status 0
  [ "$(cat "$W"/tree/d*/e/f.txt | sort -u)" = y ] || fail "not every file was rewritten"
}

# listed_swap_case [directory]: the files come from a list (--files-from), and the user swaps their
# directory after the list was checked, before the run comes back to it: the listed name
# must not lead through the link, nor into a directory that was not checked.
listed_swap_case() {
  local kind=${1:-link}
  need_strace
  need_other_user
  setup_swap_tree
  printf '%s\0' "$W/tree/a.txt" "$W/tree/sub/inner/b.txt" >"$W/list"
  # As in the walk: paused at b.txt's first open, in the look before the first replacement; the
  # run comes back to the directory after a.txt was replaced.
  start_paused -P b.txt -e inject=openat:signal=STOP:when=1 -- --files-from="$W/list" -0 pairs.txt
  expect_swap_stops_the_run "$kind" \
    "cannot open '$W/tree/sub/inner/b.txt': its directory cannot be reached without a link now: '$W/tree/sub/inner' on its way is a symbolic link"
}

# A link the user planted in the list's path before the run: the name is refused and named, the
# file behind the link untouched, the other listed files rewritten.
listed_link_planted_case() {
  need_other_user
  setup_swap_tree
  swap_as_user
  printf '%s\n' "$W/tree/sub/inner/b.txt" "$W/tree/a.txt" >"$W/list"
  run_mirevo -- --files-from="$W/list" pairs.txt
  expect_status 0
  expect_message "'$W/tree/sub/inner/b.txt': '$W/tree/sub/inner' on its way is a symbolic link"
  expect_secret_untouched
  [ "$(cat "$W/tree/a.txt")" = y ] || fail "the other listed file was not rewritten"
}

# A directory left out with --exclude is never opened, not even to be listed.
excluded_never_opened_case() {
  need_strace
  mkdir -p "$W/tree/node_modules/deep" "$W/tree/src"
  echo x >"$W/tree/node_modules/deep/m.txt"
  echo x >"$W/tree/src/a.txt"
  echo 'x y' >pairs.txt
  run_mirevo strace -f -qq -o "$W/strace.log" -e trace=open,openat,openat2,newfstatat,statx -- \
    --exclude=node_modules "$W/tree/*.txt" pairs.txt -r
  expect_status 0
  [ "$(cat "$W/tree/src/a.txt")" = y ] || fail "the file outside the excluded directory was not rewritten"
  [ "$(cat "$W/tree/node_modules/deep/m.txt")" = x ] || fail "a file in the excluded directory was rewritten"
  if grep -q 'node_modules' "$W/strace.log"; then
    fail "the excluded directory was opened or looked at: $(grep node_modules "$W/strace.log" | head -3)"
  fi
}

run_case link-swapped-during-listing swap_during_listing_case
run_case link-swapped-before-rewrite swap_before_rewrite_case
run_case directory-swapped-before-rewrite swap_before_rewrite_case directory
run_case listing-fails-with-EIO listing_error_case EIO "Input/output error"
run_case listing-fails-with-ENOMEM listing_error_case ENOMEM "Cannot allocate memory"
run_case leftovers-are-never-targets leftovers_case
run_case low-descriptor-limit low_descriptor_limit_case
run_case listed-link-swapped-before-rewrite listed_swap_case
run_case listed-directory-swapped-before-rewrite listed_swap_case directory
run_case listed-link-planted-before-the-run listed_link_planted_case
run_case excluded-directory-never-opened excluded_never_opened_case

finish
